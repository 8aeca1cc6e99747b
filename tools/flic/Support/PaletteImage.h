// An 8-bit palette picture: what a picture read becomes, and what a page
// saved through the module is made of.
#pragma once

#include <cstdint>
#include <vector>

// An 8-bit palette picture, top row first, `width` bytes per row.
struct PaletteImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> palette = std::vector<uint8_t>(768, 0); // 256 × red, green, blue
};
