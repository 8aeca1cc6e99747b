#include "flic/Pictures/PictureInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "flic/Pictures/Animation.h"
#include "flic/Pictures/ApngInput.h"
#include "flic/Pictures/GifInput.h"
#include "flic/Pictures/PaletteFile.h"
#include "flic/Pictures/PngInput.h"
#include "flic/Support/FileKinds.h"
#include "flic/Support/OrderedWork.h"
#include "flic/Support/PixelBudget.h"
#include "flic/Support/Progress.h"
#include "flic/Support/Report.h"

namespace {

// Jobs held ahead of the one being saved, for each worker: one being worked
// on, and a little slack so that no worker waits for the saving thread.
constexpr size_t kExtraJobs = 2;

// Page-sized buffers, made and freed on the calling thread and handed to the
// workers again and again: buffers that workers allocate and the calling
// thread frees would stay behind in every worker's own heap.
class BufferPool {
public:
    explicit BufferPool(size_t kept) : kept_(kept) {}
    std::vector<uint8_t> Take() {
        if (free_.empty()) return {};
        std::vector<uint8_t> buffer = std::move(free_.back());
        free_.pop_back();
        return buffer;
    }
    void Give(std::vector<uint8_t>& buffer) {
        if (free_.size() < kept_ && buffer.capacity() > 0) free_.push_back(std::move(buffer));
        buffer = {};
    }

private:
    size_t kept_;
    std::vector<std::vector<uint8_t>> free_;
};

// Keeps the stream `from` aside in `copy`: at once refused unless it starts
// as a PNG or a GIF does, and cut off (refused too) once it is longer than a
// picture within the pixel budget `budget` can be.
bool KeepStream(int from, TempFile& copy, uint64_t budget, std::string& error) {
    uint8_t start[8];
    const ssize_t got = ReadFully(from, start, sizeof start);
    if (got < 0) {
        error = std::strerror(errno);
        return false;
    }
    if (got == 0) {
        error = "is empty: no picture to read";
        return false;
    }
    if (!StartsAsPng(start, size_t(got)) && !StartsAsGif(start, size_t(got))) {
        error = "is neither a PNG nor a GIF picture: it starts with the signature of neither";
        return false;
    }
    const uint64_t limit = budget * kStreamBytesPerPixel;
    bool tooLong = false;
    if (copy.Create(TempDirectory(), "flic-input-", 0600, error) &&
        copy.Append(start, size_t(got), error) && copy.CopyFrom(from, error, limit, &tooLong))
        return true;
    if (tooLong)
        error = "goes on past " + std::to_string(limit) +
                " bytes, more than a picture within the budget of " + std::to_string(budget) +
                " pixels can take (" + std::to_string(kStreamBytesPerPixel) +
                " bytes a pixel); --max-pixels raises it";
    return false;
}

} // namespace

enum class SourceKind { kPng, kGif, kApng, kRaw, kStream };

struct PictureInput::Source {
    SourceKind kind = SourceKind::kPng;
    std::string path; // the file read; for raw frames, none (standard input)
    std::string name; // in messages
    std::vector<uint32_t> delays; // an animation's frames: those read, no more
};

struct PictureInput::Job {
    std::string pngPath; // decoded by the worker; otherwise `picture` is read
    SourcePicture picture;
    std::string name;
    int32_t repeats = 1;
};

struct PictureInput::Result {
    MadePage page;
    ColourCounts counts;
    std::string name;
    int32_t repeats = 1;
    std::string error; // empty: made
};

// Hands out the pictures of every source in order as jobs. Raw frames come
// from standard input, or from the file they were kept in by an earlier pass.
class PictureInput::Producer {
public:
    Producer(const std::vector<Source>& sources, PictureStream& stream,
             const PictureOptions& options, uint32_t speedMs, int rawFrom, int rawKeep)
        : sources_(sources), stream_(stream), options_(options), speedMs_(speedMs),
          rawFrom_(rawFrom), rawKeep_(rawKeep) {}

    // The next job, its samples in `buffer` where it reads them itself;
    // false at the end (`failed` false) or after reporting a failure
    // (`failed` true).
    bool Next(Job& job, std::vector<uint8_t> buffer, bool& failed) {
        failed = false;
        job.picture.samples = std::move(buffer);
        while (current_ < sources_.size()) {
            const Source& source = sources_[current_];
            bool made = false;
            switch (source.kind) {
            case SourceKind::kPng:
                if (!pngTaken_) {
                    pngTaken_ = made = true;
                    job.pngPath = source.path;
                    job.name = source.name;
                }
                break;
            case SourceKind::kGif: made = NextFrame(gif_, source, job, failed); break;
            case SourceKind::kApng: made = NextFrame(apng_, source, job, failed); break;
            case SourceKind::kRaw: made = NextRawFrame(source, job, failed); break;
            case SourceKind::kStream: {
                const int next = stream_.next(job.picture);
                failed = next < 0;
                made = next > 0;
                job.name = source.name + " (page " + std::to_string(number_ + 1) + ")";
                break;
            }
            }
            if (failed) return false;
            if (made) {
                ++number_;
                return true;
            }
            ++current_;
            pngTaken_ = false;
            gif_.reset();
            apng_.reset();
            frame_ = 0;
        }
        return false;
    }

    // A short last raw frame: what to say of it, or empty.
    const std::string& shortFrame() const { return shortFrame_; }

private:
    // The next frame of an animation (GifFrames, ApngFrames): as many as
    // its outline found, so that a file cut short ends at its last
    // complete frame.
    template <typename Frames>
    bool NextFrame(std::optional<Frames>& frames, const Source& source, Job& job, bool& failed) {
        if (size_t(frame_) == source.delays.size()) return false;
        std::string error;
        if (!frames) {
            frames.emplace();
            if (!frames->Open(source.path, options_.pixelBudget, error)) {
                ReportError(source.name, error);
                failed = true;
                return false;
            }
        }
        uint32_t delayMs = 0;
        if (!frames->Next(job.picture, delayMs, options_.transparent >= 0, error)) {
            if (error.empty()) error = "ends before the frame it held when it was first read";
            ReportError(source.name, error + " (frame " + std::to_string(frame_ + 1) + ")");
            failed = true;
            return false;
        }
        ++frame_;
        job.name = source.name + " (frame " + std::to_string(frame_) + ")";
        job.repeats = speedMs_ > 0 ? PagesOfDelay(delayMs, speedMs_) : 1;
        return true;
    }

    bool NextRawFrame(const Source& source, Job& job, bool& failed) {
        const RawFormat& raw = options_.raw;
        const size_t size = size_t(raw.width) * size_t(raw.height) * size_t(raw.channels);
        SourcePicture& picture = job.picture;
        picture.samples.resize(size);
        const ssize_t got = ReadFully(rawFrom_, picture.samples.data(), size);
        if (got < 0) {
            ReportError(source.name, std::strerror(errno));
            failed = true;
            return false;
        }
        if (got == 0) return false;
        ++frame_;
        if (size_t(got) < size) {
            shortFrame_ = "the last frame (" + std::to_string(frame_) + ") has " +
                          std::to_string(got) + " of its " + std::to_string(size) + " bytes (" +
                          std::to_string(raw.width) + " x " + std::to_string(raw.height) + " x " +
                          std::to_string(raw.channels) + ")";
            return false;
        }
        if (rawKeep_ >= 0 && !WriteAll(rawKeep_, picture.samples.data(), size)) {
            ReportError(source.name, std::string("cannot keep the frames aside: ") +
                                         std::strerror(errno));
            failed = true;
            return false;
        }
        picture.width = raw.width;
        picture.height = raw.height;
        picture.channels = raw.channels;
        job.name = source.name + " (frame " + std::to_string(frame_) + ")";
        return true;
    }

    const std::vector<Source>& sources_;
    PictureStream& stream_;
    const PictureOptions& options_;
    uint32_t speedMs_;
    int rawFrom_;
    int rawKeep_;
    size_t current_ = 0;
    bool pngTaken_ = false;
    std::optional<GifFrames> gif_;
    std::optional<ApngFrames> apng_;
    int32_t frame_ = 0;
    int32_t number_ = 0; // the pictures handed out so far
    std::string shortFrame_;
};

PictureInput::PictureInput() = default;
PictureInput::~PictureInput() = default;

bool PictureInput::Prepare(const std::vector<std::string>& arguments,
                           const PictureOptions& options, uint32_t speedMs, bool speedGiven) {
    options_ = options;
    std::vector<uint32_t> allDelays;
    bool raw = false;
    for (const std::string& argument : arguments) {
        Source source;
        source.path = argument;
        source.name = InputName(argument);
        if (argument == "-" && options.raw.channels > 0) {
            const RawFormat& frame = options.raw;
            if (uint64_t(frame.width) * uint64_t(frame.height) > options.pixelBudget)
                return ReportError(source.name,
                                   OverPixelBudget("a raw frame", uint64_t(frame.width),
                                                   uint64_t(frame.height), options.pixelBudget)),
                       false;
            source.kind = SourceKind::kRaw;
            raw = true;
            sources_.push_back(std::move(source));
            continue;
        }
        std::string error;
        // A stream is read more than once at times (to tell what it holds,
        // for the shared palette): it is kept aside in a file.
        struct stat status {};
        const bool stream = argument == "-" ||
                            (stat(argument.c_str(), &status) == 0 &&
                             (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)));
        if (stream) {
            const int from =
                argument == "-" ? STDIN_FILENO : open(argument.c_str(), O_RDONLY | O_CLOEXEC);
            if (from < 0) return ReportError(source.name, std::strerror(errno)), false;
            copies_.push_back(std::make_unique<TempFile>());
            const bool copied = KeepStream(from, *copies_.back(), options.pixelBudget, error);
            if (from != STDIN_FILENO) close(from);
            if (!copied) return ReportError(source.name, error), false;
            source.path = copies_.back()->path();
        }
        if (IsGifFile(source.path))
            source.kind = SourceKind::kGif;
        else if (IsAnimatedPng(source.path))
            source.kind = SourceKind::kApng;
        if (source.kind == SourceKind::kPng) {
            sources_.push_back(std::move(source));
            continue;
        }
        const bool gif = source.kind == SourceKind::kGif;
        AnimationOutline outline;
        if (!(gif ? GifFrames::Outline(source.path, outline, error)
                  : ApngFrames::Outline(source.path, outline, error)))
            return ReportError(source.name, error), false;
        if (uint64_t(outline.width) * uint64_t(outline.height) > options.pixelBudget)
            return ReportError(source.name,
                               OverPixelBudget(gif ? "a screen" : "a canvas", outline.width,
                                               outline.height, options.pixelBudget)),
                   false;
        // A GIF of a screen and a trailer only; an APNG outline holds a frame.
        if (outline.delays.empty()) return ReportError(source.name, "the GIF holds no frame"), false;
        if (!outline.forgiven.empty()) ReportNote(source.name, outline.forgiven);
        source.delays = std::move(outline.delays);
        allDelays.insert(allDelays.end(), source.delays.begin(), source.delays.end());
        sources_.push_back(std::move(source));
    }
    speedMs_ = speedGiven ? speedMs : allDelays.empty() ? 0 : CommonDelay(allDelays);
    pageCount_ = raw ? -1 : PageCountAt(speedMs_);

    return ReadPaletteFileAsked();
}

bool PictureInput::ReadPaletteFileAsked() {
    if (options_.palette != PaletteChoice::kFile) return true;
    std::string error;
    int count = 0;
    if (!ReadPaletteFile(options_.paletteFile, palette_, count, error)) {
        ReportError(options_.paletteFile, error);
        return false;
    }
    UsePalette(palette_, count);
    return true;
}

bool PictureInput::PrepareStream(PictureStream stream, const PictureOptions& options) {
    options_ = options;
    Source source;
    source.kind = SourceKind::kStream;
    source.name = stream.name;
    sources_.push_back(std::move(source));
    pageCount_ = stream.count;
    stream_ = std::move(stream);
    return ReadPaletteFileAsked();
}

uint32_t PictureInput::speedMs() const { return speedMs_; }

int64_t PictureInput::pageCount() const { return pageCount_; }

int64_t PictureInput::PageCountAt(uint32_t speedMs) const {
    int64_t pages = 0;
    for (const Source& source : sources_) {
        switch (source.kind) {
        case SourceKind::kRaw: return -1;
        case SourceKind::kStream: pages += stream_.count; break;
        case SourceKind::kPng: ++pages; break;
        // An animation's frames become pages by their delays, as Run makes them.
        case SourceKind::kGif:
        case SourceKind::kApng:
            for (uint32_t delay : source.delays)
                pages += speedMs > 0 ? PagesOfDelay(delay, speedMs) : 1;
            break;
        }
    }
    return pages;
}

void PictureInput::UsePalette(const std::vector<uint8_t>& palette, int count) {
    palette_ = palette;
    usable_.reset();
    for (int c = 0; c < count && c < 256; ++c) usable_.set(size_t(c));
    paletteReady_ = true;
}

void PictureInput::ReportNoteOnce(const std::string& name) {
    if (!noted_)
        ReportNote(name, "has transparent pixels, shown over black; --transparent N makes them "
                         "index N");
    noted_ = true;
}

bool PictureInput::MakeSharedPalette(unsigned jobs) {
    Colouring colouring;
    colouring.transparent = options_.transparent;
    ColourHistogram histogram;
    bool failed = false;
    {
        const uint64_t budget = options_.pixelBudget;
        OrderedWork<Job, Result> work(
            [&colouring, budget](Job& job) {
                Result result;
                result.name = job.name;
                if (!job.pngPath.empty() &&
                    !DecodePng(job.pngPath, job.picture, result.error, budget))
                    return result;
                result.counts = CountPictureColours(job.picture, colouring);
                return result;
            },
            [&](Result& result) {
                if (!result.error.empty()) {
                    ReportError(result.name, result.error);
                    return false;
                }
                histogram.Add(result.counts);
                return true;
            },
            jobs, jobs + kExtraJobs);
        Progress progress("counting colours of picture",
                          pageCount_ >= 0 ? int(sources_.size()) : 0);
        Producer producer(sources_, stream_, options_, 0, STDIN_FILENO,
                          rawSpool_ ? rawSpool_->descriptor() : -1);
        Job job;
        int done = 0;
        while (producer.Next(job, {}, failed)) {
            progress.Update(++done);
            if (!work.Submit(std::move(job))) return false;
            job = Job();
        }
        if (!work.Finish() || failed) return false;
        rawShortFrame_ = producer.shortFrame();
    }
    std::string error;
    int count = 0;
    const bool keyed = options_.transparent >= 0;
    if (!histogram.MakePalette(keyed ? 255 : 256, palette_, count, error)) {
        ReportError(sources_.front().name, error);
        return false;
    }
    usable_.reset();
    if (keyed) {
        usable_ = MakeRoomForKey(palette_, count, options_.transparent);
    } else {
        for (int c = 0; c < count; ++c) usable_.set(size_t(c));
    }
    paletteReady_ = true;
    return true;
}

bool PictureInput::Run(unsigned jobs, const std::function<bool(ReadyPage&)>& deliver) {
    if (jobs == 0) jobs = OrderedWork<Job, Result>::DefaultWorkers();
    bool raw = false;
    for (const Source& source : sources_) raw = raw || source.kind == SourceKind::kRaw;
    if (options_.palette == PaletteChoice::kShared && !paletteReady_) {
        // Standard input is read once: its frames wait in a file for the
        // second pass, not in memory.
        if (raw) {
            std::string error;
            rawSpool_ = std::make_unique<TempFile>();
            if (!rawSpool_->Create(TempDirectory(), "flic-frames-", 0600, error)) {
                ReportError(kStandardInputName, error);
                return false;
            }
        }
        if (!MakeSharedPalette(jobs)) return false;
        if (stream_.rewind && !stream_.rewind()) return false;
    }
    int rawFrom = STDIN_FILENO;
    if (rawSpool_) {
        rawFrom = rawSpool_->descriptor();
        if (lseek(rawFrom, 0, SEEK_SET) != 0) {
            ReportError(kStandardInputName, std::string("cannot read the frames kept aside: ") +
                                                std::strerror(errno));
            return false;
        }
    }

    Colouring colouring;
    colouring.dither = options_.dither;
    colouring.transparent = options_.transparent;
    if (paletteReady_) {
        colouring.palette = &palette_;
        colouring.usable = usable_;
    }
    // The page before, as mapped: its colours and indices, so that pixels
    // that keep their colour keep their index.
    MadePage previous;
    BufferPool buffers(jobs + kExtraJobs + 1);
    bool failed = false;
    const uint64_t budget = options_.pixelBudget;
    OrderedWork<Job, Result> work(
        [&colouring, budget](Job& job) {
            Result result;
            result.name = job.name;
            result.repeats = job.repeats;
            if (!job.pngPath.empty() &&
                !DecodePng(job.pngPath, job.picture, result.error, budget))
                return result;
            MakePage(job.picture, colouring, result.page, result.error);
            return result;
        },
        [&](Result& result) {
            if (!result.error.empty()) {
                ReportError(result.name, result.error);
                return false;
            }
            MadePage& page = result.page;
            if (page.transparentPixels && options_.transparent < 0) ReportNoteOnce(result.name);
            KeepUnchangedIndices(previous, page);
            previous.colours = std::move(page.colours);
            if (!previous.colours.empty()) previous.image.pixels = page.image.pixels;
            ReadyPage ready;
            ready.image = std::move(page.image);
            ready.repeats = result.repeats;
            ready.source = std::move(result.name);
            const bool delivered = deliver(ready);
            buffers.Give(ready.image.pixels);
            return delivered;
        },
        jobs, jobs + kExtraJobs);
    Producer producer(sources_, stream_, options_, speedMs_, rawFrom, -1);
    Job job;
    while (producer.Next(job, buffers.Take(), failed)) {
        if (!work.Submit(std::move(job))) return false;
        job = Job();
    }
    if (!work.Finish() || failed) return false;
    const std::string& shortFrame = rawSpool_ ? rawShortFrame_ : producer.shortFrame();
    if (shortFrame.empty()) return true;
    ReportError(kStandardInputName,
                shortFrame + (options_.keepPartial
                                  ? "; the pages before it are kept (--keep-partial)"
                                  : "; nothing is kept unless --keep-partial is given"));
    keepDelivered_ = options_.keepPartial;
    return false;
}
