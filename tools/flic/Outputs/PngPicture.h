// A PNG picture as an output of a command: built beside OUT and put in
// place when complete, as every output is (see OutputFile.h).
#pragma once

#include <cstdint>
#include <string>

// An 8-bit palette PNG at OUT ("-": standard output), not waited for on the
// disk: an export may write thousands of them. Entry `transparentIndex`,
// when 0 or more, is fully transparent.
bool WritePngOutput(const std::string& output, int32_t width, int32_t height,
                    const uint8_t* pixels, const uint8_t* palette, int32_t paletteEntries,
                    std::string& error, int transparentIndex = -1);
