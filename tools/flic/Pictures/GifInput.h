// Animated GIF input through giflib: every frame composited on the screen
// as a browser shows it (each image drawn over what the ones before left,
// its transparent index drawing nothing, then disposed of as its graphic
// control block says), and the frames' delays as browsers honour them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flic/Pictures/Picture.h"

struct GifFileType;

// Whether the file at `path` starts as a GIF does (see StartsAsGif).
bool IsGifFile(const std::string& path);

// The frames of a GIF, in order.
class GifFrames {
public:
    GifFrames() = default;
    ~GifFrames();
    GifFrames(const GifFrames&) = delete;
    GifFrames& operator=(const GifFrames&) = delete;

    // Opens the GIF; its screen must have pixels and at most `mostPixels`.
    bool Open(const std::string& path, uint64_t mostPixels, std::string& error);
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

    // The next frame: the screen as it shows the next image, and how long it
    // shows, in milliseconds (delays of 0 and 10 ms are shown as 100 ms, as
    // browsers show them). While every pixel on the screen has a colour of
    // the global colour table, the frame is given in palette indices with
    // that table (transparent pixels an entry of alpha 0 that no pixel of
    // the frame shows), when `palettedTransparency` allows transparent
    // pixels so; otherwise in red, green, blue and alpha. False at the end
    // (`error` empty) or on a damaged file.
    bool Next(SourcePicture& frame, uint32_t& delayMs, bool palettedTransparency,
              std::string& error);

    // Every frame's delay, read without decoding a frame.
    static bool ReadDelays(const std::string& path, std::vector<uint32_t>& delays,
                           std::string& error);

private:
    bool Fail(std::string& error);
    bool DrawImage(int transparentIndex, std::string& error);
    bool ToPaletted(SourcePicture& frame, bool palettedTransparency) const;

    GifFileType* gif_ = nullptr;
    std::string path_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int frameNumber_ = 0;
    // The screen: red, green, blue, alpha a pixel, and each pixel's entry of
    // the global table (kNoEntry where it has none, or shows nothing).
    std::vector<uint8_t> screen_;
    std::vector<uint16_t> entries_;
    std::vector<uint8_t> globalTable_; // 768 bytes; empty: the GIF has none
    int globalCount_ = 0;
    // What the last frame's disposal asks for before the next image.
    int pendingDisposal_ = 0;
    int32_t disposeLeft_ = 0, disposeTop_ = 0, disposeRight_ = 0, disposeBottom_ = 0;
    std::vector<uint8_t> savedScreen_;
    std::vector<uint16_t> savedEntries_;
};

// The delay between pages that plays GIF frames of `delays` (ms) best: the
// largest one, at least 10 ms, that every delay is within 10 ms of a whole
// number (at least 1) of, with the sum of those numbers times it within 1 %
// of the sum of the delays. PagesOfDelay gives the pages a delay becomes.
uint32_t CommonDelay(const std::vector<uint32_t>& delays);
int32_t PagesOfDelay(uint32_t delayMs, uint32_t speedMs);
