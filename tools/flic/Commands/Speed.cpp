#include "flic/Commands/Speed.h"

#include <string>

#include "flic/Commands/Editing.h"
#include "flic/FileSafety/SafeEdit.h"
#include "flic/Support/Report.h"
#include "kern/Kernel.h"

namespace {

// The header's speed field: the delay between frames, 32 bits little-endian
// (milliseconds in FLC files, 1/70 s in FLI files).
constexpr int64_t kSpeedOffset = 16;

// FLI files count the delay in 1/70 s: the nearest count, and at least 1 for
// a delay above 0, so that a delay never turns into none.
uint32_t FliSpeed(uint32_t milliseconds) {
    auto ticks = uint32_t((uint64_t(milliseconds) * 70 + 500) / 1000);
    return milliseconds > 0 && ticks == 0 ? 1 : ticks;
}

// Writes the delay between frames into the header of a FLIC file (in the
// file's own unit: milliseconds for FLC, 1/70 s for FLI) through the
// kernel's file calls; 1, -14 when the file cannot be opened for writing,
// -5 when the field cannot be written.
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
