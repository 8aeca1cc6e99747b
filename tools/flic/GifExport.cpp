// flic gif: the pages as an animated GIF written with giflib. The first page
// is stored whole, its palette the global colour table; every later page
// stores only the rectangle whose colours changed, drawn over the page
// before it ("do not dispose"), with a local colour table when its palette
// is not the global one.
#include <gif_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "flic/Commands.h"
#include "flic/LoadHost.h"
#include "flic/Progress.h"

namespace {

// GIF delays count hundredths of a second. A page without a delay shows for
// 100 ms; browsers show delays under 2 cs as 10 cs, so 2 cs is the shortest
// written; 65535 cs is the most the field holds.
constexpr uint64_t kNoDelayCentiseconds = 10;
constexpr uint64_t kShortestCentiseconds = 2;
constexpr uint64_t kLongestCentiseconds = 65535;

int DelayCentiseconds(uint32_t milliseconds) {
    if (milliseconds == 0) return int(kNoDelayCentiseconds);
    uint64_t rounded = (uint64_t(milliseconds) + 5) / 10;
    return int(std::clamp(rounded, kShortestCentiseconds, kLongestCentiseconds));
}

struct Rectangle {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 1;
    int32_t height = 1;
};

// Each palette entry as one number, so that colours compare in one step.
void PackColours(const std::vector<uint8_t>& palette, uint32_t (&colours)[256]) {
    for (size_t c = 0; c < 256; ++c)
        colours[c] = uint32_t(palette[3 * c]) << 16 | uint32_t(palette[3 * c + 1]) << 8 |
                     palette[3 * c + 2];
}

// The smallest rectangle holding every pixel whose colour differs between
// the two pages (colours, not indices: the palettes may differ). A page that
// shows no change gets 1 × 1 at the origin, so that its frame still carries
// its delay.
Rectangle ChangedRectangle(const Page& previous, const Page& current) {
    uint32_t before[256], after[256];
    PackColours(previous.palette, before);
    PackColours(current.palette, after);
    auto width = size_t(current.width);
    int32_t top = -1, bottom = -1;
    size_t left = width, right = 0;
    for (int32_t y = 0; y < current.height; ++y) {
        const uint8_t* old = previous.pixels.data() + size_t(y) * width;
        const uint8_t* now = current.pixels.data() + size_t(y) * width;
        size_t first = 0;
        while (first < width && before[old[first]] == after[now[first]]) ++first;
        if (first == width) continue;
        size_t last = width - 1;
        while (before[old[last]] == after[now[last]]) --last;
        if (top < 0) top = y;
        bottom = y;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    if (top < 0) return Rectangle{};
    return Rectangle{int32_t(left), top, int32_t(right - left + 1), bottom - top + 1};
}

struct MapRelease {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using ColourMap = std::unique_ptr<ColorMapObject, MapRelease>;

// A 256-entry colour map of a page palette; null when giflib cannot make one.
ColourMap MakeColourMap(const std::vector<uint8_t>& palette) {
    ColourMap map(GifMakeMapObject(256, nullptr));
    if (!map) return map;
    for (int c = 0; c < 256; ++c)
        map->Colors[c] = GifColorType{palette[size_t(3 * c)], palette[size_t(3 * c + 1)],
                                      palette[size_t(3 * c + 2)]};
    return map;
}

// A GIF being written to a file through giflib, one call at a time.
class GifStream {
public:
    GifStream() = default;
    ~GifStream() {
        if (gif_) EGifCloseFile(gif_, nullptr);
        if (file_) std::fclose(file_);
    }
    GifStream(const GifStream&) = delete;
    GifStream& operator=(const GifStream&) = delete;

    bool Open(const std::string& path) {
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_) return SystemFailure();
        int code = 0;
        gif_ = EGifOpen(this, Write, &code);
        if (!gif_) return Failure(code);
        // Delays and the loop count are GIF89a extensions.
        EGifSetGifVersion(gif_, true);
        return true;
    }

    bool PutScreen(int32_t width, int32_t height, const ColorMapObject* globalColours) {
        return Check(EGifPutScreenDesc(gif_, width, height, 8, 0, globalColours));
    }

    // The NETSCAPE2.0 application extension: the plays after the first,
    // 0 meaning forever.
    bool PutLoopCount(int32_t count) {
        static const char kApplication[] = "NETSCAPE2.0";
        const uint8_t loop[3] = {1, uint8_t(count), uint8_t(count >> 8)};
        return Check(EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE)) &&
               Check(EGifPutExtensionBlock(gif_, 11, kApplication)) &&
               Check(EGifPutExtensionBlock(gif_, sizeof loop, loop)) &&
               Check(EGifPutExtensionTrailer(gif_));
    }

    // One frame: its delay, then the rectangle of `page` with the local
    // colour table given (null: the global one).
    bool PutFrame(const Page& page, const Rectangle& area, int delay,
                  const ColorMapObject* localColours) {
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSE_DO_NOT;
        control.UserInputFlag = false;
        control.DelayTime = delay;
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType extension[4];
        size_t length = EGifGCBToExtension(&control, extension);
        if (!Check(EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, int(length), extension)) ||
            !Check(EGifPutImageDesc(gif_, area.left, area.top, area.width, area.height, false,
                                    localColours)))
            return false;
        row_.resize(size_t(area.width));
        for (int32_t y = area.top; y < area.top + area.height; ++y) {
            const uint8_t* source = page.pixels.data() + size_t(y) * size_t(page.width);
            std::copy_n(source + area.left, row_.size(), row_.begin());
            if (!Check(EGifPutLine(gif_, row_.data(), area.width))) return false;
        }
        // giflib keeps a copy of the local colour table until the next image,
        // and drops it unfreed when that image has none: free it now that
        // the frame is written.
        if (gif_->Image.ColorMap) {
            GifFreeMapObject(gif_->Image.ColorMap);
            gif_->Image.ColorMap = nullptr;
        }
        return true;
    }

    // Writes the trailer and closes the file.
    bool Close() {
        int code = 0;
        GifFileType* gif = gif_;
        gif_ = nullptr;
        if (EGifCloseFile(gif, &code) != GIF_OK) return Failure(code);
        FILE* file = file_;
        file_ = nullptr;
        return std::fclose(file) == 0 || SystemFailure();
    }

    const std::string& error() const { return error_; }

private:
    static int Write(GifFileType* gif, const GifByteType* bytes, int count) {
        auto* stream = static_cast<GifStream*>(gif->UserData);
        size_t written = std::fwrite(bytes, 1, size_t(count), stream->file_);
        if (written != size_t(count) && stream->writeErrno_ == 0) stream->writeErrno_ = errno;
        return int(written);
    }

    bool Check(int result) { return result == GIF_OK || Failure(gif_->Error); }

    // A failed write is told by the system's reason, anything else by giflib's.
    bool Failure(int code) {
        if (writeErrno_ != 0) {
            error_ = std::strerror(writeErrno_);
        } else {
            const char* text = GifErrorString(code);
            error_ = text ? text : "giflib error " + std::to_string(code);
        }
        return false;
    }

    bool SystemFailure() {
        error_ = std::strerror(errno);
        return false;
    }

    GifFileType* gif_ = nullptr;
    FILE* file_ = nullptr;
    int writeErrno_ = 0;
    std::string error_;
    std::vector<GifPixelType> row_;
};

struct GifJob {
    std::string input;      // the FLIC file as the module opens it
    std::string inputName;  // the FLIC file in messages
    std::string output;     // OUT.gif, "-" for standard output
    int32_t firstPage = 1;
    int32_t lastPage = 0;   // 0: to the last page
    int32_t loopCount = kLoopForever;
};

int WriteGif(const FilterModule& module, const GifJob& job) {
    std::string outputName = job.output == "-" ? "(standard output)" : job.output;
    FlicReader reader(module, job.input);
    int32_t opened = reader.Open();
    if (opened != kFltSuccess) return ReportResult(job.inputName, opened);
    int32_t pages = reader.info().totalPages;
    if (pages == 0) return ReportError(job.inputName, "has no pages to animate");
    if (!CheckPageSize(job.inputName, reader.info(), "a GIF")) return kExitFailure;
    int32_t lastPage = job.lastPage;
    if (!ResolvePageRange(job.inputName, pages, job.firstPage, lastPage)) return kExitUsage;

    TempFile file;
    std::string error;
    if (!CreateOutputFile(job.output, file, error)) return ReportError(outputName, error);
    GifStream gif;
    if (!gif.Open(file.path())) return ReportError(outputName, gif.error());

    Progress progress("writing GIF page", lastPage - job.firstPage + 1);
    Page previous, current;
    std::vector<uint8_t> globalPalette;
    for (int32_t p = job.firstPage; p <= lastPage; ++p) {
        progress.Update(p - job.firstPage + 1);
        int32_t loaded = reader.Load(p, current);
        if (loaded != kFltSuccess)
            return ReportResult(job.inputName, loaded, "(page " + std::to_string(p) + ")");
        int delay = DelayCentiseconds(current.frameDelay);
        bool written;
        if (p == job.firstPage) {
            globalPalette = current.palette;
            ColourMap globalColours = MakeColourMap(globalPalette);
            if (!globalColours) return ReportResult(outputName, kFltErrMemory);
            // Without the loop extension a GIF plays once.
            int32_t loops = job.loopCount == kLoopForever ? 0 : job.loopCount;
            Rectangle whole{0, 0, current.width, current.height};
            written = gif.PutScreen(current.width, current.height, globalColours.get()) &&
                      (job.loopCount == 0 || gif.PutLoopCount(loops)) &&
                      gif.PutFrame(current, whole, delay, nullptr);
        } else {
            ColourMap localColours;
            if (current.palette != globalPalette) {
                localColours = MakeColourMap(current.palette);
                if (!localColours) return ReportResult(outputName, kFltErrMemory);
            }
            written = gif.PutFrame(current, ChangedRectangle(previous, current), delay,
                                   localColours.get());
        }
        if (!written) return ReportError(outputName, gif.error());
        std::swap(previous, current);
    }
    if (!gif.Close()) return ReportError(outputName, gif.error());
    return DeliverOutputFile(file, job.output, true, error) ? kExitSuccess
                                                            : ReportError(outputName, error);
}

} // namespace

int RunGif(const FilterModule& module, const Invocation& invocation) {
    InputFlic input;
    std::string error;
    if (!input.Prepare(invocation.arguments[0], error)) return ReportError(input.name(), error);
    const std::string& output = invocation.arguments[1];
    // Renaming over the file being read would lose it.
    std::error_code failed;
    if (output != "-" && std::filesystem::equivalent(input.path(), output, failed))
        return ReportError(output, "is the file being converted");
    GifJob job;
    job.input = input.path();
    job.inputName = input.name();
    job.output = output;
    job.firstPage = invocation.firstPage;
    job.lastPage = invocation.lastPage;
    job.loopCount = invocation.loopCount;
    return WriteGif(module, job);
}
