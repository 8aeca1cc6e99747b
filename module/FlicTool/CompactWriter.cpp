// The compact encoding: frames that turn one picture into another in the
// fewest bytes. Each line of a delta gets the packets a small dynamic
// programme finds cheapest; each frame carries only the palette entries that
// changed and the smallest of four image chunks.
#include <cstring>

#include "FlicTool.h"

namespace {

constexpr int32_t kMaxLiteralUnits = 127; // count bytes 1 to 127
constexpr int32_t kMaxRunUnits = 128;     // count bytes -1 to -128
constexpr int32_t kInfinite = 0x3FFFFFFF;
constexpr int32_t kLineStart = -1;
// DELTA_FLC lines may hold up to 0x3FFF packets; DELTA_FLI lines 255.
constexpr uint32_t kMaxWordPackets = 0x3FFF;
constexpr uint32_t kMaxBytePackets = 255;
constexpr uint32_t kMaxRowsPerSkipWord = 0x4000;
constexpr uint16_t kLastByteOpcode = 0x8000;
constexpr uint8_t kPaletteEntries = 255; // the last entry's index
// Some readers (Pillow) take a subchunk only while at least 10 bytes of its
// frame are left: an image chunk is never smaller, so an unchanged page is
// a byte delta of no lines rather than an 8-byte word delta.
constexpr size_t kSmallestReadChunk = 10;

// The scratch of the line programme, for lines of up to `units` units.
struct LineScratch {
    int32_t* endCost;   // E[q]: cheapest packets covering every change before q, one ending at q
    int32_t* startCost; // S[q]: cheapest way to stand at q between packets
    int32_t* packetStart;
    int32_t* gapFrom;   // the packet end S[q] goes back to (kLineStart: none)
    uint8_t* isRun;
    uint8_t* kinds;     // per unit: changed, unlike the one before
    int32_t* queues;    // three monotone queues of positions and keys
    int32_t* packets;   // packet starts and ends, while the line is put out
    uint8_t* block;
};

bool AllocateScratch(LineScratch* scratch, int32_t units) {
    const size_t cells = size_t(units) + 2;
    // Four arrays, six queue arrays and two cells a packet, of int32; two
    // flags a position.
    const size_t bytes = cells * (12 * sizeof(int32_t) + 2);
    scratch->block = static_cast<uint8_t*>(kernMemAlloc(bytes, 1, __LINE__, FLIC_TOOL_TAG));
    if (!scratch->block) return false;
    auto* cell = reinterpret_cast<int32_t*>(scratch->block);
    scratch->endCost = cell;
    scratch->startCost = cell + cells;
    scratch->packetStart = cell + 2 * cells;
    scratch->gapFrom = cell + 3 * cells;
    scratch->queues = cell + 4 * cells;
    scratch->packets = cell + 10 * cells;
    scratch->isRun = reinterpret_cast<uint8_t*>(cell + 12 * cells);
    scratch->kinds = scratch->isRun + cells;
    return true;
}

void FreeScratch(LineScratch* scratch) { kernMemFree(scratch->block, __LINE__, FLIC_TOOL_TAG); }

template <int32_t kUnit>
inline uint32_t UnitAt(const uint8_t* row, int32_t k) {
    if constexpr (kUnit == 1) {
        return row[k];
    } else {
        uint16_t word;
        std::memcpy(&word, row + 2 * k, 2);
        return word;
    }
}

// A monotone queue of positions whose keys rise from front to back: the
// front holds the smallest key of the positions still in the window.
struct MinQueue {
    int32_t* positions;
    int32_t* keys;
    int32_t front = 0, back = 0;
    void Clear() { front = back = 0; }
    void Push(int32_t position, int32_t key) {
        while (back > front && keys[back - 1] >= key) --back;
        positions[back] = position;
        keys[back++] = key;
    }
    void DropBefore(int32_t position) {
        while (back > front && positions[front] < position) ++front;
    }
    int32_t Front() const { return positions[front]; }
    int32_t FrontKey() const { return keys[front]; }
};

// Columns of skip a packet's skip byte can hold, in units: 254 columns for
// words (an even skip keeps the words aligned), 255 for bytes.
template <int32_t kUnit>
constexpr int32_t MaxSkipUnits() {
    return kUnit == 2 ? 127 : 255;
}

// Bytes of the count-0 packets a gap of `units` needs beyond its own skip.
template <int32_t kUnit>
inline int32_t GapCost(int32_t units) {
    return units > 0 ? 2 * ((units - 1) / MaxSkipUnits<kUnit>()) : 0;
}

// Puts the packets for a gap of `units` and a packet head.
template <int32_t kUnit>
inline uint8_t* PutHead(uint8_t* out, int32_t units, int8_t count, uint32_t* packets) {
    constexpr int32_t skip = MaxSkipUnits<kUnit>();
    for (; units > skip; units -= skip) {
        *out++ = uint8_t(skip * kUnit);
        *out++ = 0;
        ++*packets;
    }
    *out++ = uint8_t(units * kUnit);
    *out++ = uint8_t(count);
    ++*packets;
    return out;
}

// Every unit from the first to the last change as literal packets: the
// fewest packets a line can have.
template <int32_t kUnit>
uint8_t* PutDenseLine(const uint8_t* to, int32_t first, int32_t last, uint8_t* out,
                      uint32_t* packets) {
    int32_t gap = first;
    for (int32_t k = first; k <= last; k += kMaxLiteralUnits) {
        const int32_t count = last - k + 1 < kMaxLiteralUnits ? last - k + 1 : kMaxLiteralUnits;
        out = PutHead<kUnit>(out, gap, int8_t(count), packets);
        std::memcpy(out, to + kUnit * k, size_t(kUnit * count));
        out += kUnit * count;
        gap = 0;
    }
    return out;
}

// The cheapest packets for units [0, length) of one line. 0: nothing
// changed; 1: packets written; -9: the line needs more packets than its
// kind allows.
template <int32_t kUnit>
int32_t EncodeLine(const uint8_t* from, const uint8_t* to, int32_t length, LineScratch& scratch,
                   uint8_t* output, uint32_t* packetCount, uint32_t* packetBytes) {
    int32_t first = 0;
    while (first < length && UnitAt<kUnit>(from, first) == UnitAt<kUnit>(to, first)) ++first;
    if (first == length) return 0;
    int32_t last = length - 1;
    while (UnitAt<kUnit>(from, last) == UnitAt<kUnit>(to, last)) --last;

    constexpr int32_t maxSkip = MaxSkipUnits<kUnit>();
    // A run may reach back over unchanged units to take in the first change.
    // Positions are kept relative to `lo` in the scratch arrays.
    const int32_t lo = first >= kMaxRunUnits - 1 ? first - (kMaxRunUnits - 1) : 0;
    const int32_t hi = last + 1;
    int32_t* const E = scratch.endCost;
    int32_t* const S = scratch.startCost;
    int32_t* const start = scratch.packetStart;
    int32_t* const gapFrom = scratch.gapFrom;
    uint8_t* const isRun = scratch.isRun;
    const size_t cells = size_t(length) + 2;
    int32_t* queue = scratch.queues;
    MinQueue literals{queue, queue + cells}, runs{queue + 2 * cells, queue + 3 * cells},
        gaps{queue + 4 * cells, queue + 5 * cells};
    const int32_t firstAt = first - lo, end = hi - lo;
    auto changedAt = [&](int32_t q) {
        return UnitAt<kUnit>(from, lo + q) != UnitAt<kUnit>(to, lo + q);
    };

    // Standing at or before the first change means nothing has been put yet.
    auto standAtLineStart = [&](int32_t q) {
        E[q] = kInfinite;
        S[q] = GapCost<kUnit>(lo + q);
        gapFrom[q] = kLineStart;
    };
    standAtLineStart(0);
    // What each unit of the span is: changed, and unlike the unit before.
    constexpr uint8_t kChanged = 1, kNewValue = 2;
    uint8_t* const kind = scratch.kinds;
    for (int32_t q = 0; q < end; ++q)
        kind[q] = uint8_t((changedAt(q) ? kChanged : 0) |
                          (q > 0 && UnitAt<kUnit>(to, lo + q) != UnitAt<kUnit>(to, lo + q - 1)
                               ? kNewValue
                               : 0));
    int32_t equalFrom = 0;     // where the run of equal target units ending at q - 1 starts
    int32_t unchangedFrom = 0; // where the stretch of unchanged units ending at q - 1 starts
    for (int32_t q = 1; q <= end; ++q) {
        const int32_t s = q - 1;
        literals.Push(s, S[s] - kUnit * s);
        if (kind[s] & kNewValue) {
            runs.Clear();
            equalFrom = s;
        }
        runs.Push(s, S[s]);
        literals.DropBefore(q - kMaxLiteralUnits);
        runs.DropBefore(q - kMaxRunUnits > equalFrom ? q - kMaxRunUnits : equalFrom);
        if (q <= firstAt) {
            // Packets before the first change cover nothing worth their bytes.
            standAtLineStart(q);
            continue;
        }

        const int32_t literalCost = literals.FrontKey() + 2 + kUnit * q;
        const int32_t runCost = runs.FrontKey() + 2 + kUnit;
        const bool run = runCost <= literalCost;
        isRun[q] = run;
        E[q] = run ? runCost : literalCost;
        start[q] = run ? runs.Front() : literals.Front();

        if (kind[s] & kChanged) {
            // A gap cannot hold a changed unit: the next packet starts here.
            gaps.Clear();
            gaps.Push(q, E[q]);
            unchangedFrom = q;
            S[q] = E[q];
            gapFrom[q] = q;
            continue;
        }
        gaps.Push(q, E[q]);
        gaps.DropBefore(q - maxSkip > unchangedFrom ? q - maxSkip : unchangedFrom);
        S[q] = gaps.FrontKey();
        gapFrom[q] = gaps.Front();
        // A gap longer than a skip byte holds costs a count-0 packet more.
        if (q - maxSkip >= unchangedFrom && S[q - maxSkip] + 2 < S[q]) {
            S[q] = S[q - maxSkip] + 2;
            gapFrom[q] = gapFrom[q - maxSkip];
        }
    }

    // Back from the end: the packets, last first.
    int32_t* packets = scratch.packets;
    int32_t count = 0;
    for (int32_t e = end; e != kLineStart; e = gapFrom[start[e]]) {
        packets[2 * count] = lo + start[e];
        packets[2 * count + 1] = isRun[e] ? -(lo + e) : lo + e;
        ++count;
    }
    const uint32_t limit = kUnit == 2 ? kMaxWordPackets : kMaxBytePackets;
    uint8_t* out = output;
    uint32_t written = 0;
    int32_t ended = 0;
    for (int32_t i = count - 1; i >= 0; --i) {
        const int32_t s = packets[2 * i];
        const bool run = packets[2 * i + 1] < 0;
        const int32_t e = run ? -packets[2 * i + 1] : packets[2 * i + 1];
        out = PutHead<kUnit>(out, s - ended, int8_t(run ? -(e - s) : e - s), &written);
        const int32_t units = run ? 1 : e - s;
        std::memcpy(out, to + kUnit * s, size_t(kUnit * units));
        out += kUnit * units;
        ended = e;
    }
    if (written > limit) {
        written = 0;
        out = PutDenseLine<kUnit>(to, first, last, output, &written);
        if (written > limit) return kFltErrFormat;
    }
    *packetCount = written;
    *packetBytes = uint32_t(out - output);
    return kFltSuccess;
}

// An image chunk being built in memory, abandoned once it passes `limit`.
struct ChunkBuffer {
    uint8_t* bytes;
    size_t size;
    size_t limit;
    bool Put(const void* data, size_t count) {
        if (size + count > limit) return false;
        std::memcpy(bytes + size, data, count);
        size += count;
        return true;
    }
    bool Put16(uint16_t value) { return Put(&value, 2); }
    void FinishHeader(uint16_t type) {
        const ChunkHeader header{uint32_t(size), type};
        std::memcpy(bytes, &header, sizeof header);
    }
};

struct Pictures {
    const uint8_t* from;
    const uint8_t* to;
    int32_t width;
    int32_t height;
    const uint8_t* FromLine(int32_t y) const { return from + size_t(y) * size_t(width); }
    const uint8_t* ToLine(int32_t y) const { return to + size_t(y) * size_t(width); }
    bool LineSame(int32_t y) const {
        return std::memcmp(FromLine(y), ToLine(y), size_t(width)) == 0;
    }
};

// 1 when the chunk fits the limit; 0 when it does not; or a failure.
int32_t BuildWordDelta(const Pictures& pictures, LineScratch& scratch, uint8_t* line,
                       ChunkBuffer& chunk) {
    const int32_t width = pictures.width;
    chunk.size = kChunkHeaderSize + 2;
    if (chunk.size > chunk.limit) return 0;
    uint32_t lines = 0, pendingRows = 0;
    for (int32_t y = 0; y < pictures.height; ++y) {
        if (pictures.LineSame(y)) {
            ++pendingRows;
            continue;
        }
        const uint8_t* from = pictures.FromLine(y);
        const uint8_t* to = pictures.ToLine(y);
        uint32_t packets = 0, packetBytes = 0;
        int32_t result = EncodeLine<2>(from, to, width / 2, scratch, line, &packets, &packetBytes);
        if (result < 0) return 0; // too many packets for a word delta: not a candidate
        const bool lastByte = (width & 1) && from[width - 1] != to[width - 1];
        if (result == 0 && !lastByte) {
            ++pendingRows;
            continue;
        }
        for (; pendingRows > 0;) {
            const uint32_t skip = pendingRows < kMaxRowsPerSkipWord ? pendingRows
                                                                    : kMaxRowsPerSkipWord;
            if (!chunk.Put16(uint16_t(0x10000u - skip))) return 0;
            pendingRows -= skip;
        }
        if (lastByte && !chunk.Put16(uint16_t(kLastByteOpcode | to[width - 1]))) return 0;
        if (!chunk.Put16(uint16_t(packets)) || !chunk.Put(line, packetBytes)) return 0;
        ++lines;
    }
    const uint16_t count = uint16_t(lines);
    std::memcpy(chunk.bytes + kChunkHeaderSize, &count, 2);
    chunk.FinishHeader(kChunkDeltaFlc);
    return kFltSuccess;
}

int32_t BuildByteDelta(const Pictures& pictures, LineScratch& scratch, uint8_t* line,
                       ChunkBuffer& chunk) {
    // The changed lines from the first to the last; none: line 0, no lines.
    int32_t firstLine = 0, lastLine = pictures.height - 1;
    while (firstLine < pictures.height && pictures.LineSame(firstLine)) ++firstLine;
    while (lastLine >= firstLine && pictures.LineSame(lastLine)) --lastLine;
    if (firstLine > lastLine) firstLine = 0, lastLine = -1;
    chunk.size = kChunkHeaderSize;
    if (!chunk.Put16(uint16_t(firstLine)) || !chunk.Put16(uint16_t(lastLine - firstLine + 1)))
        return 0;
    for (int32_t y = firstLine; y <= lastLine; ++y) {
        uint32_t packets = 0, packetBytes = 0;
        int32_t result = EncodeLine<1>(pictures.FromLine(y), pictures.ToLine(y), pictures.width,
                                       scratch, line, &packets, &packetBytes);
        if (result < 0) return 0; // too many packets for a byte delta: not a candidate
        const uint8_t count = uint8_t(packets);
        if (!chunk.Put(&count, 1) || !chunk.Put(line, packetBytes)) return 0;
    }
    chunk.FinishHeader(kChunkDeltaFli);
    return kFltSuccess;
}

int32_t BuildByteRun(const Pictures& pictures, uint8_t* line, ChunkBuffer& chunk) {
    chunk.size = kChunkHeaderSize;
    for (int32_t y = 0; y < pictures.height; ++y) {
        int32_t length = 0;
        EncodeByteRunLine(line, pictures.ToLine(y), pictures.width, &length);
        if (!chunk.Put(line, size_t(length))) return 0;
    }
    chunk.FinishHeader(kChunkByteRun);
    return kFltSuccess;
}

// A COLOR_256 chunk of the entries that differ: one packet for each stretch
// of changed entries (an unchanged entry costs more to carry than a packet
// head). Gives 0 bytes when the palettes agree.
size_t BuildPaletteChanges(const uint8_t* from, const uint8_t* to, uint8_t* chunk) {
    size_t size = kChunkHeaderSize + 2;
    uint16_t packets = 0;
    int32_t entry = 0, ended = 0;
    auto differs = [&](int32_t k) { return std::memcmp(from + 3 * k, to + 3 * k, 3) != 0; };
    while (entry <= kPaletteEntries) {
        if (!differs(entry)) {
            ++entry;
            continue;
        }
        int32_t end = entry;
        while (end <= kPaletteEntries && differs(end)) ++end;
        chunk[size++] = uint8_t(entry - ended);
        chunk[size++] = uint8_t(end - entry); // 256 entries: count 0
        std::memcpy(chunk + size, to + 3 * entry, size_t(3 * (end - entry)));
        size += size_t(3 * (end - entry));
        ++packets;
        ended = entry = end;
    }
    if (packets == 0) return 0;
    const ChunkHeader header{uint32_t(size), kChunkColor256};
    std::memcpy(chunk, &header, sizeof header);
    std::memcpy(chunk + kChunkHeaderSize, &packets, 2);
    return size;
}

} // namespace

int32_t EncodeCompactLine(int32_t unit, const uint8_t* from, const uint8_t* to, int32_t length,
                          uint8_t* output, uint32_t* packetCount, uint32_t* packetBytes) {
    *packetCount = 0;
    *packetBytes = 0;
    if (length <= 0) return 0;
    LineScratch scratch;
    if (!AllocateScratch(&scratch, length)) return kFltErrMemory;
    int32_t result =
        unit == 2 ? EncodeLine<2>(from, to, length, scratch, output, packetCount, packetBytes)
                  : EncodeLine<1>(from, to, length, scratch, output, packetCount, packetBytes);
    FreeScratch(&scratch);
    return result;
}

int32_t EncodeWholeImage(const uint8_t* picture, uint16_t width, uint16_t height,
                         uint8_t** chunk, uint32_t* chunkSize) {
    const size_t pixels = size_t(width) * height;
    const size_t literalSize = kChunkHeaderSize + pixels;
    *chunk = static_cast<uint8_t*>(kernMemAlloc(literalSize, 1, __LINE__, FLIC_TOOL_TAG));
    auto* line = static_cast<uint8_t*>(kernMemAlloc(3 * size_t(width) + 16, 1, __LINE__,
                                                   FLIC_TOOL_TAG));
    if (!*chunk || !line) {
        if (line) kernMemFree(line, __LINE__, FLIC_TOOL_TAG);
        if (*chunk) kernMemFree(*chunk, __LINE__, FLIC_TOOL_TAG);
        *chunk = nullptr;
        return kFltErrMemory;
    }
    const Pictures pictures{picture, picture, width, height};
    ChunkBuffer byteRun{*chunk, 0, literalSize - 1};
    if (BuildByteRun(pictures, line, byteRun) == kFltSuccess) {
        *chunkSize = uint32_t(byteRun.size);
    } else {
        const ChunkHeader literal{uint32_t(literalSize), kChunkFliCopy};
        std::memcpy(*chunk, &literal, sizeof literal);
        if (pixels > 0) std::memcpy(*chunk + kChunkHeaderSize, picture, pixels);
        *chunkSize = uint32_t(literalSize);
    }
    kernMemFree(line, __LINE__, FLIC_TOOL_TAG);
    return kFltSuccess;
}

int32_t WriteSmallestFrame(int32_t file, const uint8_t* from, const uint8_t* fromPalette,
                           const uint8_t* to, const uint8_t* toPalette, uint16_t width,
                           uint16_t height, FrameHeader* frame) {
    uint8_t palette[kPaletteChunkSize];
    const size_t paletteBytes = BuildPaletteChanges(fromPalette, toPalette, palette);

    // The raw page is the size to beat; every candidate stops once it is
    // no smaller than the best so far.
    const size_t pixels = size_t(width) * height;
    const size_t literalSize = kChunkHeaderSize + pixels;
    LineScratch scratch;
    if (!AllocateScratch(&scratch, width)) return kFltErrMemory;
    const size_t lineBytes = 3 * size_t(width) + 16;
    auto* line = static_cast<uint8_t*>(kernMemAlloc(lineBytes, 1, __LINE__, FLIC_TOOL_TAG));
    auto* best = static_cast<uint8_t*>(kernMemAlloc(literalSize, 1, __LINE__, FLIC_TOOL_TAG));
    auto* trial = static_cast<uint8_t*>(kernMemAlloc(literalSize, 1, __LINE__, FLIC_TOOL_TAG));
    int32_t result = line && best && trial ? kFltSuccess : kFltErrMemory;

    const Pictures pictures{from, to, width, height};
    size_t bestSize = literalSize; // FLI_COPY until something beats it
    for (int32_t candidate = 0; candidate < 3 && result == kFltSuccess; ++candidate) {
        ChunkBuffer chunk{trial, 0, bestSize - 1};
        int32_t built = candidate == 0   ? BuildWordDelta(pictures, scratch, line, chunk)
                        : candidate == 1 ? BuildByteDelta(pictures, scratch, line, chunk)
                                         : BuildByteRun(pictures, line, chunk);
        if (built < 0) result = built;
        if (built == kFltSuccess && chunk.size >= kSmallestReadChunk) {
            bestSize = chunk.size;
            uint8_t* swap = best;
            best = trial;
            trial = swap;
        }
    }

    if (result == kFltSuccess) {
        const uint16_t subchunks = paletteBytes > 0 ? 2 : 1;
        *frame = FrameHeader{uint32_t(kFrameHeaderSize + paletteBytes + bestSize),
                             kFrameTypeFrame, subchunks, {}};
        result = WriteExact(file, frame, sizeof *frame);
        if (result == kFltSuccess && paletteBytes > 0)
            result = WriteExact(file, palette, uint32_t(paletteBytes));
        if (result == kFltSuccess && bestSize < literalSize) {
            result = WriteExact(file, best, uint32_t(bestSize));
        } else if (result == kFltSuccess) {
            const ChunkHeader literal{uint32_t(literalSize), kChunkFliCopy};
            result = WriteExact(file, &literal, sizeof literal);
            if (result == kFltSuccess && pixels > 0)
                result = WriteExact(file, to, uint32_t(pixels));
        }
    }
    if (trial) kernMemFree(trial, __LINE__, FLIC_TOOL_TAG);
    if (best) kernMemFree(best, __LINE__, FLIC_TOOL_TAG);
    if (line) kernMemFree(line, __LINE__, FLIC_TOOL_TAG);
    FreeScratch(&scratch);
    return result;
}
