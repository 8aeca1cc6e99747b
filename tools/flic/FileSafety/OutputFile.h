// Outputs that appear only when complete and never destroy what stood at
// their name by accident.
#pragma once

#include <string>

#include "flic/FileSafety/SafeEdit.h"

// Whether OUT is standard output ("-") or a pipe or device (a FIFO,
// /dev/null): written into, never replaced by a new file.
bool WrittenInPlace(const std::string& output);

// A new output file is built beside OUT (in the temporary folder when OUT
// is "-", standard output, or a pipe or device) and appears only when
// complete: Deliver renames it to OUT, or copies it to standard output or
// into the pipe or device, which is never replaced. A symbolic link at OUT
// is replaced, never followed, and a failure leaves an existing OUT as it
// was.
bool CreateOutputFile(const std::string& output, TempFile& file, std::string& error);
bool DeliverOutputFile(TempFile& file, const std::string& output, bool replace,
                       std::string& error, TempFile::Sync sync = TempFile::Sync::kToDisk);

// A FLIC file made anew at OUT ("-": standard output), as create makes it:
// built beside OUT and put in place only when complete. With `replace`, a
// regular file at OUT is locked as edits lock it for the whole build, so
// that an edit of it waits and then changes the new file instead of being
// lost under it; a link at OUT is replaced, never followed. The new file
// takes the replaced one's mode, owner and group, as an edit does, and a
// file this user may not change is refused. Without `replace` an existing
// OUT is refused, at the start and at the end.
class FlicOutput {
public:
    bool Begin(const std::string& output, bool replace, bool waitForLock, std::string& error);
    // The file to build.
    const std::string& path() const { return file_.path(); }
    bool Deliver(std::string& error);

private:
    std::string output_;
    bool replace_ = false;
    bool replacesFile_ = false; // a regular file at OUT, locked
    FileLock lock_;
    TempFile file_;
};
