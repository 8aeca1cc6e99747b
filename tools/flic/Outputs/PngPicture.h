// A PNG picture as an output of a command: built beside OUT and put in
// place when complete, as every output is (see OutputFile.h).
#pragma once

#include <cstdint>
#include <string>

#include "flic/Outputs/PngOutput.h"

// A palette PNG at OUT ("-": standard output), as WritePalettePng writes
// it, not waited for on the disk: an export may write thousands of them.
bool WritePngOutput(const std::string& output, int32_t width, int32_t height,
                    const uint8_t* pixels, const uint8_t* palette, int32_t paletteEntries,
                    std::string& error, int transparentIndex = -1,
                    PngPalette layout = PngPalette::kShownColours);
