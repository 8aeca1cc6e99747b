// A page's palette as a palette file, in each of the kinds that --palette
// FILE reads, told by OUT's ending: a GIMP palette (.gpl), a JASC palette
// (.pal, as Paint Shop Pro, Aseprite and Lospec write it), an Adobe colour
// table (.act: 768 bytes), a Lospec palette (.hex: one rrggbb a line) or a
// palette PNG (.png: 16 x 16 pixels, pixel i of entry i, row by row).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

enum class PaletteFormat { kGimp, kJasc, kAct, kHex, kPng };

// The kind of palette file that `path`'s ending names (in any case); none
// for another ending.
std::optional<PaletteFormat> PaletteFormatOf(const std::string& path);

// Writes the 256 colours of `palette` (red, green, blue) as a palette file
// of `format` at `output`, built beside it and put in place when complete;
// a GIMP palette is called `title`. False with the reason in `error`.
bool WritePaletteFile(const std::string& output, PaletteFormat format, const uint8_t* palette,
                      const std::string& title, std::string& error);
