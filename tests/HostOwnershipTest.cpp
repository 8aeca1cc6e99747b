// An edit, or --force, keeps the owner, group and mode of the file it
// replaces, or says why it cannot; run as root, with flic run as nobody.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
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
