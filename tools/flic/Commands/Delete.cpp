/*
 * Deletes one page from the working copy that BeginEdit sets up, and hands the outcome to
 * FinishEdit, whose return value is the exit status. Whether the stamp must be remade is settled
 * before the deletion, from the page count and stamp as they then are. Deletion and restamping
 * share one result code, so a failure in either reaches FinishEdit the same way.
 */
#include "flic/Commands/Delete.h"

#include <string>
#include <utility>

#include "flic/Commands/Editing.h"
#include "flic/FileSafety/SafeEdit.h"
#include "flic/ModuleBridge/LoadHost.h"
#include "flic/ModuleBridge/SaveHost.h"
#include "flic/Support/Report.h"

namespace {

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
    // Page 1 is overwritten, not added, so the page count stays as the deletion left it.
    parameters.optionFlags = kSaveOptionReplace;
    parameters.page = 1;
    parameters.withStamp = true;
    return SavePage(module, work, image, parameters);
}

} // namespace

int RunDelete(const FilterModule& module, const Invocation& invocation) {
    const std::string& path = invocation.arguments[0];
    const int32_t page = invocation.page;
    SafeEdit edit;
    FileInfo info{};
    int status = kExitSuccess;
    if (!BeginEdit(module, path, !invocation.noWait, invocation.pixelBudget, edit, info, status))
        return status;
    if (!CheckPage(path, info, page, 0, status)) return status;
    if (info.totalPages == 1 && !invocation.force)
        return ReportError(path, "page 1 is its only page: deleting it leaves a file of no "
                                 "pages, which other programs refuse (--force deletes it)");
    // The count is from before the deletion: with 2 pages, one is left to load as the new page 1;
    // with 1 page, deleted under --force, none is, so no stamp is made.
    const bool restamp = page == 1 && info.totalPages > 1 && !invocation.noStamp &&
                         HoldsStamp(module, edit.workPath());
    kernClearSystemError();
    DeletePageRequest request{edit.workPath().c_str(), page};
    int32_t result = module.deletePage(&request);
    if (result == kFltSuccess && restamp)
        result = StampFirstPage(module, edit.workPath(), invocation.pixelBudget);
    return FinishEdit(edit, path, result);
}
