// Fuzz target: GIF input as create reads an animation. The input is written
// to a file and every frame is composited (GifFrames, paletted transparency
// allowed for every other frame), the first one, when small, made a page;
// then the outline (screen and delays) is read again without decoding, as
// create counts a GIF's pages before it reads them, and the delay between
// pages chosen from them. A frame that is not the screen's size, frames that are not
// the first of those counted with their delays, or any sanitizer report or
// leak aborts.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "../FuzzInput.h"
#include "flic/Pictures/GifInput.h"
#include "flic/Pictures/Picture.h"

namespace {

// Limits of the harness only, so that one input cannot stall the run: the
// screen, the frames composited, and the pixels made a page.
constexpr uint64_t kMostScreenPixels = 1u << 20;
constexpr int kMostFrames = 256;
constexpr uint64_t kMostPagePixels = 1u << 16;

void RequireFrame(const SourcePicture& frame, const GifFrames& frames) {
    const size_t pixels = size_t(frames.width()) * size_t(frames.height());
    if (frame.width != frames.width() || frame.height != frames.height() ||
        (frame.channels != 1 && frame.channels != 4) ||
        frame.samples.size() != pixels * size_t(frame.channels))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = fuzzsupport::WriteInput("gif_fuzz", data, size);
    GifFrames frames;
    std::string error;
    if (!frames.Open(path, kMostScreenPixels, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    std::vector<uint32_t> shown;
    SourcePicture frame;
    uint32_t delayMs = 0;
    bool whole = false; // every frame read, none failed
    while (shown.size() < size_t(kMostFrames)) {
        if (!frames.Next(frame, delayMs, shown.size() % 2 == 0, error)) {
            whole = error.empty();
            break;
        }
        RequireFrame(frame, frames);
        if (shown.empty() && uint64_t(frame.width) * uint64_t(frame.height) <= kMostPagePixels) {
            SourcePicture source = frame;
            MadePage page;
            std::string pageError;
            if (!MakePage(source, Colouring(), page, pageError) && pageError.empty()) std::abort();
        }
        shown.push_back(delayMs);
    }

    AnimationOutline outline;
    const bool counted = GifFrames::Outline(path, outline, error);
    const std::vector<uint32_t>& delays = outline.delays;
    // Create counts the pages by the delays and then reads the frames: the
    // frames read must be the first of those counted, with their delays,
    // and all of them when every frame reads.
    if (counted) {
        if (outline.width != frames.width() || outline.height != frames.height()) std::abort();
        const bool first = shown.size() <= delays.size() &&
                           std::equal(shown.begin(), shown.end(), delays.begin());
        if (!first || (whole && shown.size() != delays.size())) std::abort();
        const uint32_t speed = CommonDelay(delays);
        if (speed < 10 || speed > 65535) std::abort();
        for (uint32_t delay : delays)
            if (PagesOfDelay(delay, speed) < 1) std::abort();
    }
    return 0;
}
