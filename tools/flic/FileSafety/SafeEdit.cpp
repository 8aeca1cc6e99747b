#include "flic/FileSafety/SafeEdit.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "flic/FileSafety/MadeFiles.h"

namespace {

// Named temporary files, readable from a signal handler and claimed from any
// thread: a slot is claimed (kFilling), its path written, and only then
// marked kNamed, the state in which the handler removes it.
constexpr int kSlots = 64;
enum SlotState : int { kFree, kFilling, kNamed };
char gTempPaths[kSlots][PATH_MAX];
std::atomic<int> gTempState[kSlots];
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// The naming steps under way on any thread, and whether a handler has begun.
std::atomic<int> gStepsUnderWay{0};
std::atomic<bool> gCleanupBegun{false};

void RemoveTempFilesAndExit(int signal) {
    gCleanupBegun.store(true);
    // Steps on other threads end in a few system calls, and no new one
    // starts; a step held up for longer than a second is not waited for.
    for (int waited = 0; gStepsUnderWay.load() > 0 && waited < 1000; ++waited) {
        const timespec millisecond{0, 1000000};
        nanosleep(&millisecond, nullptr);
    }
    for (int slot = 0; slot < kSlots; ++slot)
        if (gTempState[slot].load(std::memory_order_acquire) == kNamed) unlink(gTempPaths[slot]);
    // Then what the command made, the temporary files in its folders gone.
    TakeBackMadeFilesOnSignal();
    // End as the signal would have, so callers see the usual status.
    struct sigaction restore {};
    restore.sa_handler = SIG_DFL;
    sigemptyset(&restore.sa_mask);
    sigaction(signal, &restore, nullptr);
    raise(signal);
}

// Call with the cleanup signals blocked.
int RegisterTempPath(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int slot = 0; slot < kSlots; ++slot) {
        int free = kFree;
        if (!gTempState[slot].compare_exchange_strong(free, kFilling)) continue;
        std::memcpy(gTempPaths[slot], path.c_str(), path.size() + 1);
        gTempState[slot].store(kNamed, std::memory_order_release);
        return slot;
    }
    return -1;
}

void ForgetTempPath(int slot) {
    if (slot >= 0) gTempState[slot].store(kFree, std::memory_order_release);
}

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// The letters of the random part of hidden names, as mkstemp uses them.
constexpr std::string_view kSuffixLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kSuffixLength = 6;
constexpr int kNameTries = 100;

std::string RandomSuffix() {
    uint8_t bytes[kSuffixLength];
    if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) {
        // Without the random source, names still differ between processes
        // and calls; a taken name is simply tried again.
        static std::atomic<unsigned> counter{0};
        unsigned seed = unsigned(getpid()) * 2654435761u + ++counter * 40503u;
        for (uint8_t& byte : bytes) byte = uint8_t(seed >>= 3);
    }
    std::string suffix;
    for (uint8_t byte : bytes) suffix += kSuffixLetters[byte % kSuffixLetters.size()];
    return suffix;
}

bool IsWorkingCopyName(std::string_view name, std::string_view stem) {
    if (name.size() != stem.size() + kSuffixLength || name.substr(0, stem.size()) != stem)
        return false;
    return name.substr(stem.size()).find_first_not_of(kSuffixLetters) == std::string_view::npos;
}

// Opens a file to lock it, without following a link at the name. For
// writing where allowed: NFS grants an exclusive lock only on such a
// descriptor. O_NONBLOCK: a FIFO must not hold the open up.
int OpenToLock(int at, const char* name) {
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = openat(at, name, O_RDWR | kFlags);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY || errno == EISDIR))
        fd = openat(at, name, O_RDONLY | kFlags);
    return fd;
}

std::string OwnerName(const struct stat& status) {
    const passwd* user = getpwuid(status.st_uid);
    const group* members = getgrgid(status.st_gid);
    return (user ? std::string(user->pw_name) : std::to_string(status.st_uid)) + ":" +
           (members ? std::string(members->gr_name) : std::to_string(status.st_gid));
}

// Gives the file the original's owner and group, or as much of them as this
// user may set (any group the user belongs to); says what could not be kept.
std::string KeepOwnership(int fd, const struct stat& original) {
    struct stat copy {};
    if (fstat(fd, &copy) != 0) return SystemError("cannot examine the edited file");
    if (copy.st_uid == original.st_uid && copy.st_gid == original.st_gid) return "";
    if (fchown(fd, original.st_uid, original.st_gid) == 0) return "";
    if (copy.st_gid != original.st_gid && fchown(fd, uid_t(-1), original.st_gid) == 0)
        copy.st_gid = original.st_gid;
    return "the edited file belongs to " + OwnerName(copy) + " now, not " + OwnerName(original) +
           ": this user may not set that owner or group";
}

} // namespace

NamingStep::NamingStep() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : kCleanupSignals) sigaddset(&blocked, signal);
    sigprocmask(SIG_BLOCK, &blocked, &previous_);
    // Counted before the handler's flag is read: a handler that set it
    // before sees this step under way, or the step sees the flag.
    gStepsUnderWay.fetch_add(1);
    allowed_ = !gCleanupBegun.load();
}

NamingStep::~NamingStep() {
    gStepsUnderWay.fetch_sub(1);
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

bool CleanupBegun() { return gCleanupBegun.load(); }

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool WriteAll(int fd, const uint8_t* data, size_t count) {
    while (count > 0) {
        ssize_t written = write(fd, data, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        count -= size_t(written);
    }
    return true;
}

ssize_t ReadFully(int fd, uint8_t* buffer, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t now = read(fd, buffer + got, size - got);
        if (now < 0 && errno == EINTR) continue;
        if (now < 0) return -1;
        if (now == 0) break;
        got += size_t(now);
    }
    return ssize_t(got);
}

void InstallCleanupHandlers() {
    struct sigaction action {};
    action.sa_handler = RemoveTempFilesAndExit;
    sigemptyset(&action.sa_mask);
    for (int signal : kCleanupSignals) sigaddset(&action.sa_mask, signal);
    for (int signal : kCleanupSignals) {
        // A signal the caller chose to ignore (nohup, for one) stays ignored.
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
    // A write past the file-size limit then fails with EFBIG and takes the
    // usual error path, which removes the copy, instead of ending the program.
    signal(SIGXFSZ, SIG_IGN);
}

// --- TempFile --------------------------------------------------------------------

TempFile::~TempFile() { Remove(); }

void TempFile::Remove() {
    if (named_ && !path_.empty()) {
        unlink(path_.c_str());
        ForgetTempPath(slot_);
    }
    if (fd_ >= 0) close(fd_);
    if (directoryFd_ >= 0) close(directoryFd_);
    fd_ = directoryFd_ = slot_ = -1;
    named_ = false;
    path_.clear();
    openPath_.clear();
}

bool TempFile::Create(const std::string& directory, const std::string& stem, unsigned permissions,
                      std::string& error) {
    Remove();
    directory_ = directory.empty() ? "." : directory;
    stem_ = stem;
    // Read access lets the folder be flushed after a rename; without it the
    // folder is still usable for creating and renaming.
    directoryFd_ = open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd_ < 0 && errno == EACCES)
        directoryFd_ = open(directory_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd_ < 0) {
        error = SystemError("cannot create a temporary file in " + directory_);
        return false;
    }
    if (CreateUnnamed(permissions)) return true;
    if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        error = SystemError("cannot create a temporary file in " + directory_);
        Remove();
        return false;
    }
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (CreateNamed(permissions, error)) return true;
    Remove();
    return false;
}

// An O_TMPFILE file, reached by the module through /proc/self/fd. False
// with fd_ < 0 and errno set when the file system refuses it; false with a
// file open when /proc cannot reach it.
bool TempFile::CreateUnnamed(unsigned permissions) {
    fd_ = openat(directoryFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) return false;
    // Held for the file's life: a copy that has a name is then never taken
    // for the debris of a dead process (see RemoveStaleCopies).
    if (flock(fd_, LOCK_EX) != 0 || fchmod(fd_, permissions) != 0) return false;
    path_ = openPath_ = DescriptorPath(fd_);
    return !path_.empty();
}

bool TempFile::CreateNamed(unsigned permissions, std::string& error) {
    for (int tries = 0; tries < kNameTries; ++tries) {
        std::string name = stem_ + RandomSuffix();
        std::string path = directory_ + "/" + name;
        bool allowed = false;
        int openError = 0;
        {
            // The file must not appear without its slot: a signal in between
            // would leave it behind.
            NamingStep step;
            allowed = step.allowed();
            if (allowed) {
                fd_ = openat(directoryFd_, name.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                openError = errno;
                if (fd_ >= 0) {
                    named_ = true;
                    path_.swap(path);
                    slot_ = RegisterTempPath(path_);
                }
            }
        }
        if (!allowed) {
            error = "interrupted";
            return false;
        }
        if (fd_ < 0 && openError == EEXIST) continue;
        if (fd_ < 0) {
            errno = openError;
            error = SystemError("cannot create a temporary file in " + directory_);
            return false;
        }
        if (slot_ < 0) {
            error = "too many temporary files";
            return false;
        }
        // Another edit of the same file may have taken this new file for
        // debris in the moment before it was locked; then it is gone and a
        // new one is made.
        struct stat opened {}, named {};
        bool kept = flock(fd_, LOCK_EX) == 0 && fstat(fd_, &opened) == 0 &&
                    fstatat(directoryFd_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                    SameFile(opened, named);
        if (!kept) {
            ForgetTempPath(slot_);
            close(fd_);
            fd_ = slot_ = -1;
            named_ = false;
            path_.clear();
            continue;
        }
        if (fchmod(fd_, permissions) != 0) {
            error = SystemError("cannot set permissions of " + path_);
            return false;
        }
        openPath_ = DescriptorPath(fd_);
        if (openPath_.empty()) openPath_ = path_;
        return true;
    }
    error = "cannot find a free temporary name in " + directory_;
    return false;
}

bool TempFile::Append(const uint8_t* data, size_t count, std::string& error) {
    if (WriteAll(fd_, data, count)) return true;
    error = SystemError("cannot write a temporary file in " + directory_);
    return false;
}

bool TempFile::CopyFrom(int source, std::string& error, uint64_t limit, bool* tooLong) {
    // The file holds what was appended so far. One byte more than the limit
    // is asked for, to tell a source that ends at the limit from one that
    // goes on.
    const off_t held = lseek(fd_, 0, SEEK_CUR);
    if (held < 0) {
        error = SystemError("cannot write a temporary file in " + directory_);
        return false;
    }
    const uint64_t most = limit == UINT64_MAX ? limit : limit + 1 - std::min<uint64_t>(held, limit);
    uint64_t copied = 0;
    auto failLong = [&] {
        error = "would be longer than " + std::to_string(limit) + " bytes";
        if (tooLong) *tooLong = true;
        return false;
    };
    // In the kernel where it can (a clone on file systems that share blocks),
    // through a buffer where it cannot, as from a pipe.
    for (;;) {
        const size_t wanted = size_t(std::min<uint64_t>(most - copied, uint64_t(1) << 30));
        ssize_t moved = wanted > 0 ? copy_file_range(source, nullptr, fd_, nullptr, wanted, 0) : 0;
        if (moved > 0) {
            copied += uint64_t(moved);
            continue;
        }
        if (moved == 0) return copied == most ? failLong() : true;
        if (errno == EINTR) continue;
        break;
    }
    std::vector<uint8_t> block(1 << 16);
    for (;;) {
        const size_t wanted = size_t(std::min<uint64_t>(most - copied, block.size()));
        if (wanted == 0) return failLong();
        ssize_t got = read(source, block.data(), wanted);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = SystemError("cannot read");
            return false;
        }
        if (got == 0) return true;
        if (!Append(block.data(), size_t(got), error)) return false;
        copied += uint64_t(got);
    }
}

// Gives the unnamed file the name `name` (relative to the folder `at`).
bool TempFile::LinkAs(int at, const std::string& name) {
    return linkat(AT_FDCWD, path_.c_str(), at, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool TempFile::MoveTo(const std::string& target, bool replace, std::string& error, Sync sync) {
    bool synced = false;
    auto syncFile = [&] {
        synced = true;
        if (fsync(fd_) == 0) return true;
        error = SystemError("cannot write a temporary file in " + directory_);
        return false;
    };
    if ((sync == Sync::kToDisk || (sync == Sync::kWhenReplacing && named_)) && !syncFile())
        return false;
    int moved = -1;
    if (named_) {
        NamingStep step;
        if (!step.allowed()) {
            errno = EINTR;
        } else if (replace) {
            moved = rename(path_.c_str(), target.c_str());
        } else {
            moved = renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
            // File systems without the flag: a hard link fails the same way on an existing target.
            if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
                moved = link(path_.c_str(), target.c_str());
                if (moved == 0) unlink(path_.c_str());
            }
        }
    } else {
        // A link fails on an existing target, so a new file needs no other name.
        moved = LinkAs(AT_FDCWD, target) ? 0 : -1;
        // Only now is it known that the file takes another's place.
        if (moved != 0 && errno == EEXIST && replace && sync == Sync::kWhenReplacing) {
            if (!syncFile()) return false;
            errno = EEXIST;
        }
        // Renaming over an existing one needs a name: the file has its hidden
        // one only between these two calls, which no catchable signal can
        // separate.
        for (int tries = 0; replace && moved != 0 && errno == EEXIST && tries < kNameTries;
             ++tries) {
            std::string name = stem_ + RandomSuffix();
            NamingStep step;
            if (!step.allowed()) {
                errno = EINTR;
                break;
            }
            if (!LinkAs(directoryFd_, name)) continue;
            moved = renameat(directoryFd_, name.c_str(), AT_FDCWD, target.c_str());
            if (moved != 0) {
                int failure = errno;
                unlinkat(directoryFd_, name.c_str(), 0);
                errno = failure;
                break;
            }
        }
    }
    if (moved != 0) {
        error = errno == EEXIST ? target + " already exists"
                                : SystemError("cannot rename to " + target);
        return false;
    }
    // The rename reaches the disk with the folder; the file is in place
    // whatever this flush gives, so its failure changes nothing here.
    if (synced) (void)fsync(directoryFd_);
    if (named_) ForgetTempPath(slot_);
    named_ = false;
    Remove();
    return true;
}

// --- FileLock --------------------------------------------------------------------

FileLock::~FileLock() { Release(); }

void FileLock::Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

FileLock::Outcome FileLock::Acquire(const std::string& path, bool wait, const WaitNotice& onWait,
                                    std::string& error) {
    bool announced = false;
    for (;;) {
        Release();
        fd_ = OpenToLock(AT_FDCWD, path.c_str());
        if (fd_ < 0) {
            if (errno == ENOENT || errno == ELOOP) return Outcome::kNoFile;
            error = std::strerror(errno);
            return Outcome::kFailed;
        }
        if (fstat(fd_, &status_) != 0) {
            error = std::strerror(errno);
            return Outcome::kFailed;
        }
        if (!S_ISREG(status_.st_mode)) {
            error = "not a regular file";
            return Outcome::kFailed;
        }
        if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) {
                error = SystemError("cannot lock the file");
                return Outcome::kFailed;
            }
            if (!wait) {
                error = "another flic is changing it";
                return Outcome::kFailed;
            }
            if (!announced && onWait) onWait();
            announced = true;
            int locked;
            while ((locked = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
            }
            if (locked != 0) {
                error = SystemError("cannot lock the file");
                return Outcome::kFailed;
            }
        }
        // The edit that held the lock has usually renamed its result over
        // the path, so the file locked here is no longer the one there.
        struct stat named {};
        if (lstat(path.c_str(), &named) == 0 && SameFile(named, status_)) return Outcome::kLocked;
    }
}

// --- Working copies --------------------------------------------------------------

std::string WorkingCopyStem(const std::string& name) {
    constexpr size_t kDecoration = 1 + 6 + kSuffixLength; // ".", ".flic-", suffix
    return "." + name.substr(0, NAME_MAX - kDecoration) + ".flic-";
}

void RemoveStaleCopies(const std::string& directory, const std::string& name) {
    DIR* folder = opendir(directory.empty() ? "." : directory.c_str());
    if (!folder) return;
    const std::string stem = WorkingCopyStem(name);
    const int folderFd = dirfd(folder);
    while (const dirent* entry = readdir(folder)) {
        if (!IsWorkingCopyName(entry->d_name, stem)) continue;
        int fd = OpenToLock(folderFd, entry->d_name);
        if (fd < 0) continue;
        // A living flic holds its copy locked; only debris can be locked here.
        struct stat opened {}, named {};
        if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(folderFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(opened, named))
            unlinkat(folderFd, entry->d_name, 0);
        close(fd);
    }
    closedir(folder);
}

// --- SafeEdit --------------------------------------------------------------------

bool SafeEdit::Begin(const std::string& path, bool waitForLock,
                     const FileLock::WaitNotice& onWait, std::string& error) {
    // A path that turns into a link or loses its file while this edit waits
    // is resolved again, a few times at most.
    constexpr int kResolveTries = 10;
    for (int tries = 0;; ++tries) {
        // Edit the file a symbolic link points to, so the link stays a link.
        char resolved[PATH_MAX];
        if (!realpath(path.c_str(), resolved)) {
            error = std::strerror(errno);
            return false;
        }
        target_ = resolved;
        // Renaming needs only the folder's permission; the file's own decides.
        if (access(target_.c_str(), W_OK) != 0) {
            error = SystemError("this user may not change it");
            return false;
        }
        FileLock::Outcome locked = lock_.Acquire(target_, waitForLock, onWait, error);
        if (locked == FileLock::Outcome::kLocked) break;
        if (locked == FileLock::Outcome::kFailed) return false;
        if (tries == kResolveTries) {
            error = "keeps changing while flic waits for it";
            return false;
        }
    }
    std::filesystem::path file(target_);
    std::string directory = file.parent_path().string();
    std::string name = file.filename().string();
    RemoveStaleCopies(directory, name);
    if (access(directory.empty() ? "." : directory.c_str(), W_OK | X_OK) != 0) {
        error = SystemError("an edit writes a new copy beside the file, and its folder " +
                            directory + " is not writable");
        return false;
    }
    // The copy stays writable for the module until the commit gives it
    // the file's own permissions.
    return copy_.Create(directory, WorkingCopyStem(name), 0600, error) &&
           copy_.CopyFrom(lock_.descriptor(), error);
}

bool TakeOverAttributes(int fd, const struct stat& original, std::string& note,
                        std::string& error) {
    note = KeepOwnership(fd, original);
    mode_t mode = original.st_mode & 07777;
    // Set-user and set-group bits stay only with the owner they were set for.
    if (!note.empty()) mode &= ~mode_t(S_ISUID | S_ISGID);
    if (fchmod(fd, mode) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

bool SafeEdit::Commit(std::string& error, std::string& note) {
    return TakeOverAttributes(copy_.descriptor(), lock_.status(), note, error) &&
           PutInPlace(target_, copy_.descriptor(), &lock_.status(), error,
                      [&] { return copy_.MoveTo(target_, true, error); });
}

std::string DescriptorPath(int fd) {
    struct stat opened {};
    if (fstat(fd, &opened) != 0) return "";
    for (const char* folder : {"/proc/self/fd/", "/dev/fd/"}) {
        std::string path = folder + std::to_string(fd);
        struct stat reached {};
        if (stat(path.c_str(), &reached) == 0 && SameFile(opened, reached)) return path;
    }
    return "";
}

unsigned NewFilePermissions() {
    static const unsigned permissions = [] {
        mode_t mask = umask(0);
        umask(mask);
        return 0666u & ~unsigned(mask);
    }();
    return permissions;
}

std::string TempDirectory() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}
