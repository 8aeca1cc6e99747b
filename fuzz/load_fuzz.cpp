// Fuzz target: the reading side as a host drives it. The input is written
// to a file, described with fltInfo, every page is loaded (then the first
// again, so that a restart runs too) and the state is released; any block
// or handle left behind aborts.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "flic/Filter.h"
#include "kern/KernelTesting.h"

namespace {

// Limits of the harness only, so that one input cannot stall the run: a
// BLACK chunk clears the whole image for 6 input bytes.
constexpr int32_t kMaxPages = 300;
constexpr uint64_t kMaxPixels = 1u << 20;
constexpr uint64_t kMaxPixelWork = 1ull << 34; // pixels × input bytes

void RemoveInput();

const std::string& InputPath() {
    static const std::string path = [] {
        std::atexit(RemoveInput);
        return "/tmp/load_fuzz-" + std::to_string(getpid()) + ".flc";
    }();
    return path;
}

void RemoveInput() { std::remove(InputPath().c_str()); }

bool WriteInput(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(InputPath().c_str(), "wb");
    if (!file) return false;
    bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

int32_t TakeRow(void*, BitmapRecord*, const uint8_t*, uint32_t, int32_t, int32_t, void*) {
    return 1;
}

int32_t Load(FilterData* filterData, int32_t page) {
    BitmapRecord bitmap{};
    bitmap.recordSize = sizeof bitmap;
    LoadOptions options{page};
    LoadRequest request{InputPath().c_str(), &bitmap, TakeRow, nullptr, nullptr, filterData,
                        &options};
    return fltLoad(&request);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 12) {
        uint64_t width = data[8] | (data[9] << 8);
        uint64_t height = data[10] | (data[11] << 8);
        if (width * height > kMaxPixels || width * height * size > kMaxPixelWork) return 0;
    }
    if (!WriteInput(data, size)) std::abort();

    FileInfo info{};
    LoadOptions options{1};
    FilterData filterData{};
    int32_t handle = kernFileOpen(InputPath().c_str(), kKernOpenRead, kKernPermitRead);
    if (handle < 0) std::abort();
    InfoRequest infoRequest{handle, &info, &filterData, &options};
    int32_t result = fltInfo(&infoRequest);
    kernFileClose(handle);

    if (result == kFltSuccess) {
        int32_t pages = info.totalPages < kMaxPages ? info.totalPages : kMaxPages;
        for (int32_t page = 1; page <= pages; ++page) Load(&filterData, page);
        Load(&filterData, 1);
        Load(nullptr, pages);
    }
    fltFreeData(filterData.decodeState, nullptr);

    if (kernTestLiveBlocks(nullptr) != 0 || kernTestOpenHandles() != 0) {
        kernTestListBlocks(stderr);
        std::abort();
    }
    return 0;
}
