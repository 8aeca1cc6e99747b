#include "flic/Commands/Speed.h"

#include <string>

#include "flic/Commands/Editing.h"
#include "flic/FileSafety/SafeEdit.h"
#include "flic/Support/Report.h"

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
    return FinishEdit(edit, path, WriteSpeed(edit.workPath(), info, invocation.speedMs));
}
