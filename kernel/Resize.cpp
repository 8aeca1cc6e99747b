// In-place resizing: nearest neighbour for palette images, area averaging
// (a box filter with exact fractional coverage) for true-colour images.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "KernelInternal.h"

namespace {

// Source pixel under the centre of each target pixel.
bool ResizeNearest(const BitmapRecord* source, uint8_t* pixels, int32_t width, int32_t height,
                   int32_t bytesPerLine) {
    std::unique_ptr<int64_t[]> columns(new (std::nothrow) int64_t[size_t(width)]);
    if (!columns) return false;
    for (int64_t x = 0; x < width; ++x) columns[x] = (2 * x + 1) * source->width / (2 * int64_t(width));
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* in = kern::RowAt(source, (2 * y + 1) * source->height / (2 * int64_t(height)));
        uint8_t* out = pixels + y * bytesPerLine;
        for (int64_t x = 0; x < width; ++x) out[x] = in[columns[x]];
    }
    return true;
}

// One target pixel's share of the source along one axis: target pixel t
// covers [t × from, (t + 1) × from) and source pixel s covers
// [s × to, (s + 1) × to), both in units of 1 / to source pixels, so the
// overlaps are integers that sum to `from` for every target pixel.
struct Span {
    int64_t first;     // first source pixel
    int64_t count;     // source pixels touched
    int64_t weightsAt; // index of the first weight
};

struct Spans {
    std::unique_ptr<Span[]> spans;
    std::unique_ptr<int64_t[]> weights;

    bool Build(int64_t from, int64_t to) {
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
};

// Separable box filter, one target row at a time: each source row of the
// row's span is filtered across (values scaled by the source width), then
// weighted down (scaled by the source height) into the sums.
bool ResizeArea(const BitmapRecord* source, uint8_t* pixels, int32_t width, int32_t height,
                int32_t bytesPerLine) {
    const int64_t channels = source->bitsPerPixel / 8;
    const int64_t lineValues = int64_t(width) * channels;
    Spans columns, rows;
    std::unique_ptr<uint64_t[]> across(new (std::nothrow) uint64_t[size_t(lineValues)]);
    std::unique_ptr<uint64_t[]> sums(new (std::nothrow) uint64_t[size_t(lineValues)]);
    if (!across || !sums || !columns.Build(source->width, width) ||
        !rows.Build(source->height, height))
        return false;
    const uint64_t area = uint64_t(source->width) * uint64_t(source->height);
    for (int64_t y = 0; y < height; ++y) {
        const Span& rowSpan = rows.spans[y];
        std::memset(sums.get(), 0, size_t(lineValues) * sizeof(uint64_t));
        for (int64_t r = 0; r < rowSpan.count; ++r) {
            const uint8_t* in = kern::RowAt(source, rowSpan.first + r);
            for (int64_t x = 0; x < width; ++x) {
                const Span& span = columns.spans[x];
                const int64_t* weights = &columns.weights[span.weightsAt];
                for (int64_t c = 0; c < channels; ++c) {
                    uint64_t sum = 0;
                    for (int64_t i = 0; i < span.count; ++i)
                        sum += uint64_t(weights[i]) * in[(span.first + i) * channels + c];
                    across[x * channels + c] = sum;
                }
            }
            uint64_t weight = uint64_t(rows.weights[rowSpan.weightsAt + r]);
            for (int64_t v = 0; v < lineValues; ++v) sums[v] += weight * across[v];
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
    bool resized = depth == 8 ? ResizeNearest(bitmap, pixels, width, height, bytesPerLine)
                              : ResizeArea(bitmap, pixels, width, height, bytesPerLine);
    if (!resized) {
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
