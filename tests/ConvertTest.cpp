// flic convert: FLI files become FLC files, FLC files are written anew;
// the pages, the delay and the postage stamp stay, and a failure leaves
// nothing behind.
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

// Makes an FLC file of `pictures` with flic create (and its options).
std::string Create(const TempDir& dir, const std::string& name,
                   const std::vector<TestImage>& pictures,
                   const std::vector<std::string>& options) {
    // The paths go straight after the output name and the options come last. A failed run is
    // reported with EXPECT, since ASSERT can't be used in a function that returns a value, so the
    // caller gets the path even when no file was made.
    std::vector<std::string> arguments{"create", dir.Path(name)};
    for (const std::string& path : WritePictures(dir, pictures)) arguments.push_back(path);
    arguments.insert(arguments.end(), options.begin(), options.end());
    RunResult created = RunFlic(dir, arguments);
    EXPECT_EQ(created.exitCode, 0) << created.err;
    return dir.Path(name);
}

// The raw pages of a file, through flic decode.
std::string Pages(const TempDir& dir, const std::string& file) {
    // Calls with the same directory share pages.raw. The text is read into memory before
    // returning, so two calls can stand in one comparison.
    RunResult decoded = RunFlic(dir, {"decode", file, "-o", dir.Path("pages.raw")});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    return ReadText(dir.Path("pages.raw"));
}

// The stamp of a file as flic stamp writes it, or "" when it has none.
std::string Stamp(const TempDir& dir, const std::string& file) {
    RunResult stamp = RunFlic(dir, {"stamp", file, dir.Path("stamp.png")});
    // Only error -65 counts as having no stamp. Another failure also returns "", but fails the
    // test first.
    if (stamp.exitCode != 0) {
        EXPECT_NE(stamp.err.find(": -65: "), std::string::npos) << stamp.err;
        return "";
    }
    return ReadText(dir.Path("stamp.png"));
}

TEST(Convert, FliBecomesAnFlcWithItsPagesDelayAndStamp) {
    struct Case {
        uint32_t ticks;  // 1/70 s
        uint32_t milliseconds;
    };
    // A tick is 1000/70 ms: 5 ticks are 71.43 and become 71, 3 are 42.86 and become 43 (cutting
    // off the fraction would give 42), 7 are exactly 100.
    for (const Case& test : {Case{5, 71}, Case{3, 43}, Case{7, 100}}) {
        SCOPED_TRACE(test.ticks);
        TempDir dir;
        std::vector<TestImage> pictures = Pictures(3, 64, 48);
        // Flips a bit in the first component of all 256 palette entries, so the last page differs
        // from the others in its colours too.
        for (size_t i = 0; i < 768; i += 3) pictures[2].palette[i] ^= 0x40;
        Bytes fli = flictest::ReadFile(Create(dir, "made.flc", pictures, {"--stamp"}));
        // The magic is stored low byte first, so this one byte turns 0xAF12 into 0xAF11.
        fli[4] = 0x11; // magic 0xAF11
        // Sets only the low byte of the speed. The higher bytes stay as flic create left them and
        // must be zero for the expected delays to hold.
        fli[16] = uint8_t(test.ticks);
        flictest::WriteFile(dir.Path("old.fli"), fli);
        std::string stamp = Stamp(dir, dir.Path("old.fli"));
        // Without this check, two files that both lack a stamp would compare equal below.
        ASSERT_NE(stamp, "");

        RunResult converted = RunFlic(dir, {"convert", dir.Path("old.fli"), dir.Path("new.flc")});
        ASSERT_EQ(converted.exitCode, 0) << converted.err;
        EXPECT_EQ(converted.err, "");
        Bytes flc = flictest::ReadFile(dir.Path("new.flc"));
        // The header must be whole before its fields are read.
        ASSERT_GE(flc.size(), 128u);
        EXPECT_EQ(flictest::Get16(flc, 4), 0xAF12);
        EXPECT_EQ(SpeedField(flc), test.milliseconds) << "the nearest whole millisecond";
        EXPECT_EQ(Pages(dir, dir.Path("new.flc")), Pages(dir, dir.Path("old.fli")));
        // The stamp is a 216-colour picture of at most 100 x 63 already: it
        // passes through unchanged.
        EXPECT_EQ(Stamp(dir, dir.Path("new.flc")), stamp);

        // The FLC copy takes FLC pages.
        std::vector<std::string> paths = WritePictures(dir, Pictures(1, 64, 48));
        RunResult appended = RunFlic(dir, {"append", dir.Path("new.flc"), paths[0]});
        EXPECT_EQ(appended.exitCode, 0) << appended.err;
        EXPECT_EQ(flictest::Get16(flictest::ReadFile(dir.Path("new.flc")), 4), 0xAF12);
    }
}

TEST(Convert, FlcIsWrittenAnewWithTheSamePages) {
    TempDir dir;
    std::vector<TestImage> pictures = Pictures(4, 37, 23);
    pictures[2] = pictures[1]; // a page that repeats the one before
    for (size_t i = 0; i < 768; i += 3) pictures[3].palette[i] ^= 0x80;
    // An FLC speed is already in milliseconds, so 25 must come out as 25, with no conversion from
    // ticks.
    std::string flc = Create(dir, "a.flc", pictures, {"--speed", "25"});
    RunResult converted = RunFlic(dir, {"convert", flc, dir.Path("b.flc")});
    ASSERT_EQ(converted.exitCode, 0) << converted.err;
    EXPECT_EQ(Pages(dir, dir.Path("b.flc")), Pages(dir, flc));
    EXPECT_EQ(SpeedField(flictest::ReadFile(dir.Path("b.flc"))), 25u);
    EXPECT_EQ(Stamp(dir, dir.Path("b.flc")), "") << "no stamp, none made";

    // Never in place: the output must be another file.
    std::string before = Pages(dir, flc);
    // With --force given, the refusal can't come from the output already existing; it must come
    // from input and output being the same file.
    RunResult inPlace = RunFlic(dir, {"convert", flc, flc, "--force"});
    EXPECT_EQ(inPlace.exitCode, 1);
    EXPECT_TRUE(IsOneLine(inPlace.err)) << inPlace.err;
    EXPECT_EQ(Pages(dir, flc), before);

    // Standard input to standard output.
    RunResult piped = RunFlic(dir, {"convert", "-", "-"}, flc);
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    // Pages needs a file to decode, so the captured output is written to one first.
    flictest::WriteFile(dir.Path("piped.flc"), Bytes(piped.out.begin(), piped.out.end()));
    EXPECT_EQ(Pages(dir, dir.Path("piped.flc")), before);
}

TEST(Convert, SamplesKeepEveryPage) {
    std::string samples = flictest::SamplesDir();
    if (samples.empty()) GTEST_SKIP() << "no sample folder";
    for (const char* name : {"a.fli", "hopper.fli"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        std::string fli = samples + "/" + name;
        // Each sample gets its own directory, so out.flc does not exist yet and --force isn't
        // needed.
        RunResult converted = RunFlic(dir, {"convert", fli, dir.Path("out.flc")});
        ASSERT_EQ(converted.exitCode, 0) << converted.err;
        EXPECT_EQ(Pages(dir, dir.Path("out.flc")), Pages(dir, fli));
        // The delay of 5/70 s a page of a.fli, as whole milliseconds.
        if (std::string(name) == "a.fli") {
            EXPECT_EQ(SpeedField(flictest::ReadFile(dir.Path("out.flc"))), 71u);
        }
    }
}

TEST(Convert, FailuresLeaveNothingBehind) {
    std::vector<TestImage> pictures = Pictures(3, 8, 4);
    Bytes flc = flictest::SimpleFlc(pictures, 40);
    // The first frame starts right after the 128-byte header and opens with its own size, so
    // header plus size is where the second frame starts.
    size_t secondFrame = flictest::Get32(flc, 128) + 128;
    // Keeps the whole first page, then 30 bytes of the second frame: its 16-byte header and 14
    // bytes of its data. The conversion thus fails after it has met a good page.
    Bytes cut(flc.begin(), flc.begin() + long(secondFrame + 30));
    struct Case {
        const char* name;
        Bytes file;
        const char* message; // part of the one line
    };
    const std::vector<Case> cases = {
        {"not a FLIC file", Bytes(300, 'x'), ": -9: "},
        {"no pages", flictest::SimpleFlc({}), "has no pages to convert"},
        {"a page cut short", cut, ": -7: "},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TempDir dir;
        flictest::WriteFile(dir.Path("in.flc"), test.file);
        // Taken once in.flc is there, so the comparison after the run catches a partial out.flc as
        // well as any other file left in the directory.
        std::set<std::string> before = Listing(dir.Root());
        RunResult result = RunFlic(dir, {"convert", dir.Path("in.flc"), dir.Path("out.flc")});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(IsOneLine(result.err)) << result.err;
        EXPECT_NE(result.err.find(test.message), std::string::npos) << result.err;
        EXPECT_EQ(Listing(dir.Root()), before);
    }

    // An existing output is replaced only with --force.
    TempDir dir;
    flictest::WriteFile(dir.Path("in.flc"), flc);
    // One page against the three of in.flc, so the old output can't be mistaken for a converted
    // one.
    const Bytes old = flictest::SimpleFlc(Pictures(1));
    flictest::WriteFile(dir.Path("out.flc"), old);
    RunResult refused = RunFlic(dir, {"convert", dir.Path("in.flc"), dir.Path("out.flc")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("already exists (use --force to replace it)"), std::string::npos)
        << refused.err;
    // Compared byte for byte: a refused run must not touch the existing file, which the forced run
    // below then replaces.
    EXPECT_EQ(flictest::ReadFile(dir.Path("out.flc")), old);
    RunResult forced =
        RunFlic(dir, {"convert", "--force", dir.Path("in.flc"), dir.Path("out.flc")});
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(Pages(dir, dir.Path("out.flc")), Pages(dir, dir.Path("in.flc")));
}

// A sample may be refused, but one that converts must keep its pages. Pages also expects flic
// decode to succeed, so the check fails if either the sample or its converted copy can't be
// decoded.
TEST(Convert, HostileSamplesFailCleanlyOrConvert) {
    bool ran = RunOnHostileSamples({"convert", "IN", "OUT"}, "out.flc",
                                   [](const std::string& path, const TempDir& dir) {
                                       EXPECT_EQ(Pages(dir, dir.Path("out.flc")), Pages(dir, path));
                                   });
    if (!ran) GTEST_SKIP() << "no sample folder";
}

} // namespace
