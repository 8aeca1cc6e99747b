// In-place resizing: nearest neighbour for palette images, area averaging
// (a box filter with exact fractional coverage) for true-colour images.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "KernelInternal.h"

namespace {

// Source pixel under the centre of each target pixel.
void ResizeNearest(const BitmapRecord* source, uint8_t* pixels, int32_t width, int32_t height,
                   int32_t bytesPerLine) {
    for (int64_t y = 0; y < height; ++y) {
        int64_t sourceRow = (2 * y + 1) * source->height / (2 * int64_t(height));
        const uint8_t* in = kern::RowAt(source, sourceRow);
        uint8_t* out = pixels + y * bytesPerLine;
        for (int64_t x = 0; x < width; ++x) out[x] = in[(2 * x + 1) * source->width / (2 * int64_t(width))];
    }
}

// One target pixel's share of the source along one axis: target pixel t
// covers [t × from, (t + 1) × from) and source pixel s covers
// [s × to, (s + 1) × to), both in units of 1 / to source pixels, so the
// overlaps are integers that sum to `from` for every target pixel.
struct Span {
    int64_t first; // first source pixel
    int64_t count; // source pixels touched
    int64_t weightsAt; // index of the first weight
};

bool BuildSpans(int64_t from, int64_t to, std::unique_ptr<Span[]>& spans,
                std::unique_ptr<int64_t[]>& weights) {
    spans.reset(new (std::nothrow) Span[size_t(to)]);
    weights.reset(new (std::nothrow) int64_t[size_t(to + from)]);
    if (!spans || !weights) return false;
    int64_t used = 0;
    for (int64_t t = 0; t < to; ++t) {
        int64_t begin = t * from, end = (t + 1) * from;
        int64_t first = begin / to, last = (end - 1) / to;
        spans[t] = Span{first, last - first + 1, used};
        for (int64_t s = first; s <= last; ++s)
            weights[used++] = std::min(end, (s + 1) * to) - std::max(begin, s * to);
    }
    return true;
}

bool ResizeArea(const BitmapRecord* source, uint8_t* pixels, int32_t width, int32_t height,
                int32_t bytesPerLine) {
    const int64_t channels = source->bitsPerPixel / 8;
    std::unique_ptr<Span[]> columns, rows;
    std::unique_ptr<int64_t[]> columnWeights, rowWeights;
    if (!BuildSpans(source->width, width, columns, columnWeights) ||
        !BuildSpans(source->height, height, rows, rowWeights))
        return false;
    // Each source row filtered across, once; values scaled by the source width.
    const int64_t lineValues = int64_t(width) * channels;
    std::unique_ptr<uint64_t[]> across(new (std::nothrow) uint64_t[size_t(lineValues * source->height)]);
    std::unique_ptr<uint64_t[]> sums(new (std::nothrow) uint64_t[size_t(lineValues)]);
    if (!across || !sums) return false;
    for (int64_t y = 0; y < source->height; ++y) {
        const uint8_t* in = kern::RowAt(source, y);
        uint64_t* out = &across[size_t(y * lineValues)];
        for (int64_t x = 0; x < width; ++x) {
            const Span& span = columns[x];
            for (int64_t c = 0; c < channels; ++c) {
                uint64_t sum = 0;
                for (int64_t i = 0; i < span.count; ++i)
                    sum += uint64_t(columnWeights[span.weightsAt + i]) *
                           in[(span.first + i) * channels + c];
                out[x * channels + c] = sum;
            }
        }
    }
    const uint64_t area = uint64_t(source->width) * uint64_t(source->height);
    for (int64_t y = 0; y < height; ++y) {
        const Span& span = rows[y];
        std::memset(sums.get(), 0, size_t(lineValues) * sizeof(uint64_t));
        for (int64_t i = 0; i < span.count; ++i) {
            uint64_t weight = uint64_t(rowWeights[span.weightsAt + i]);
            const uint64_t* line = &across[size_t((span.first + i) * lineValues)];
            for (int64_t v = 0; v < lineValues; ++v) sums[v] += weight * line[v];
        }
        uint8_t* out = pixels + y * bytesPerLine;
        for (int64_t v = 0; v < lineValues; ++v) out[v] = uint8_t((sums[v] + area / 2) / area);
    }
    return true;
}

} // namespace

extern "C" {

KERN_API int32_t kernBitmapResize(BitmapRecord* bitmap, int32_t width, int32_t height, int32_t) {
    if (int32_t fault; kern::OperationFails(kKernOpBitmap, &fault)) return fault;
    if (!kern::IsRecord(bitmap) || width <= 0 || height <= 0) return kKernBadArgument;
    if (!kern::HasStorage(bitmap)) return kKernNoStorage;
    int32_t depth = bitmap->bitsPerPixel;
    if (depth != 8 && depth != 24 && depth != 32) return kKernUnsupported;
    if (width == bitmap->width && height == bitmap->height) return 1;
    if (bitmap->width <= 0 || bitmap->height <= 0) return kKernBadArgument;
    int32_t bytesPerLine = 0;
    int32_t described = kern::DescribeRows(width, height, depth, &bytesPerLine);
    if (described != 1) return described;
    uint8_t* pixels = kern::AllocatePixels(bytesPerLine, height);
    if (!pixels) return kKernOutOfMemory;
    if (depth == 8) {
        ResizeNearest(bitmap, pixels, width, height, bytesPerLine);
    } else if (!ResizeArea(bitmap, pixels, width, height, bytesPerLine)) {
        kern::FreePixels(pixels);
        return kKernOutOfMemory;
    }
    kern::ReplacePixels(bitmap, pixels);
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bytesPerLine = bytesPerLine;
    return 1;
}

} // extern "C"
