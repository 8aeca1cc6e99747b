// The most pixels (width x height) a page may have unless the user says
// otherwise (--max-pixels), so that a small hostile header cannot make the
// module and the host allocate and decode gigabytes: 2^28 (16384 x 16384).
// FLIC files, pictures (GIF screens, APNG canvases, PNG images) and raw
// frames are held to it.
#pragma once

#include <cstdint>
#include <string>

constexpr uint64_t kDefaultPixelBudget = uint64_t(1) << 28;

// The largest side a FLIC page can have: its header keeps 16-bit sizes.
constexpr uint32_t kLargestPageSide = 65535;

// What flic says of a picture of `width` x `height` pixels that has a side
// past kLargestPageSide.
inline std::string LargerThanAPage(uint64_t width, uint64_t height) {
    return std::to_string(width) + " x " + std::to_string(height) +
           " pixels is larger than a FLIC page can be (65535 x 65535)";
}

// What flic says of `what` ("pages", "a screen") of `width` x `height`
// pixels that is over the pixel budget: "pages of W x H pixels, over the
// budget of N; --max-pixels raises it".
inline std::string OverPixelBudget(const std::string& what, uint64_t width, uint64_t height,
                                   uint64_t budget) {
    return what + " of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, over the budget of " + std::to_string(budget) + "; --max-pixels raises it";
}
