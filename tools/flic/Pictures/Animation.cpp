/*
 * Composes animation frames on a canvas and turns their delays into pages. The canvas keeps two
 * arrays in step, colours in rgba_ and palette entries in entries_; Clear, Save and Restore treat
 * both alike, so that ToFrame can choose between palette indices and full colour. One saved area
 * is held at a time. For the timing, CommonDelay tries speeds and judges each by the page counts
 * PagesOfDelay gives.
 */
#include "flic/Pictures/Animation.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <map>

#include "flic/Support/PageDelay.h"

namespace {

// Browsers show a delay of 10 ms or less as 100 ms.
constexpr uint32_t kLongestShortDelayMs = 10;
constexpr uint32_t kShortDelayShownMs = 100;
// How far a page's time may be from a frame's delay, and the whole from the file's.
constexpr uint32_t kDelayToleranceMs = 10;
constexpr uint32_t kShortestSpeedMs = 10;

} // namespace

void AnimationCanvas::Reset(int32_t width, int32_t height) {
    width_ = width;
    height_ = height;
    const size_t pixels = size_t(width) * size_t(height);
    rgba_.assign(4 * pixels, 0);
    entries_.assign(pixels, kNoEntry);
    savedArea_ = {};
    savedRgba_.clear();
    savedEntries_.clear();
}

CanvasArea AnimationCanvas::Clip(int64_t left, int64_t top, int64_t width, int64_t height) const {
    CanvasArea area;
    area.left = int32_t(std::clamp<int64_t>(left, 0, width_));
    area.top = int32_t(std::clamp<int64_t>(top, 0, height_));
    // The right side is held at or beyond area.left, so an area beside the canvas comes out empty,
    // never of negative width. On a canvas 100 wide, left -10 and width 30 give columns 0 to 19,
    // while left 120 gives 100 for both sides.
    area.right = int32_t(std::clamp<int64_t>(left + width, area.left, width_));
    area.bottom = int32_t(std::clamp<int64_t>(top + height, area.top, height_));
    return area;
}

// An area of no columns (a frame beside the canvas) touches no pixel: it
// is passed over, as indexing where it starts could point past the canvas.
void AnimationCanvas::Clear(const CanvasArea& area) {
    const auto columns = size_t(area.right - area.left);
    if (columns == 0) return;
    for (int32_t y = area.top; y < area.bottom; ++y) {
        const size_t first = size_t(y) * size_t(width_) + size_t(area.left);
        std::memset(&rgba_[4 * first], 0, 4 * columns);
        std::fill_n(&entries_[first], columns, kNoEntry);
    }
}

// Packs the area's rows without gaps, replacing whatever was saved before.
void AnimationCanvas::Save(const CanvasArea& area) {
    savedArea_ = area;
    const auto columns = size_t(area.right - area.left);
    savedRgba_.resize(4 * columns * size_t(area.bottom - area.top));
    savedEntries_.resize(columns * size_t(area.bottom - area.top));
    if (columns == 0) return;
    for (int32_t y = area.top; y < area.bottom; ++y) {
        const size_t first = size_t(y) * size_t(width_) + size_t(area.left);
        const size_t row = size_t(y - area.top) * columns;
        std::memcpy(&savedRgba_[4 * row], &rgba_[4 * first], 4 * columns);
        std::copy_n(&entries_[first], columns, &savedEntries_[row]);
    }
}

// After a Reset the saved area is empty, so a Restore without a Save changes nothing.
void AnimationCanvas::Restore() {
    const CanvasArea& area = savedArea_;
    const auto columns = size_t(area.right - area.left);
    if (columns == 0) return;
    for (int32_t y = area.top; y < area.bottom; ++y) {
        const size_t first = size_t(y) * size_t(width_) + size_t(area.left);
        const size_t row = size_t(y - area.top) * columns;
        std::memcpy(&rgba_[4 * first], &savedRgba_[4 * row], 4 * columns);
        std::copy_n(&savedEntries_[row], columns, &entries_[first]);
    }
}

// The first pass decides and notes the entries in use, the second writes the indices. Each return
// of false comes before `frame` is touched, so ToFrame can still fill it with four channels.
bool AnimationCanvas::ToPaletted(SourcePicture& frame, const std::vector<uint8_t>& table,
                                 int count, const std::array<uint8_t, 256>& alpha,
                                 bool palettedTransparency) const {
    if (table.size() != 768) return false;
    std::bitset<256> used;
    bool transparent = false, translucent = false;
    for (size_t i = 0; i < entries_.size(); ++i) {
        // Alpha is tested before the entry: a pixel that does not show needs no entry and does not
        // mark one as used.
        if (rgba_[4 * i + 3] == 0) {
            transparent = true;
        } else if (entries_[i] == kNoEntry) {
            return false;
        } else {
            used.set(entries_[i]);
            translucent = translucent || alpha[entries_[i]] != 255;
        }
    }
    // A palette page shows its entries' colours as they are: pixels that
    // are not opaque stay in palette indices only for a key index to take.
    if ((transparent || translucent) && !palettedTransparency) return false;
    // Becomes the lowest entry that no showing pixel uses: with 0, 1 and 3 in use, entry 2. When
    // all 256 are in use there is none, and the frame goes out in full colour.
    int free = -1;
    if (transparent) {
        for (int c = 0; c < 256 && free < 0; ++c)
            if (!used[size_t(c)]) free = c;
        if (free < 0) return false;
    }
    frame.channels = 1;
    frame.palette = table;
    frame.paletteCount = count;
    frame.alpha = alpha;
    if (free >= 0) frame.alpha[size_t(free)] = 0;
    frame.samples.resize(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i)
        frame.samples[i] = rgba_[4 * i + 3] == 0 ? uint8_t(free) : uint8_t(entries_[i]);
    return true;
}

void AnimationCanvas::ToFrame(SourcePicture& frame, const std::vector<uint8_t>& table, int count,
                              const std::array<uint8_t, 256>& alpha,
                              bool palettedTransparency) const {
    // The buffer is moved out and back around the reset: its memory is used again, while no
    // palette or alpha of an earlier frame stays behind.
    std::vector<uint8_t> buffer = std::move(frame.samples);
    frame = SourcePicture();
    frame.samples = std::move(buffer);
    frame.width = width_;
    frame.height = height_;
    if (!ToPaletted(frame, table, count, alpha, palettedTransparency)) {
        frame.channels = 4;
        frame.samples.assign(rgba_.begin(), rgba_.end());
    }
}

std::string FramesKeptNote(const std::string& what, size_t kept) {
    return what + (kept == 1 ? "; frame 1 becomes a page"
                             : "; frames 1 to " + std::to_string(kept) + " become pages");
}

uint32_t ShownDelayMs(uint32_t ms) { return ms <= kLongestShortDelayMs ? kShortDelayShownMs : ms; }

// Rounds to the nearest count: 130 ms at 50 ms is (130 + 25) / 50 = 3 pages. 10 ms would come to 0
// and is raised to 1, so that no frame vanishes. `speedMs` must not be 0.
int32_t PagesOfDelay(uint32_t delayMs, uint32_t speedMs) {
    return std::max<int32_t>(1, int32_t((delayMs + speedMs / 2) / speedMs));
}

// Goes down from the longest delay and returns the first speed that passes both tests, hence the
// largest. Delays of 100 and 150 ms give 50: at 51 they play 102 and 153, each close enough, but
// the sum is 5 over 250, which is 2 %.
uint32_t CommonDelay(const std::vector<uint32_t>& delays) {
    std::map<uint32_t, uint64_t> counts;
    uint64_t total = 0;
    for (uint32_t delay : delays) {
        ++counts[delay];
        total += delay;
    }
    if (counts.empty()) return kShortestSpeedMs;
    // The map is sorted, so its last key is the longest delay. If that is 10 ms or less, the loop
    // does not run.
    const uint32_t longest = std::min(counts.rbegin()->first, kLongestSpeedMs);
    for (uint32_t speed = longest; speed > kShortestSpeedMs; --speed) {
        uint64_t played = 0;
        bool close = true;
        for (const auto& [delay, count] : counts) {
            const uint64_t length = uint64_t(PagesOfDelay(delay, speed)) * speed;
            close = close && (length > delay ? length - delay : delay - length) <= kDelayToleranceMs;
            played += length * count;
        }
        const uint64_t off = played > total ? played - total : total - played;
        if (close && off * 100 <= total) return speed;
    }
    // Needs no test of closeness: with at least one page, any delay is within 10 ms of a whole
    // number of 10 ms pages.
    return kShortestSpeedMs;
}
