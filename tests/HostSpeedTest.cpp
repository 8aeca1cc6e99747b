// The delay between pages, run as a user sets it: create --speed and
// --fps, edits that keep it, and the speed command, in FLC and FLI files.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "HostRun.h"
#include "support/TestSupport.h"

namespace {

using flictest::Bytes;
using flictest::TempDir;
using flictest::TestImage;
using namespace hosttest;

// Reads the delay back from the file's own bytes and, after an edit, from info as well. The edited
// files start at 40 ms and not at the default 70, so an edit that wrote the default would show.
TEST(HostSpeed, CreateRecordsTheDelayAndEditsKeepIt) {
    TempDir dir;
    std::vector<TestImage> pictures = Pictures(4);
    std::vector<std::string> paths = WritePictures(dir, pictures);
    std::string plain = dir.Path("plain.flc");
    ASSERT_EQ(RunFlic(dir, {"create", plain, paths[0], paths[1]}).exitCode, 0);
    EXPECT_EQ(SpeedField(flictest::ReadFile(plain)), 70u) << "the default delay";
    // With - as the output name the FLC comes back on standard output, so the same field is read
    // from the captured bytes instead of from a file.
    RunResult piped = RunFlic(dir, {"create", "-", paths[0], "--speed", "25"});
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(SpeedField(Bytes(piped.out.begin(), piped.out.end())), 25u);

    // Replacing the last page and appending rebuild the ring frame; the others
    // move the frames behind the page.
    const std::vector<std::vector<std::string>> edits = {
        {"append", "NEW"},      {"insert", "1", "NEW"}, {"insert", "3", "NEW"},
        {"replace", "1", "NEW"}, {"replace", "3", "NEW"}, {"delete", "1"},
        {"delete", "3"},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit[0] + " " + edit[1]);
        std::string file = dir.Path("timed.flc");
        // --force is needed from the second round on, when timed.flc is still there from the edit
        // before. Three fresh pages keep page 3 the last one for each edit.
        ASSERT_EQ(RunFlic(dir, {"create", "--force", file, paths[0], paths[1], paths[2],
                                "--speed", "40"})
                      .exitCode,
                  0);
        // The file name goes in after the command and NEW becomes the fourth picture: {"insert",
        // "1", "NEW"} runs as insert timed.flc 1 with paths[3].
        std::vector<std::string> arguments{edit[0], file};
        for (size_t i = 1; i < edit.size(); ++i)
            arguments.push_back(edit[i] == "NEW" ? paths[3] : edit[i]);
        RunResult edited = RunFlic(dir, arguments);
        ASSERT_EQ(edited.exitCode, 0) << edited.err;
        EXPECT_EQ(SpeedField(flictest::ReadFile(file)), 40u);
        RunResult info = RunFlic(dir, {"info", file});
        EXPECT_NE(info.out.find("frame delay: 40 ms\n"), std::string::npos) << info.out;
    }
}

// --fps N records 1000/N ms, to the nearest whole millisecond (halves up),
// and says so when that is not exact.
TEST(HostSpeed, FpsRecordsTheNearestWholeMillisecond) {
    TempDir dir;
    std::vector<std::string> paths = WritePictures(dir, Pictures(2));
    struct Case {
        const char* rate;
        uint32_t delay;
        const char* note; // "" for none
    };
    // 25, 1000 and 1 divide 1000 evenly and bring no note. 1000 / 30 is 33.33, so 33, and 1000 /
    // 33 gives the 30.30 in the note; 1000 / 16 is exactly 62.5 and goes up to 63. The order
    // matters: the last case leaves a 63 ms file for the convert below.
    for (const Case& test :
         {Case{"25", 40, ""}, Case{"1000", 1, ""}, Case{"1", 1000, ""},
          Case{"30", 33, "--fps 30 is a page every 33.33 ms; FLIC files count whole "
                         "milliseconds, so 33 ms is recorded (30.30 pages a second)"},
          Case{"16", 63, "--fps 16 is a page every 62.50 ms; FLIC files count whole "
                         "milliseconds, so 63 ms is recorded (15.87 pages a second)"}}) {
        SCOPED_TRACE(test.rate);
        const std::string file = dir.Path("paced.flc");
        RunResult made =
            RunFlic(dir, {"create", "--force", file, paths[0], paths[1], "--fps", test.rate});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        EXPECT_EQ(SpeedField(flictest::ReadFile(file)), test.delay);
        EXPECT_EQ(made.err, *test.note ? "flic: " + file + ": " + test.note + "\n" : "");
    }
    // convert records the rate asked instead of the file's, append sets the
    // file's for every page.
    const std::string file = dir.Path("paced.flc");
    // paced.flc still holds 63 ms from the last case; 10 pages a second make it 100 ms in the
    // copy.
    RunResult converted = RunFlic(dir, {"convert", file, dir.Path("ten.flc"), "--fps", "10"});
    ASSERT_EQ(converted.exitCode, 0) << converted.err;
    EXPECT_EQ(SpeedField(flictest::ReadFile(dir.Path("ten.flc"))), 100u);
    // The delay is one field for the whole file, so going from 100 to 50 ms changes the pace of
    // the two older pages along with the new third one.
    RunResult appended = RunFlic(dir, {"append", dir.Path("ten.flc"), paths[0], "--fps", "20"});
    ASSERT_EQ(appended.exitCode, 0) << appended.err;
    EXPECT_EQ(SpeedField(flictest::ReadFile(dir.Path("ten.flc"))), 50u);
    RunResult info = RunFlic(dir, {"info", dir.Path("ten.flc")});
    EXPECT_NE(info.out.find("pages: 3\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("frame rate: 20 pages a second\n"), std::string::npos) << info.out;
}

TEST(HostSpeed, SpeedCommandChangesOnlyTheDelay) {
    TempDir dir;
    std::vector<TestImage> pictures = Pictures(3, 8, 4);
    std::string flc = dir.Path("a.flc");
    flictest::WriteFile(flc, flictest::SimpleFlc(pictures, 70));
    RunResult before = RunFlic(dir, {"decode", flc});
    // An ordinary value and both ends of the range, 0 and 65535. Each round starts from the file
    // that the round before left.
    for (uint32_t milliseconds : {120u, 0u, 65535u}) {
        SCOPED_TRACE(milliseconds);
        Bytes old = flictest::ReadFile(flc);
        RunResult set = RunFlic(dir, {"speed", flc, std::to_string(milliseconds)});
        ASSERT_EQ(set.exitCode, 0) << set.err;
        Bytes now = flictest::ReadFile(flc);
        EXPECT_EQ(SpeedField(now), milliseconds);
        // The delay takes the four bytes 16 to 19. With those zeroed in both copies, the
        // comparison covers the rest of the file byte for byte.
        std::fill(old.begin() + 16, old.begin() + 20, 0);
        std::fill(now.begin() + 16, now.begin() + 20, 0);
        EXPECT_EQ(now, old) << "only the speed field changes";
        EXPECT_NE(RunFlic(dir, {"info", flc}).out.find("frame delay: " +
                                                       std::to_string(milliseconds) + " ms\n"),
                  std::string::npos);
    }
    EXPECT_EQ(RunFlic(dir, {"decode", flc}).out, before.out);

    // FLI files count 1/70 s: the nearest count, at least 1 above 0 ms.
    struct FliCase {
        uint32_t milliseconds;
        uint32_t ticks;
        uint32_t shown; // what fltLoad reports: ticks × 1000 / 70
    };
    // 40 ms is 2.8 ticks, so 3, which info shows as 3000 / 70 = 42 with the fraction dropped. 1 ms
    // is 0.07 ticks and is raised to 1, shown as 14; 0 stays 0.
    for (const FliCase& test : {FliCase{40, 3, 42}, FliCase{1, 1, 14}, FliCase{1000, 70, 1000},
                                FliCase{0, 0, 0}}) {
        SCOPED_TRACE(test.milliseconds);
        std::string fli = dir.Path("a.fli");
        // The starting speed of 5 is none of the expected tick counts, so a command that left the
        // field alone would fail in each case.
        Bytes bytes = flictest::SimpleFlc(pictures, 5);
        bytes[4] = 0x11; // magic 0xAF11
        flictest::WriteFile(fli, bytes);
        RunResult set = RunFlic(dir, {"speed", fli, std::to_string(test.milliseconds)});
        ASSERT_EQ(set.exitCode, 0) << set.err;
        EXPECT_EQ(SpeedField(flictest::ReadFile(fli)), test.ticks);
        EXPECT_NE(RunFlic(dir, {"info", fli}).out.find("frame delay: " +
                                                       std::to_string(test.shown) + " ms\n"),
                  std::string::npos);
    }

    // A file that is not FLIC is left alone.
    std::string text = dir.Path("notes.txt");
    // 300 bytes are more than the 128 of a FLIC header, so the refusal is about the contents (-9)
    // and not about a file that ends early.
    flictest::WriteFile(text, Bytes(300, 'x'));
    std::set<std::string> listed = Listing(dir.Root());
    RunResult refused = RunFlic(dir, {"speed", text, "40"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(IsOneLine(refused.err)) << refused.err;
    EXPECT_EQ(refused.err.rfind("flic: " + text + ": -9: ", 0), 0u) << refused.err;
    EXPECT_EQ(flictest::ReadFile(text), Bytes(300, 'x'));
    EXPECT_EQ(Listing(dir.Root()), listed);
}

} // namespace
