/*
 * Sends a palette PNG straight to standard output, or through a temporary file that is delivered
 * to the output once the picture is written.
 */
#include "flic/Outputs/PngPicture.h"

#include "flic/FileSafety/OutputFile.h"
#include "flic/Outputs/PngOutput.h"

bool WritePngOutput(const std::string& output, int32_t width, int32_t height,
                    const uint8_t* pixels, const uint8_t* palette, int32_t paletteEntries,
                    std::string& error, int transparentIndex) {
    if (output == "-")
        return WritePalettePng(output, width, height, pixels, palette, paletteEntries, error,
                               transparentIndex);
    TempFile file;
    // The chain stops at the first failure, so a picture that failed is not delivered.
    return CreateOutputFile(output, file, error) &&
           WritePalettePng(file.path(), width, height, pixels, palette, paletteEntries, error,
                           transparentIndex) &&
           DeliverOutputFile(file, output, true, error, TempFile::Sync::kNone);
}
