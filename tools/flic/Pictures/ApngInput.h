// Animated PNG (APNG) input. libpng reads no animation chunks, so they are
// walked here: each frame's control chunk (fcTL) says where the frame lies
// on the canvas, how long it shows and how it is blended and disposed of;
// its data chunks (the IDAT chunks for a frame that is the PNG's own image,
// fdAT chunks otherwise) are handed to libpng, as they are read, as the IDAT
// chunks of a PNG of the frame's size with the file's header, palette and
// transparency. Every chunk the walk relies on is checked: its CRC, its
// sequence number, its frame's place within the canvas.
//
// Frames are composited as the APNG format says and browsers and ffmpeg
// show them: on a canvas that starts transparent, a frame either replaces
// its rectangle (blend operation SOURCE) or is drawn over it by its alpha
// (OVER); once shown, its rectangle stays (dispose operation NONE), becomes
// transparent (BACKGROUND) or returns to what it was before the frame
// (PREVIOUS). Pillow shows the same, except where a frame of partial alpha
// is drawn OVER: it blends the alpha too, as if it were a colour. A PNG
// image that is not one of the frames (IDAT chunks before the first fcTL)
// is not shown, as browsers and ffmpeg do not show it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "flic/Pictures/Animation.h"
#include "flic/Pictures/Picture.h"

// Whether the PNG file at `path` is animated: an acTL chunk comes before
// its image data. Every other PNG is read as one picture.
bool IsAnimatedPng(const std::string& path);
// The same from the first `count` bytes of a regular file of `fileBytes`
// bytes: true with `animated` set when they tell, false when the answer
// lies further on.
bool AnimatedPngFromStart(const uint8_t* bytes, size_t count, uint64_t fileBytes,
                          bool& animated);

// The frames of an animated PNG, in order.
class ApngFrames {
public:
    ApngFrames();
    ~ApngFrames();
    ApngFrames(const ApngFrames&) = delete;
    ApngFrames& operator=(const ApngFrames&) = delete;

    // Opens the APNG; its canvas must have at most `mostPixels` pixels.
    bool Open(const std::string& path, uint64_t mostPixels, std::string& error);
    int32_t width() const;
    int32_t height() const;
    // Whether its pixels are palette indices (colour type 3), as a GIF's are.
    bool HasPalette() const;

    // The next frame: the canvas as it shows the next frame, and how long
    // it shows, in milliseconds (delays of 10 ms and less are shown as
    // 100 ms, as browsers show them). Given in palette indices, as GIF
    // frames are, while every pixel shows an entry of the palette; otherwise
    // in red, green, blue and alpha. False after the last frame (`error`
    // empty) or on a damaged file.
    bool Next(SourcePicture& frame, uint32_t& delayMs, bool palettedTransparency,
              std::string& error);

    // The canvas's size and every frame's delay, read without decoding a
    // frame (the CRCs of frame data are checked as the frames are decoded).
    // Frames past the count the acTL chunk gives are left out. A file cut
    // short gives the frames complete before the cut and says so in
    // `outline.forgiven`, as one that holds fewer frames than its count, or
    // more, does; every other damage is an error.
    static bool Outline(const std::string& path, AnimationOutline& outline, std::string& error);

private:
    struct State;
    std::unique_ptr<State> state_;
};
