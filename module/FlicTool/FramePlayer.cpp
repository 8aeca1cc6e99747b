// Plays frames onto a decoding state: palette chunks into its palette,
// image chunks through the decoders into its bitmap. The frame reader
// steps over each frame-level chunk by its size and lends each subchunk's
// body, which is read no further than its frame reaches.
#include "FlicTool/Decoding.h"
#include "FlicTool/Frames.h"

namespace {

constexpr uint32_t kPaletteEntries = 256;

int32_t PlayPaletteChunk(BodyReader* body, DecodeState* state, uint8_t* working,
                         uint32_t componentShift) {
    int32_t result = Need(body, 2);
    if (result != kFltSuccess) return result;
    uint16_t packets = Take16(body);
    kernMemCopy(working, state->palette, kPaletteBytes);
    result = ReadPalettePackets(body, working, packets, componentShift);
    if (result != kFltSuccess) return result;
    kernMemCopy(state->palette, working, kPaletteBytes);
    return ApplyPalette(working, state->bitmap);
}

// Handles one subchunk whose header has just been read; the caller moves on
// to the next subchunk by the chunk's size, whatever was read here.
int32_t PlaySubchunk(const FlicHeader* header, DecodeState* state, uint16_t type,
                     BodyReader* body, uint8_t* working) {
    switch (type) {
    case kChunkColor256: return PlayPaletteChunk(body, state, working, 0);
    case kChunkColor64: return PlayPaletteChunk(body, state, working, 2);
    case kChunkDeltaFlc: return DecodeDeltaFlc(header, state->bitmap, body);
    case kChunkDeltaFli: return DecodeDeltaFli(header, state->bitmap, body);
    case kChunkBlack: return DecodeBlack(header, state->bitmap);
    case kChunkByteRun: return DecodeByteRun(header->width, header->height, state->bitmap, body);
    case kChunkFliCopy: return DecodeFliCopy(header->width, header->height, state->bitmap, body);
    case kChunkStamp: return kFltSuccess; // read by the stamp reader, passed over here
    default: return kFltErrFormat;
    }
}

// Plays the frame-level chunk at `at`, and gives where the next one starts.
// `firstFrame` is where frame 0 starts: only there is a prefix chunk one.
int32_t PlayFrameChunk(const FlicHeader* header, int32_t file, DecodeState* state,
                       uint8_t* working, uint64_t at, uint64_t firstFrame, uint64_t* next) {
    FrameReader frame;
    int32_t result = OpenFrame(file, at, firstFrame, &frame);
    if (result != kFltSuccess) return result;
    *next = frame.next;
    if (!frame.isFrame) return kFltSuccess;
    ChunkHeader chunk;
    BodyReader body;
    while ((result = NextSubchunk(&frame, true, &chunk, &body)) == 1)
        if ((result = PlaySubchunk(header, state, chunk.type, &body, working)) != kFltSuccess)
            return result;
    return result == 0 ? kFltSuccess : result;
}

// Gives the state the blank image and palette of a fresh state, padding
// bytes included.
int32_t BlankState(DecodeState* state) {
    KernBitmapRows rows;
    int32_t result = kernBitmapRows(state->bitmap, state->bitmap->bytesPerLine, &rows);
    if (result != kFltSuccess) return result;
    for (int32_t y = 0; y < rows.count; ++y)
        kernMemSet(rows.first + int64_t(y) * rows.stride, 0, size_t(rows.bytes));
    kernMemSet(state->palette, 0, kPaletteBytes);
    return ApplyPalette(state->palette, state->bitmap);
}

int32_t PlayFrameRange(const FlicHeader* header, int32_t file, DecodeState* state,
                       uint16_t count, int32_t first, uint64_t* end) {
    uint8_t working[kPaletteBytes]; // each palette chunk starts from the state's palette
    int32_t result = kFltSuccess;
    // A restart must not show what earlier plays left in the state.
    if (first == 0 && (result = BlankState(state)) != kFltSuccess) return result;

    uint64_t firstFrame = 0;
    if ((result = FrameOffset(file, header, 0, &firstFrame)) != kFltSuccess) return result;
    uint64_t at = 0;
    if (first > 0 && first == state->framesDecoded && state->nextFrame != 0) {
        at = state->nextFrame;
    } else if ((result = FrameOffset(file, header, first, &at)) != kFltSuccess) {
        return result;
    }
    for (uint32_t step = 0; step < count; ++step) {
        result = PlayFrameChunk(header, file, state, working, at, firstFrame, &at);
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
        state->nextFrame = 0;
        return result;
    }
    state->framesDecoded = uint16_t(first + count);
    state->nextFrame = end;
    return kFltSuccess;
}

int32_t PlayFramesNoting(const FlicHeader* header, int32_t file, DecodeState* state,
                         uint16_t count, uint16_t noted, uint64_t* offset) {
    const bool playFindsIt =
        header->firstFrameOffset == 0 || header->firstFrameOffset == kFlicHeaderSize;
    if (noted == 0 || !playFindsIt) {
        int32_t result = FrameOffset(file, header, noted, offset);
        return result == kFltSuccess ? PlayFrames(header, file, state, count, 0) : result;
    }
    int32_t result = PlayFrames(header, file, state, noted, 0);
    if (result != kFltSuccess) return result;
    *offset = state->nextFrame;
    return noted < count ? PlayFrames(header, file, state, uint16_t(count - noted), noted)
                         : kFltSuccess;
}

// Some writers claim more packets or colours than the chunk holds: the
// complete colours inside the chunk are applied and nothing past its end is
// read, so that the page and every page after it still decode. A chunk cut
// short by the file's end stays a short read.
int32_t ReadPalettePackets(BodyReader* body, uint8_t* palette, uint16_t packets,
                           uint32_t componentShift) {
    // Packets that run past the chunk end it; past the file, they fail.
    auto pastTheChunk = [&] { return body->cut ? kFltErrRead : kFltSuccess; };
    uint32_t index = 0;
    for (uint32_t i = 0; i < packets; ++i) {
        if (BodyLeft(body) < 2) return pastTheChunk();
        int32_t result = Need(body, 2);
        if (result != kFltSuccess) return result;
        index += Take8(body);
        uint32_t count = Take8(body);
        if (count == 0) count = kPaletteEntries;
        const uint64_t held = BodyLeft(body) / 3;
        const uint32_t inside = held < count ? uint32_t(held) : count;
        if ((result = Need(body, 3 * inside)) != kFltSuccess) return result;
        // Colours that run past the last entry are read and dropped.
        uint32_t stored = index < kPaletteEntries ? kPaletteEntries - index : 0;
        if (stored > inside) stored = inside;
        for (uint32_t k = 0; k < 3 * stored; ++k)
            palette[3 * index + k] = uint8_t(body->at[k] << componentShift);
        body->at += 3 * inside;
        index += inside;
        if (inside < count) return pastTheChunk();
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
