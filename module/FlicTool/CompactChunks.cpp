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

int32_t BuildWordDelta(const Pictures& pictures, LineScratch& scratch, uint8_t* line,
                       const LineSurvey* survey, ChunkBuffer& chunk) {
    const int32_t width = pictures.width;
    if (!chunk.Begin(kChunkHeaderSize + 2)) return 0; // the line count after the header
    uint32_t lines = 0, pendingRows = 0;
    for (int32_t y = 0; y < pictures.height; ++y) {
        if (survey ? survey->firstChange[y] < 0 : pictures.LineSame(y)) {
            ++pendingRows;
            continue;
        }
        if (survey && chunk.size + survey->wordFrom[y] > chunk.limit) return 0;
        const uint8_t* from = pictures.FromLine(y);
        const uint8_t* to = pictures.ToLine(y);
        // The last column of an odd width lies outside the words. Its opcode
        // is not written: ffmpeg stores that byte past the end of its row,
        // so the page would show the old pixel there. A frame that changes
        // that column takes one of the other chunks.
        if ((width & 1) && from[width - 1] != to[width - 1]) return 0;
        // The line differs in its words, so it has packets.
        uint32_t packets = 0, packetBytes = 0;
        int32_t result =
            survey ? EncodeChangedLine<2>(from, to, width / 2, survey->firstChange[y] / 2,
                                          survey->lastChange[y] / 2, scratch, line, &packets,
                                          &packetBytes)
                   : EncodeLine<2>(from, to, width / 2, scratch, line, &packets, &packetBytes);
        if (result < 0) return 0; // too many packets for a word delta: not a candidate
        for (; pendingRows > 0;) {
            const uint32_t skip = std::min(pendingRows, uint32_t(kMaxRowsPerSkipWord));
            if (!chunk.Put16(uint16_t(0x10000u - skip))) return 0;
            pendingRows -= skip;
        }
        if (!chunk.Put16(uint16_t(packets)) || !chunk.Put(line, packetBytes)) return 0;
        ++lines;
    }
    const uint16_t count = uint16_t(lines);
    std::memcpy(chunk.bytes + kChunkHeaderSize, &count, 2);
    return chunk.Finish(kChunkDeltaFlc) ? kFltSuccess : 0;
}

int32_t BuildByteDelta(const Pictures& pictures, LineScratch& scratch, uint8_t* line,
                       const LineSurvey* survey, ChunkBuffer& chunk) {
    // The changed lines from the first to the last; none: line 0, no lines.
    int32_t firstLine = 0, lastLine = pictures.height - 1;
    if (survey) {
        firstLine = survey->firstLine;
        lastLine = survey->lastLine;
    } else {
        while (firstLine < pictures.height && pictures.LineSame(firstLine)) ++firstLine;
        while (lastLine >= firstLine && pictures.LineSame(lastLine)) --lastLine;
    }
    if (firstLine > lastLine) firstLine = 0, lastLine = -1;
    if (!chunk.Begin(kChunkHeaderSize) || !chunk.Put16(uint16_t(firstLine)) ||
        !chunk.Put16(uint16_t(lastLine - firstLine + 1)))
        return 0;
    for (int32_t y = firstLine; y <= lastLine; ++y) {
        if (survey && chunk.size + survey->byteFrom[y] > chunk.limit) return 0;
        uint32_t packets = 0, packetBytes = 0;
        const uint8_t* from = pictures.FromLine(y);
        const uint8_t* to = pictures.ToLine(y);
        int32_t result = 0;
        if (!survey) {
            result = EncodeLine<1>(from, to, pictures.width, scratch, line, &packets, &packetBytes);
        } else if (survey->firstChange[y] >= 0) {
            result = EncodeChangedLine<1>(from, to, pictures.width, survey->firstChange[y],
                                          survey->lastChange[y], scratch, line, &packets,
                                          &packetBytes);
        }
        if (result < 0) return 0; // too many packets for a byte delta: not a candidate
        const uint8_t count = uint8_t(packets);
        if (!chunk.Put(&count, 1) || !chunk.Put(line, packetBytes)) return 0;
    }
    return chunk.Finish(kChunkDeltaFli) ? kFltSuccess : 0;
}

int32_t BuildByteRun(const Pictures& pictures, uint8_t* line, ChunkBuffer& chunk) {
    // The chunk is given up as soon as the lines left cannot fit.
    const size_t shortestLine = ShortestByteRunLine(pictures.width);
    size_t linesLeft = size_t(pictures.height);
    if (kChunkHeaderSize + linesLeft * shortestLine > chunk.limit) return 0;
    if (!chunk.Begin(kChunkHeaderSize)) return 0;
    for (int32_t y = 0; y < pictures.height; ++y) {
        int32_t length = 0;
        EncodeByteRunLine(line, pictures.ToLine(y), pictures.width, &length);
        if (!chunk.Put(line, size_t(length))) return 0;
        if (chunk.size + --linesLeft * shortestLine > chunk.limit) return 0;
    }
    return chunk.Finish(kChunkByteRun) ? kFltSuccess : 0;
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
    const bool sixBit = chunks == FrameChunks::kFli;
    // An FLI file's COLOR_64 holds components of 0 to 63: its palette's
    // components are four times those.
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
