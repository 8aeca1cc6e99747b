#include "flic/ModuleBridge/SaveHost.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

// More threads than this are not worth their wake-ups: a page's lines go
// in bands, and the bands of an animation's page rarely all change. They
// come on top of the threads that read and reduce pictures (PictureInput),
// which are not fewer for them: the two seldom work at once, as pictures
// wait for a save that is slower than reading them (palette pictures) and
// saves wait for pictures that are slower to reduce (true colour); fewer
// picture workers while saves lend threads measured no faster.
constexpr unsigned kMostEncodingThreads = 8;

// Everything one save hands to the module. The request bitmap comes first,
// so the callbacks, which receive it as their first argument, find the rest.
// The image bitmap describes the page without storage of its own: the
// module reads the page only through get-row, which copies each row
// straight from the page's pixels, so no page-sized copy is made per save.
struct SaveContext {
    BitmapRecord request;
    BitmapRecord image;
    SaveBeginRecord beginRecord;
    uint8_t* rowBuffer;
    const PaletteImage* page;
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

// Rows are asked for in the image bitmap's own numbering: bottom-up for
// view perspective 4. Each fills the bitmap's bytes per line, its padding
// zero.
int32_t GetSaveRow(BitmapRecord* request, BitmapRecord* image, uint8_t* rowBuffer, int32_t row,
                   int32_t, uint32_t, int32_t, int32_t, SaveBeginRecord*) {
    const PaletteImage& page = *ContextOf(request)->page;
    if (!rowBuffer || row < 0 || row >= page.height) return kKernBadArgument;
    const int32_t y = image->viewPerspective == kViewBottomUp ? page.height - 1 - row : row;
    const auto width = size_t(page.width);
    std::memcpy(rowBuffer, page.pixels.data() + size_t(y) * width, width);
    std::memset(rowBuffer + width, 0, size_t(image->bytesPerLine) - width);
    return 1;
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

// Makes `bitmap` an 8-bit kernel bitmap that describes the picture, rows
// top-down or bottom-up for view perspective 4; with `stored`, it holds the
// picture's rows too (a stamp source, which the module copies whole).
int32_t DescribeBitmap(BitmapRecord& bitmap, const PaletteImage& image, int32_t viewPerspective,
                       bool stored) {
    uint8_t palette[256][4];
    ToKernelPalette(image, palette);
    int32_t made = kernBitmapInit(&bitmap, sizeof(BitmapRecord), image.width, image.height, 8);
    if (made == 1 && stored) made = kernBitmapAllocate(&bitmap, 1);
    if (made == 1) made = kernBitmapSetPalette(&bitmap, &palette[0][0], 256);
    if (made != 1) return made;
    bitmap.viewPerspective = viewPerspective;
    if (!stored) return 1;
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

RememberedSaves::RememberedSaves(const FilterModule& module, unsigned jobs) : module_(module) {
    if (jobs == 0) jobs = std::max(std::thread::hardware_concurrency(), 1u);
    // Without the threads the module encodes on the calling thread: the
    // same bytes, later.
    if (jobs > 1) workers_ = kernWorkersStart(int32_t(std::min(jobs, kMostEncodingThreads)));
}

RememberedSaves::~RememberedSaves() {
    kernWorkersStop(workers_);
    if (data_.decodeState) module_.freeData(data_.decodeState, nullptr);
}

int32_t SavePage(const FilterModule& module, const std::string& fileName,
                 const PaletteImage& image, const SaveParameters& parameters) {
    kernClearSystemError();
    int32_t view = parameters.bottomUp ? kViewBottomUp : kViewTopDown;
    SaveContext context{};
    context.page = &image;
    int32_t filled = DescribeBitmap(context.image, image, view, false);
    if (filled != 1) return filled;
    // The stamp is written in row index order, so its source is always top-down.
    BitmapRecord stampCopy{};
    StorageGuard stampGuard(stampCopy);
    BitmapRecord* stampSource = parameters.stampSource;
    if (!stampSource && parameters.withStamp) {
        filled = DescribeBitmap(stampCopy, image, kViewTopDown, true);
        if (filled != 1) return filled;
        stampSource = &stampCopy;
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

    // Every save asks for the module's smallest encoding.
    const uint32_t optionFlags = parameters.optionFlags | kSaveOptionCompact |
                                 (parameters.remember ? kSaveOptionRemember : 0u) |
                                 (parameters.workers ? kSaveOptionWorkers : 0u) |
                                 (parameters.fli ? kSaveOptionFli : 0u);
    SaveOptions options{optionFlags, parameters.page, parameters.remember, parameters.workers};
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
