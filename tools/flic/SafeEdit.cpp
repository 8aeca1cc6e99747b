#include "flic/SafeEdit.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// Live temporary files, readable from a signal handler: a slot's path is
// complete before its flag is set, and both change only with the cleanup
// signals blocked.
constexpr int kSlots = 8;
char gTempPaths[kSlots][PATH_MAX];
volatile sig_atomic_t gTempUsed[kSlots];

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

class SignalBlock {
public:
    SignalBlock() {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int signal : kCleanupSignals) sigaddset(&blocked, signal);
        sigprocmask(SIG_BLOCK, &blocked, &previous_);
    }
    ~SignalBlock() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t previous_;
};

void RemoveTempFilesAndExit(int signal) {
    for (int slot = 0; slot < kSlots; ++slot)
        if (gTempUsed[slot]) unlink(gTempPaths[slot]);
    // End as the signal would have, so callers see the usual status.
    struct sigaction restore {};
    restore.sa_handler = SIG_DFL;
    sigemptyset(&restore.sa_mask);
    sigaction(signal, &restore, nullptr);
    raise(signal);
}

int RegisterTempPath(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    SignalBlock block;
    for (int slot = 0; slot < kSlots; ++slot) {
        if (gTempUsed[slot]) continue;
        std::memcpy(gTempPaths[slot], path.c_str(), path.size() + 1);
        gTempUsed[slot] = 1;
        return slot;
    }
    return -1;
}

void ForgetTempPath(int slot) {
    if (slot < 0) return;
    SignalBlock block;
    gTempUsed[slot] = 0;
}

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Writes all of `count` bytes, across short writes and interruptions.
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

bool SyncFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool synced = fsync(fd) == 0;
    return close(fd) == 0 && synced;
}

} // namespace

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

TempFile::~TempFile() { Remove(); }

void TempFile::Remove() {
    if (path_.empty()) return;
    unlink(path_.c_str());
    ForgetTempPath(slot_);
    slot_ = -1;
    path_.clear();
}

bool TempFile::Create(const std::string& directory, const std::string& stem, unsigned permissions,
                      std::string& error) {
    Remove();
    std::string pattern =
        (directory.empty() ? std::string(".") : directory) + "/" + stem + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd;
    {
        // The file must not appear without its slot: a signal in between
        // would leave it behind.
        SignalBlock block;
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            error = SystemError("cannot create a temporary file in " + directory);
            return false;
        }
        path_ = name.data();
        slot_ = RegisterTempPath(path_);
    }
    bool ready = slot_ >= 0 && fchmod(fd, permissions) == 0;
    if (!ready)
        error = slot_ < 0 ? "too many temporary files"
                          : SystemError("cannot set permissions of " + path_);
    if (close(fd) != 0 && ready) {
        error = SystemError("cannot create " + path_);
        ready = false;
    }
    if (!ready) Remove();
    return ready;
}

bool TempFile::CopyFrom(int source, std::string& error) {
    int fd = open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        error = SystemError("cannot open " + path_);
        return false;
    }
    std::vector<uint8_t> block(1 << 16);
    bool copied = true;
    for (;;) {
        ssize_t got = read(source, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = SystemError("cannot read");
            copied = false;
            break;
        }
        if (got == 0) break;
        if (!WriteAll(fd, block.data(), size_t(got))) {
            error = SystemError("cannot write " + path_);
            copied = false;
            break;
        }
    }
    if (close(fd) != 0 && copied) {
        error = SystemError("cannot write " + path_);
        copied = false;
    }
    return copied;
}

bool TempFile::MoveTo(const std::string& target, bool replace, std::string& error) {
    if (!SyncFile(path_)) {
        error = SystemError("cannot write " + path_);
        return false;
    }
    SignalBlock block;
    int moved;
    if (replace) {
        moved = rename(path_.c_str(), target.c_str());
    } else {
        moved = renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        // File systems without the flag: a hard link fails the same way on an existing target.
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
            moved = link(path_.c_str(), target.c_str());
            if (moved == 0) unlink(path_.c_str());
        }
    }
    if (moved != 0) {
        error = errno == EEXIST ? target + " already exists"
                                : SystemError("cannot rename to " + target);
        return false;
    }
    ForgetTempPath(slot_);
    slot_ = -1;
    path_.clear();
    return true;
}

bool SafeEdit::Begin(const std::string& path, std::string& error) {
    // Edit the file a symbolic link points to, so the link stays a link.
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) {
        error = std::strerror(errno);
        return false;
    }
    target_ = resolved;
    // Renaming needs only the folder's permission; the file's own decides.
    if (access(target_.c_str(), W_OK) != 0) {
        error = std::strerror(errno);
        return false;
    }
    int source = open(target_.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat status {};
    bool copied = false;
    if (fstat(source, &status) != 0) {
        error = std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        error = "not a regular file";
    } else {
        original_ = status;
        std::filesystem::path file(target_);
        // The copy stays writable for the module until the commit gives it
        // the file's own permissions.
        copied = copy_.Create(file.parent_path().string(),
                              "." + file.filename().string() + ".flic-", 0600, error) &&
                 copy_.CopyFrom(source, error);
    }
    close(source);
    return copied;
}

bool SafeEdit::Commit(std::string& error) {
    if (chown(copy_.path().c_str(), original_.st_uid, original_.st_gid) != 0) {
        // Keeping the owner takes privileges a user may lack; the file is
        // then the editing user's, as with any editor that saves by renaming.
    }
    if (chmod(copy_.path().c_str(), original_.st_mode & 07777) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return copy_.MoveTo(target_, true, error);
}

unsigned NewFilePermissions() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666u & ~unsigned(mask);
}

std::string TempDirectory() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}
