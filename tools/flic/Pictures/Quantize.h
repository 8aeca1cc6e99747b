// Colour reduction through libimagequant: a picture reduced to a palette of
// its own, a palette made for many pictures from their colours counted
// together, and a picture mapped to the colours of a palette given. Every
// function here depends on its arguments alone, so that pictures can be
// reduced on any thread, in any order, with the same result.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// Red, green, blue and alpha of a pixel as one number (red in the low byte,
// as the samples lie in memory on this machine).
using PackedColour = uint32_t;

// Reduces `rgba` (`width` x `height` pixels of red, green, blue and alpha,
// every alpha 255) to at most `colours` colours (2 to 256), dithered when
// asked. `indices` gets an index a pixel, `palette` 768 bytes (red, green,
// blue) of which the first `count` entries are used.
bool QuantizeColours(const uint8_t* rgba, int32_t width, int32_t height, int colours, bool dither,
                     std::vector<uint8_t>& indices, std::vector<uint8_t>& palette, int& count,
                     std::string& error);

// Maps `rgba` (alpha 255 everywhere) to the entries of `palette` (768
// bytes) that `usable` marks, dithered when asked: `indices` gets an index
// of `palette` a pixel. Entries of the same colour are one: the lowest of
// them is used.
bool RemapColours(const uint8_t* rgba, int32_t width, int32_t height, const uint8_t* palette,
                  const std::bitset<256>& usable, bool dither, std::vector<uint8_t>& indices,
                  std::string& error);

// How often each colour occurs in one picture: (colour, count) pairs in
// increasing colour order. Pixels whose alpha is 0 are left out.
using ColourCounts = std::vector<std::pair<PackedColour, uint32_t>>;
ColourCounts CountColours(const uint8_t* rgba, size_t pixels);

// The colours of many pictures counted together, and the palette that
// serves them all. The sum does not depend on the order of the pictures.
class ColourHistogram {
public:
    void Add(const ColourCounts& counts);
    // At most `colours` colours (2 to 256) for every colour added;
    // `palette` as QuantizeColours gives it.
    bool MakePalette(int colours, std::vector<uint8_t>& palette, int& count,
                     std::string& error) const;

private:
    std::unordered_map<PackedColour, uint64_t> counts_;
};
