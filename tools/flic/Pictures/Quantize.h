// Colour reduction: the colours of pictures counted, and a palette made for
// them through libimagequant, for one picture or for many counted together.
// Every function here depends on its arguments alone, so that pictures can
// be reduced on any thread, in any order, with the same result. Pixels are
// mapped to the palette made by MapColours (Dither.h).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Red, green, blue and alpha of a pixel as one number (red in the low byte,
// as the samples lie in memory on this machine).
using PackedColour = uint32_t;

// How often each colour occurs: (colour, count) pairs in increasing colour
// order, pixels of alpha 0 left out.
using ColourCounts = std::vector<std::pair<PackedColour, uint64_t>>;

// The effort a palette takes: libimagequant's speed, from 1 (most effort)
// to 10 (least), then steps of k-means on the colours counted, which never
// map them farther. A palette of a picture's own is made at 7 with two
// steps, which maps pictures more closely than libimagequant's default of
// 4 alone does, in a third of its time; one palette for many pictures, made
// once from more colours, takes two steps more.
struct PaletteEffort {
    int speed;
    int refinements;
};
constexpr PaletteEffort kPagePalette{7, 2};
constexpr PaletteEffort kSharedPalette{7, 4};

// The colours of one picture or of many, counted in a table of at most
// kMostColours entries: when more colours come, colours that differ only
// in the lowest bit of each channel share an entry, which stands for their
// average, and so on with a bit more as often as it takes. A palette of 256
// colours loses nothing that shows by it (an entry of one colour is that
// colour), and the table stays small however noisy the pictures. What the
// table holds does not depend on the order the colours come in.
class ColourHistogram {
public:
    static constexpr size_t kMostColours = size_t(1) << 16;

    // Counts the pixels of `rgba` (red, green, blue and alpha each), those of
    // alpha 0 left out.
    void Add(const uint8_t* rgba, size_t pixels);
    void Add(const ColourCounts& counts);
    ColourCounts Counts() const;
    // At most `colours` colours (2 to 256) for every colour added, in
    // `palette` (768 bytes: red, green, blue) of which the first `count`
    // entries are used, made with `effort`. False with a reason in `error`
    // when libimagequant fails for another reason than memory; out of memory
    // throws std::bad_alloc.
    bool MakePalette(int colours, PaletteEffort effort, std::vector<uint8_t>& palette, int& count,
                     std::string& error) const;

private:
    // An entry: the colours it stands for, with their count and the sums of
    // their channels (red, green, blue).
    struct Entry {
        PackedColour key = 0; // the colours' bits kept; alpha 255. 0: a free slot
        uint64_t count = 0;
        uint64_t sums[3] = {};
    };
    void AddEntry(const Entry& entry);
    void Resize(size_t slots);

    std::vector<Entry> slots_; // open addressing
    size_t held_ = 0;
    int droppedBits_ = 0;
};
