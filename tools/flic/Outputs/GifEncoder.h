// The pieces of a GIF file: LZW-compressed image data and the blocks around
// it, built in memory so that frames can be compressed on several threads
// and written in order afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One GIF image's pixels, ready to compress: an index a pixel, and where a
// pixel only repeats what is already on the screen, the freedom to write the
// transparent index instead.
struct GifImagePixels {
    const uint8_t* indices = nullptr;
    // Per pixel: 1 where the transparent index shows the same; null: nowhere.
    const uint8_t* keeps = nullptr;
    size_t count = 0;
    int transparent = -1;  // the transparent index, -1: none
    int minimumCodeSize = 8; // 2 to 8: every index written is below 1 << it
};

// Appends the image data of a GIF image (the LZW minimum code size, the
// codes in sub-blocks of at most 255 bytes, the block terminator) to `out`.
// Where a pixel may be transparent, the encoder writes whichever of its two
// indices continues the string it is matching, so that repeated pixels cost
// nothing while the changed ones keep their runs. Gives up, returning false
// with `out` partly written, as soon as the data would pass `mostBytes`.
bool CompressGifImage(const GifImagePixels& pixels, std::vector<uint8_t>& out,
                      size_t mostBytes = SIZE_MAX);

// The bits a colour table needs for indices 0 to `largestIndex`: 1 to 8
// (a table of 2 << bits - 1 entries).
int ColourTableBits(int largestIndex);

struct GifScreen {
    int32_t width = 0;
    int32_t height = 0;
    const uint8_t* globalColours = nullptr; // red, green, blue; null: none
    int globalBits = 1;                     // the table holds 1 << globalBits entries
    int32_t loopCount = -1;                 // NETSCAPE2.0 plays after the first; -1: none
};

// The header, the logical screen with its global colour table and the loop
// extension.
void AppendGifStart(const GifScreen& screen, std::vector<uint8_t>& out);

struct GifFrameHeader {
    int32_t left = 0, top = 0, width = 0, height = 0;
    int delayCentiseconds = 0;
    int transparent = -1;                  // -1: none
    // Once shown, the frame's rectangle is cleared to transparent for the
    // next one ("restore to background"), instead of staying.
    bool clearsAfter = false;
    const uint8_t* localColours = nullptr; // red, green, blue; null: the global table
    int localBits = 8;
};

// The graphic control extension (delay, transparency, "do not dispose":
// each frame is drawn over the ones before, or "restore to background") and
// the image descriptor with its local colour table, which precede a frame's
// image data.
void AppendGifFrameHeader(const GifFrameHeader& frame, std::vector<uint8_t>& out);

constexpr uint8_t kGifTrailer = 0x3B;
