// What every fuzz target does around the call it exercises: bound the
// picture the input's header asks for, write the input to a file of this
// process, and abort when a block or handle is left behind.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "kern/KernelTesting.h"

namespace fuzzsupport {

// Limits of the harnesses only, so that one input cannot stall the run.
constexpr uint64_t kMaxPixels = 1u << 20;
constexpr uint64_t kMaxPixelWork = 1ull << 34; // pixels × input bytes

// Width × height from the header, 0 while the input is too short for both.
inline uint64_t HeaderPixels(const uint8_t* data, size_t size) {
    if (size < 12) return 0;
    return uint64_t(data[8] | (data[9] << 8)) * uint64_t(data[10] | (data[11] << 8));
}

// The header's picture within kMaxPixels, and its pixels times the input's
// length within kMaxPixelWork: a BLACK chunk clears the whole picture for 6
// input bytes.
inline bool HeaderWithinLimits(const uint8_t* data, size_t size) {
    uint64_t pixels = HeaderPixels(data, size);
    return pixels <= kMaxPixels && pixels * size <= kMaxPixelWork;
}

// The file that holds the input, /tmp/<target>-<pid>.flc, removed at exit.
// Kept in static storage without a destructor so that it is still there
// when the exit handler runs.
inline const char* InputPath(const char* target) {
    static char path[256];
    if (!path[0]) {
        std::snprintf(path, sizeof path, "/tmp/%s-%ld.flc", target, long(getpid()));
        std::atexit([] { std::remove(path); });
    }
    return path;
}

// Writes the input to InputPath(target) and returns that path; aborts when
// the file cannot be written, since the run would then test nothing.
inline const char* WriteInput(const char* target, const uint8_t* data, size_t size) {
    const char* path = InputPath(target);
    FILE* file = std::fopen(path, "wb");
    if (!file) std::abort();
    bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) std::abort();
    return path;
}

// Aborts, listing the live blocks, when a block or handle is left behind or
// the target's own check (`balanced`) failed.
inline void RequireNothingLeft(bool balanced = true) {
    if (!balanced || kernTestLiveBlocks(nullptr) != 0 || kernTestOpenHandles() != 0) {
        kernTestListBlocks(stderr);
        std::abort();
    }
}

} // namespace fuzzsupport
