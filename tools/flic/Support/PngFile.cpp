/*
 * Turns a libpng failure into a filled PngErrorSink and a jump to the caller, and drops warnings.
 */
#include "flic/Support/PngFile.h"

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngErrorSink*>(png_get_error_ptr(png));
    // Cuts messages to 199 characters.
    std::snprintf(sink->message, sizeof sink->message, "%s", message);
    sink->ioState = png_get_io_state(png);
    sink->chunkType = png_get_io_chunk_type(png);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}
