// Animated GIFs as create and append read them: every frame as a browser
// shows it, for as long as it lasts, a GIF cut short, frames of no pixels
// or beside the screen, scaling, and the --speed that fits a long one.
#include <gif_lib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "HostRun.h"
#include "PictureFiles.h"
#include "support/TestSupport.h"

namespace {

using flictest::Bytes;
using flictest::TempDir;
using namespace hosttest;

TEST(GifInput, FramesAsABrowserShowsThemForAsLongAsTheyLast) {
    TempDir dir;
    // Frame 1 fills the screen red; frame 2 draws a green 2 x 2 square with
    // a transparent corner and is disposed to the background; frame 3 a blue
    // pixel. Delays 40, 40 and 80 ms: 40 ms pages, the last frame two of them.
    std::vector<GifImage> images = {
        {0, 0, 8, 6, 4, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, std::vector<uint8_t>(48, 1)},
        {2, 2, 2, 2, 4, DISPOSE_BACKGROUND, 0, {0, 2, 2, 2}},
        {7, 5, 1, 1, 8, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, {3}},
    };
    WriteGif(dir.Path("a.gif"), images);
    RunResult created = RunFlic(dir, {"create", dir.Path("a.flc"), dir.Path("a.gif")});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    RunResult info = RunFlic(dir, {"info", dir.Path("a.flc"), "--json"});
    EXPECT_NE(info.out.find("\"pages\": 4"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"frameDelayMs\": 40"), std::string::npos) << info.out;

    std::vector<RawPage> pages = DecodedPages(dir, dir.Path("a.flc"), 8, 6);
    ASSERT_EQ(pages.size(), 4u);
    auto colourAt = [&](size_t page, int x, int y) {
        return EntryColour(pages[page].palette, pages[page].pixels[size_t(y * 8 + x)]);
    };
    const uint32_t red = 0xFF0000, green = 0x00FF00, blue = 0x0000FF, black = 0;
    EXPECT_EQ(colourAt(0, 2, 2), red);
    EXPECT_EQ(colourAt(1, 2, 2), red); // transparent: frame 1 shows through
    EXPECT_EQ(colourAt(1, 3, 3), green);
    // Disposed to the background: transparent, over black without --transparent.
    EXPECT_EQ(colourAt(2, 3, 3), black);
    EXPECT_EQ(colourAt(2, 0, 0), red);
    EXPECT_EQ(colourAt(2, 7, 5), blue);
    EXPECT_EQ(pages[3].pixels, pages[2].pixels);
    EXPECT_NE(created.err.find("--transparent"), std::string::npos) << created.err;

    // Delays of 30, 50 and 70 ms: 30 ms pages, one, two and two of them,
    // each within 10 ms of its frame and the whole exactly as long.
    images[0].delayCentiseconds = 3;
    images[1].delayCentiseconds = 5;
    images[2].delayCentiseconds = 7;
    WriteGif(dir.Path("b.gif"), images);
    ASSERT_EQ(RunFlic(dir, {"create", dir.Path("b.flc"), dir.Path("b.gif"), "-q"}).exitCode, 0);
    info = RunFlic(dir, {"info", dir.Path("b.flc"), "--json"});
    EXPECT_NE(info.out.find("\"pages\": 5"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"frameDelayMs\": 30"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"durationMs\": 150"), std::string::npos) << info.out;
}

TEST(GifInput, ACutGifGivesItsCompleteFramesWithOneNote) {
    TempDir dir;
    const std::vector<GifImage> images = {
        {0, 0, 8, 6, 4, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, std::vector<uint8_t>(48, 1)},
        {2, 2, 2, 2, 4, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, {2, 2, 3, 3}},
        {7, 5, 1, 1, 4, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, {3}},
    };
    WriteGif(dir.Path("whole.gif"), images);
    const Bytes whole = flictest::ReadFile(dir.Path("whole.gif"));
    ASSERT_EQ(RunFlic(dir, {"create", dir.Path("whole.flc"), dir.Path("whole.gif")}).exitCode, 0);
    const std::vector<RawPage> wholePages = DecodedPages(dir, dir.Path("whole.flc"), 8, 6);
    ASSERT_EQ(wholePages.size(), 3u);
    // The screen and its table take 25 bytes, frame 1's control block 8
    // and its image descriptor 10; the last frame's data ends 1 byte
    // before the trailer.
    const std::vector<std::tuple<size_t, int, size_t, std::string>> cuts = {
        {whole.size() - 1, 0, 3, "ends after frame 3 without the GIF trailer; frames 1 to 3 become pages"},
        {whole.size() - 4, 0, 2, "is cut short in frame 3; frames 1 to 2 become pages"},
        {25 + 8 + 5, 1, 0, "not a readable GIF: the file ends before its first frame is complete"},
        {20, 1, 0, "not a readable GIF: the file ends within its header"},
    };
    for (const auto& [length, exitCode, pages, said] : cuts) {
        SCOPED_TRACE(length);
        flictest::WriteFile(dir.Path("cut.gif"), Bytes(whole.begin(), whole.begin() + long(length)));
        const std::string flc = dir.Path("cut" + std::to_string(length) + ".flc");
        RunResult created = RunFlic(dir, {"create", flc, dir.Path("cut.gif")});
        EXPECT_EQ(created.exitCode, exitCode);
        EXPECT_EQ(created.err, "flic: " + dir.Path("cut.gif") + ": " + said + "\n");
        if (exitCode != 0) {
            EXPECT_FALSE(flictest::FileExists(flc));
            continue;
        }
        std::vector<RawPage> made = DecodedPages(dir, flc, 8, 6);
        ASSERT_EQ(made.size(), pages);
        for (size_t p = 0; p < pages; ++p) EXPECT_EQ(made[p].pixels, wholePages[p].pixels) << p;
        RunResult quiet = RunFlic(dir, {"create", flc, dir.Path("cut.gif"), "--force", "-q"});
        EXPECT_EQ(quiet.exitCode, 0);
        EXPECT_EQ(quiet.err, "");
    }
}

// A GIF of a 2 x 1 screen with black and red, written byte by byte (giflib
// writes neither an image of no pixels nor one beside the screen): each
// frame a graphics control block of 40 ms with its disposal, then an image
// descriptor and its LZW stream of 3-bit codes (clear 4, end 5). Gives the
// pages `create` makes of it.
std::vector<RawPage> PagesOfTwoPixelGif(const TempDir& dir,
                                        const std::vector<std::pair<uint8_t, Bytes>>& frames) {
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 0, 0};
    for (const auto& [disposal, frame] : frames) {
        const Bytes control = {0x21, 0xF9, 4, uint8_t(disposal << 2), 4, 0, 0, 0};
        gif.insert(gif.end(), control.begin(), control.end());
        gif.insert(gif.end(), frame.begin(), frame.end());
    }
    gif.push_back(0x3B);
    flictest::WriteFile(dir.Path("two.gif"), gif);
    RunResult created = RunFlic(dir, {"create", dir.Path("two.flc"), dir.Path("two.gif"), "-q",
                                      "--force"});
    EXPECT_EQ(created.exitCode, 0) << created.err;
    return DecodedPages(dir, dir.Path("two.flc"), 2, 1);
}

// Frames of the two-pixel GIF: red and black, then red at (1, 0).
const Bytes kRedBlack = {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x0C, 0x0A, 0}; // 4 1 0 5
const Bytes kRedAtOne = {0x2C, 1, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0}; // 4 1 5

// Every page shows red at (0, 0), and black at (1, 0) until the last page,
// which shows red there.
void ExpectRedComesLast(const std::vector<RawPage>& pages, size_t count) {
    ASSERT_EQ(pages.size(), count);
    const uint32_t red = 0xFF0000, black = 0;
    for (size_t page = 0; page < count; ++page) {
        SCOPED_TRACE(page);
        EXPECT_EQ(EntryColour(pages[page].palette, pages[page].pixels[0]), red);
        EXPECT_EQ(EntryColour(pages[page].palette, pages[page].pixels[1]),
                  page + 1 < count ? black : red);
    }
}

// A frame of no pixels draws nothing and shows the screen as it stands, for
// its delay, and disposing of it (to the background, or to what stood
// before it) changes nothing; the frames after it read on.
TEST(GifInput, AFrameOfNoPixelsShowsTheScreenAsItStands) {
    TempDir dir;
    const Bytes noPixels = {0x2C, 0, 0, 0, 0, 0, 0, 1, 0, 0, 2, 1, 0x2C, 0}; // 0 x 1: 4 5
    for (uint8_t disposal : {DISPOSE_DO_NOT, DISPOSE_BACKGROUND, DISPOSE_PREVIOUS}) {
        SCOPED_TRACE(int(disposal));
        ExpectRedComesLast(
            PagesOfTwoPixelGif(dir, {{0, kRedBlack}, {disposal, noPixels}, {0, kRedAtOne}}), 3);
    }
}

// Images that lie wholly beside the screen draw nothing, and their disposal
// (to the frame before, to the background) changes nothing: a red pixel at
// column 2, one past the last.
TEST(GifInput, ImagesBesideTheScreenDrawNothing) {
    TempDir dir;
    const Bytes beside = {0x2C, 2, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0}; // 4 1 5
    const uint8_t toBackground = DISPOSE_BACKGROUND, toPrevious = DISPOSE_PREVIOUS;
    ExpectRedComesLast(PagesOfTwoPixelGif(dir, {{0, kRedBlack},
                                                {toPrevious, beside},
                                                {toBackground, beside},
                                                {0, kRedAtOne}}),
                       4);
}

// Frames of a GIF given in indices (the global table) and in colours (a
// local table) are scaled alike, each pixel the one under its centre, by
// every way of --resize: nothing blurs the frames of one animation
// differently.
TEST(GifInput, EveryFrameScalesByTheNearestPixelWhateverTableItUses) {
    TempDir dir;
    // 4 x 3 frames of one pattern, the first in the global table's four
    // colours, the second in a local table's four others.
    std::vector<uint8_t> pattern;
    for (int i = 0; i < 12; ++i) pattern.push_back(uint8_t((i * 5 + i / 4) % 4));
    const std::vector<GifColorType> local = {{255, 128, 0}, {128, 0, 128}, {0, 128, 128},
                                             {255, 255, 255}};
    WriteGif(dir.Path("two.gif"),
             {{0, 0, 4, 3, 4, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, pattern},
              {0, 0, 4, 3, 4, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, pattern}},
             4, 3, {{}, local});
    const uint32_t global[4] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    const uint32_t localColours[4] = {0xFF8000, 0x800080, 0x008080, 0xFFFFFF};
    // Page 1 of 12 x 9: each frame pixel becomes 3 x 3 of them.
    WriteRgbaPng(dir.Path("first.png"), {12, 9, Bytes(12 * 9 * 4, 255)});
    for (const std::string mode : {"stretch", "fit", "fill"}) {
        SCOPED_TRACE(mode);
        RunResult created = RunFlic(dir, {"create", dir.Path("a.flc"), dir.Path("first.png"),
                                          dir.Path("two.gif"), "--resize", mode, "--force"});
        ASSERT_EQ(created.exitCode, 0) << created.err;
        const std::vector<RawPage> pages = DecodedPages(dir, dir.Path("a.flc"), 12, 9);
        ASSERT_EQ(pages.size(), 3u);
        for (int frame = 0; frame < 2; ++frame)
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 12; ++x) {
                    const RawPage& page = pages[size_t(1 + frame)];
                    const uint8_t source = pattern[size_t(y / 3 * 4 + x / 3)];
                    EXPECT_EQ(EntryColour(page.palette, page.pixels[size_t(y * 12 + x)]),
                              (frame == 0 ? global : localColours)[source])
                        << "frame " << frame + 1 << " at " << x << ", " << y;
                }
    }
}

// A frame that fills the 8 x 6 screen with colour `colour` for `delay`
// hundredths of a second.
GifImage FilledFrame(int colour, int delay) {
    return {0, 0, 8, 6, delay, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR,
            std::vector<uint8_t>(48, uint8_t(colour))};
}

// Every page of a FLIC file plays at its one delay, so an edit counts an
// animation's frames in the file's delay: a frame becomes as many of its
// pages as it lasts, and replace refuses a frame that lasts two. --fps sets
// another delay for every page, which they are counted in; a file without
// pages takes the animation's own, as create gives it.
TEST(GifInput, EditsCountTheFramesInTheFilesDelay) {
    TempDir dir;
    // Red then green for 200 ms each; blue for 200 ms; blue for 100 ms.
    WriteGif(dir.Path("long.gif"), {FilledFrame(1, 20), FilledFrame(2, 20)});
    WriteGif(dir.Path("one.gif"), {FilledFrame(3, 20)});
    WriteGif(dir.Path("short.gif"), {FilledFrame(3, 10)});
    const std::vector<std::string> paths = WritePictures(dir, Pictures(2, 8, 6));
    const std::string file = dir.Path("a.flc");
    // What each page shows: "1" and "2" the file's pages before the edit, a
    // colour name a page of that colour only.
    auto shown = [&](const std::vector<RawPage>& pages, const std::vector<RawPage>& before) {
        const std::pair<uint32_t, const char*> names[] = {
            {0xFF0000, "red"}, {0x00FF00, "green"}, {0x0000FF, "blue"}};
        std::vector<std::string> labels;
        for (const RawPage& page : pages) {
            std::string label = "?";
            for (size_t p = 0; p < before.size(); ++p)
                if (page.pixels == before[p].pixels && page.palette == before[p].palette)
                    label = std::to_string(p + 1);
            for (const auto& [colour, name] : names) {
                bool all = true;
                for (uint8_t index : page.pixels)
                    all = all && EntryColour(page.palette, index) == colour;
                if (all) label = name;
            }
            labels.push_back(label);
        }
        return labels;
    };
    struct Case {
        std::vector<std::string> arguments; // FILE stands for the file
        int exitCode;
        std::vector<std::string> pages;
        uint32_t speed;
    };
    const std::vector<Case> cases = {
        {{"append", "FILE", dir.Path("long.gif")}, 0, {"1", "2", "red", "red", "green", "green"},
         100},
        {{"insert", "FILE", "2", dir.Path("long.gif")}, 0,
         {"1", "red", "red", "green", "green", "2"}, 100},
        {{"replace", "FILE", "2", dir.Path("short.gif")}, 0, {"1", "blue"}, 100},
        {{"replace", "FILE", "2", dir.Path("one.gif")}, 1, {"1", "2"}, 100},
        {{"append", "FILE", dir.Path("long.gif"), "--fps", "5"}, 0, {"1", "2", "red", "green"},
         200},
    };
    for (const Case& test : cases) {
        std::string named;
        for (const std::string& word : test.arguments) named += word + " ";
        SCOPED_TRACE(named);
        ASSERT_EQ(RunFlic(dir, {"create", "--force", file, paths[0], paths[1], "--speed", "100"})
                      .exitCode,
                  0);
        const std::vector<RawPage> before = DecodedPages(dir, file, 8, 6);
        std::vector<std::string> arguments;
        for (const std::string& word : test.arguments)
            arguments.push_back(word == "FILE" ? file : word);
        RunResult edited = RunFlic(dir, arguments);
        EXPECT_EQ(edited.exitCode, test.exitCode) << edited.err;
        if (test.exitCode != 0) {
            EXPECT_NE(edited.err.find("replace puts one picture in place of a page"),
                      std::string::npos)
                << edited.err;
        }
        EXPECT_EQ(shown(DecodedPages(dir, file, 8, 6), before), test.pages);
        EXPECT_EQ(SpeedField(flictest::ReadFile(file)), test.speed);
    }
    // A file without pages (of 8 x 4, SimpleFlc's size) plays at the
    // animation's delay.
    flictest::WriteFile(file, flictest::SimpleFlc({}, 100));
    WriteGif(dir.Path("low.gif"),
             {{0, 0, 8, 4, 20, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, std::vector<uint8_t>(32, 1)},
              {0, 0, 8, 4, 20, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, std::vector<uint8_t>(32, 2)}},
             8, 4);
    RunResult appended = RunFlic(dir, {"append", file, dir.Path("low.gif")});
    ASSERT_EQ(appended.exitCode, 0) << appended.err;
    EXPECT_EQ(shown(DecodedPages(dir, file, 8, 4), {}), (std::vector<std::string>{"red", "green"}));
    EXPECT_EQ(SpeedField(flictest::ReadFile(file)), 200u);
}

TEST(GifInput, TooManyPagesNamesTheSpeedThatFits) {
    TempDir dir;
    // A 20 ms frame and 60 of 2 s: the delay that fits them best is 30 ms,
    // 67 pages a long frame, 4021 pages in all.
    std::vector<GifImage> images = {FilledFrame(1, 2)};
    for (int f = 0; f < 60; ++f) images.push_back(FilledFrame(2 + f % 2, 200));
    WriteGif(dir.Path("long.gif"), images);
    RunResult refused = RunFlic(dir, {"create", dir.Path("a.flc"), dir.Path("long.gif")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(IsOneLine(refused.err)) << refused.err;
    const std::string advice = "(this would make 4021); --speed ";
    const size_t at = refused.err.find(advice);
    ASSERT_NE(at, std::string::npos) << refused.err;
    const int fits = std::stoi(refused.err.substr(at + advice.size()));
    const std::string pages = refused.err.substr(refused.err.find(" in ", at) + 4);
    // The speed named fits, and is the shortest that does.
    RunResult made =
        RunFlic(dir, {"create", dir.Path("a.flc"), dir.Path("long.gif"), "--speed",
                      std::to_string(fits)});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    RunResult info = RunFlic(dir, {"info", dir.Path("a.flc"), "--json"});
    EXPECT_NE(info.out.find("\"pages\": " + pages.substr(0, pages.find(' '))),
              std::string::npos)
        << info.out << refused.err;
    EXPECT_EQ(RunFlic(dir, {"create", dir.Path("b.flc"), dir.Path("long.gif"), "--speed",
                            std::to_string(fits - 1)})
                  .exitCode,
              1);
    // Appends count the file's pages too.
    RunResult appended = RunFlic(dir, {"append", dir.Path("a.flc"), dir.Path("long.gif"),
                                       "--fps", "1"});
    EXPECT_EQ(appended.exitCode, 1);
    EXPECT_NE(appended.err.find("it has "), std::string::npos) << appended.err;
    // An edit counts the frames in the file's delay, which no option of its
    // changes for the pages that are there: it names no --speed, which it
    // does not take. At 100 ms the GIF makes 1201 pages, at a delay long
    // enough 61, which would fit the 100 pages left.
    const std::string full = dir.Path("full.flc");
    flictest::WriteFile(full, flictest::SimpleFlc(Pictures(3900, 8, 6), 100));
    RunResult edited = RunFlic(dir, {"insert", full, "1", dir.Path("long.gif")});
    EXPECT_EQ(edited.exitCode, 1);
    EXPECT_EQ(edited.err, "flic: " + full +
                              ": a FLIC file holds at most 4000 pages (it has 3900 and would get "
                              "1201 more)\n");
}

} // namespace
