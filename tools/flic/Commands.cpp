/*
 * Moves FLIC data between the command line's file names and temporary files, and prints failures
 * to stderr. Output is two steps: CreateOutputFile makes the temporary file, and once the caller
 * has filled it, DeliverOutputFile copies it to standard output or moves it to its target.
 * InputFlic::Prepare works the other way, settling which path is to be read and which name
 * messages show.
 */
#include "flic/Commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "flic/Progress.h"

namespace {

bool CopyFileToStdout(const std::string& path, std::string& error) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) {
        error = std::strerror(errno);
        return false;
    }
    char block[1 << 16];
    bool copied = true;
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, in)) > 0)
        if (std::fwrite(block, 1, got, stdout) != got) copied = false;
    // Buffered bytes may fail only when flushed, so a write error can first show up here.
    if (std::ferror(in) || std::fflush(stdout) != 0) copied = false;
    if (!copied) error = std::strerror(errno);
    std::fclose(in);
    return copied;
}

} // namespace

int ReportResult(const std::string& file, int32_t code, const std::string& note) {
    Progress::ClearShown();
    std::fprintf(stderr, "flic: %s: %d: %s%s%s\n", file.c_str(), int(code), fltResultMeaning(code),
                 note.empty() ? "" : " ", note.c_str());
    return kExitFailure;
}

int ReportError(const std::string& file, const std::string& message) {
    Progress::ClearShown();
    std::fprintf(stderr, "flic: %s: %s\n", file.c_str(), message.c_str());
    return kExitFailure;
}

bool CreateOutputFile(const std::string& output, TempFile& file, std::string& error) {
    bool toStdout = output == "-";
    std::filesystem::path target(output);
    std::string directory = toStdout ? TempDirectory() : target.parent_path().string();
    // For "out/a.flc" the directory is "out" and the stem ".a.flc.flic-"; a bare "a.flc" has an
    // empty parent, which becomes "." below.
    std::string stem = toStdout ? "flic-output-" : "." + target.filename().string() + ".flic-";
    return file.Create(directory.empty() ? "." : directory, stem, NewFilePermissions(), error);
}

bool DeliverOutputFile(TempFile& file, const std::string& output, bool replace,
                       std::string& error) {
    return output == "-" ? CopyFileToStdout(file.path(), error)
                         : file.MoveTo(output, replace, error);
}

bool InputFlic::Prepare(const std::string& argument, std::string& error, bool needsWriteAccess) {
    bool fromStdin = argument == "-";
    name_ = fromStdin ? "(standard input)" : argument;
    path_ = argument;
    // With needsWriteAccess, a file that can be read but not written falls through and is copied;
    // otherwise path_ stays the argument.
    if (!fromStdin) {
        // A file that cannot be read at all is left for the module to report.
        bool usable = !needsWriteAccess || access(argument.c_str(), W_OK) == 0 ||
                      access(argument.c_str(), R_OK) != 0;
        if (usable) return true;
    }
    int source = fromStdin ? STDIN_FILENO : open(argument.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        error = std::strerror(errno);
        return false;
    }
    bool copied = copy_.Create(TempDirectory(), "flic-input-", 0600, error) &&
                  copy_.CopyFrom(source, error);
    // Standard input was not opened here, so it stays open.
    if (!fromStdin) close(source);
    if (copied) path_ = copy_.path();
    return copied;
}
