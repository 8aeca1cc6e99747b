// Fuzz target: palette files, as --palette FILE reads them (a palette PNG,
// a GIMP, JASC or RIFF palette, an Adobe colour table). A palette read
// must give 1 to 256 entries of 768 bytes; a refusal must say why. Any
// sanitizer report or leak aborts too.
#include <cstdlib>
#include <string>
#include <vector>

#include "../FuzzInput.h"
#include "flic/Pictures/PaletteFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = fuzzsupport::WriteInput("palette_fuzz", data, size);
    std::vector<uint8_t> palette;
    int count = -1;
    std::string error;
    if (ReadPaletteFile(path, palette, count, error)) {
        if (palette.size() != 768 || count < 1 || count > 256) std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
