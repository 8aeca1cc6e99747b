#include "flic/Pictures/PictureInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "flic/Pictures/Animation.h"
#include "flic/Pictures/ApngInput.h"
#include "flic/Pictures/GifInput.h"
#include "flic/Pictures/PaletteFile.h"
#include "flic/Pictures/PictureMemory.h"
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

// The size of the picture in the PNG or GIF file at `path`, from its first
// bytes (an APNG's canvas, a GIF's screen); false when they do not say, or
// give a size no page can have.
bool PeekPictureSize(const std::string& path, int32_t& width, int32_t& height) {
    uint8_t start[kPictureStartBytes];
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    const ssize_t got = ReadFully(file, start, sizeof start);
    close(file);
    uint32_t startWidth = 0, startHeight = 0;
    if (got <= 0 || !PictureSizeAtStart(start, size_t(got), startWidth, startHeight) ||
        startWidth == 0 || startHeight == 0 || startWidth > kLargestPageSide || startHeight > kLargestPageSide)
        return false;
    width = int32_t(startWidth);
    height = int32_t(startHeight);
    return true;
}

} // namespace

enum class SourceKind { kPng, kGif, kApng, kRaw, kStream };

struct PictureInput::Source {
    SourceKind kind = SourceKind::kPng;
    std::string path; // the file read; for raw frames, none (standard input)
    std::string name; // in messages
    std::vector<uint32_t> delays; // an animation's frames: those read, no more
    int32_t width = 0;            // an animation's canvas
    int32_t height = 0;
    // A PNG file that the look at it read whole: decoded from these bytes,
    // not read again.
    std::vector<uint8_t> pngFile;
};

struct PictureInput::Job {
    std::string pngPath; // decoded by the worker; otherwise `picture` is read
    const std::vector<uint8_t>* pngFile = nullptr; // its bytes, when its source holds them
    size_t pngBytes = 0; // what its samples will likely take, as the last picture's
    SourcePicture picture;
    std::string name;
    int32_t repeats = 1;
    // A frame of an animation drawn from a palette (every GIF, an APNG that
    // has one): scaled by the nearest pixel, as palette pictures are, also
    // where the frame comes in colours (a GIF's local colour table, an
    // APNG's blend), so that every frame of it scales alike.
    bool paletteFrame = false;
};

struct PictureInput::Result {
    MadePage page;
    ColourCounts counts;
    std::string name;
    int32_t repeats = 1;
    std::string error; // empty: made
    // What the picture was, for the cost of the pictures after it.
    uint64_t sourcePixels = 0;
    bool keptIndices = false;
};

// The cost (PictureCost) of each job as it is submitted: from its picture
// where it is read on this thread, otherwise (a PNG file, decoded by a
// worker) from the picture delivered last, and before any from a
// true-colour picture of the pages' size.
class PictureInput::Costs {
public:
    explicit Costs(uint64_t pagePixels) : pagePixels_(pagePixels), lastPixels_(pagePixels) {}

    uint64_t Of(const Job& job) const {
        if (!job.pngPath.empty())
            return PictureCost(lastPixels_, PagePixels(lastPixels_), lastKeptIndices_);
        const SourcePicture& picture = job.picture;
        const uint64_t pixels = uint64_t(picture.width) * uint64_t(picture.height);
        return PictureCost(pixels, PagePixels(pixels), false);
    }
    // Before any job: a true-colour picture of the pages' size.
    uint64_t Typical() const { return PictureCost(pagePixels_, pagePixels_, false); }
    // The bytes a PNG file's samples are likely to take: as the last picture's.
    size_t SampleBytes() const { return size_t(lastPixels_) * (lastKeptIndices_ ? 1 : 4); }
    void Learn(const Result& result) {
        if (result.sourcePixels == 0) return;
        lastPixels_ = result.sourcePixels;
        lastKeptIndices_ = result.keptIndices;
    }

private:
    uint64_t PagePixels(uint64_t sourcePixels) const {
        return pagePixels_ > 0 ? pagePixels_ : sourcePixels;
    }
    uint64_t pagePixels_;
    uint64_t lastPixels_;
    bool lastKeptIndices_ = false;
};

// Hands out the pictures of every source in order as jobs. Raw frames come
// from standard input, or from the file they were kept in by an earlier pass.
class PictureInput::Producer {
public:
    Producer(const std::vector<Source>& sources, PictureStream& stream,
             const PictureOptions& options, uint32_t speedMs, int rawFrom, int rawKeep,
             BufferPool& buffers)
        : sources_(sources), stream_(stream), options_(options), speedMs_(speedMs),
          rawFrom_(rawFrom), rawKeep_(rawKeep), buffers_(buffers) {}

    // The next job, with the samples of the pictures it reads itself in a
    // buffer of the pool; false at the end (`failed` false) or after
    // reporting a failure (`failed` true).
    bool Next(Job& job, bool& failed) {
        failed = false;
        while (current_ < sources_.size()) {
            const Source& source = sources_[current_];
            bool made = false;
            switch (source.kind) {
            case SourceKind::kPng:
                if (!pngTaken_) {
                    pngTaken_ = made = true;
                    job.pngPath = source.path;
                    if (!source.pngFile.empty()) job.pngFile = &source.pngFile;
                    job.name = source.name;
                }
                break;
            case SourceKind::kGif:
                made = NextFrame(gif_, source, job, failed);
                job.paletteFrame = true;
                break;
            case SourceKind::kApng:
                made = NextFrame(apng_, source, job, failed);
                job.paletteFrame = apng_ && apng_->HasPalette();
                break;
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
        // The frame's samples, in a buffer of the pool, as big as the canvas
        // in colours.
        job.picture.samples = buffers_.Take(4 * size_t(source.width) * size_t(source.height));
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
        picture.samples = buffers_.Take(size);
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
    BufferPool& buffers_;
    size_t current_ = 0;
    bool pngTaken_ = false;
    std::optional<GifFrames> gif_;
    std::optional<ApngFrames> apng_;
    int32_t frame_ = 0;
    int32_t number_ = 0; // the pictures handed out so far
    std::string shortFrame_;
};

// What a look reads of a picture file: enough for its size and kind in
// almost every PNG (its palette and the chunks before its image data) and
// GIF, in one read.
constexpr size_t kPictureLookBytes = 4096;

PictureStart LookAtPicture(const std::string& argument) {
    PictureStart start;
    struct stat status {};
    if (argument == "-") return start;
    if (stat(argument.c_str(), &status) != 0) {
        start.error = errno;
        return start;
    }
    start.found = true;
    start.mode = status.st_mode;
    start.fileBytes = uint64_t(status.st_size);
    if (!S_ISREG(status.st_mode)) return start;
    const int file = open(argument.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (file < 0) {
        start.error = errno;
        return start;
    }
    start.opened = true;
    start.bytes.resize(kPictureLookBytes);
    const ssize_t got = ReadFully(file, start.bytes.data(), start.bytes.size());
    start.error = got < 0 ? errno : 0;
    close(file);
    start.bytes.resize(got < 0 ? 0 : size_t(got));
    // A file shorter than the look is all there: its length is what was read.
    if (got >= 0 && size_t(got) < kPictureLookBytes) start.fileBytes = uint64_t(got);
    return start;
}

PictureInput::PictureInput() = default;
PictureInput::~PictureInput() = default;

bool PictureInput::Prepare(const std::vector<std::string>& arguments,
                           const PictureOptions& options, uint32_t speedMs, bool speedGiven,
                           std::vector<PictureStart>* starts) {
    options_ = options;
    std::vector<uint32_t> allDelays;
    bool raw = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        PictureStart start = starts ? std::move((*starts)[i]) : LookAtPicture(argument);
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
        const bool stream =
            argument == "-" || (start.found && (S_ISFIFO(start.mode) || S_ISCHR(start.mode)));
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
        // A regular file's kind from its first bytes, when they tell.
        bool animated = false;
        const bool looked = !stream && start.opened && start.error == 0;
        if (looked ? StartsAsGif(start.bytes.data(), start.bytes.size()) : IsGifFile(source.path))
            source.kind = SourceKind::kGif;
        else if (looked && AnimatedPngFromStart(start.bytes.data(), start.bytes.size(),
                                                start.fileBytes, animated)
                     ? animated
                     : IsAnimatedPng(source.path))
            source.kind = SourceKind::kApng;
        if (source.kind == SourceKind::kPng) {
            if (looked && start.fileBytes == start.bytes.size())
                source.pngFile = std::move(start.bytes);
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
        source.width = outline.width;
        source.height = outline.height;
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

void PictureInput::CountAt(uint32_t speedMs) {
    speedMs_ = speedMs;
    pageCount_ = PageCountAt(speedMs);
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

void PictureInput::FitTo(int32_t width, int32_t height) {
    pageWidth_ = width;
    pageHeight_ = height;
}

void PictureInput::FindPageSize() {
    if (pageWidth_ > 0 || sources_.empty()) return;
    const Source& first = sources_.front();
    switch (first.kind) {
    case SourceKind::kRaw:
        pageWidth_ = options_.raw.width;
        pageHeight_ = options_.raw.height;
        break;
    case SourceKind::kPng:
        // A first picture whose size cannot be read fails when it is read.
        PeekPictureSize(first.path, pageWidth_, pageHeight_);
        break;
    case SourceKind::kGif:
    case SourceKind::kApng:
        pageWidth_ = first.width;
        pageHeight_ = first.height;
        break;
    case SourceKind::kStream: break;
    }
}

uint64_t PictureInput::AnimationMemory() const {
    uint64_t largest = 0;
    for (const Source& source : sources_)
        largest = std::max(largest, uint64_t(source.width) * uint64_t(source.height) *
                                        kAnimationBytesPerPixel);
    return largest;
}

bool PictureInput::ReadAndFit(Job& job, int32_t width, int32_t height, const Fitting& fitting,
                              uint64_t pixelBudget, std::string& error) {
    if (job.pngFile) {
        if (!DecodePngBytes(job.pngFile->data(), job.pngFile->size(), job.picture, error,
                            pixelBudget))
            return false;
    } else if (!job.pngPath.empty() && !DecodePng(job.pngPath, job.picture, error, pixelBudget)) {
        return false;
    }
    if (width <= 0) return true;
    Fitting jobFitting = fitting;
    if (job.paletteFrame) jobFitting.filter = ResizeFilter::kNearest;
    return FitSource(job.picture, width, height, jobFitting, error);
}

bool PictureInput::MakeSharedPalette(unsigned jobs) {
    Colouring colouring;
    colouring.transparent = options_.transparent;
    const Fitting fitting{options_.resize, options_.filter, options_.background};
    const int32_t width = pageWidth_, height = pageHeight_;
    ColourHistogram histogram;
    bool failed = false;
    {
        Costs costs(uint64_t(width) * uint64_t(height));
        const WorkPlan plan = PlanWork(jobs, costs.Typical(), AnimationMemory());
        BufferPool buffers(jobs + kExtraJobs + 1);
        const uint64_t budget = options_.pixelBudget;
        OrderedWork<Job, Result> work(
            [&](Job& job) {
                Result result;
                result.name = job.name;
                if (!job.pngPath.empty()) job.picture.samples = buffers.Take(job.pngBytes);
                if (!ReadAndFit(job, width, height, fitting, budget, result.error)) return result;
                result.sourcePixels = uint64_t(job.picture.width) * uint64_t(job.picture.height);
                result.counts = CountPictureColours(job.picture, colouring);
                buffers.Give(job.picture.samples);
                return result;
            },
            [&](Result& result) {
                if (!result.error.empty()) {
                    ReportError(result.name, result.error);
                    return false;
                }
                costs.Learn(result);
                histogram.Add(result.counts);
                return true;
            },
            plan.workers, jobs + kExtraJobs, plan.memory);
        Progress progress("counting colours of picture",
                          pageCount_ >= 0 ? int(sources_.size()) : 0);
        Producer producer(sources_, stream_, options_, 0, STDIN_FILENO,
                          rawSpool_ ? rawSpool_->descriptor() : -1, buffers);
        Job job;
        int done = 0;
        while (producer.Next(job, failed)) {
            progress.Update(++done);
            job.pngBytes = costs.SampleBytes();
            const uint64_t cost = costs.Of(job);
            if (!work.Submit(std::move(job), cost)) return false;
            job = Job();
        }
        if (!work.Finish() || failed) return false;
        rawShortFrame_ = producer.shortFrame();
    }
    std::string error;
    int count = 0;
    const bool keyed = options_.transparent >= 0;
    colouring.colours = options_.colours;
    if (!histogram.MakePalette(MostOpaqueColours(colouring), kSharedPalette, palette_, count,
                               error)) {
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
    FindPageSize();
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
    colouring.dithering = options_.dithering;
    colouring.colours = options_.colours;
    colouring.transparent = options_.transparent;
    if (paletteReady_) {
        colouring.palette = &palette_;
        colouring.usable = usable_;
    }
    const Fitting fitting{options_.resize, options_.filter, options_.background};
    const int32_t width = pageWidth_, height = pageHeight_;
    Costs costs(uint64_t(width) * uint64_t(height));
    const WorkPlan plan = PlanWork(jobs, costs.Typical(), AnimationMemory());
    // The page before, as mapped: its colours and indices, so that pixels
    // that keep their colour keep their index, and its palette (empty before
    // the first), which the next page's own palette is aligned to.
    MadePage previous;
    std::vector<uint8_t> previousPalette;
    BufferPool buffers(jobs + kExtraJobs + 1);
    bool failed = false;
    const uint64_t budget = options_.pixelBudget;
    OrderedWork<Job, Result> work(
        [&](Job& job) {
            Result result;
            result.name = job.name;
            result.repeats = job.repeats;
            if (!job.pngPath.empty()) job.picture.samples = buffers.Take(job.pngBytes);
            if (!ReadAndFit(job, width, height, fitting, budget, result.error)) return result;
            SourcePicture& picture = job.picture;
            const uint64_t pixels = uint64_t(picture.width) * uint64_t(picture.height);
            result.sourcePixels = pixels;
            result.keptIndices = picture.channels == 1;
            // Palette pictures that keep their indices need no buffer of them.
            std::vector<uint8_t> indices =
                picture.channels == 1 ? std::vector<uint8_t>() : buffers.Take(pixels);
            if (!MakePage(picture, colouring, result.page, result.error, std::move(indices)))
                return result;
            result.keptIndices = result.keptIndices && result.page.colours.empty();
            // The buffers the page did not take go back, to be used again.
            buffers.Give(picture.samples);
            buffers.Give(indices);
            return result;
        },
        [&](Result& result) {
            if (!result.error.empty()) {
                ReportError(result.name, result.error);
                return false;
            }
            costs.Learn(result);
            MadePage& page = result.page;
            if (page.transparentPixels && options_.transparent < 0) ReportNoteOnce(result.name);
            AlignPalette(previousPalette, page, options_.transparent);
            KeepUnchangedIndices(previous, page);
            if (!page.colours.empty()) {
                buffers.Give(previous.colours);
                previous.colours = std::move(page.colours);
                previous.image.pixels = page.image.pixels;
            }
            previousPalette = page.image.palette;
            ReadyPage ready;
            ready.image = std::move(page.image);
            ready.repeats = result.repeats;
            ready.source = std::move(result.name);
            const bool delivered = deliver(ready);
            buffers.Give(ready.image.pixels);
            return delivered;
        },
        plan.workers, jobs + kExtraJobs, plan.memory);
    Producer producer(sources_, stream_, options_, speedMs_, rawFrom, -1, buffers);
    Job job;
    while (producer.Next(job, failed)) {
        job.pngBytes = costs.SampleBytes();
        const uint64_t cost = costs.Of(job);
        if (!work.Submit(std::move(job), cost)) return false;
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
