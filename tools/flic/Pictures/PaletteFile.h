// Palette files, for --palette FILE: a palette PNG, a GIMP palette (.gpl),
// a JASC or a Microsoft RIFF palette (.pal), or an Adobe colour table
// (.act: 768 bytes of red, green, blue, maybe followed by a count and a
// transparent index), or a Lospec palette (.hex: one RRGGBB a line). The
// kind is told by the contents, not the name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads `path` into `palette` (768 bytes: red, green, blue; entries past
// the file's stay black) and the number of entries the file gives into
// `count` (1 to 256). False with a one-line reason in `error`.
bool ReadPaletteFile(const std::string& path, std::vector<uint8_t>& palette, int& count,
                     std::string& error);
