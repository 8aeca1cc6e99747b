#include "flic/Pictures/Picture.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <climits>
#include <cstring>
#include <tuple>
#include <unordered_map>

namespace {

PackedColour EntryColour(const std::vector<uint8_t>& palette, int index) {
    return PackedColour(palette[size_t(3 * index)]) |
           PackedColour(palette[size_t(3 * index + 1)]) << 8 |
           PackedColour(palette[size_t(3 * index + 2)]) << 16 | 0xFF000000u;
}

void SetEntry(std::vector<uint8_t>& palette, int index, PackedColour colour) {
    palette[size_t(3 * index)] = uint8_t(colour);
    palette[size_t(3 * index + 1)] = uint8_t(colour >> 8);
    palette[size_t(3 * index + 2)] = uint8_t(colour >> 16);
}

// The key index keeps its colour when no entry that opaque pixels use has
// it; otherwise it takes the first of a few loud colours (magenta first, the
// usual key of sprite work), or any other colour, that none of them has.
void ChooseKeyColour(std::vector<uint8_t>& palette, const std::bitset<256>& used, int key) {
    auto taken = [&](PackedColour colour) {
        for (int c = 0; c < 256; ++c)
            if (c != key && used[size_t(c)] && EntryColour(palette, c) == colour) return true;
        return false;
    };
    PackedColour current = EntryColour(palette, key);
    if (!taken(current)) return;
    const PackedColour loud[] = {0xFFFF00FFu, 0xFF00FF00u, 0xFFFFFF00u, 0xFF0000FFu};
    for (PackedColour colour : loud)
        if (!taken(colour)) return SetEntry(palette, key, colour);
    // At most 255 other entries: one of 256 greys of red 1 is free.
    for (PackedColour colour = 0xFF000001u;; colour += 0x100)
        if (!taken(colour)) return SetEntry(palette, key, colour);
}

// The nearest other entry to `index` among `used` (squared distance).
int NearestEntry(const std::vector<uint8_t>& palette, const std::bitset<256>& used, int index) {
    int best = -1;
    long bestDistance = 0;
    for (int c = 0; c < 256; ++c) {
        if (c == index || !used[size_t(c)]) continue;
        long distance = 0;
        for (int k = 0; k < 3; ++k) {
            long d = long(palette[size_t(3 * c + k)]) - long(palette[size_t(3 * index + k)]);
            distance += d * d;
        }
        if (best < 0 || distance < bestDistance) best = c, bestDistance = distance;
    }
    return best;
}

// Palette pictures with a key index: transparent pixels become `key`, and
// opaque pixels that used `key` move to an entry of the same colour (a free
// entry takes it, or one that has it already; when neither is left, the
// nearest colour), so that nothing opaque shows as the key.
void ApplyKey(PaletteImage& image, const std::vector<bool>& transparentPixel, int key) {
    std::bitset<256> used, anyPixel;
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        anyPixel.set(image.pixels[i]);
        if (!transparentPixel[i]) used.set(image.pixels[i]);
    }
    if (used[size_t(key)]) {
        int target = -1;
        for (int c = 0; c < 256 && target < 0; ++c)
            if (c != key && !used[size_t(c)]) target = c;
        if (target >= 0) {
            std::memcpy(&image.palette[size_t(3 * target)], &image.palette[size_t(3 * key)], 3);
        } else {
            for (int c = 0; c < 256 && target < 0; ++c)
                if (c != key && EntryColour(image.palette, c) == EntryColour(image.palette, key))
                    target = c;
            if (target < 0) target = NearestEntry(image.palette, used, key);
        }
        for (size_t i = 0; i < image.pixels.size(); ++i)
            if (!transparentPixel[i] && image.pixels[i] == key) image.pixels[i] = uint8_t(target);
        used.reset(size_t(key));
        used.set(size_t(target));
    }
    for (size_t i = 0; i < image.pixels.size(); ++i)
        if (transparentPixel[i]) image.pixels[i] = uint8_t(key);
    ChooseKeyColour(image.palette, used, key);
}

// Turns the samples of `source` into red, green, blue and alpha a pixel, in
// place (the buffer grows to four bytes a pixel, the picture to 4
// channels). Without a key index alpha is composited over black, as it
// always was, and becomes 255; with one, pixels of alpha below 128 become
// transparent (all four bytes 0) and the others keep their colour, alpha 255.
void ToColours(SourcePicture& source, bool keyed, bool& transparentPixels) {
    const size_t pixels = size_t(source.width) * size_t(source.height);
    const int channels = source.channels;
    source.samples.resize(4 * pixels);
    uint8_t* samples = source.samples.data();
    transparentPixels = false;
    // From the last pixel back, so that each is read before a wider one
    // written in front of it overlaps it.
    for (size_t i = pixels; i-- > 0;) {
        uint8_t r, g, b, a;
        if (channels == 1) {
            const uint8_t index = samples[i];
            r = source.palette[3 * size_t(index)];
            g = source.palette[3 * size_t(index) + 1];
            b = source.palette[3 * size_t(index) + 2];
            a = source.alpha[index];
        } else {
            const uint8_t* at = samples + i * size_t(channels);
            r = at[0], g = at[1], b = at[2];
            a = channels == 4 ? at[3] : 255;
        }
        if (a < kOpaqueAlpha) transparentPixels = true;
        uint8_t* out = samples + 4 * i;
        if (keyed && a < kOpaqueAlpha) {
            out[0] = out[1] = out[2] = out[3] = 0;
            continue;
        }
        if (!keyed && a != 255) {
            r = uint8_t((r * a + 127) / 255);
            g = uint8_t((g * a + 127) / 255);
            b = uint8_t((b * a + 127) / 255);
        }
        out[0] = r, out[1] = g, out[2] = b, out[3] = 255;
    }
    source.channels = 4;
}

// Whether every opaque pixel's index has the same colour in `palette` (and
// is not the key), so that the picture keeps its indices.
bool FitsPalette(const SourcePicture& source, const Colouring& colouring) {
    std::bitset<256> used;
    for (uint8_t index : source.samples)
        if (source.alpha[index] >= kOpaqueAlpha || colouring.transparent < 0) used.set(index);
    for (int c = 0; c < 256; ++c) {
        if (!used[size_t(c)]) continue;
        if (!colouring.usable[size_t(c)] || c == colouring.transparent ||
            std::memcmp(&source.palette[size_t(3 * c)], &(*colouring.palette)[size_t(3 * c)], 3))
            return false;
    }
    return true;
}

// Whether a pixel's entry has an alpha below 128; none has when no entry
// has, as in every palette picture without a tRNS chunk.
bool AnyTransparentPixel(const SourcePicture& source) {
    if (std::all_of(source.alpha.begin(), source.alpha.end(),
                    [](uint8_t alpha) { return alpha >= kOpaqueAlpha; }))
        return false;
    return std::any_of(source.samples.begin(), source.samples.end(),
                       [&](uint8_t index) { return source.alpha[index] < kOpaqueAlpha; });
}

std::vector<bool> TransparentEntries(const SourcePicture& source, bool& any) {
    std::vector<bool> transparent(source.samples.size());
    any = false;
    for (size_t i = 0; i < source.samples.size(); ++i)
        if (source.alpha[source.samples[i]] < kOpaqueAlpha) transparent[i] = any = true;
    return transparent;
}

} // namespace

std::bitset<256> MakeRoomForKey(std::vector<uint8_t>& palette, int count, int key,
                                std::vector<uint8_t>* indices) {
    for (int c = std::min(count, 255) - 1; c >= key; --c)
        std::memcpy(&palette[size_t(3 * (c + 1))], &palette[size_t(3 * c)], 3);
    if (indices)
        for (uint8_t& index : *indices)
            if (index >= key) ++index;
    std::bitset<256> used;
    for (int c = 0; c < std::min(count, 255); ++c) used.set(size_t(c < key ? c : c + 1));
    SetEntry(palette, key, 0xFFFF00FFu);
    ChooseKeyColour(palette, used, key);
    return used;
}

bool MakePage(SourcePicture& source, const Colouring& colouring, MadePage& page,
              std::string& error, std::vector<uint8_t> indices) {
    PaletteImage& image = page.image;
    image.width = source.width;
    image.height = source.height;
    const int key = colouring.transparent;
    const bool keyed = key >= 0;
    page.colours.clear();
    if (source.channels == 1 && (!colouring.palette || FitsPalette(source, colouring))) {
        // Without a key the pixels stay as they are: only whether some are
        // transparent is noted, with no mark for each pixel.
        std::vector<bool> transparentPixel;
        if (keyed)
            transparentPixel = TransparentEntries(source, page.transparentPixels);
        else
            page.transparentPixels = AnyTransparentPixel(source);
        image.pixels = std::move(source.samples);
        image.palette = colouring.palette ? *colouring.palette : source.palette;
        if (!keyed) return true;
        if (!colouring.palette) {
            ApplyKey(image, transparentPixel, key);
        } else {
            for (size_t i = 0; i < image.pixels.size(); ++i)
                if (transparentPixel[i]) image.pixels[i] = uint8_t(key);
        }
        return true;
    }

    ToColours(source, keyed, page.transparentPixels);
    const uint8_t* rgba = source.samples.data();
    image.pixels = std::move(indices);
    image.pixels.resize(size_t(source.width) * size_t(source.height));
    // Transparent pixels take the key; without one there are none.
    const uint8_t transparentIndex = uint8_t(keyed ? key : 0);
    if (colouring.palette) {
        std::bitset<256> usable = colouring.usable;
        if (keyed) usable.reset(size_t(key));
        if (usable.none()) {
            error = "the palette has no colour to map to";
            return false;
        }
        image.palette = *colouring.palette;
        MapColours(rgba, source.width, source.height, image.palette.data(), usable,
                   colouring.dithering, transparentIndex, image.pixels.data());
        page.colours = std::move(source.samples);
        return true;
    }
    int count = 0;
    {
        ColourHistogram histogram;
        histogram.Add(rgba, image.pixels.size());
        if (!histogram.MakePalette(MostOpaqueColours(colouring), kPagePalette, image.palette,
                                   count, error))
            return false;
    }
    std::bitset<256> usable;
    if (keyed) {
        usable = MakeRoomForKey(image.palette, count, key);
    } else {
        for (int c = 0; c < count; ++c) usable.set(size_t(c));
    }
    MapColours(rgba, source.width, source.height, image.palette.data(), usable,
               colouring.dithering, transparentIndex, image.pixels.data());
    page.ownEntries = usable;
    return true;
}

void AlignPalette(const std::vector<uint8_t>& previous, MadePage& page, int key) {
    PaletteImage& image = page.image;
    if (page.ownEntries.none() || previous.size() != 768) return;
    // This runs on the thread that saves the pages, for every page: the
    // places of the page before by colour, and their channels side by side.
    std::array<int, 256> red, green, blue;
    std::unordered_map<PackedColour, std::vector<int>> places;
    for (int slot = 255; slot >= 0; --slot) {
        red[size_t(slot)] = previous[size_t(3 * slot)];
        green[size_t(slot)] = previous[size_t(3 * slot + 1)];
        blue[size_t(slot)] = previous[size_t(3 * slot + 2)];
        if (slot != key) places[EntryColour(previous, slot)].push_back(slot);
    }
    // Where each own entry goes: to a place of its colour, else to the
    // nearest place left; the key stays.
    std::array<int, 256> place;
    place.fill(-1);
    std::bitset<256> taken;
    if (key >= 0) {
        taken.set(size_t(key));
        place[size_t(key)] = key;
    }
    for (int entry = 0; entry < 256; ++entry) {
        if (!page.ownEntries[size_t(entry)]) continue;
        auto found = places.find(EntryColour(image.palette, entry));
        if (found == places.end() || found->second.empty()) continue;
        place[size_t(entry)] = found->second.back(); // the lowest place of that colour
        found->second.pop_back();
        taken.set(size_t(place[size_t(entry)]));
    }
    // The nearest place left for `entry`, and how near it is.
    auto nearest = [&](int entry, int& slot) {
        const int r = image.palette[size_t(3 * entry)], g = image.palette[size_t(3 * entry + 1)],
                  b = image.palette[size_t(3 * entry + 2)];
        int best = INT_MAX;
        for (int s = 0; s < 256; ++s) {
            const int distance = (red[size_t(s)] - r) * (red[size_t(s)] - r) +
                                 (green[size_t(s)] - g) * (green[size_t(s)] - g) +
                                 (blue[size_t(s)] - b) * (blue[size_t(s)] - b);
            if (!taken[size_t(s)] && distance < best) best = distance, slot = s;
        }
        return best;
    };
    // The nearest pairs first: an entry close to a colour of the page before
    // is not pushed away by one that is far from every colour. An entry whose
    // nearest place went to another looks again.
    std::vector<std::tuple<int, int, int>> rest; // distance, entry, place
    for (int entry = 0; entry < 256; ++entry) {
        int slot = 0;
        if (page.ownEntries[size_t(entry)] && place[size_t(entry)] < 0) {
            const int distance = nearest(entry, slot);
            rest.emplace_back(distance, entry, slot);
        }
    }
    std::sort(rest.begin(), rest.end());
    for (auto [distance, entry, slot] : rest) {
        if (taken[size_t(slot)]) nearest(entry, slot);
        place[size_t(entry)] = slot;
        taken.set(size_t(slot));
    }
    std::vector<uint8_t> palette = previous;
    std::array<uint8_t, 256> moved;
    std::bitset<256> entries;
    for (int entry = 0; entry < 256; ++entry) {
        // An entry that no pixel shows is not moved.
        const int to = place[size_t(entry)] >= 0 ? place[size_t(entry)] : entry;
        moved[size_t(entry)] = uint8_t(to);
        if (place[size_t(entry)] < 0) continue;
        std::memcpy(&palette[size_t(3 * to)], &image.palette[size_t(3 * entry)], 3);
        if (entry != key) entries.set(size_t(to));
    }
    for (uint8_t& index : image.pixels) index = moved[index];
    image.palette = std::move(palette);
    page.ownEntries = entries;
}

ColourCounts CountPictureColours(SourcePicture& source, const Colouring& colouring) {
    bool transparentPixels = false;
    ToColours(source, colouring.transparent >= 0, transparentPixels);
    ColourHistogram histogram;
    histogram.Add(source.samples.data(), size_t(source.width) * size_t(source.height));
    return histogram.Counts();
}

void KeepUnchangedIndices(const MadePage& previous, MadePage& page) {
    if (previous.colours.size() != page.colours.size() || page.colours.empty()) return;
    uint8_t* indices = page.image.pixels.data();
    const uint8_t* before = previous.image.pixels.data();
    const uint8_t* colours = page.colours.data();
    const uint8_t* coloursBefore = previous.colours.data();
    // This runs on the thread that saves the pages, for every page: a pixel
    // at a time as whole words, without a branch.
    for (size_t i = 0; i < page.image.pixels.size(); ++i) {
        uint32_t now, then;
        std::memcpy(&now, colours + 4 * i, 4);
        std::memcpy(&then, coloursBefore + 4 * i, 4);
        indices[i] = now == then ? before[i] : indices[i];
    }
}
