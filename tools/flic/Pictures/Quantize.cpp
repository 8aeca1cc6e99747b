#include "flic/Pictures/Quantize.h"

#include <dlfcn.h>
#include <libimagequant.h>

#include <algorithm>
#include <bitset>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "flic/Pictures/Dither.h"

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
    void operator()(liq_result* result) const { liq_result_destroy(result); }
    void operator()(liq_histogram* histogram) const { liq_histogram_destroy(histogram); }
};
template <typename T> using Owned = std::unique_ptr<T, QuantizerDeleter>;

// A libimagequant failure: out of memory throws, as every other allocation
// failure does; anything else is reported.
bool Failed(const char* what, liq_error code, std::string& error) {
    if (code == LIQ_OUT_OF_MEMORY) throw std::bad_alloc();
    error = std::string(what) + " (libimagequant error " + std::to_string(int(code)) + ")";
    return false;
}

// libimagequant's attributes, with the C library's malloc and free: its own
// allocator frees a null pointer on some of its failure paths, which
// crashes, and malloc's blocks are aligned as it needs (16 bytes).
Owned<liq_attr> Attributes(int colours, int speed, std::string& error) {
    UseOneThread();
    Owned<liq_attr> attr(liq_attr_create_with_allocator(std::malloc, std::free));
    if (!attr) throw std::bad_alloc();
    if (liq_set_max_colors(attr.get(), colours) != LIQ_OK ||
        liq_set_speed(attr.get(), speed) != LIQ_OK) {
        error = "cannot set up colour reduction";
        attr.reset();
    }
    return attr;
}

// The colours' bits that an entry keeps: the channels' high bits, alpha 255.
PackedColour KeyOf(PackedColour colour, int droppedBits) {
    const uint32_t low = (1u << droppedBits) - 1;
    return (colour & ~(low | low << 8 | low << 16)) | 0xFF000000u;
}

// The colours libimagequant is given first: see MakePalette.
constexpr size_t kFirstBlock = 64;

size_t SlotOf(PackedColour key, size_t slots) {
    return size_t((uint64_t(key) * 0x9E3779B97F4A7C15u) >> 40) & (slots - 1);
}

// Moves every colour of the palette to the average of the colours counted
// that are nearest to it (a step of k-means, which never maps them
// farther), as the pixels will be mapped: in red, green and blue, exactly.
void Refine(const ColourCounts& counts, std::vector<uint8_t>& palette, int count) {
    std::bitset<256> usable;
    for (int c = 0; c < count; ++c) usable.set(size_t(c));
    NearestColour nearest(palette.data(), usable, true);
    uint64_t sums[256][3] = {}, weights[256] = {};
    for (const auto& [colour, number] : counts) {
        const int red = colour & 0xFF, green = (colour >> 8) & 0xFF, blue = (colour >> 16) & 0xFF;
        const uint8_t entry = nearest.Find(red, green, blue);
        sums[entry][0] += red * number;
        sums[entry][1] += green * number;
        sums[entry][2] += blue * number;
        weights[entry] += number;
    }
    for (int c = 0; c < count; ++c)
        if (weights[c] > 0)
            for (int k = 0; k < 3; ++k)
                palette[size_t(3 * c + k)] =
                    uint8_t((sums[c][k] + weights[c] / 2) / weights[c]);
}

} // namespace

void ColourHistogram::Resize(size_t slots) {
    std::vector<Entry> entries(slots);
    entries.swap(slots_);
    held_ = 0;
    for (const Entry& entry : entries)
        if (entry.key != 0) AddEntry(entry);
}

void ColourHistogram::AddEntry(const Entry& entry) {
    // At most seven entries held in ten slots, up to twice kMostColours slots.
    if (10 * (held_ + 1) > 7 * slots_.size() && slots_.size() < 2 * kMostColours)
        Resize(std::max<size_t>(1024, 2 * slots_.size()));
    for (;;) {
        const PackedColour key = KeyOf(entry.key, droppedBits_);
        size_t slot = SlotOf(key, slots_.size());
        while (slots_[slot].key != 0 && slots_[slot].key != key)
            slot = (slot + 1) & (slots_.size() - 1);
        Entry& held = slots_[slot];
        if (held.key == key || held_ < kMostColours) {
            if (held.key == 0) ++held_;
            held.key = key;
            held.count += entry.count;
            for (int k = 0; k < 3; ++k) held.sums[k] += entry.sums[k];
            return;
        }
        // Full: every entry keeps a bit less, and so does this one.
        ++droppedBits_;
        Resize(slots_.size());
    }
}

void ColourHistogram::Add(const uint8_t* rgba, size_t pixels) {
    // Runs of one colour are common: counted once a run.
    auto add = [this](const uint8_t* colour, uint64_t length) {
        Entry entry;
        entry.key = PackedColour(colour[0]) | PackedColour(colour[1]) << 8 |
                    PackedColour(colour[2]) << 16;
        entry.count = length;
        for (int k = 0; k < 3; ++k) entry.sums[k] = colour[k] * length;
        AddEntry(entry);
    };
    const uint8_t* run = nullptr;
    uint64_t length = 0;
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* colour = rgba + 4 * i;
        if (colour[3] == 0) continue;
        if (run && std::memcmp(colour, run, 3) == 0) {
            ++length;
            continue;
        }
        if (run) add(run, length);
        run = colour;
        length = 1;
    }
    if (run) add(run, length);
}

void ColourHistogram::Add(const ColourCounts& counts) {
    for (const auto& [colour, count] : counts) {
        Entry entry;
        entry.key = colour;
        entry.count = count;
        for (int k = 0; k < 3; ++k) entry.sums[k] = ((colour >> (8 * k)) & 0xFF) * count;
        AddEntry(entry);
    }
}

ColourCounts ColourHistogram::Counts() const {
    ColourCounts counts;
    counts.reserve(held_);
    for (const Entry& entry : slots_) {
        if (entry.key == 0) continue;
        PackedColour average = 0xFF000000u;
        for (int k = 0; k < 3; ++k)
            average |= PackedColour((entry.sums[k] + entry.count / 2) / entry.count) << (8 * k);
        counts.emplace_back(average, entry.count);
    }
    std::sort(counts.begin(), counts.end());
    return counts;
}

bool ColourHistogram::MakePalette(int colours, PaletteEffort effort, std::vector<uint8_t>& palette,
                                  int& count, std::string& error) const {
    ColourCounts sorted = Counts();
    // Pictures that are transparent everywhere still get a palette.
    if (sorted.empty()) sorted.emplace_back(PackedColour(0xFF000000), 1);
    std::vector<liq_histogram_entry> entries;
    entries.reserve(sorted.size());
    for (const auto& [colour, number] : sorted)
        entries.push_back({liq_color{uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16),
                                     uint8_t(colour >> 24)},
                           unsigned(std::min<uint64_t>(number, UINT_MAX))});
    Owned<liq_attr> attr = Attributes(colours, effort.speed, error);
    if (!attr) return false;
    Owned<liq_histogram> histogram(liq_histogram_create(attr.get()));
    if (!histogram) throw std::bad_alloc();
    // libimagequant sizes its table for the colours by the square of the
    // first block's: a small first block, and the rest in one (at most
    // kMostColours entries), keep it to what they need.
    const size_t first = std::min<size_t>(entries.size(), kFirstBlock);
    for (const auto& [from, to] : {std::pair{size_t(0), first}, std::pair{first, entries.size()}}) {
        if (from == to) continue;
        liq_error added = liq_histogram_add_colors(histogram.get(), attr.get(),
                                                   entries.data() + from, int(to - from), 0);
        if (added != LIQ_OK) return Failed("colour counting failed", added, error);
    }
    liq_result* made = nullptr;
    liq_error quantized = liq_histogram_quantize(histogram.get(), attr.get(), &made);
    Owned<liq_result> result(made);
    if (quantized != LIQ_OK) return Failed("colour reduction failed", quantized, error);
    const liq_palette* table = result ? liq_get_palette(result.get()) : nullptr;
    if (!table) {
        error = "colour reduction gave no palette";
        return false;
    }
    palette.assign(768, 0);
    count = int(std::min(table->count, 256u));
    for (int c = 0; c < count; ++c) {
        palette[size_t(3 * c)] = table->entries[c].r;
        palette[size_t(3 * c + 1)] = table->entries[c].g;
        palette[size_t(3 * c + 2)] = table->entries[c].b;
    }
    for (int i = 0; i < effort.refinements; ++i) Refine(sorted, palette, count);
    return true;
}
