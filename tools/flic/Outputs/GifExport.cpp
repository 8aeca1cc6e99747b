// flic gif: the pages as an animated GIF. The calling thread decodes the
// pages in order, tells whether each one changes anything and settles the
// global colour table; worker threads find each frame's rectangle and
// compress it; the calling thread writes the frames in order. Every choice
// is made on the calling thread or from the job alone, so the GIF is the
// same on any number of threads.
//
// Each frame is drawn over the ones before ("do not dispose"). The first
// holds the whole page; every later one the smallest rectangle holding the
// pixels whose colour changed, where the pixels that stay may be written as
// the transparent index. Consecutive identical pages make one frame. Colours
// take indices of one global colour table in the order they first appear;
// a frame whose new colours no longer fit in it carries its page's palette
// as a local table. The table's size is known only at the end, so the frames
// are written to a scratch file first and copied behind it.
#include "flic/Outputs/GifExport.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "flic/FileSafety/OutputFile.h"
#include "flic/ModuleBridge/FrameTiming.h"
#include "flic/Outputs/GifEncoder.h"
#include "flic/Support/OrderedWork.h"
#include "flic/Support/Progress.h"
#include "flic/Support/Report.h"

namespace {

// A page without a delay shows for 100 ms; browsers show delays under 20 ms
// as 100 ms, so 20 ms is the shortest written; 655.35 s is the most a frame
// holds.
constexpr uint32_t kNoDelayMs = 100;
constexpr uint32_t kShortestMs = kShortestGifDelayMs;
constexpr uint32_t kLongestMs = 655350;
constexpr uint64_t kLongestCentiseconds = 65535;
// The largest side a GIF can have.
constexpr int64_t kLargestGifSide = 65535;

// When pages start, in a unit that holds every page's delay exactly
// (sevenths of a millisecond for delays in milliseconds or 1/70 s; for
// --fps N, 1/(100 N) s), and where the frame boundaries fall in 1/100 s.
class PageClock {
public:
    PageClock(int32_t format, uint32_t fixedDelayMs, uint32_t framesPerSecond)
        : format_(format), fixedDelayMs_(fixedDelayMs), framesPerSecond_(framesPerSecond),
          unitsPerCentisecond_(framesPerSecond > 0 ? framesPerSecond
                                                   : 10 * kSeventhsPerMillisecond) {}

    // How long a page whose reported delay is `reportedMs` shows.
    uint64_t PageLength(uint32_t reportedMs) const {
        // N pages a second: each 1/N s, 100 units.
        if (framesPerSecond_ > 0) return 100;
        uint64_t sevenths = fixedDelayMs_ > 0
                                ? kSeventhsPerMillisecond * fixedDelayMs_
                                : ExactDelaySevenths(format_, reportedMs);
        if (sevenths == 0) sevenths = kSeventhsPerMillisecond * kNoDelayMs;
        return std::clamp(sevenths, kSeventhsPerMillisecond * kShortestMs,
                          kSeventhsPerMillisecond * kLongestMs);
    }

    // A time rounded to the nearest 1/100 s, halves up.
    uint64_t Centiseconds(uint64_t time) const {
        return (2 * time + unitsPerCentisecond_) / (2 * unitsPerCentisecond_);
    }

private:
    int32_t format_;
    uint32_t fixedDelayMs_;
    uint32_t framesPerSecond_;
    uint64_t unitsPerCentisecond_;
};

struct Rectangle {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// The colours a page's indices stand for, each one number, so that colours
// compare in one step.
using PackedPalette = std::array<uint32_t, 256>;

// With --transparent N, index N shows nothing: it packs as a value that no
// colour has, so that it differs from every colour and equals itself.
constexpr uint32_t kKeyColour = 1u << 24;

PackedPalette PackColours(const std::vector<uint8_t>& palette, int key) {
    PackedPalette colours;
    for (size_t c = 0; c < 256; ++c)
        colours[c] = uint32_t(palette[3 * c]) << 16 | uint32_t(palette[3 * c + 1]) << 8 |
                     palette[3 * c + 2];
    if (key >= 0) colours[size_t(key)] = kKeyColour;
    return colours;
}

// A page index whose colour has no index in the colour table in use.
constexpr uint16_t kNoIndex = 0xFFFF;

// A decoded page, shared by the frame that shows it and the frame after,
// which compares against it.
using SharedPage = std::shared_ptr<const Page>;

// Where a page differs: the bounding rectangle of the pixels whose colour
// changed and the page indices they use.
struct Change {
    Rectangle area;
    std::bitset<256> used;
};

// The pixels of a row whose colour differs between `old` and `now`: the
// first and the last of them (first == width when there is none), and their
// page indices in `used`. With one palette on both pages equal indices are
// equal colours, so runs of equal bytes are passed over eight at a time.
void ScanRow(const uint8_t* old, const uint8_t* now, size_t width,
             const PackedPalette& oldColours, const PackedPalette& colours, bool samePalette,
             size_t& first, size_t& last, std::bitset<256>& used) {
    first = width;
    last = 0;
    for (size_t x = 0; x < width;) {
        if (samePalette && x + 8 <= width && std::memcmp(old + x, now + x, 8) == 0) {
            x += 8;
            continue;
        }
        if (oldColours[old[x]] != colours[now[x]]) {
            if (first == width) first = x;
            last = x;
            used.set(now[x]);
        }
        ++x;
    }
}

// Where `page` differs in colour from `shown`; false when nothing changed.
bool FindChange(const Page& shown, const PackedPalette& shownColours, const Page& page,
                const PackedPalette& colours, Change& change) {
    const bool samePalette = shown.palette == page.palette;
    const auto width = size_t(page.width);
    int32_t top = -1, bottom = -1;
    size_t left = width, right = 0;
    for (int32_t y = 0; y < page.height; ++y) {
        const uint8_t* old = shown.pixels.data() + size_t(y) * width;
        const uint8_t* now = page.pixels.data() + size_t(y) * width;
        if (samePalette && std::memcmp(old, now, width) == 0) continue;
        size_t first = 0, last = 0;
        ScanRow(old, now, width, shownColours, colours, samePalette, first, last, change.used);
        if (first == width) continue;
        if (top < 0) top = y;
        bottom = y;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    if (top < 0) return false;
    change.area = Rectangle{int32_t(left), top, int32_t(right - left + 1), bottom - top + 1};
    return true;
}

// Whether no two entries of a palette have the same colour.
bool DistinctColours(const PackedPalette& colours) {
    PackedPalette sorted = colours;
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

// The lowest index that none of `used` is, or -1.
int LowestUnused(const std::bitset<256>& used) {
    for (int index = 0; index < 256; ++index)
        if (!used[size_t(index)]) return index;
    return -1;
}

// The LZW code size for the indices `used` and the transparent one.
int CodeSize(const std::bitset<256>& used, int transparent) {
    int largest = std::max(transparent, 0);
    for (int index = 255; index > largest; --index)
        if (used[size_t(index)]) {
            largest = index;
            break;
        }
    return std::max(2, ColourTableBits(largest));
}

// Everything a worker needs to make one frame: the page and the one shown
// before it, and how the page's indices map to the colour table. The
// calling thread has settled everything that depends on the frames before
// (which colours the global table holds); the rest is worked out here.
struct FrameJob {
    uint64_t start = 0;     // when the frame begins to show
    SharedPage page;
    SharedPage shown;       // null: the first frame, with nothing before it
    bool still = false;     // the top-left pixel alone, unchanged (see PlanStill)
    // The change, when the calling thread has found it already.
    std::optional<Change> change;
    std::array<uint16_t, 256> toTable{}; // page index → global table index, or kNoIndex
    bool local = false;     // the page's palette as a local table
    int32_t scale = 1;
    int key = -1;           // the index that shows nothing (--transparent), -1: none
    bool clearsAfter = false; // its rectangle is cleared once it has shown
};

struct EncodedFrame {
    Rectangle area; // on the GIF's screen
    uint64_t start = 0;
    int transparent = -1;
    bool clearsAfter = false;
    std::vector<uint8_t> localColours;
    std::vector<uint8_t> data; // the image data, code size to terminator
};

// Repeats each of the first `width` bytes of `row` `scale` times, in place.
void Widen(uint8_t* row, size_t width, int32_t scale) {
    for (size_t x = width; x-- > 0;)
        std::memset(row + x * size_t(scale), row[x], size_t(scale));
}

// Makes and compresses a frame. Its rectangle holds the changed pixels; each
// page index becomes its table index, N x N times for --scale N. A pixel
// whose colour is already shown may be written transparent, with the lowest
// index no changed pixel uses. Without such an index, or when it comes out
// no larger, every pixel is written with its own index; when then a pixel
// has none in the global table, the frame takes its page's palette.
EncodedFrame EncodeFrame(FrameJob& job) {
    const Page& page = *job.page;
    const PackedPalette colours = PackColours(page.palette, job.key);
    const PackedPalette shownColours =
        job.shown ? PackColours(job.shown->palette, job.key) : colours;
    Change change;
    if (job.still) {
        change.area = {0, 0, 1, 1};
    } else if (job.change) {
        change = *job.change;
    } else if (!job.shown) {
        change.area = {0, 0, page.width, page.height};
        for (uint8_t index : page.pixels) change.used.set(index);
    } else if (!FindChange(*job.shown, shownColours, page, colours, change)) {
        change.area = {0, 0, 1, 1}; // the calling thread saw a change: never here
    }

    std::array<uint16_t, 256> toTable = job.toTable;
    std::bitset<256> usedInTable;
    bool anyMissing = false;
    for (size_t c = 0; c < 256 && !job.local; ++c) {
        if (change.used[c]) usedInTable.set(toTable[c]);
        anyMissing = anyMissing || toTable[c] == kNoIndex;
    }
    int transparent = job.shown ? LowestUnused(usedInTable) : -1;
    bool local = job.local || (job.shown && transparent < 0 && anyMissing);
    if (local) {
        for (size_t c = 0; c < 256; ++c) toTable[c] = uint16_t(c);
        // The key has no colour: its pixels, which stay as shown, are transparent.
        if (job.key >= 0) toTable[size_t(job.key)] = kNoIndex;
        usedInTable = change.used;
        transparent = job.shown ? LowestUnused(change.used) : -1;
    }
    const int codeSize = CodeSize(usedInTable, transparent);

    const int32_t scale = job.scale;
    const Rectangle& area = change.area;
    const auto width = size_t(area.width), height = size_t(area.height);
    const size_t scaledWidth = width * size_t(scale);
    const size_t count = scaledWidth * height * size_t(scale);
    // Every byte is written below.
    auto indices = std::make_unique_for_overwrite<uint8_t[]>(count);
    auto keeps = job.shown ? std::make_unique_for_overwrite<uint8_t[]>(count) : nullptr;
    bool allIndexed = true;
    int largestIndex = 0;
    for (size_t y = 0; y < height; ++y) {
        uint8_t* rowIndices = indices.get() + y * size_t(scale) * scaledWidth;
        uint8_t* rowKeeps = keeps ? keeps.get() + (rowIndices - indices.get()) : nullptr;
        const size_t at = (size_t(area.top) + y) * size_t(page.width) + size_t(area.left);
        const uint8_t* current = page.pixels.data() + at;
        const uint8_t* previous = rowKeeps ? job.shown->pixels.data() + at : nullptr;
        for (size_t x = 0; x < width; ++x) {
            const uint16_t tableIndex = toTable[current[x]];
            // Only a pixel that stays can lack an index: it is then transparent.
            allIndexed = allIndexed && tableIndex != kNoIndex;
            const uint8_t index = tableIndex != kNoIndex ? uint8_t(tableIndex)
                                                         : uint8_t(transparent);
            largestIndex = std::max<int>(largestIndex, index);
            rowIndices[x] = index;
            if (previous) rowKeeps[x] = shownColours[previous[x]] == colours[current[x]];
        }
        if (scale > 1) {
            Widen(rowIndices, width, scale);
            if (rowKeeps) Widen(rowKeeps, width, scale);
        }
        for (int32_t s = 1; s < scale; ++s) {
            std::memcpy(rowIndices + size_t(s) * scaledWidth, rowIndices, scaledWidth);
            if (rowKeeps) std::memcpy(rowKeeps + size_t(s) * scaledWidth, rowKeeps, scaledWidth);
        }
    }

    EncodedFrame frame;
    frame.area = {area.left * scale, area.top * scale, area.width * scale, area.height * scale};
    frame.start = job.start;
    frame.clearsAfter = job.clearsAfter;
    if (local) frame.localColours = page.palette;
    GifImagePixels pixels;
    pixels.indices = indices.get();
    pixels.count = count;
    if (transparent >= 0 && keeps) {
        pixels.keeps = keeps.get();
        pixels.transparent = transparent;
        pixels.minimumCodeSize = codeSize;
        CompressGifImage(pixels, frame.data);
        frame.transparent = transparent;
        if (!allIndexed) return frame;
    }
    std::vector<uint8_t> opaque;
    pixels.keeps = nullptr;
    pixels.transparent = -1;
    pixels.minimumCodeSize = std::max(2, ColourTableBits(largestIndex));
    // Compressing the opaque frame stops once it is larger than the other.
    if (CompressGifImage(pixels, opaque, frame.data.empty() ? SIZE_MAX : frame.data.size())) {
        frame.data = std::move(opaque);
        frame.transparent = -1;
    }
    return frame;
}

// The global colour table: colours in the order they first appear.
class ColourTable {
public:
    int count() const { return count_; }
    const uint8_t* colours() const { return colours_.data(); }

    // The index of a colour, or kNoIndex.
    uint16_t Find(uint32_t colour) const {
        auto found = indices_.find(colour);
        return found == indices_.end() ? kNoIndex : found->second;
    }

    // Gives every colour in `wanted` (page indices into `colours`) an index,
    // unless they do not all fit: then nothing changes and false is returned.
    bool AddAll(const std::bitset<256>& wanted, const PackedPalette& colours) {
        std::vector<uint32_t> added;
        for (size_t c = 0; c < 256; ++c)
            if (wanted[c] && Find(colours[c]) == kNoIndex &&
                std::find(added.begin(), added.end(), colours[c]) == added.end())
                added.push_back(colours[c]);
        if (count_ + int(added.size()) > 256) return false;
        for (uint32_t colour : added) {
            colours_[size_t(3 * count_)] = uint8_t(colour >> 16);
            colours_[size_t(3 * count_ + 1)] = uint8_t(colour >> 8);
            colours_[size_t(3 * count_ + 2)] = uint8_t(colour);
            indices_.emplace(colour, uint16_t(count_++));
        }
        return true;
    }

private:
    std::array<uint8_t, 768> colours_{};
    int count_ = 0;
    std::unordered_map<uint32_t, uint16_t> indices_;
};

// Plans the frames of the pages in order, on the calling thread: whether a
// page changes anything, and the global table's colours, which depend on
// every frame before. It scans a page itself only when it must know the
// colours of the changed pixels: on the first page, when the palette
// changes, and when the palette has colours the table lacks.
class FramePlanner {
public:
    FramePlanner(int32_t scale, int key) : scale_(scale), key_(key) {}

    const ColourTable& table() const { return table_; }

    // The frame that shows `page` after `shown` (null for the first frame),
    // or false in `changed` when the page shows nothing new.
    FrameJob Plan(const SharedPage& shown, const SharedPage& page, bool& changed) {
        FrameJob job;
        job.page = page;
        job.shown = shown;
        job.scale = scale_;
        job.key = key_;
        const PackedPalette colours = PackColours(page->palette, key_);
        bool missing = false;
        for (size_t c = 0; c < 256; ++c) {
            job.toTable[c] = table_.Find(colours[c]);
            missing = missing || job.toTable[c] == kNoIndex;
        }
        std::bitset<256> used;
        if (!shown) {
            for (uint8_t index : page->pixels) used.set(index);
            job.change = Change{{0, 0, page->width, page->height}, used};
        } else if (shown->palette == page->palette && !missing && DistinctColours(colours)) {
            // Other indices are other colours: nothing to learn but whether
            // the page changed, and the worker finds where.
            changed = shown->pixels != page->pixels;
            return job;
        } else {
            Change change;
            changed =
                FindChange(*shown, PackColours(shown->palette, key_), *page, colours, change);
            if (!changed) return job;
            used = change.used;
            job.change = change;
        }
        changed = true;
        if (!table_.AddAll(used, colours)) {
            job.local = true;
            return job;
        }
        for (size_t c = 0; c < 256; ++c) job.toTable[c] = table_.Find(colours[c]);
        return job;
    }

    // A frame of the top-left pixel alone, which stays as it is: it carries
    // the time of an unchanged page when the frame before is full.
    FrameJob PlanStill(const SharedPage& page) {
        FrameJob job;
        job.page = job.shown = page;
        job.still = true;
        job.scale = scale_;
        job.key = key_;
        const PackedPalette colours = PackColours(page->palette, key_);
        for (size_t c = 0; c < 256; ++c) job.toTable[c] = table_.Find(colours[c]);
        return job;
    }

    // With a key: the screen before the first frame, transparent everywhere.
    SharedPage EmptyScreen(int32_t width, int32_t height) const {
        auto screen = std::make_shared<Page>();
        screen->width = width;
        screen->height = height;
        screen->pixels.assign(size_t(width) * size_t(height), uint8_t(key_));
        screen->palette.assign(768, 0);
        return screen;
    }

    // A transparent area that grows: the pixels that `shown` shows and
    // `page` makes transparent, bounded in `grown`. A frame can only draw, so
    // the frame before must clear them once it has shown.
    bool GrowsTransparent(const Page& shown, const Page& page, Rectangle& grown) const {
        if (key_ < 0) return false;
        int32_t left = page.width, right = -1, top = -1, bottom = -1;
        for (int32_t y = 0; y < page.height; ++y) {
            const uint8_t* old = shown.pixels.data() + size_t(y) * size_t(page.width);
            const uint8_t* now = page.pixels.data() + size_t(y) * size_t(page.width);
            for (int32_t x = 0; x < page.width; ++x)
                if (now[x] == key_ && old[x] != key_) {
                    if (top < 0) top = y;
                    bottom = y;
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        }
        if (top < 0) return false;
        grown = Rectangle{left, top, right - left + 1, bottom - top + 1};
        return true;
    }

    // Makes `frame` clear its rectangle once shown, the rectangle grown to
    // cover `grown`, and returns the screen that the next frame is drawn on.
    SharedPage ClearAfter(FrameJob& frame, const Rectangle& grown) const {
        Change change;
        if (frame.still) {
            frame.still = false;
            change.area = {0, 0, 1, 1};
        } else if (frame.change) {
            change = *frame.change;
        } else {
            FindChange(*frame.shown, PackColours(frame.shown->palette, key_), *frame.page,
                       PackColours(frame.page->palette, key_), change);
        }
        Rectangle& area = change.area;
        const int32_t right = std::max(area.left + area.width, grown.left + grown.width);
        const int32_t bottom = std::max(area.top + area.height, grown.top + grown.height);
        area.left = std::min(area.left, grown.left);
        area.top = std::min(area.top, grown.top);
        area.width = right - area.left;
        area.height = bottom - area.top;
        frame.change = change;
        frame.clearsAfter = true;
        auto screen = std::make_shared<Page>(*frame.page);
        for (int32_t y = area.top; y < area.top + area.height; ++y)
            std::memset(screen->pixels.data() + size_t(y) * size_t(screen->width) +
                            size_t(area.left),
                        key_, size_t(area.width));
        return screen;
    }

private:
    int32_t scale_;
    int key_;
    ColourTable table_;
};

// Writes the frames, each once the next one's start (its end) is known, to
// the scratch file.
class FrameWriter {
public:
    FrameWriter(FILE* file, const PageClock& clock) : file_(file), clock_(clock) {}

    bool Take(EncodedFrame& frame) {
        bool written = !held_ || Write(frame.start);
        held_ = std::make_unique<EncodedFrame>(std::move(frame));
        return written;
    }

    bool Finish(uint64_t end) { return !held_ || Write(end); }

    int largestTransparent() const { return largestTransparent_; }
    // The system's reason for the first failed write.
    const char* error() const { return std::strerror(writeErrno_); }

private:
    bool Write(uint64_t end) {
        const EncodedFrame& frame = *held_;
        GifFrameHeader header;
        header.left = frame.area.left;
        header.top = frame.area.top;
        header.width = frame.area.width;
        header.height = frame.area.height;
        header.delayCentiseconds = int(clock_.Centiseconds(end) - clock_.Centiseconds(frame.start));
        header.transparent = frame.transparent;
        header.clearsAfter = frame.clearsAfter;
        if (!frame.localColours.empty()) {
            header.localColours = frame.localColours.data();
            header.localBits = 8;
        } else {
            largestTransparent_ = std::max(largestTransparent_, frame.transparent);
        }
        bytes_.clear();
        AppendGifFrameHeader(header, bytes_);
        bool written =
            std::fwrite(bytes_.data(), 1, bytes_.size(), file_) == bytes_.size() &&
            std::fwrite(frame.data.data(), 1, frame.data.size(), file_) == frame.data.size();
        if (!written && writeErrno_ == 0) writeErrno_ = errno;
        return written;
    }

    FILE* file_;
    const PageClock& clock_;
    std::unique_ptr<EncodedFrame> held_;
    std::vector<uint8_t> bytes_;
    int largestTransparent_ = -1;
    int writeErrno_ = 0;
};

// A FILE that is closed when it goes out of scope, unless closed before.
struct FileCloser {
    FILE* file;
    ~FileCloser() {
        if (file) std::fclose(file);
    }
    bool Close() {
        FILE* closing = file;
        file = nullptr;
        return std::fclose(closing) == 0;
    }
};

// The GIF: its start (header, screen, colour table, loop extension), then
// the frames from the scratch file, then the trailer.
bool AssembleGif(const std::string& path, const GifScreen& screen, FILE* frames,
                 std::string& error) {
    FileCloser out{std::fopen(path.c_str(), "wb")};
    if (!out.file || std::fseek(frames, 0, SEEK_SET) != 0) {
        error = std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> bytes;
    AppendGifStart(screen, bytes);
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), out.file) == bytes.size();
    bytes.resize(1 << 16);
    size_t got;
    while (written && (got = std::fread(bytes.data(), 1, bytes.size(), frames)) > 0)
        written = std::fwrite(bytes.data(), 1, got, out.file) == got;
    written = written && !std::ferror(frames) && std::fputc(kGifTrailer, out.file) != EOF;
    written = out.Close() && written;
    if (!written) error = std::strerror(errno);
    return written;
}

} // namespace

int WriteGif(FlicReader& reader, const GifJob& job) {
    const std::string outputName = OutputName(job.output);
    const FileInfo& info = reader.info();
    const int32_t lastPage = job.lastPage;
    if (int64_t(info.imageWidth) * job.scale > kLargestGifSide ||
        int64_t(info.imageHeight) * job.scale > kLargestGifSide)
        return ReportError(job.inputName,
                           "pages of " + std::to_string(info.imageWidth) + " x " +
                               std::to_string(info.imageHeight) + " pixels scaled " +
                               std::to_string(job.scale) +
                               " times are larger than a GIF can be (65535 x 65535)");

    TempFile file, scratch;
    std::string error;
    if (!CreateOutputFile(job.output, file, error) || !CreateOutputFile(job.output, scratch, error))
        return ReportError(outputName, error);
    FileCloser frames{std::fopen(scratch.path().c_str(), "w+b")};
    if (!frames.file) return ReportError(outputName, std::strerror(errno));

    const PageClock clock(info.format, job.delayMs, job.framesPerSecond);
    FrameWriter writer(frames.file, clock);
    OrderedWork<FrameJob, EncodedFrame> work(
        EncodeFrame, [&](EncodedFrame& frame) { return writer.Take(frame); },
        job.workers > 0 ? job.workers : OrderedWork<FrameJob, EncodedFrame>::DefaultWorkers());
    FramePlanner planner(job.scale, job.key);
    Progress progress("writing GIF page", lastPage - job.firstPage + 1);
    // With a key the screen starts transparent, as the GIF's does.
    SharedPage shown = job.key >= 0 ? planner.EmptyScreen(info.imageWidth, info.imageHeight)
                                    : nullptr;
    // Each frame waits here until the next page has said whether it must
    // clear what it showed.
    std::optional<FrameJob> pending;
    bool submitted = true;
    uint64_t time = 0, frameStart = 0;
    for (int32_t p = job.firstPage; p <= lastPage && submitted; ++p) {
        progress.Update(p - job.firstPage + 1);
        auto current = std::make_shared<Page>();
        int32_t loaded = reader.Load(p, *current);
        if (loaded != kFltSuccess)
            return ReportResult(job.inputName, loaded, PageNote(p));
        const uint64_t length = clock.PageLength(current->frameDelay);
        Rectangle grown;
        const bool clears = pending && planner.GrowsTransparent(*shown, *current, grown);
        if (clears) shown = planner.ClearAfter(*pending, grown);
        bool changed = false;
        FrameJob frame = planner.Plan(shown, current, changed);
        // An unchanged page lengthens the frame showing, as long as its
        // delay can hold the sum; after a clearing, a frame must follow.
        if (!changed && (clears || clock.Centiseconds(time + length) -
                                           clock.Centiseconds(frameStart) >
                                       kLongestCentiseconds)) {
            frame = planner.PlanStill(current);
            changed = true;
        }
        if (changed) {
            frame.start = frameStart = time;
            if (pending) submitted = work.Submit(std::move(*pending));
            pending = std::move(frame);
            shown = std::move(current);
        }
        time += length;
    }
    if (submitted && pending) submitted = work.Submit(std::move(*pending));
    if (!submitted || !work.Finish() || !writer.Finish(time))
        return ReportError(outputName, writer.error());
    if (std::fflush(frames.file) != 0) return ReportError(outputName, std::strerror(errno));

    const ColourTable& table = planner.table();
    GifScreen screen;
    screen.width = info.imageWidth * job.scale;
    screen.height = info.imageHeight * job.scale;
    screen.globalColours = table.colours();
    screen.globalBits = ColourTableBits(std::max(table.count() - 1, writer.largestTransparent()));
    // The loop extension counts the plays after the first, 0 for ever;
    // without it a GIF plays once.
    screen.loopCount = job.loopCount == kLoopForever ? 0
                       : job.loopCount == 1          ? -1
                                                     : job.loopCount - 1;
    if (!AssembleGif(file.path(), screen, frames.file, error))
        return ReportError(outputName, error);
    return DeliverOutputFile(file, job.output, true, error) ? kExitSuccess
                                                            : ReportError(outputName, error);
}
