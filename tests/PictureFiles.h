// Pictures the tests hand to flic and read back from it: pictures of red,
// green, blue and alpha through libpng, GIFs of chosen frames through
// giflib (a test that writes them links giflib), and the colour of a
// palette entry of the pages flic decode gives.
#pragma once

#include <gif_lib.h>
#include <png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "HostRun.h"
#include "support/TestSupport.h"

namespace hosttest {

// A picture of red, green, blue and alpha samples.
struct RgbaPicture {
    int width = 0;
    int height = 0;
    Bytes samples;
    uint32_t At(int x, int y) const {
        const uint8_t* p = &samples[size_t(4 * (y * width + x))];
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
};

// The picture as a PNG of red, green, blue and alpha.
inline void WriteRgbaPng(const std::string& path, const RgbaPicture& picture) {
    WriteRgbaPng(path, picture.width, picture.height, picture.samples);
}

// A PNG as red, green, blue and alpha, through libpng; no samples when it
// cannot be read.
inline RgbaPicture ReadRgbaPng(const std::string& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    RgbaPicture picture;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return picture;
    png.format = PNG_FORMAT_RGBA;
    picture.width = int(png.width);
    picture.height = int(png.height);
    picture.samples.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, picture.samples.data(), 0, nullptr))
        picture.samples.clear();
    return picture;
}

// Entry `index` of a palette of red, green, blue bytes as 0xRRGGBB.
inline uint32_t EntryColour(const Bytes& palette, int index) {
    return uint32_t(palette[size_t(3 * index)]) << 16 |
           uint32_t(palette[size_t(3 * index + 1)]) << 8 | palette[size_t(3 * index + 2)];
}

struct GifImage {
    int left, top, width, height;
    int delayCentiseconds;
    int disposal;
    int transparent; // -1: none
    std::vector<uint8_t> indices;
};

// A GIF of 8 x 6 pixels (or another screen) with a global table of four
// colours; image i has the colour table localTables[i] of its own where
// that is given and not empty (a power of two colours).
inline void WriteGif(const std::string& path, const std::vector<GifImage>& images, int width = 8,
              int height = 6, const std::vector<std::vector<GifColorType>>& localTables = {}) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    ASSERT_NE(gif, nullptr);
    EGifSetGifVersion(gif, true);
    const GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    ASSERT_EQ(EGifPutScreenDesc(gif, width, height, 2, 0, map), GIF_OK);
    for (size_t i = 0; i < images.size(); ++i) {
        const GifImage& image = images[i];
        GraphicsControlBlock control{};
        control.DisposalMode = image.disposal;
        control.DelayTime = image.delayCentiseconds;
        control.TransparentColor = image.transparent;
        GifByteType extension[4];
        size_t length = EGifGCBToExtension(&control, extension);
        ASSERT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension), GIF_OK);
        const std::vector<GifColorType>* table =
            i < localTables.size() && !localTables[i].empty() ? &localTables[i] : nullptr;
        ColorMapObject* local =
            table ? GifMakeMapObject(int(table->size()), table->data()) : nullptr;
        const int described = EGifPutImageDesc(gif, image.left, image.top, image.width,
                                               image.height, false, local);
        GifFreeMapObject(local);
        ASSERT_EQ(described, GIF_OK);
        std::vector<GifPixelType> row(size_t(image.width));
        for (int y = 0; y < image.height; ++y) {
            std::copy_n(image.indices.begin() + y * image.width, image.width, row.begin());
            ASSERT_EQ(EGifPutLine(gif, row.data(), image.width), GIF_OK);
        }
    }
    GifFreeMapObject(map);
    ASSERT_EQ(EGifCloseFile(gif, &error), GIF_OK);
}

} // namespace hosttest
