// PNG input through libpng. A picture is read as it is stored (palette
// indices with their colours and alpha, or 8-bit red, green, blue and
// alpha) and becomes a page as Picture.h says: palette PNGs as they are,
// grey and true-colour PNGs reduced to 256 colours with libimagequant,
// dithered unless asked not to be.
#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "flic/Support/PaletteImage.h"
#include "flic/Support/PixelBudget.h"

struct SourcePicture;

// Reads a PNG from `path` ("-": standard input) as it is stored: palette
// indices, or red, green, blue and alpha for every other kind. A picture of
// more than `mostPixels` pixels is refused before its rows are allocated.
// On failure returns false with a one-line reason in `error`. The samples
// go into the buffer `picture.samples` holds, grown where it is too small.
bool DecodePng(const std::string& path, SourcePicture& picture, std::string& error,
               uint64_t mostPixels = kDefaultPixelBudget);

// The same for a whole PNG file of `size` bytes already in memory, with the
// same errors as when it is read from its file.
bool DecodePngBytes(const uint8_t* bytes, size_t size, SourcePicture& picture, std::string& error,
                    uint64_t mostPixels = kDefaultPixelBudget);

// The same for a PNG that libpng reads through `read` (a libpng read
// function, which finds `io` with png_get_io_ptr and reports its own
// failures with png_error), out of at most `inputBytes` bytes.
bool DecodePngStream(png_rw_ptr read, void* io, uint64_t inputBytes, uint64_t mostPixels,
                     SourcePicture& picture, std::string& error);

// Reads a PNG and makes it a page as a picture of its own: palette PNGs as
// they are, others reduced to 256 colours.
bool ReadPng(const std::string& path, PaletteImage& image, std::string& error,
             bool dither = true);
