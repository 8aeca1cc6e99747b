#include "flic/Outputs/RawPages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

// Writes every byte the pieces name, IOV_MAX pieces a call at most, across
// short writes and interruptions; the pieces are used up on the way.
bool WriteGathered(int fd, iovec* piece, size_t count) {
    while (count > 0) {
        const int batch = int(count < size_t(IOV_MAX) ? count : size_t(IOV_MAX));
        ssize_t written = writev(fd, piece, batch);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return false;
        if (written == 0) {
            errno = EIO;
            return false;
        }
        auto left = size_t(written);
        while (count > 0 && left >= piece->iov_len) {
            left -= piece->iov_len;
            ++piece;
            --count;
        }
        if (left > 0) {
            piece->iov_base = static_cast<uint8_t*>(piece->iov_base) + left;
            piece->iov_len -= left;
        }
    }
    return true;
}

} // namespace

RawPageWriter::RawPageWriter(int fd) : fd_(fd) {
    // Into a pipe, a buffer of 1 MiB (the most an unprivileged process may
    // ask for) takes an HD page each time the reader wakes, not 64 KiB.
    // Anything else refuses the call, and a pipe left as it was works too.
    (void)fcntl(fd, F_SETPIPE_SZ, 1 << 20);
}

void RawPageWriter::Reserve(uint64_t bytes) {
    struct stat status {};
    if (fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode) || bytes > uint64_t(INT64_MAX)) return;
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    if (at >= 0) (void)fallocate(fd_, FALLOC_FL_KEEP_SIZE, at, off_t(bytes));
}

bool RawPageWriter::Write(const LentPage& page) {
    pieces_.clear();
    // writev only reads from the pieces; iovec has no const form.
    ForEachRowRun(page, [this](const uint8_t* bytes, size_t count) {
        pieces_.push_back(iovec{const_cast<uint8_t*>(bytes), count});
    });
    pieces_.push_back(iovec{const_cast<uint8_t*>(page.palette), 768});
    return WriteGathered(fd_, pieces_.data(), pieces_.size());
}
