/*
 * Streams a PNG to a file row by row. Begin opens the file and writes what comes before the
 * pixels, WriteRow hands libpng one row, and Finish ends the picture; they must come in that
 * order, as the later ones use the structs and the file Begin left in the writer. libpng reports
 * an error by a long jump, which the free functions turn into a false return, and Failed then
 * takes the text from the sink.
 */
#include "flic/Outputs/PngRows.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace {

// Each step runs under its own setjmp: a libpng error jumps back to the
// step that made the call. No object that needs destroying lives in these
// frames; what the steps use lives in the writer.
bool StartPicture(png_structp png, png_infop info, FILE* file, uint32_t width, uint32_t height,
                  int colourType, const png_color* colours, int entries, const png_byte* alpha,
                  int alphaEntries) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, colours, entries);
        if (alphaEntries > 0) png_set_tRNS(png, info, alpha, alphaEntries, nullptr);
        // Palette pictures compress best, and fastest, without row filters.
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    }
    png_write_info(png, info);
    return true;
}

bool PutRow(png_structp png, const uint8_t* row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_row(png, row);
    return true;
}

bool EndPicture(png_structp png) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_end(png, nullptr);
    return true;
}

} // namespace

// Also runs after a Begin that stopped halfway, when png_ may exist without info_.
PngRowWriter::~PngRowWriter() {
    if (png_) png_destroy_write_struct(&png_, info_ ? &info_ : nullptr);
}

bool PngRowWriter::Failed(std::string& error) {
    error = std::string("cannot write PNG: ") + sink_.message;
    return false;
}

bool PngRowWriter::Begin(const std::string& path, uint32_t width, uint32_t height, Kind kind,
                         const uint8_t* palette, int entries, int transparentIndex,
                         std::string& error) {
    file_ = std::make_unique<StdioFile>(path, true);
    if (!file_->get()) {
        error = std::strerror(errno);
        return false;
    }
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink_, OnPngError, OnPngWarning);
    if (png_) info_ = png_create_info_struct(png_);
    // One test covers both allocations: info_ stays null when png_ could not be made.
    if (!info_) {
        error = "out of memory";
        return false;
    }
    // Kept in this frame and not in StartPicture, so that a jump out of libpng does not pass over
    // its destructor.
    std::vector<png_color> colours;
    // Filled only for a transparent entry; otherwise alphaEntries stays 0 and StartPicture does
    // not use it.
    png_byte alpha[256];
    int alphaEntries = 0;
    int colourType = kind == Kind::kRgb    ? PNG_COLOR_TYPE_RGB
                     : kind == Kind::kRgba ? PNG_COLOR_TYPE_RGB_ALPHA
                                           : PNG_COLOR_TYPE_PALETTE;
    if (kind == Kind::kPalette) {
        for (int c = 0; c < entries; ++c)
            colours.push_back({palette[3 * c], palette[3 * c + 1], palette[3 * c + 2]});
        // The entries up to the transparent one get an alpha; the rest are opaque.
        if (transparentIndex >= 0 && transparentIndex < entries) {
            std::fill(alpha, alpha + 256, png_byte(255));
            alpha[transparentIndex] = 0;
            // A transparentIndex of 5 passes six bytes: five of 255, then a 0.
            alphaEntries = transparentIndex + 1;
        }
    }
    if (!StartPicture(png_, info_, file_->get(), width, height, colourType, colours.data(),
                      entries, alpha, alphaEntries))
        return Failed(error);
    return true;
}

bool PngRowWriter::WriteRow(const uint8_t* row, std::string& error) {
    return PutRow(png_, row) || Failed(error);
}

bool PngRowWriter::Finish(std::string& error) {
    if (!EndPicture(png_)) return Failed(error);
    // Bytes still buffered may meet a full disk only now.
    if (!file_->Finish()) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}
