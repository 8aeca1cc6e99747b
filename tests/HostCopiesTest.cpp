// The working copy an edit makes dies with the process: an unnamed copy
// leaves nothing whatever ends flic, a named one is removed on signals and,
// after a kill, by the next edit; a killed edit leaves the file whole.
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "HostRun.h"
#include "HostSafety.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using flictest::Bytes;
using flictest::TempDir;
using flictest::TestImage;
using namespace hosttest;

// Whether the process holds a file without a name (O_TMPFILE) in `folder`:
// /proc shows it as "FOLDER/#INODE (deleted)".
bool HoldsUnnamedFileIn(pid_t pid, const std::string& folder) {
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code failed;
    for (const auto& entry : fs::directory_iterator(fds, failed)) {
        std::string target = fs::read_symlink(entry.path(), failed).string();
        if (target.rfind(folder + "/#", 0) == 0 && target.find(" (deleted)") != std::string::npos)
            return true;
    }
    return false;
}

// A create --force whose second image is a FIFO nobody writes to: it waits
// there with the old file locked and its working copy made.
struct StuckCreate {
    pid_t pid = -1;
    std::string out;
    Bytes old; // the FLIC file at `out` before
};

StuckCreate StartStuckCreate(const TempDir& dir, const std::vector<std::string>& environment) {
    StuckCreate stuck;
    std::vector<std::string> paths = WritePictures(dir, Pictures(1));
    stuck.out = dir.Path("out.flc");
    stuck.old = MakeClip(1).bytes;
    flictest::WriteFile(stuck.out, stuck.old);
    std::string fifo = dir.Path("wait.png");
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    stuck.pid = Start(dir, {"create", "--force", stuck.out, paths[0], fifo}, "", environment);
    return stuck;
}

TEST(HostCopies, AnUnnamedCopyLeavesNothingBehindWhateverEndsTheProgram) {
    for (int signal : {SIGINT, SIGTERM, SIGQUIT, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir;
        StuckCreate stuck = StartStuckCreate(dir, {});
        std::set<std::string> before = Listing(dir.Root());
        EXPECT_TRUE(Eventually([&] { return HoldsUnnamedFileIn(stuck.pid, dir.Root()); }));
        // Let the first page be written before the signal arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(Listing(dir.Root()), before) << "the working copy has a name";
        kill(stuck.pid, signal);
        RunResult result = Finish(dir, stuck.pid);
        EXPECT_EQ(result.signal, signal);
        EXPECT_EQ(Listing(dir.Root()), before);
        EXPECT_EQ(flictest::ReadFile(stuck.out), stuck.old);
    }
}

TEST(HostCopies, ANamedCopyIsRemovedOnSignalsAndAfterAKillByTheNextEdit) {
    for (int signal : {SIGINT, SIGTERM, SIGQUIT, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir;
        StuckCreate stuck = StartStuckCreate(dir, NamedCopiesOnly());
        std::set<std::string> before = Listing(dir.Root());
        EXPECT_TRUE(Eventually([&] { return Listing(dir.Root()).size() > before.size(); }))
            << "no named working copy";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(stuck.pid, signal);
        RunResult result = Finish(dir, stuck.pid);
        EXPECT_EQ(result.signal, signal);
        EXPECT_EQ(flictest::ReadFile(stuck.out), stuck.old);
        if (signal != SIGKILL) {
            EXPECT_EQ(Listing(dir.Root()), before);
            continue;
        }
        // SIGKILL cannot be caught: the copy stays until the next edit of
        // the file, which leaves alone a copy that a living flic holds and
        // names that are not working copies of this file.
        std::set<std::string> left = Listing(dir.Root());
        ASSERT_EQ(left.size(), before.size() + 1);
        std::string debris;
        for (const std::string& name : left)
            if (!before.count(name)) debris = name;
        EXPECT_EQ(debris.rfind(".out.flc.flic-", 0), 0u) << debris;
        std::string living = dir.Path(".out.flc.flic-Living");
        flictest::WriteFile(living, {});
        HeldLock held(living);
        for (const char* other : {".out.flc.flic-notes.txt", ".other.flc.flic-abcdef"})
            flictest::WriteFile(dir.Path(other), {});
        RunResult forced = RunFlic(dir, {"create", "--force", stuck.out, dir.Path("pic-0.png")},
                                   "", NamedCopiesOnly());
        ASSERT_EQ(forced.exitCode, 0) << forced.err;
        EXPECT_FALSE(fs::exists(dir.Path(debris)));
        for (const char* kept : {".out.flc.flic-Living", ".out.flc.flic-notes.txt",
                                 ".other.flc.flic-abcdef"})
            EXPECT_TRUE(fs::exists(dir.Path(kept))) << kept;
    }
}

// A create, with or without --force, removes the working copies that a
// killed create or edit of its name left, and none that a living one holds.
TEST(HostCopies, CreateRemovesTheCopiesKilledRunsLeft) {
    TempDir dir;
    std::vector<std::string> paths = WritePictures(dir, Pictures(1));
    std::string out = dir.Path("new.flc");
    const std::string stale = dir.Path(".new.flc.flic-AbC123");
    const std::string living = dir.Path(".new.flc.flic-Living");
    flictest::WriteFile(stale, {'x'});
    flictest::WriteFile(living, {'y'});
    HeldLock held(living);
    RunResult created = RunFlic(dir, {"create", out, paths[0]});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(living));
}

TEST(HostCopies, KilledEditsLeaveTheFileWholeAndNothingBeside) {
    // Pages large enough that an append takes a while, killed at random
    // moments of it: the file is the old one or the edited one, and a name
    // beside it is left only by a kill between naming the copy and renaming
    // it, a moment of two system calls that the next edit cleans up after.
    TempDir dir, run;
    Clip clip = MakeClip(24, 320, 200);
    std::vector<std::string> paths = WritePictures(dir, {clip.pictures[0]});
    std::string file = dir.Path("clip.flc");
    flictest::WriteFile(file, clip.bytes);
    std::set<std::string> before = Listing(dir.Root());
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(RunFlic(run, {"append", file, paths[0]}).exitCode, 0);
    auto duration = std::chrono::steady_clock::now() - started;
    Bytes edited = flictest::ReadFile(file);

    // Start-up takes most of an append on a loaded machine or under the
    // sanitizer, so kills go on past the planned rounds until one has come
    // while the working copy existed.
    const int plannedRounds = flictest::CountFromEnvironment("FLIC_KILL_ROUNDS", 12);
    const int maxRounds = 20 * plannedRounds;
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> moment(0.0, 1.0);
    int rounds = 0, whole = 0, duringCopy = 0, named = 0;
    for (; rounds < plannedRounds || (duringCopy == 0 && rounds < maxRounds); ++rounds) {
        flictest::WriteFile(file, clip.bytes);
        std::set<std::string> atStart = Listing(dir.Root());
        pid_t pid = Start(run, {"append", file, paths[0]}, "", {});
        std::this_thread::sleep_for(duration * moment(random));
        // Stopped first, so that what it holds can be seen before it dies.
        kill(pid, SIGSTOP);
        duringCopy += HoldsUnnamedFileIn(pid, dir.Root());
        kill(pid, SIGKILL);
        Finish(run, pid);
        Bytes now = flictest::ReadFile(file);
        whole += now == clip.bytes || now == edited;
        std::set<std::string> atEnd = Listing(dir.Root());
        named += !std::includes(atStart.begin(), atStart.end(), atEnd.begin(), atEnd.end());
    }
    EXPECT_EQ(whole, rounds);
    EXPECT_GT(duringCopy, 0) << "no kill came while a working copy existed";
    // A copy named for the whole edit would be left by most kills.
    EXPECT_LE(named, rounds / 3) << "kills that left a name beside the file";
    ASSERT_EQ(RunFlic(run, {"append", file, paths[0]}).exitCode, 0);
    EXPECT_EQ(Listing(dir.Root()), before);
}

} // namespace
