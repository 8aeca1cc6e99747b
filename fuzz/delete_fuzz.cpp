// Fuzz target: fltDeletePage on a copy of the input, the page chosen by the
// input's first byte (-1 to 8, so that refused pages are tried too). Any
// block or handle left behind aborts.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "flic/Filter.h"
#include "kern/KernelTesting.h"

namespace {

// Limits of the harness only, so that one input cannot stall the run.
constexpr uint64_t kMaxPixels = 1u << 20;
constexpr uint64_t kMaxPixelWork = 1ull << 34; // pixels × input bytes

void RemoveInput();

const std::string& InputPath() {
    static const std::string path = [] {
        std::atexit(RemoveInput);
        return "/tmp/delete_fuzz-" + std::to_string(getpid()) + ".flc";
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (size >= 12) {
        uint64_t pixels = uint64_t(data[8] | (data[9] << 8)) * uint64_t(data[10] | (data[11] << 8));
        if (pixels > kMaxPixels || pixels * size > kMaxPixelWork) return 0;
    }
    if (!WriteInput(data, size)) std::abort();

    DeletePageRequest request{InputPath().c_str(), int32_t(data[0] % 10) - 1};
    fltDeletePage(&request);

    if (kernTestLiveBlocks(nullptr) != 0 || kernTestOpenHandles() != 0) {
        kernTestListBlocks(stderr);
        std::abort();
    }
    return 0;
}
