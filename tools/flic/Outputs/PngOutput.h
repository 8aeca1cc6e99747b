// PNG output: palette pictures, written by a small writer around libdeflate
// (one deflate call for the whole image data, on the caller's thread).
#pragma once

#include <cstdint>
#include <string>

// The palette a PNG carries.
enum class PngPalette {
    // Only the colours the pixels show, numbered from 0 in the order of
    // their entries in the picture's palette; an entry whose colour an
    // earlier shown entry already gives is merged into it. The pixels keep
    // their colours and transparency, and their indices only where they show
    // entries 0 to N - 1 of distinct colours.
    kShownColours,
    // Every entry given, with the pixels' own indices.
    kAsGiven,
};

// Writes a palette PNG of `pixels` (top row first, `width` bytes a row, each
// naming one of the first `paletteEntries` colours of `palette`: red, green,
// blue) to `path` ("-": standard output); entry `transparentIndex`, when 0
// or more, fully transparent. The pixels take the fewest bits (1, 2, 4 or
// 8) that number the PNG's palette entries.
bool WritePalettePng(const std::string& path, int32_t width, int32_t height,
                     const uint8_t* pixels, const uint8_t* palette, int32_t paletteEntries,
                     std::string& error, int transparentIndex = -1,
                     PngPalette layout = PngPalette::kShownColours);
