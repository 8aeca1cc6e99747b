// PNG input and output through libpng. Input is read as it is stored
// (palette indices with their colours and alpha, or 8-bit red, green, blue
// and alpha) and becomes a page as Picture.h says: palette PNGs as they
// are, grey and true-colour PNGs reduced to 256 colours with libimagequant,
// dithered unless asked not to be.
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

// What a picture whose size differs from the file's becomes.
enum class ResizeMode {
    kRefuse,  // nothing: the picture is refused
    kFit,     // scaled to fit inside, aspect kept, the rest colour 0
    kFill,    // scaled to cover, aspect kept, the overhang cut off evenly
    kStretch, // scaled to the file's size each way (by the module)
};

struct SourcePicture;

// Reads a PNG from `path` ("-": standard input) as it is stored: palette
// indices, or red, green, blue and alpha for every other kind. On failure
// returns false with a one-line reason in `error`. The samples go into the
// buffer `picture.samples` holds, grown where it is too small.
bool DecodePng(const std::string& path, SourcePicture& picture, std::string& error);

// Reads a PNG and makes it a page as a picture of its own: palette PNGs as
// they are, others reduced to 256 colours.
bool ReadPng(const std::string& path, PaletteImage& image, std::string& error,
             bool dither = true);

// Makes `image` `width` x `height` as `mode` says: fit and fill scale it
// here (nearest neighbour); stretch leaves it to the module, which scales a
// page to the file's size. False, with a reason naming both sizes in
// `error`, when the sizes differ and `mode` is kRefuse.
bool FitPicture(PaletteImage& image, int32_t width, int32_t height, ResizeMode mode,
                std::string& error);

// Writes an 8-bit palette PNG with the first `paletteEntries` colours of
// `palette` (red, green, blue) to `path` ("-": standard output); entry
// `transparentIndex`, when 0 or more, fully transparent.
bool WritePalettePng(const std::string& path, int32_t width, int32_t height,
                     const uint8_t* pixels, const uint8_t* palette, int32_t paletteEntries,
                     std::string& error, int transparentIndex = -1);
