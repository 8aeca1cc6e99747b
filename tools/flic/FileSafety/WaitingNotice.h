// What flic says while it waits for the lock of a file that another flic is
// changing.
#pragma once

#include <string>

#include "flic/FileSafety/SafeEdit.h"

// Says on a terminal, unless -q, that flic waits for another flic that is
// changing `shownName`: for FileLock::Acquire and SafeEdit::Begin.
FileLock::WaitNotice WaitingNotice(const std::string& shownName);
