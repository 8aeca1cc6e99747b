#include "flic/Commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int ReportResult(const std::string& file, int32_t code, const std::string& note) {
    std::fprintf(stderr, "flic: %s: %d: %s%s%s\n", file.c_str(), int(code), fltResultMeaning(code),
                 note.empty() ? "" : " ", note.c_str());
    return kExitFailure;
}

int ReportError(const std::string& file, const std::string& message) {
    std::fprintf(stderr, "flic: %s: %s\n", file.c_str(), message.c_str());
    return kExitFailure;
}

bool InputFlic::Prepare(const std::string& argument, std::string& error, bool needsWriteAccess) {
    bool fromStdin = argument == "-";
    name_ = fromStdin ? "(standard input)" : argument;
    path_ = argument;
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
    if (!fromStdin) close(source);
    if (copied) path_ = copy_.path();
    return copied;
}
