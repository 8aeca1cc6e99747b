// Pictures through streams and their limits: a stream that is no picture
// is refused before anything is kept, a stream is kept aside only as far as
// the pixel budget reaches, pictures over the budget are refused before
// their pixels, and raw frames come through a pipe.
#include <gif_lib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "HostRun.h"
#include "PictureFiles.h"
#include "support/TestSupport.h"

namespace {

using flictest::Bytes;
using flictest::TempDir;
using namespace hosttest;

// --- Streams ---------------------------------------------------------------------------------

TEST(StreamInput, AStreamThatIsNoPictureIsRefusedBeforeAnythingIsKept) {
    TempDir dir;
    const std::string temporary = dir.Path("tmp");
    // The program gets this directory as TMPDIR, so listing it after a run shows whether a copy of
    // the stream was left behind.
    ASSERT_EQ(mkdir(temporary.c_str(), 0700), 0);
    flictest::WriteFile(dir.Path("text"), Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    flictest::WriteFile(dir.Path("empty"), Bytes{});
    // Each is refused at its first bytes: were it copied aside, the limit on
    // file sizes would stop the copy of /dev/zero with another message.
    const std::vector<std::tuple<std::string, std::string, std::string>> streams = {
        {"/dev/zero", "", "/dev/zero: is neither a PNG nor a GIF picture"},
        {"-", dir.Path("text"), "(standard input): is neither a PNG nor a GIF picture"},
        {"-", dir.Path("empty"), "(standard input): is empty: no picture to read"},
    };
    for (const auto& [argument, input, said] : streams) {
        SCOPED_TRACE(argument + " " + input);
        // An empty input goes with the row that names /dev/zero as its own argument; the "-" rows
        // feed the named file to standard input. The last argument limits file sizes to 1 << 20,
        // or 1048576 bytes, so an endless stream copied aside would fail instead of filling the
        // disk.
        RunResult created = RunFlic(dir, {"create", dir.Path("z.flc"), argument}, input,
                                    {"TMPDIR=" + temporary}, 1 << 20);
        EXPECT_EQ(created.exitCode, 1);
        EXPECT_TRUE(IsOneLine(created.err)) << created.err;
        EXPECT_NE(created.err.find(said), std::string::npos) << created.err;
        // A refusal must leave no output file either, not even an empty one.
        EXPECT_FALSE(flictest::FileExists(dir.Path("z.flc")));
        EXPECT_TRUE(Listing(temporary).empty());
    }
    // A GIF on standard input, cut short, reads as a file does.
    std::vector<GifImage> images = {
        {0, 0, 8, 6, 4, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, std::vector<uint8_t>(48, 1)},
        {7, 5, 1, 1, 4, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, {3}}};
    // Frame 1 fills the whole 8 x 6 picture with 48 pixels, and frame 2 is the single pixel at its
    // bottom right corner, (7, 5).
    WriteGif(dir.Path("a.gif"), images);
    Bytes gif = flictest::ReadFile(dir.Path("a.gif"));
    // A GIF ends with a trailer byte, preceded by the zero byte that closes the last image's data.
    // Cutting four bytes therefore reaches into the pixel data of frame 2, while frame 1 stays
    // whole. A cut of one byte would lose just the trailer and leave both frames readable.
    gif.resize(gif.size() - 4);
    flictest::WriteFile(dir.Path("a.gif"), gif);
    RunResult piped = RunFlic(dir, {"create", dir.Path("a.flc"), "-"}, dir.Path("a.gif"));
    // A cut GIF still counts as success when a whole frame came before the cut; the loss is told
    // on standard error. Raw frames cut short are treated more strictly, with exit code 1.
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.err, "flic: (standard input): is cut short in frame 2; frame 1 becomes a page\n");
    EXPECT_EQ(DecodedPages(dir, dir.Path("a.flc"), 8, 6).size(), 1u);
}

// A stream of a PNG signature and then nothing but zeros: it is kept aside
// only up to what a picture within the budget can take.
TEST(StreamInput, AStreamIsKeptAsideOnlyAsFarAsThePixelBudgetReaches) {
    TempDir dir;
    const std::string temporary = dir.Path("tmp");
    ASSERT_EQ(mkdir(temporary.c_str(), 0700), 0);
    Bytes endless = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The signature gets the stream past the check of its first bytes, so the size limit has to
    // stop it. 200000 bytes is far over the 9000 the budget allows and well under the file size
    // limit of 1048576, so the refusal can't come from the latter.
    endless.resize(200000, 0);
    flictest::WriteFile(dir.Path("endless"), endless);
    RunResult refused = RunFlic(dir, {"create", dir.Path("z.flc"), "-", "--max-pixels", "1000"},
                                dir.Path("endless"), {"TMPDIR=" + temporary}, 1 << 20);
    EXPECT_EQ(refused.exitCode, 1);
    // The bound is the budget times nine bytes: 1000 x 9 = 9000.
    EXPECT_EQ(refused.err, "flic: (standard input): goes on past 9000 bytes, more than a picture "
                           "within the budget of 1000 pixels can take (9 bytes a pixel); "
                           "--max-pixels raises it\n");
    // By the time of this refusal part of the stream may have been kept, so the empty listing
    // shows that the partial copy was removed.
    EXPECT_TRUE(Listing(temporary).empty());
    // A picture within the budget, through a pipe, is read whole.
    WritePalettePng(dir.Path("small.png"), flictest::PatternImage(25, 40, 1));
    // 25 x 40 is exactly 1000 pixels, so this also shows that a picture equal to the budget is
    // accepted.
    RunResult read = RunFlic(dir, {"create", dir.Path("s.flc"), "-", "--max-pixels", "1000"},
                             dir.Path("small.png"));
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(DecodedPages(dir, dir.Path("s.flc"), 25, 40).size(), 1u);
}

// --- The pixel budget ------------------------------------------------------------------------

TEST(PixelBudget, PicturesOverItAreRefusedBeforeTheirPixelsByEveryCommandThatReadsThem) {
    TempDir dir;
    // A GIF of a few dozen bytes whose screen is 16384 x 16384, and pictures
    // of 40 x 30 pixels of every kind; a file of 20 x 10 pages to edit.
    WriteGif(dir.Path("huge.gif"),
             {{0, 0, 1, 1, 4, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, {1}}}, 16384, 16384);
    std::vector<GifImage> frames = {
        {0, 0, 40, 30, 4, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, std::vector<uint8_t>(1200, 2)}};
    WriteGif(dir.Path("big.gif"), frames, 40, 30);
    WritePalettePng(dir.Path("big.png"), flictest::PatternImage(40, 30, 1));
    WritePalettePng(dir.Path("page.png"), flictest::PatternImage(20, 10, 1));
    ASSERT_EQ(RunFlic(dir, {"create", dir.Path("a.flc"), dir.Path("page.png")}).exitCode, 0);
    // The file's bytes are held to prove that refused edits leave it untouched.
    const Bytes before = flictest::ReadFile(dir.Path("a.flc"));
    // Budgets of 268435455 and 1199 are one pixel short: 16384 x 16384 is 268435456 and 40 x 30 is
    // 1200. A GIF is measured by its screen, not its frames, so huge.gif is refused though its one
    // frame is a single pixel. The raw rows are given no input file, since the size in --raw is
    // enough to refuse them.
    const std::vector<std::tuple<std::vector<std::string>, std::string>> cases = {
        {{"create", dir.Path("n.flc"), dir.Path("huge.gif"), "--max-pixels", "268435455"},
         dir.Path("huge.gif") + ": a screen of 16384 x 16384 pixels, over the budget of "
                                "268435455; --max-pixels raises it"},
        {{"create", dir.Path("n.flc"), dir.Path("big.png"), "--max-pixels", "1199"},
         dir.Path("big.png") + ": a picture of 40 x 30 pixels, over the budget of 1199; "
                               "--max-pixels raises it"},
        {{"append", dir.Path("a.flc"), dir.Path("big.gif"), "--max-pixels", "1199"},
         dir.Path("big.gif") + ": a screen of 40 x 30 pixels, over the budget of 1199"},
        {{"insert", dir.Path("a.flc"), "1", dir.Path("big.png"), "--max-pixels", "1000"},
         dir.Path("big.png") + ": a picture of 40 x 30 pixels, over the budget of 1000"},
        {{"replace", dir.Path("a.flc"), "1", dir.Path("big.gif"), "--max-pixels", "1000"},
         dir.Path("big.gif") + ": a screen of 40 x 30 pixels, over the budget of 1000"},
        {{"create", dir.Path("n.flc"), "-", "--raw", "40x30", "--max-pixels", "1199"},
         "(standard input): a raw frame of 40 x 30 pixels, over the budget of 1199"},
        {{"append", dir.Path("a.flc"), "-", "--raw", "40x30", "--max-pixels", "1199"},
         "(standard input): a raw frame of 40 x 30 pixels, over the budget of 1199"},
    };
    for (const auto& [arguments, said] : cases) {
        SCOPED_TRACE(arguments[0]);
        RunResult refused = RunFlic(dir, arguments);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_TRUE(IsOneLine(refused.err)) << refused.err;
        // The message must start with this text but may go on, which is why some rows leave out
        // the hint about --max-pixels.
        EXPECT_EQ(refused.err.find("flic: " + said), 0u) << refused.err;
        // Both checks run for each row: this one matters for create, the next for append, insert
        // and replace, which would change a.flc.
        EXPECT_FALSE(flictest::FileExists(dir.Path("n.flc")));
        EXPECT_EQ(flictest::ReadFile(dir.Path("a.flc")), before);
    }
    // At the budget, they are read.
    RunResult appended = RunFlic(
        dir, {"append", dir.Path("a.flc"), dir.Path("big.gif"), "--max-pixels", "1200", "--resize",
              "fit"});
    // The budget of 1200 equals 40 x 30, so the limit is inclusive. The pages of a.flc are 20 x
    // 10, hence --resize in this call.
    EXPECT_EQ(appended.exitCode, 0) << appended.err;
}

// --- Raw frames ------------------------------------------------------------------------------

TEST(RawInput, FramesThroughAPipeAndAShortLastFrame) {
    TempDir dir;
    Bytes frames;
    // A frame is 8 x 6 x 3 = 144 bytes. Red tells the frame, green the pixel's index and blue is
    // fixed, so a decoded colour shows which frame and pixel it came from.
    for (int f = 0; f < 3; ++f)
        for (int i = 0; i < 8 * 6; ++i) frames.insert(frames.end(), {uint8_t(30 * f), uint8_t(i), 99});
    flictest::WriteFile(dir.Path("whole.rgb"), frames);
    Bytes cut = frames;
    // 432 bytes less 10 leaves 422: two whole frames of 144 and a third of 134.
    cut.resize(cut.size() - 10);
    flictest::WriteFile(dir.Path("cut.rgb"), cut);
    const std::string flic = FLIC_HOST_PATH;
    // Here cat makes standard input a real pipe, which can't be rewound or measured ahead. The
    // shell returns the status of the last command in a pipeline, so the exit code is that of flic
    // and not of cat.
    auto pipe = [&](const std::string& input, const std::string& out, const std::string& options) {
        return Finish(dir, StartProgram(dir,
                                        {"/bin/sh", "-c",
                                         "cat '" + dir.Path(input) + "' | '" + flic +
                                             "' create '" + dir.Path(out) + "' - --raw 8x6 " +
                                             options},
                                        "", {}));
    };
    for (const std::string palette : {"page", "shared"}) {
        SCOPED_TRACE(palette);
        RunResult whole = pipe("whole.rgb", palette + ".flc", "--palette " + palette);
        ASSERT_EQ(whole.exitCode, 0) << whole.err;
        std::vector<RawPage> pages = DecodedPages(dir, dir.Path(palette + ".flc"), 8, 6);
        ASSERT_EQ(pages.size(), 3u);
        // Pixels hold palette indices, so the colour is looked up first. Pixel 5 of the third
        // frame has red 30 x 2 = 60, green 5 and blue 99.
        EXPECT_EQ(EntryColour(pages[2].palette, pages[2].pixels[5]), uint32_t(60 << 16 | 5 << 8 | 99));

        RunResult dropped = pipe("cut.rgb", palette + "-cut.flc", "--palette " + palette);
        EXPECT_EQ(dropped.exitCode, 1);
        EXPECT_TRUE(IsOneLine(dropped.err)) << dropped.err;
        EXPECT_NE(dropped.err.find("134 of its 144 bytes"), std::string::npos) << dropped.err;
        EXPECT_FALSE(flictest::FileExists(dir.Path(palette + "-cut.flc")));

        // With --keep-partial the two whole frames become pages, yet the exit code stays 1 so that
        // a script still notices the loss.
        RunResult kept =
            pipe("cut.rgb", palette + "-kept.flc", "--palette " + palette + " --keep-partial");
        EXPECT_EQ(kept.exitCode, 1);
        EXPECT_EQ(DecodedPages(dir, dir.Path(palette + "-kept.flc"), 8, 6).size(), 2u);
    }
}

TEST(RawInput, WithoutARateANoteTellsThePace) {
    TempDir dir;
    // Two frames of 144 bytes, all of one grey.
    Bytes frames(2 * 8 * 6 * 3, 77);
    flictest::WriteFile(dir.Path("two.rgb"), frames);
    const std::string flic = FLIC_HOST_PATH;
    // Standard input is redirected from the file here. The command goes to the shell as it stands,
    // so callers must quote the paths in it.
    auto pipe = [&](const std::string& command) {
        return Finish(dir, StartProgram(dir,
                                        {"/bin/sh", "-c",
                                         "'" + flic + "' " + command + " < '" +
                                             dir.Path("two.rgb") + "'"},
                                        "", {}));
    };
    const std::string file = dir.Path("video.flc");
    RunResult plain = pipe("create '" + file + "' - --raw 8x6");
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    // 1000 / 70 gives 14.29 pages a second, and 14.29 / 25 is about 57 %.
    EXPECT_EQ(plain.err, "flic: " + file +
                             ": raw frames carry no rate: they play at the default 70 ms between "
                             "pages (14.29 a second), a 25 fps video at 57 % of its speed; --fps "
                             "N gives its rate\n");
    // Appended frames play at the file's delay; --fps sets it for every page.
    RunResult appended = pipe("append '" + file + "' - --raw 8x6");
    ASSERT_EQ(appended.exitCode, 0) << appended.err;
    EXPECT_NE(appended.err.find("at the file's 70 ms between pages"), std::string::npos)
        << appended.err;
    RunResult paced = pipe("append '" + file + "' - --raw 8x6 --fps 25");
    ASSERT_EQ(paced.exitCode, 0) << paced.err;
    // With a rate given there is nothing to note, so standard error stays empty.
    EXPECT_EQ(paced.err, "");
    RunResult info = RunFlic(dir, {"info", file, "--json"});
    // One create and two appends of two frames each make six pages. The delay is now 1000 / 25 =
    // 40 ms for the whole file, including pages written at 70 ms.
    EXPECT_NE(info.out.find("\"pages\": 6, "), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"frameDelayMs\": 40, \"frameRate\": 25, "), std::string::npos)
        << info.out;
    // The file exists by now, so --force is given to replace it; -q silences the note that the
    // first create printed.
    RunResult quiet = pipe("create -q --force '" + file + "' - --raw 8x6");
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
}

} // namespace
