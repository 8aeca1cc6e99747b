#include "flic/Commands/Commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "flic/ModuleBridge/LoadHost.h"
#include "flic/Support/Progress.h"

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
    if (std::ferror(in) || std::fflush(out) != 0) copied = false;
    if (!copied) error = std::strerror(errno);
    std::fclose(in);
    return copied;
}

} // namespace

bool WrittenInPlace(const std::string& output) {
    struct stat status {};
    return output == "-" || (lstat(output.c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
                             !S_ISLNK(status.st_mode) && !S_ISDIR(status.st_mode));
}

FileLock::WaitNotice WaitingNotice(const std::string& shownName) {
    return [shownName] {
        if (Progress::Quiet() || isatty(STDERR_FILENO) != 1) return;
        Progress::ClearShown();
        std::fprintf(stderr, "flic: waiting for %s (another flic is changing it)\n",
                     PrintableName(shownName).c_str());
    };
}

bool CheckPageLimit(const std::string& name, int64_t pagesNow, int64_t pagesAdded) {
    if (pagesNow + pagesAdded <= kFltMostPages) return true;
    std::string counts = pagesNow > 0 ? "it has " + std::to_string(pagesNow) + " and would get " +
                                            std::to_string(pagesAdded) + " more"
                                      : "this would make " + std::to_string(pagesAdded);
    ReportError(name, "a FLIC file holds at most " + std::to_string(kFltMostPages) + " pages (" +
                          counts + ")");
    return false;
}

bool CreateOutputFile(const std::string& output, TempFile& file, std::string& error) {
    if (WrittenInPlace(output))
        return file.Create(TempDirectory(), "flic-output-", NewFilePermissions(), error);
    std::filesystem::path target(output);
    return file.Create(target.parent_path().string(), WorkingCopyStem(target.filename().string()),
                       NewFilePermissions(), error);
}

bool DeliverOutputFile(TempFile& file, const std::string& output, bool replace,
                       std::string& error, TempFile::Sync sync) {
    if (output == "-") return CopyFileInto(file.path(), stdout, error);
    if (!WrittenInPlace(output)) return file.MoveTo(output, replace, error, sync);
    FILE* out = std::fopen(output.c_str(), "wb");
    if (!out) {
        error = std::strerror(errno);
        return false;
    }
    bool copied = CopyFileInto(file.path(), out, error);
    if (std::fclose(out) != 0 && copied) {
        error = std::strerror(errno);
        copied = false;
    }
    return copied;
}

bool WritePngOutput(const std::string& output, int32_t width, int32_t height,
                    const uint8_t* pixels, const uint8_t* palette, int32_t paletteEntries,
                    std::string& error, int transparentIndex) {
    if (output == "-")
        return WritePalettePng(output, width, height, pixels, palette, paletteEntries, error,
                               transparentIndex);
    TempFile file;
    return CreateOutputFile(output, file, error) &&
           WritePalettePng(file.path(), width, height, pixels, palette, paletteEntries, error,
                           transparentIndex) &&
           DeliverOutputFile(file, output, true, error, TempFile::Sync::kNone);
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
        if (replacesFile_ && access(output.c_str(), W_OK) != 0) {
            error = std::string("this user may not change it, so --force does not replace it (") +
                    std::strerror(errno) + ")";
            return false;
        }
    } else {
        struct stat existing {};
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
    return DeliverOutputFile(file_, output_, replace_, error);
}

InputFlic::~InputFlic() {
    if (fd_ >= 0) close(fd_);
}

bool InputFlic::Prepare(const std::string& argument, std::string& error, bool needsWriteAccess) {
    const bool fromStdin = argument == "-";
    name_ = InputName(argument);
    if (fromStdin) return CopyStream(STDIN_FILENO, error);
    // A FIFO is opened as any reader opens one: once a writer opens it too.
    fd_ = open(argument.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    struct stat status {};
    if (fd_ < 0 || fstat(fd_, &status) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        error = "is a directory";
        return false;
    }
    // A pipe or device (a FIFO, <(...), /dev/stdin) is read to its end
    // into a copy, as standard input is: the module reads files only.
    if (!S_ISREG(status.st_mode)) return CopyStream(fd_, error);
    path_ = DescriptorPath(fd_);
    // Where no name stands for the descriptor, or the module would open for
    // writing a file this user may not write, it reads a copy.
    const bool writable = access(argument.c_str(), W_OK) == 0;
    if (!path_.empty() && (!needsWriteAccess || writable)) return true;
    return CopyStream(fd_, error);
}

bool InputFlic::CopyStream(int source, std::string& error) {
    if (!copy_.Create(TempDirectory(), "flic-input-", 0600, error)) return false;
    // The header comes first. A stream that does not begin as a FLIC file
    // does is copied no further (/dev/zero, a picture): the module refuses
    // the header it holds.
    constexpr size_t kHeaderBytes = 128;
    uint8_t header[kHeaderBytes];
    const ssize_t got = ReadFully(source, header, kHeaderBytes);
    if (got < 0) {
        error = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    const auto headerBytes = size_t(got);
    if (!copy_.Append(header, headerBytes, error)) return false;
    bool tooLong = false;
    if (StartsAsFlic(header, headerBytes) &&
        !copy_.CopyFrom(source, error, kLargestFlicBytes, &tooLong)) {
        if (tooLong) error = "is longer than the largest FLIC file (4 GiB)";
        return false;
    }
    path_ = copy_.path();
    return true;
}
