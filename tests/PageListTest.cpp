// Page lists (--pages 1,3,5-9, 9-1, 25-) as decode and export take them:
// the pages come in the list's order, each as the file shows it, however
// far back the order goes; a page the file does not have is refused by
// name. Export names each file by its page (or by --name) and enlarges it
// with --scale; Pillow reads what it writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "HostRun.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace hosttest;

// Six pages of an odd size, each with a palette of its own.
constexpr int kWidth = 13, kHeight = 7;

std::string MakeFile(const TempDir& dir, const std::vector<TestImage>& pictures) {
    const std::string file = dir.Path("six.flc");
    std::vector<std::string> arguments{"create", file};
    for (const std::string& path : WritePictures(dir, pictures)) arguments.push_back(path);
    EXPECT_EQ(RunFlic(dir, arguments).exitCode, 0);
    return file;
}

// The picture each page of `raw` (decode output) shows, -1 for none.
std::vector<int> Shown(const std::string& raw, const std::vector<TestImage>& pictures) {
    std::vector<int> shown;
    for (const RawPage& page : SplitPages(raw, kWidth, kHeight)) {
        int found = -1;
        for (size_t i = 0; i < pictures.size(); ++i)
            if (pictures[i].pixels == page.pixels && pictures[i].palette == page.palette)
                found = int(i);
        shown.push_back(found);
    }
    return shown;
}

TEST(PageList, DecodeGivesThePagesInTheListsOrder) {
    TempDir dir;
    const std::vector<TestImage> pictures = Pictures(6, kWidth, kHeight);
    const std::string file = MakeFile(dir, pictures);
    struct Case {
        const char* pages;
        std::vector<int> shown;
    };
    // Backwards, repeated and jumping back: each page from the file played
    // forward once, the ones asked again kept aside meanwhile.
    for (const Case& test : {Case{"1,3,5-6", {0, 2, 4, 5}}, Case{"6-1", {5, 4, 3, 2, 1, 0}},
                             Case{"2,2,1", {1, 1, 0}}, Case{"4-,1", {3, 4, 5, 0}},
                             Case{"-2,5-4", {0, 1, 4, 3}}, Case{" 3 , 1", {2, 0}},
                             Case{"6-4,1-6,2", {5, 4, 3, 0, 1, 2, 3, 4, 5, 1}}}) {
        SCOPED_TRACE(test.pages);
        RunResult decoded = RunFlic(dir, {"decode", file, "--pages", test.pages});
        ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
        EXPECT_EQ(Shown(decoded.out, pictures), test.shown);
    }
}

TEST(PageList, PagesPastTheLastAreRefusedByName) {
    TempDir dir;
    const std::string file = MakeFile(dir, Pictures(6, kWidth, kHeight));
    struct Case {
        const char* pages;
        const char* message;
    };
    for (const Case& test : {Case{"1,9", "page 9 is not within 1-6"},
                             Case{"7-1", "pages 7-1 are not all within 1-6"},
                             Case{"2,8-", "page 8 is not within 1-6"},
                             Case{"3,-7", "pages 1-7 are not all within 1-6"}}) {
        SCOPED_TRACE(test.pages);
        RunResult refused = RunFlic(dir, {"decode", file, "--pages", test.pages, "-o",
                                          dir.Path("out.raw")});
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_EQ(refused.err, "flic: " + file + ": " + test.message + "\n");
        EXPECT_FALSE(fs::exists(dir.Path("out.raw")));
    }
}

TEST(PageList, APageThatCannotBeReadIsNamedWhereverTheOrderAsksForIt) {
    TempDir dir;
    Bytes whole = flictest::SimpleFlc(Pictures(6, kWidth, kHeight));
    // Cut inside page 4's frame: going forward to page 6 for 6-1 meets it
    // first, on the way.
    size_t at = 128;
    for (int page = 1; page < 4; ++page) at += flictest::Get32(whole, at);
    flictest::WriteFile(dir.Path("cut.flc"), Bytes(whole.begin(), whole.begin() + long(at + 20)));
    RunResult failed = RunFlic(dir, {"decode", dir.Path("cut.flc"), "--pages", "6-1"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(IsOneLine(failed.err)) << failed.err;
    EXPECT_NE(failed.err.find("page 4 of 6 fails to decode"), std::string::npos) << failed.err;
    // Page 6, the first asked for, needs page 4: nothing is written.
    EXPECT_EQ(failed.out, "");
}

TEST(PageList, PagesKeptAsideNeedTheTemporaryFolderOnly) {
    TempDir dir;
    const std::vector<TestImage> pictures = Pictures(3, kWidth, kHeight);
    const std::string file = MakeFile(dir, pictures);
    const std::vector<std::string> nowhere = {"TMPDIR=" + dir.Path("missing")};
    RunResult backwards = RunFlic(dir, {"decode", file, "--pages", "3-1"}, "", nowhere);
    EXPECT_EQ(backwards.exitCode, 1);
    EXPECT_TRUE(IsOneLine(backwards.err)) << backwards.err;
    EXPECT_NE(backwards.err.find("temporary file"), std::string::npos) << backwards.err;
    // Forward, nothing is kept aside.
    RunResult forward = RunFlic(dir, {"decode", file, "--pages", "1,3"}, "", nowhere);
    ASSERT_EQ(forward.exitCode, 0) << forward.err;
    EXPECT_EQ(Shown(forward.out, pictures), (std::vector<int>{0, 2}));
}

TEST(ExportNames, APatternNamesEachPageByItsNumber) {
    TempDir dir;
    const std::vector<TestImage> pictures = Pictures(3, kWidth, kHeight);
    const std::string file = MakeFile(dir, pictures);
    struct Case {
        const char* pattern;
        std::set<std::string> files;
    };
    // Order and repeats of the list change nothing: each page once.
    for (const Case& test :
         {Case{"walk-%03d.png", {"walk-001.png", "walk-003.png"}},
          Case{"%d.PNG", {"1.PNG", "3.PNG"}}, Case{"f%4d.png", {"f   1.png", "f   3.png"}},
          Case{"100%%-%d.png", {"100%-1.png", "100%-3.png"}},
          Case{"%01d-x.png", {"1-x.png", "3-x.png"}}}) {
        SCOPED_TRACE(test.pattern);
        const std::string folder = dir.Path("named");
        fs::remove_all(folder);
        RunResult exported =
            RunFlic(dir, {"export", file, folder, "--pages", "3,1,3", "--name", test.pattern});
        ASSERT_EQ(exported.exitCode, 0) << exported.err;
        EXPECT_EQ(Listing(folder), test.files);
    }
    RunResult refused = RunFlic(dir, {"export", file, dir.Path("x"), "--name", "a/%d.png"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("holds a '/'"), std::string::npos) << refused.err;
}

// Pillow compares every scaled page with its page enlarged by nearest
// neighbour, in RGB: pixels and palette both.
constexpr const char* kCompareScaledScript = R"(
import sys
from PIL import Image
raw, width, height, scale = sys.argv[1], *map(int, sys.argv[2:5])
for name, (indices, palette) in zip(sys.argv[5:], raw_pages(raw, width, height)):
    want = Image.frombytes('P', (width, height), indices)
    want.putpalette(palette)
    want = want.convert('RGB').resize((width * scale, height * scale), Image.NEAREST)
    shown = Image.open(name)
    print(name, shown.size == want.size and shown.convert('RGB').tobytes() == want.tobytes())
)";

TEST(ExportScale, EveryPixelBecomesASquare) {
    TempDir dir;
    const std::string file = MakeFile(dir, Pictures(3, kWidth, kHeight));
    RunResult exported =
        RunFlic(dir, {"export", file, dir.Path("big"), "--scale", "3", "--pages", "2-3"});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    RunResult one = RunFlic(dir, {"export", file, dir.Path("one.png"), "--scale", "5",
                                  "--pages", "1"});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    const std::string python = PythonWithPillow(dir);
    if (python.empty()) GTEST_SKIP() << "no Python with Pillow";
    RunFlic(dir, {"decode", file, "--pages", "2-3", "-o", dir.Path("two.raw")});
    RunResult compared = RunPython(dir, python, kCompareScaledScript,
                                   {dir.Path("two.raw"), std::to_string(kWidth),
                                    std::to_string(kHeight), "3", dir.Path("big/page-0002.png"),
                                    dir.Path("big/page-0003.png")});
    EXPECT_EQ(compared.out, dir.Path("big/page-0002.png") + " True\n" +
                                dir.Path("big/page-0003.png") + " True\n")
        << compared.err;
    RunFlic(dir, {"decode", file, "--pages", "1", "-o", dir.Path("first.raw")});
    compared = RunPython(dir, python, kCompareScaledScript,
                         {dir.Path("first.raw"), std::to_string(kWidth), std::to_string(kHeight),
                          "5", dir.Path("one.png")});
    EXPECT_EQ(compared.out, dir.Path("one.png") + " True\n") << compared.err;

    // A scaled page over the pixel budget is refused before anything is written.
    RunResult over = RunFlic(dir, {"export", file, dir.Path("huge"), "--scale", "64",
                                   "--max-pixels", "100000"});
    EXPECT_EQ(over.exitCode, 1);
    EXPECT_EQ(over.err, "flic: " + file +
                            ": --scale 64 makes pages of 832 x 448 pixels, over the budget of "
                            "100000; --max-pixels raises it\n");
    EXPECT_FALSE(fs::exists(dir.Path("huge")));
}

} // namespace
