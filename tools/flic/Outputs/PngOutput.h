// PNG output through libpng: 8-bit palette pictures, written as they are.
#pragma once

#include <cstdint>
#include <string>

// Writes an 8-bit palette PNG with the first `paletteEntries` colours of
// `palette` (red, green, blue) to `path` ("-": standard output); entry
// `transparentIndex`, when 0 or more, fully transparent.
bool WritePalettePng(const std::string& path, int32_t width, int32_t height,
                     const uint8_t* pixels, const uint8_t* palette, int32_t paletteEntries,
                     std::string& error, int transparentIndex = -1);
