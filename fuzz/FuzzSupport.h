// What every fuzz target of the module does around the call it exercises:
// bound the picture the input's header asks for, write the input to a file
// of this process (FuzzInput.h), and abort when a block or handle is left
// behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzInput.h"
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

// Aborts, listing the live blocks, when a block or handle is left behind or
// the target's own check (`balanced`) failed.
inline void RequireNothingLeft(bool balanced = true) {
    if (!balanced || kernTestLiveBlocks(nullptr) != 0 || kernTestOpenHandles() != 0) {
        kernTestListBlocks(stderr);
        std::abort();
    }
}

} // namespace fuzzsupport
