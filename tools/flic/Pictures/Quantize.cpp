#include "flic/Pictures/Quantize.h"

#include <dlfcn.h>
#include <libimagequant.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

namespace {

// libimagequant spreads its own work over every processor with OpenMP. Here
// pictures are reduced on threads of their own, one each: a team of threads
// for every one of them would only wait for each other, and the work's
// result could depend on the number of processors. The OpenMP runtime is
// the one libimagequant brought in, found by name (none: nothing to do).
void UseOneThread() {
    thread_local bool set = false;
    if (set) return;
    set = true;
    using SetThreads = void (*)(int);
    static const auto setThreads =
        reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
    if (setThreads) setThreads(1);
}

struct QuantizerDeleter {
    void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
    void operator()(liq_image* image) const { liq_image_destroy(image); }
    void operator()(liq_result* result) const { liq_result_destroy(result); }
    void operator()(liq_histogram* histogram) const { liq_histogram_destroy(histogram); }
};
template <typename T> using Owned = std::unique_ptr<T, QuantizerDeleter>;

std::string Failure(const char* what, liq_error code) {
    return std::string(what) + " (libimagequant error " + std::to_string(int(code)) + ")";
}

Owned<liq_attr> Attributes(int colours, std::string& error) {
    UseOneThread();
    Owned<liq_attr> attr(liq_attr_create());
    if (!attr || liq_set_max_colors(attr.get(), colours) != LIQ_OK) {
        error = "cannot set up colour reduction";
        attr.reset();
    }
    return attr;
}

// A palette of libimagequant's as red, green, blue triplets.
void CopyPalette(const liq_palette& colours, std::vector<uint8_t>& palette, int& count) {
    palette.assign(768, 0);
    count = int(std::min(colours.count, 256u));
    for (int c = 0; c < count; ++c) {
        palette[size_t(3 * c)] = colours.entries[c].r;
        palette[size_t(3 * c + 1)] = colours.entries[c].g;
        palette[size_t(3 * c + 2)] = colours.entries[c].b;
    }
}

// Writes the remapped image and its palette as red, green, blue triplets.
bool WriteRemapped(liq_result* result, liq_image* image, bool dither, size_t pixels,
                   std::vector<uint8_t>& indices, std::vector<uint8_t>& palette, int& count,
                   std::string& error) {
    if (liq_set_dithering_level(result, dither ? 1.0f : 0.0f) != LIQ_OK) {
        error = "cannot set up dithering";
        return false;
    }
    indices.resize(pixels);
    liq_error remapped = liq_write_remapped_image(result, image, indices.data(), indices.size());
    const liq_palette* colours = remapped == LIQ_OK ? liq_get_palette(result) : nullptr;
    if (!colours) {
        error = Failure("colour reduction failed", remapped);
        return false;
    }
    CopyPalette(*colours, palette, count);
    return true;
}

PackedColour Pack(const uint8_t* rgb, uint8_t alpha) {
    return PackedColour(rgb[0]) | PackedColour(rgb[1]) << 8 | PackedColour(rgb[2]) << 16 |
           PackedColour(alpha) << 24;
}

liq_color Unpack(PackedColour colour) {
    return liq_color{uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16),
                     uint8_t(colour >> 24)};
}

} // namespace

bool QuantizeColours(const uint8_t* rgba, int32_t width, int32_t height, int colours, bool dither,
                     std::vector<uint8_t>& indices, std::vector<uint8_t>& palette, int& count,
                     std::string& error) {
    Owned<liq_attr> attr = Attributes(colours, error);
    if (!attr) return false;
    Owned<liq_image> image(liq_image_create_rgba(attr.get(), rgba, width, height, 0));
    if (!image) {
        error = "colour reduction does not take this image";
        return false;
    }
    liq_result* made = nullptr;
    liq_error quantized = liq_image_quantize(image.get(), attr.get(), &made);
    Owned<liq_result> result(made);
    if (quantized != LIQ_OK || !result) {
        error = Failure("colour reduction failed", quantized);
        return false;
    }
    return WriteRemapped(result.get(), image.get(), dither, size_t(width) * size_t(height),
                         indices, palette, count, error);
}

bool RemapColours(const uint8_t* rgba, int32_t width, int32_t height, const uint8_t* palette,
                  const std::bitset<256>& usable, bool dither, std::vector<uint8_t>& indices,
                  std::string& error) {
    // The distinct colours of the usable entries, each with its lowest entry.
    std::vector<std::pair<PackedColour, uint8_t>> targets;
    for (int c = 0; c < 256; ++c) {
        if (!usable[size_t(c)]) continue;
        PackedColour colour = Pack(palette + 3 * c, 255);
        if (std::none_of(targets.begin(), targets.end(),
                         [&](const auto& target) { return target.first == colour; }))
            targets.emplace_back(colour, uint8_t(c));
    }
    const size_t pixels = size_t(width) * size_t(height);
    if (targets.empty()) {
        error = "the palette has no colour to map to";
        return false;
    }
    if (targets.size() == 1) {
        indices.assign(pixels, targets[0].second);
        return true;
    }
    // A palette of fixed colours only: libimagequant keeps them exactly and
    // dithers with them. Its histogram must hold one colour of its own.
    Owned<liq_attr> attr = Attributes(int(targets.size()), error);
    if (!attr) return false;
    Owned<liq_histogram> histogram(liq_histogram_create(attr.get()));
    if (!histogram) {
        error = "out of memory";
        return false;
    }
    for (const auto& target : targets)
        if (liq_histogram_add_fixed_color(histogram.get(), Unpack(target.first), 0) != LIQ_OK) {
            error = "cannot set up the palette's colours";
            return false;
        }
    liq_histogram_entry seed{Unpack(targets[0].first), 1};
    liq_error added = liq_histogram_add_colors(histogram.get(), attr.get(), &seed, 1, 0);
    liq_result* made = nullptr;
    liq_error quantized =
        added == LIQ_OK ? liq_histogram_quantize(histogram.get(), attr.get(), &made) : added;
    Owned<liq_result> result(made);
    if (quantized != LIQ_OK || !result) {
        error = Failure("cannot set up the palette's colours", quantized);
        return false;
    }
    Owned<liq_image> image(liq_image_create_rgba(attr.get(), rgba, width, height, 0));
    if (!image) {
        error = "colour reduction does not take this image";
        return false;
    }
    std::vector<uint8_t> remapped, colours;
    int count = 0;
    if (!WriteRemapped(result.get(), image.get(), dither, pixels, remapped, colours, count, error))
        return false;
    // libimagequant orders the colours its own way: back to the palette's entries.
    uint8_t toPalette[256] = {};
    for (int c = 0; c < count; ++c) {
        PackedColour colour = Pack(colours.data() + 3 * c, 255);
        auto found = std::find_if(targets.begin(), targets.end(),
                                  [&](const auto& target) { return target.first == colour; });
        if (found == targets.end()) {
            error = "colour reduction changed the palette's colours";
            return false;
        }
        toPalette[c] = found->second;
    }
    indices.resize(pixels);
    for (size_t i = 0; i < pixels; ++i) indices[i] = toPalette[remapped[i]];
    return true;
}

ColourCounts CountColours(const uint8_t* rgba, size_t pixels) {
    std::vector<PackedColour> colours(pixels);
    std::memcpy(colours.data(), rgba, pixels * sizeof(PackedColour));
    std::sort(colours.begin(), colours.end());
    ColourCounts counts;
    for (size_t i = 0; i < pixels;) {
        size_t end = i + 1;
        while (end < pixels && colours[end] == colours[i]) ++end;
        if (colours[i] >> 24 != 0)
            counts.emplace_back(colours[i], uint32_t(std::min<size_t>(end - i, UINT32_MAX)));
        i = end;
    }
    return counts;
}

void ColourHistogram::Add(const ColourCounts& counts) {
    for (const auto& [colour, count] : counts) counts_[colour] += count;
}

bool ColourHistogram::MakePalette(int colours, std::vector<uint8_t>& palette, int& count,
                                  std::string& error) const {
    std::vector<std::pair<PackedColour, uint64_t>> sorted(counts_.begin(), counts_.end());
    std::sort(sorted.begin(), sorted.end());
    // Pictures that are transparent everywhere still get a palette.
    if (sorted.empty()) sorted.emplace_back(PackedColour(0xFF000000), 1);
    std::vector<liq_histogram_entry> entries;
    entries.reserve(sorted.size());
    for (const auto& [colour, number] : sorted)
        entries.push_back({Unpack(colour), unsigned(std::min<uint64_t>(number, UINT_MAX))});
    Owned<liq_attr> attr = Attributes(colours, error);
    if (!attr) return false;
    Owned<liq_histogram> histogram(liq_histogram_create(attr.get()));
    if (!histogram) {
        error = "out of memory";
        return false;
    }
    // libimagequant takes the entries in blocks of an int's count.
    for (size_t at = 0; at < entries.size(); at += INT_MAX / 2) {
        int block = int(std::min<size_t>(entries.size() - at, INT_MAX / 2));
        liq_error added =
            liq_histogram_add_colors(histogram.get(), attr.get(), entries.data() + at, block, 0);
        if (added != LIQ_OK) {
            error = Failure("colour counting failed", added);
            return false;
        }
    }
    liq_result* made = nullptr;
    liq_error quantized = liq_histogram_quantize(histogram.get(), attr.get(), &made);
    Owned<liq_result> result(made);
    const liq_palette* table =
        quantized == LIQ_OK && result ? liq_get_palette(result.get()) : nullptr;
    if (!table) {
        error = Failure("colour reduction failed", quantized);
        return false;
    }
    CopyPalette(*table, palette, count);
    return true;
}
