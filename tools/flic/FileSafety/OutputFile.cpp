/*
 * Builds an output out of sight and gives it its final name only once it is complete.
 * CreateOutputFile and DeliverOutputFile both ask WrittenInPlace, so that where the file is built
 * fits how it leaves: moved within its folder, or copied into a stream. FlicOutput wraps the two
 * with a lock and attribute checks; its Begin comes before Deliver, which uses the lock status and
 * flags that Begin left.
 */
#include "flic/FileSafety/OutputFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "flic/FileSafety/MadeFiles.h"
#include "flic/FileSafety/WaitingNotice.h"
#include "flic/Support/Report.h"

namespace {

// Copies the file at `path` to `out`, flushed.
bool CopyFileInto(const std::string& path, FILE* out, std::string& error) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) {
        error = std::strerror(errno);
        return false;
    }
    char block[1 << 16];
    bool copied = true;
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, in)) > 0)
        if (std::fwrite(block, 1, got, out) != got) copied = false;
    // fread returns 0 at the end and on an error alike, so ferror tells them apart; the flush
    // brings out a failed write of bytes still buffered.
    if (std::ferror(in) || std::fflush(out) != 0) copied = false;
    if (!copied) error = std::strerror(errno);
    std::fclose(in);
    return copied;
}

} // namespace

bool WrittenInPlace(const std::string& output) {
    struct stat status {};
    // lstat looks at a link itself, so a link to a device gives false and is replaced. A missing
    // name gives false too.
    return output == "-" || (lstat(output.c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
                             !S_ISLNK(status.st_mode) && !S_ISDIR(status.st_mode));
}

bool CreateOutputFile(const std::string& output, TempFile& file, std::string& error) {
    if (WrittenInPlace(output))
        return file.Create(TempDirectory(), "flic-output-", NewFilePermissions(), error);
    std::filesystem::path target(output);
    // A bare name such as "a.flc" has an empty parent path, which TempFile::Create takes as ".".
    // Building in the target's own folder lets MoveTo link or rename it.
    return file.Create(target.parent_path().string(), WorkingCopyStem(target.filename().string()),
                       NewFilePermissions(), error);
}

bool DeliverOutputFile(TempFile& file, const std::string& output, bool replace,
                       std::string& error, TempFile::Sync sync) {
    if (output == "-") return CopyFileInto(file.path(), stdout, error);
    if (!WrittenInPlace(output))
        return PutInPlace(output, file.descriptor(), nullptr, error,
                          [&] { return file.MoveTo(output, replace, error, sync); });
    FILE* out = std::fopen(output.c_str(), "wb");
    if (!out) {
        error = std::strerror(errno);
        return false;
    }
    bool copied = CopyFileInto(file.path(), out, error);
    // fclose runs whatever the copy gave, and its own error is reported only when no earlier one
    // is.
    if (std::fclose(out) != 0 && copied) {
        error = std::strerror(errno);
        copied = false;
    }
    return copied;
}

bool FlicOutput::Begin(const std::string& output, bool replace, bool waitForLock,
                       std::string& error) {
    output_ = output;
    replace_ = replace;
    if (output == "-") return CreateOutputFile(output, file_, error);
    std::filesystem::path target(output);
    if (replace) {
        FileLock::Outcome locked = lock_.Acquire(output, waitForLock, WaitingNotice(output), error);
        if (locked == FileLock::Outcome::kFailed) return false;
        // The file is replaced as an edit replaces it: only by a user who
        // may change it, and the new one keeps its mode and owner.
        replacesFile_ = locked == FileLock::Outcome::kLocked;
        // A rename asks only for the folder's permission, so the file's own is checked here.
        if (replacesFile_ && access(output.c_str(), W_OK) != 0) {
            error = std::string("this user may not change it, so --force does not replace it (") +
                    std::strerror(errno) + ")";
            return false;
        }
    } else {
        struct stat existing {};
        // A dangling link counts as existing too.
        if (lstat(output.c_str(), &existing) == 0) {
            error = "already exists (use --force to replace it)";
            return false;
        }
    }
    // A create or an edit of this name that was killed may have left its
    // hidden working copy.
    RemoveStaleCopies(target.parent_path().string(), target.filename().string());
    return CreateOutputFile(output, file_, error);
}

bool FlicOutput::Deliver(std::string& error) {
    if (replacesFile_) {
        std::string note;
        if (!TakeOverAttributes(file_.descriptor(), lock_.status(), note, error)) return false;
        if (!note.empty()) ReportNote(output_, note);
    }
    // The lock is still held during the move: an edit waiting in Acquire then finds another file
    // at the name and locks that one.
    return DeliverOutputFile(file_, output_, replace_, error, TempFile::Sync::kWhenReplacing);
}
