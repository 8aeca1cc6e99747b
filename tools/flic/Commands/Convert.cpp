// flic convert: every page of an FLI or FLC file, with its timing and its
// postage stamp, saved anew as an FLC file in the module's compact encoding,
// or as an FLI file when OUT ends in .fli (320 x 200, made so by --resize;
// no stamp), its colours as they are or mapped to one palette (--palette).
// The output is made as create makes it (FlicOutput): built under a
// temporary name, locked when it replaces a file, in place only when complete.
#include "flic/Commands/Convert.h"

#include <optional>
#include <string>

#include "flic/Commands/FliOutput.h"
#include "flic/Commands/PageChecks.h"
#include "flic/Commands/PageSpeed.h"
#include "flic/FileSafety/FileChecks.h"
#include "flic/FileSafety/InputFlic.h"
#include "flic/FileSafety/OutputFile.h"
#include "flic/ModuleBridge/FrameTiming.h"
#include "flic/ModuleBridge/LoadHost.h"
#include "flic/ModuleBridge/SaveHost.h"
#include "flic/Pictures/PictureInput.h"
#include "flic/Support/Progress.h"
#include "flic/Support/Report.h"

namespace {

// Puts the new file in place, then tells of its delay: one --fps gives that
// is not a whole number of milliseconds, or an FLI file's that had to change.
int Deliver(FlicOutput& file, const std::string& outputName, const Invocation& invocation,
            bool fli, uint64_t delaySevenths) {
    std::string error;
    if (!file.Deliver(error)) return ReportError(outputName, error);
    NoteSpeed(outputName, invocation, uint32_t(RoundedMilliseconds(delaySevenths)), "");
    if (fli) NoteFliSpeed(outputName, delaySevenths);
    return kExitSuccess;
}

} // namespace

int RunConvert(const FilterModule& module, const Invocation& invocation) {
    InputFlic input;
    std::string error;
    // fltGetStamp opens its file for writing too.
    if (!input.Prepare(invocation.arguments[0], error, true))
        return ReportError(input.name(), error);
    const std::string& output = invocation.arguments[1];
    const std::string outputName = OutputName(output);
    const bool fli = NamesFliFile(output);
    if (!fli && invocation.resize != ResizeMode::kRefuse) {
        ReportError(outputName, "--resize makes the pages of an FLI file (OUT.fli) 320 x 200; "
                                "an FLC file keeps the size of IN");
        return kExitUsage;
    }

    FlicReader reader(module, input.path(), invocation.pixelBudget);
    int32_t opened = reader.Open();
    if (opened != kFltSuccess) return ReportResult(input.name(), opened, reader.budgetNote());
    const FileInfo& info = reader.info();
    const int32_t pages = info.totalPages;
    if (pages == 0) return ReportError(input.name(), "has no pages to convert");
    if (!CheckPageLimit(outputName, 0, pages)) return kExitFailure;
    if (!CheckPageSize(input.name(), info, fli ? "an FLI file" : "an FLC file"))
        return kExitFailure;
    const bool fliSize = info.imageWidth == kFliMostWidth && info.imageHeight == kFliMostHeight;
    if (fli && !fliSize && invocation.resize == ResizeMode::kRefuse)
        return ReportError(input.name(), FliSizeRefusal(info.imageWidth, info.imageHeight));
    StoredStamp stamp;
    const int32_t stamped = stamp.Read(module, input.path());
    if (stamped != kFltSuccess && stamped != kFltErrNoStamp)
        return ReportResult(input.name(), stamped, "(postage stamp)");
    const bool keepsStamp = stamped == kFltSuccess && !fli;
    if (stamped == kFltSuccess && fli)
        ReportNote(input.name(), "holds a postage stamp, which " + outputName +
                                     " goes without: FLI files hold none");

    FlicOutput file;
    if (!file.Begin(output, invocation.force, !invocation.noWait, error))
        return ReportError(outputName, error);
    const std::optional<uint32_t> asked = AskedSpeed(invocation);
    Progress progress("converting page", pages);
    RememberedSaves remembered(module, invocation.jobs);
    uint64_t delaySevenths = 0;
    auto save = [&](PaletteImage& image, int32_t p) {
        progress.Update(p);
        if (fli && !FitFliPage(input.name() + " " + PageNote(p), image,
                               {invocation.resize, invocation.filter, invocation.background}))
            return false;
        SaveParameters parameters;
        parameters.requestFlags = p == 1 ? 0u : uint32_t(kSaveFlagAppend);
        parameters.page = p;
        parameters.stampSource = p == 1 && keepsStamp ? stamp.bitmap() : nullptr;
        parameters.frameDelayMs = uint32_t(RoundedMilliseconds(delaySevenths));
        parameters.remember = remembered.get();
        parameters.workers = remembered.workers();
        parameters.fli = fli;
        int32_t result = SavePage(module, file.path(), image, parameters);
        if (result == kFltSuccess) return true;
        ReportResult(outputName, result, PageNote(p));
        return false;
    };
    Page page;
    // Loads page `p` into `page`; page 1's delay becomes the new file's
    // speed, unless --fps gives another. FLC files count whole
    // milliseconds: an FLI delay of 5/70 s becomes 71 ms (and 5/70 s again
    // in an FLI file).
    auto load = [&](int32_t p) {
        int32_t loaded = reader.Load(p, page);
        if (loaded != kFltSuccess) {
            ReportResult(input.name(), loaded, PageNote(p));
            return false;
        }
        if (p == 1)
            delaySevenths = asked ? uint64_t(*asked) * kSeventhsPerMillisecond
                                  : ExactDelaySevenths(info.format, page.frameDelay);
        return true;
    };
    if (invocation.palette != PaletteChoice::kPage) {
        // Pages mapped to one palette: mapped on every processor, between
        // the loads and the saves, which stay on this thread.
        int32_t next = 1, saved = 0;
        PictureStream stream;
        stream.name = input.name();
        stream.count = pages;
        stream.next = [&](SourcePicture& picture) {
            if (next > pages) return 0;
            page.pixels.swap(picture.samples);
            if (!load(next++)) return -1;
            picture.width = page.width;
            picture.height = page.height;
            picture.channels = 1;
            picture.samples.swap(page.pixels);
            picture.palette = page.palette;
            picture.paletteCount = 256;
            return 1;
        };
        stream.rewind = [&] {
            next = 1;
            return true;
        };
        PictureInput pictures;
        if (!pictures.PrepareStream(std::move(stream), invocation) ||
            !pictures.Run(invocation.jobs,
                          [&](ReadyPage& ready) { return save(ready.image, ++saved); }))
            return kExitFailure;
        return Deliver(file, outputName, invocation, fli, delaySevenths);
    }
    PaletteImage image;
    for (int32_t p = 1; p <= pages; ++p) {
        if (!load(p)) return kExitFailure;
        image.width = page.width;
        image.height = page.height;
        image.pixels.swap(page.pixels);
        image.palette.swap(page.palette);
        if (!save(image, p)) return kExitFailure;
        image.pixels.swap(page.pixels);
        image.palette.swap(page.palette);
    }
    return Deliver(file, outputName, invocation, fli, delaySevenths);
}
