// Plays frames onto a decoding state: palette chunks into its palette,
// image chunks through the decoders into its bitmap.
#include "FlicTool.h"

namespace {

constexpr uint32_t kPaletteEntries = 256;

int32_t PlayPaletteChunk(int32_t file, DecodeState* state, uint8_t* working,
                         uint32_t componentShift) {
    uint8_t countBytes[2];
    int32_t result = ReadExact(file, countBytes, 2);
    if (result != kFltSuccess) return result;
    uint16_t packets = uint16_t(countBytes[0] | (countBytes[1] << 8));
    kernMemCopy(working, state->palette, kPaletteBytes);
    result = ReadPalettePackets(file, working, packets, componentShift);
    if (result != kFltSuccess) return result;
    kernMemCopy(state->palette, working, kPaletteBytes);
    return ApplyPalette(working, state->bitmap);
}

// Handles one subchunk whose header has just been read; the caller moves on
// to the next subchunk by the chunk's size, whatever was read here.
int32_t PlaySubchunk(const FlicHeader* header, int32_t file, DecodeState* state,
                     uint16_t type, uint8_t* working) {
    switch (type) {
    case kChunkColor256: return PlayPaletteChunk(file, state, working, 0);
    case kChunkColor64: return PlayPaletteChunk(file, state, working, 2);
    case kChunkDeltaFlc: return DecodeDeltaFlc(header, state->bitmap, file);
    case kChunkDeltaFli: return DecodeDeltaFli(header, state->bitmap, file);
    case kChunkBlack: return DecodeBlack(header, state->bitmap);
    case kChunkByteRun: return DecodeByteRun(header->width, header->height, state->bitmap, file);
    case kChunkFliCopy: return DecodeFliCopy(header->width, header->height, state->bitmap, file);
    case kChunkStamp: return kFltSuccess; // read by the stamp reader, passed over here
    default: return kFltErrFormat;
    }
}

// Plays the frame-level chunk at `at`, and gives where the next one starts.
int32_t PlayFrameChunk(const FlicHeader* header, int32_t file, DecodeState* state,
                       uint8_t* working, uint64_t at, uint64_t* next) {
    int32_t result = SeekTo(file, at);
    if (result != kFltSuccess) return result;
    FrameHeader frame;
    if ((result = ReadExact(file, &frame, sizeof frame)) != kFltSuccess) return result;
    // Failed saves leave size-0 placeholders; such a chunk cannot be stepped over.
    if (frame.size < kFrameHeaderSize) return kFltErrFormat;

    if (frame.type == kFrameTypePrefix) {
        // A prefix chunk lies directly after the file header.
        *next = uint64_t(kFlicHeaderSize) + frame.size;
        return kFltSuccess;
    }
    *next = at + frame.size;
    if (frame.type != kFrameTypeFrame) return kFltSuccess;

    uint64_t chunkStart = at + kFrameHeaderSize;
    for (uint32_t i = 0; i < frame.subchunks; ++i) {
        if (i > 0 && (result = SeekTo(file, chunkStart)) != kFltSuccess) return result;
        ChunkHeader chunk;
        if ((result = ReadExact(file, &chunk, sizeof chunk)) != kFltSuccess) return result;
        if (chunk.size < kChunkHeaderSize) return kFltErrFormat;
        result = PlaySubchunk(header, file, state, chunk.type, working);
        if (result != kFltSuccess) return result;
        chunkStart += chunk.size;
    }
    return kFltSuccess;
}

// The remembered position is known and was found in a file with this header.
bool KnownPosition(const FramePosition& position, const FlicHeader* header) {
    return position.offset != 0 && position.fileSize == header->size &&
           position.frames == header->frames &&
           position.firstFrameOffset == header->firstFrameOffset &&
           position.secondFrameOffset == header->secondFrameOffset;
}

int32_t PlayFrameRange(const FlicHeader* header, int32_t file, DecodeState* state,
                       uint16_t count, int32_t first, uint64_t* end) {
    uint8_t working[kPaletteBytes];
    kernMemSet(working, 0, sizeof working);

    uint64_t at = 0;
    if (first > 0 && first == state->framesDecoded && KnownPosition(state->nextFrame, header)) {
        at = state->nextFrame.offset;
    } else {
        int32_t result = FrameOffset(file, header, first, &at);
        if (result != kFltSuccess) return result;
    }
    for (uint32_t step = 0; step < count; ++step) {
        int32_t result = PlayFrameChunk(header, file, state, working, at, &at);
        if (result != kFltSuccess) return result;
    }
    *end = at;
    return kFltSuccess;
}

} // namespace

int32_t PlayFrames(const FlicHeader* header, int32_t file, DecodeState* state, uint16_t count,
                   int32_t first) {
    uint64_t end = 0;
    int32_t result = PlayFrameRange(header, file, state, count, first, &end);
    if (result != kFltSuccess) {
        // The bitmap may hold part of a frame: make the next play restart.
        state->framesDecoded = 0;
        state->nextFrame = FramePosition{};
        return result;
    }
    state->framesDecoded = uint16_t(first + count);
    state->nextFrame = FramePosition{end, header->size, header->frames, header->firstFrameOffset,
                                     header->secondFrameOffset};
    return kFltSuccess;
}

int32_t ReadPalettePackets(int32_t file, uint8_t* palette, uint16_t packets,
                           uint32_t componentShift) {
    uint8_t colours[kPaletteBytes];
    uint32_t index = 0;
    for (uint32_t i = 0; i < packets; ++i) {
        uint8_t head[2];
        int32_t result = ReadExact(file, head, 2);
        if (result != kFltSuccess) return result;
        index += head[0];
        uint32_t count = head[1] ? head[1] : kPaletteEntries;
        if ((result = ReadExact(file, colours, 3 * count)) != kFltSuccess) return result;
        // Colours that run past the last entry are read and dropped.
        uint32_t stored = index < kPaletteEntries ? kPaletteEntries - index : 0;
        if (stored > count) stored = count;
        for (uint32_t k = 0; k < 3 * stored; ++k)
            palette[3 * index + k] = uint8_t(colours[k] << componentShift);
        index += count;
    }
    return kFltSuccess;
}

int32_t ApplyPalette(const uint8_t* palette, BitmapRecord* bitmap) {
    uint8_t entries[kPaletteEntries][4];
    for (uint32_t i = 0; i < kPaletteEntries; ++i) {
        entries[i][0] = palette[3 * i + 2];
        entries[i][1] = palette[3 * i + 1];
        entries[i][2] = palette[3 * i];
        entries[i][3] = 0;
    }
    return kernBitmapSetPalette(bitmap, &entries[0][0], int32_t(kPaletteEntries));
}
