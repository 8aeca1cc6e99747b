// Animated GIF input through giflib: every frame composited on the screen
// as a browser shows it (each image drawn over what the ones before left,
// its transparent index drawing nothing, then disposed of as its graphic
// control block says), and the frames' delays as browsers honour them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "flic/Pictures/Animation.h"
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
    int32_t width() const { return canvas_.width(); }
    int32_t height() const { return canvas_.height(); }

    // The next frame: the screen as it shows the next image, and how long it
    // shows, in milliseconds (delays of 0 and 10 ms are shown as 100 ms, as
    // browsers show them). While every pixel on the screen has a colour of
    // the global colour table, the frame is given in palette indices with
    // that table (transparent pixels an entry of alpha 0 that no pixel of
    // the frame shows), when `palettedTransparency` allows transparent
    // pixels so; otherwise in red, green, blue and alpha. False at the end
    // (`error` empty) or on a damaged file, the file's end within a frame
    // included.
    bool Next(SourcePicture& frame, uint32_t& delayMs, bool palettedTransparency,
              std::string& error);

    // The screen's size and every complete frame's delay, read without
    // decoding a frame. A GIF cut short (its end within a frame, or before
    // its trailer) gives the frames before the cut, and says where it was
    // cut in `outline.forgiven`; one cut before its first frame is complete
    // is an error, as every damage other than the file's end is.
    static bool Outline(const std::string& path, AnimationOutline& outline, std::string& error);

private:
    bool Fail(std::string& error);
    bool DrawImage(int transparentIndex, std::string& error);

    // The file giflib reads through DGifOpen, so that its end can be told
    // from other failures.
    struct Input {
        FILE* file = nullptr;
        bool ended = false; // a read stopped at the file's end
    };
    static bool OpenInput(const std::string& path, Input& input, GifFileType*& gif,
                          std::string& error);

    Input input_;
    GifFileType* gif_ = nullptr;
    AnimationCanvas canvas_;
    std::vector<uint8_t> globalTable_; // 768 bytes; empty: the GIF has none
    int globalCount_ = 0;
    // What the last frame's disposal asks for before the next image.
    int pendingDisposal_ = 0;
    CanvasArea disposeArea_;
};
