// The compact encoding's chunks, built in memory: the word delta, the
// byte delta and the BYTE_RUN of a frame's image, within the limit that the
// choice sets, and the palette chunk of the entries that changed.
#include "FlicTool/CompactEncoding.h"

namespace compact {

bool ChunkBuffer::Grow(size_t count) {
    constexpr size_t kFirstRoom = 4096;
    const size_t grown = std::min(limit, std::max({count, 2 * room, kFirstRoom}));
    auto* block = static_cast<uint8_t*>(kernMemAlloc(grown, 1, __LINE__, FLIC_TOOL_TAG));
    if (!block) {
        outOfMemory = true;
        return false;
    }
    if (size > 0) std::memcpy(block, bytes, size);
    if (bytes) kernMemFree(bytes, __LINE__, FLIC_TOOL_TAG);
    bytes = block;
    room = grown;
    return true;
}

int32_t PutWordDeltaLines(const Pictures& pictures, LineScratch& scratch, uint8_t* line,
                          const LineSurvey* survey, LineRun& run, size_t limit,
                          ChunkBuffer& out) {
    const int32_t width = pictures.width;
    uint32_t pendingRows = run.pendingRows;
    for (int32_t y = run.first; y < run.end; ++y) {
        if (survey ? survey->firstChange[y] < 0 : pictures.LineSame(y)) {
            ++pendingRows;
            continue;
        }
        if (run.GivenUp()) return 0;
        if (survey && run.reserved + out.size + survey->wordFrom[y] > limit) return 0;
        const uint8_t* from = pictures.FromLine(y);
        const uint8_t* to = pictures.ToLine(y);
        // The last column of an odd width lies outside the words. Its opcode
        // is not written: ffmpeg stores that byte past the end of its row,
        // so the page would show the old pixel there. A frame that changes
        // that column takes one of the other chunks.
        if ((width & 1) && from[width - 1] != to[width - 1]) return 0;
        // The line differs in its words, so it has packets.
        uint32_t packets = 0, packetBytes = 0;
        const uint8_t* packetData = line;
        int32_t result =
            survey ? LinePackets<2>(survey->memo, from, to, y, width / 2,
                                    survey->firstChange[y] / 2, survey->lastChange[y] / 2,
                                    scratch, line, &packetData, &packets, &packetBytes)
                   : EncodeLine<2>(from, to, width / 2, scratch, line, &packets, &packetBytes);
        if (result < 0) return 0; // too many packets for a word delta: not a candidate
        for (; pendingRows > 0;) {
            const uint32_t skip = std::min(pendingRows, uint32_t(kMaxRowsPerSkipWord));
            if (!out.Put16(uint16_t(0x10000u - skip))) return 0;
            pendingRows -= skip;
        }
        if (!out.Put16(uint16_t(packets)) || !out.Put(packetData, packetBytes)) return 0;
        ++run.lines;
    }
    return kFltSuccess;
}

int32_t PutByteDeltaLines(const Pictures& pictures, LineScratch& scratch, uint8_t* line,
                          const LineSurvey* survey, LineRun& run, size_t limit,
                          ChunkBuffer& out) {
    for (int32_t y = run.first; y < run.end; ++y) {
        if (run.GivenUp()) return 0;
        if (survey && run.reserved + out.size + survey->byteFrom[y] > limit) return 0;
        uint32_t packets = 0, packetBytes = 0;
        const uint8_t* from = pictures.FromLine(y);
        const uint8_t* to = pictures.ToLine(y);
        const uint8_t* packetData = line;
        int32_t result = 0;
        if (!survey) {
            result = EncodeLine<1>(from, to, pictures.width, scratch, line, &packets, &packetBytes);
        } else if (survey->firstChange[y] >= 0) {
            result = LinePackets<1>(survey->memo, from, to, y, pictures.width,
                                    survey->firstChange[y], survey->lastChange[y], scratch, line,
                                    &packetData, &packets, &packetBytes);
        }
        if (result < 0) return 0; // too many packets for a byte delta: not a candidate
        const uint8_t count = uint8_t(packets);
        if (!out.Put(&count, 1) || !out.Put(packetData, packetBytes)) return 0;
    }
    return kFltSuccess;
}

int32_t PutByteRunLines(const Pictures& pictures, uint8_t* line, LineRun& run, size_t limit,
                        ChunkBuffer& out) {
    // The lines are given up as soon as the lines left of the chunk cannot
    // fit.
    const size_t shortestLine = ShortestByteRunLine(pictures.width);
    size_t linesLeft = size_t(pictures.height - run.first);
    for (int32_t y = run.first; y < run.end; ++y) {
        if (run.GivenUp()) return 0;
        int32_t length = 0;
        EncodeByteRunLine(line, pictures.ToLine(y), pictures.width, &length);
        if (!out.Put(line, size_t(length))) return 0;
        if (run.reserved + out.size + --linesLeft * shortestLine > limit) return 0;
    }
    return kFltSuccess;
}

void ByteDeltaLines(const Pictures& pictures, const LineSurvey* survey, int32_t* firstLine,
                    int32_t* lastLine) {
    *firstLine = 0;
    *lastLine = pictures.height - 1;
    if (survey) {
        *firstLine = survey->firstLine;
        *lastLine = survey->lastLine;
    } else {
        while (*firstLine < pictures.height && pictures.LineSame(*firstLine)) ++*firstLine;
        while (*lastLine >= *firstLine && pictures.LineSame(*lastLine)) --*lastLine;
    }
    if (*firstLine > *lastLine) *firstLine = 0, *lastLine = -1;
}

int32_t BuildWordDelta(const Pictures& pictures, LineScratch& scratch, uint8_t* line,
                       const LineSurvey* survey, ChunkBuffer& chunk) {
    if (!chunk.Begin(kWordDeltaHead)) return 0;
    LineRun run{0, pictures.height};
    if (!PutWordDeltaLines(pictures, scratch, line, survey, run, chunk.limit, chunk)) return 0;
    const uint16_t count = uint16_t(run.lines);
    std::memcpy(chunk.bytes + kChunkHeaderSize, &count, 2);
    return chunk.Finish(kChunkDeltaFlc) ? kFltSuccess : 0;
}

int32_t BuildByteDelta(const Pictures& pictures, LineScratch& scratch, uint8_t* line,
                       const LineSurvey* survey, ChunkBuffer& chunk) {
    int32_t firstLine = 0, lastLine = 0;
    ByteDeltaLines(pictures, survey, &firstLine, &lastLine);
    if (!chunk.Begin(kChunkHeaderSize) || !chunk.Put16(uint16_t(firstLine)) ||
        !chunk.Put16(uint16_t(lastLine - firstLine + 1)))
        return 0;
    LineRun run{firstLine, lastLine + 1};
    if (!PutByteDeltaLines(pictures, scratch, line, survey, run, chunk.limit, chunk)) return 0;
    return chunk.Finish(kChunkDeltaFli) ? kFltSuccess : 0;
}

int32_t BuildByteRun(const Pictures& pictures, uint8_t* line, ChunkBuffer& chunk) {
    if (!ByteRunCanFit(pictures, chunk.limit) || !chunk.Begin(kChunkHeaderSize)) return 0;
    LineRun run{0, pictures.height};
    if (!PutByteRunLines(pictures, line, run, chunk.limit, chunk)) return 0;
    return chunk.Finish(kChunkByteRun) ? kFltSuccess : 0;
}

int32_t BuildKeptByteRun(LineMemo* memo, const Pictures& pictures, uint8_t* line,
                         ChunkBuffer& chunk) {
    if (!memo->byteRun) {
        // Made whole once, at whatever size: every BYTE_RUN fits its bound.
        ChunkBuffer whole(nullptr, 0, ByteRunChunkBound(pictures.width, pictures.height));
        const int32_t result = BuildByteRun(pictures, line, whole);
        if (whole.outOfMemory) chunk.outOfMemory = true;
        if (result != kFltSuccess) {
            if (whole.bytes) kernMemFree(whole.bytes, __LINE__, FLIC_TOOL_TAG);
            return 0;
        }
        memo->byteRun = whole.bytes;
        memo->byteRunSize = whole.size;
    }
    if (memo->byteRunSize > chunk.limit || !chunk.Begin(0)) return 0;
    return chunk.Put(memo->byteRun, memo->byteRunSize) ? kFltSuccess : 0;
}

// A palette chunk of the entries that differ: one packet, from the first
// changed entry to the last, the unchanged ones between them included. A
// packet for each stretch of changed entries would be a few bytes smaller,
// but some readers misread a palette chunk of several packets.
size_t BuildPaletteChanges(const uint8_t* from, const uint8_t* to, FrameChunks chunks,
                           uint8_t* chunk) {
    constexpr int32_t kEntries = kPaletteBytes / 3;
    auto differs = [&](int32_t k) { return std::memcmp(from + 3 * k, to + 3 * k, 3) != 0; };
    int32_t first = 0, last = kEntries - 1;
    while (first < kEntries && !differs(first)) ++first;
    if (first == kEntries) return 0;
    while (!differs(last)) --last;
    const int32_t count = last - first + 1;
    const uint16_t packets = 1;
    size_t size = kChunkHeaderSize;
    std::memcpy(chunk + size, &packets, 2);
    size += 2;
    chunk[size++] = uint8_t(first);
    chunk[size++] = uint8_t(count); // 256 entries: count 0
    // An FLI file's COLOR_64 holds components of 0 to 63, which FLI readers
    // scale by 4. Colours of 8 bits (an FLI's own COLOR_256 chunks give
    // them) would lose their low bits there: they stay COLOR_256, which
    // FLI readers show unscaled, as PaletteChunkType says of whole palettes.
    const bool sixBit = chunks == FrameChunks::kFli && HoldsSixBitColours(to);
    for (int32_t i = 0; i < 3 * count; ++i) {
        const uint8_t component = to[3 * first + i];
        chunk[size++] = sixBit ? uint8_t(component >> 2) : component;
    }
    if (size & 1) chunk[size++] = 0; // the pad; 778 bytes hold every palette chunk
    const ChunkHeader header{uint32_t(size), sixBit ? kChunkColor64 : kChunkColor256};
    std::memcpy(chunk, &header, sizeof header);
    return size;
}

} // namespace compact
