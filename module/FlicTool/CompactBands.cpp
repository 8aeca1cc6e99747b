// The compact choice on several threads: a frame's lines in bands, each
// surveyed and built on the workers the caller lends, then joined into
// exactly the bytes one thread writes. A band's lines depend on the lines
// before it only through what the survey knows (the unchanged lines before
// a word delta's first changed line in the band, the least the earlier
// lines take), so every band can start at once.
#include "FlicTool/CompactEncoding.h"

namespace compact {

namespace {

// Bands of fewer lines or pixels cost more to hand out than they save: a
// page of 320 x 200 is quicker on one thread.
constexpr int32_t kLeastBandLines = 16;
constexpr uint64_t kLeastBandPixels = 65536;
// Up to this many bands a thread, so that threads that are done with
// unchanged lines take the bands of those that are not.
constexpr int32_t kBandsPerThread = 3;

// Runs body(band, thread) for every band, on the workers.
template <typename Body>
void ForEachBand(Bands& bands, Body&& body) {
    using Context = std::remove_reference_t<Body>;
    kernWorkersRun(
        bands.workers, bands.count,
        [](void* context, int32_t band, int32_t thread) {
            (*static_cast<Context*>(context))(band, thread);
        },
        &body);
}

// Most pages of an animation take a byte delta, so each band builds its
// part of one as soon as it is surveyed: the lines from its first changed
// line to its last (the unchanged lines around them hold only a count
// byte, which the join puts in). Then the delta, when it is chosen, costs
// no second pass. A band whose lines' floors or bytes pass half its pixels
// gives its part up: such a delta rarely wins, and the choice builds it
// again if it must.
void GuessByteDelta(const Pictures& pictures, const Floors& floors, BandThread& equipment,
                    Band& band) {
    band.guessed = false;
    band.guessSize = 0;
    const SurveyBand& lines = band.survey;
    if (lines.lastLine < 0) {
        band.guessed = true;
        return;
    }
    const size_t cap = size_t(lines.end - lines.first) * size_t(pictures.width) / 2;
    uint64_t floor = 0;
    for (int32_t y = lines.firstLine; y <= lines.lastLine; ++y) floor += floors.byteFrom[y];
    if (floor > cap) return;
    // The lines' own floors, not yet summed, still bound what is left.
    const LineSurvey survey{lines.firstLine, lines.lastLine, floors.firstChange,
                            floors.lastChange, nullptr, floors.byteFrom};
    LineRun run{lines.firstLine, lines.lastLine + 1};
    ChunkBuffer out(band.guess, band.guessRoom, cap);
    band.guessed = PutByteDeltaLines(pictures, equipment.scratch, equipment.line, &survey, run,
                                     cap, out) == kFltSuccess &&
                   !out.outOfMemory;
    band.guess = out.bytes;
    band.guessRoom = out.room;
    band.guessSize = out.size;
}

// The byte delta of the bands' guesses, when every band made its part: 1
// when it fits the chunk's limit, else 0.
int32_t JoinGuesses(const Pictures& pictures, const Bands& bands, const LineSurvey& survey,
                    ChunkBuffer& chunk) {
    int32_t firstLine = 0, lastLine = -1;
    ByteDeltaLines(pictures, &survey, &firstLine, &lastLine);
    size_t size = kByteDeltaHead + size_t(lastLine + 1 - firstLine);
    for (int32_t b = 0; b < bands.count; ++b) {
        const Band& band = bands.band[b];
        if (band.survey.lastLine < 0) continue;
        size += band.guessSize - size_t(band.survey.lastLine + 1 - band.survey.firstLine);
    }
    if (EvenSize(size) > chunk.limit || !chunk.Begin(kByteDeltaHead)) return 0;
    const uint16_t fields[2] = {uint16_t(firstLine), uint16_t(lastLine - firstLine + 1)};
    std::memcpy(chunk.bytes + kChunkHeaderSize, fields, sizeof fields);
    int32_t y = firstLine;
    for (int32_t b = 0; b < bands.count; ++b) {
        const Band& band = bands.band[b];
        if (band.survey.lastLine < 0) continue;
        if (!chunk.PutZeros(size_t(band.survey.firstLine - y)) ||
            (band.guessSize > 0 && !chunk.Put(band.guess, band.guessSize)))
            return 0;
        y = band.survey.lastLine + 1;
    }
    return chunk.Finish(kChunkDeltaFli) ? kFltSuccess : 0;
}

// How many of the unchanged lines just before `y` the survey found.
uint32_t UnchangedLinesBefore(const LineSurvey& survey, int32_t y) {
    uint32_t lines = 0;
    while (y > 0 && survey.firstChange[y - 1] < 0) --y, ++lines;
    return lines;
}

} // namespace

int32_t BandsFor(const KernWorkers* workers, uint16_t width, uint16_t height) {
    const int32_t threads = kernWorkersCount(workers);
    if (threads <= 1) return 1;
    const uint64_t pixels = uint64_t(width) * height;
    return int32_t(std::min<uint64_t>({uint64_t(threads) * kBandsPerThread,
                                       uint64_t(height / kLeastBandLines),
                                       pixels / kLeastBandPixels, uint64_t(kMaxBands)}));
}

int32_t OpenBands(Bands* bands, KernWorkers* workers, int32_t count, uint16_t width,
                  uint16_t height) {
    const int32_t threads = kernWorkersCount(workers);
    *bands = Bands{workers, count, nullptr, threads, nullptr, width};
    bands->band = static_cast<Band*>(kernMemAlloc(sizeof(Band), size_t(count), __LINE__,
                                                  FLIC_TOOL_TAG));
    if (!bands->band) return kFltErrMemory;
    for (int32_t b = 0; b < count; ++b) {
        Band& band = bands->band[b];
        band = Band{};
        band.survey.first = int32_t(int64_t(height) * b / count);
        band.survey.end = int32_t(int64_t(height) * (b + 1) / count);
    }
    // Everything a thread needs, taken here: taken by the threads
    // themselves, the allocations would wait for each other.
    bands->thread = static_cast<BandThread*>(
        kernMemAlloc(sizeof(BandThread), size_t(threads), __LINE__, FLIC_TOOL_TAG));
    if (!bands->thread) return kFltErrMemory;
    for (int32_t t = 0; t < threads; ++t) {
        BandThread& equipment = bands->thread[t];
        if (!AllocateScratch(&equipment.scratch, width)) return kFltErrMemory;
        equipment.line = static_cast<uint8_t*>(
            kernMemAlloc(3 * size_t(width) + 16, 1, __LINE__, FLIC_TOOL_TAG));
        if (!equipment.line) return kFltErrMemory;
    }
    return kFltSuccess;
}

void CloseBands(Bands* bands) {
    if (bands->thread) {
        for (int32_t t = bands->threads - 1; t >= 0; --t) {
            BandThread& equipment = bands->thread[t];
            if (equipment.line) kernMemFree(equipment.line, __LINE__, FLIC_TOOL_TAG);
            if (equipment.scratch.block) FreeScratch(&equipment.scratch);
        }
        kernMemFree(bands->thread, __LINE__, FLIC_TOOL_TAG);
        bands->thread = nullptr;
    }
    if (bands->band) {
        for (int32_t b = bands->count - 1; b >= 0; --b) {
            if (bands->band[b].guess) kernMemFree(bands->band[b].guess, __LINE__, FLIC_TOOL_TAG);
            if (bands->band[b].block) kernMemFree(bands->band[b].block, __LINE__, FLIC_TOOL_TAG);
        }
        kernMemFree(bands->band, __LINE__, FLIC_TOOL_TAG);
        bands->band = nullptr;
    }
}

int32_t SurveyInBands(const Pictures& pictures, Bands& bands, Floors* floors) {
    const int32_t result = OpenSurvey(pictures, floors);
    if (result != kFltSuccess) return result;
    ForEachBand(bands, [&](int32_t b, int32_t thread) {
        SurveyLines(pictures, floors, &bands.band[b].survey);
        GuessByteDelta(pictures, *floors, bands.thread[thread], bands.band[b]);
    });
    SurveyBand surveys[kMaxBands];
    for (int32_t b = 0; b < bands.count; ++b) surveys[b] = bands.band[b].survey;
    CloseSurvey(pictures, surveys, bands.count, floors);
    return kFltSuccess;
}

uint64_t ByteRunFloorInBands(const Pictures& pictures, Bands& bands) {
    ForEachBand(bands, [&](int32_t b, int32_t) {
        Band& band = bands.band[b];
        band.floor = ByteRunLinesFloor(pictures, band.survey.first, band.survey.end);
    });
    uint64_t size = kChunkHeaderSize;
    for (int32_t b = 0; b < bands.count; ++b) size += bands.band[b].floor;
    return EvenSize(size);
}

int32_t BuildInBands(const Pictures& pictures, Bands& bands, uint16_t type,
                     const LineSurvey& survey, ChunkBuffer& chunk) {
    if (type == kChunkDeltaFli &&
        std::all_of(bands.band, bands.band + bands.count, [](const Band& b) { return b.guessed; }))
        return JoinGuesses(pictures, bands, survey, chunk);
    const size_t limit = chunk.limit;
    size_t head = kChunkHeaderSize;
    int32_t firstLine = 0, lastLine = -1; // a byte delta's lines
    if (type == kChunkDeltaFlc) {
        head = kWordDeltaHead;
    } else if (type == kChunkDeltaFli) {
        head = kByteDeltaHead;
        ByteDeltaLines(pictures, &survey, &firstLine, &lastLine);
    } else if (!ByteRunCanFit(pictures, limit)) {
        return 0;
    }
    const size_t shortestLine = ShortestByteRunLine(pictures.width);
    // Each band's lines, what the chunk holds for certain before them, and
    // the least they take, to size its block.
    for (int32_t b = 0; b < bands.count; ++b) {
        Band& band = bands.band[b];
        LineRun run{band.survey.first, band.survey.end};
        size_t floor = 0;
        if (type == kChunkDeltaFlc) {
            run.reserved = head + survey.wordFrom[0] - survey.wordFrom[run.first];
            run.pendingRows = UnchangedLinesBefore(survey, run.first);
            floor = survey.wordFrom[run.first] - survey.wordFrom[run.end];
        } else if (type == kChunkDeltaFli) {
            run.first = std::clamp(run.first, firstLine, lastLine + 1);
            run.end = std::clamp(run.end, run.first, lastLine + 1);
            run.reserved = head + (firstLine <= lastLine ? survey.byteFrom[firstLine] -
                                                               survey.byteFrom[run.first]
                                                         : 0);
            floor = survey.byteFrom[run.first] - survey.byteFrom[run.end];
        } else {
            run.reserved = head + size_t(run.first) * shortestLine;
            floor = std::max<size_t>(size_t(band.floor),
                                     size_t(run.end - run.first) * shortestLine);
        }
        band.run = run;
        // A block of about the band's size, taken here rather than by the
        // threads, whose allocations would wait for each other.
        const size_t wanted = std::min(limit, floor + floor / 8);
        if (wanted > band.room) {
            ChunkBuffer out(band.block, band.room, limit);
            out.Reach(wanted);
            band.block = out.bytes;
            band.room = out.room;
            if (out.outOfMemory) {
                chunk.outOfMemory = true;
                return 0;
            }
        }
    }
    std::atomic<bool> givenUp{false};
    ForEachBand(bands, [&](int32_t b, int32_t thread) {
        Band& band = bands.band[b];
        band.run.givenUp = &givenUp;
        band.built = 0;
        band.size = 0;
        band.outOfMemory = false;
        if (band.run.reserved > limit) {
            givenUp.store(true, std::memory_order_relaxed);
            return;
        }
        BandThread& equipment = bands.thread[thread];
        ChunkBuffer out(band.block, band.room, limit - band.run.reserved);
        band.built =
            type == kChunkDeltaFlc
                ? PutWordDeltaLines(pictures, equipment.scratch, equipment.line, &survey,
                                    band.run, limit, out)
            : type == kChunkDeltaFli
                ? PutByteDeltaLines(pictures, equipment.scratch, equipment.line, &survey,
                                    band.run, limit, out)
                : PutByteRunLines(pictures, equipment.line, band.run, limit, out);
        band.block = out.bytes;
        band.room = out.room;
        band.size = out.size;
        band.outOfMemory = out.outOfMemory;
        if (band.built != kFltSuccess) givenUp.store(true, std::memory_order_relaxed);
    });

    // The bands joined: the chunk fits when every band did and so does the
    // whole, pad included.
    size_t size = head;
    uint32_t lines = 0;
    bool fits = true;
    for (int32_t b = 0; b < bands.count; ++b) {
        const Band& band = bands.band[b];
        chunk.outOfMemory = chunk.outOfMemory || band.outOfMemory;
        fits = fits && band.built == kFltSuccess;
        size += band.size;
        lines += band.run.lines;
    }
    if (!fits || chunk.outOfMemory || EvenSize(size) > limit || !chunk.Begin(head)) return 0;
    if (type == kChunkDeltaFlc) {
        const uint16_t count = uint16_t(lines);
        std::memcpy(chunk.bytes + kChunkHeaderSize, &count, 2);
    } else if (type == kChunkDeltaFli) {
        const uint16_t fields[2] = {uint16_t(firstLine), uint16_t(lastLine - firstLine + 1)};
        std::memcpy(chunk.bytes + kChunkHeaderSize, fields, sizeof fields);
    }
    for (int32_t b = 0; b < bands.count; ++b) {
        const Band& band = bands.band[b];
        if (band.size > 0 && !chunk.Put(band.block, band.size)) return 0;
    }
    return chunk.Finish(type) ? kFltSuccess : 0;
}

} // namespace compact
