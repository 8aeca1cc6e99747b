/*
 * Builds the callback that a lock calls before it waits, which prints one line on standard error
 * unless output is quiet or not a terminal.
 */
#include "flic/FileSafety/WaitingNotice.h"

#include <unistd.h>

#include <cstdio>

#include "flic/Support/Progress.h"
#include "flic/Support/Text.h"

FileLock::WaitNotice WaitingNotice(const std::string& shownName) {
    // The name is captured by copy, since the callback may run after the caller's string is gone.
    return [shownName] {
        if (Progress::Quiet() || isatty(STDERR_FILENO) != 1) return;
        Progress::ClearShown();
        std::fprintf(stderr, "flic: waiting for %s (another flic is changing it)\n",
                     PrintableName(shownName).c_str());
    };
}
