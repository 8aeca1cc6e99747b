// Colour conversion to the nearest entries of a given palette.
//
// True-colour pixels are matched exactly (squared RGB distance, ties to the
// lowest index). To keep large images fast, colour space is cut into
// 32 × 32 × 32 cells of 8 × 8 × 8 colours, and each cell, when first met,
// gets the short list of entries that can be nearest to any colour in it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "KernelInternal.h"

namespace {

// Turns 8-, 24- or 32-bit bitmaps into 8-bit ones whose pixels index the caller's palette. The
// exported function checks its arguments, prepares a NearestEntry with the usable palette range,
// has ConvertPixels fill a newly allocated buffer, and only then rewrites the destination record.
// The candidate lists live in the NearestEntry and are built lazily, so they last for one call and
// the first lookup in a cell pays for the later ones. Running out of memory is the one way the
// pixel pass fails, and it leaves the destination untouched.
constexpr int32_t kCellBits = 5;
constexpr int32_t kCellsPerAxis = 1 << kCellBits;
constexpr int32_t kCellSpan = 256 / kCellsPerAxis;
constexpr int32_t kCellCount = kCellsPerAxis * kCellsPerAxis * kCellsPerAxis;

struct Rgb {
    int32_t blue, green, red;
};

int32_t Distance(const Rgb& a, const Rgb& b) {
    int32_t db = a.blue - b.blue, dg = a.green - b.green, dr = a.red - b.red;
    return db * db + dg * dg + dr * dr;
}

// Squared distance along one axis from v to the nearest and farthest
// point of [low, high].
int32_t NearAxis(int32_t v, int32_t low, int32_t high) {
    int32_t d = v < low ? low - v : (v > high ? v - high : 0);
    return d * d;
}
// The farthest point is always one end of the range, so the larger of the two differences is
// enough, even for v inside it: v = 10 in [8, 15] gives max(2, 5) = 5, squared 25, where NearAxis
// gives 0.
int32_t FarAxis(int32_t v, int32_t low, int32_t high) {
    int32_t d = std::max(v - low, high - v);
    return d * d;
}

// Must be prepared before the first Find. Entries are numbered from 0 inside the class, and first_
// is added back only to the result.
class NearestEntry {
public:
    // `count` must be 1 to 256: entries_ has room for no more, and Find reads the first candidate
    // without checking for an empty list. Palette entries are four bytes, of which the fourth is
    // not used for matching.
    bool Prepare(const uint8_t* palette, int32_t first, int32_t count) {
        first_ = first;
        count_ = count;
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t* entry = palette + 4 * (first + i);
            entries_[i] = Rgb{entry[0], entry[1], entry[2]};
        }
        cellStart_.reset(new (std::nothrow) int32_t[kCellCount]);
        // Room for four candidates per cell to start with; FillCell grows it.
        candidates_.reset(new (std::nothrow) uint8_t[size_t(kCellCount) * 4]);
        candidateCapacity_ = size_t(kCellCount) * 4;
        if (!cellStart_ || !candidates_) return false;
        // -1 marks a cell not yet met; cellLength_ is left unset, since it is read only once the
        // cell's start is known.
        std::fill_n(cellStart_.get(), kCellCount, -1);
        return true;
    }

    // Index in the palette (first entry included) nearest to the colour;
    // -1 when the cell lists could not grow.
    int32_t Find(const Rgb& colour) {
        // Five bits per axis, blue highest: blue 200, green 100, red 50 lie in steps 25, 12 and 6,
        // giving 25 * 1024 + 12 * 32 + 6 = 25990.
        int32_t cell = (colour.blue / kCellSpan) << (2 * kCellBits) |
                       (colour.green / kCellSpan) << kCellBits | (colour.red / kCellSpan);
        if (cellStart_[cell] < 0 && !FillCell(cell, colour)) return -1;
        const uint8_t* list = &candidates_[size_t(cellStart_[cell])];
        int32_t listLength = cellLength_[cell];
        int32_t best = list[0];
        int32_t bestDistance = Distance(colour, entries_[best]);
        for (int32_t i = 1; i < listLength; ++i) {
            int32_t distance = Distance(colour, entries_[list[i]]);
            // Lists are in ascending index order, so the strict comparison is what keeps the
            // lowest index on a tie.
            if (distance < bestDistance) {
                bestDistance = distance;
                best = list[i];
            }
        }
        return first_ + best;
    }

private:
    bool FillCell(int32_t cell, const Rgb& colour) {
        // The division rounds down to the cell's corner: blue 203 gives low 200 and high 207, both
        // inclusive.
        Rgb low{colour.blue / kCellSpan * kCellSpan, colour.green / kCellSpan * kCellSpan,
                colour.red / kCellSpan * kCellSpan};
        Rgb high{low.blue + kCellSpan - 1, low.green + kCellSpan - 1, low.red + kCellSpan - 1};
        int32_t near[256], bound = INT32_MAX;
        for (int32_t i = 0; i < count_; ++i) {
            const Rgb& e = entries_[i];
            near[i] = NearAxis(e.blue, low.blue, high.blue) +
                      NearAxis(e.green, low.green, high.green) + NearAxis(e.red, low.red, high.red);
            int32_t far = FarAxis(e.blue, low.blue, high.blue) +
                          FarAxis(e.green, low.green, high.green) + FarAxis(e.red, low.red, high.red);
            // Every colour in the cell has some entry within the smallest of these worst-case
            // distances.
            bound = std::min(bound, far);
        }
        // An entry nearer to no colour of the cell than `bound` can never win.
        size_t start = candidateUsed_;
        for (int32_t i = 0; i < count_; ++i) {
            // An entry exactly at the bound stays, because it may tie and have the lower index.
            // The entry that set the bound always passes, so no list is empty.
            if (near[i] > bound) continue;
            if (candidateUsed_ == candidateCapacity_ && !Grow()) return false;
            candidates_[candidateUsed_++] = uint8_t(i);
        }
        // Recorded only once the list is complete: if growing fails, the cell stays at -1 and its
        // partial list is never read. Offsets fit easily, as 32768 cells of 256 candidates make
        // 8388608 bytes at most.
        cellStart_[cell] = int32_t(start);
        cellLength_[cell] = int32_t(candidateUsed_ - start);
        return true;
    }

    bool Grow() {
        size_t capacity = candidateCapacity_ * 2;
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[capacity]);
        if (!grown) return false;
        std::memcpy(grown.get(), candidates_.get(), candidateUsed_);
        candidates_ = std::move(grown);
        candidateCapacity_ = capacity;
        return true;
    }

    Rgb entries_[256];
    int32_t first_ = 0;
    int32_t count_ = 0;
    std::unique_ptr<int32_t[]> cellStart_;
    int32_t cellLength_[kCellCount];
    std::unique_ptr<uint8_t[]> candidates_;
    size_t candidateCapacity_ = 0;
    size_t candidateUsed_ = 0;
};

bool ConvertPixels(const BitmapRecord* source, NearestEntry& nearest, uint8_t* pixels,
                   int32_t bytesPerLine) {
    const int32_t depth = source->bitsPerPixel;
    int32_t paletteMap[256];
    if (depth == 8) {
        // All 256 values are mapped, whatever the source's palette count, so any pixel byte finds
        // a valid result.
        for (int32_t i = 0; i < 256; ++i) {
            const uint8_t* entry = source->palette[i];
            paletteMap[i] = nearest.Find(Rgb{entry[0], entry[1], entry[2]});
            if (paletteMap[i] < 0) return false;
        }
    }
    const int32_t step = depth / 8;
    for (int64_t y = 0; y < source->height; ++y) {
        const uint8_t* in = kern::RowAt(source, y);
        uint8_t* out = pixels + y * bytesPerLine;
        if (depth == 8) {
            for (int64_t x = 0; x < source->width; ++x) out[x] = uint8_t(paletteMap[in[x]]);
            continue;
        }
        // Runs of one colour are common: remember the last answer.
        Rgb last{-1, -1, -1};
        int32_t lastIndex = 0;
        for (int64_t x = 0; x < source->width; ++x, in += step) {
            Rgb colour{in[0], in[1], in[2]};
            // The initial -1 matches no byte value, so the first pixel of each row always gets a
            // lookup and the starting index 0 is never written. The fourth byte of 32-bit pixels
            // is ignored.
            if (colour.blue != last.blue || colour.green != last.green || colour.red != last.red) {
                lastIndex = nearest.Find(colour);
                if (lastIndex < 0) return false;
                last = colour;
            }
            out[x] = uint8_t(lastIndex);
        }
    }
    return true;
}

} // namespace

extern "C" {

KERN_API int32_t kernBitmapColorConvert(BitmapRecord* destination, const BitmapRecord* source,
                                        uint32_t recordSize, int32_t bitsPerPixel, uint32_t,
                                        const uint8_t* palette, int32_t firstEntry, int32_t count,
                                        int32_t, int32_t) {
    if (int32_t fault; kern::OperationFails(kKernOpBitmap, &fault)) return fault;
    if (!destination || recordSize != sizeof(BitmapRecord) || !kern::IsRecord(source))
        return kKernBadArgument;
    if (bitsPerPixel != 8) return kKernUnsupported;
    if (!palette || firstEntry < 0 || count <= 0 || firstEntry + count > 256)
        return kKernBadArgument;
    if (!kern::HasStorage(source)) return kKernNoStorage;
    int32_t depth = source->bitsPerPixel;
    if (depth != 8 && depth != 24 && depth != 32) return kKernUnsupported;
    int32_t bytesPerLine = 0;
    int32_t described = kern::DescribeRows(source->width, source->height, 8, &bytesPerLine);
    if (described != 1) return described;

    // On the heap because the object is large: the cell lengths alone take 128 KiB.
    std::unique_ptr<NearestEntry> nearest(new (std::nothrow) NearestEntry);
    if (!nearest || !nearest->Prepare(palette, firstEntry, count)) return kKernOutOfMemory;
    uint8_t* pixels = kern::AllocatePixels(bytesPerLine, source->height);
    if (!pixels) return kKernOutOfMemory;
    if (!ConvertPixels(source, *nearest, pixels, bytesPerLine)) {
        kern::FreePixels(pixels);
        return kKernOutOfMemory;
    }

    // The source may be the destination: everything needed from it is read
    // before the destination changes.
    BitmapRecord converted = *source;
    converted.bitsPerPixel = 8;
    converted.bytesPerLine = bytesPerLine;
    converted.frameDelay = destination->frameDelay;
    converted.accessCount = kern::IsRecord(destination) ? destination->accessCount : 0;
    std::memset(converted.palette, 0, sizeof(converted.palette));
    // Entries below firstEntry are copied too, since pixels hold indices into the whole palette:
    // firstEntry 10 and count 20 copy 30 entries, and pixels use 10 to 29. It also has to precede
    // the assignment to the destination, in case `palette` points into that record.
    std::memcpy(converted.palette, palette, size_t(firstEntry + count) * 4);
    converted.paletteCount = firstEntry + count;
    // Has to come before the assignment below, which overwrites the record's pointer to its old
    // pixels.
    if (kern::IsRecord(destination) && (destination->flags & kBitmapStorageAllocated))
        kern::ReplacePixels(destination, nullptr);
    // The flags and pointer copied from the source describe the source's storage; clearing them
    // keeps the destination from claiming it when the new pixels are attached.
    converted.flags = 0;
    converted.pixels = nullptr;
    *destination = converted;
    kern::ReplacePixels(destination, pixels);
    return 1;
}

} // extern "C"
