// Buffered files. Each handle keeps one window of the file in memory; reads,
// writes and seeks inside the window cost no system call. The window's
// bytes always equal the file's current contents at those offsets, and its
// unwritten (dirty) part is the only place where memory and disk differ, so
// the disk is current everywhere outside the window. Nothing of a handle,
// its descriptor or its window, outlives kernFileClose.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>

#include "KernelInternal.h"

namespace {

constexpr int32_t kMaxHandles = 1024;
constexpr int64_t kWindowSize = kKernLendLimit;
// After a jump, read only this much. Reading on from the window's end
// doubles the read-ahead up to the whole window; so does a hop forward of
// no more than twice the read-ahead past it (a walk from frame header to
// frame header), whose skipped bytes are not read. A jump further ahead,
// or back, starts small again.
constexpr int64_t kFirstReadAhead = 4 * 1024;
// Writes inside the window that lie further apart than this go out in a
// system call each; closer ones go out together, the bytes between them
// with them. Writing a page of unchanged bytes costs about one call, and
// an append that rewrites the header at 0 and adds frames at the end
// would otherwise write every byte between them again at each flush.
constexpr int64_t kMostWriteGap = 4 * 1024;

struct OpenFile {
    int fd = -1;
    bool writable = false;
    int64_t position = 0;     // logical position
    int64_t size = 0;         // logical size, unflushed writes included
    int64_t windowStart = 0;  // file offset of window[0]
    int64_t windowLength = 0; // bytes of window[] that hold file contents
    int64_t dirtyBegin = 0;   // window[dirtyBegin, dirtyEnd) is not on disk yet
    int64_t dirtyEnd = 0;
    int64_t readAhead = kFirstReadAhead;
    // The system error of a write-back that failed (see Flush), or 0.
    int writeError = 0;
    KernFileIdentity opened{}; // the file's identity when it was opened
    alignas(64) uint8_t window[kWindowSize];
};

// Open and close take the mutex; the other calls only load the slot.
std::mutex gTableMutex;
std::atomic<OpenFile*> gFiles[kMaxHandles];

// The calling thread's last failed system call, for kernLastSystemError.
thread_local int gSystemError = 0;

void NoteSystemError() { gSystemError = errno; }

// The open file of a handle; null for a bad handle.
[[gnu::always_inline]] inline OpenFile* Lookup(int32_t handle) {
    return handle >= 0 && handle < kMaxHandles ? gFiles[handle].load(std::memory_order_acquire)
                                               : nullptr;
}

// Closes a record's descriptor and frees it.
void Discard(OpenFile* file) {
    if (!file) return;
    if (file->fd >= 0) close(file->fd);
    delete file;
}

// Full transfers that retry after interruptions and partial moves; they
// return the bytes moved (fewer at the end of the file or on an error).
int64_t ReadAt(int fd, uint8_t* out, int64_t count, int64_t offset) {
    int64_t done = 0;
    while (done < count) {
        ssize_t n = pread(fd, out + done, size_t(count - done), off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) NoteSystemError();
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t WriteAt(int fd, const uint8_t* in, int64_t count, int64_t offset) {
    int64_t done = 0;
    while (done < count) {
        ssize_t n = pwrite(fd, in + done, size_t(count - done), off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) NoteSystemError();
        if (n <= 0) break;
        done += n;
    }
    return done;
}

// Writes out the window's bytes that are not on disk yet; false when that
// fails now or failed before. Seeks and reads that leave the window write
// them out too, but a failure is a failed write, not a failed seek or read:
// it is kept in the handle, its bytes dropped, and every later write and
// the close fail with its system error (No space left on device, File too
// large), while seeks and reads go on.
bool Flush(OpenFile& file) {
    if (file.dirtyBegin != file.dirtyEnd) {
        int64_t count = file.dirtyEnd - file.dirtyBegin;
        int64_t written = WriteAt(file.fd, file.window + file.dirtyBegin, count,
                                  file.windowStart + file.dirtyBegin);
        if (written != count) file.writeError = gSystemError != 0 ? gSystemError : EIO;
        file.dirtyBegin = file.dirtyEnd = 0;
    }
    return file.writeError == 0;
}

// Makes a write, truncate or close fail with the kept write-back error.
bool KeptWriteFailure(const OpenFile& file) {
    if (file.writeError == 0) return false;
    gSystemError = file.writeError;
    return true;
}

// Moves the window, its bytes written out (see Flush), to the current
// position, empty.
void RestartWindow(OpenFile& file) {
    Flush(file);
    file.windowStart = file.position;
    file.windowLength = 0;
}

// Whether reading at the current position, outside the window, goes on
// from it (see kFirstReadAhead); sets the read-ahead accordingly.
void NextReadAhead(OpenFile& file) {
    const int64_t end = file.windowStart + file.windowLength;
    const bool onward = file.position >= end && file.position - end <= 2 * file.readAhead;
    file.readAhead = onward ? std::min(file.readAhead * 2, kWindowSize) : kFirstReadAhead;
}

// Brings bytes at the current position into the window; the position lies
// outside the window and before the end of the file.
bool Fill(OpenFile& file) {
    bool sequential = file.position == file.windowStart + file.windowLength;
    NextReadAhead(file);
    if (!sequential || file.windowLength == kWindowSize) RestartWindow(file);
    int64_t wanted = std::min(file.readAhead, kWindowSize - file.windowLength);
    int64_t got = ReadAt(file.fd, file.window + file.windowLength, wanted, file.position);
    file.windowLength += got;
    return got > 0;
}

// Makes the window hold the `count` bytes from the current position (count
// at most the window's size), keeping those of them it holds already, and
// returns how many of them it holds: fewer only at the end of the file or
// when reading fails. Reads ahead of `count` as Fill does, so that lending
// chunk after chunk costs one system call per window.
int64_t Gather(OpenFile& file, int64_t count) {
    int64_t offset = file.position - file.windowStart;
    bool inside = offset >= 0 && offset <= file.windowLength;
    if (inside && file.windowLength - offset >= count) return count;
    Flush(file);
    int64_t kept = inside ? file.windowLength - offset : 0;
    if (kept > 0 && offset > 0) std::memmove(file.window, file.window + offset, size_t(kept));
    if (inside)
        file.readAhead = std::min(file.readAhead * 2, kWindowSize);
    else
        NextReadAhead(file);
    file.windowStart = file.position;
    file.windowLength = kept;
    int64_t wanted = std::min(std::max(count - kept, file.readAhead), kWindowSize - kept);
    file.windowLength += ReadAt(file.fd, file.window + kept, wanted, file.position + kept);
    return std::min(count, file.windowLength);
}

int64_t Read(OpenFile& file, uint8_t* out, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        int64_t offset = file.position - file.windowStart;
        if (offset >= 0 && offset < file.windowLength) {
            int64_t n = std::min(count - done, file.windowLength - offset);
            std::memcpy(out + done, file.window + offset, size_t(n));
            file.position += n;
            done += n;
            continue;
        }
        if (file.position >= file.size) break;
        if (count - done >= kWindowSize) {
            // Large reads go straight to the caller, past the window.
            Flush(file);
            int64_t wanted = std::min(count - done, file.size - file.position);
            int64_t got = ReadAt(file.fd, out + done, wanted, file.position);
            file.position += got;
            done += got;
            break;
        }
        if (!Fill(file)) break;
    }
    return done;
}

// Writes n bytes at window[offset]; the offset lies within or right after
// the window's bytes, and the n bytes fit the window.
[[gnu::always_inline]] inline void WriteInWindow(OpenFile& file, const uint8_t* in, int64_t offset,
                                                 int64_t n) {
    std::memcpy(file.window + offset, in, size_t(n));
    if (file.dirtyBegin == file.dirtyEnd) {
        file.dirtyBegin = offset;
        file.dirtyEnd = offset + n;
    } else {
        file.dirtyBegin = std::min(file.dirtyBegin, offset);
        file.dirtyEnd = std::max(file.dirtyEnd, offset + n);
    }
    file.windowLength = std::max(file.windowLength, offset + n);
    file.position += n;
    file.size = std::max(file.size, file.position);
}

// Whether n bytes written at window[offset] lie more than kMostWriteGap
// away from the window's unwritten bytes.
bool FarFromDirty(const OpenFile& file, int64_t offset, int64_t n) {
    if (file.dirtyBegin == file.dirtyEnd) return false;
    return offset > file.dirtyEnd + kMostWriteGap || offset + n + kMostWriteGap < file.dirtyBegin;
}

int64_t Write(OpenFile& file, const uint8_t* in, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        int64_t offset = file.position - file.windowStart;
        if (offset >= 0 && offset <= file.windowLength && offset < kWindowSize) {
            int64_t n = std::min(count - done, kWindowSize - offset);
            if (FarFromDirty(file, offset, n) && !Flush(file)) {
                KeptWriteFailure(file);
                break;
            }
            WriteInWindow(file, in + done, offset, n);
            done += n;
            continue;
        }
        RestartWindow(file);
        if (KeptWriteFailure(file)) break;
        if (count - done >= kWindowSize) {
            int64_t written = WriteAt(file.fd, in + done, count - done, file.position);
            file.position += written;
            file.size = std::max(file.size, file.position);
            file.windowStart = file.position;
            done += written;
            break;
        }
    }
    return done;
}

// Ends the file at the current position.
bool Truncate(OpenFile& file) {
    if (!Flush(file)) {
        KeptWriteFailure(file);
        return false;
    }
    if (ftruncate(file.fd, off_t(file.position)) != 0) {
        NoteSystemError();
        return false;
    }
    file.size = file.position;
    int64_t kept = file.position - file.windowStart;
    file.windowLength = std::clamp<int64_t>(kept, 0, file.windowLength);
    return true;
}

KernFileIdentity IdentityOf(const struct stat& status) {
    return KernFileIdentity{
        uint64_t(status.st_dev), uint64_t(status.st_ino), uint64_t(status.st_size),
        int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
        int64_t(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec};
}

// Whether `name` is /proc/self/fd/N, which names the file open on this
// process's descriptor N (the file a host pins by its descriptor): its stat
// is that descriptor's fstat, without the walk through /proc that costs
// several times more. N is written as /proc writes it: decimal, no leading
// zero.
bool OwnDescriptorOf(const char* name, int* fd) {
    static constexpr char kPrefix[] = "/proc/self/fd/";
    if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return false;
    const char* digits = name + sizeof kPrefix - 1;
    if (!*digits || (digits[0] == '0' && digits[1])) return false;
    int64_t value = 0;
    for (const char* at = digits; *at; ++at) {
        if (*at < '0' || *at > '9') return false;
        value = value * 10 + (*at - '0');
        if (value > INT32_MAX) return false;
    }
    *fd = int(value);
    return true;
}

bool OpenMode(int32_t flags, int32_t permission, int* openFlags) {
    if (flags == kKernOpenRead && permission == kKernPermitRead) {
        *openFlags = O_RDONLY;
    } else if (flags == kKernOpenReadWrite && permission == kKernPermitWrite) {
        *openFlags = O_RDWR;
    } else if (flags == (kKernOpenReadWrite | kKernOpenCreate) && permission == kKernPermitWrite) {
        *openFlags = O_RDWR | O_CREAT;
    } else {
        return false;
    }
    return true;
}

} // namespace

#if defined(KERN_TESTING)
namespace kern {

int32_t OpenHandles() {
    std::lock_guard<std::mutex> lock(gTableMutex);
    return int32_t(std::count_if(std::begin(gFiles), std::end(gFiles), [](const auto& entry) {
        return entry.load(std::memory_order_relaxed) != nullptr;
    }));
}

} // namespace kern
#endif

extern "C" {

KERN_API int32_t kernFileOpen(const char* name, int32_t flags, int32_t permission) {
    if (kern::OperationFails(kKernOpOpen)) return -1;
    int openFlags = 0;
    if (!name || !OpenMode(flags, permission, &openFlags)) return -1;
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before the
    // check below could refuse it; regular files ignore the flag.
    int fd = open(name, openFlags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        NoteSystemError();
        return -1;
    }
    struct stat status {};
    const bool statted = fstat(fd, &status) == 0;
    if (!statted) NoteSystemError();
    OpenFile* file = statted && S_ISREG(status.st_mode) ? new (std::nothrow) OpenFile : nullptr;
    if (!file) {
        close(fd);
        return -1;
    }
    file->fd = fd;
    file->writable = (openFlags & O_RDWR) != 0;
    file->size = status.st_size;
    file->opened = IdentityOf(status);
    std::lock_guard<std::mutex> lock(gTableMutex);
    for (int32_t handle = 0; handle < kMaxHandles; ++handle) {
        if (gFiles[handle].load(std::memory_order_relaxed)) continue;
        gFiles[handle].store(file, std::memory_order_release);
        return handle;
    }
    Discard(file);
    return -1;
}

KERN_API int32_t kernFileClose(int32_t handle) {
    OpenFile* file = nullptr;
    {
        std::lock_guard<std::mutex> lock(gTableMutex);
        if (handle < 0 || handle >= kMaxHandles) return -1;
        file = gFiles[handle].exchange(nullptr, std::memory_order_acq_rel);
        if (!file) return -1;
    }
    const bool flushed = Flush(*file);
    if (!flushed) KeptWriteFailure(*file);
    const bool closed = close(file->fd) == 0;
    if (!closed) NoteSystemError();
    file->fd = -1;
    Discard(file);
    return flushed && closed ? 0 : -1;
}

KERN_API int32_t kernFileIdentity(int32_t handle, KernFileIdentity* identity) {
    if (kern::OperationFails(kKernOpIdentity)) return -1;
    OpenFile* file = Lookup(handle);
    if (!file || !identity || !Flush(*file)) return -1;
    // Nothing is written through a read-only handle: the identity taken at
    // the open stands for it, and costs no system call.
    if (!file->writable) {
        *identity = file->opened;
        return 1;
    }
    struct stat status {};
    if (fstat(file->fd, &status) != 0) {
        NoteSystemError();
        return -1;
    }
    *identity = IdentityOf(status);
    return 1;
}

KERN_API int32_t kernFileNameIdentity(const char* name, KernFileIdentity* identity) {
    if (kern::OperationFails(kKernOpIdentity)) return -1;
    if (!name || !identity) return -1;
    struct stat status {};
    int fd = -1;
    if (OwnDescriptorOf(name, &fd) ? fstat(fd, &status) != 0 : stat(name, &status) != 0) {
        NoteSystemError();
        return -1;
    }
    *identity = IdentityOf(status);
    return 1;
}

KERN_API int32_t kernLastSystemError(void) { return gSystemError; }

KERN_API void kernClearSystemError(void) { gSystemError = 0; }

KERN_API int64_t kernFileSeek(int32_t handle, int64_t offset, int32_t origin) {
    if (kern::OperationFails(kKernOpSeek)) return -1;
    OpenFile* file = Lookup(handle);
    if (!file) return -1;
    int64_t base = 0;
    switch (origin) {
    case kKernSeekSet: base = 0; break;
    case kKernSeekCurrent: base = file->position; break;
    case kKernSeekEnd: base = file->size; break;
    default: return -1;
    }
    int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
    // Leaving the window writes it out; a failure there is a failed write
    // (see Flush), reported by the next write or the close.
    bool outside = target < file->windowStart || target > file->windowStart + file->windowLength;
    if (outside) Flush(*file);
    file->position = target;
    return target;
}

KERN_API int64_t kernFileRead(int32_t handle, void* buffer, int64_t count) {
    const bool failing = kern::OperationFails(kKernOpRead);
    OpenFile* file = Lookup(handle);
    if (!file || count < 0 || (count > 0 && !buffer)) return -1;
    if (failing) return count > 0 ? Read(*file, static_cast<uint8_t*>(buffer), count - 1) : -1;
    // The decoders' one- and two-byte reads mostly end here.
    int64_t offset = file->position - file->windowStart;
    if (offset >= 0 && count <= file->windowLength - offset) {
        auto* out = static_cast<uint8_t*>(buffer);
        if (count == 1) *out = file->window[offset];
        else if (count == 2) std::memcpy(out, file->window + offset, 2);
        else std::memcpy(out, file->window + offset, size_t(count));
        file->position += count;
        return count;
    }
    return Read(*file, static_cast<uint8_t*>(buffer), count);
}

KERN_API int64_t kernFileLend(int32_t handle, int64_t count, const uint8_t** span) {
    const bool failing = kern::OperationFails(kKernOpRead);
    OpenFile* file = Lookup(handle);
    if (!file || count < 0 || !span) return -1;
    count = std::min<int64_t>(count, kKernLendLimit);
    if (failing && count > 0) count -= 1;
    int64_t lent = count > 0 ? Gather(*file, count) : 0;
    // Nothing lent: a span that points at no file bytes, but at valid memory.
    *span = lent > 0 ? file->window + (file->position - file->windowStart) : file->window;
    file->position += lent;
    return lent;
}

KERN_API int64_t kernFileWrite(int32_t handle, const void* buffer, int64_t count) {
    const bool failing = kern::OperationFails(kKernOpWrite);
    OpenFile* file = Lookup(handle);
    if (!file || !file->writable || count < 0 || (count > 0 && !buffer)) return -1;
    if (KeptWriteFailure(*file)) return -1;
    if (count == 0) return !failing && Truncate(*file) ? 0 : -1;
    if (count > INT64_MAX - file->position) return -1;
    if (failing) count -= 1;
    const auto* in = static_cast<const uint8_t*>(buffer);
    int64_t offset = file->position - file->windowStart;
    if (offset >= 0 && offset <= file->windowLength && count <= kWindowSize - offset &&
        !FarFromDirty(*file, offset, count)) {
        WriteInWindow(*file, in, offset, count);
        return count;
    }
    return Write(*file, in, count);
}

} // extern "C"
