// A PNG written a row at a time through libpng, for pictures made as they
// are written (a sprite sheet, a band of pages at a time): 8-bit palette
// pictures, or true colour with or without alpha.
#pragma once

#include <png.h>

#include <cstdint>
#include <memory>
#include <string>

#include "flic/Support/PngFile.h"

// libpng takes pictures of at most this many pixels across and down unless
// told otherwise, and so do the programs that read them with it.
constexpr uint32_t kLargestPngSide = PNG_USER_WIDTH_MAX;

class PngRowWriter {
public:
    enum class Kind {
        kPalette, // a byte a pixel, an index of the palette
        kRgb,     // red, green, blue
        kRgba,    // red, green, blue, alpha
    };

    PngRowWriter() = default;
    ~PngRowWriter();
    PngRowWriter(const PngRowWriter&) = delete;
    PngRowWriter& operator=(const PngRowWriter&) = delete;

    // Starts the picture in the file at `path`: `width` x `height` pixels of
    // `kind`; a palette picture has the first `entries` colours of `palette`
    // (red, green, blue), entry `transparentIndex` (when 0 or more) fully
    // transparent. False with the reason in `error`.
    bool Begin(const std::string& path, uint32_t width, uint32_t height, Kind kind,
               const uint8_t* palette, int entries, int transparentIndex, std::string& error);
    // The next row, top row first: width pixels of the kind begun.
    bool WriteRow(const uint8_t* row, std::string& error);
    // Ends the picture after its last row and closes the file.
    bool Finish(std::string& error);

private:
    bool Failed(std::string& error);

    std::unique_ptr<StdioFile> file_;
    PngErrorSink sink_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};
