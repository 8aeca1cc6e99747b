// The compact encoding's choice and frame writer: frames that turn one
// picture into another in the fewest bytes. Each frame carries only the
// palette entries that changed and the smallest of three image chunks,
// chosen by building only the candidates that their floors leave in reach.
//
// A compact file holds no FLI_COPY: ffmpeg reads its rows padded to a
// multiple of four bytes, Pillow unpadded, and other readers read it at
// 320 x 200 only. A whole image is a BYTE_RUN, a few bytes a line more at
// worst, which every reader reads alike.
#include "FlicTool/CompactEncoding.h"

using namespace compact;

namespace {

// The image chunks a frame chooses from, in the order that settles ties:
// of chunks of one size, the first is taken.
enum ImageKind : int32_t { kImageWord, kImageByte, kImageRun, kImageNone };

// What choosing the image chunk of a frame works with: the two pictures,
// the line programme's scratch and line buffer (or the bands, each thread
// with its own), and two chunk buffers of `capacity` bytes, the best so far
// and the one being built.
struct Choice {
    Pictures pictures;
    bool wordDelta;  // a word delta is a candidate (FLI files have none)
    size_t capacity; // what any chunk that can win takes at most
    LineScratch scratch;
    uint8_t* line;
    uint8_t* best; // the best chunk so far, in a block of `bestRoom` bytes
    size_t bestRoom;
    uint8_t* trial; // a block to build in
    size_t trialRoom;
    ImageKind chosen;
    size_t bestSize;
    Bands bands; // more than one: the survey and the candidates are made in bands
    // What the frame learns and reuses (FrameLines): where it says which
    // lines change, the memo it works with and which lines of `from` are
    // new to that memo (null: all).
    uint8_t* changedOut;
    LineMemo* memo;
    const uint8_t* fromChanged;
};

// `bands`: how many bands of lines to work in on the workers; 0: as many
// as the page is worth.
int32_t OpenChoice(Choice* choice, const uint8_t* from, const uint8_t* to, uint16_t width,
                   uint16_t height, FrameChunks chunks, KernWorkers* workers, int32_t bands) {
    *choice = Choice{};
    choice->bands.count = bands > 0 ? std::min({bands, int32_t(height), kMaxBands})
                                    : BandsFor(workers, width, height);
    if (choice->bands.count > 1 &&
        OpenBands(&choice->bands, workers, choice->bands.count, width, height) != kFltSuccess)
        return kFltErrMemory;
    choice->pictures = Pictures{from, to, width, height};
    choice->wordDelta = chunks == FrameChunks::kFlc;
    // The BYTE_RUN is the last resort, at whatever size.
    choice->capacity = CompactImageChunkBound(width, height);
    // With no best yet, every kind is limited to the capacity.
    choice->chosen = kImageNone;
    choice->bestSize = choice->capacity;
    // In bands, each thread builds with its own.
    if (choice->bands.count > 1) return kFltSuccess;
    if (!AllocateScratch(&choice->scratch, width)) return kFltErrMemory;
    choice->line = static_cast<uint8_t*>(
        kernMemAlloc(3 * size_t(width) + 16, 1, __LINE__, FLIC_TOOL_TAG));
    return choice->line ? kFltSuccess : kFltErrMemory;
}

void CloseChoice(Choice* choice) {
    CloseBands(&choice->bands);
    if (choice->trial) kernMemFree(choice->trial, __LINE__, FLIC_TOOL_TAG);
    if (choice->best) kernMemFree(choice->best, __LINE__, FLIC_TOOL_TAG);
    if (choice->line) kernMemFree(choice->line, __LINE__, FLIC_TOOL_TAG);
    if (choice->scratch.block) FreeScratch(&choice->scratch);
}

// The most bytes a chunk of this kind may take and still be chosen over
// the best so far: fewer than it, or as many when it comes first in the
// order of ties.
size_t LimitFor(const Choice& choice, ImageKind kind) {
    return kind < choice.chosen ? choice.bestSize : choice.bestSize - 1;
}

// Builds a chunk of that kind within its limit; the best so far when it
// is, and holds at least the bytes every reader takes. 1 or a failure.
int32_t TryImage(Choice* choice, ImageKind kind, const LineSurvey* survey) {
    ChunkBuffer chunk(choice->trial, choice->trialRoom, LimitFor(*choice, kind));
    int32_t built = 0;
    if (kind == kImageRun && choice->memo) {
        built = BuildKeptByteRun(choice->memo, choice->pictures, choice->line, chunk);
    } else if (survey && choice->bands.count > 1) {
        const uint16_t type = kind == kImageWord   ? kChunkDeltaFlc
                              : kind == kImageByte ? kChunkDeltaFli
                                                   : kChunkByteRun;
        built = BuildInBands(choice->pictures, choice->bands, type, *survey, chunk);
    } else if (kind == kImageWord) {
        built = BuildWordDelta(choice->pictures, choice->scratch, choice->line, survey, chunk);
    } else if (kind == kImageByte) {
        built = BuildByteDelta(choice->pictures, choice->scratch, choice->line, survey, chunk);
    } else {
        built = BuildByteRun(choice->pictures, choice->line, chunk);
    }
    choice->trial = chunk.bytes;
    choice->trialRoom = chunk.room;
    if (built < 0) return built;
    if (chunk.outOfMemory) return kFltErrMemory;
    if (built == kFltSuccess && chunk.size >= kSmallestReadChunk) {
        choice->chosen = kind;
        choice->bestSize = chunk.size;
        std::swap(choice->best, choice->trial);
        std::swap(choice->bestRoom, choice->trialRoom);
    }
    return kFltSuccess;
}

// The plain way: every candidate built in turn, each against the best
// before it.
int32_t ChooseByTrial(Choice* choice) {
    int32_t result = kFltSuccess;
    for (ImageKind kind : {kImageWord, kImageByte, kImageRun})
        if (result == kFltSuccess && (kind != kImageWord || choice->wordDelta))
            result = TryImage(choice, kind, nullptr);
    return result;
}

// The same choice, building only what can win: the candidates are taken
// from the lowest floor up, one whose floor passes its limit is not built,
// and a delta stops once the floors of its lines left pass it. The
// BYTE_RUN floor looks at the pixels only once the rough one is in reach.
int32_t ChooseByFloors(Choice* choice) {
    Floors floors{};
    floors.memo = choice->memo;
    floors.fromChanged = choice->fromChanged;
    const bool inBands = choice->bands.count > 1;
    int32_t result = inBands ? SurveyInBands(choice->pictures, choice->bands, &floors)
                             : SurveyChange(choice->pictures, &floors);
    if (result == kFltSuccess && choice->changedOut)
        for (int32_t y = 0; y < choice->pictures.height; ++y)
            choice->changedOut[y] = floors.firstChange[y] >= 0;
    struct Candidate {
        ImageKind kind;
        uint64_t floor;
        bool sharp; // the floor has looked at the pixels
    };
    Candidate candidates[3];
    int32_t count = 0;
    if (floors.wordDelta && choice->wordDelta)
        candidates[count++] = {kImageWord, floors.word, true};
    candidates[count++] = {kImageByte, floors.byte, true};
    candidates[count++] = {kImageRun, RoughByteRunFloor(choice->pictures), false};
    while (result == kFltSuccess && count > 0) {
        int32_t next = 0;
        for (int32_t i = 1; i < count; ++i)
            if (candidates[i].floor < candidates[next].floor ||
                (candidates[i].floor == candidates[next].floor &&
                 candidates[i].kind < candidates[next].kind))
                next = i;
        Candidate& candidate = candidates[next];
        const bool inReach = candidate.floor <= LimitFor(*choice, candidate.kind);
        if (inReach && !candidate.sharp) {
            const uint64_t sharp = choice->memo ? KeptByteRunFloor(choice->memo, choice->pictures)
                                   : inBands ? ByteRunFloorInBands(choice->pictures, choice->bands)
                                             : ByteRunFloor(choice->pictures);
            candidate.floor = std::max(candidate.floor, sharp);
            candidate.sharp = true;
            continue;
        }
        const ImageKind kind = candidate.kind;
        candidates[next] = candidates[--count];
        if (inReach) result = TryImage(choice, kind, &floors.lines);
    }
    if (floors.block) kernMemFree(floors.block, __LINE__, FLIC_TOOL_TAG);
    return result;
}

// Chooses the image chunk, by floors or by trial: 1 with `chosen` set, or
// a failure. Cannot be left without a chunk: a byte delta or a BYTE_RUN
// always fits the capacity.
int32_t ChooseImage(Choice* choice, bool byTrial) {
    int32_t result = byTrial ? ChooseByTrial(choice) : ChooseByFloors(choice);
    if (result == kFltSuccess && choice->chosen == kImageNone) result = kFltErrFormat;
    return result;
}

} // namespace

int32_t EncodeWholeImage(const uint8_t* picture, uint16_t width, uint16_t height,
                         uint8_t** chunk, uint32_t* chunkSize) {
    *chunk = nullptr;
    auto* line = static_cast<uint8_t*>(kernMemAlloc(3 * size_t(width) + 16, 1, __LINE__,
                                                   FLIC_TOOL_TAG));
    if (!line) return kFltErrMemory;
    const Pictures pictures{picture, picture, width, height};
    // The bound holds the longest BYTE_RUN: it is taken at whatever size.
    ChunkBuffer byteRun(nullptr, 0, ByteRunChunkBound(width, height));
    const int32_t result = BuildByteRun(pictures, line, byteRun);
    kernMemFree(line, __LINE__, FLIC_TOOL_TAG);
    if (result == kFltSuccess) {
        *chunk = byteRun.bytes;
        *chunkSize = uint32_t(byteRun.size);
        return kFltSuccess;
    }
    if (byteRun.bytes) kernMemFree(byteRun.bytes, __LINE__, FLIC_TOOL_TAG);
    return byteRun.outOfMemory ? kFltErrMemory : kFltErrFormat;
}

namespace {

// Takes on what the frame shares with the frames around it. The memo
// serves only a frame worked out on this thread: one in bands leaves none.
void TakeLines(Choice* choice, const FrameLines& lines, FrameChunks chunks) {
    choice->changedOut = lines.changed;
    if (!lines.memo) return;
    LineMemo*& memo = *lines.memo;
    const Pictures& pictures = choice->pictures;
    if (memo && (choice->bands.count > 1 || memo->width != pictures.width ||
                 memo->height != pictures.height || memo->chunks != chunks)) {
        ReleaseLineMemo(memo);
        memo = nullptr;
    }
    if (choice->bands.count > 1) return;
    // A new memo knows no line yet: which lines changed does not matter.
    if (!memo) memo = OpenLineMemo(pictures.width, pictures.height, chunks);
    else choice->fromChanged = lines.fromChanged;
    choice->memo = memo;
}

// Chooses the frame that turns `from` into `to` and hands `put` its
// header, its palette chunk (of no bytes when the palettes agree) and its
// image chunk; gives put's result or a failure.
template <typename Put>
int32_t MakeSmallestFrame(const uint8_t* from, const uint8_t* fromPalette, const uint8_t* to,
                          const uint8_t* toPalette, uint16_t width, uint16_t height,
                          FrameChunks chunks, KernWorkers* workers, const FrameLines* lines,
                          Put&& put) {
    uint8_t palette[kPaletteChunkSize];
    const size_t paletteBytes = BuildPaletteChanges(fromPalette, toPalette, chunks, palette);
    Choice choice;
    int32_t result = OpenChoice(&choice, from, to, width, height, chunks, workers, 0);
    if (result == kFltSuccess && lines) TakeLines(&choice, *lines, chunks);
    if (result == kFltSuccess) result = ChooseImage(&choice, false);
    if (result == kFltSuccess) {
        const uint16_t subchunks = paletteBytes > 0 ? 2 : 1;
        const FrameHeader header{uint32_t(kFrameHeaderSize + paletteBytes + choice.bestSize),
                                 kFrameTypeFrame, subchunks, {}};
        result = put(header, palette, paletteBytes, choice.best, choice.bestSize);
    }
    CloseChoice(&choice);
    return result;
}

} // namespace

int32_t WriteSmallestFrame(int32_t file, const uint8_t* from, const uint8_t* fromPalette,
                           const uint8_t* to, const uint8_t* toPalette, uint16_t width,
                           uint16_t height, FrameChunks chunks, KernWorkers* workers,
                           FrameHeader* frame, const FrameLines* lines) {
    return MakeSmallestFrame(
        from, fromPalette, to, toPalette, width, height, chunks, workers, lines,
        [&](const FrameHeader& header, const uint8_t* palette, size_t paletteBytes,
            const uint8_t* image, size_t imageBytes) {
            *frame = header;
            int32_t result = WriteExact(file, &header, sizeof header);
            if (result == kFltSuccess && paletteBytes > 0)
                result = WriteExact(file, palette, uint32_t(paletteBytes));
            if (result == kFltSuccess) result = WriteExact(file, image, uint32_t(imageBytes));
            return result;
        });
}

int32_t EncodeSmallestFrame(const uint8_t* from, const uint8_t* fromPalette, const uint8_t* to,
                            const uint8_t* toPalette, uint16_t width, uint16_t height,
                            FrameChunks chunks, KernWorkers* workers, uint8_t** frame,
                            uint32_t* frameSize) {
    *frame = nullptr;
    return MakeSmallestFrame(
        from, fromPalette, to, toPalette, width, height, chunks, workers, nullptr,
        [&](const FrameHeader& header, const uint8_t* palette, size_t paletteBytes,
            const uint8_t* image, size_t imageBytes) {
            auto* bytes = static_cast<uint8_t*>(kernMemAlloc(header.size, 1, __LINE__,
                                                            FLIC_TOOL_TAG));
            if (!bytes) return int32_t(kFltErrMemory);
            std::memcpy(bytes, &header, sizeof header);
            std::memcpy(bytes + sizeof header, palette, paletteBytes);
            std::memcpy(bytes + sizeof header + paletteBytes, image, imageBytes);
            *frame = bytes;
            *frameSize = header.size;
            return int32_t(kFltSuccess);
        });
}

namespace {

int32_t CopyChosenImage(const uint8_t* from, const uint8_t* to, uint16_t width, uint16_t height,
                        bool byTrial, KernWorkers* workers, int32_t bands, uint8_t* chunk,
                        uint32_t* chunkSize, const FrameLines* lines) {
    Choice choice;
    int32_t result =
        OpenChoice(&choice, from, to, width, height, FrameChunks::kFlc, workers, bands);
    if (result == kFltSuccess && lines) TakeLines(&choice, *lines, FrameChunks::kFlc);
    if (result == kFltSuccess) result = ChooseImage(&choice, byTrial);
    if (result == kFltSuccess) {
        std::memcpy(chunk, choice.best, choice.bestSize);
        *chunkSize = uint32_t(choice.bestSize);
    }
    CloseChoice(&choice);
    return result;
}

} // namespace

int32_t SmallestImageChunk(const uint8_t* from, const uint8_t* to, uint16_t width,
                           uint16_t height, uint8_t* chunk, uint32_t* chunkSize,
                           KernWorkers* workers, int32_t bands, const FrameLines* lines) {
    return CopyChosenImage(from, to, width, height, false, workers, bands, chunk, chunkSize,
                           lines);
}

int32_t SmallestImageChunkByTrial(const uint8_t* from, const uint8_t* to, uint16_t width,
                                  uint16_t height, uint8_t* chunk, uint32_t* chunkSize) {
    return CopyChosenImage(from, to, width, height, true, nullptr, 1, chunk, chunkSize,
                           nullptr);
}

uint64_t CompactImageChunkBound(uint16_t width, uint16_t height) {
    return std::max(ByteRunChunkBound(width, height), kSmallestReadChunk);
}
