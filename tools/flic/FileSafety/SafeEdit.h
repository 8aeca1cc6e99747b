// Files changed safely. A working copy lives in the target's folder with no
// name (O_TMPFILE) until it is complete, so that a process that dies, even
// by SIGKILL, leaves nothing behind; it gets a hidden name only for the
// moment between linking it and renaming it over the target. Where the file
// system refuses unnamed files, the copy has its hidden name from the start
// and is removed on every way out that can be caught (its owner going away,
// or SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE). Every command that changes a
// file holds an exclusive lock (flock) on it for the whole copy, edit and
// rename, so that two edits of one file run one after the other.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

// Installs the signal handlers that remove every named temporary file and
// then end the program as the signal would have, and ignores SIGXFSZ so
// that a file grown past the size limit is a failed write.
void InstallCleanupHandlers();

// A step that gives a file a name, or a name a file, that the cleanup
// handlers must know of: a named temporary file made and registered, a file
// put in place and noted (see MadeFiles.h). The cleanup signals are blocked
// on this thread while it lives, and a handler running on another thread
// waits until it is done, so that no signal comes between its halves. Once
// a handler has begun, a new step is not `allowed`: the process is ending,
// and the step must make no name. A step should be a few system calls: the
// handler waits a second at most, and it may have stopped a thread that
// holds a lock (the allocator's) that a longer step would wait for.
class NamingStep {
public:
    NamingStep();
    ~NamingStep();
    NamingStep(const NamingStep&) = delete;
    NamingStep& operator=(const NamingStep&) = delete;
    bool allowed() const { return allowed_; }

private:
    sigset_t previous_;
    bool allowed_;
};

// Whether a cleanup handler has begun: the process is ending.
bool CleanupBegun();

// Whether two file statuses describe the same file (device and inode),
// whatever names led to it.
bool SameFile(const struct stat& a, const struct stat& b);

// Writes all of `count` bytes to `fd`, across short writes and
// interruptions; false (errno set) when a write fails.
bool WriteAll(int fd, const uint8_t* data, size_t count);

// Reads up to `size` bytes from `fd`, across short reads and
// interruptions, fewer only at the end of the input; -1 (errno set) on a
// read error.
ssize_t ReadFully(int fd, uint8_t* buffer, size_t size);

class TempFile {
public:
    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Creates a new empty file in `directory` with the given permissions;
    // its hidden name, when it gets one, is `<stem>` and six random
    // letters or digits. False with a reason in `error`.
    bool Create(const std::string& directory, const std::string& stem, unsigned permissions,
                std::string& error);
    // Adds `count` bytes to the end of what the file holds.
    bool Append(const uint8_t* data, size_t count, std::string& error);
    // Adds what an open descriptor holds from its position on; fails, with
    // `tooLong` set, when the file would grow past `limit` bytes (a stream
    // without end).
    bool CopyFrom(int source, std::string& error, uint64_t limit = UINT64_MAX,
                  bool* tooLong = nullptr);
    // Whether MoveTo waits until the file and its new name are on the disk:
    // the user's FLIC files do; outputs that can be made again, such as the
    // pages of an export, need not pay for it. kWhenReplacing waits only
    // when the file takes the place of another, so that a crash leaves the
    // old file or the new one whole; a new name risks nothing of the
    // user's (a file with a hidden name cannot tell, and always waits).
    enum class Sync { kToDisk, kWhenReplacing, kNone };
    // Puts the file at `target` (in the same folder); when `replace` is
    // false an existing target is left alone and the move fails.
    bool MoveTo(const std::string& target, bool replace, std::string& error,
                Sync sync = Sync::kToDisk);
    // The name to open the file by: /proc/self/fd/N, also while it has a
    // hidden name (that name only where /proc cannot reach the file), so
    // that a writer that opens it, when a cleanup handler has just removed
    // the hidden name, never makes the file again under that name.
    const std::string& path() const { return openPath_; }
    int descriptor() const { return fd_; }

private:
    bool CreateUnnamed(unsigned permissions);
    bool CreateNamed(unsigned permissions, std::string& error);
    bool LinkAs(int at, const std::string& name);
    void Remove();

    std::string directory_;
    std::string stem_;
    std::string path_; // its hidden name, or /proc/self/fd/N without one
    std::string openPath_;
    int directoryFd_ = -1;
    int fd_ = -1;
    bool named_ = false; // the fallback: path_ is a hidden name in the folder
    int slot_ = -1;      // its entry for the signal handlers
};

// An exclusive advisory lock (flock) on the regular file a path names, held
// until the lock is destroyed. Readers take none.
class FileLock {
public:
    enum class Outcome { kLocked, kNoFile, kFailed };

    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Called once when another process holds the lock and Acquire waits for
    // it, so that the caller can say so.
    using WaitNotice = std::function<void()>;

    // Locks the file at `path` (a symbolic link there is not followed: it
    // gives kNoFile, as no file does). While another process holds the lock
    // it waits, after calling `onWait`, or fails at once when `wait` is
    // false. Once locked, the path must still name the locked file: a rename
    // over it while this one waited means that the new file is locked instead.
    Outcome Acquire(const std::string& path, bool wait, const WaitNotice& onWait,
                    std::string& error);
    int descriptor() const { return fd_; }
    const struct stat& status() const { return status_; }

private:
    void Release();
    int fd_ = -1;
    struct stat status_ {};
};

// The hidden name stem of working copies of the file `name` in its folder:
// ".NAME.flic-", NAME cut so that the whole name fits the folder's limit.
std::string WorkingCopyStem(const std::string& name);

// Removes the working copies of `name` in `directory` left by processes that
// died in the middle: hidden names of its stem that no living process holds.
void RemoveStaleCopies(const std::string& directory, const std::string& name);

// Gives the file open at `fd` the permissions of `original`, and its owner
// and group as far as this user may set them, as a file that takes the
// place of `original` keeps them. False with a reason in `error` when the
// permissions cannot be set; `note` says, when it is not empty, what of the
// ownership could not be kept.
bool TakeOverAttributes(int fd, const struct stat& original, std::string& note,
                        std::string& error);

// One edit of an existing file, done on a copy in the same folder that
// takes the file's permissions, owner and group (where allowed) when it
// replaces it. The file stays locked from Begin until the edit is destroyed.
class SafeEdit {
public:
    // Locks the file (see FileLock; `onWait` as there) and makes the copy;
    // false with a reason in `error`.
    bool Begin(const std::string& path, bool waitForLock, const FileLock::WaitNotice& onWait,
               std::string& error);
    // The copy the module works on.
    const std::string& workPath() const { return copy_.path(); }
    // Renames the copy over the file. Without a commit the copy goes away and
    // the file is as it was. `note` says, when it is not empty, what of the
    // file's ownership could not be kept.
    bool Commit(std::string& error, std::string& note);

private:
    std::string target_;
    FileLock lock_;
    TempFile copy_;
};

// A name that opens the file open at `fd` itself, whatever is renamed over
// the name it was opened by: /proc/self/fd/N, or /dev/fd/N; "" when
// neither reaches it (no /proc).
std::string DescriptorPath(int fd);

// Permissions a newly created file gets: 0666 less the umask. The umask can
// only be read by setting it, which would change it for every thread at
// that moment, so it is read once, by the first call: make that call
// before any thread starts.
unsigned NewFilePermissions();

// A folder for temporary files: $TMPDIR or /tmp.
std::string TempDirectory();
