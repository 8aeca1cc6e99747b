// The limits flic holds to before the work: streams that cannot be FLIC
// files, threads that cannot start, every picture's start checked first,
// the page limit and the pixel budget.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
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

} // namespace
