// The delay between pages as flic records it in a FLIC file.
#pragma once

#include <cstdint>

// The longest delay between pages that flic records: what --speed and the
// speed command take, and the longest that the frames of an animation are
// counted in. It fits 16 bits, as GIF's delays and loop counts do.
constexpr uint32_t kLongestSpeedMs = 65535;
