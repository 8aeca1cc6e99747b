// Reads every page of a FLIC file through the filter module and prints each
// page's frame delay and a checksum of its pixels.
//   load MODULE.so FILE
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>

#include "flic/Filter.h"
#include "kern/Kernel.h"

// Receives each row, top row first: adds it to an FNV-1a checksum.
int32_t OnRow(void* context, BitmapRecord* bitmap, const uint8_t* row, uint32_t, int32_t,
              int32_t, void*) {
    auto* checksum = static_cast<uint32_t*>(context);
    for (int32_t x = 0; x < bitmap->width; ++x) *checksum = (*checksum ^ row[x]) * 16777619u;
    return 1; // 1: the next row, please
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MODULE.so FILE\n", argv[0]);
        return 2;
    }
    void* module = dlopen(argv[1], RTLD_NOW);
    if (!module) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto info = reinterpret_cast<FltInfoFunction>(dlsym(module, "fltInfo"));
    auto load = reinterpret_cast<FltLoadFunction>(dlsym(module, "fltLoad"));
    auto freeData = reinterpret_cast<FltFreeDataFunction>(dlsym(module, "fltFreeData"));
    if (!info || !load || !freeData) {
        std::fprintf(stderr, "%s is not the FLIC filter module\n", argv[1]);
        return 1;
    }

    const char* file = argv[2];
    FileInfo fileInfo{};
    FilterData filterData{}; // the module keeps its decoding state here
    LoadOptions options{1, kLoadOptionKeepFile};  // the page to load, from 1; the file kept open
    int32_t result = kFltErrOpenLoad;
    int32_t handle = kernFileOpen(file, kKernOpenRead, kKernPermitRead);
    if (handle >= 0) {
        InfoRequest infoRequest{handle, &fileInfo, &filterData, &options};
        result = info(&infoRequest);
        kernFileClose(handle);
    }
    if (result == kFltSuccess)
        std::printf("%s: %d pages of %d x %d\n", file, int(fileInfo.totalPages),
                    int(fileInfo.imageWidth), int(fileInfo.imageHeight));
    // Pages loaded in order cost one frame each.
    for (int32_t page = 1; result == kFltSuccess && page <= fileInfo.totalPages; ++page) {
        BitmapRecord bitmap{};
        bitmap.recordSize = sizeof(BitmapRecord);
        uint32_t checksum = 2166136261u;
        options.requestedPage = page;
        LoadRequest loadRequest{file, &bitmap, OnRow, nullptr, &checksum, &filterData, &options};
        result = load(&loadRequest); // bitmap now describes the page: palette, frame delay
        if (result == kFltSuccess)
            std::printf("page %d: %u ms, pixels %08x\n", int(page), unsigned(bitmap.frameDelay),
                        unsigned(checksum));
    }
    if (filterData.decodeState) freeData(filterData.decodeState, nullptr);
    if (result != kFltSuccess)
        std::fprintf(stderr, "%s: %d: %s\n", file, int(result), fltResultMeaning(result));
    dlclose(module);
    return result == kFltSuccess ? 0 : 1;
}
