// What the user asks of the pictures that become pages: their colours, their
// size, transparency, raw frames on standard input and the pixel budget.
#pragma once

#include <cstdint>
#include <string>

#include "flic/Pictures/Resize.h"
#include "flic/Support/PixelBudget.h"

// Which palette true-colour pictures are given.
enum class PaletteChoice {
    kPage,   // each its own, made by libimagequant
    kShared, // one for every page, from the colours of all pictures
    kFile,   // the colours of a palette file
};

// Raw frames on standard input: `width` x `height` pixels of `channels`
// bytes (3: red, green, blue; 4: and alpha). 0 channels: no raw input.
struct RawFormat {
    int32_t width = 0;
    int32_t height = 0;
    int channels = 0;
};

struct PictureOptions {
    // How grey and true-colour input is dithered when it gets its colours
    // (--dither, --dither ordered, --no-dither); palette PNGs that keep their
    // indices are never dithered.
    Dithering dithering = Dithering::kDiffusion;
    // --colors N: the most colours a palette made for grey and true-colour
    // input gives their opaque pixels, 2 to 256.
    int colours = 256;
    ResizeMode resize = ResizeMode::kRefuse;
    ResizeFilter filter = ResizeFilter::kAuto; // --filter
    uint32_t background = 0x000000;            // --background: the bars of --resize fit, 0xRRGGBB
    int transparent = -1; // --transparent N; -1: not given
    PaletteChoice palette = PaletteChoice::kPage;
    std::string paletteFile; // --palette FILE
    RawFormat raw;           // --raw WxH[:rgba]
    bool keepPartial = false; // --keep-partial: pages before a short last raw frame stay
    // --max-pixels N: a picture of more pixels (a GIF's screen, an APNG's
    // canvas) is refused before its pixels are allocated, and a stream
    // given as a picture is kept aside only as far as such a picture can
    // take (see kStreamBytesPerPixel).
    uint64_t pixelBudget = kDefaultPixelBudget;
};
