// A program that embeds an installed FLIC filter module the way a host
// does: it links the imaging kernel, loads the module by the path its build
// was given (FLIC_MODULE_PATH), and reads page 1 of the file named on the
// command line. It prints the module path, then the page's size, the page
// count, the frame delay and FNV-1a checksums of the pixels (rows top
// first) and of the palette (red, green, blue per entry).
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>

#include "flic/Filter.h"
#include "kern/Kernel.h"

#ifndef FLIC_MODULE_PATH
#error "FLIC_MODULE_PATH must name the installed filter module"
#endif

namespace {

constexpr uint32_t kFnvOffset = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;

uint32_t Fnv(uint32_t hash, uint8_t byte) { return (hash ^ byte) * kFnvPrime; }

struct PixelSum {
    uint32_t hash = kFnvOffset;
};

int32_t HashRow(void* context, BitmapRecord* bitmap, const uint8_t* row, uint32_t, int32_t,
                int32_t, void*) {
    auto* sum = static_cast<PixelSum*>(context);
    for (int32_t x = 0; x < bitmap->width; ++x) sum->hash = Fnv(sum->hash, row[x]);
    return 1;
}

uint32_t PaletteHash(const BitmapRecord& bitmap) {
    uint32_t hash = kFnvOffset;
    for (const auto& entry : bitmap.palette) {
        hash = Fnv(hash, entry[2]);
        hash = Fnv(hash, entry[1]);
        hash = Fnv(hash, entry[0]);
    }
    return hash;
}

int Fail(const char* path, int32_t code) {
    std::fprintf(stderr, "flic_consumer: %s: %d: %s\n", path, int(code), fltResultMeaning(code));
    return 1;
}

struct Module {
    FltInfoFunction info;
    FltLoadFunction load;
    FltFreeDataFunction freeData;
};

int ReadFirstPage(const Module& module, const char* path) {
    int32_t handle = kernFileOpen(path, kKernOpenRead, kKernPermitRead);
    if (handle < 0) return Fail(path, kFltErrOpenLoad);
    FileInfo fileInfo{};
    FilterData filterData{};
    LoadOptions options{};
    options.requestedPage = 1;
    InfoRequest infoRequest{handle, &fileInfo, &filterData, &options};
    int32_t result = module.info(&infoRequest);
    if (kernFileClose(handle) < 0 && result == kFltSuccess) result = kFltErrRead;

    BitmapRecord bitmap{};
    bitmap.recordSize = sizeof(BitmapRecord);
    PixelSum pixels;
    if (result == kFltSuccess) {
        LoadRequest loadRequest{path, &bitmap, HashRow, nullptr, &pixels, &filterData, &options};
        result = module.load(&loadRequest);
    }
    if (filterData.decodeState) {
        int32_t freed = module.freeData(filterData.decodeState, nullptr);
        if (result == kFltSuccess) result = freed;
    }
    if (result != kFltSuccess) return Fail(path, result);
    std::printf("page 1 of %d: %dx%d, delay %u ms, pixels 0x%08x, palette 0x%08x\n",
                int(fileInfo.totalPages), int(bitmap.width), int(bitmap.height),
                unsigned(bitmap.frameDelay), unsigned(pixels.hash), unsigned(PaletteHash(bitmap)));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: flic_consumer FILE\n");
        return 2;
    }
    void* handle = dlopen(FLIC_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "flic_consumer: %s\n", dlerror());
        return 1;
    }
    Module module{reinterpret_cast<FltInfoFunction>(dlsym(handle, "fltInfo")),
                  reinterpret_cast<FltLoadFunction>(dlsym(handle, "fltLoad")),
                  reinterpret_cast<FltFreeDataFunction>(dlsym(handle, "fltFreeData"))};
    int status = 1;
    if (module.info && module.load && module.freeData) {
        std::printf("module %s\n", FLIC_MODULE_PATH);
        status = ReadFirstPage(module, argv[1]);
    } else {
        std::fprintf(stderr, "flic_consumer: %s lacks the flt* exports\n", FLIC_MODULE_PATH);
    }
    dlclose(handle);
    return status;
}
