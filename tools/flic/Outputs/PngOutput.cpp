#include "flic/Outputs/PngOutput.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "flic/Support/PngFile.h"

namespace {

struct WriteStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteStructs() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// Writes header, palette and rows. A libpng error jumps back to the setjmp
// here; every C++ object it could cross lives in the caller, so nothing is
// skipped that needs destroying.
bool EncodeRows(png_structp png, png_infop info, FILE* file, int32_t width, int32_t height,
                png_bytep const* rows, const png_color* colours, int32_t paletteEntries,
                int transparentIndex) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, colours, paletteEntries);
    // The entries up to the transparent one get an alpha; the rest are opaque.
    if (transparentIndex >= 0 && transparentIndex < paletteEntries) {
        png_byte alpha[256];
        std::fill(alpha, alpha + 256, png_byte(255));
        alpha[transparentIndex] = 0;
        png_set_tRNS(png, info, alpha, transparentIndex + 1, nullptr);
    }
    // Palette images compress best, and fastest, without row filters.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows));
    png_write_end(png, nullptr);
    return true;
}

} // namespace

bool WritePalettePng(const std::string& path, int32_t width, int32_t height,
                     const uint8_t* pixels, const uint8_t* palette, int32_t paletteEntries,
                     std::string& error, int transparentIndex) {
    std::vector<png_color> colours(static_cast<size_t>(paletteEntries));
    for (int32_t c = 0; c < paletteEntries; ++c)
        colours[size_t(c)] = {palette[3 * c], palette[3 * c + 1], palette[3 * c + 2]};
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y)
        rows[size_t(y)] = const_cast<png_bytep>(pixels + size_t(y) * size_t(width));

    StdioFile file(path, true);
    if (!file.get()) {
        error = std::strerror(errno);
        return false;
    }
    PngErrorSink sink;
    WriteStructs structs;
    structs.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, OnPngError, OnPngWarning);
    if (structs.png) structs.info = png_create_info_struct(structs.png);
    bool written = structs.info && EncodeRows(structs.png, structs.info, file.get(), width, height,
                                              rows.data(), colours.data(), paletteEntries,
                                              transparentIndex);
    if (!written) {
        error = structs.info ? std::string("cannot write PNG: ") + sink.message : "out of memory";
    } else if (!file.Finish()) {
        error = std::strerror(errno);
        written = false;
    }
    if (!written && path != "-") {
        file.Finish();
        std::remove(path.c_str());
    }
    return written;
}
