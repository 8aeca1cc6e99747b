// Fuzz target: fltGetStamp on the input written to a file. Any block or
// handle left behind aborts.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "flic/Filter.h"
#include "kern/KernelTesting.h"

namespace {

// Limits of the harness only, so that one input cannot stall the run.
constexpr uint64_t kMaxPixels = 1u << 20;

void RemoveInput();

const std::string& InputPath() {
    static const std::string path = [] {
        std::atexit(RemoveInput);
        return "/tmp/stamp_fuzz-" + std::to_string(getpid()) + ".flc";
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

uint32_t Read16(const uint8_t* data, size_t size, size_t at) {
    return at + 2 <= size ? uint32_t(data[at] | (data[at + 1] << 8)) : 0;
}

uint32_t Read32(const uint8_t* data, size_t size, size_t at) {
    return Read16(data, size, at) | (Read16(data, size, at + 2) << 16);
}

// The stamp the module would read: the first PSTAMP chunk of frame 0. Its
// size and the file's must both stay within the harness's limit.
bool WithinLimits(const uint8_t* data, size_t size) {
    if (uint64_t(Read16(data, size, 8)) * Read16(data, size, 10) > kMaxPixels) return false;
    size_t frame = Read32(data, size, 80) ? Read32(data, size, 80) : 128;
    uint32_t subchunks = Read16(data, size, frame + 6);
    size_t chunk = frame + 16;
    for (uint32_t i = 0; i < subchunks && chunk + 6 <= size; ++i) {
        if (Read16(data, size, chunk + 4) == 18)
            return uint64_t(Read16(data, size, chunk + 6)) * Read16(data, size, chunk + 8) <=
                   kMaxPixels;
        uint32_t chunkSize = Read32(data, size, chunk);
        if (chunkSize < 6) break;
        chunk += chunkSize;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!WithinLimits(data, size)) return 0;
    if (!WriteInput(data, size)) std::abort();

    BitmapRecord destination{};
    destination.recordSize = sizeof destination;
    StampRequest request{InputPath().c_str(), &destination};
    fltGetStamp(&request);
    if (destination.flags & kBitmapStorageAllocated) kernBitmapFree(&destination);

    if (kernTestLiveBlocks(nullptr) != 0 || kernTestOpenHandles() != 0) {
        kernTestListBlocks(stderr);
        std::abort();
    }
    return 0;
}
