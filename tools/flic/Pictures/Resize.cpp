#include "flic/Pictures/Resize.h"

#include <algorithm>

namespace {

// A part of a picture, or of the page it goes into.
struct Area {
    int64_t left, top, width, height;
};

// The largest area of `outer`'s size that has the aspect `aspectWidth` :
// `aspectHeight`, centred in it: at least one pixel each way.
Area CentredArea(int64_t outerWidth, int64_t outerHeight, int64_t aspectWidth,
                 int64_t aspectHeight) {
    int64_t width = outerWidth, height = outerHeight;
    // Rounded to the nearest pixel: a × b / c + 1/2.
    if (aspectWidth * outerHeight > outerWidth * aspectHeight)
        height = std::max<int64_t>(1, (2 * outerWidth * aspectHeight + aspectWidth) /
                                          (2 * aspectWidth));
    else
        width = std::max<int64_t>(1, (2 * outerHeight * aspectWidth + aspectHeight) /
                                         (2 * aspectHeight));
    return {(outerWidth - width) / 2, (outerHeight - height) / 2, width, height};
}

// Copies `from` of `source` scaled into `to` of `target` (both `width`
// bytes a row), each target pixel taking the source pixel under its centre.
void ScaleNearest(const PaletteImage& source, const Area& from, PaletteImage& target,
                  const Area& to) {
    std::vector<int64_t> columns(size_t(to.width));
    for (int64_t x = 0; x < to.width; ++x)
        columns[size_t(x)] = from.left + (2 * x + 1) * from.width / (2 * to.width);
    for (int64_t y = 0; y < to.height; ++y) {
        int64_t sourceRow = from.top + (2 * y + 1) * from.height / (2 * to.height);
        const uint8_t* in = source.pixels.data() + size_t(sourceRow) * size_t(source.width);
        uint8_t* out = target.pixels.data() + size_t(to.top + y) * size_t(target.width) +
                       size_t(to.left);
        for (int64_t x = 0; x < to.width; ++x) out[x] = in[columns[size_t(x)]];
    }
}

} // namespace

bool FitPicture(PaletteImage& image, int32_t width, int32_t height, ResizeMode mode,
                std::string& error) {
    if (image.width == width && image.height == height) return true;
    switch (mode) {
    case ResizeMode::kRefuse:
        error = std::to_string(image.width) + " x " + std::to_string(image.height) +
                " pixels, but the pages are " + std::to_string(width) + " x " +
                std::to_string(height) + " (--resize fit, fill or stretch makes it fit)";
        return false;
    case ResizeMode::kStretch: return true;
    case ResizeMode::kFit:
    case ResizeMode::kFill: break;
    }
    PaletteImage fitted;
    fitted.width = width;
    fitted.height = height;
    fitted.palette = image.palette;
    fitted.pixels.assign(size_t(width) * size_t(height), 0);
    const Area whole{0, 0, image.width, image.height};
    const Area page{0, 0, width, height};
    if (mode == ResizeMode::kFit)
        ScaleNearest(image, whole, fitted, CentredArea(width, height, image.width, image.height));
    else
        ScaleNearest(image, CentredArea(image.width, image.height, width, height), fitted, page);
    image = std::move(fitted);
    return true;
}
