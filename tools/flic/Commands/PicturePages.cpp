#include "flic/Commands/PicturePages.h"

#include <algorithm>
#include <optional>

#include "flic/Commands/Editing.h"
#include "flic/Commands/FliOutput.h"
#include "flic/Commands/PageChecks.h"
#include "flic/Commands/PageSpeed.h"
#include "flic/FileSafety/SafeEdit.h"
#include "flic/ModuleBridge/LoadHost.h"
#include "flic/ModuleBridge/SaveHost.h"
#include "flic/Pictures/PictureInput.h"
#include "flic/Support/Report.h"

namespace {

// Page `page` of the file being edited (`path` in messages) through
// `reader`, for what it shows besides its pixels; reports a failure and
// returns false.
bool LendPage(FlicReader& reader, const std::string& path, int32_t page, LentPage& loaded) {
    int32_t result = reader.Open();
    if (result == kFltSuccess) result = reader.Lend(page, loaded);
    if (result != kFltSuccess) return ReportResult(path, result, PageNote(page)), false;
    return true;
}

// The palette of page `page` of the file being edited, for --palette shared.
bool PaletteOfPage(const FilterModule& module, const std::string& work, const std::string& path,
                   int32_t page, uint64_t pixelBudget, std::vector<uint8_t>& palette) {
    FlicReader reader(module, work, pixelBudget);
    LentPage loaded;
    if (!LendPage(reader, path, page, loaded)) return false;
    palette.assign(loaded.palette, loaded.palette + 768);
    return true;
}

// The frame delay of page `page` of the file being edited.
bool DelayOfPage(const FilterModule& module, const std::string& work, const std::string& path,
                 int32_t page, uint64_t pixelBudget, uint32_t& delay) {
    FlicReader reader(module, work, pixelBudget);
    LentPage loaded;
    if (!LendPage(reader, path, page, loaded)) return false;
    delay = loaded.frameDelay;
    return true;
}

} // namespace

int EditWithPictures(const FilterModule& module, const Invocation& invocation,
                     uint32_t option, const std::vector<std::string>& pictures) {
    const std::string& path = invocation.arguments[0];
    // --fps N (append) sets the file's delay between pages, which GIF frames
    // are then counted in.
    const std::optional<uint32_t> asked = AskedSpeed(invocation);
    PictureInput input;
    if (!input.Prepare(pictures, invocation, asked.value_or(kDefaultSpeedMs), asked.has_value()))
        return kExitFailure;
    SafeEdit edit;
    FileInfo info{};
    int status = kExitSuccess;
    if (!BeginEdit(module, path, !invocation.noWait, invocation.pixelBudget, edit, info, status))
        return status;
    const bool appends = option == 0;
    const bool replaces = option == kSaveOptionReplace;
    // An FLI file takes FLI pages (the module's FLI writing), and no stamp.
    const bool fli = info.format == kFormatFli;
    if (fli && invocation.stamp) {
        ReportError(path, kFliStampRefusal);
        return kExitUsage;
    }
    if (!appends && !CheckPage(path, info, invocation.page, replaces ? 0 : 1, status))
        return status;
    if (!replaces && !CheckPicturePages(path, info.totalPages, input)) return kExitFailure;
    // Raw frames play at the file's delay, every page's, which the note
    // after the edit tells.
    uint32_t speedMs = asked.value_or(0);
    if (invocation.raw.channels > 0 && !asked && info.totalPages > 0 &&
        !DelayOfPage(module, edit.workPath(), path, 1, invocation.pixelBudget, speedMs))
        return kExitFailure;
    // The picture that becomes page 1 also becomes the stamp: asked for,
    // or to keep the file's own stamp, unless --no-stamp drops it.
    const bool newStamp = !fli && (invocation.stamp || (!appends && invocation.page == 1 &&
                                                        !invocation.noStamp &&
                                                        HoldsStamp(module, edit.workPath())));
    // The pages that go in take the palette of the page beside them.
    if (invocation.palette == PaletteChoice::kShared && info.totalPages > 0) {
        const int32_t besides = appends     ? info.totalPages
                                : replaces  ? invocation.page
                                            : std::max(invocation.page - 1, 1);
        std::vector<uint8_t> palette;
        if (!PaletteOfPage(module, edit.workPath(), path, besides, invocation.pixelBudget,
                           palette))
            return kExitFailure;
        input.UsePalette(palette, 256);
    }
    // Pictures appended one after another go on from what the module
    // remembers of the save before.
    RememberedSaves remembered(module, invocation.jobs);
    int32_t saved = 0;
    int32_t result = kFltSuccess;
    input.FitTo(info.imageWidth, info.imageHeight);
    auto save = [&](ReadyPage& ready) {
        for (int32_t r = 0; r < ready.repeats; ++r) {
            if (replaces && saved == 1) {
                ReportError(path, "replace puts one picture in place of a page; " +
                                      ready.source + " would be another");
                return false;
            }
            if (!replaces && !CheckPageLimit(path, int64_t(info.totalPages) + saved, 1))
                return false;
            SaveParameters parameters;
            parameters.requestFlags = appends ? uint32_t(kSaveFlagAppend) : 0u;
            parameters.optionFlags = option;
            parameters.page = appends ? 0 : invocation.page + saved;
            parameters.withStamp = newStamp && saved == 0;
            parameters.bottomUp = invocation.bottomUp;
            parameters.remember = remembered.get();
            parameters.workers = remembered.workers();
            parameters.fli = fli;
            result = SavePage(module, edit.workPath(), ready.image, parameters);
            if (result != kFltSuccess) return false;
            ++saved;
        }
        return true;
    };
    const bool complete = input.Run(invocation.jobs, save);
    if (result != kFltSuccess) return FinishEdit(edit, path, result);
    if (!complete && !(input.keepWhatWasDelivered() && saved > 0)) return kExitFailure;
    if (saved == 0) return ReportError(path, "no picture to make a page of");
    if (asked && (result = WriteSpeed(edit.workPath(), info, *asked)) != kFltSuccess)
        return FinishEdit(edit, path, result);
    status = FinishEdit(edit, path, kFltSuccess);
    if (status != kExitSuccess) return status;
    if (!complete) return kExitFailure;
    NoteSpeed(path, invocation, speedMs, "the file's");
    return kExitSuccess;
}
