// PNG input and output through libpng. Input becomes an 8-bit palette image:
// palette PNGs as they are, grey and true-colour PNGs reduced to 256 colours
// with libimagequant.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// An 8-bit palette picture, top row first, `width` bytes per row.
struct PaletteImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> palette = std::vector<uint8_t>(768, 0); // 256 × red, green, blue
};

// Reads a PNG from `path` ("-": standard input). On failure returns false
// with a one-line reason in `error`.
bool ReadPng(const std::string& path, PaletteImage& image, std::string& error);

// Writes an 8-bit palette PNG with the first `paletteEntries` colours of
// `palette` (red, green, blue) to `path` ("-": standard output).
bool WritePalettePng(const std::string& path, int32_t width, int32_t height,
                     const uint8_t* pixels, const uint8_t* palette, int32_t paletteEntries,
                     std::string& error);
