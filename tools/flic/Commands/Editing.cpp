#include "flic/Commands/Editing.h"

#include "flic/FileSafety/WaitingNotice.h"
#include "flic/ModuleBridge/LoadHost.h"
#include "flic/Support/Report.h"

namespace {

// Said in place of the meaning of -9 when a save into an FLI file is
// refused: the module writes FLC only, and "not an FLI or FLC file" would
// contradict what the file is.
constexpr const char* kFliRefusal =
    "FLI files can be read but not changed; flic convert IN OUT.flc makes an FLC";

} // namespace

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

int FinishEdit(SafeEdit& edit, const std::string& path, int32_t result) {
    if (result != kFltSuccess) return ReportResult(path, result);
    std::string error, ownership;
    if (!edit.Commit(error, ownership)) return ReportError(path, error);
    if (!ownership.empty()) ReportNote(path, ownership);
    return kExitSuccess;
}

int FinishSave(SafeEdit& edit, const std::string& path, const FileInfo& info, int32_t result) {
    if (result == kFltErrFormat && info.format == kFormatFli)
        return ReportError(path, std::to_string(result) + ": " + kFliRefusal);
    return FinishEdit(edit, path, result);
}

bool HoldsStamp(const FilterModule& module, const std::string& path) {
    StoredStamp stamp;
    return stamp.Read(module, path) != kFltErrNoStamp;
}
