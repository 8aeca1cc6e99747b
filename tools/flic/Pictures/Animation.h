// What animated GIF and animated PNG input share: the canvas their frames
// are drawn on, what a walk over a file's frames finds before any is
// decoded, how long a frame shows and how many pages of one delay it
// becomes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "flic/Pictures/Picture.h"

// A rectangle of the canvas, clipped to it: columns left … right - 1, rows
// top … bottom - 1.
struct CanvasArea {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The picture an animation's frames are drawn on: red, green, blue and
// alpha a pixel, and the palette entry each pixel shows (kNoEntry where it
// shows none: a colour of its own, a blend, or nothing).
class AnimationCanvas {
public:
    static constexpr uint16_t kNoEntry = 0xFFFF;

    // A canvas of `width` x `height` transparent pixels.
    void Reset(int32_t width, int32_t height);
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    // The area of `width` x `height` pixels at (left, top), clipped.
    CanvasArea Clip(int64_t left, int64_t top, int64_t width, int64_t height) const;

    uint8_t* Rgba(size_t pixel) { return &rgba_[4 * pixel]; }
    uint16_t& Entry(size_t pixel) { return entries_[pixel]; }

    // Makes the area transparent.
    void Clear(const CanvasArea& area);
    // Keeps the area's pixels; Restore puts them back.
    void Save(const CanvasArea& area);
    void Restore();

    // The canvas as a frame. While every pixel that shows shows an entry of
    // `table` (768 bytes, `count` entries, each entry's alpha in `alpha`),
    // the frame is given in palette indices with that table, when no pixel
    // is transparent or `palettedTransparency` allows it: transparent pixels
    // then take an entry of alpha 0 that no pixel that shows uses. Otherwise
    // in red, green, blue and alpha. `frame.samples` keeps its buffer.
    void ToFrame(SourcePicture& frame, const std::vector<uint8_t>& table, int count,
                 const std::array<uint8_t, 256>& alpha, bool palettedTransparency) const;

private:
    bool ToPaletted(SourcePicture& frame, const std::vector<uint8_t>& table, int count,
                    const std::array<uint8_t, 256>& alpha, bool palettedTransparency) const;

    int32_t width_ = 0;
    int32_t height_ = 0;
    std::vector<uint8_t> rgba_;
    std::vector<uint16_t> entries_;
    CanvasArea savedArea_;
    std::vector<uint8_t> savedRgba_;
    std::vector<uint16_t> savedEntries_;
};

// The memory an animation being read holds a canvas pixel, at most: the
// canvas (red, green, blue, alpha and an entry, 6 bytes), what a disposal
// keeps aside of it (6 more) and an APNG frame's own pixels as decoded (4).
constexpr uint64_t kAnimationBytesPerPixel = 16;

// What a walk over an animation's frames finds without decoding them.
struct AnimationOutline {
    int32_t width = 0; // the GIF's screen, the APNG's canvas
    int32_t height = 0;
    std::vector<uint32_t> delays; // each frame's, in milliseconds as shown
    // What was forgiven, for a note: the file cut short after the frames
    // in `delays`, or frames it holds beyond what it says. Empty when none.
    std::string forgiven;
};

// `what` ("is cut short in frame 5") and which frames still become pages:
// the `kept` frames before it.
std::string FramesKeptNote(const std::string& what, size_t kept);

// How long a frame with a delay of `ms` milliseconds shows: browsers show
// delays of 10 ms and less (0 included) as 100 ms.
uint32_t ShownDelayMs(uint32_t ms);

// The delay between pages that plays frames of `delays` (ms) best: the
// largest one, at least 10 ms, that every delay is within 10 ms of a whole
// number (at least 1) of, with the sum of those numbers times it within 1 %
// of the sum of the delays. PagesOfDelay gives the pages a delay becomes.
uint32_t CommonDelay(const std::vector<uint32_t>& delays);
int32_t PagesOfDelay(uint32_t delayMs, uint32_t speedMs);
