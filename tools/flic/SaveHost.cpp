#include "flic/SaveHost.h"

#include <cstdio>
#include <type_traits>
#include <vector>

namespace {

// Everything one save hands to the module. The request bitmap comes first,
// so the callbacks, which receive it as their first argument, find the rest.
struct SaveContext {
    BitmapRecord request;
    BitmapRecord image;
    SaveBeginRecord beginRecord;
    uint8_t* rowBuffer;
    int32_t beginCalls;
    int32_t endCalls;
};
static_assert(std::is_standard_layout_v<SaveContext>, "the request bitmap starts the context");

SaveContext* ContextOf(BitmapRecord* request) { return reinterpret_cast<SaveContext*>(request); }

int32_t BeginSave(BitmapRecord* request, BitmapRecord** image, int32_t, uint32_t*,
                  uint8_t** rowBuffer, int32_t, int32_t, int32_t, SaveBeginRecord** beginRecord) {
    SaveContext* context = ContextOf(request);
    ++context->beginCalls;
    *image = &context->image;
    *rowBuffer = context->rowBuffer;
    *beginRecord = &context->beginRecord;
    return 1;
}

// The host's objects outlive the save, so end only counts.
int32_t EndSave(BitmapRecord* request, BitmapRecord**, uint32_t*, uint8_t**, SaveBeginRecord**) {
    ++ContextOf(request)->endCalls;
    return 1;
}

// Rows are asked for in the image bitmap's own numbering.
int32_t GetSaveRow(BitmapRecord*, BitmapRecord* image, uint8_t* rowBuffer, int32_t row, int32_t,
                   uint32_t, int32_t, int32_t, SaveBeginRecord*) {
    int32_t copied = kernBitmapGetRow(image, rowBuffer, row, image->bytesPerLine);
    if (copied == image->bytesPerLine) return 1;
    return copied < 0 ? copied : kFltErrRead;
}

// Palette as the kernel and the begin record hold it: blue, green, red, 0.
void ToKernelPalette(const PaletteImage& image, uint8_t (&palette)[256][4]) {
    for (int c = 0; c < 256; ++c) {
        palette[c][0] = image.palette[3 * c + 2];
        palette[c][1] = image.palette[3 * c + 1];
        palette[c][2] = image.palette[3 * c];
        palette[c][3] = 0;
    }
}

// Makes `bitmap` an 8-bit kernel bitmap holding the picture, rows stored
// top-down, or bottom-up for view perspective 4.
int32_t FillBitmap(BitmapRecord& bitmap, const PaletteImage& image, int32_t viewPerspective) {
    uint8_t palette[256][4];
    ToKernelPalette(image, palette);
    int32_t created = kernBitmapCreate(&bitmap, sizeof(BitmapRecord), 1, image.width, image.height,
                                       8, 1, &palette[0][0], viewPerspective, 0, 0);
    if (created != 1) return created;
    for (int32_t y = 0; y < image.height; ++y) {
        int32_t row = viewPerspective == kViewBottomUp ? image.height - 1 - y : y;
        int32_t put = kernBitmapPutRow(
            &bitmap, image.pixels.data() + size_t(y) * size_t(image.width), row, image.width);
        if (put != image.width) return put < 0 ? put : kFltErrWrite;
    }
    return 1;
}

// Releases a bitmap's pixel storage when it goes out of scope.
class StorageGuard {
public:
    explicit StorageGuard(BitmapRecord& bitmap) : bitmap_(bitmap) {}
    ~StorageGuard() {
        if (bitmap_.flags & kBitmapStorageAllocated) kernBitmapFree(&bitmap_);
    }
    StorageGuard(const StorageGuard&) = delete;
    StorageGuard& operator=(const StorageGuard&) = delete;

private:
    BitmapRecord& bitmap_;
};

} // namespace

int32_t SavePage(const FilterModule& module, const std::string& fileName,
                 const PaletteImage& image, const SaveParameters& parameters) {
    kernClearSystemError();
    int32_t view = parameters.bottomUp ? kViewBottomUp : kViewTopDown;
    SaveContext context{};
    StorageGuard imageGuard(context.image);
    int32_t filled = FillBitmap(context.image, image, view);
    if (filled != 1) return filled;
    // The stamp is written in row index order, so its source is always top-down.
    BitmapRecord topDownCopy{};
    StorageGuard copyGuard(topDownCopy);
    BitmapRecord* stampSource = parameters.stampSource;
    if (!stampSource && parameters.withStamp) {
        stampSource = &context.image;
        if (view != kViewTopDown) {
            filled = FillBitmap(topDownCopy, image, kViewTopDown);
            if (filled != 1) return filled;
            stampSource = &topDownCopy;
        }
    }
    std::vector<uint8_t> rowBuffer(size_t(context.image.bytesPerLine));
    context.rowBuffer = rowBuffer.data();
    // The request bitmap describes the page; it has no storage of its own.
    context.request = context.image;
    context.request.pixels = nullptr;
    context.request.flags = 0;
    context.request.frameDelay = parameters.frameDelayMs;
    context.beginRecord.recordSize = sizeof(SaveBeginRecord);
    ToKernelPalette(image, context.beginRecord.palette);

    const uint32_t optionFlags = parameters.optionFlags |
                                 (parameters.compact ? kSaveOptionCompact : 0u) |
                                 (parameters.remember ? kSaveOptionRemember : 0u);
    SaveOptions options{optionFlags, parameters.page, parameters.remember};
    SaveRequest request{};
    request.fileName = fileName.c_str();
    request.bitmap = &context.request;
    request.bitsPerPixel = 8;
    request.format = kFormatFlc;
    request.flags = parameters.requestFlags;
    request.stampSource = stampSource;
    request.saveOptions = &options;
    request.begin = BeginSave;
    request.end = EndSave;
    request.getRow = GetSaveRow;
    int32_t result = module.save(&request);
    if (context.beginCalls != context.endCalls)
        std::fprintf(stderr, "flic: warning: the module called begin %d times and end %d times\n",
                     context.beginCalls, context.endCalls);
    return result;
}
