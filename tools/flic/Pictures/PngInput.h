// PNG input through libpng. A picture is read as it is stored (palette
// indices with their colours and alpha, or 8-bit red, green, blue and
// alpha) and becomes a page as Picture.h says: palette PNGs as they are,
// grey and true-colour PNGs reduced to 256 colours with libimagequant,
// dithered unless asked not to be.
#pragma once

#include <string>

#include "flic/Support/PaletteImage.h"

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
