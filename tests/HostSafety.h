// Helpers of the tests that hold the flic program to keeping the user's
// files whole: a clip to edit, a lock held as another flic holds it,
// libraries preloaded into flic, what a folder holds, and waiting for what
// another process does.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "HostRun.h"
#include "support/TestSupport.h"

namespace hosttest {

// The lock another flic would hold while it changes `path`.
class HeldLock {
public:
    explicit HeldLock(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0) << path;
        EXPECT_EQ(flock(fd_, LOCK_EX), 0);
    }
    ~HeldLock() { Release(); }
    void Release() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The environment that runs flic with `library` preloaded, and `more`.
inline std::vector<std::string> Preloading(const char* library,
                                           std::vector<std::string> more = {}) {
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    // The preloaded library comes before the sanitizer runtime, which then
    // must not insist on coming first.
    more.push_back(std::string("LD_PRELOAD=") + library);
    more.push_back(std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") +
                   ":verify_asan_link_order=0");
    return more;
}

// Runs flic with unnamed files refused, as on file systems without them.
inline std::vector<std::string> NamedCopiesOnly() { return Preloading(FLIC_REFUSE_TMPFILE_PATH); }

// Every name under `root`, folders and what they hold, but the captured
// output files.
inline std::set<std::string> Tree(const std::string& root) {
    std::set<std::string> names;
    std::error_code failed;
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator(root, failed);
         !failed && it != fs::recursive_directory_iterator(); it.increment(failed)) {
        std::string name = fs::relative(it->path(), root).string();
        if (name != ".stdout" && name != ".stderr") names.insert(name);
    }
    return names;
}

// A FLIC file of `count` pages and the pictures on them.
struct Clip {
    std::vector<TestImage> pictures;
    Bytes bytes;
};

inline Clip MakeClip(int count, int width = 8, int height = 4) {
    Clip clip;
    clip.pictures = Pictures(count, width, height);
    clip.bytes = flictest::SimpleFlc(clip.pictures, 40);
    return clip;
}

// Waits until `seen` holds, for a few seconds at most.
template <typename Condition>
inline bool Eventually(Condition seen) {
    for (int tries = 0; tries < 1000; ++tries) {
        if (seen()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace hosttest
