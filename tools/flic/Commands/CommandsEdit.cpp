// create, append, insert, replace, delete and speed. Every change locks the
// file, is made on a copy beside it and renamed over it only after all went
// well; the copy is checked (pixel budget, page numbers) under the lock.
#include <algorithm>
#include <string>
#include <vector>

#include "flic/Commands/Commands.h"
#include "flic/ModuleBridge/LoadHost.h"
#include "flic/Pictures/PictureInput.h"
#include "flic/Support/Progress.h"

namespace {

// Checks that `page` lies within 1 … pages of the file (+ `beyond`), so that
// the module never silently moves an edit to another page. The check runs
// on the locked copy: a page count read before the lock may be stale.
bool CheckPage(const std::string& path, const FileInfo& info, int32_t page, int32_t beyond,
               int& status) {
    int32_t last = info.totalPages + beyond;
    if (info.totalPages > 0 && page <= last) return true;
    if (info.totalPages == 0) {
        // Not a bad argument: no page number would do.
        status = ReportError(path, beyond > 0 ? "has no pages; append adds the first one"
                                              : "has no pages");
        return false;
    }
    // A page the file does not have is a bad argument, like an unreadable one.
    ReportError(path, "page " + std::to_string(page) + " is not within 1-" + std::to_string(last));
    status = kExitUsage;
    return false;
}

// Locks the file, makes its working copy and reads what the edit needs to
// know of it through FlicReader, so that the pixel budget holds for edits
// too. Reports and returns false when the edit cannot go on.
bool BeginEdit(const FilterModule& module, const std::string& path, bool waitForLock,
               uint64_t pixelBudget, SafeEdit& edit, FileInfo& info, int& status) {
    std::string error;
    if (!edit.Begin(path, waitForLock, WaitingNotice(path), error)) {
        status = ReportError(path, error);
        return false;
    }
    FlicReader reader(module, edit.workPath(), pixelBudget);
    int32_t opened = reader.ReadHeader();
    if (opened != kFltSuccess) {
        status = ReportResult(path, opened, reader.budgetNote());
        return false;
    }
    info = reader.info();
    return true;
}

// Renames the copy over the file once the module has reported `result`.
int FinishEdit(SafeEdit& edit, const std::string& path, int32_t result) {
    if (result != kFltSuccess) return ReportResult(path, result);
    std::string error, ownership;
    if (!edit.Commit(error, ownership)) return ReportError(path, error);
    if (!ownership.empty()) ReportNote(path, ownership);
    return kExitSuccess;
}

// Said in place of the meaning of -9 when a save into an FLI file is
// refused: the module writes FLC only, and "not an FLI or FLC file" would
// contradict what the file is.
constexpr const char* kFliRefusal =
    "FLI files can be read but not changed; flic convert IN OUT.flc makes an FLC";

// FinishEdit after a save of pages into the copy of the file `info`
// describes, with kFliRefusal for an FLI file.
int FinishSave(SafeEdit& edit, const std::string& path, const FileInfo& info, int32_t result) {
    if (result == kFltErrFormat && info.format == kFormatFli)
        return ReportError(path, std::to_string(result) + ": " + kFliRefusal);
    return FinishEdit(edit, path, result);
}

// Whether the file at `path` holds a postage stamp. One that cannot be read
// counts: the edit that writes a new page 1 gives it a sound one.
bool HoldsStamp(const FilterModule& module, const std::string& path) {
    StoredStamp stamp;
    return stamp.Read(module, path) != kFltErrNoStamp;
}

// The module's page deletion takes no stamp: after page 1 goes, the new
// page 1 is written again over itself, its own pixels and palette, with a
// stamp made from it, in the same working copy.
int32_t StampFirstPage(const FilterModule& module, const std::string& work,
                       uint64_t pixelBudget) {
    FlicReader reader(module, work, pixelBudget);
    Page first;
    int32_t result = reader.Open();
    if (result == kFltSuccess) result = reader.Load(1, first);
    if (result != kFltSuccess) return result;
    PaletteImage image;
    image.width = first.width;
    image.height = first.height;
    image.pixels = std::move(first.pixels);
    image.palette = std::move(first.palette);
    SaveParameters parameters;
    parameters.optionFlags = kSaveOptionReplace;
    parameters.page = 1;
    parameters.withStamp = true;
    return SavePage(module, work, image, parameters);
}

// The header's speed field: the delay between frames, 32 bits little-endian
// (milliseconds in FLC files, 1/70 s in FLI files).
constexpr int64_t kSpeedOffset = 16;

// FLI files count the delay in 1/70 s: the nearest count, and at least 1 for
// a delay above 0, so that a delay never turns into none.
uint32_t FliSpeed(uint32_t milliseconds) {
    auto ticks = uint32_t((uint64_t(milliseconds) * 70 + 500) / 1000);
    return milliseconds > 0 && ticks == 0 ? 1 : ticks;
}

} // namespace

int32_t WriteSpeedField(const std::string& path, uint32_t speed) {
    kernClearSystemError();
    int32_t handle = kernFileOpen(path.c_str(), kKernOpenReadWrite, kKernPermitWrite);
    if (handle < 0) return kFltErrOpen;
    const uint8_t field[4] = {uint8_t(speed), uint8_t(speed >> 8), uint8_t(speed >> 16),
                              uint8_t(speed >> 24)};
    bool written = kernFileSeek(handle, kSpeedOffset, kKernSeekSet) == kSpeedOffset &&
                   kernFileWrite(handle, field, sizeof field) == int64_t(sizeof field);
    // The close flushes the write, so its failure is a failed write too.
    bool closed = kernFileClose(handle) == 0;
    return written && closed ? kFltSuccess : kFltErrWrite;
}

int EditWithImage(const FilterModule& module, const std::string& path, const PaletteImage& image,
                  const SaveParameters& given) {
    SafeEdit edit;
    FileInfo info{};
    int status = kExitSuccess;
    if (!BeginEdit(module, path, true, kDefaultPixelBudget, edit, info, status)) return status;
    bool appends = given.requestFlags & kSaveFlagAppend;
    // A new page 1 keeps the file's postage stamp, made anew from it.
    SaveParameters parameters = given;
    if (!appends && parameters.page == 1 && !parameters.withStamp)
        parameters.withStamp = HoldsStamp(module, edit.workPath());
    int32_t beyond = (parameters.optionFlags & kSaveOptionMask) == kSaveOptionInsert ? 1 : 0;
    if (!appends && !CheckPage(path, info, parameters.page, beyond, status)) return status;
    const bool replaces = (parameters.optionFlags & kSaveOptionMask) == kSaveOptionReplace;
    if (!replaces && !CheckPageLimit(path, info.totalPages, 1)) return kExitFailure;
    if (image.width != info.imageWidth || image.height != info.imageHeight)
        return ReportError(path, "a picture of " + std::to_string(image.width) + " x " +
                                     std::to_string(image.height) + " pixels, but the pages are " +
                                     std::to_string(info.imageWidth) + " x " +
                                     std::to_string(info.imageHeight));
    return FinishSave(edit, path, info, SavePage(module, edit.workPath(), image, parameters));
}

int DeletePage(const FilterModule& module, const std::string& path, int32_t page,
               const DeleteChoices& choices) {
    SafeEdit edit;
    FileInfo info{};
    int status = kExitSuccess;
    if (!BeginEdit(module, path, choices.waitForLock, choices.pixelBudget, edit, info, status))
        return status;
    if (!CheckPage(path, info, page, 0, status)) return status;
    if (info.totalPages == 1 && !choices.force)
        return ReportError(path, "page 1 is its only page: deleting it leaves a file of no "
                                 "pages, which other programs refuse (--force deletes it)");
    const bool restamp = page == 1 && info.totalPages > 1 && choices.newStamp &&
                         HoldsStamp(module, edit.workPath());
    kernClearSystemError();
    DeletePageRequest request{edit.workPath().c_str(), page};
    int32_t result = module.deletePage(&request);
    if (result == kFltSuccess && restamp)
        result = StampFirstPage(module, edit.workPath(), choices.pixelBudget);
    return FinishEdit(edit, path, result);
}

int RunCreate(const FilterModule& module, const Invocation& invocation) {
    const std::string& output = invocation.arguments[0];
    const std::string name = OutputName(output);
    // Each picture makes a page at least.
    if (!CheckPageLimit(name, 0, int64_t(invocation.arguments.size()) - 1)) return kExitFailure;
    FlicOutput file;
    std::string error;
    if (!file.Begin(output, invocation.force, !invocation.noWait, error))
        return ReportError(name, error);
    PictureInput input;
    const std::vector<std::string> pictures(invocation.arguments.begin() + 1,
                                            invocation.arguments.end());
    if (!input.Prepare(pictures, invocation.picture, invocation.speedMs, invocation.speedGiven))
        return kExitFailure;
    if (!CheckPageLimit(name, 0, input.pageCount())) return kExitFailure;
    const uint32_t speedMs = input.speedMs() > 0 || invocation.speedGiven ? input.speedMs()
                                                                           : kDefaultSpeedMs;

    Progress progress("adding page", int(std::max<int64_t>(input.pageCount(), 0)));
    RememberedSaves remembered(module);
    int32_t pages = 0;
    // Page 1 sets the file's size: PictureInput fits the others to it.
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
    return complete ? kExitSuccess : kExitFailure;
}

namespace {

// The palette of page `page` of the file being edited, for --palette shared.
bool PaletteOfPage(const FilterModule& module, const std::string& work, const std::string& path,
                   int32_t page, uint64_t pixelBudget, std::vector<uint8_t>& palette) {
    FlicReader reader(module, work, pixelBudget);
    LentPage loaded;
    int32_t result = reader.Open();
    if (result == kFltSuccess) result = reader.Lend(page, loaded);
    if (result != kFltSuccess)
        return ReportResult(path, result, PageNote(page)), false;
    palette.assign(loaded.palette, loaded.palette + 768);
    return true;
}

// Append, insert and replace: the pages of the pictures go in after the
// last page, at `page` and after it, or in place of `page` (one picture).
int EditWithPictures(const FilterModule& module, const Invocation& invocation,
                     uint32_t option, const std::vector<std::string>& pictures) {
    const std::string& path = invocation.arguments[0];
    PictureInput input;
    if (!input.Prepare(pictures, invocation.picture, invocation.speedMs, false))
        return kExitFailure;
    SafeEdit edit;
    FileInfo info{};
    int status = kExitSuccess;
    if (!BeginEdit(module, path, !invocation.noWait, invocation.pixelBudget, edit, info, status))
        return status;
    const bool appends = option == 0;
    const bool replaces = option == kSaveOptionReplace;
    if (!appends && !CheckPage(path, info, invocation.page, replaces ? 0 : 1, status))
        return status;
    if (!replaces && !CheckPageLimit(path, info.totalPages, input.pageCount()))
        return kExitFailure;
    // The picture that becomes page 1 also becomes the stamp: asked for,
    // or to keep the file's own stamp, unless --no-stamp drops it.
    const bool newStamp = invocation.stamp || (!appends && invocation.page == 1 &&
                                               !invocation.noStamp &&
                                               HoldsStamp(module, edit.workPath()));
    // The pages that go in take the palette of the page beside them.
    if (invocation.picture.palette == PaletteChoice::kShared && info.totalPages > 0) {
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
    RememberedSaves remembered(module);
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
            result = SavePage(module, edit.workPath(), ready.image, parameters);
            if (result != kFltSuccess) return false;
            ++saved;
        }
        return true;
    };
    const bool complete = input.Run(invocation.jobs, save);
    if (result != kFltSuccess) return FinishSave(edit, path, info, result);
    if (!complete && !(input.keepWhatWasDelivered() && saved > 0)) return kExitFailure;
    if (saved == 0) return ReportError(path, "no picture to make a page of");
    status = FinishEdit(edit, path, kFltSuccess);
    return complete ? status : kExitFailure;
}

} // namespace

int RunAppend(const FilterModule& module, const Invocation& invocation) {
    return EditWithPictures(module, invocation, 0, {invocation.arguments[1]});
}

int RunInsert(const FilterModule& module, const Invocation& invocation) {
    return EditWithPictures(module, invocation, kSaveOptionInsert, {invocation.arguments[2]});
}

int RunReplace(const FilterModule& module, const Invocation& invocation) {
    return EditWithPictures(module, invocation, kSaveOptionReplace, {invocation.arguments[2]});
}

int RunDelete(const FilterModule& module, const Invocation& invocation) {
    DeleteChoices choices;
    choices.waitForLock = !invocation.noWait;
    choices.newStamp = !invocation.noStamp;
    choices.force = invocation.force;
    choices.pixelBudget = invocation.pixelBudget;
    return DeletePage(module, invocation.arguments[0], invocation.page, choices);
}

int RunSpeed(const FilterModule& module, const Invocation& invocation) {
    const std::string& path = invocation.arguments[0];
    SafeEdit edit;
    FileInfo info{};
    int status = kExitSuccess;
    if (!BeginEdit(module, path, !invocation.noWait, invocation.pixelBudget, edit, info, status))
        return status;
    if (info.format != kFormatFlc && info.format != kFormatFli)
        return ReportError(path, "the module reports format " + std::to_string(info.format) +
                                     ", neither FLC nor FLI");
    uint32_t speed = info.format == kFormatFli ? FliSpeed(invocation.speedMs) : invocation.speedMs;
    return FinishEdit(edit, path, WriteSpeedField(edit.workPath(), speed));
}
