// What flic writes never destroys what was there: outputs never write
// through a link or replace a pipe, take no input's place, replace a file
// of another kind only with --force, are checked before the work and put
// in place only when complete; an interrupted export or demo takes back
// what it made.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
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

// The pages an export has put into `folder` so far.
int PagesIn(const std::string& folder) {
    int pages = 0;
    std::error_code failed;
    for (auto it = fs::directory_iterator(folder, failed);
         !failed && it != fs::directory_iterator(); it.increment(failed))
        pages += it->path().filename().string().rfind("page-", 0) == 0;
    return pages;
}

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

} // namespace
