// Mapping true-colour pixels to the entries of a palette: each pixel takes
// its nearest colour, dithered by error diffusion (Floyd-Steinberg), by an
// ordered (Bayer) matrix, or not at all. The result depends on the pixels
// and the palette alone, so that pictures can be mapped on any thread with
// the same result.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

// For any colour, the nearest of a palette's usable colours (squared
// distance in red, green and blue; of equally near ones the lowest entry).
// The colour cube is cut into cells, 32 x 32 x 32 of 8 levels a side and,
// around them, 8 x 8 x 8 of 32. A cell, when first asked about, lists the
// colours that can be the nearest to some colour inside it, in increasing
// order of their least distance to the cell, so that a search stops at the
// first one that cannot be nearer than the best found. A small cell picks
// its colours from the list of the large one around it: what can be
// nearest somewhere in the large cell includes what can be in the small.
class NearestColour {
public:
    // The usable entries of `palette` (768 bytes: red, green, blue), at
    // least one; entries of the same colour are one, the lowest of them.
    // With `fewQuestions` (about as many colours asked about as there are
    // small cells, each once, as when a palette is refined), the large
    // cells alone answer: listing small cells would cost more than it saves.
    NearestColour(const uint8_t* palette, const std::bitset<256>& usable, bool fewQuestions = false);

    // `red`, `green` and `blue` within 0 to 255.
    uint8_t Find(int red, int green, int blue) {
        // Runs of one colour are common: the last answer is kept.
        const int colour = red << 16 | green << 8 | blue;
        if (colour != lastColour_) {
            lastColour_ = colour;
            lastEntry_ = Search(red, green, blue);
        }
        return lastEntry_;
    }

private:
    static constexpr int kSmallShift = 3; // 8 levels a side
    static constexpr int kLargeShift = 5; // 32

    struct Target {
        int red, green, blue;
        uint8_t entry;
    };
    struct Candidate {
        int leastDistance;
        uint8_t target; // at most 256 targets
    };

    // Cells of 2^shift levels a side and the candidates of each.
    class Cells {
    public:
        explicit Cells(int shift);
        size_t Number(int red, int green, int blue) const {
            return (size_t(red >> shift_) * size_t(side_) + size_t(green >> shift_)) *
                       size_t(side_) +
                   size_t(blue >> shift_);
        }
        bool Listed(size_t number) const { return first_[number] != kNotListed; }
        const Candidate* First(size_t number) const { return candidates_.data() + first_[number]; }
        const Candidate* End(size_t number) const { return First(number) + count_[number]; }
        // Lists as the candidates of cell `number`, which holds the colour
        // given, those of `from` to `to` whose least distance to it is within
        // the smallest of their greatest distances to it, beyond which none
        // can be nearest.
        void List(size_t number, int red, int green, int blue, const std::vector<Target>& targets,
                  const Candidate* from, const Candidate* to);

    private:
        static constexpr uint32_t kNotListed = UINT32_MAX;
        int shift_, side_;
        std::vector<uint32_t> first_;
        std::vector<uint16_t> count_;
        std::vector<Candidate> candidates_;
        std::vector<Candidate> listed_;
    };

    uint8_t Search(int red, int green, int blue);

    std::vector<Target> targets_;
    std::vector<Candidate> everyTarget_; // the large cells pick from them all
    bool fewQuestions_;
    Cells small_, large_;
    int lastColour_ = -1;
    uint8_t lastEntry_ = 0;
};

enum class Dithering {
    kNone,      // the nearest colour of each pixel
    kDiffusion, // Floyd-Steinberg: each pixel's error is spread over the pixels after it
    kOrdered,   // an 8 x 8 Bayer matrix: the same pixel colour at the same place, the same index
};

// Maps `rgba` (`width` x `height` pixels of red, green, blue and alpha) to
// the entries of `palette` (768 bytes: red, green, blue) that `usable`
// marks, at least one: `indices` (width x height bytes) gets an entry a
// pixel. Entries of the same colour are one: the lowest of them is used.
// Pixels of alpha 0 take `transparentIndex` and pass on no error; every
// other alpha counts as opaque. Allocation failures throw std::bad_alloc.
void MapColours(const uint8_t* rgba, int32_t width, int32_t height, const uint8_t* palette,
                const std::bitset<256>& usable, Dithering dithering, uint8_t transparentIndex,
                uint8_t* indices);
