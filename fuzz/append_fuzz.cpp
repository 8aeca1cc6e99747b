// Fuzz target: a page appended with fltSave into a copy of the input, by a
// small host whose image is a kernel bitmap of another size than most files
// (so the work bitmap is resized), and a second page after it, which goes
// on from what the module remembers of the first append. Any block or
// handle left behind (once the remembered pages are let go), or begin and
// end out of balance, aborts.
#include <cstdlib>
#include <initializer_list>

#include "FlicTool.h"
#include "FuzzSupport.h"
#include "flic/Filter.h"

namespace {

constexpr int32_t kImageWidth = 24;
constexpr int32_t kImageHeight = 10;

struct Host {
    BitmapRecord request{};
    BitmapRecord image{};
    SaveBeginRecord beginRecord{};
    uint8_t row[kImageWidth + 4] = {};
    int32_t begins = 0;
    int32_t ends = 0;
};
Host* gHost = nullptr;

int32_t Begin(BitmapRecord*, BitmapRecord** image, int32_t, uint32_t*, uint8_t** rowBuffer,
              int32_t, int32_t, int32_t, SaveBeginRecord** beginRecord) {
    ++gHost->begins;
    *image = &gHost->image;
    *rowBuffer = gHost->row;
    *beginRecord = &gHost->beginRecord;
    return 1;
}

int32_t End(BitmapRecord*, BitmapRecord**, uint32_t*, uint8_t**, SaveBeginRecord**) {
    ++gHost->ends;
    return 1;
}

int32_t GetRow(BitmapRecord*, BitmapRecord* image, uint8_t* buffer, int32_t row, int32_t,
               uint32_t, int32_t, int32_t, SaveBeginRecord*) {
    return kernBitmapGetRow(image, buffer, row, image->bytesPerLine) == image->bytesPerLine ? 1
                                                                                           : -7;
}

// An image whose pixels and palette come from the input, so that both the
// delta and the whole-page forms occur.
bool MakeImage(Host* host, const uint8_t* data, size_t size) {
    uint8_t palette[256][4] = {};
    for (int c = 0; c < 256; ++c)
        for (int k = 0; k < 3; ++k) palette[c][k] = uint8_t(c * (k + 3));
    if (kernBitmapCreate(&host->image, sizeof(BitmapRecord), 1, kImageWidth, kImageHeight, 8, 1,
                         &palette[0][0], kViewTopDown, 0, 0) != 1)
        return false;
    for (int32_t y = 0; y < kImageHeight; ++y) {
        uint8_t row[kImageWidth];
        for (int32_t x = 0; x < kImageWidth; ++x)
            row[x] = size ? data[size_t(y * kImageWidth + x) % size] : uint8_t(x);
        if (kernBitmapPutRow(&host->image, row, y, kImageWidth) != kImageWidth) return false;
    }
    host->request = host->image;
    host->request.pixels = nullptr;
    host->request.flags = 0;
    host->beginRecord.recordSize = sizeof(SaveBeginRecord);
    for (int c = 0; c < 256; ++c)
        for (int k = 0; k < 4; ++k) host->beginRecord.palette[c][k] = palette[c][k];
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzsupport::HeaderWithinLimits(data, size)) return 0;
    const char* path = fuzzsupport::WriteInput("append_fuzz", data, size);

    Host host;
    gHost = &host;
    if (!MakeImage(&host, data, size)) std::abort();
    SaveOptions options{0, 1};
    SaveRequest request{};
    request.fileName = path;
    request.bitmap = &host.request;
    request.bitsPerPixel = 8;
    request.format = kFormatFlc;
    request.flags = kSaveFlagAppend;
    request.saveOptions = &options;
    request.begin = Begin;
    request.end = End;
    request.getRow = GetRow;
    for (uint32_t options : {0u, uint32_t(kSaveOptionCompact)}) {
        request.flags = kSaveFlagAppend;
        request.saveOptions->flags = options;
        fltSave(&request);
    }
    ForgetSavedPages();
    kernBitmapFree(&host.image);
    gHost = nullptr;

    fuzzsupport::RequireNothingLeft(host.begins == host.ends);
    return 0;
}
