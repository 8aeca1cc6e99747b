// The flic program keeps the user's files whole: edits of one file run one
// after the other, working copies die with the process, outputs never write
// through a link, messages name the cause, hostile headers are refused.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HostRun.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using flictest::Bytes;
using flictest::TempDir;
using flictest::TestImage;
using namespace hosttest;

// A round count from the environment, for runs by hand at full size.
int Rounds(const char* variable, int fallback) {
    // An unset variable gives null, so that is tested before atoi sees it. atoi returns 0 for text
    // that does not start with a number, so such text, zero and negative counts give the fallback:
    // with a fallback of 5, "0" and "many" give 5 while "200" gives 200.
    const char* value = std::getenv(variable);
    return value && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// The lock another flic would hold while it changes `path`.
class HeldLock {
public:
    // flock locks the open file, so read access is enough, but the file has to exist because
    // nothing here creates it. O_CLOEXEC keeps the descriptor out of the programs started later:
    // one that inherited it would share the lock, and closing it here would then no longer let go.
    explicit HeldLock(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0) << path;
        // Without LOCK_NB this blocks until the lock is free. The lock belongs to the opened file
        // and not to its name, so after a rename over `path` it still sits on the file that was
        // replaced.
        EXPECT_EQ(flock(fd_, LOCK_EX), 0);
    }
    ~HeldLock() { Release(); }
    void Release() {
        // Closing the descriptor is what drops the lock. The -1 afterwards lets a test release
        // early and the destructor call this again without closing a number that may by then
        // belong to another file.
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Whether the process holds a file without a name (O_TMPFILE) in `folder`:
// /proc shows it as "FOLDER/#INODE (deleted)".
bool HoldsUnnamedFileIn(pid_t pid, const std::string& folder) {
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code failed;
    // The error_code form gives an empty loop when the folder cannot be opened, so a process that
    // is gone counts as holding nothing. read_symlink likewise returns an empty path for a
    // descriptor closed since it was listed, and that matches nothing below.
    for (const auto& entry : fs::directory_iterator(fds, failed)) {
        std::string target = fs::read_symlink(entry.path(), failed).string();
        // rfind from position 0 is a prefix test. For the folder /tmp/t, "/tmp/t/#52 (deleted)"
        // matches and "/tmp/t/out.flc" does not. The text is compared as it stands, so `folder`
        // has to be the absolute path without links, the form in which the kernel shows it.
        if (target.rfind(folder + "/#", 0) == 0 && target.find(" (deleted)") != std::string::npos)
            return true;
    }
    return false;
}

// waitpid with WNOHANG returns 0 for a child that has not ended. If it has ended, this very call
// collects its status, so a later wait for the same pid would find no child: ask this where the
// child is expected to be alive.
bool StillRunning(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

// The environment that runs flic with `library` preloaded, and `more`.
std::vector<std::string> Preloading(const char* library, std::vector<std::string> more = {}) {
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    // The preloaded library comes before the sanitizer runtime, which then
    // must not insist on coming first.
    more.push_back(std::string("LD_PRELOAD=") + library);
    more.push_back(std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") +
                   ":verify_asan_link_order=0");
    return more;
}

// Runs flic with unnamed files refused, as on file systems without them.
std::vector<std::string> NamedCopiesOnly() { return Preloading(FLIC_REFUSE_TMPFILE_PATH); }

// Every name under `root`, folders and what they hold, but the captured
// output files.
std::set<std::string> Tree(const std::string& root) {
    std::set<std::string> names;
    std::error_code failed;
    for (auto it = fs::recursive_directory_iterator(root, failed);
         !failed && it != fs::recursive_directory_iterator(); it.increment(failed)) {
        std::string name = fs::relative(it->path(), root).string();
        if (name != ".stdout" && name != ".stderr") names.insert(name);
    }
    return names;
}

// The pages an export has put into `folder` so far.
int PagesIn(const std::string& folder) {
    int pages = 0;
    std::error_code failed;
    for (auto it = fs::directory_iterator(folder, failed);
         !failed && it != fs::directory_iterator(); it.increment(failed))
        pages += it->path().filename().string().rfind("page-", 0) == 0;
    return pages;
}

// Runs flic as the user nobody (the tests being run by root), as
// StartProgram runs it; kCannotRunAsNobody in the exit code where that
// cannot be done.
constexpr int kCannotRunAsNobody = -2;
RunResult RunAsNobody(const TempDir& dir, const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                      "--clear-groups", FLIC_HOST_PATH};
    if (geteuid() != 0 || !fs::exists(words[0])) {
        RunResult none;
        none.exitCode = kCannotRunAsNobody;
        return none;
    }
    words.insert(words.end(), arguments.begin(), arguments.end());
    return Finish(dir, StartProgram(dir, words, "", {}));
}

// A FLIC file of `count` pages and the pictures on them.
struct Clip {
    std::vector<TestImage> pictures;
    Bytes bytes;
};

// Pages and pictures share one order, so a page sequence checked against `pictures` names them by
// index: an untouched clip of three pages reads {0, 1, 2}. The small default size keeps edits
// quick; tests that need a slow edit or a large output pass their own.
Clip MakeClip(int count, int width = 8, int height = 4) {
    Clip clip;
    clip.pictures = Pictures(count, width, height);
    clip.bytes = flictest::SimpleFlc(clip.pictures, 40);
    return clip;
}

// --- Locking ----------------------------------------------------------------------

TEST(HostLock, ConcurrentEditsLoseNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> first, second; // FILE and NEW3, NEW4 stand for the paths
        // Edits that run one after the other can end in just these sequences. If the second edit
        // had read the file before the first one's result was in place, one change would vanish:
        // two appends to {0, 1, 2} would leave {0, 1, 2, 3}, which is in neither order's result.
        std::set<std::vector<int>> outcomes;     // the page sequences of both orders
    };
    // In the last case, insert first gives {0, 3, 1, 2}, and replacing page 3 then gives {0, 3, 4,
    // 2}. Replace first gives {0, 1, 4}, and inserting at page 2 then gives {0, 3, 1, 4}. Append
    // and delete of page 1 meet in the same {1, 2, 3} whichever comes first.
    const std::vector<Case> cases = {
        {"append + append", {"append", "FILE", "NEW3"}, {"append", "FILE", "NEW4"},
         {{0, 1, 2, 3, 4}, {0, 1, 2, 4, 3}}},
        {"append + delete", {"append", "FILE", "NEW3"}, {"delete", "FILE", "1"}, {{1, 2, 3}}},
        {"insert + replace", {"insert", "FILE", "2", "NEW3"}, {"replace", "FILE", "3", "NEW4"},
         {{0, 3, 4, 2}, {0, 3, 1, 4}}},
    };
    const int rounds = Rounds("FLIC_PAIR_ROUNDS", 5);
    // The two concurrent runs get folders of their own, handed to both Start and Finish, so that
    // they meet in `dir` alone, the folder whose names are counted at the end.
    TempDir dir, firstRun, secondRun;
    Clip clip = MakeClip(5);
    std::vector<std::string> paths = WritePictures(dir, clip.pictures);
    std::string file = dir.Path("clip.flc");
    // The file starts with pictures 0 to 2. Pictures 3 and 4 are kept for the edits, so a page
    // that shows one of them can have come from nowhere else.
    Bytes threePages = flictest::SimpleFlc(
        std::vector<TestImage>(clip.pictures.begin(), clip.pictures.begin() + 3), 40);
    auto fill = [&](const std::vector<std::string>& words) {
        std::vector<std::string> arguments;
        for (const std::string& word : words)
            arguments.push_back(word == "FILE"   ? file
                                : word == "NEW3" ? paths[3]
                                : word == "NEW4" ? paths[4]
                                                 : word);
        return arguments;
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        int lost = 0;
        for (int round = 0; round < rounds; ++round) {
            // A round has to begin with the same three pages, since the expected sequences are
            // worked out from them. Both programs are then started before either is waited for,
            // which is what lets them overlap.
            flictest::WriteFile(file, threePages);
            pid_t first = Start(firstRun, fill(test.first), "", {});
            pid_t second = Start(secondRun, fill(test.second), "", {});
            RunResult a = Finish(firstRun, first), b = Finish(secondRun, second);
            ASSERT_EQ(a.exitCode, 0) << a.err;
            ASSERT_EQ(b.exitCode, 0) << b.err;
            // count is 1 for a sequence that one of the two orders gives and 0 otherwise, so its
            // negation adds one to `lost` for a round in which an edit went astray.
            lost += !test.outcomes.count(PageSequence(dir, file, clip.pictures));
        }
        EXPECT_EQ(lost, 0) << "of " << rounds << " pairs";
    }
    EXPECT_EQ(Listing(dir.Root()).size(), paths.size() + 1) << "a working copy was left behind";
}

// The pages tell which file was edited. The locked file holds picture 0 and its replacement
// pictures 1 and 2, so {1, 2, 3} shows that the append looked up the name again after getting the
// lock. An append to the file it had first opened would be lost with that file.
TEST(HostLock, WaitsSilentlyThenEditsTheFileThatReplacedTheLockedOne) {
    TempDir dir;
    Clip clip = MakeClip(4);
    std::vector<std::string> paths = WritePictures(dir, clip.pictures);
    std::string file = dir.Path("clip.flc");
    flictest::WriteFile(file, flictest::SimpleFlc({clip.pictures[0]}));
    HeldLock lock(file);
    pid_t pid = Start(dir, {"append", file, paths[3]}, "", {});
    // The pause gives an append that ignored the lock time to finish, so that a process still
    // alive after it can be taken to be waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(StillRunning(pid)) << "the append did not wait for the lock";
    // The edit holding the lock puts its result in place, then lets go.
    std::string result = dir.Path("result.flc");
    flictest::WriteFile(result, flictest::SimpleFlc({clip.pictures[1], clip.pictures[2]}));
    // The rename has to come before the release. In the other order the append could get the lock
    // while the old file still had the name, and the test would not reach the case it is for.
    ASSERT_EQ(rename(result.c_str(), file.c_str()), 0);
    lock.Release();
    RunResult appended = Finish(dir, pid);
    EXPECT_EQ(appended.exitCode, 0) << appended.err;
    EXPECT_EQ(appended.err, "") << "the wait is said on a terminal only";
    EXPECT_EQ(PageSequence(dir, file, clip.pictures), (std::vector<int>{1, 2, 3}));
}

TEST(HostLock, WaitIsSaidOnATerminalAndNoWaitFailsAtOnce) {
    TempDir dir;
    Clip clip = MakeClip(2);
    std::vector<std::string> paths = WritePictures(dir, clip.pictures);
    std::string file = dir.Path("clip.flc");
    flictest::WriteFile(file, clip.bytes);
    HeldLock lock(file);
    const std::vector<std::vector<std::string>> refused = {
        {"append", "--no-wait", file, paths[0]},
        {"delete", file, "1", "--no-wait"},
        {"speed", "--no-wait", file, "100"},
        {"create", "--force", "--no-wait", file, paths[1]},
    };
    // The lock stays held through the whole loop, so a command that waited in spite of --no-wait
    // would hang here. The option stands before the file in some commands and last in another, as
    // its place must not matter.
    for (const auto& arguments : refused) {
        RunResult result = RunFlic(dir, arguments);
        EXPECT_EQ(result.exitCode, 1) << arguments[0];
        EXPECT_TRUE(IsOneLine(result.err)) << result.err;
        EXPECT_EQ(result.err, "flic: " + file + ": another flic is changing it\n");
        EXPECT_EQ(flictest::ReadFile(file), clip.bytes);
    }

    int terminal = -1;
    pid_t pid = StartOnTerminal(dir, {"delete", file, "1"}, terminal);
    ASSERT_GT(pid, 0);
    // Reading stops at the first line end because flic cannot finish yet: the lock is released
    // after the message has been seen. The "\r\n" below comes from the terminal, which turns a
    // written "\n" into both characters.
    std::string shown = ReadTerminal(terminal, "\n");
    EXPECT_EQ(shown, "flic: waiting for " + file + " (another flic is changing it)\r\n");
    lock.Release();
    ReadTerminal(terminal);
    close(terminal);
    EXPECT_EQ(Finish(dir, pid).exitCode, 0);
    EXPECT_EQ(PageSequence(dir, file, clip.pictures), (std::vector<int>{1}));
}

// --- Readers during edits ----------------------------------------------------------

// Runs a reader with its progress on a terminal, runs `edit` (an edit that
// renames a new version of the file in) while the reader is stopped and lets
// it go on: once where the module opens the file the reader holds (the
// preloaded library stops it there), then at its first progress lines, as
// far as it is not done by then. Returns the reader's result; `edits` counts
// the edits made while it was stopped.
RunResult ReadWhileEditing(const TempDir& dir, const std::vector<std::string>& reader,
                           const std::function<void()>& edit, int& edits) {
    edits = 0;
    int terminal = -1;
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    pid_t pid = StartOnTerminal(dir, reader, terminal, false,
                                {std::string("LD_PRELOAD=") + FLIC_STOP_AT_FIRST_READ_PATH,
                                 std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") +
                                     ":verify_asan_link_order=0"});
    RunResult result;
    if (pid < 0 || terminal < 0) return result;
    std::string shown;
    int status = 0;
    bool ended = false;
    if (waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) {
        ended = true;
    } else {
        edit();
        ++edits;
        kill(pid, SIGCONT);
    }
    for (size_t seen = 0; edits < 3 && !ended;) {
        char block[256];
        ssize_t got = read(terminal, block, sizeof block);
        if (got <= 0) break;
        shown.append(block, size_t(got));
        // Each redraw of the progress line starts with a carriage return.
        size_t lines = size_t(std::count(shown.begin(), shown.end(), '\r'));
        if (lines == seen) continue;
        seen = lines;
        kill(pid, SIGSTOP);
        if (waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) {
            ended = true;
            break;
        }
        edit();
        ++edits;
        kill(pid, SIGCONT);
    }
    close(terminal);
    if (!ended && waitpid(pid, &status, 0) != pid) return result;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.err = ReadText(dir.Path(".stderr"));
    return result;
}

TEST(HostReaders, SeeOneVersionWhileEditsRenameNewOnesIn) {
    TempDir dir;
    Clip clip = MakeClip(300, 160, 100);
    std::vector<std::string> paths = WritePictures(dir, {clip.pictures[5], clip.pictures[9]});
    std::string file = dir.Path("clip.flc"), original = dir.Path("original.flc");
    flictest::WriteFile(original, clip.bytes);
    struct Case {
        std::vector<std::string> arguments; // FILE and OUT stand for the paths
        std::string output;
    };
    const std::vector<Case> cases = {
        {{"decode", "FILE", "-o", "OUT"}, "pages.raw"},
        {{"gif", "FILE", "OUT", "--jobs", "2"}, "clip.gif"},
        {{"convert", "FILE", "OUT"}, "converted.flc"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments[0]);
        TempDir run;
        auto words = [&](const std::string& input, const std::string& output) {
            std::vector<std::string> arguments;
            for (const std::string& word : test.arguments)
                arguments.push_back(word == "FILE" ? input : word == "OUT" ? output : word);
            return arguments;
        };
        // What the reader makes of the file as it was.
        ASSERT_EQ(RunFlic(run, words(original, run.Path("expected"))).exitCode, 0);
        flictest::WriteFile(file, clip.bytes);
        int edits = 0, inserted = 0;
        RunResult result = ReadWhileEditing(
            run, words(file, run.Path(test.output)),
            [&] {
                RunResult edit =
                    RunFlic(dir, {"insert", file, "1", paths[size_t(inserted++ % 2)]});
                EXPECT_EQ(edit.exitCode, 0) << edit.err;
            },
            edits);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_GE(edits, 1) << "the reader ended before an edit";
        if (test.arguments[0] == "convert") {
            EXPECT_EQ(RunFlic(run, {"decode", run.Path(test.output)}).out,
                      RunFlic(run, {"decode", run.Path("expected")}).out);
        } else {
            EXPECT_TRUE(flictest::ReadFile(run.Path(test.output)) ==
                        flictest::ReadFile(run.Path("expected")))
                << "pages of another version";
        }
        // The edits all went in.
        EXPECT_EQ(PageSequence(run, file, clip.pictures).size(), 300u + size_t(edits));
    }
}

// --- Working copies ------------------------------------------------------------------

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

// Waits until `seen` holds, for a few seconds at most.
template <typename Condition>
bool Eventually(Condition seen) {
    // The condition is tried before the first pause, so one that already holds costs no time. 1000
    // tries with 5 ms between them give up after about five seconds, plus the time the condition
    // itself takes.
    for (int tries = 0; tries < 1000; ++tries) {
        if (seen()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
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
    // This first, undisturbed append gives two things the rounds need: how long an append takes
    // and the exact bytes of a finished one. The comparison with `edited` below rests on the same
    // input giving the same bytes again.
    Bytes edited = flictest::ReadFile(file);

    // Start-up takes most of an append on a loaded machine or under the
    // sanitizer, so kills go on past the planned rounds until one has come
    // while the working copy existed.
    const int plannedRounds = Rounds("FLIC_KILL_ROUNDS", 12);
    // With the fallback of 12 the loop runs at least 12 rounds and, while no kill has met a
    // working copy, up to 240.
    const int maxRounds = 20 * plannedRounds;
    // The fixed seed gives the same series of fractions in each run of the test. A fraction is
    // then scaled by the measured time: 0.25 of an append that took 200 ms means a kill 50 ms
    // after the start.
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> moment(0.0, 1.0);
    int rounds = 0, whole = 0, duringCopy = 0, named = 0;
    for (; rounds < plannedRounds || (duringCopy == 0 && rounds < maxRounds); ++rounds) {
        flictest::WriteFile(file, clip.bytes);
        // Taken anew in each round, since an earlier kill may have left a name that this round's
        // append clears away. Only names added in this round are to count.
        std::set<std::string> atStart = Listing(dir.Root());
        pid_t pid = Start(run, {"append", file, paths[0]}, "", {});
        std::this_thread::sleep_for(duration * moment(random));
        // Stopped first, so that what it holds can be seen before it dies.
        kill(pid, SIGSTOP);
        duringCopy += HoldsUnnamedFileIn(pid, dir.Root());
        // SIGKILL ends a stopped process too, so it need not be continued first, and it gets no
        // chance to write more.
        kill(pid, SIGKILL);
        Finish(run, pid);
        Bytes now = flictest::ReadFile(file);
        whole += now == clip.bytes || now == edited;
        std::set<std::string> atEnd = Listing(dir.Root());
        // includes is true when the names at the end were all there at the start; names that went
        // away do not matter. Both ranges have to be sorted, which a std::set ensures.
        named += !std::includes(atStart.begin(), atStart.end(), atEnd.begin(), atEnd.end());
    }
    EXPECT_EQ(whole, rounds);
    EXPECT_GT(duringCopy, 0) << "no kill came while a working copy existed";
    // A copy named for the whole edit would be left by most kills.
    EXPECT_LE(named, rounds / 3) << "kills that left a name beside the file";
    // One more append, left to finish, has to clear what the kills left, so the folder must be
    // back to the names it had before the rounds.
    ASSERT_EQ(RunFlic(run, {"append", file, paths[0]}).exitCode, 0);
    EXPECT_EQ(Listing(dir.Root()), before);
}

// --- Outputs ---------------------------------------------------------------------

TEST(HostOutputs, ALinkAtTheOutputIsReplacedNotFollowed) {
    TempDir dir;
    Clip clip = MakeClip(2);
    std::vector<std::string> paths = WritePictures(dir, clip.pictures);
    std::string file = dir.Path("stamped.flc");
    ASSERT_EQ(RunFlic(dir, {"create", file, paths[0], paths[1], "--stamp"}).exitCode, 0);
    std::string victim = dir.Path("victim.txt");
    struct Case {
        std::vector<std::string> arguments;
        std::string output;
    };
    // export makes its folder itself, but here it must exist beforehand so that a link can be
    // placed at the second page's name.
    fs::create_directory(dir.Path("pages"));
    const std::vector<Case> cases = {
        {{"stamp", file, dir.Path("out.png")}, dir.Path("out.png")},
        {{"export", file, dir.Path("pages")}, dir.Path("pages/page-0002.png")},
        {{"decode", file, "-o", dir.Path("out.raw")}, dir.Path("out.raw")},
        {{"gif", file, dir.Path("out.gif")}, dir.Path("out.gif")},
        {{"create", "--force", dir.Path("out.flc"), paths[0]}, dir.Path("out.flc")},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments[0]);
        flictest::WriteFile(victim, {'k', 'e', 'e', 'p'});
        ASSERT_EQ(symlink(victim.c_str(), test.output.c_str()), 0);
        RunResult result = RunFlic(dir, test.arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(ReadText(victim), "keep");
        // lstat looks at the name itself. stat would follow a link that was still there and report
        // the victim, a regular file with content, so the checks would pass although nothing had
        // been replaced.
        struct stat status {};
        ASSERT_EQ(lstat(test.output.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_GT(status.st_size, 0);
    }
}

// An export that a signal ends, at whatever moment, or that runs out of
// memory takes back the folders it made and the pages it wrote, as a failed
// one does; a folder that was there stays, with what it held.
TEST(HostOutputs, AnInterruptedExportTakesBackWhatItMade) {
    TempDir dir;
    Clip clip = MakeClip(300, 160, 100);
    const std::string file = dir.Path("clip.flc");
    flictest::WriteFile(file, clip.bytes);
    std::mt19937 random(2024);
    std::uniform_int_distribution<int> pagesBefore(1, 200);
    int rounds = 0, interrupted = 0;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (bool named : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(signal)) + (named ? ", named copies" : ""));
            for (bool intoExisting : {false, true}) {
                ++rounds;
                TempDir run;
                fs::create_directory(run.Path("kept"));
                flictest::WriteFile(run.Path("kept/notes.txt"), {'n'});
                const std::string out = intoExisting ? run.Path("kept") : run.Path("made/pages");
                const std::set<std::string> before = Tree(run.Root());
                pid_t pid = Start(run, {"export", file, out}, "",
                                  named ? NamedCopiesOnly() : std::vector<std::string>{});
                const int wanted = pagesBefore(random);
                Eventually([&] { return PagesIn(out) >= wanted; });
                kill(pid, signal);
                RunResult result = Finish(run, pid);
                if (result.signal != signal) {
                    // It finished first: every page is there.
                    EXPECT_EQ(result.exitCode, 0) << result.err;
                    EXPECT_EQ(PagesIn(out), 300);
                    continue;
                }
                ++interrupted;
                EXPECT_EQ(Tree(run.Root()), before) << "after " << wanted << " pages";
            }
        }
    }
    EXPECT_GT(interrupted, rounds / 2) << "most exports finished before the signal came";

    // Memory that runs out half way, at the 60th page-sized block: the
    // reading thread's or, as threads run, a compressing thread's, which
    // names the page it was writing.
    TempDir run;
    RunResult result = RunFlic(run, {"export", file, run.Path("made/pages")}, "",
                               Preloading(FLIC_FAIL_NEW_PATH, {"FLIC_TEST_NEW_BYTES=16000",
                                                               "FLIC_TEST_NEW_BLOCKS=60"}));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(IsOneLine(result.err)) << result.err;
    EXPECT_TRUE(result.err == "flic: out of memory\n" ||
                (result.err.rfind("flic: " + run.Path("made/pages/page-"), 0) == 0 &&
                 result.err.ends_with(".png: out of memory\n")))
        << result.err;
    EXPECT_TRUE(Tree(run.Root()).empty());
}

// A demonstration on a disk that fills up, at whichever step, takes back
// everything it made: nothing of it is left on the disk, nor in TMPDIR.
TEST(HostOutputs, ADemoOnAFullDiskLeavesNothingHalfMade) {
    TempDir dir, temporary;
    const std::string disk = dir.Path("disk");
    fs::create_directory(disk);
    // Each run mounts a small tmpfs in a mount namespace of its own, runs
    // the demo on it and says what is left there; where no namespace can be
    // made or no tmpfs mounted, the test cannot run.
    RunResult probe = Finish(dir, StartProgram(dir,
                                               {"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
                                                "mount -t tmpfs tmpfs \"$1\"", "sh", disk},
                                               "", {}));
    if (probe.exitCode != 0) GTEST_SKIP() << "no tmpfs can be mounted here: " << probe.err;
    auto demoOn = [&](int kilobytes) {
        const std::string script =
            "mount -t tmpfs -o size=\"$1\"k tmpfs \"$2\" || exit 125\n"
            "\"$3\" demo \"$2/demo\"; status=$?\n"
            "printf 'left:%s\\n' \"$(ls -A \"$2\")\"; exit $status\n";
        return Finish(dir, StartProgram(dir,
                                        {"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script, "sh",
                                         std::to_string(kilobytes), disk, FLIC_HOST_PATH},
                                        "", {"TMPDIR=" + temporary.Root()}));
    };
    RunResult whole = demoOn(4096);
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    EXPECT_NE(whole.out.find("left:demo\n"), std::string::npos) << whole.out;
    int failed = 0, failedAfterReadingBack = 0, failedAfterExporting = 0;
    for (int kilobytes = 64; kilobytes <= 768; kilobytes += 32) {
        SCOPED_TRACE(std::to_string(kilobytes) + " KiB");
        RunResult result = demoOn(kilobytes);
        EXPECT_TRUE(fs::is_empty(temporary.Root()));
        if (result.exitCode == 0) continue;
        ++failed;
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(IsOneLine(result.err)) << result.err;
        EXPECT_NE(result.out.find("left:\n"), std::string::npos) << result.out;
        failedAfterReadingBack += result.out.find("read back") != std::string::npos;
        failedAfterExporting += result.out.find("exported") != std::string::npos;
    }
    EXPECT_GT(failed, 0);
    EXPECT_GT(failedAfterReadingBack, 0) << "no disk filled up during the export";
    EXPECT_GT(failedAfterExporting, 0) << "no disk filled up during the GIF";
}

// A pipe or a device at the output is written into when the output is
// complete, never replaced by a file (flic gif clip.flc /dev/null as root
// must leave /dev/null a device).
TEST(HostOutputs, APipeAtTheOutputIsWrittenIntoNotReplaced) {
    TempDir dir;
    Clip clip = MakeClip(3);
    std::vector<std::string> paths = WritePictures(dir, clip.pictures);
    std::string file = dir.Path("stamped.flc");
    ASSERT_EQ(RunFlic(dir, {"create", file, paths[0], paths[1], "--stamp"}).exitCode, 0);
    const std::vector<std::vector<std::string>> commands = {
        {"stamp", file, "OUT"}, {"gif", file, "OUT"}, {"export", file, "OUT", "--pages", "2"}};
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        std::string expected = dir.Path("expected"), pipe = dir.Path("pipe.png");
        fs::remove(expected + ".png"); // the last command's, of another kind
        std::vector<std::string> toFile = command, toPipe = command;
        std::replace(toFile.begin(), toFile.end(), std::string("OUT"), expected + ".png");
        std::replace(toPipe.begin(), toPipe.end(), std::string("OUT"), pipe);
        ASSERT_EQ(RunFlic(dir, toFile).exitCode, 0);
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        std::string received;
        std::thread reader([&] { received = ReadText(pipe); });
        RunResult result = RunFlic(dir, toPipe);
        // A reader still waiting (flic never wrote) gets the end of the pipe.
        int release = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (release >= 0) close(release);
        reader.join();
        EXPECT_EQ(result.exitCode, 0) << result.err;
        struct stat status {};
        ASSERT_EQ(lstat(pipe.c_str(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "the pipe was replaced";
        EXPECT_EQ(received, ReadText(expected + ".png"));
        fs::remove(pipe);
    }
}

TEST(HostOutputs, AFailedWriteLeavesThePreviousOutput) {
    TempDir dir;
    Clip clip = MakeClip(2, 320, 200);
    std::vector<std::string> paths = WritePictures(dir, clip.pictures);
    std::string file = dir.Path("stamped.flc");
    ASSERT_EQ(RunFlic(dir, {"create", file, paths[0], paths[1], "--stamp"}).exitCode, 0);
    fs::create_directory(dir.Path("pages"));
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"stamp", file, dir.Path("out.png")}, dir.Path("out.png")},
        {{"export", file, dir.Path("pages")}, dir.Path("pages/page-0001.png")},
    };
    // A small picture, which the outputs may replace.
    const Bytes old = flictest::ReadFile(WritePictures(dir, Pictures(1, 2, 1))[0]);
    for (const auto& [arguments, output] : cases) {
        SCOPED_TRACE(arguments[0]);
        flictest::WriteFile(output, old);
        std::set<std::string> before = Listing(dir.Root());
        // Writes past 200 bytes fail, as on a full disk.
        RunResult result = RunFlic(dir, arguments, "", {}, 200);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(IsOneLine(result.err)) << result.err;
        EXPECT_EQ(result.err.find("--force"), std::string::npos) << "refused, not written";
        EXPECT_EQ(flictest::ReadFile(output), old);
        EXPECT_EQ(Listing(dir.Root()), before);
    }
}

// A sheet puts its picture and its data in place only when both are
// complete: one whose data cannot be written leaves neither, and what stood
// at their names stays.
TEST(HostOutputs, ASheetWhoseDataCannotBeWrittenChangesNeitherFile) {
    TempDir dir;
    const std::string file = dir.Path("clip.flc");
    flictest::WriteFile(file, MakeClip(4, 3, 2).bytes);
    const std::string picture = dir.Path("sheet.png"), data = dir.Path("sheet.json");
    // The picture of 4 pages of 3 x 2 takes a hundred bytes or two, its data
    // above a thousand: writes past 400 bytes fail, as on a full disk.
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over older ones" : "new");
        const Bytes old = flictest::ReadFile(WritePictures(dir, Pictures(1, 2, 1))[0]);
        const Bytes oldData = {'[', ']'};
        if (existing) {
            flictest::WriteFile(picture, old);
            flictest::WriteFile(data, oldData);
        }
        const std::set<std::string> before = Listing(dir.Root());
        RunResult result = RunFlic(dir, {"sheet", file, picture, "--data", data}, "", {}, 400);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(IsOneLine(result.err)) << result.err;
        EXPECT_NE(result.err.find(data), std::string::npos) << result.err;
        EXPECT_EQ(Listing(dir.Root()), before);
        if (existing) {
            EXPECT_TRUE(flictest::ReadFile(picture) == old);
            EXPECT_TRUE(flictest::ReadFile(data) == oldData);
        }
    }
    EXPECT_EQ(RunFlic(dir, {"sheet", file, picture, "--data", data}).exitCode, 0);
}

// A command whose output is one of its inputs, spelled in any way, is
// refused before it writes anything; so is a new FLIC file that would take
// the place of a picture, or with --force of anything but a FLIC file.
TEST(HostOutputs, NoOutputTakesThePlaceOfAnInputOrAPicture) {
    TempDir dir;
    Clip clip = MakeClip(2);
    std::vector<std::string> paths = WritePictures(dir, clip.pictures);
    std::string file = dir.Path("clip.flc");
    ASSERT_EQ(RunFlic(dir, {"create", file, paths[0], paths[1], "--stamp"}).exitCode, 0);
    const std::string spelled = dir.Root() + "/./clip.flc";
    const std::string linked = dir.Path("linked.flc");
    ASSERT_EQ(link(file.c_str(), linked.c_str()), 0);
    const std::string pictureLink = dir.Path("picture.flc"); // a hard link of a PNG
    ASSERT_EQ(link(paths[0].c_str(), pictureLink.c_str()), 0);
    const std::string gif = dir.Path("old.gif"), text = dir.Path("notes.flc");
    ASSERT_EQ(RunFlic(dir, {"gif", file, gif}).exitCode, 0);
    const std::string gifNamedFlc = dir.Path("anim.flc");
    ASSERT_EQ(link(gif.c_str(), gifNamedFlc.c_str()), 0);
    const std::string gifNamedFli = dir.Path("anim.fli");
    ASSERT_EQ(link(gif.c_str(), gifNamedFli.c_str()), 0);
    flictest::WriteFile(text, {'n', 'o', 't', 'e', 's'});
    // A FLIC file where export would write its second page.
    fs::create_directory(dir.Path("pages"));
    const std::string asPage = dir.Path("pages/page-0002.png");
    ASSERT_EQ(link(file.c_str(), asPage.c_str()), 0);
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string message; // after "flic: "
    };
    const std::string same = ": is the same file as the input ";
    const std::string again = ": name another file to write";
    const std::vector<Case> cases = {
        {{"stamp", file, spelled}, 1, spelled + same + file + again},
        {{"gif", file, linked}, 1, linked + same + file + again},
        {{"decode", file, "-o", linked}, 1, linked + same + file + again},
        {{"convert", spelled, linked, "--force"}, 1, linked + same + spelled + again},
        {{"append", file, linked}, 1, file + same + linked + again},
        {{"export", asPage, dir.Path("pages")}, 1,
         asPage + same + asPage + ": name another folder"},
        {{"create", pictureLink, paths[1], "--force"}, 1,
         pictureLink +
             ": is a PNG picture, not a FLIC file: it is not replaced, even with --force"},
        {{"create", paths[0], paths[1], paths[0], "--force"}, 2,
         paths[0] + ": create writes FLIC files: flic export makes PNG pictures of the pages, "
                    "flic stamp of the postage stamp"},
        {{"create", dir.Path("new.GIF"), paths[0]}, 2,
         dir.Path("new.GIF") + ": create writes FLIC files: flic gif FILE OUT.gif makes a GIF "
                               "animation"},
        {{"convert", file, gifNamedFli, "--force"}, 1,
         gifNamedFli +
             ": is a GIF picture, not a FLIC file: it is not replaced, even with --force"},
        {{"convert", file, gifNamedFlc, "--force"}, 1,
         gifNamedFlc +
             ": is a GIF picture, not a FLIC file: it is not replaced, even with --force"},
        {{"create", text, paths[0], "--force"}, 1,
         text + ": is not a FLIC file: --force replaces FLIC files only"},
        {{"append", pictureLink, paths[1]}, 1, pictureLink + ": is a PNG picture, not a FLIC file"},
    };
    for (const Case& test : cases) {
        std::string shown;
        for (const std::string& word : test.arguments) shown += word + " ";
        SCOPED_TRACE(shown);
        auto contents = [&] {
            std::map<std::string, Bytes> files;
            for (const auto& entry : fs::recursive_directory_iterator(dir.Root()))
                if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                    files[entry.path().string()] = flictest::ReadFile(entry.path().string());
            return files;
        };
        std::map<std::string, Bytes> before = contents();
        RunResult result = RunFlic(dir, test.arguments);
        EXPECT_EQ(result.exitCode, test.exitCode);
        EXPECT_EQ(result.err, "flic: " + test.message + "\n");
        EXPECT_TRUE(contents() == before) << "a file changed";
    }
}

// An output replaces an existing file only when the file's first bytes say
// it is of the output's own kind (an empty file counts as any), or with
// --force, which every command that writes a file takes; refused, the file
// stays as it was and nothing is made.
TEST(HostOutputs, AnOutputReplacesAFileOfAnotherKindOnlyWithForce) {
    TempDir dir;
    Clip clip = MakeClip(2);
    std::vector<std::string> paths = WritePictures(dir, clip.pictures);
    const std::string file = dir.Path("clip.flc");
    ASSERT_EQ(RunFlic(dir, {"create", file, paths[0], paths[1], "--stamp"}).exitCode, 0);
    // Page 1 alone: other bytes than the GIFs the cases write.
    ASSERT_EQ(RunFlic(dir, {"gif", file, dir.Path("clip.gif"), "--pages", "1"}).exitCode, 0);
    const Bytes flic = flictest::ReadFile(file), png = flictest::ReadFile(paths[0]),
                gif = flictest::ReadFile(dir.Path("clip.gif")), text = {'n', 'o', 't', 'e'};
    auto bytes = [](const std::string& written) { return Bytes(written.begin(), written.end()); };
    const Bytes json = bytes("{\n  \"frames\": []\n}\n"), gimp = bytes("GIMP Palette\n0 0 0\n"),
                hex = bytes("ff0000\n"), table(768, 7);
    const std::string sheet = dir.Path("sheet.png");
    struct Case {
        std::vector<std::string> arguments; // OUT stands for the output
        std::string output;                 // a name in the run's folder
        Bytes existing;
        std::string refusal; // after "flic: OUT: "; "" when it is replaced
    };
    const std::string force = " (use --force to replace it)";
    const std::vector<Case> cases = {
        {{"gif", file, "OUT"}, "keep.flc", flic, "is a FLIC file, not a GIF" + force},
        {{"gif", file, "OUT"}, "keep.png", png, "is a PNG picture, not a GIF" + force},
        {{"gif", file, "OUT"}, "notes.gif", text, "is not a GIF" + force},
        {{"gif", file, "OUT"}, "old.gif", gif, ""},
        {{"gif", file, "OUT"}, "empty.gif", {}, ""},
        {{"stamp", file, "OUT"}, "keep.gif", gif, "is a GIF picture, not a PNG picture" + force},
        {{"stamp", file, "OUT"}, "old.png", png, ""},
        {{"export", file, "OUT", "--pages", "1"}, "keep.png", flic,
         "is a FLIC file, not a PNG picture" + force},
        {{"export", file, "OUT", "--pages", "2"}, "old.png", png, ""},
        {{"decode", file, "-o", "OUT"}, "keep.flc", flic, "is a FLIC file, not raw pages" + force},
        {{"decode", file, "-o", "OUT"}, "keep.raw", png, "is a PNG picture, not raw pages" + force},
        {{"decode", file, "-o", "OUT"}, "keep.gif", gif, "is a GIF picture, not raw pages" + force},
        {{"decode", file, "-o", "OUT"}, "old.raw", text, ""},
        {{"decode", file, "-o", "OUT"}, "keep.json", json, "is JSON, not raw pages" + force},
        {{"decode", file, "-o", "OUT"}, "keep.gpl", gimp,
         "is a palette file, not raw pages" + force},
        {{"sheet", file, "OUT"}, "keep.png", gif, "is a GIF picture, not a PNG picture" + force},
        {{"sheet", file, "OUT"}, "old.png", png, ""},
        {{"sheet", file, sheet, "--data", "OUT"}, "keep.json", text, "is not JSON" + force},
        {{"sheet", file, sheet, "--data", "OUT"}, "keep.png", png,
         "is a PNG picture, not JSON" + force},
        {{"sheet", file, sheet, "--data", "OUT"}, "old.json", json, ""},
        {{"palette", file, "OUT"}, "keep.gpl", text, "is not a palette file" + force},
        {{"palette", file, "OUT"}, "keep.pal", flic, "is a FLIC file, not a palette file" + force},
        {{"palette", file, "OUT"}, "keep.act", json, "is JSON, not a palette file" + force},
        {{"palette", file, "OUT"}, "old.gpl", gimp, ""},
        {{"palette", file, "OUT"}, "old.hex", hex, ""},
        {{"palette", file, "OUT"}, "old.act", table, ""},
        {{"palette", file, "OUT"}, "old.png", png, ""},
    };
    for (const Case& test : cases) {
        for (bool forced : {false, true}) {
            SCOPED_TRACE(test.arguments[0] + " over " + test.output + (forced ? " --force" : ""));
            TempDir run;
            const std::string output = run.Path(test.output);
            flictest::WriteFile(output, test.existing);
            std::vector<std::string> arguments;
            for (const std::string& word : test.arguments)
                arguments.push_back(word == "OUT" ? output : word);
            if (forced) arguments.push_back("--force");
            RunResult result = RunFlic(run, arguments);
            if (test.refusal.empty() || forced) {
                EXPECT_EQ(result.exitCode, 0) << result.err;
                EXPECT_FALSE(flictest::ReadFile(output) == test.existing) << "not replaced";
                continue;
            }
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.err, "flic: " + output + ": " + test.refusal + "\n");
            EXPECT_TRUE(flictest::ReadFile(output) == test.existing);
            EXPECT_EQ(Tree(run.Root()), (std::set<std::string>{test.output}));
        }
    }

    // export's pages: a page of the folder that holds anything but a PNG
    // stops the export before it writes one.
    TempDir run;
    const std::string pages = run.Path("pages");
    fs::create_directory(pages);
    flictest::WriteFile(pages + "/page-0001.png", png);
    flictest::WriteFile(pages + "/page-0002.png", text);
    RunResult refused = RunFlic(run, {"export", file, pages});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err,
              "flic: " + pages + "/page-0002.png: is not a PNG picture" + force + "\n");
    EXPECT_TRUE(flictest::ReadFile(pages + "/page-0001.png") == png);
    EXPECT_EQ(RunFlic(run, {"export", file, pages, "--force"}).exitCode, 0);
    EXPECT_FALSE(flictest::ReadFile(pages + "/page-0002.png") == text);
    // So do the names of --name.
    flictest::WriteFile(pages + "/walk-2.png", text);
    RunResult named = RunFlic(run, {"export", file, pages, "--name", "walk-%d.png"});
    EXPECT_EQ(named.exitCode, 1);
    EXPECT_EQ(named.err, "flic: " + pages + "/walk-2.png: is not a PNG picture" + force + "\n");
    EXPECT_FALSE(flictest::FileExists(pages + "/walk-1.png"));
    EXPECT_EQ(RunFlic(run, {"export", file, pages, "--name", "walk-%d.png", "--force"}).exitCode,
              0);
    EXPECT_FALSE(flictest::ReadFile(pages + "/walk-2.png") == text);

    // The demo checks all it would write first; its demo.flc replaces a
    // FLIC file only, even with --force.
    const std::string demo = run.Path("demo");
    fs::create_directory(demo);
    flictest::WriteFile(demo + "/demo.gif", flic);
    const std::set<std::string> before = Tree(demo);
    RunResult demoRefused = RunFlic(run, {"demo", demo, "-q"});
    EXPECT_EQ(demoRefused.exitCode, 1);
    EXPECT_EQ(demoRefused.err,
              "flic: " + demo + "/demo.gif: is a FLIC file, not a GIF" + force + "\n");
    EXPECT_EQ(Tree(demo), before);
    EXPECT_EQ(RunFlic(run, {"demo", demo, "-q", "--force"}).exitCode, 0);
    EXPECT_TRUE(flictest::ReadFile(demo + "/demo.gif") != flic);
    flictest::WriteFile(demo + "/demo.flc", png);
    RunResult picture = RunFlic(run, {"demo", demo, "-q", "--force"});
    EXPECT_EQ(picture.exitCode, 1);
    EXPECT_EQ(picture.err, "flic: " + demo +
                               "/demo.flc: is a PNG picture, not a FLIC file: it is not "
                               "replaced, even with --force\n");
}

// Outputs that cannot be written are refused before the work, in one line.
TEST(HostOutputs, OutputsAreCheckedBeforeTheWork) {
    TempDir dir;
    Clip clip = MakeClip(2);
    std::vector<std::string> paths = WritePictures(dir, clip.pictures);
    std::string file = dir.Path("clip.flc");
    flictest::WriteFile(file, clip.bytes);
    fs::create_directory(dir.Path("folder"));
    const std::string folder = dir.Path("folder"), missing = dir.Path("missing/out");
    struct Case {
        std::vector<std::string> arguments;
        std::string message; // after "flic: "
    };
    const std::vector<Case> cases = {
        {{"gif", file, folder}, folder + ": is a directory"},
        {{"stamp", file, missing}, missing + ": its folder " + dir.Path("missing") +
                                       " does not exist"},
        {{"create", missing, paths[0]}, missing + ": its folder " + dir.Path("missing") +
                                            " does not exist"},
        {{"create", folder, paths[0], "--force"}, folder + ": is a directory"},
        {{"decode", file, "-o", folder}, folder + ": is a directory"},
        {{"export", file, file}, file + ": is not a folder"},
        {{"info", folder}, folder + ": is a directory"},
        {{"create", dir.Path("new.flc"), paths[0], folder}, folder + ": is a directory"},
        {{"create", dir.Path("new.flc"), paths[0], dir.Path("none.png")},
         dir.Path("none.png") + ": No such file or directory"},
    };
    std::set<std::string> listed = Listing(dir.Root());
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments[0] + " " + test.arguments[1]);
        RunResult result = RunFlic(dir, test.arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, "flic: " + test.message + "\n");
        EXPECT_EQ(Listing(dir.Root()), listed);
    }
    // info tells of each file on its own: one that cannot be read stops
    // nothing.
    RunResult several = RunFlic(dir, {"info", file, folder, file});
    EXPECT_EQ(several.exitCode, 1);
    EXPECT_EQ(several.err, "flic: " + folder + ": is a directory\n");
    const std::string block = "file: " + file + "\n";
    EXPECT_NE(several.out.find(block, several.out.find(block) + 1), std::string::npos)
        << several.out;
}

// Every file flic makes takes 0666 less the umask, however many threads
// make files at once; an edit keeps the file's own mode.
TEST(HostOutputs, NewFilesTakeTheirModeFromTheUmask) {
    TempDir dir;
    Clip clip = MakeClip(1000, 8, 4);
    std::vector<std::string> paths = WritePictures(dir, {clip.pictures[0], clip.pictures[1]});
    std::string file = dir.Path("clip.flc");
    ASSERT_EQ(RunFlic(dir, {"create", file, paths[0], paths[1], "--stamp"}).exitCode, 0);
    std::string many = dir.Path("many.flc");
    flictest::WriteFile(many, clip.bytes);
    for (mode_t mask : {mode_t(077), mode_t(022), mode_t(002)}) {
        SCOPED_TRACE(mask);
        TempDir out;
        const mode_t previous = umask(mask);
        const std::vector<std::vector<std::string>> commands = {
            {"export", many, out.Path("pages")},
            {"gif", many, out.Path("clip.gif"), "--jobs", "16"},
            {"stamp", file, out.Path("stamp.png")},
            {"decode", file, "-o", out.Path("clip.raw")},
            {"create", out.Path("new.flc"), paths[0], paths[1]},
            {"convert", file, out.Path("converted.flc")},
        };
        for (const auto& arguments : commands) {
            RunResult result = RunFlic(out, arguments);
            EXPECT_EQ(result.exitCode, 0) << arguments[0] << ": " << result.err;
        }
        umask(previous);
        int files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(out.Root())) {
            if (!entry.is_regular_file() || entry.path().filename().string()[0] == '.') continue;
            struct stat status {};
            ASSERT_EQ(stat(entry.path().c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, 0666u & ~mask) << entry.path();
            ++files;
        }
        EXPECT_EQ(files, 1000 + 5);
    }
    // An edit keeps the mode the file has.
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    ASSERT_EQ(RunFlic(dir, {"append", file, paths[0]}).exitCode, 0);
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// A stream is copied for the module to read, but only what can be a FLIC
// file: one that does not start as one is refused at once, whatever its
// length (an endless one would fill the disk), and a FLIC file has at most
// 4 GiB.
TEST(HostFaults, AnEndlessStreamIsNotCopiedWithoutEnd) {
    TempDir dir, temporary;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"info", "/dev/zero"}, {"info", "-"}}) {
        RunResult result = RunFlic(dir, arguments, "/dev/zero", {"TMPDIR=" + temporary.Root()});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, "flic: " + std::string(arguments[1] == "-" ? "(standard input)"
                                                                        : "/dev/zero") +
                                  ": -9: not an FLI or FLC file, or limits exceeded\n");
        EXPECT_TRUE(fs::is_empty(temporary.Root()));
    }
}

// Threads that cannot be started leave the work to fewer, down to the
// calling thread alone, with the same results; nothing aborts.
TEST(HostFaults, ThreadsThatCannotStartLeaveTheWorkToFewer) {
    TempDir dir;
    Clip clip = MakeClip(40, 32, 24);
    std::vector<std::string> paths = WritePictures(dir, clip.pictures);
    std::string file = dir.Path("clip.flc");
    flictest::WriteFile(file, clip.bytes);
    struct Case {
        std::vector<std::string> arguments; // OUT stands for the output
        std::string output;
    };
    std::vector<std::string> create{"create", "OUT", "--jobs", "4"};
    create.insert(create.end(), paths.begin(), paths.begin() + 10);
    const std::vector<Case> cases = {
        {{"export", file, "OUT"}, "pages/page-0040.png"},
        {{"gif", file, "OUT", "--jobs", "8"}, "clip.gif"},
        {create, "new.flc"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments[0]);
        TempDir expected;
        auto words = [&](const TempDir& into) {
            std::vector<std::string> arguments;
            std::string output = fs::path(test.output).begin()->string();
            for (const std::string& word : test.arguments)
                arguments.push_back(word == "OUT" ? into.Path(output) : word);
            return arguments;
        };
        ASSERT_EQ(RunFlic(expected, words(expected)).exitCode, 0);
        for (const char* allowed : {"0", "1", "3"}) {
            SCOPED_TRACE(std::string("threads: ") + allowed);
            TempDir run;
            RunResult result =
                RunFlic(run, words(run), "",
                        Preloading(FLIC_FAIL_THREADS_PATH,
                                   {std::string("FLIC_TEST_THREADS=") + allowed}));
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_EQ(result.signal, 0);
            EXPECT_TRUE(flictest::ReadFile(run.Path(test.output)) ==
                        flictest::ReadFile(expected.Path(test.output)));
        }
    }
}

// create reads the start of every picture (a PNG's header, a GIF's screen)
// before it decodes one: a last picture that cannot be read, is no picture
// or has another size than page 1 is told at once. A picture whose pixels
// are damaged, before it, shows that none was decoded first.
TEST(HostLimits, CreateChecksEveryPicturesStartBeforeItDecodesOne) {
    TempDir dir;
    std::vector<std::string> paths = WritePictures(dir, Pictures(2, 8, 4));
    // The second picture's header holds, its image data does not.
    const std::string damaged = dir.Path("damaged.png");
    Bytes bytes = flictest::ReadFile(paths[1]);
    bytes[bytes.size() - 14] ^= 0xFF; // the image data's checksum
    flictest::WriteFile(damaged, bytes);
    // Pictures of 16 x 8, a PNG and a GIF.
    const std::string largePng = dir.Path("large.png"), largeGif = dir.Path("large.gif");
    WritePalettePng(largePng, flictest::PatternImage(16, 8, 3));
    ASSERT_EQ(RunFlic(dir, {"create", dir.Path("large.flc"), largePng}).exitCode, 0);
    ASSERT_EQ(RunFlic(dir, {"gif", dir.Path("large.flc"), largeGif}).exitCode, 0);
    const std::string notes = dir.Path("notes.png"), empty = dir.Path("empty.png"),
                      cut = dir.Path("cut.gif");
    flictest::WriteFile(notes, {'s', 'o', 'm', 'e', ' ', 'n', 'o', 't', 'e', 's'});
    flictest::WriteFile(empty, {});
    flictest::WriteFile(cut, {'G', 'I', 'F', '8', '9', 'a', 16});
    const std::string sizes = ": 16 x 8 pixels, but the pages are 8 x 4 (--resize fit, fill or "
                              "stretch makes it fit)\n";
    struct Case {
        std::string last;
        std::string err; // "" when only the line's start is known
    };
    const std::vector<Case> cases = {
        {largePng, "flic: " + largePng + sizes},
        {largeGif, "flic: " + largeGif + sizes},
        {notes, "flic: " + notes + ": not a PNG image: libpng found no PNG signature\n"},
        {empty, "flic: " + empty + ": is empty, not a PNG image\n"},
        {cut, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.last);
        RunResult result =
            RunFlic(dir, {"create", dir.Path("new.flc"), paths[0], damaged, test.last});
        EXPECT_EQ(result.exitCode, 1);
        if (test.err.empty()) {
            EXPECT_EQ(result.err.rfind("flic: " + test.last + ": ", 0), 0u) << result.err;
            EXPECT_TRUE(IsOneLine(result.err)) << result.err;
        } else {
            EXPECT_EQ(result.err, test.err);
        }
        EXPECT_FALSE(fs::exists(dir.Path("new.flc")));
    }
    // With --resize a size is no reason to refuse: the damaged picture is
    // found when it is decoded.
    RunResult resized = RunFlic(
        dir, {"create", dir.Path("new.flc"), paths[0], damaged, largePng, "--resize", "fit"});
    EXPECT_EQ(resized.exitCode, 1);
    EXPECT_EQ(resized.err.rfind("flic: " + damaged + ": ", 0), 0u) << resized.err;
    EXPECT_EQ(RunFlic(dir, {"create", dir.Path("new.flc"), paths[0], largeGif, "--resize", "fit"})
                  .exitCode,
              0);
    // A stream is checked as it is read, with the same words.
    RunResult streamed = RunFlic(dir, {"create", dir.Path("other.flc"), paths[0], "-"}, largePng);
    EXPECT_EQ(streamed.exitCode, 1);
    EXPECT_EQ(streamed.err, "flic: (standard input)" + sizes);
}

// The page limit is told before any picture is read or any page written.
TEST(HostLimits, ThePageLimitIsToldBeforeTheWork) {
    TempDir dir;
    std::vector<std::string> paths = WritePictures(dir, Pictures(1, 8, 4));
    std::string broken = dir.Path("broken.png");
    flictest::WriteFile(broken, {0x89, 'P', 'N', 'G'});
    // The broken picture would stop create at page 2 if it began the work.
    std::vector<std::string> create{"create", dir.Path("new.flc"), paths[0], broken};
    create.insert(create.end(), kFltMostPages - 1, paths[0]);
    RunResult tooMany = RunFlic(dir, create);
    EXPECT_EQ(tooMany.exitCode, 1);
    EXPECT_EQ(tooMany.err, "flic: " + dir.Path("new.flc") +
                               ": a FLIC file holds at most 4000 pages (this would make 4001)\n");
    EXPECT_FALSE(fs::exists(dir.Path("new.flc")));

    std::string full = dir.Path("full.flc");
    const Bytes fullBytes = flictest::SimpleFlc(Pictures(kFltMostPages, 2, 1));
    flictest::WriteFile(full, fullBytes);
    std::vector<std::string> tiny = WritePictures(dir, Pictures(1, 2, 1));
    for (const std::vector<std::string>& edit :
         {std::vector<std::string>{"append", full, tiny[0]}, {"insert", full, "1", tiny[0]}}) {
        SCOPED_TRACE(edit[0]);
        RunResult refused = RunFlic(dir, edit);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.err, "flic: " + full +
                                   ": a FLIC file holds at most 4000 pages (it has 4000 and would "
                                   "get 1 more)\n");
        EXPECT_EQ(flictest::ReadFile(full), fullBytes);
    }
    // Replacing a page adds none.
    EXPECT_EQ(RunFlic(dir, {"replace", full, "4000", tiny[0]}).exitCode, 0);
}

// --- Damaged files -----------------------------------------------------------------

// What a command wrote at `path`: the bytes of a file, or of every file in
// a folder, by name; nothing when there is nothing.
std::map<std::string, Bytes> Written(const std::string& path) {
    std::map<std::string, Bytes> written;
    std::error_code failed;
    if (fs::is_regular_file(path, failed)) written[""] = flictest::ReadFile(path);
    if (fs::is_directory(path, failed))
        for (const auto& entry : fs::directory_iterator(path))
            written[entry.path().filename().string()] = flictest::ReadFile(entry.path().string());
    return written;
}

// A page that does not decode loses none of the good pages before it:
// decode, export, gif and sheet write those, say in one line which page
// failed and which were written, and exit 1. Pages that start at the failed
// one, or after it, have nothing to write: the error alone, and nothing
// made. A list is written in its order up to the first page that needs the
// failed one.
TEST(HostDamage, APageThatFailsToDecodeKeepsThePagesBeforeIt) {
    TempDir dir;
    Clip clip = MakeClip(20, 8, 4);
    const std::string good = dir.Path("good.flc"), broken = dir.Path("broken.flc");
    flictest::WriteFile(good, clip.bytes);
    flictest::WriteFile(broken, WithUndecodablePage(clip.bytes, 8));
    struct Case {
        std::vector<std::string> arguments; // FILE stands for the file, OUT for the output
        std::string output;
        // The command on the sound file that writes what is expected; none:
        // nothing is written.
        std::vector<std::string> expected;
        int failedPage;
        std::string written; // what the line says of the pages written
    };
    const std::vector<Case> cases = {
        {{"export", "FILE", "OUT"}, "pages", {"--pages", "1-7"}, 8, "; pages 1-7 are written"},
        {{"export", "FILE", "OUT", "--pages", "3-12"}, "pages", {"--pages", "3-7"}, 8,
         "; pages 3-7 are written"},
        {{"export", "FILE", "OUT", "--pages", "7-"}, "pages", {"--pages", "7"}, 8,
         "; page 7 is written"},
        {{"export", "FILE", "OUT", "--pages", "8-12"}, "pages", {}, 8, ""},
        {{"export", "FILE", "OUT", "--pages", "10-"}, "pages", {}, 10, ""},
        {{"export", "FILE", "OUT", "--pages", "9"}, "one.png", {}, 9, ""},
        {{"gif", "FILE", "OUT"}, "clip.gif", {"--pages", "1-7"}, 8, "; pages 1-7 are written"},
        {{"gif", "FILE", "OUT", "--pages", "5-"}, "clip.gif", {"--pages", "5-7"}, 8,
         "; pages 5-7 are written"},
        {{"gif", "FILE", "OUT", "--pages", "12-"}, "clip.gif", {}, 12, ""},
        // Lists: the pages written are named as --pages names them.
        {{"export", "FILE", "OUT", "--pages", "9-1"}, "pages", {"--pages", "1-7"}, 8,
         "; pages 1-7 are written"},
        {{"export", "FILE", "OUT", "--pages", "1,3,5-12"}, "pages", {"--pages", "1,3,5-7"}, 8,
         "; pages 1,3,5-7 are written"},
        {{"gif", "FILE", "OUT", "--pages", "1,3,5-12"}, "clip.gif", {"--pages", "1,3,5-7"}, 8,
         "; pages 1,3,5-7 are written"},
        {{"gif", "FILE", "OUT", "--pages", "5-1,9"}, "clip.gif", {"--pages", "5-1"}, 9,
         "; pages 5-1 are written"},
        // Going forward to page 10, the first asked for, meets page 8.
        {{"gif", "FILE", "OUT", "--pages", "10-1"}, "clip.gif", {}, 8, ""},
        {{"sheet", "FILE", "OUT"}, "sheet.png", {"--pages", "1-7"}, 8, "; pages 1-7 are written"},
        {{"sheet", "FILE", "OUT", "--pages", "2,4,9,3"}, "sheet.png", {"--pages", "2,4"}, 9,
         "; pages 2,4 are written"},
        {{"sheet", "FILE", "OUT", "--pages", "12-"}, "sheet.png", {}, 12, ""},
        {{"palette", "FILE", "OUT", "--page", "9"}, "clip.gpl", {}, 9, ""},
    };
    const std::string failure = "flic: " + broken + ": page 8 of 20 fails to decode (-9: not "
                                                    "an FLI or FLC file, or limits exceeded)";
    for (const Case& test : cases) {
        std::string shown;
        for (const std::string& word : test.arguments) shown += word + " ";
        SCOPED_TRACE(shown);
        TempDir run, expected;
        auto words = [&](const std::string& file, const TempDir& into) {
            std::vector<std::string> arguments;
            for (const std::string& word : test.arguments)
                arguments.push_back(word == "FILE"  ? file
                                    : word == "OUT" ? into.Path(test.output)
                                                    : word);
            return arguments;
        };
        RunResult result = RunFlic(run, words(broken, run));
        EXPECT_EQ(result.exitCode, 1);
        std::string line = failure + test.written + "\n";
        line.replace(line.find("page 8"), 6, "page " + std::to_string(test.failedPage));
        EXPECT_EQ(result.err, line);
        if (test.expected.empty()) {
            EXPECT_TRUE(Tree(run.Root()).empty()) << "something was made";
            continue;
        }
        std::vector<std::string> sound = {test.arguments[0], good, expected.Path(test.output)};
        sound.insert(sound.end(), test.expected.begin(), test.expected.end());
        ASSERT_EQ(RunFlic(expected, sound).exitCode, 0);
        EXPECT_TRUE(Written(run.Path(test.output)) == Written(expected.Path(test.output)))
            << "not the pages before the broken one";
    }

    // decode writes pages 1-7, raw, into a file or down a pipe.
    Bytes raw;
    for (size_t p = 0; p < 7; ++p) {
        flictest::Append(raw, clip.pictures[p].pixels);
        flictest::Append(raw, clip.pictures[p].palette);
    }
    TempDir run;
    RunResult decoded = RunFlic(run, {"decode", broken, "-o", run.Path("clip.raw")});
    EXPECT_EQ(decoded.exitCode, 1);
    EXPECT_EQ(decoded.err, failure + "; pages 1-7 are written\n");
    EXPECT_TRUE(flictest::ReadFile(run.Path("clip.raw")) == raw);
    RunResult piped = RunFlic(run, {"decode", broken});
    EXPECT_EQ(piped.exitCode, 1);
    EXPECT_EQ(piped.err, decoded.err);
    EXPECT_TRUE(Bytes(piped.out.begin(), piped.out.end()) == raw);
    // A list, backwards and forwards: the pages written in its order.
    Bytes listed;
    for (size_t p : {3, 2, 1, 5, 6, 7}) {
        flictest::Append(listed, clip.pictures[p - 1].pixels);
        flictest::Append(listed, clip.pictures[p - 1].palette);
    }
    RunResult list = RunFlic(run, {"decode", broken, "--pages", "3-1,5-12"});
    EXPECT_EQ(list.exitCode, 1);
    EXPECT_EQ(list.err, failure + "; pages 3-1,5-7 are written\n");
    EXPECT_TRUE(Bytes(list.out.begin(), list.out.end()) == listed);
    // A sheet keeps its data: the cells of the pages written.
    RunResult sheet = RunFlic(run, {"sheet", broken, run.Path("sheet.png"), "--pages", "6-9",
                                    "--data", run.Path("sheet.json")});
    EXPECT_EQ(sheet.exitCode, 1);
    EXPECT_EQ(sheet.err, failure + "; pages 6-7 are written\n");
    const std::string data = ReadText(run.Path("sheet.json"));
    EXPECT_NE(data.find("\"broken 7\""), std::string::npos) << data;
    EXPECT_EQ(data.find("\"broken 8\""), std::string::npos) << data;
    fs::remove(run.Path("sheet.png"));
    fs::remove(run.Path("sheet.json"));
    // The blocks reserved for the pages after the damaged one are given back.
    Clip large = MakeClip(40, 320, 200);
    flictest::WriteFile(broken, WithUndecodablePage(large.bytes, 2));
    EXPECT_EQ(RunFlic(run, {"decode", broken, "-o", run.Path("clip.raw")}).exitCode, 1);
    struct stat status {};
    ASSERT_EQ(stat(run.Path("clip.raw").c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 320 * 200 + 768);
    EXPECT_LT(uint64_t(status.st_blocks) * 512, uint64_t(1) << 20) << "blocks of 39 pages kept";
    // A file whose first page fails: nothing to write, nothing made.
    fs::remove(run.Path("clip.raw"));
    flictest::WriteFile(broken, WithUndecodablePage(clip.bytes, 1));
    RunResult first = RunFlic(run, {"decode", broken, "-o", run.Path("clip.raw")});
    EXPECT_EQ(first.exitCode, 1);
    EXPECT_EQ(first.err, "flic: " + broken +
                             ": page 1 of 20 fails to decode (-9: not an FLI or FLC file, or "
                             "limits exceeded)\n");
    EXPECT_TRUE(Tree(run.Root()).empty());
}

// --- Messages ----------------------------------------------------------------------

// A write that fails is told as one, with its system error, wherever the
// kernel finds out: also when a seek or a read writes out its buffer.
TEST(HostMessages, AFailedWriteNamesTheSystemError) {
    TempDir dir;
    Clip clip = MakeClip(6, 64, 48);
    std::vector<std::string> paths = WritePictures(dir, clip.pictures);
    std::string file = dir.Path("clip.flc");
    const std::vector<std::vector<std::string>> edits = {
        {"append", file, paths[0]},
        {"insert", file, "1", paths[0]},
        {"insert", file, "3", paths[0]},
        {"replace", file, "1", paths[5]},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit[0] + " " + edit[2]);
        // The file may grow by a few bytes up to a page: the edit fails.
        for (size_t growth : {size_t(10), size_t(100), size_t(1000), size_t(2000)}) {
            flictest::WriteFile(file, clip.bytes);
            RunResult result = RunFlic(dir, edit, "", {}, clip.bytes.size() + growth);
            if (result.exitCode == 0) continue;
            EXPECT_EQ(result.err, "flic: " + file +
                                      ": -5: a write moved fewer bytes than asked (File too "
                                      "large)\n")
                << growth;
            EXPECT_EQ(flictest::ReadFile(file), clip.bytes);
        }
    }
}

// C0 and C1 controls, in UTF-8 or as raw 8-bit bytes, come out escaped;
// other bytes that are no UTF-8 (a Latin-1 name) stay as they are.
TEST(HostMessages, ControlCharactersInNamesAreEscaped) {
    TempDir dir;
    std::vector<std::string> paths = WritePictures(dir, Pictures(1));
    const std::string name = "a\nb\x1b[2J\t\xc2\x9bz\x9b" "31m\x85\xe9.flc";
    const std::string shown = "a\\nb\\x1b[2J\\t\\u009bz\\x9b" "31m\\x85\xe9.flc";
    std::string file = dir.Path(name);
    flictest::WriteFile(file, Bytes(300, 'x'));
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"info", file}, {"append", file, paths[0]},
          {"create", file, paths[0]}}) {
        RunResult result = RunFlic(dir, arguments);
        EXPECT_EQ(result.exitCode, 1) << arguments[0];
        EXPECT_TRUE(IsOneLine(result.err)) << result.err;
        EXPECT_NE(result.err.find(dir.Path(shown) + ": "), std::string::npos) << result.err;
    }
    // A line of a palette file is quoted in the message, escaped the same way.
    const std::string palette = dir.Path("bad.gpl");
    const std::string line = "\x9b" "2J\xc2\x85\x1b[0m";
    const std::string text = "GIMP Palette\n" + line + "\n";
    flictest::WriteFile(palette, Bytes(text.begin(), text.end()));
    RunResult quoted =
        RunFlic(dir, {"create", dir.Path("new.flc"), paths[0], "--palette", palette});
    EXPECT_EQ(quoted.exitCode, 1);
    EXPECT_EQ(quoted.err, "flic: " + palette +
                              ": a line of the GIMP palette is not a colour: "
                              "'\\x9b" "2J\\u0085\\x1b[0m'\n");
}

TEST(HostMessages, EditsOfAFileWithoutPages) {
    struct Case {
        std::vector<std::string> arguments; // FILE and NEW stand for the paths
        int exitCode;
        const char* message; // standard error, after "flic: FILE: "
        int pagesAfter;
    };
    const std::vector<Case> cases = {
        {{"delete", "FILE", "1"}, 1, "has no pages\n", 0},
        {{"replace", "FILE", "1", "NEW"}, 1, "has no pages\n", 0},
        {{"insert", "FILE", "1", "NEW"}, 1, "has no pages; append adds the first one\n", 0},
        {{"speed", "FILE", "40"}, 0, "", 0},
        {{"append", "FILE", "NEW"}, 0, "", 1},
    };
    TempDir dir;
    // The size of SimpleFlc's header: a picture of another size is refused.
    std::vector<std::string> paths = WritePictures(dir, Pictures(1, 8, 4));
    std::string file = dir.Path("empty.flc");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments[0]);
        // Written anew for each case, since the last one adds a page. Deleting, replacing and
        // inserting need a page to refer to, while changing the delay and appending do not.
        flictest::WriteFile(file, flictest::SimpleFlc({}));
        std::vector<std::string> arguments;
        for (const std::string& word : test.arguments)
            arguments.push_back(word == "FILE" ? file : word == "NEW" ? paths[0] : word);
        RunResult result = RunFlic(dir, arguments);
        EXPECT_EQ(result.exitCode, test.exitCode);
        EXPECT_EQ(result.err, *test.message ? "flic: " + file + ": " + test.message : "");
        RunResult info = RunFlic(dir, {"info", file});
        EXPECT_NE(info.out.find("pages: " + std::to_string(test.pagesAfter) + "\n"),
                  std::string::npos);
    }
}

// --- Limits and ownership ---------------------------------------------------------

TEST(HostLimits, PagesOverThePixelBudgetAreRefusedByEveryCommand) {
    TempDir dir;
    std::vector<std::string> paths = WritePictures(dir, Pictures(1));
    flictest::HeaderFields huge;
    huge.width = 32767;
    huge.height = 32767;
    std::string file = dir.Path("huge.flc");
    Bytes bytes = flictest::Flic(huge, {flictest::Frame({}), flictest::Frame({})});
    flictest::WriteFile(file, bytes);
    const std::vector<std::vector<std::string>> commands = {
        {"info", file},
        {"decode", file, "-o", dir.Path("out.raw")},
        {"export", file, dir.Path("pages")},
        {"gif", file, dir.Path("out.gif")},
        {"stamp", file, dir.Path("out.png")},
        {"append", file, paths[0]},
        {"insert", file, "1", paths[0]},
        {"replace", file, "1", paths[0]},
        {"delete", file, "1"},
        {"speed", file, "40"},
    };
    std::set<std::string> before = Listing(dir.Root());
    for (const auto& arguments : commands) {
        SCOPED_TRACE(arguments[0]);
        RunResult result = RunFlic(dir, arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, "flic: " + file +
                                  ": -9: not an FLI or FLC file, or limits exceeded (pages of "
                                  "32767 x 32767 pixels, over the budget of 268435456; "
                                  "--max-pixels raises it)\n");
        EXPECT_EQ(flictest::ReadFile(file), bytes);
        EXPECT_EQ(Listing(dir.Root()), before);
    }

    // The module reads FLI files of any size: the budget refuses a huge one.
    huge.magic = 0xAF11;
    std::string fli = dir.Path("huge.fli");
    flictest::WriteFile(fli, flictest::Flic(huge, {flictest::Frame({}), flictest::Frame({})}));
    RunResult refused = RunFlic(dir, {"info", fli});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("over the budget of 268435456"), std::string::npos) << refused.err;

    // The budget moves both ways.
    std::string small = dir.Path("small.flc");
    flictest::WriteFile(small, flictest::SimpleFlc(Pictures(1, 64, 64)));
    EXPECT_EQ(RunFlic(dir, {"info", small, "--max-pixels", "4095"}).exitCode, 1);
    EXPECT_EQ(RunFlic(dir, {"info", small, "--max-pixels=4096"}).exitCode, 0);
}

TEST(HostOwnership, AnEditKeepsTheOwnerOrSaysItCannot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
    TempDir dir;
    ASSERT_EQ(chmod(dir.Root().c_str(), 0777), 0);
    Clip clip = MakeClip(2);
    std::vector<std::string> paths = WritePictures(dir, clip.pictures);
    std::string file = dir.Path("clip.flc");
    flictest::WriteFile(file, clip.bytes);
    constexpr uid_t kNobody = 65534;
    constexpr gid_t kNoGroup = 65534;

    // Root keeps another user's file theirs.
    ASSERT_EQ(chown(file.c_str(), kNobody, kNoGroup), 0);
    RunResult kept = RunFlic(dir, {"append", file, paths[0]});
    ASSERT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_EQ(kept.err, "");
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, kNobody);
    EXPECT_EQ(status.st_gid, kNoGroup);

    // A user who may write root's file cannot keep it root's.
    ASSERT_EQ(chown(file.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    if (RunAsNobody(dir, {"--version"}).exitCode != 0)
        GTEST_SKIP() << "flic cannot run as nobody here";
    RunResult changed = RunAsNobody(dir, {"append", file, paths[1]});
    ASSERT_EQ(changed.exitCode, 0) << changed.err;
    EXPECT_EQ(changed.err, "flic: " + file +
                               ": the edited file belongs to nobody:nogroup now, not root:root: "
                               "this user may not set that owner or group\n");
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, kNobody);
    EXPECT_EQ(status.st_mode & 07777, 0666u);
    EXPECT_EQ(PageSequence(dir, file, clip.pictures), (std::vector<int>{0, 1, 0, 1}));
}

// An edit in a folder this user may not write says that it writes a new
// copy beside the file; the file stays as it was.
TEST(HostOwnership, AnEditInAReadOnlyFolderSaysWhyItCannot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run flic as another user";
    TempDir dir;
    ASSERT_EQ(chmod(dir.Root().c_str(), 0755), 0);
    Clip clip = MakeClip(2);
    std::vector<std::string> paths = WritePictures(dir, clip.pictures);
    std::string file = dir.Path("clip.flc");
    flictest::WriteFile(file, clip.bytes);
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    for (const std::string& path : paths) ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    if (RunAsNobody(dir, {"--version"}).exitCode != 0)
        GTEST_SKIP() << "flic cannot run as nobody here";
    RunResult refused = RunAsNobody(dir, {"append", file, paths[0]});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "flic: " + file +
                               ": an edit writes a new copy beside the file, and its folder " +
                               dir.Root() + " is not writable: Permission denied\n");
    EXPECT_EQ(flictest::ReadFile(file), clip.bytes);
}

// --force replaces a file as an edit does: the new one keeps its mode,
// owner and group, and a file this user could not edit is not replaced.
TEST(HostOwnership, ForceKeepsTheModeAndOwnerOfWhatItReplaces) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
    TempDir dir;
    ASSERT_EQ(chmod(dir.Root().c_str(), 0777), 0);
    Clip clip = MakeClip(2);
    std::vector<std::string> paths = WritePictures(dir, clip.pictures);
    std::string in = dir.Path("in.flc"), out = dir.Path("out.flc");
    flictest::WriteFile(in, clip.bytes);
    constexpr uid_t kNobody = 65534;
    constexpr gid_t kNoGroup = 65534;
    for (const std::vector<std::string>& forced :
         {std::vector<std::string>{"create", out, paths[0], "--force"},
          {"convert", in, out, "--force"}}) {
        SCOPED_TRACE(forced[0]);
        flictest::WriteFile(out, clip.bytes);
        ASSERT_EQ(chown(out.c_str(), kNobody, kNoGroup), 0);
        ASSERT_EQ(chmod(out.c_str(), 0604), 0);
        RunResult result = RunFlic(dir, forced);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        struct stat status {};
        ASSERT_EQ(stat(out.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0604u);
        EXPECT_EQ(status.st_uid, kNobody);
        EXPECT_EQ(status.st_gid, kNoGroup);
    }
    // Root's file, which nobody may not write, stays root's.
    ASSERT_EQ(chown(out.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(out.c_str(), 0644), 0);
    Bytes before = flictest::ReadFile(out);
    for (const std::string& path : paths) ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    if (RunAsNobody(dir, {"--version"}).exitCode != 0)
        GTEST_SKIP() << "flic cannot run as nobody here";
    RunResult refused = RunAsNobody(dir, {"create", "--force", out, paths[1]});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "flic: " + out +
                               ": this user may not change it, so --force does not replace it "
                               "(Permission denied)\n");
    EXPECT_EQ(flictest::ReadFile(out), before);
}

} // namespace
