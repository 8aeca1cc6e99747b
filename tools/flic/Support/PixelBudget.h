// The most pixels (width x height) a page may have unless the user says
// otherwise (--max-pixels), so that a small hostile header cannot make the
// module and the host allocate and decode gigabytes: 2^28 (16384 x 16384).
// FLIC files, GIF screens and raw frames are held to it.
#pragma once

#include <cstdint>

constexpr uint64_t kDefaultPixelBudget = uint64_t(1) << 28;
