#include "flic/FileSafety/InputFlic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "flic/Support/FileKinds.h"
#include "flic/Support/Report.h"

namespace {

// The largest FLIC file: the header's size field has 32 bits.
constexpr uint64_t kLargestFlicBytes = 0xFFFFFFFFu;

} // namespace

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
