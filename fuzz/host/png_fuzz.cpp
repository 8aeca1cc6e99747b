// Fuzz target: PNG input as create reads a picture. The input, its chunk
// checksums mended so that mutations reach what lies behind them, is
// written to a file and decoded as it is stored (DecodePng); a small
// picture is then made a page (MakePage) twice, as it comes and with a key
// index for its transparent pixels. A picture whose size and samples
// disagree, or a page whose pixels or palette are not those of its size,
// aborts; so does any sanitizer report or leak.
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../FuzzInput.h"
#include "flic/Pictures/Picture.h"
#include "flic/Pictures/PngInput.h"

namespace {

// Larger pictures are decoded but not made pages: colour reduction takes
// time with every pixel, and it is not the reader under test.
constexpr uint64_t kMostPagePixels = 1u << 16;

uint32_t Big32(const uint8_t* at) {
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

// Rewrites the checksum of every whole chunk after the signature to match
// its type and data; libpng refuses a critical chunk whose checksum is
// wrong, which nearly every mutation of it would be.
std::vector<uint8_t> WithMendedChecksums(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const uint64_t length = Big32(&bytes[at]);
        if (length > bytes.size() - at - 12) break;
        const uint32_t sum = uint32_t(crc32(0, &bytes[at + 4], uInt(4 + length)));
        for (int i = 0; i < 4; ++i) bytes[at + 8 + length + i] = uint8_t(sum >> (24 - 8 * i));
        at += 12 + length;
    }
    return bytes;
}

void RequirePage(const SourcePicture& picture, const MadePage& page) {
    const PaletteImage& image = page.image;
    if (image.width != picture.width || image.height != picture.height ||
        image.pixels.size() != size_t(image.width) * size_t(image.height) ||
        image.palette.size() != 768)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes = WithMendedChecksums(data, size);
    const char* path = fuzzsupport::WriteInput("png_fuzz", bytes.data(), bytes.size());
    SourcePicture picture;
    std::string error;
    if (!DecodePng(path, picture, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    const uint64_t pixels = uint64_t(picture.width) * uint64_t(picture.height);
    if (picture.width <= 0 || picture.height <= 0 ||
        (picture.channels != 1 && picture.channels != 4) ||
        picture.samples.size() != pixels * uint64_t(picture.channels) ||
        picture.palette.size() != 768 || picture.paletteCount < 0 || picture.paletteCount > 256)
        std::abort();
    if (pixels > kMostPagePixels) return 0;

    // The key index and dithering vary with the picture, so that both kinds
    // of page, and each way of dithering, occur for every kind of PNG.
    for (int keyed = 0; keyed < 2; ++keyed) {
        SourcePicture source = picture;
        Colouring colouring;
        constexpr Dithering kWays[] = {Dithering::kNone, Dithering::kDiffusion,
                                       Dithering::kOrdered};
        colouring.dithering = kWays[picture.width % 3];
        colouring.transparent = keyed ? int(picture.height % 256) : -1;
        MadePage page;
        if (MakePage(source, colouring, page, error)) RequirePage(picture, page);
        else if (error.empty()) std::abort();
    }
    return 0;
}
