#include "flic/Pictures/Resize.h"

#include <dlfcn.h>

extern "C" {
#include <libswscale/swscale.h>
#include <libswscale/version_major.h>
}

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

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

// Copies `from` of `source` scaled into `to` of `target` (`bytes` bytes a
// pixel, rows of their pictures' widths), each target pixel taking the
// source pixel under its centre.
void ScaleNearest(const uint8_t* source, int64_t sourceWidth, const Area& from, uint8_t* target,
                  int64_t targetWidth, const Area& to, size_t bytes) {
    std::vector<int64_t> columns(size_t(to.width));
    for (int64_t x = 0; x < to.width; ++x)
        columns[size_t(x)] = from.left + (2 * x + 1) * from.width / (2 * to.width);
    for (int64_t y = 0; y < to.height; ++y) {
        const int64_t sourceRow = from.top + (2 * y + 1) * from.height / (2 * to.height);
        const uint8_t* in = source + size_t(sourceRow * sourceWidth) * bytes;
        uint8_t* out = target + size_t((to.top + y) * targetWidth + to.left) * bytes;
        for (int64_t x = 0; x < to.width; ++x)
            std::copy_n(in + size_t(columns[size_t(x)]) * bytes, bytes, out + size_t(x) * bytes);
    }
}

// sRGB and linear light as 16-bit values, for one resampling: a table for
// each way (the one back gives every 16-bit value its nearest sRGB code,
// rounded in sRGB).
class LinearLight {
public:
    LinearLight() : fromLinear_(65536) {
        for (int code = 0; code < 256; ++code)
            toLinear_[size_t(code)] = uint16_t(std::lround(Linear(code / 255.0) * 65535));
        int code = 0;
        for (int value = 0; value < 65536; ++value) {
            // Past the middle between this code and the next, in sRGB.
            while (code < 255 && value > Linear((code + 0.5) / 255.0) * 65535) ++code;
            fromLinear_[size_t(value)] = uint8_t(code);
        }
    }
    uint16_t ToLinear(uint8_t code) const { return toLinear_[code]; }
    uint8_t FromLinear(uint16_t value) const { return fromLinear_[value]; }

private:
    static double Linear(double encoded) {
        return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
    }
    uint16_t toLinear_[256];
    std::vector<uint8_t> fromLinear_;
};

// libswscale, loaded the first time a picture is resampled rather than
// with the program: it brings a score of libraries (libavutil, and the
// video and X libraries that libavutil links) that every command would
// otherwise load at its start, most of them to scale nothing.
struct Swscale {
    decltype(&sws_getContext) getContext = nullptr;
    decltype(&sws_scale) scale = nullptr;
    decltype(&sws_freeContext) freeContext = nullptr;
    std::string error; // why it could not be loaded; empty: loaded
};

const Swscale& LoadedSwscale() {
    static const Swscale library = [] {
        Swscale loaded;
        const std::string name = "libswscale.so." + std::to_string(LIBSWSCALE_VERSION_MAJOR);
        void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle) {
            loaded.getContext =
                reinterpret_cast<decltype(&sws_getContext)>(dlsym(handle, "sws_getContext"));
            loaded.scale = reinterpret_cast<decltype(&sws_scale)>(dlsym(handle, "sws_scale"));
            loaded.freeContext =
                reinterpret_cast<decltype(&sws_freeContext)>(dlsym(handle, "sws_freeContext"));
        }
        if (!loaded.getContext || !loaded.scale || !loaded.freeContext) {
            const char* reason = dlerror();
            loaded.error = "cannot scale true-colour pictures: " +
                           (reason ? std::string(reason) : "cannot load " + name);
        }
        return loaded;
    }();
    return library;
}

struct ScalerDeleter {
    void operator()(SwsContext* context) const { LoadedSwscale().freeContext(context); }
};

// One channel of a picture as 16-bit samples, rows padded to 64 bytes and
// the block followed by 64 spare bytes, as libswscale's vector code may
// read a little past a row's end.
struct Plane {
    Plane(int64_t width, int64_t height)
        : stride(int((2 * width + 63) / 64 * 64)),
          samples(size_t(stride / 2) * size_t(height) + 32, 0) {}
    uint16_t* Row(int64_t y) { return samples.data() + size_t(y) * size_t(stride / 2); }
    const uint16_t* Row(int64_t y) const {
        return samples.data() + size_t(y) * size_t(stride / 2);
    }
    int stride; // bytes
    std::vector<uint16_t> samples;
};

// Scales one channel of `from` pixels to `to` pixels through libswscale,
// in steps: libswscale refuses to scale by too much at once (a pixel to
// 7,000, say), so a step it refuses becomes two, through the size between
// them (each side the geometric mean), as often as it takes.
class PlaneScaler {
public:
    struct Size {
        int width, height;
    };

    // False when even steps of twice the size are refused: libswscale has
    // no memory for them.
    bool Plan(Size from, Size to, int flags) {
        if (context_.size() > 16) return false;
        std::unique_ptr<SwsContext, ScalerDeleter> context(LoadedSwscale().getContext(
            from.width, from.height, AV_PIX_FMT_GRAY16, to.width, to.height, AV_PIX_FMT_GRAY16,
            flags, nullptr, nullptr, nullptr));
        if (context) {
            context_.push_back(std::move(context));
            planes_.emplace_back(to.width, to.height);
            sizes_.push_back(to);
            return true;
        }
        auto between = [](int a, int b) { return int(std::lround(std::sqrt(double(a) * b))); };
        const Size middle{between(from.width, to.width), between(from.height, to.height)};
        const bool smaller = std::abs(middle.width - from.width) + std::abs(middle.height - from.height) > 0 &&
                             std::abs(middle.width - to.width) + std::abs(middle.height - to.height) > 0;
        return smaller && Plan(from, middle, flags) && Plan(middle, to, flags);
    }

    // Scales `in` (from's size) into the last plane, which it returns.
    const Plane* Scale(const Plane& in, int height) {
        const Plane* source = &in;
        for (size_t step = 0; step < context_.size(); ++step) {
            const uint8_t* sourcePlanes[4] = {
                reinterpret_cast<const uint8_t*>(source->samples.data())};
            const int sourceStrides[4] = {source->stride};
            uint8_t* targetPlanes[4] = {reinterpret_cast<uint8_t*>(planes_[step].samples.data())};
            const int targetStrides[4] = {planes_[step].stride};
            if (LoadedSwscale().scale(context_[step].get(), sourcePlanes, sourceStrides, 0,
                                      height, targetPlanes, targetStrides) != sizes_[step].height)
                return nullptr;
            height = sizes_[step].height;
            source = &planes_[step];
        }
        return source;
    }

private:
    std::vector<std::unique_ptr<SwsContext, ScalerDeleter>> context_;
    std::vector<Plane> planes_; // each step's result
    std::vector<Size> sizes_;
};

// Resamples `from` of `picture` (3 or 4 channels) into `to` of `out`
// (`width` pixels a row, red, green, blue and alpha each), one channel at a
// time as 16-bit samples. Area averaging works in linear light, where the
// average of two colours is the light they give together; Lanczos in sRGB,
// where its overshoot at edges stays as small as it looks. Colours are
// weighted by their alpha while they are scaled, so that a transparent
// pixel's colour does not bleed into its neighbours. libswscale's
// failures are failures to allocate: every size it is asked for is valid.
void Resample(const SourcePicture& picture, const Area& from, uint8_t* out, int64_t width,
              const Area& to, bool area) {
    PlaneScaler scaler;
    if (!scaler.Plan({int(from.width), int(from.height)}, {int(to.width), int(to.height)},
                     (area ? SWS_AREA : SWS_LANCZOS) | SWS_ACCURATE_RND))
        throw std::bad_alloc();
    std::unique_ptr<LinearLight> light = area ? std::make_unique<LinearLight>() : nullptr;
    const int channels = picture.channels;
    auto sampleAt = [&](int64_t x, int64_t y) {
        return picture.samples.data() +
               size_t((from.top + y) * picture.width + from.left + x) * size_t(channels);
    };
    bool opaque = channels == 3;
    if (!opaque) {
        opaque = true;
        for (int64_t y = 0; y < from.height && opaque; ++y)
            for (int64_t x = 0; x < from.width && opaque; ++x) opaque = sampleAt(x, y)[3] == 255;
    }
    Plane in(from.width, from.height);
    auto scale = [&] {
        const Plane* scaled = scaler.Scale(in, int(from.height));
        if (!scaled) throw std::bad_alloc();
        return scaled;
    };
    auto target = [&](int64_t x, int64_t y) {
        return out + size_t((to.top + y) * width + to.left + x) * 4;
    };
    // Alpha first: the colours are then divided by it again.
    std::vector<uint16_t> alpha;
    if (!opaque) {
        for (int64_t y = 0; y < from.height; ++y)
            for (int64_t x = 0; x < from.width; ++x)
                in.Row(y)[x] = uint16_t(sampleAt(x, y)[3] * 257);
        const Plane* scaled = scale();
        alpha.resize(size_t(to.width) * size_t(to.height));
        for (int64_t y = 0; y < to.height; ++y)
            for (int64_t x = 0; x < to.width; ++x) {
                alpha[size_t(y * to.width + x)] = scaled->Row(y)[x];
                target(x, y)[3] = uint8_t((scaled->Row(y)[x] + 128) / 257);
            }
    } else {
        for (int64_t y = 0; y < to.height; ++y)
            for (int64_t x = 0; x < to.width; ++x) target(x, y)[3] = 255;
    }
    for (int k = 0; k < 3; ++k) {
        for (int64_t y = 0; y < from.height; ++y)
            for (int64_t x = 0; x < from.width; ++x) {
                const uint8_t* sample = sampleAt(x, y);
                uint32_t value = light ? light->ToLinear(sample[k]) : uint32_t(sample[k]) * 257;
                if (!opaque) value = (value * sample[3] + 127) / 255;
                in.Row(y)[x] = uint16_t(value);
            }
        const Plane* scaled = scale();
        for (int64_t y = 0; y < to.height; ++y)
            for (int64_t x = 0; x < to.width; ++x) {
                uint32_t value = scaled->Row(y)[x];
                if (!opaque) {
                    const uint32_t weight = alpha[size_t(y * to.width + x)];
                    value = weight == 0
                                ? 0
                                : std::min<uint32_t>(65535, (value * 65535 + weight / 2) / weight);
                }
                target(x, y)[k] = light ? light->FromLinear(uint16_t(value))
                                        : uint8_t((value + 128) / 257);
            }
    }
}

} // namespace

uint8_t BackgroundEntry(SourcePicture& picture, uint32_t background) {
    const uint8_t colour[3] = {uint8_t(background >> 16), uint8_t(background >> 8),
                               uint8_t(background)};
    const int count = std::clamp(picture.paletteCount, 0, 256);
    for (int c = 0; c < count; ++c)
        if (picture.alpha[size_t(c)] >= kOpaqueAlpha &&
            std::equal(colour, colour + 3, &picture.palette[size_t(3 * c)]))
            return uint8_t(c);
    std::bitset<256> used;
    for (uint8_t index : picture.samples) used.set(index);
    for (int c = 0; c < 256; ++c)
        if (!used[size_t(c)]) {
            std::copy(colour, colour + 3, &picture.palette[size_t(3 * c)]);
            picture.alpha[size_t(c)] = 255;
            picture.paletteCount = std::max(picture.paletteCount, c + 1);
            return uint8_t(c);
        }
    int best = 0;
    long bestDistance = -1;
    for (int c = 0; c < 256; ++c) {
        if (picture.alpha[size_t(c)] < kOpaqueAlpha) continue;
        long distance = 0;
        for (int k = 0; k < 3; ++k) {
            const long d = long(picture.palette[size_t(3 * c + k)]) - colour[k];
            distance += d * d;
        }
        if (bestDistance < 0 || distance < bestDistance) best = c, bestDistance = distance;
    }
    return uint8_t(best);
}

std::string OtherSizeRefusal(int64_t width, int64_t height, int64_t pageWidth,
                             int64_t pageHeight) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels, but the pages are " +
           std::to_string(pageWidth) + " x " + std::to_string(pageHeight) +
           " (--resize fit, fill or stretch makes it fit)";
}

bool FitSource(SourcePicture& picture, int32_t width, int32_t height, const Fitting& fitting,
               std::string& error) {
    if (picture.width == width && picture.height == height) return true;
    const bool paletted = picture.channels == 1;
    switch (fitting.mode) {
    case ResizeMode::kRefuse:
        error = OtherSizeRefusal(picture.width, picture.height, width, height);
        return false;
    case ResizeMode::kStretch:
        if (paletted) return true;
        break;
    case ResizeMode::kFit:
    case ResizeMode::kFill: break;
    }
    const Area whole{0, 0, picture.width, picture.height};
    const Area page{0, 0, width, height};
    Area from = whole, to = page;
    if (fitting.mode == ResizeMode::kFit)
        to = CentredArea(width, height, picture.width, picture.height);
    else if (fitting.mode == ResizeMode::kFill)
        from = CentredArea(picture.width, picture.height, width, height);

    const size_t pixels = size_t(width) * size_t(height);
    std::vector<uint8_t> fitted;
    if (paletted) {
        fitted.assign(pixels, to.width < width || to.height < height
                                  ? BackgroundEntry(picture, fitting.background)
                                  : 0);
        ScaleNearest(picture.samples.data(), picture.width, from, fitted.data(), width, to, 1);
    } else {
        // Red, green, blue and alpha; the bars opaque in the background colour.
        fitted.resize(4 * pixels);
        for (size_t i = 0; i < pixels; ++i) {
            fitted[4 * i] = uint8_t(fitting.background >> 16);
            fitted[4 * i + 1] = uint8_t(fitting.background >> 8);
            fitted[4 * i + 2] = uint8_t(fitting.background);
            fitted[4 * i + 3] = 255;
        }
        const bool grows = to.width > from.width || to.height > from.height;
        if (fitting.filter == ResizeFilter::kNearest) {
            if (picture.channels == 4) {
                ScaleNearest(picture.samples.data(), picture.width, from, fitted.data(), width, to,
                             4);
            } else {
                std::vector<uint8_t> scaled(3 * size_t(to.width) * size_t(to.height));
                const Area all{0, 0, to.width, to.height};
                ScaleNearest(picture.samples.data(), picture.width, from, scaled.data(), to.width,
                             all, 3);
                for (int64_t y = 0; y < to.height; ++y)
                    for (int64_t x = 0; x < to.width; ++x)
                        std::copy_n(&scaled[size_t(3 * (y * to.width + x))], 3,
                                    &fitted[size_t(4 * ((to.top + y) * width + to.left + x))]);
            }
        } else {
            if (const std::string& missing = LoadedSwscale().error; !missing.empty()) {
                error = missing;
                return false;
            }
            Resample(picture, from, fitted.data(), width, to,
                     fitting.filter == ResizeFilter::kArea ||
                         (fitting.filter == ResizeFilter::kAuto && !grows));
        }
        picture.channels = 4;
    }
    picture.samples = std::move(fitted);
    picture.width = width;
    picture.height = height;
    return true;
}
