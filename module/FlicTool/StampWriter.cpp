// The postage stamp of page 1: a copy of the stamp source fitted into at
// most 63 rows and 199 pixels across (100 for most shapes, see Encoders.h),
// reduced to the 216-colour stamp palette, written as a PSTAMP chunk of
// uncompressed rows.
#include "FlicTool/Decoding.h"
#include "FlicTool/Encoders.h"

namespace {

// The fit divides with truncation, so a side can come out at 0: a stamp
// keeps at least one pixel each way.
int32_t AtLeastOne(int64_t value) { return value > 0 ? int32_t(value) : 1; }

} // namespace

int32_t PrepareStamp(SaveRequest* request, BitmapRecord* stamp, uint32_t* stampChunkSize) {
    *stampChunkSize = 0;
    if (!request->stampSource) return kFltSuccess;

    int32_t result = kernBitmapCopy(stamp, request->stampSource, sizeof(BitmapRecord));
    if (result != kFltSuccess) return result;
    const int64_t width = stamp->width, height = stamp->height;
    if (width / kStampMaxWidth > height / kStampMaxHeight) {
        if (width > kStampMaxWidth)
            result = kernBitmapResize(stamp, kStampMaxWidth,
                                      AtLeastOne(height * kStampMaxWidth / width), 2);
    } else if (height > kStampMaxHeight) {
        result = kernBitmapResize(stamp, AtLeastOne(width * kStampMaxHeight / height),
                                  kStampMaxHeight, 2);
    }
    if (result != kFltSuccess) return result;

    uint8_t palette[kStampPaletteEntries * 4];
    BuildStampPalette(kStampPaletteEntries, palette);
    result = kernBitmapColorConvert(stamp, stamp, sizeof(BitmapRecord), 8, 0x10010, palette, 0,
                                    kStampPaletteEntries, 0, 0);
    if (result != kFltSuccess) return result;
    *stampChunkSize = uint32_t(stamp->width) * uint32_t(stamp->height) + kStampChunkOverhead;
    return kFltSuccess;
}

int32_t WriteStampChunk(BitmapRecord* stamp, int32_t file, bool evenSize) {
    const uint32_t width = uint32_t(stamp->width), height = uint32_t(stamp->height);
    const uint32_t pixels = width * height;
    const uint32_t pad = evenSize ? pixels & 1u : 0u;
#pragma pack(push, 1)
    const struct {
        ChunkHeader chunk;
        StampHeader stamp;
    } lead{{pixels + pad + kStampChunkOverhead, kChunkStamp},
           {uint16_t(height), uint16_t(width), 1, pixels + pad + kChunkHeaderSize, kStampFliCopy}};
#pragma pack(pop)
    static_assert(sizeof lead == kStampChunkOverhead);
    int32_t result = WriteExact(file, &lead, sizeof lead);
    if (result != kFltSuccess || pixels == 0) return result;

    // A row as wide as the stamp: the fit lets some stamps keep up to 199.
    auto* row = static_cast<uint8_t*>(kernMemAlloc(width, 1, __LINE__, FLIC_TOOL_TAG));
    if (!row) return kFltErrMemory;
    for (uint32_t y = 0; y < height && result == kFltSuccess; ++y) {
        result = GetRow(stamp, row, int32_t(y), int32_t(width));
        if (result == kFltSuccess) result = WriteExact(file, row, width);
    }
    kernMemFree(row, __LINE__, FLIC_TOOL_TAG);
    const uint8_t zero = 0;
    if (result == kFltSuccess && pad) result = WriteExact(file, &zero, 1);
    return result;
}
