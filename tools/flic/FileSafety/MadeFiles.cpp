#include "flic/FileSafety/MadeFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "flic/FileSafety/SafeEdit.h"

// One file or folder made, with its identity when it was noted. Entries
// form a list, newest first, that a signal handler may walk at any moment:
// an entry is complete before it is linked in, and none changes afterwards.
struct MadeEntry {
    std::string path;
    struct stat identity {};
    bool folder = false;
    MadeEntry* older = nullptr;
};

namespace {

std::atomic<MadeEntry*> gNewest{nullptr};
std::atomic<int> gLiveRecords{0};
static_assert(std::atomic<MadeEntry*>::is_always_lock_free, "read from a signal handler");

// Links an entry in; safe from any thread and against the handler.
void Push(MadeEntry* entry) {
    entry->older = gNewest.load();
    while (!gNewest.compare_exchange_weak(entry->older, entry)) {
    }
}

// Removes what the entry names while the name still holds what was made:
// a file or folder put there since (by the user, by another program) stays.
// Only calls a signal handler may make.
void Remove(const MadeEntry& entry) {
    struct stat now {};
    if (lstat(entry.path.c_str(), &now) != 0 || !SameFile(now, entry.identity)) return;
    // A folder that holds anything else stays too: rmdir leaves it.
    if (entry.folder)
        (void)rmdir(entry.path.c_str());
    else
        (void)unlink(entry.path.c_str());
}

// Unlinks the entries newer than `mark` from the list and frees them,
// unless a cleanup handler has begun, which may be walking them: the process
// is ending then. The handler sets its flag before it reads the list, and
// the flag is read here after the list is changed, so one of the two sees
// the other.
void Forget(MadeEntry* mark) {
    MadeEntry* entry = gNewest.exchange(mark);
    if (CleanupBegun()) return;
    while (entry != mark) {
        MadeEntry* older = entry->older;
        delete entry;
        entry = older;
    }
}

} // namespace

MadeFiles::MadeFiles() : mark_(gNewest.load()), outermost_(gLiveRecords.fetch_add(1) == 0) {}

MadeFiles::~MadeFiles() {
    if (!kept_) {
        // Removed while the entries are still in the list, so that a signal
        // that comes meanwhile removes the rest.
        for (MadeEntry* entry = gNewest.load(); entry != mark_; entry = entry->older)
            Remove(*entry);
        Forget(mark_);
    }
    gLiveRecords.fetch_sub(1);
}

void MadeFiles::Keep() {
    kept_ = true;
    if (outermost_) Forget(mark_);
}

bool MadeFiles::MakeFolders(const std::string& directory, std::string& error) {
    std::vector<std::filesystem::path> missing;
    std::error_code failed;
    for (std::filesystem::path at = directory;
         !at.empty() && !std::filesystem::exists(at, failed); at = at.parent_path()) {
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        auto entry = std::make_unique<MadeEntry>();
        entry->path = folder->string();
        entry->folder = true;
        int made = -1, problem = 0;
        bool noted = false;
        {
            NamingStep step;
            if (!step.allowed()) {
                error = "interrupted";
                return false;
            }
            made = mkdir(entry->path.c_str(), 0777);
            noted = made == 0 && lstat(entry->path.c_str(), &entry->identity) == 0;
            problem = errno;
            if (noted) Push(entry.release());
        }
        if (noted) continue;
        if (made == 0) {
            (void)rmdir(folder->c_str());
        } else if (problem == EEXIST && std::filesystem::is_directory(*folder, failed)) {
            // One that another program made meanwhile is used, not taken back.
            continue;
        }
        error = std::strerror(problem);
        return false;
    }
    return true;
}

bool PutInPlace(const std::string& target, int fd, const struct stat* replaced,
                std::string& error, const std::function<bool()>& move) {
    if (gLiveRecords.load() == 0) return move();
    auto entry = std::make_unique<MadeEntry>();
    entry->path = target;
    bool noted = fstat(fd, &entry->identity) == 0;
    if (noted && replaced) {
        noted = false;
        for (MadeEntry* made = gNewest.load(); made && !noted; made = made->older)
            noted = !made->folder && SameFile(made->identity, *replaced);
    }
    NamingStep step;
    if (!step.allowed()) {
        error = "interrupted";
        return false;
    }
    if (noted) Push(entry.release());
    return move();
}

void TakeBackMadeFilesOnSignal() {
    for (MadeEntry* entry = gNewest.load(); entry; entry = entry->older) Remove(*entry);
}
