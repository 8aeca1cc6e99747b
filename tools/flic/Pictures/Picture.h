// Pictures as they are read (palette indices, or red, green, blue and
// maybe alpha samples) and how they become 8-bit pages: palette pictures
// keep their indices, other pictures are reduced to a palette of their own
// or mapped to one palette that every page shares, and pixels whose alpha
// is below 128 may become one key index.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "flic/Pictures/Dither.h"
#include "flic/Pictures/Quantize.h"
#include "flic/Support/PaletteImage.h"

struct SourcePicture {
    int32_t width = 0;
    int32_t height = 0;
    // 1: palette indices; 3: red, green, blue; 4: red, green, blue, alpha.
    int channels = 4;
    std::vector<uint8_t> samples; // top row first
    // With palette indices: the colours (256 x red, green, blue) and each
    // entry's alpha.
    std::vector<uint8_t> palette = std::vector<uint8_t>(768, 0);
    std::array<uint8_t, 256> alpha = FullyOpaque();
    int paletteCount = 0; // the entries the file gives

    static std::array<uint8_t, 256> FullyOpaque() {
        std::array<uint8_t, 256> alpha;
        alpha.fill(255);
        return alpha;
    }
};

// Below this alpha a pixel counts as transparent.
constexpr uint8_t kOpaqueAlpha = 128;

// How pictures get their colours.
struct Colouring {
    Dithering dithering = Dithering::kDiffusion;
    // The most colours that a palette made for the pictures gives their
    // opaque pixels (2 to 256; with a key index at most 255).
    int colours = 256;
    // The index that transparent pixels become; -1: none (they are composited
    // over black, as before).
    int transparent = -1;
    // The palette every page takes (768 bytes) and the entries that pixels
    // may be mapped to (the key index never is), or null: each picture keeps
    // or makes its own.
    const std::vector<uint8_t>* palette = nullptr;
    std::bitset<256> usable;
};

struct MadePage {
    PaletteImage image;
    bool transparentPixels = false; // the picture had pixels of alpha below 128
    // For pages mapped to the shared palette: every pixel's colour as it was
    // mapped, red, green, blue and alpha (all 0: transparent), so that the
    // next page can give the pixels whose colour stays the index they had.
    // Empty otherwise.
    std::vector<uint8_t> colours;
    // The entries of a palette made for this page alone (true-colour
    // pictures with --palette page), which may move: see AlignPalette.
    // None otherwise.
    std::bitset<256> ownEntries;
};

// The most opaque colours a palette made for pictures coloured so may have.
inline int MostOpaqueColours(const Colouring& colouring) {
    return colouring.transparent >= 0 ? std::min(colouring.colours, 255) : colouring.colours;
}

// Makes the page of `source` (whose samples it may take or change). The
// page's indices go into `indices`' buffer where the picture is reduced or
// mapped, grown where it is too small.
bool MakePage(SourcePicture& source, const Colouring& colouring, MadePage& page,
              std::string& error, std::vector<uint8_t> indices = {});

// The colours `source` gives the shared palette, counted (transparent pixels
// left out when `colouring` has a key index). The samples become colours.
ColourCounts CountPictureColours(SourcePicture& source, const Colouring& colouring);

// Pixels whose colour is the same as in the page before keep that page's
// index, so that dithering does not shimmer where nothing moves. Both pages
// must have been mapped to the same palette (non-empty `colours`).
void KeepUnchangedIndices(const MadePage& previous, MadePage& page);

// Moves the entries of a palette made for `page` alone (ownEntries) whose
// colour the palette of the page before (`previous`, 768 bytes) has too
// into the places that colour had there, the others into the places left
// (the key index `key` stays; -1: none), and the indices with them; the
// entries that no pixel shows take the colours the page before had. A
// pixel whose colour stays then keeps its index, and the palette changes
// only where its colours do, so that the page's frame stays small. The
// page shows the same colours.
void AlignPalette(const std::vector<uint8_t>& previous, MadePage& page, int key);

// A palette of at most 255 colours (`count` entries) spread around the key
// index `key`: entries from `key` on move one up (and so do `indices`), and
// the key gets a colour that no other entry has. Returns the entries that
// hold the colours.
std::bitset<256> MakeRoomForKey(std::vector<uint8_t>& palette, int count, int key,
                    std::vector<uint8_t>* indices = nullptr);
