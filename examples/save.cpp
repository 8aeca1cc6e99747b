// Writes a small FLC animation through the filter module: a bar crossing a
// gradient, page 1 into a new file with a postage stamp, every later page
// appended, 40 ms apart.
//   save MODULE.so OUT.flc
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>

#include "flic/Filter.h"
#include "kern/Kernel.h"

constexpr int32_t kWidth = 64, kHeight = 48, kPages = 8;

// One page and what the callbacks hand out. The request bitmap comes first:
// every callback receives it first, and finds the rest from it.
struct Page {
    BitmapRecord request;    // describes the page; no storage
    BitmapRecord image;      // the page's pixels, in a kernel bitmap
    SaveBeginRecord colours; // the page's palette
    uint8_t row[kWidth];
};

int32_t Begin(BitmapRecord* request, BitmapRecord** image, int32_t, uint32_t*, uint8_t** row,
              int32_t, int32_t, int32_t, SaveBeginRecord** colours) {
    Page* page = reinterpret_cast<Page*>(request);
    *image = &page->image;
    *row = page->row;
    *colours = &page->colours;
    return 1;
}

// The page outlives the save: nothing to release.
int32_t End(BitmapRecord*, BitmapRecord**, uint32_t*, uint8_t**, SaveBeginRecord**) { return 1; }

// Copies row `row` (in the image's own numbering) into the buffer given.
int32_t GetRow(BitmapRecord*, BitmapRecord* image, uint8_t* buffer, int32_t row, int32_t, uint32_t,
               int32_t, int32_t, SaveBeginRecord*) {
    return kernBitmapGetRow(image, buffer, row, image->bytesPerLine) == image->bytesPerLine ? 1 : 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MODULE.so OUT.flc\n", argv[0]);
        return 2;
    }
    void* module = dlopen(argv[1], RTLD_NOW);
    if (!module) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto save = reinterpret_cast<FltSaveFunction>(dlsym(module, "fltSave"));
    if (!save) {
        std::fprintf(stderr, "%s is not the FLIC filter module\n", argv[1]);
        return 1;
    }
    int32_t result = kFltSuccess;
    for (int32_t p = 1; result == kFltSuccess && p <= kPages; ++p) {
        Page page{};
        for (int c = 0; c < 256; ++c) // blue, green, red, 0
            page.colours.palette[c][0] = page.colours.palette[c][1] = page.colours.palette[c][2] =
                uint8_t(c);
        result = kernBitmapCreate(&page.image, sizeof(BitmapRecord), 1, kWidth, kHeight, 8, 1,
                                  &page.colours.palette[0][0], kViewTopDown, 0, 0);
        for (int32_t y = 0; result == kFltSuccess && y < kHeight; ++y) {
            for (int32_t x = 0; x < kWidth; ++x)
                page.row[x] = x / 8 == p - 1 ? 255 : uint8_t(2 * (x + y));
            if (kernBitmapPutRow(&page.image, page.row, y, kWidth) != kWidth) result = kFltErrWrite;
        }
        page.request = page.image;
        page.request.pixels = nullptr;
        page.request.flags = 0;
        page.request.frameDelay = 40; // a new file's speed
        SaveOptions options{kSaveOptionCompact, p, nullptr, nullptr};
        SaveRequest request{};
        request.fileName = argv[2];
        request.bitmap = &page.request;
        request.bitsPerPixel = 8;
        request.format = kFormatFlc;
        request.flags = p == 1 ? 0u : uint32_t(kSaveFlagAppend);
        request.stampSource = p == 1 ? &page.image : nullptr;
        request.saveOptions = &options;
        request.begin = Begin;
        request.end = End;
        request.getRow = GetRow;
        if (result == kFltSuccess) result = save(&request);
        if (page.image.flags & kBitmapStorageAllocated) kernBitmapFree(&page.image);
    }
    if (result == kFltSuccess)
        std::printf("%s: %d pages of %d x %d\n", argv[2], int(kPages), int(kWidth), int(kHeight));
    else
        std::fprintf(stderr, "%s: %d: %s\n", argv[2], int(result), fltResultMeaning(result));
    dlclose(module);
    return result == kFltSuccess ? 0 : 1;
}
