#include "flic/Commands/Create.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "flic/Commands/FliOutput.h"
#include "flic/Commands/PageChecks.h"
#include "flic/Commands/PageSpeed.h"
#include "flic/FileSafety/FileChecks.h"
#include "flic/FileSafety/OutputFile.h"
#include "flic/ModuleBridge/FrameTiming.h"
#include "flic/ModuleBridge/SaveHost.h"
#include "flic/Pictures/GifInput.h"
#include "flic/Pictures/PictureInput.h"
#include "flic/Pictures/PngInput.h"
#include "flic/Pictures/Resize.h"
#include "flic/Support/FileKinds.h"
#include "flic/Support/Progress.h"
#include "flic/Support/Report.h"

namespace {

// Whether a picture argument is read as a stream (standard input, a pipe, a
// device): its start cannot be read ahead without taking it from the stream.
bool IsStream(const std::string& argument, const PictureStart& start) {
    return argument == "-" || (start.found && !S_ISREG(start.mode));
}

// The size that the picture file at `path` gives in its first bytes (from
// the look at it), in `width` and `height`, or -1 when they cannot tell it;
// false when the file cannot be read or is no picture, with what is wrong
// in `error`, in the words of the reader that would read it.
bool ReadPictureSize(const std::string& path, const PictureStart& look, int64_t& width,
                     int64_t& height, std::string& error) {
    width = height = -1;
    if (!look.opened) {
        error = std::strerror(look.error);
        return false;
    }
    if (look.error != 0) {
        error = std::string("cannot read: ") + std::strerror(look.error);
        return false;
    }
    const uint8_t* start = look.bytes.data();
    const size_t got = std::min(look.bytes.size(), kPictureStartBytes);
    uint32_t startWidth = 0, startHeight = 0;
    if (PictureSizeAtStart(start, got, startWidth, startHeight) && startWidth > 0 &&
        startHeight > 0) {
        width = startWidth;
        height = startHeight;
        return true;
    }
    // A start that is cut short, no picture's or of no pixels: the reader
    // that would read the file says what it finds, in its own words.
    if (StartsAsGif(start, got)) {
        AnimationOutline outline;
        return GifFrames::Outline(path, outline, error);
    }
    SourcePicture picture;
    return DecodePng(path, picture, error);
}

// Reads the start of every picture that is a file (a PNG's header, a GIF's
// screen; no pixels) before any page is made, so that one that cannot be
// read, is no picture or, without --resize, has another size than page 1
// (than 320 x 200 for an FLI file, page 1 too) fails at once, not after
// every picture before it was encoded. Streams are checked as they are read;
// raw frames have the size --raw gives. Reports the first that fails. Gives
// the look at each in `starts`, for what kind of picture it is.
bool CheckPictureStarts(const std::vector<std::string>& pictures, const PictureOptions& options,
                        bool fli, std::vector<PictureStart>& starts) {
    int64_t pageWidth = fli ? kFliMostWidth : -1, pageHeight = fli ? kFliMostHeight : -1;
    starts.reserve(pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        const std::string& argument = pictures[i];
        starts.push_back(LookAtPicture(argument));
        const PictureStart& look = starts.back();
        int64_t width = -1, height = -1;
        std::string error;
        if (argument == "-" && options.raw.channels > 0) {
            width = options.raw.width;
            height = options.raw.height;
        } else if (!IsStream(argument, look) &&
                   !ReadPictureSize(argument, look, width, height, error)) {
            ReportError(InputName(argument), error);
            return false;
        }
        if (i == 0 && !fli) {
            pageWidth = width;
            pageHeight = height;
            continue;
        }
        if (width < 0 || pageWidth < 0 || options.resize != ResizeMode::kRefuse ||
            (width == pageWidth && height == pageHeight))
            continue;
        ReportError(InputName(argument),
                    fli ? FliSizeRefusal(width, height)
                        : OtherSizeRefusal(width, height, pageWidth, pageHeight));
        return false;
    }
    return true;
}

} // namespace

int RunCreate(const FilterModule& module, const Invocation& invocation) {
    const std::string& output = invocation.arguments[0];
    const std::string name = OutputName(output);
    // Each picture makes a page at least.
    if (!CheckPageLimit(name, 0, int64_t(invocation.arguments.size()) - 1)) return kExitFailure;
    const std::vector<std::string> pictures(invocation.arguments.begin() + 1,
                                            invocation.arguments.end());
    const bool fli = NamesFliFile(output);
    if (fli && invocation.stamp) {
        ReportError(name, kFliStampRefusal);
        return kExitUsage;
    }
    std::vector<PictureStart> starts;
    if (!CheckPictureStarts(pictures, invocation, fli, starts)) return kExitFailure;
    FlicOutput file;
    std::string error;
    if (!file.Begin(output, invocation.force, !invocation.noWait, error))
        return ReportError(name, error);
    PictureInput input;
    if (fli) input.FitTo(kFliMostWidth, kFliMostHeight);
    const std::optional<uint32_t> asked = AskedSpeed(invocation);
    if (!input.Prepare(pictures, invocation, asked.value_or(kDefaultSpeedMs), asked.has_value(),
                       &starts))
        return kExitFailure;
    if (!CheckPicturePages(name, 0, input)) return kExitFailure;
    const uint32_t speedMs = input.speedMs() > 0 || asked ? input.speedMs() : kDefaultSpeedMs;

    Progress progress("adding page", int(std::max<int64_t>(input.pageCount(), 0)));
    RememberedSaves remembered(module, invocation.jobs);
    int32_t pages = 0;
    // Page 1 sets an FLC file's size, an FLI file's is 320 x 200: PictureInput
    // fits the pictures to it.
    auto save = [&](ReadyPage& ready) {
        for (int32_t r = 0; r < ready.repeats; ++r) {
            if (!CheckPageLimit(name, pages, 1)) return false;
            progress.Update(++pages);
            SaveParameters parameters;
            parameters.requestFlags = pages == 1 ? 0u : uint32_t(kSaveFlagAppend);
            parameters.page = pages;
            parameters.withStamp = invocation.stamp && pages == 1;
            parameters.bottomUp = invocation.bottomUp;
            parameters.frameDelayMs = speedMs;
            parameters.remember = remembered.get();
            parameters.workers = remembered.workers();
            parameters.fli = fli;
            int32_t result = SavePage(module, file.path(), ready.image, parameters);
            if (result != kFltSuccess) {
                ReportResult(name, result,
                             "(page " + std::to_string(pages) + ", " + ready.source + ")");
                return false;
            }
        }
        return true;
    };
    const bool complete = input.Run(invocation.jobs, save);
    if (!complete && !(input.keepWhatWasDelivered() && pages > 0)) return kExitFailure;
    if (pages == 0) return ReportError(name, "no picture to make a page of");
    if (!file.Deliver(error)) return ReportError(name, error);
    if (!complete) return kExitFailure;
    NoteSpeed(name, invocation, speedMs, "the default");
    if (fli) NoteFliSpeed(name, uint64_t(speedMs) * kSeventhsPerMillisecond);
    return kExitSuccess;
}
