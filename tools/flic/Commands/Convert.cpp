// flic convert: every page of an FLI or FLC file, with its timing and its
// postage stamp, saved anew as an FLC file in the module's compact encoding,
// its colours as they are or mapped to one palette (--palette).
// The output is made as create makes it (FlicOutput): built under a
// temporary name, locked when it replaces a file, in place only when complete.
#include "flic/Commands/Convert.h"

#include <string>

#include "flic/Commands/PageChecks.h"
#include "flic/FileSafety/InputFlic.h"
#include "flic/FileSafety/OutputFile.h"
#include "flic/ModuleBridge/FrameTiming.h"
#include "flic/ModuleBridge/LoadHost.h"
#include "flic/ModuleBridge/SaveHost.h"
#include "flic/Pictures/PictureInput.h"
#include "flic/Support/Progress.h"
#include "flic/Support/Report.h"

int RunConvert(const FilterModule& module, const Invocation& invocation) {
    InputFlic input;
    std::string error;
    // fltGetStamp opens its file for writing too.
    if (!input.Prepare(invocation.arguments[0], error, true))
        return ReportError(input.name(), error);
    const std::string& output = invocation.arguments[1];
    const std::string outputName = OutputName(output);

    FlicReader reader(module, input.path(), invocation.pixelBudget);
    int32_t opened = reader.Open();
    if (opened != kFltSuccess) return ReportResult(input.name(), opened, reader.budgetNote());
    const FileInfo& info = reader.info();
    const int32_t pages = info.totalPages;
    if (pages == 0) return ReportError(input.name(), "has no pages to convert");
    if (!CheckPageLimit(outputName, 0, pages)) return kExitFailure;
    if (!CheckPageSize(input.name(), info, "an FLC file")) return kExitFailure;
    StoredStamp stamp;
    const int32_t stamped = stamp.Read(module, input.path());
    if (stamped != kFltSuccess && stamped != kFltErrNoStamp)
        return ReportResult(input.name(), stamped, "(postage stamp)");

    FlicOutput file;
    if (!file.Begin(output, invocation.force, !invocation.noWait, error))
        return ReportError(outputName, error);
    Progress progress("converting page", pages);
    RememberedSaves remembered(module);
    uint64_t delayMs = 0;
    auto save = [&](const PaletteImage& image, int32_t p) {
        progress.Update(p);
        SaveParameters parameters;
        parameters.requestFlags = p == 1 ? 0u : uint32_t(kSaveFlagAppend);
        parameters.page = p;
        parameters.stampSource = p == 1 && stamped == kFltSuccess ? stamp.bitmap() : nullptr;
        parameters.frameDelayMs = uint32_t(delayMs);
        parameters.remember = remembered.get();
        int32_t result = SavePage(module, file.path(), image, parameters);
        if (result == kFltSuccess) return true;
        ReportResult(outputName, result, PageNote(p));
        return false;
    };
    Page page;
    // Loads page `p` into `page`; page 1's delay becomes the new file's
    // speed. FLC files count whole milliseconds: an FLI delay of 5/70 s
    // becomes 71 ms.
    auto load = [&](int32_t p) {
        int32_t loaded = reader.Load(p, page);
        if (loaded != kFltSuccess) {
            ReportResult(input.name(), loaded, PageNote(p));
            return false;
        }
        if (p == 1) delayMs = RoundedMilliseconds(ExactDelaySevenths(info.format, page.frameDelay));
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
        return file.Deliver(error) ? kExitSuccess : ReportError(outputName, error);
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
    return file.Deliver(error) ? kExitSuccess : ReportError(outputName, error);
}
