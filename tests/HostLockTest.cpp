// The flic program keeps edits of one file apart: a second edit waits for
// the lock of the first (or fails at once with --no-wait) and loses
// nothing, and readers see one version while edits rename new ones in.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HostRun.h"
#include "HostSafety.h"
#include "support/TestSupport.h"

namespace {

using flictest::Bytes;
using flictest::TempDir;
using flictest::TestImage;
using namespace hosttest;

// Whether the process `pid` has not ended yet.
bool StillRunning(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

// --- Locking ----------------------------------------------------------------------

TEST(HostLock, ConcurrentEditsLoseNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> first, second; // FILE and NEW3, NEW4 stand for the paths
        std::set<std::vector<int>> outcomes;     // the page sequences of both orders
    };
    const std::vector<Case> cases = {
        {"append + append", {"append", "FILE", "NEW3"}, {"append", "FILE", "NEW4"},
         {{0, 1, 2, 3, 4}, {0, 1, 2, 4, 3}}},
        {"append + delete", {"append", "FILE", "NEW3"}, {"delete", "FILE", "1"}, {{1, 2, 3}}},
        {"insert + replace", {"insert", "FILE", "2", "NEW3"}, {"replace", "FILE", "3", "NEW4"},
         {{0, 3, 4, 2}, {0, 3, 1, 4}}},
    };
    const int rounds = flictest::CountFromEnvironment("FLIC_PAIR_ROUNDS", 5);
    TempDir dir, firstRun, secondRun;
    Clip clip = MakeClip(5);
    std::vector<std::string> paths = WritePictures(dir, clip.pictures);
    std::string file = dir.Path("clip.flc");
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
            flictest::WriteFile(file, threePages);
            pid_t first = Start(firstRun, fill(test.first), "", {});
            pid_t second = Start(secondRun, fill(test.second), "", {});
            RunResult a = Finish(firstRun, first), b = Finish(secondRun, second);
            ASSERT_EQ(a.exitCode, 0) << a.err;
            ASSERT_EQ(b.exitCode, 0) << b.err;
            lost += !test.outcomes.count(PageSequence(dir, file, clip.pictures));
        }
        EXPECT_EQ(lost, 0) << "of " << rounds << " pairs";
    }
    EXPECT_EQ(Listing(dir.Root()).size(), paths.size() + 1) << "a working copy was left behind";
}

TEST(HostLock, WaitsSilentlyThenEditsTheFileThatReplacedTheLockedOne) {
    TempDir dir;
    Clip clip = MakeClip(4);
    std::vector<std::string> paths = WritePictures(dir, clip.pictures);
    std::string file = dir.Path("clip.flc");
    flictest::WriteFile(file, flictest::SimpleFlc({clip.pictures[0]}));
    HeldLock lock(file);
    pid_t pid = Start(dir, {"append", file, paths[3]}, "", {});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(StillRunning(pid)) << "the append did not wait for the lock";
    // The edit holding the lock puts its result in place, then lets go.
    std::string result = dir.Path("result.flc");
    flictest::WriteFile(result, flictest::SimpleFlc({clip.pictures[1], clip.pictures[2]}));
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
    pid_t pid = StartOnTerminal(dir, reader, terminal, false,
                                Preloading(FLIC_STOP_AT_FIRST_READ_PATH));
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

} // namespace
