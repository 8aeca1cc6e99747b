// The small writers every save and delete path shares: the fresh file
// header, the header rewrite that records a change, frame headers, the
// whole-palette chunk and a complete full frame from a decoding state.
#include "FlicTool/Encoders.h"

FlicHeader FreshHeader(uint16_t width, uint16_t height, uint32_t speed) {
    FlicHeader header{};
    header.size = kFlicHeaderSize;
    header.magic = kMagicFlc;
    header.width = width;
    header.height = height;
    header.depth = 8;
    header.flags = 3;
    header.speed = speed;
    header.firstFrameOffset = kFlicHeaderSize;
    return header;
}

// The page's frame delay becomes the file's speed (FLC speeds are
// milliseconds), so that a load gives back the delay that was saved.
int32_t WriteNewHeader(int32_t file, const SaveRequest* request) {
    const BitmapRecord* page = request->bitmap;
    const FlicHeader header =
        FreshHeader(uint16_t(page->width), uint16_t(page->height), page->frameDelay);
    int32_t result = SeekTo(file, 0);
    if (result != kFltSuccess) return result;
    return WriteExact(file, &header, sizeof header);
}

namespace {

void ApplyUpdate(FlicHeader* header, const HeaderUpdate& update) {
    header->frames = update.frames;
    header->width = update.width;
    header->height = update.height;
    header->speed = update.speed;
    header->firstFrameOffset = update.firstFrameOffset;
    header->secondFrameOffset = update.secondFrameOffset;
}

} // namespace

HeaderUpdate UpdateFrom(const FlicHeader* header, uint16_t frames) {
    HeaderUpdate update{};
    update.frames = frames;
    update.width = header->width;
    update.height = header->height;
    update.speed = header->speed;
    update.firstFrameOffset = header->firstFrameOffset;
    update.secondFrameOffset = header->secondFrameOffset;
    return update;
}

// Edits leave the size field equal to the file's length, whatever it said
// before: other writers leave it wrong, so it is set, not adjusted.
int32_t RecordInHeader(int32_t file, const HeaderUpdate& update, FlicHeader* written) {
    uint64_t length = 0;
    int32_t result = FileLength(file, &length);
    if (result != kFltSuccess) return result;
    if (length > kMaxFileOffset) return kFltErrFormat;
    FlicHeader header;
    if ((result = ReadFlicHeader(file, &header)) != kFltSuccess) return result;
    ApplyUpdate(&header, update);
    header.size = uint32_t(length);
    if ((result = SeekTo(file, 0)) != kFltSuccess) return result;
    if ((result = WriteExact(file, &header, sizeof header)) != kFltSuccess) return result;
    if (written) *written = header;
    return kFltSuccess;
}

int32_t WriteFrameHeader(uint32_t size, uint16_t subchunks, int32_t file) {
    FrameHeader frame{};
    frame.size = size;
    frame.type = kFrameTypeFrame;
    frame.subchunks = subchunks;
    return WriteExact(file, &frame, sizeof frame);
}

int32_t WritePaletteBody(int32_t file, const uint8_t* palette) {
    // One packet: skip 0, count 0 (all 256 colours), then the colours.
    const uint8_t packet[2] = {0, 0};
    int32_t result = WriteExact(file, packet, sizeof packet);
    if (result != kFltSuccess) return result;
    return WriteExact(file, palette, kPaletteBytes);
}

bool HoldsSixBitColours(const uint8_t* palette) {
    for (uint32_t k = 0; k < kPaletteBytes; ++k)
        if (palette[k] & 3) return false;
    return true;
}

uint16_t PaletteChunkType(uint16_t magic, const uint8_t* palette) {
    return magic == kMagicFli && HoldsSixBitColours(palette) ? uint16_t(kChunkColor64)
                                                             : uint16_t(kChunkColor256);
}

int32_t WritePaletteChunk(int32_t file, const uint8_t* palette, uint16_t type) {
#pragma pack(push, 1)
    struct {
        ChunkHeader chunk;
        uint16_t packets;
    } lead{{kPaletteChunkSize, type}, 1};
#pragma pack(pop)
    int32_t result = WriteExact(file, &lead, sizeof lead);
    if (result != kFltSuccess) return result;
    if (type == kChunkColor256) return WritePaletteBody(file, palette);
    uint8_t sixBit[kPaletteBytes];
    for (uint32_t k = 0; k < kPaletteBytes; ++k) sixBit[k] = uint8_t(palette[k] >> 2);
    return WritePaletteBody(file, sixBit);
}

int32_t WriteFullFrame(int32_t file, uint16_t width, DecodeState* state, uint16_t height,
                       uint16_t paletteType) {
    uint64_t imageBytes = uint64_t(width) * height;
    uint64_t frameSize = imageBytes + kFullFrameOverhead;
    if (frameSize > kMaxFileOffset) return kFltErrFormat;

    int32_t result = WriteFrameHeader(uint32_t(frameSize), 2, file);
    if (result != kFltSuccess) return result;
    if ((result = WritePaletteChunk(file, state->palette, paletteType)) != kFltSuccess)
        return result;
    const ChunkHeader image{uint32_t(imageBytes + kChunkHeaderSize), kChunkFliCopy};
    if ((result = WriteExact(file, &image, sizeof image)) != kFltSuccess) return result;
    if (imageBytes == 0) return kFltSuccess;

    auto* row = static_cast<uint8_t*>(kernMemAlloc(width, 1, __LINE__, FLIC_TOOL_TAG));
    if (!row) return kFltErrMemory;
    for (int32_t y = 0; y < height && result == kFltSuccess; ++y) {
        result = GetRow(state->bitmap, row, y, width);
        if (result == kFltSuccess) result = WriteExact(file, row, width);
    }
    kernMemFree(row, __LINE__, FLIC_TOOL_TAG);
    return result;
}

void BeginPaletteToTriplets(const SaveBeginRecord* beginRecord, uint8_t* palette) {
    for (int32_t entry = 0; entry < 256; ++entry) {
        const uint8_t* bgr = beginRecord->palette[entry];
        palette[3 * entry] = bgr[2];
        palette[3 * entry + 1] = bgr[1];
        palette[3 * entry + 2] = bgr[0];
    }
}
