#include "flic/Commands/Editing.h"

#include <cstddef>

#include "flic/FileSafety/WaitingNotice.h"
#include "flic/Format.h"
#include "flic/ModuleBridge/LoadHost.h"
#include "flic/Support/Report.h"
#include "kern/Kernel.h"

namespace {

// The header's speed field: the delay between frames, 32 bits little-endian
// (milliseconds in FLC files, 1/70 s in FLI files).
constexpr int64_t kSpeedOffset = offsetof(FlicHeader, speed);

// Writes `speed`, in the file's own unit, into the header's speed field
// through the kernel's file calls; 1, -14 when the file cannot be opened for
// writing, -5 when the field cannot be written.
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

int32_t WriteSpeed(const std::string& path, const FileInfo& info, uint32_t milliseconds) {
    // FLI files count the delay in 1/70 s, as the module writes it.
    return WriteSpeedField(path,
                           info.format == kFormatFli ? flicFliSpeed(milliseconds) : milliseconds);
}

bool HoldsStamp(const FilterModule& module, const std::string& path) {
    StoredStamp stamp;
    return stamp.Read(module, path) != kFltErrNoStamp;
}
