// flic append, insert, replace and delete, run as a user runs them: the
// pages they leave, the postage stamp, pictures of another size, and files
// left as they were when an edit fails.
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "HostRun.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using flictest::Bytes;
using flictest::TempDir;
using flictest::TestImage;
using namespace hosttest;

TEST(HostEdit, CommandsChangeThePageSequence) {
    struct Case {
        std::vector<std::string> arguments; // FILE is inserted after the command
        std::vector<int> pages;             // picture per page afterwards; 3 is the new one
    };
    const std::vector<Case> cases = {
        {{"append", "NEW"}, {0, 1, 2, 3}},
        {{"append", "NEW", "FIRST", "NEW"}, {0, 1, 2, 3, 0, 3}},
        {{"insert", "1", "NEW"}, {3, 0, 1, 2}},
        {{"insert", "2", "NEW"}, {0, 3, 1, 2}},
        {{"insert", "4", "NEW"}, {0, 1, 2, 3}},
        {{"replace", "1", "NEW"}, {3, 1, 2}},
        {{"replace", "2", "NEW", "--bottom-up"}, {0, 3, 2}},
        {{"replace", "3", "NEW"}, {0, 1, 3}},
        {{"delete", "1"}, {1, 2}},
        {{"delete", "2"}, {0, 2}},
        {{"delete", "3"}, {0, 1}},
    };
    TempDir dir;
    std::vector<TestImage> pictures = Pictures(4);
    std::vector<std::string> paths = WritePictures(dir, pictures);
    for (const Case& test : cases) {
        std::string file = dir.Path("edit.flc");
        fs::remove(file);
        ASSERT_EQ(RunFlic(dir, {"create", file, paths[0], paths[1], paths[2]}).exitCode, 0);
        chmod(file.c_str(), 0640);
        std::vector<std::string> arguments{test.arguments[0], file};
        for (size_t i = 1; i < test.arguments.size(); ++i)
            arguments.push_back(test.arguments[i] == "NEW"     ? paths[3]
                                : test.arguments[i] == "FIRST" ? paths[0]
                                                               : test.arguments[i]);
        std::string shown;
        for (const std::string& word : test.arguments) shown += word + " ";
        SCOPED_TRACE(shown);
        std::set<std::string> before = Listing(dir.Root());
        RunResult result = RunFlic(dir, arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        ExpectPages(dir, file, pictures, test.pages);
        EXPECT_EQ(Listing(dir.Root()), before) << "a temporary file was left behind";
        struct stat status {};
        ASSERT_EQ(stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0640u) << "the edited file keeps its permissions";
    }
}

// An edit that writes a new page 1 into a file with a postage stamp gives
// it a stamp of the new page 1, unless --no-stamp drops it; a file without
// a stamp gets none.
TEST(HostEdit, PageOneEditsKeepThePostageStamp) {
    TempDir dir;
    std::vector<TestImage> pictures = Pictures(4, 40, 30);
    std::vector<std::string> paths = WritePictures(dir, pictures);
    // The stamp that create --stamp makes of picture `p`.
    auto stampOf = [&](size_t p) {
        std::string one = dir.Path("one.flc"), png = dir.Path("one.png");
        fs::remove(one);
        EXPECT_EQ(RunFlic(dir, {"create", one, paths[p], "--stamp"}).exitCode, 0);
        EXPECT_EQ(RunFlic(dir, {"stamp", one, png}).exitCode, 0);
        return flictest::ReadFile(png);
    };
    struct Case {
        std::vector<std::string> arguments; // after the command's FILE
        bool stamped;                       // the file has a stamp before
        std::vector<int> pages;             // picture per page afterwards; 3 is the new one
        int stampOf;                        // the picture the stamp shows; -1: no stamp
    };
    const std::vector<Case> cases = {
        {{"replace", "1", "NEW"}, true, {3, 1, 2}, 3},
        {{"insert", "1", "NEW"}, true, {3, 0, 1, 2}, 3},
        {{"delete", "1"}, true, {1, 2}, 1},
        {{"replace", "2", "NEW"}, true, {0, 3, 2}, 0},
        {{"replace", "1", "NEW", "--no-stamp"}, true, {3, 1, 2}, -1},
        {{"insert", "1", "NEW", "--no-stamp"}, true, {3, 0, 1, 2}, -1},
        {{"delete", "1", "--no-stamp"}, true, {1, 2}, -1},
        {{"replace", "1", "NEW"}, false, {3, 1, 2}, -1},
        {{"delete", "1"}, false, {1, 2}, -1},
    };
    for (const Case& test : cases) {
        std::string shown = test.stamped ? "stamped: " : "unstamped: ";
        for (const std::string& word : test.arguments) shown += word + " ";
        SCOPED_TRACE(shown);
        std::string file = dir.Path("edit.flc");
        fs::remove(file);
        std::vector<std::string> create{"create", file, paths[0], paths[1], paths[2]};
        if (test.stamped) create.push_back("--stamp");
        ASSERT_EQ(RunFlic(dir, create).exitCode, 0);
        std::vector<std::string> arguments{test.arguments[0], file};
        for (size_t i = 1; i < test.arguments.size(); ++i)
            arguments.push_back(test.arguments[i] == "NEW" ? paths[3] : test.arguments[i]);
        RunResult result = RunFlic(dir, arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        ExpectPages(dir, file, pictures, test.pages);
        RunResult stamp = RunFlic(dir, {"stamp", file, dir.Path("stamp.png")});
        if (test.stampOf < 0) {
            EXPECT_EQ(stamp.exitCode, 1);
            EXPECT_NE(stamp.err.find(": -65: "), std::string::npos) << stamp.err;
        } else {
            ASSERT_EQ(stamp.exitCode, 0) << stamp.err;
            EXPECT_TRUE(flictest::ReadFile(dir.Path("stamp.png")) ==
                        stampOf(size_t(test.stampOf)))
                << "the stamp is not of picture " << test.stampOf;
        }
    }
}

// An FLI file takes no new stamp (the module saves no page into one): its
// stamp goes with page 1, and the delete says so.
TEST(HostEdit, DeletingPageOneOfAStampedFliDropsTheStamp) {
    TempDir dir;
    std::vector<TestImage> pictures = Pictures(3, 40, 30);
    std::vector<std::string> paths = WritePictures(dir, pictures);
    std::string file = dir.Path("stamped.fli");
    ASSERT_EQ(RunFlic(dir, {"create", dir.Path("stamped.flc"), paths[0], paths[1], paths[2],
                            "--stamp"})
                  .exitCode,
              0);
    Bytes bytes = flictest::ReadFile(dir.Path("stamped.flc"));
    bytes[4] = 0x11; // the FLI magic, 0xAF11
    flictest::WriteFile(file, bytes);
    RunResult result = RunFlic(dir, {"delete", file, "1"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("the postage stamp goes with page 1"), std::string::npos)
        << result.err;
    ExpectPages(dir, file, pictures, {1, 2});
    RunResult stamp = RunFlic(dir, {"stamp", file, dir.Path("stamp.png")});
    EXPECT_EQ(stamp.exitCode, 1);
    EXPECT_NE(stamp.err.find(": -65: "), std::string::npos) << stamp.err;
}

// The only page of a file goes only with --force.
TEST(HostEdit, DeletingTheOnlyPageNeedsForce) {
    TempDir dir;
    std::vector<std::string> paths = WritePictures(dir, Pictures(1));
    std::string file = dir.Path("one.flc");
    ASSERT_EQ(RunFlic(dir, {"create", file, paths[0]}).exitCode, 0);
    Bytes before = flictest::ReadFile(file);
    RunResult refused = RunFlic(dir, {"delete", file, "1"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "flic: " + file +
                               ": page 1 is its only page: deleting it leaves a file of no pages, "
                               "which other programs refuse (--force deletes it)\n");
    EXPECT_EQ(flictest::ReadFile(file), before);
    RunResult forced = RunFlic(dir, {"delete", file, "1", "--force"});
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_NE(RunFlic(dir, {"info", file}).out.find("pages: 0\n"), std::string::npos);
}

// A picture whose column x holds index x + 1 (its palette that of
// Pictures), `width` x `height`.
TestImage Columns(int width, int height) {
    TestImage image = Pictures(1, width, height)[0];
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.pixels[size_t(y * width + x)] = uint8_t(x + 1);
    return image;
}

TEST(HostEdit, PicturesOfAnotherSizeAreRefusedUnlessResized) {
    constexpr int kSide = 8; // the file's pages are 8 x 8
    TempDir dir;
    std::vector<std::string> paths = WritePictures(dir, Pictures(2, kSide, kSide));
    WritePalettePng(dir.Path("wide.png"), Columns(2 * kSide, kSide));
    WritePalettePng(dir.Path("tall.png"), Columns(kSide, 2 * kSide));
    const std::string file = dir.Path("a.flc");
    struct Edit {
        std::vector<std::string> arguments; // the picture last
        int page;                           // where the picture lands
    };
    const std::vector<Edit> edits = {
        {{"append", file}, 3}, {{"insert", file, "1"}, 1}, {{"replace", file, "2"}, 2}};
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.arguments[0]);
        ASSERT_EQ(RunFlic(dir, {"create", "--force", file, paths[0], paths[1]}).exitCode, 0);
        Bytes original = flictest::ReadFile(file);
        std::vector<std::string> arguments = edit.arguments;
        arguments.push_back(dir.Path("wide.png"));
        RunResult refused = RunFlic(dir, arguments);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_TRUE(IsOneLine(refused.err)) << refused.err;
        EXPECT_NE(refused.err.find("16 x 8 pixels, but the pages are 8 x 8"), std::string::npos)
            << refused.err;
        EXPECT_EQ(flictest::ReadFile(file), original);

        arguments.insert(arguments.end(), {"--resize", "fill"});
        RunResult filled = RunFlic(dir, arguments);
        ASSERT_EQ(filled.exitCode, 0) << filled.err;
        std::vector<RawPage> pages = SplitPages(RunFlic(dir, {"decode", file}).out, kSide, kSide);
        ASSERT_GE(pages.size(), size_t(edit.page));
        // The middle 8 columns, 5 to 12.
        const Bytes& pixels = pages[size_t(edit.page - 1)].pixels;
        for (int x = 0; x < kSide; ++x) EXPECT_EQ(pixels[size_t(x)], 5 + x);
    }

    // create: page 1 sets the size; fit letterboxes on colour 0, fill cuts
    // the overhang, stretch squeezes.
    auto page = [&](const char* picture, const char* resize) {
        std::vector<std::string> arguments{"create", "--force", file, paths[0],
                                           dir.Path(picture)};
        if (*resize) arguments.insert(arguments.end(), {"--resize", resize});
        RunResult created = RunFlic(dir, arguments);
        EXPECT_EQ(created.exitCode, *resize ? 0 : 1) << created.err;
        if (created.exitCode != 0) return Bytes();
        std::vector<RawPage> pages = SplitPages(RunFlic(dir, {"decode", file}).out, kSide, kSide);
        return pages.size() == 2 ? pages[1].pixels : Bytes();
    };
    EXPECT_EQ(page("wide.png", ""), Bytes()) << "refused without --resize";
    // wide: 8 x 4 in the middle rows, each column taking every other one.
    Bytes fit = page("wide.png", "fit");
    ASSERT_EQ(fit.size(), size_t(kSide * kSide));
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            EXPECT_EQ(fit[size_t(y * kSide + x)], y < 2 || y >= 6 ? 0 : 2 * x + 2) << x << "," << y;
    // tall: 4 x 8 in the middle columns, each taking every other column.
    Bytes tallFit = page("tall.png", "fit");
    ASSERT_EQ(tallFit.size(), size_t(kSide * kSide));
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            EXPECT_EQ(tallFit[size_t(y * kSide + x)], x < 2 || x >= 6 ? 0 : 2 * (x - 2) + 2)
                << x << "," << y;
    Bytes tallFill = page("tall.png", "fill");
    ASSERT_EQ(tallFill.size(), size_t(kSide * kSide));
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) EXPECT_EQ(tallFill[size_t(y * kSide + x)], x + 1);
    // stretch: all 8 rows, the columns taken from across the picture.
    Bytes stretched = page("wide.png", "stretch");
    ASSERT_EQ(stretched.size(), size_t(kSide * kSide));
    for (int y = 0; y < kSide; ++y) {
        EXPECT_LE(stretched[size_t(y * kSide)], 2);
        EXPECT_GE(stretched[size_t(y * kSide + kSide - 1)], 15);
    }
}

TEST(HostEdit, PageOutsideTheFileIsRefused) {
    TempDir dir;
    std::vector<TestImage> pictures = Pictures(2);
    std::vector<std::string> paths = WritePictures(dir, pictures);
    std::string file = dir.Path("a.flc");
    ASSERT_EQ(RunFlic(dir, {"create", file, paths[0], paths[1]}).exitCode, 0);
    Bytes original = flictest::ReadFile(file);
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"replace", file, "3", paths[0]},
                                               {"insert", file, "4", paths[0]},
                                               {"delete", file, "3"}}) {
        RunResult result = RunFlic(dir, arguments);
        EXPECT_EQ(result.exitCode, 2) << arguments[0];
        EXPECT_TRUE(IsOneLine(result.err)) << result.err;
        EXPECT_EQ(flictest::ReadFile(file), original) << arguments[0];
    }
}

TEST(HostEdit, FailedEditLeavesTheFileAsItWas) {
    std::vector<TestImage> pictures = Pictures(3, 8, 4);
    Bytes flc = flictest::SimpleFlc(pictures);
    Bytes text(300, 'x');
    // Page 2's frame cut short: replaying it fails.
    size_t secondFrame = flictest::Get32(flc, 128 + 0) + 128;
    Bytes cut(flc.begin(), flc.begin() + long(secondFrame + 30));
    struct Case {
        const char* name;
        Bytes file;
        std::vector<std::string> arguments; // FILE stands for the file, NEW for a picture
        const char* code;
        rlim_t fileSizeLimit = 0;
    };
    const std::vector<Case> cases = {
        {"append to text", text, {"append", "FILE", "NEW"}, "-9"},
        {"delete from text", text, {"delete", "FILE", "1"}, "-9"},
        {"delete before a cut frame", cut, {"delete", "FILE", "1"}, "-7"},
        {"append to a cut file", cut, {"append", "FILE", "NEW"}, "-7"},
        // The disk fills up while the module writes: only the copy is half written.
        {"append onto a full disk", flc, {"append", "FILE", "NEW"}, "-5", flc.size() + 100},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TempDir dir;
        WritePalettePng(dir.Path("new.png"), pictures[0]);
        std::string file = dir.Path("clip.flc");
        flictest::WriteFile(file, test.file);
        std::vector<std::string> arguments;
        for (const std::string& word : test.arguments)
            arguments.push_back(word == "FILE" ? file : word == "NEW" ? dir.Path("new.png") : word);
        std::set<std::string> before = Listing(dir.Root());
        RunResult result = RunFlic(dir, arguments, "", {}, test.fileSizeLimit);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(IsOneLine(result.err)) << result.err;
        EXPECT_EQ(result.err.rfind("flic: " + file + ": " + test.code + ": ", 0), 0u) << result.err;
        EXPECT_EQ(flictest::ReadFile(file), test.file);
        EXPECT_EQ(Listing(dir.Root()), before);
    }
}

} // namespace
