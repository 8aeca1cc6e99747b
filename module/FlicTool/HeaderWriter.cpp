// The small writers every save and delete path shares: the fresh file
// header, the header rewrite that records a change, frame headers, the
// whole-palette chunk and a complete full frame from a decoding state.
#include <cstdlib>

#include "FlicTool/Encoders.h"

namespace {

// The header of a file without pages: FLC (depth 8, flags 3) or FLI
// (flags 0, as the format's first programs left them), frames at 128.
FlicHeader FreshHeader(uint16_t magic, uint16_t width, uint16_t height, uint32_t speed) {
    FlicHeader header{};
    header.size = kFlicHeaderSize;
    header.magic = magic;
    header.width = width;
    header.height = height;
    header.depth = 8;
    header.flags = magic == kMagicFli ? 0 : 3;
    header.speed = speed;
    header.firstFrameOffset = kFlicHeaderSize;
    return header;
}

} // namespace

bool WritesFli(const SaveRequest* request) {
    return request->saveOptions && (request->saveOptions->flags & kSaveOptionFli);
}

// The page's frame delay becomes the file's speed (FLC speeds are
// milliseconds, FLI speeds 1/70 s), so that a load gives back the delay that
// was saved, in FLI files to the nearest 1/70 s.
FlicHeader NewFileHeader(const SaveRequest* request) {
    const BitmapRecord* page = request->bitmap;
    if (WritesFli(request))
        return FreshHeader(kMagicFli, kFliMostWidth, kFliMostHeight,
                           flicFliSpeed(page->frameDelay));
    return FreshHeader(kMagicFlc, uint16_t(page->width), uint16_t(page->height),
                       page->frameDelay);
}

int32_t WriteNewHeader(int32_t file, const SaveRequest* request) {
    const FlicHeader header = NewFileHeader(request);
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
int32_t RecordInHeader(int32_t file, const HeaderUpdate& update, FlicHeader* written,
                       const FlicHeader* current) {
    uint64_t length = 0;
    int32_t result = FileLength(file, &length);
    if (result != kFltSuccess) return result;
    if (length > kMaxFileOffset) return kFltErrFormat;
    FlicHeader header;
    if (current) {
        header = *current;
    } else if ((result = ReadFlicHeader(file, &header)) != kFltSuccess) {
        return result;
    }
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

namespace {

// The 6-bit value whose two readings, s << 2 and s << 2 | s >> 4, lie
// nearest `component` together (the smaller sum of distances; a tie takes
// the larger value). Readers scale 6-bit components one way or the other:
// rounding for either reading alone puts the other up to 4 or 5 away, this
// keeps both within 3.
uint8_t NearestSixBits(uint8_t component) {
    const int32_t low = component >> 2;
    const int32_t high = low < 63 ? low + 1 : 63;
    auto distance = [component](int32_t six) {
        const int32_t shifted = six << 2;
        return std::abs(shifted - component) + std::abs((shifted | six >> 4) - component);
    };
    return uint8_t(distance(high) <= distance(low) ? high : low);
}

} // namespace

void ToSixBitColours(uint8_t* palette) {
    for (uint32_t k = 0; k < kPaletteBytes; ++k)
        palette[k] = uint8_t(NearestSixBits(palette[k]) << 2);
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
