/*
 * Plays a GIF through giflib onto a kept canvas and chooses one page speed to suit its delays.
 * Open sets up a transparent screen and a second array giving each pixel's entry in the global
 * colour table. Each Next then disposes of the frame before, draws one image over what is left and
 * hands out the whole screen, as palette indices where it can and as RGBA otherwise. Frames build
 * on that shared state, so Open must succeed first and frames come only in file order. ReadDelays
 * walks the file by a handle of its own, and CommonDelay works on delays alone.
 */
#include "flic/Pictures/GifInput.h"

#include <gif_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "flic/Support/FileKinds.h"

namespace {

// Lies above every 8-bit index, so it cannot be mistaken for an entry. It marks pixels that are
// transparent or whose colour came from an image's own table.
constexpr uint16_t kNoEntry = 0xFFFF;
// Browsers show a delay of 0 or 1/100 s as 1/10 s.
constexpr uint32_t kShortestShownMs = 20;
constexpr uint32_t kShortDelayShownMs = 100;
// How far a page's time may be from a frame's delay, and the whole from the GIF's.
constexpr uint32_t kDelayToleranceMs = 10;
// CommonDelay searches down towards this speed and returns it when nothing longer fits.
constexpr uint32_t kShortestSpeedMs = 10;
constexpr uint32_t kLongestSpeedMs = 65535;

// A negative delay counts as 0. A delay of 1 gives 10 ms, below the limit, and so 100; a delay of
// 2 gives 20 ms and stays.
uint32_t ShownDelay(int centiseconds) {
    uint32_t ms = uint32_t(std::max(centiseconds, 0)) * 10;
    return ms < kShortestShownMs ? kShortDelayShownMs : ms;
}

// Closes a GIF opened only to read its delays.
struct GifCloser {
    GifFileType* gif;
    ~GifCloser() {
        int ignored = 0;
        if (gif) DGifCloseFile(gif, &ignored);
    }
};

std::string GifError(int code) {
    // giflib gives null for a code it doesn't know, and a std::string must not be built from null.
    const char* text = GifErrorString(code);
    return std::string("not a readable GIF: ") + (text ? text : "unknown error");
}

// Reads the graphic control block of an extension (and skips the rest).
bool ReadExtension(GifFileType* gif, GraphicsControlBlock& control, bool& haveControl) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
    // giflib puts a sub-block's length in its first byte, so the contents start at block + 1. A
    // second control block before the same image overwrites the first.
    if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 &&
        DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
        haveControl = true;
    // The sub-blocks left over must be read up to the null that ends them, or the next record
    // would be looked for in the middle of this extension.
    while (block)
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
    return true;
}

GraphicsControlBlock NoControl() {
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    // Zero would not do here: it is a valid index, and colour 0 would turn transparent in images
    // without a control block.
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    return control;
}

} // namespace

bool IsGifFile(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    uint8_t magic[6] = {};
    // The read is an argument, so it has filled `magic` before StartsAsGif runs; a shorter file
    // passes a smaller count.
    bool gif = StartsAsGif(magic, std::fread(magic, 1, sizeof magic, file));
    std::fclose(file);
    return gif;
}

GifFrames::~GifFrames() {
    int ignored = 0;
    if (gif_) DGifCloseFile(gif_, &ignored);
}

bool GifFrames::Fail(std::string& error) {
    error = GifError(gif_ ? gif_->Error : 0);
    return false;
}

bool GifFrames::Open(const std::string& path, uint64_t mostPixels, std::string& error) {
    path_ = path;
    int code = 0;
    gif_ = DGifOpenFileName(path.c_str(), &code);
    if (!gif_) {
        // errno tells the reason only when the file could not be opened; the other codes are
        // giflib's own.
        error = code == D_GIF_ERR_OPEN_FAILED ? std::strerror(errno) : GifError(code);
        return false;
    }
    width_ = gif_->SWidth;
    height_ = gif_->SHeight;
    if (width_ <= 0 || height_ <= 0) {
        error = "the GIF's screen has no pixels";
        return false;
    }
    // Multiplied in 64 bits, so that large sides cannot overflow, and checked before the screen is
    // allocated.
    const uint64_t pixels = uint64_t(width_) * uint64_t(height_);
    if (pixels > mostPixels) {
        error = "a screen of " + std::to_string(width_) + " x " + std::to_string(height_) +
                " pixels is larger than flic makes pages (" + std::to_string(mostPixels) +
                " pixels)";
        return false;
    }
    // Browsers start from a transparent screen.
    screen_.assign(pixels * 4, 0);
    entries_.assign(pixels, kNoEntry);
    if (const ColorMapObject* map = gif_->SColorMap; map && map->Colors) {
        globalCount_ = std::min(map->ColorCount, 256);
        // Padded with black to 256 entries. An empty table means the GIF has no global one, which
        // DrawImage and ToPaletted both test for.
        globalTable_.assign(768, 0);
        for (int c = 0; c < globalCount_; ++c) {
            globalTable_[size_t(3 * c)] = map->Colors[c].Red;
            globalTable_[size_t(3 * c + 1)] = map->Colors[c].Green;
            globalTable_[size_t(3 * c + 2)] = map->Colors[c].Blue;
        }
    }
    return true;
}

bool GifFrames::DrawImage(int transparentIndex, std::string& error) {
    const GifImageDesc& image = gif_->Image;
    const ColorMapObject* map = image.ColorMap ? image.ColorMap : gif_->SColorMap;
    const bool global = !image.ColorMap && !globalTable_.empty();
    const int colourCount = map && map->Colors ? map->ColorCount : 0;
    const int32_t width = image.Width, height = image.Height;
    if (width < 0 || height < 0) {
        error = "not a readable GIF: an image of negative size";
        return false;
    }
    std::vector<GifPixelType> line(size_t(width) + 1);
    // Interlaced images come in four passes: every 8th row from 0, every
    // 8th from 4, every 4th from 2, every 2nd from 1.
    static const int kPassStart[] = {0, 4, 2, 1}, kPassStep[] = {8, 8, 4, 2};
    // The screen row of each row in the file. Ten interlaced rows arrive as 0, 8, then 4, then 2,
    // 6, then 1, 3, 5, 7, 9.
    std::vector<int32_t> order;
    order.reserve(size_t(height));
    if (image.Interlace) {
        for (int pass = 0; pass < 4; ++pass)
            for (int32_t y = kPassStart[pass]; y < height; y += kPassStep[pass]) order.push_back(y);
    } else {
        for (int32_t y = 0; y < height; ++y) order.push_back(y);
    }
    for (int32_t row : order) {
        // Rows off the screen are decoded too, since the compressed data can only be read in
        // sequence.
        if (width > 0 && DGifGetLine(gif_, line.data(), width) != GIF_OK) return Fail(error);
        const int64_t y = int64_t(image.Top) + row;
        if (y < 0 || y >= height_) continue;
        for (int32_t x = 0; x < width; ++x) {
            const int64_t at = int64_t(image.Left) + x;
            // Without a colour table colourCount is 0, so every index is skipped below and `map`
            // is not dereferenced.
            const int index = line[size_t(x)];
            // Indices past the colour table draw nothing, as transparent ones.
            if (at < 0 || at >= width_ || index == transparentIndex || index >= colourCount)
                continue;
            const size_t pixel = size_t(y) * size_t(width_) + size_t(at);
            const GifColorType& colour = map->Colors[index];
            uint8_t* out = &screen_[4 * pixel];
            out[0] = colour.Red, out[1] = colour.Green, out[2] = colour.Blue, out[3] = 255;
            // One visible pixel coloured from a local table keeps the frame out of palette form
            // until it is drawn over or disposed of.
            entries_[pixel] = global && index < globalCount_ ? uint16_t(index) : kNoEntry;
        }
    }
    return true;
}

// Every refusal comes before the first write to `frame`, so Next can fall back to RGBA on a fresh
// picture.
bool GifFrames::ToPaletted(SourcePicture& frame, bool palettedTransparency) const {
    if (globalTable_.empty()) return false;
    std::array<bool, 256> used{};
    bool transparent = false;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (screen_[4 * i + 3] == 0) {
            transparent = true;
        } else if (entries_[i] == kNoEntry) {
            return false;
        } else {
            used[entries_[i]] = true;
        }
    }
    // Transparent pixels need an entry that no visible pixel uses, as its alpha becomes 0. With 0,
    // 1 and 3 in use, 2 is taken; with all 256 in use the frame has to be RGBA.
    int free = -1;
    if (transparent) {
        if (!palettedTransparency) return false;
        for (int c = 0; c < 256 && free < 0; ++c)
            if (!used[size_t(c)]) free = c;
        if (free < 0) return false;
    }
    frame.channels = 1;
    frame.palette = globalTable_;
    frame.paletteCount = globalCount_;
    frame.alpha = SourcePicture::FullyOpaque();
    if (free >= 0) frame.alpha[size_t(free)] = 0;
    frame.samples.resize(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i)
        frame.samples[i] = screen_[4 * i + 3] == 0 ? uint8_t(free) : uint8_t(entries_[i]);
    return true;
}

bool GifFrames::Next(SourcePicture& frame, uint32_t& delayMs, bool palettedTransparency,
                     std::string& error) {
    // Lets the caller tell the end of the GIF, false with no error, from damage.
    error.clear();
    // Starts afresh on each call, so a control block applies only to the image that follows it.
    GraphicsControlBlock control = NoControl();
    bool haveControl = false;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif_, &record) != GIF_OK) return Fail(error);
        if (record == TERMINATE_RECORD_TYPE) return false;
        if (record == EXTENSION_RECORD_TYPE) {
            if (!ReadExtension(gif_, control, haveControl)) return Fail(error);
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageHeader(gif_) != GIF_OK) return Fail(error);
        break;
    }
    ++frameNumber_;
    // What the frame before asked to be done once it had shown.
    if (pendingDisposal_ == DISPOSE_BACKGROUND) {
        for (int32_t y = disposeTop_; y < disposeBottom_; ++y)
            for (int32_t x = disposeLeft_; x < disposeRight_; ++x) {
                const size_t pixel = size_t(y) * size_t(width_) + size_t(x);
                std::memset(&screen_[4 * pixel], 0, 4);
                entries_[pixel] = kNoEntry;
            }
    } else if (pendingDisposal_ == DISPOSE_PREVIOUS) {
        screen_ = savedScreen_;
        entries_ = savedEntries_;
    }
    // The order matters: the old disposal is done, the screen is saved, and only then is the image
    // drawn. Saved any later, the copy would hold the very image it is meant to remove.
    pendingDisposal_ = control.DisposalMode;
    if (pendingDisposal_ == DISPOSE_PREVIOUS) {
        savedScreen_ = screen_;
        savedEntries_ = entries_;
    }
    const GifImageDesc& image = gif_->Image;
    // Clipped to the screen, so that the clearing loop of the next call stays within the arrays.
    // On a screen 100 wide, an image at 90 of width 20 gives 90 to 100; one at 120 gives an empty
    // range.
    disposeLeft_ = std::clamp<int32_t>(image.Left, 0, width_);
    disposeTop_ = std::clamp<int32_t>(image.Top, 0, height_);
    disposeRight_ = int32_t(std::clamp<int64_t>(int64_t(image.Left) + image.Width, 0, width_));
    disposeBottom_ = int32_t(std::clamp<int64_t>(int64_t(image.Top) + image.Height, 0, height_));
    if (!DrawImage(control.TransparentColor, error)) return false;

    // The caller's sample buffer is carried over the reset, so that its memory can serve again for
    // this frame.
    std::vector<uint8_t> buffer = std::move(frame.samples);
    frame = SourcePicture();
    frame.samples = std::move(buffer);
    frame.width = width_;
    frame.height = height_;
    if (!ToPaletted(frame, palettedTransparency)) {
        frame.channels = 4;
        frame.samples.assign(screen_.begin(), screen_.end());
    }
    delayMs = ShownDelay(haveControl ? control.DelayTime : 0);
    return true;
}

// Delays are appended to what `delays` holds, and those read before an error stay there.
bool GifFrames::ReadDelays(const std::string& path, std::vector<uint32_t>& delays,
                           std::string& error) {
    int code = 0;
    GifCloser closer{DGifOpenFileName(path.c_str(), &code)};
    GifFileType* gif = closer.gif;
    if (!gif) {
        error = code == D_GIF_ERR_OPEN_FAILED ? std::strerror(errno) : GifError(code);
        return false;
    }
    GraphicsControlBlock control = NoControl();
    bool haveControl = false;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &record) != GIF_OK) break;
        if (record == TERMINATE_RECORD_TYPE) return true;
        if (record == EXTENSION_RECORD_TYPE) {
            if (!ReadExtension(gif, control, haveControl)) break;
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageHeader(gif) != GIF_OK) break;
        // The image data is skipped block by block, undecoded.
        int codeSize = 0;
        GifByteType* block = nullptr;
        // Follows the compressed data to its closing null block, which leaves the reader at the
        // next record.
        bool skipped = DGifGetCode(gif, &codeSize, &block) == GIF_OK;
        while (skipped && block) skipped = DGifGetCodeNext(gif, &block) == GIF_OK;
        if (!skipped) break;
        delays.push_back(ShownDelay(haveControl ? control.DelayTime : 0));
        // One loop serves all images here, so the control block is reset by hand, as Next does by
        // starting anew.
        control = NoControl();
        haveControl = false;
    }
    error = GifError(gif->Error);
    return false;
}

// Rounds to the nearest number of pages, halves up, and gives at least one: 100 ms at a speed of
// 40 is 120 / 40 = 3 pages, and 5 ms at 100 is 1. `speedMs` must not be 0.
int32_t PagesOfDelay(uint32_t delayMs, uint32_t speedMs) {
    return std::max<int32_t>(1, int32_t((delayMs + speedMs / 2) / speedMs));
}

// Finds the longest speed at which each delay is met within the tolerance and the whole within 1%.
// For delays of 100 and 40, speeds above 50 miss the 40 by more than 10 ms, and 50, 49 and 48 are
// 10, 7 and 4 ms out of 140 in all. At 47 they play as 94 and 47, 141 together, so 47 is returned.
uint32_t CommonDelay(const std::vector<uint32_t>& delays) {
    // Equal delays are tested once for each speed and weighted by their count; the map's order
    // puts the longest last.
    std::map<uint32_t, uint64_t> counts;
    uint64_t total = 0;
    for (uint32_t delay : delays) {
        ++counts[delay];
        total += delay;
    }
    if (counts.empty()) return kShortestSpeedMs;
    const uint32_t longest = std::min(counts.rbegin()->first, kLongestSpeedMs);
    for (uint32_t speed = longest; speed > kShortestSpeedMs; --speed) {
        uint64_t played = 0;
        bool close = true;
        for (const auto& [delay, count] : counts) {
            const uint64_t length = uint64_t(PagesOfDelay(delay, speed)) * speed;
            // The smaller is taken from the larger because an unsigned difference would wrap
            // round.
            close = close && (length > delay ? length - delay : delay - length) <= kDelayToleranceMs;
            played += length * count;
        }
        const uint64_t off = played > total ? played - total : total - played;
        if (close && off * 100 <= total) return speed;
    }
    return kShortestSpeedMs;
}
