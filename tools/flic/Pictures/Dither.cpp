#include "flic/Pictures/Dither.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

int Square(int value) { return value * value; }

int Outside(int value, int low, int high) {
    return value < low ? low - value : value > high ? value - high : 0;
}

} // namespace

NearestColour::NearestColour(const uint8_t* palette, const std::bitset<256>& usable,
                             bool fewQuestions)
    // Without small cells to list, one stands for them all, never listed.
    : fewQuestions_(fewQuestions), small_(fewQuestions ? 8 : kSmallShift), large_(kLargeShift) {
    for (int entry = 0; entry < 256; ++entry) {
        if (!usable[size_t(entry)]) continue;
        Target target{palette[3 * entry], palette[3 * entry + 1], palette[3 * entry + 2],
                      uint8_t(entry)};
        if (std::none_of(targets_.begin(), targets_.end(), [&](const Target& other) {
                return other.red == target.red && other.green == target.green &&
                       other.blue == target.blue;
            }))
            targets_.push_back(target);
    }
    everyTarget_.resize(targets_.size());
    for (size_t t = 0; t < targets_.size(); ++t) everyTarget_[t] = {0, uint8_t(t)};
}

uint8_t NearestColour::Search(int red, int green, int blue) {
    const size_t large = large_.Number(red, green, blue);
    if (!large_.Listed(large))
        large_.List(large, red, green, blue, targets_, everyTarget_.data(),
                    everyTarget_.data() + everyTarget_.size());
    const Candidate* candidate = large_.First(large);
    const Candidate* end = large_.End(large);
    if (!fewQuestions_) {
        const size_t small = small_.Number(red, green, blue);
        if (!small_.Listed(small)) small_.List(small, red, green, blue, targets_, candidate, end);
        candidate = small_.First(small);
        end = small_.End(small);
    }
    int best = INT_MAX;
    uint8_t bestEntry = 0;
    for (; candidate != end && candidate->leastDistance <= best; ++candidate) {
        const Target& target = targets_[candidate->target];
        const int distance = Square(red - target.red) + Square(green - target.green) +
                             Square(blue - target.blue);
        if (distance < best || (distance == best && target.entry < bestEntry)) {
            best = distance;
            bestEntry = target.entry;
        }
    }
    return bestEntry;
}

NearestColour::Cells::Cells(int shift)
    : shift_(shift), side_(256 >> shift), first_(size_t(side_) * side_ * side_, kNotListed),
      count_(first_.size(), 0) {}

void NearestColour::Cells::List(size_t number, int red, int green, int blue,
                                const std::vector<Target>& targets, const Candidate* from,
                                const Candidate* to) {
    int low[3] = {red >> shift_ << shift_, green >> shift_ << shift_, blue >> shift_ << shift_};
    int high[3];
    for (int k = 0; k < 3; ++k) high[k] = low[k] + (1 << shift_) - 1;
    int cutoff = INT_MAX;
    for (const Candidate* c = from; c != to; ++c) {
        const Target& target = targets[c->target];
        cutoff = std::min(cutoff, Square(std::max(target.red - low[0], high[0] - target.red)) +
                                      Square(std::max(target.green - low[1], high[1] - target.green)) +
                                      Square(std::max(target.blue - low[2], high[2] - target.blue)));
    }
    // `from` may lie in this very table: the list is built aside.
    listed_.clear();
    for (const Candidate* c = from; c != to; ++c) {
        const Target& target = targets[c->target];
        const int distance = Square(Outside(target.red, low[0], high[0])) +
                             Square(Outside(target.green, low[1], high[1])) +
                             Square(Outside(target.blue, low[2], high[2]));
        if (distance <= cutoff) listed_.push_back({distance, c->target});
    }
    std::sort(listed_.begin(), listed_.end(), [](const Candidate& a, const Candidate& b) {
        return a.leastDistance != b.leastDistance ? a.leastDistance < b.leastDistance
                                                  : a.target < b.target;
    });
    first_[number] = uint32_t(candidates_.size());
    count_[number] = uint16_t(listed_.size());
    candidates_.insert(candidates_.end(), listed_.begin(), listed_.end());
}

namespace {

// How much dithering each pixel of a row takes, from 0 to 1: all where the
// picture is smooth, where a gradient would band without it; none at an
// edge or in noise, where it would only add noise and nothing bands.
// Smoothness is the largest second difference of a channel across the
// pixel, across or down: a gradient of any slope has none. Beyond the
// picture's border, and with `transparency` in a transparent neighbour, the
// pixel sees itself.
void RowLevels(const uint8_t* rgba, int32_t width, int32_t height, int32_t y, bool transparency,
               float* levels) {
    // Second differences up to kSmooth take full dithering, from kRough on none.
    constexpr int kSmooth = 4, kRough = 16;
    const size_t stride = 4 * size_t(width);
    const uint8_t* row = rgba + size_t(y) * stride;
    const uint8_t* above = y > 0 ? row - stride : row;
    const uint8_t* below = y + 1 < height ? row + stride : row;
    for (int32_t x = 0; x < width; ++x) {
        const size_t at = 4 * size_t(x);
        const uint8_t* centre = row + at;
        const uint8_t* left = x > 0 ? centre - 4 : centre;
        const uint8_t* right = x + 1 < width ? centre + 4 : centre;
        const uint8_t* up = above + at;
        const uint8_t* down = below + at;
        if (transparency) {
            if (left[3] == 0) left = centre;
            if (right[3] == 0) right = centre;
            if (up[3] == 0) up = centre;
            if (down[3] == 0) down = centre;
        }
        auto channel = [&](int k) {
            const int twice = 2 * centre[k];
            return std::max(std::abs(left[k] + right[k] - twice), std::abs(up[k] + down[k] - twice));
        };
        const int roughness = std::max(channel(0), std::max(channel(1), channel(2)));
        levels[x] = float(std::clamp(kRough - roughness, 0, kRough - kSmooth)) *
                    (1.0f / float(kRough - kSmooth));
    }
}

// Whether any pixel of `rgba` is transparent (alpha 0).
bool AnyTransparent(const uint8_t* rgba, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i)
        if (rgba[4 * i + 3] == 0) return true;
    return false;
}

void MapNearest(const uint8_t* rgba, size_t pixels, NearestColour& nearest,
                uint8_t transparentIndex, uint8_t* indices) {
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* pixel = rgba + 4 * i;
        indices[i] = pixel[3] == 0 ? transparentIndex : nearest.Find(pixel[0], pixel[1], pixel[2]);
    }
}

// Floyd-Steinberg error diffusion, in serpentine order (rows alternately
// left to right and right to left), so that errors do not drift one way.
// A pixel takes the error it received in the measure of its dithering
// level, and passes on its own error in the same measure: 7/16 to the next
// pixel in its row, 3/16, 5/16 and 1/16 to the three below it. The loops
// over the three channels run for every pixel: unrolled, their values stay
// in registers.
void MapDiffused(const uint8_t* rgba, int32_t width, int32_t height, const uint8_t* palette,
                 NearestColour& nearest, uint8_t transparentIndex, uint8_t* indices) {
    std::vector<float> levels(size_t(width), 0.0f);
    const bool transparency = AnyTransparent(rgba, size_t(width) * size_t(height));
    // The error each pixel of this row and the next has received, three
    // channels a pixel, with a pixel of margin at either end.
    std::vector<float> current(3 * (size_t(width) + 2), 0.0f);
    std::vector<float> next(current.size(), 0.0f);
    for (int32_t y = 0; y < height; ++y) {
        RowLevels(rgba, width, height, y, transparency, levels.data());
        const bool leftward = y % 2 == 1;
        const long step = leftward ? -1 : 1;
        // What goes on to the next pixel in the row, and to the pixels below
        // this one and the next, still to be added to.
        float ahead[3] = {}, below[3] = {}, belowNext[3] = {};
        for (int32_t s = 0; s < width; ++s) {
            const int32_t x = leftward ? width - 1 - s : s;
            const size_t at = size_t(y) * size_t(width) + size_t(x);
            const uint8_t* pixel = rgba + 4 * at;
            float* behind = &next[3 * size_t(x + 1 - step)];
            const float level = pixel[3] == 0 ? 0.0f : levels[size_t(x)];
            const float* received = &current[3 * size_t(x + 1)];
            float error[3] = {};
            const bool quiet = level == 0.0f ||
                               (received[0] == 0.0f && received[1] == 0.0f &&
                                received[2] == 0.0f && ahead[0] == 0.0f && ahead[1] == 0.0f &&
                                ahead[2] == 0.0f);
            if (pixel[3] == 0) {
                indices[at] = transparentIndex;
            } else if (quiet) {
                // No error to take: the pixel's own colour, and its own
                // error to pass on (none where it is a palette colour).
                const uint8_t index = nearest.Find(pixel[0], pixel[1], pixel[2]);
                indices[at] = index;
                #pragma GCC unroll 3
                for (int k = 0; k < 3; ++k)
                    error[k] = float(pixel[k] - palette[3 * index + k]) * level;
            } else {
                float wanted[3];
                int channel[3];
                #pragma GCC unroll 3
                for (int k = 0; k < 3; ++k) {
                    wanted[k] = std::min(
                        255.0f, std::max(0.0f, pixel[k] + (received[k] + ahead[k]) * level));
                    channel[k] = int(wanted[k] + 0.5f);
                }
                const uint8_t index = nearest.Find(channel[0], channel[1], channel[2]);
                indices[at] = index;
                #pragma GCC unroll 3
                for (int k = 0; k < 3; ++k)
                    error[k] = (wanted[k] - palette[3 * index + k]) * level;
            }
            #pragma GCC unroll 3
            for (int k = 0; k < 3; ++k) {
                ahead[k] = error[k] * (7.0f / 16);
                behind[k] = below[k] + error[k] * (3.0f / 16);
                below[k] = belowNext[k] + error[k] * (5.0f / 16);
                belowNext[k] = error[k] * (1.0f / 16);
            }
        }
        // The pixel below the row's last, and the margin beyond it.
        const int32_t last = leftward ? 0 : width - 1;
        for (int k = 0; k < 3; ++k) {
            next[3 * size_t(last + 1) + size_t(k)] = below[k];
            next[3 * size_t(last + 1 + step) + size_t(k)] = belowNext[k];
        }
        current.swap(next);
    }
}

// The threshold of an 8 x 8 Bayer matrix at (x, y): 0 to 63, each once.
int BayerThreshold(int32_t x, int32_t y) {
    int threshold = 0;
    for (int bit = 0; bit < 3; ++bit) {
        const int across = ((x ^ y) >> bit) & 1, down = (y >> bit) & 1;
        threshold |= (across << 1 | down) << (2 * (2 - bit));
    }
    return threshold;
}

// Ordered dithering: each colour becomes a mix of a few palette colours,
// the same wherever it shows, and each pixel takes the one of the mix that
// its place's Bayer threshold picks. The mix is made as error diffusion
// makes it along a row: each colour of it the nearest to the colour asked
// for plus what the ones before missed, so that together they average to
// it; ordered by brightness, so that the thresholds spread them evenly. A
// colour of the palette is a mix of itself alone, and stays as it is.
class ColourMixes {
public:
    static constexpr int kColours = 8; // in a mix

    ColourMixes(const uint8_t* palette, NearestColour& nearest)
        : palette_(palette), nearest_(nearest), keys_(kSlots, kNoKey), mixes_(kSlots) {}

    // The mix of the colour red, green, blue (0 to 255 each), brightest last.
    const std::array<uint8_t, kColours>& Of(int red, int green, int blue) {
        const uint32_t key = uint32_t(red) << 16 | uint32_t(green) << 8 | uint32_t(blue);
        const size_t slot = (key * 0x9E3779B1u) >> (32 - kSlotBits);
        if (keys_[slot] != key) {
            keys_[slot] = key;
            Make(red, green, blue, mixes_[slot]);
        }
        return mixes_[slot];
    }

private:
    // Mixes of recent colours are kept, one a slot.
    static constexpr int kSlotBits = 12;
    static constexpr size_t kSlots = size_t(1) << kSlotBits;
    static constexpr uint32_t kNoKey = UINT32_MAX;

    void Make(int red, int green, int blue, std::array<uint8_t, kColours>& mix) {
        const int wanted[3] = {red, green, blue};
        int missed[3] = {0, 0, 0};
        for (int i = 0; i < kColours; ++i) {
            int asked[3];
            for (int k = 0; k < 3; ++k) asked[k] = std::clamp(wanted[k] + missed[k], 0, 255);
            mix[size_t(i)] = nearest_.Find(asked[0], asked[1], asked[2]);
            for (int k = 0; k < 3; ++k) missed[k] += wanted[k] - palette_[3 * mix[size_t(i)] + k];
        }
        std::sort(mix.begin(), mix.end(), [this](uint8_t a, uint8_t b) {
            return Brightness(a) != Brightness(b) ? Brightness(a) < Brightness(b) : a < b;
        });
    }

    int Brightness(uint8_t entry) const {
        return 299 * palette_[3 * entry] + 587 * palette_[3 * entry + 1] +
               114 * palette_[3 * entry + 2];
    }

    const uint8_t* palette_;
    NearestColour& nearest_;
    std::vector<uint32_t> keys_;
    std::vector<std::array<uint8_t, kColours>> mixes_;
};

void MapOrdered(const uint8_t* rgba, int32_t width, int32_t height, const uint8_t* palette,
                NearestColour& nearest, uint8_t transparentIndex, uint8_t* indices) {
    ColourMixes mixes(palette, nearest);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const size_t at = size_t(y) * size_t(width) + size_t(x);
            const uint8_t* pixel = rgba + 4 * at;
            indices[at] = pixel[3] == 0
                              ? transparentIndex
                              : mixes.Of(pixel[0], pixel[1], pixel[2])[size_t(
                                    BayerThreshold(x, y) * ColourMixes::kColours / 64)];
        }
}

} // namespace

void MapColours(const uint8_t* rgba, int32_t width, int32_t height, const uint8_t* palette,
                const std::bitset<256>& usable, Dithering dithering, uint8_t transparentIndex,
                uint8_t* indices) {
    NearestColour nearest(palette, usable);
    switch (dithering) {
    case Dithering::kNone:
        MapNearest(rgba, size_t(width) * size_t(height), nearest, transparentIndex, indices);
        break;
    case Dithering::kDiffusion:
        MapDiffused(rgba, width, height, palette, nearest, transparentIndex, indices);
        break;
    case Dithering::kOrdered:
        MapOrdered(rgba, width, height, palette, nearest, transparentIndex, indices);
        break;
    }
}
