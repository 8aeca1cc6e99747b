// The postage-stamp reader: turns a PSTAMP chunk into a small 8-bit bitmap
// with the 216-entry stamp palette, and builds that palette.
#include "FlicTool/Decoding.h"
#include "FlicTool/Frames.h"

namespace {

constexpr int32_t kCubeSide = 6;
constexpr uint8_t kCubeStep = 51; // 0, 51, ..., 255
constexpr uint32_t kTableEntries = 256;

// Gives the stamp bitmap 8-bit storage of the given size.
int32_t PrepareStampBitmap(BitmapRecord* stamp, int32_t width, int32_t height) {
    int32_t result = kernBitmapInit(stamp, sizeof(BitmapRecord), width, height, 8);
    if (result != kFltSuccess) return result;
    return kernBitmapAllocate(stamp, 1);
}

void ReleaseStorage(BitmapRecord* stamp) {
    if (stamp->flags & kBitmapStorageAllocated) kernBitmapFree(stamp);
}

// Decodes the frame's BYTE_RUN body at the file's size into the stamp
// bitmap, shrinks it to the stamp size and maps every pixel through the
// table. The row buffer is as wide as the stamp, whatever the stamp says.
int32_t TranslateImage(const FlicHeader* header, const StampHeader& stampHeader,
                       BodyReader* image, const uint8_t* table, BitmapRecord* stamp) {
    ReleaseStorage(stamp);
    int32_t result = PrepareStampBitmap(stamp, header->width, header->height);
    if (result != kFltSuccess) return result;
    if ((result = DecodeByteRun(header->width, header->height, stamp, image)) != kFltSuccess)
        return result;
    result = kernBitmapResize(stamp, stampHeader.width, stampHeader.height, 2);
    if (result != kFltSuccess) return result;

    int32_t width = stampHeader.width;
    auto* row = static_cast<uint8_t*>(
        kernMemAlloc(width > 0 ? size_t(width) : 1, 1, __LINE__, FLIC_TOOL_TAG));
    if (!row) return kFltErrMemory;
    for (int32_t y = 0; y < stamp->height && result == kFltSuccess; ++y) {
        if ((result = GetRow(stamp, row, y, width)) != kFltSuccess) break;
        for (int32_t x = 0; x < width; ++x) row[x] = table[row[x]];
        result = PutRow(stamp, row, y, width);
    }
    kernMemFree(row, __LINE__, FLIC_TOOL_TAG);
    return result;
}

// Walks the frame-level chunks from directly after the header, as many as
// the file has pages, and makes the stamp from the first BYTE_RUN image.
// Finding none is not a failure: the stamp keeps its unwritten pixels.
int32_t SearchAndTranslate(const FlicHeader* header, const StampHeader& stampHeader,
                           int32_t file, const uint8_t* table, BitmapRecord* stamp) {
    uint64_t at = kFlicHeaderSize;
    for (uint32_t step = 0; step < header->frames; ++step) {
        FrameReader frame;
        int32_t result = OpenFrame(file, at, kFlicHeaderSize, &frame);
        if (result != kFltSuccess) return result;
        ChunkHeader chunk;
        BodyReader image;
        while (frame.isFrame && (result = NextSubchunk(&frame, false, &chunk, &image)) == 1)
            if (chunk.type == kChunkByteRun)
                return TranslateImage(header, stampHeader, &image, table, stamp);
        // A subchunk header cut short is a broken frame to the search.
        if (result == kFltErrRead) return kFltErrFormat;
        if (result < 0) return result;
        at = frame.end;
    }
    return kFltSuccess;
}

// Fills the stamp's pixels by its data kind.
int32_t ReadStampData(const FlicHeader* header, const StampHeader& stampHeader, int32_t file,
                      BodyReader* stampBody, uint8_t* table, BitmapRecord* stamp) {
    switch (stampHeader.dataKind) {
    case kStampByteRun:
    case kStampFliCopy: {
        int32_t result =
            stampHeader.dataKind == kStampByteRun
                ? DecodeByteRun(stampHeader.width, stampHeader.height, stamp, stampBody)
                : DecodeFliCopy(stampHeader.width, stampHeader.height, stamp, stampBody);
        if (result != kFltSuccess) return result;
        return kernBitmapFinishStamp(stamp);
    }
    case kStampTranslated: {
        int32_t result = Need(stampBody, kTableEntries);
        if (result != kFltSuccess) return result;
        kernMemCopy(table, stampBody->at, kTableEntries);
        stampBody->at += kTableEntries;
        // The search reads the file's frames; the file goes back to just
        // after the table once it is done.
        if ((result = CloseBody(stampBody)) != kFltSuccess) return result;
        int64_t afterTable = CurrentPosition(file);
        if (afterTable < 0) return kFltErrSeek;
        if ((result = SearchAndTranslate(header, stampHeader, file, table, stamp)) != kFltSuccess)
            return result;
        return SeekTo(file, uint64_t(afterTable));
    }
    default:
        return kFltErrFormat;
    }
}

} // namespace

int32_t BuildStampPalette(int32_t count, uint8_t* palette) {
    kernMemSet(palette, 0, size_t(count > 0 ? count : 0) * 4);
    for (int32_t red = 0; red < kCubeSide; ++red)
        for (int32_t green = 0; green < kCubeSide; ++green)
            for (int32_t blue = 0; blue < kCubeSide; ++blue) {
                int32_t entry = red * kCubeSide * kCubeSide + green * kCubeSide + blue;
                if (entry >= count) continue;
                uint8_t* bytes = palette + 4 * entry;
                bytes[0] = uint8_t(blue * kCubeStep);
                bytes[1] = uint8_t(green * kCubeStep);
                bytes[2] = uint8_t(red * kCubeStep);
            }
    return kFltSuccess;
}

int32_t ReadStamp(const FlicHeader* header, int32_t file, BodyReader* stampBody, uint8_t* table,
                  BitmapRecord* stamp) {
    int32_t result = Need(stampBody, sizeof(StampHeader));
    if (result != kFltSuccess) return result;
    StampHeader stampHeader;
    kernMemCopy(&stampHeader, stampBody->at, sizeof stampHeader);
    stampBody->at += sizeof stampHeader;
    if ((result = PrepareStampBitmap(stamp, stampHeader.width, stampHeader.height)) !=
        kFltSuccess) {
        ReleaseStorage(stamp);
        return result;
    }

    auto* palette = static_cast<uint8_t*>(
        kernMemAlloc(4, kStampPaletteEntries, __LINE__, FLIC_TOOL_TAG));
    if (!palette) result = kFltErrMemory;
    if (result == kFltSuccess) {
        BuildStampPalette(kStampPaletteEntries, palette);
        result = ReadStampData(header, stampHeader, file, stampBody, table, stamp);
    }
    if (result == kFltSuccess)
        result = kernBitmapSetPalette(stamp, palette, kStampPaletteEntries);
    if (palette) kernMemFree(palette, __LINE__, FLIC_TOOL_TAG);
    if (result != kFltSuccess) ReleaseStorage(stamp);
    return result;
}
