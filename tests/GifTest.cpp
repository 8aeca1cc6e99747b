// flic gif: the GIF it writes is read back by Pillow (pixels as a viewer
// composes them, frame durations, loop count), by ffprobe (frame count) and
// by a walk over its blocks here (frame rectangles, colour tables, delays,
// transparency, disposal, the loop extension); gifsicle -O3 sets the size to
// reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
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

// --- The GIF's blocks -------------------------------------------------------------

struct GifFrame {
    // The rectangle this frame paints, in pixels of the whole picture; it may be smaller than the
    // picture.
    int left = 0, top = 0, width = 0, height = 0;
    bool hasLocalTable = false;
    Bytes localTable;   // red, green, blue
    int disposal = -1;  // from the graphic control extension before the image
    int delay = -1;     // centiseconds
    int transparent = -1; // the transparent index; -1: none
    int codeSize = 0;   // LZW minimum code size
    size_t dataBytes = 0; // the compressed pixels
};

// WalkGif returns this even for a broken file, holding what was read up to that point. Check
// complete before trusting the frames, since it is set at the trailer and nowhere else.
struct GifLayout {
    bool complete = false; // every block read up to the trailer
    int width = 0, height = 0;
    Bytes globalTable;
    int loopCount = -1;    // NETSCAPE2.0 count; -1 when there is none
    std::vector<GifFrame> frames;
};

// Reads the header and the optional global table, then one block per turn of the loop until the
// trailer. Values from a graphic control extension wait in local variables until the next image
// takes them. Data that ends early or an unknown block returns the layout with complete still
// false.
GifLayout WalkGif(const Bytes& gif) {
    GifLayout layout;
    size_t at = 0;
    auto has = [&](size_t count) { return at + count <= gif.size(); };
    // Reads a little-endian 16-bit value without a bounds check, so callers test has() for the
    // whole structure first.
    auto u16 = [&](size_t offset) { return gif[offset] | gif[offset + 1] << 8; };
    // Data sub-blocks, joined, up to the terminator.
    auto subBlocks = [&](Bytes& data) {
        // Each sub-block is a length byte and that many bytes; a length of 0 ends the chain. The
        // bytes 3 a b c 2 d e 0 append the five bytes a to e. Running out of data before the 0
        // returns false.
        while (has(1)) {
            size_t length = gif[at++];
            if (length == 0) return true;
            if (!has(length)) return false;
            data.insert(data.end(), gif.begin() + long(at), gif.begin() + long(at + length));
            at += length;
        }
        return false;
    };
    auto table = [&](uint8_t packed, Bytes& into) {
        // The low three bits n stand for 2^(n+1) colours of three bytes each: n = 7 gives 768
        // bytes, n = 4 gives 32 colours in 96 bytes.
        size_t bytes = 3u << ((packed & 7) + 1);
        if (!has(bytes)) return false;
        into.assign(gif.begin() + long(at), gif.begin() + long(at + bytes));
        at += bytes;
        return true;
    };
    // The 13 bytes are the 6-byte signature and the 7-byte screen descriptor. Checking them
    // together covers the fixed offsets 6, 8 and 10 read below.
    if (!has(13) || std::memcmp(gif.data(), "GIF89a", 6) != 0) return layout;
    layout.width = u16(6);
    layout.height = u16(8);
    at = 13;
    if ((gif[10] & 0x80) && !table(gif[10], layout.globalTable)) return layout;
    // Values from the latest graphic control extension, kept for the next image. -1 means that no
    // such extension came before it.
    int disposal = -1, delay = -1, transparent = -1;
    while (has(1)) {
        uint8_t introducer = gif[at++];
        if (introducer == 0x3B) {
            layout.complete = true;
            return layout;
        }
        if (introducer == 0x21 && has(1)) {
            uint8_t label = gif[at++];
            Bytes data;
            // Every extension has its sub-blocks read, whatever its label, so that the walk lands
            // on the next block even after one it has no use for.
            if (!subBlocks(data)) return layout;
            if (label == 0xF9 && data.size() == 4) {
                // The disposal method sits in bits 2 to 4 of the first byte; bit 0 tells whether
                // the fourth byte is a transparent index. With bit 0 clear that byte means
                // nothing, hence the -1.
                disposal = (data[0] >> 2) & 7;
                delay = data[1] | data[2] << 8;
                transparent = (data[0] & 1) ? data[3] : -1;
            }
            // 14 bytes are the 11-character name, then a sub-block of three: its id byte at index
            // 11 and the count, low byte first, at 12 and 13.
            if (label == 0xFF && data.size() == 14 && std::memcmp(data.data(), "NETSCAPE2.0", 11) == 0)
                layout.loopCount = data[12] | data[13] << 8;
            continue;
        }
        // Ten bytes cover the nine of the image descriptor and the code size byte that follows
        // when there is no local table.
        if (introducer != 0x2C || !has(10)) return layout;
        GifFrame frame;
        frame.left = u16(at);
        frame.top = u16(at + 2);
        frame.width = u16(at + 4);
        frame.height = u16(at + 6);
        uint8_t packed = gif[at + 8];
        at += 9;
        frame.hasLocalTable = packed & 0x80;
        if (frame.hasLocalTable && !table(packed, frame.localTable)) return layout;
        // The check is repeated because a local table may have used up the bytes counted above.
        if (!has(1)) return layout;
        frame.codeSize = gif[at++];
        Bytes pixels;
        if (!subBlocks(pixels)) return layout;
        frame.disposal = disposal;
        frame.delay = delay;
        frame.transparent = transparent;
        frame.dataBytes = pixels.size();
        // A control extension applies to one image. Without this reset, a frame that lacks its own
        // would seem to have the delay and transparency of the frame before it.
        disposal = delay = transparent = -1;
        layout.frames.push_back(frame);
    }
    // The data ran out before a trailer, so complete stays false although the frames read so far
    // are returned.
    return layout;
}

// --- Pillow and ffprobe -----------------------------------------------------------------

// Shows the GIF as a viewer composes it and compares every frame, in RGB,
// with the raw pages of `flic decode` (indices, then 768 bytes of palette),
// from page `first` on, each page scaled `scale` times. A frame shows a page
// and the pages after it that look the same. Prints "loop N" (or "loop
// none"), then for each frame "frame PAGES DURATION" (the pages it covers,
// its milliseconds) or "differs F" for a frame unlike its page.
constexpr const char* kShowGifScript = R"(
import sys
from PIL import Image, ImageSequence
gif, raw, width, height, first, scale = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:7])
image = Image.open(gif)
print('loop', image.info.get('loop', 'none'))
pages = []
for indices, palette in raw_pages(raw, width, height)[first - 1:]:
    want = Image.frombytes('P', (width, height), indices)
    want.putpalette(palette)
    want = want.convert('RGB').resize((width * scale, height * scale), Image.NEAREST)
    pages.append(want.tobytes())
at = 0
for number, frame in enumerate(ImageSequence.Iterator(image)):
    shown = frame.convert('RGB').tobytes()
    if at >= len(pages) or shown != pages[at]:
        print('differs', number)
        at += 1
        continue
    covered = 1
    while at + covered < len(pages) and pages[at + covered] == pages[at]:
        covered += 1
    print('frame', covered, frame.info.get('duration', -1))
    at += covered
)";

// covered and durations grow together, one entry for each frame that matched its page. A frame
// that did not match goes into differing alone, so after a mismatch the positions in the first two
// no longer equal frame numbers.
struct ShownGif {
    std::string loop;
    std::vector<int> covered;   // the pages each frame shows
    std::vector<int> durations; // milliseconds, one per frame
    std::vector<int> differing; // frames unlike their page
};

// Shows `gif` with Pillow against the pages of `flic` from page `first` on
// (or the pages `flic decode --pages LIST` gives). A frame that covers
// several identical pages shows them all, but the frames before a long run
// of identical pages can split it: `covered` tells.
ShownGif ShowGif(const TempDir& dir, const std::string& python, const std::string& gif,
                 const std::string& flic, int width, int height, int first = 1, int scale = 1,
                 const std::string& pages = "") {
    ShownGif shown;
    std::string raw = dir.Path("pages.raw");
    std::vector<std::string> decode{"decode", flic, "-o", raw};
    if (!pages.empty()) decode.insert(decode.end(), {"--pages", pages});
    RunResult decoded = RunFlic(dir, decode);
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    RunResult read = RunPython(dir, python, kShowGifScript,
                               {gif, raw, std::to_string(width), std::to_string(height),
                                std::to_string(first), std::to_string(scale)});
    EXPECT_EQ(read.exitCode, 0) << read.err;
    std::stringstream lines(read.out);
    std::string word;
    int value = 0, duration = 0;
    while (lines >> word) {
        if (word == "loop") lines >> shown.loop;
        if (word == "frame" && lines >> value >> duration) {
            shown.covered.push_back(value);
            shown.durations.push_back(duration);
        }
        if (word == "differs" && lines >> value) shown.differing.push_back(value);
    }
    return shown;
}

int Sum(const std::vector<int>& values) {
    int sum = 0;
    for (int value : values) sum += value;
    return sum;
}

// One delay per frame in hundredths of a second, -1 for a frame without a control extension. The
// tests compare the whole vector, so it checks the number of frames as well.
std::vector<int> Delays(const GifLayout& layout) {
    std::vector<int> delays;
    for (const GifFrame& frame : layout.frames) delays.push_back(frame.delay);
    return delays;
}

// --- Pictures ---------------------------------------------------------------------------

constexpr int kWidth = 64, kHeight = 48;

// Noise over the whole picture, which no compressor shrinks much, with a
// square of colour 255 at (x, y).
TestImage NoiseWithSquare(int x, int y, int side = 6) {
    // Only the size and the palette of the pattern remain; every pixel is overwritten below.
    TestImage image = flictest::PatternImage(kWidth, kHeight, 3);
    // The fixed seed gives the same noise on each call, so two pictures differ nowhere but in
    // their squares. The expected rectangles depend on this.
    uint32_t state = 99;
    for (uint8_t& pixel : image.pixels) {
        state = state * 1103515245u + 12345u;
        // The remainder by 255 gives 0 to 254, which leaves colour 255 to the square: painting it
        // changes every pixel it covers.
        pixel = uint8_t((state >> 16) % 255);
    }
    // A side of 0 paints nothing and leaves plain noise. The square must lie inside the picture,
    // as the index is not checked.
    for (int row = y; row < y + side; ++row)
        for (int column = x; column < x + side; ++column)
            image.pixels[size_t(row * kWidth + column)] = 255;
    return image;
}

// Makes `name` from the pictures with flic create --speed.
std::string CreateFlc(const TempDir& dir, const std::string& name,
                      const std::vector<TestImage>& pictures, const std::string& speed) {
    std::vector<std::string> arguments{"create", dir.Path(name)};
    // The order of the pictures on the command line becomes the order of the pages.
    for (const std::string& path : WritePictures(dir, pictures)) arguments.push_back(path);
    arguments.insert(arguments.end(), {"--speed", speed});
    RunResult created = RunFlic(dir, arguments);
    EXPECT_EQ(created.exitCode, 0) << created.err;
    return dir.Path(name);
}

// --- Tests ------------------------------------------------------------------------------

TEST(GifExport, FramesShowEveryPageWithItsDelayAndOnlyWhatChanged) {
    TempDir dir;
    std::vector<TestImage> pictures = {NoiseWithSquare(2, 3), NoiseWithSquare(10, 5),
                                       NoiseWithSquare(10, 5)};
    // Page 4: another palette over the same pixels, so every colour changes
    // and the 256 new colours need a table of their own.
    pictures.push_back(pictures[2]);
    // Flips the top bit of red in each of the 256 entries, so no pixel keeps its colour although
    // the indices stay the same.
    for (size_t i = 0; i < 768; i += 3) pictures[3].palette[i] ^= 0x80;
    // Page 5: the first palette again; page 6: one pixel in the last corner.
    pictures.push_back(pictures[2]);
    pictures.push_back(pictures[4]);
    // The noise never holds 255, so this pixel is sure to change, and the expected rectangle is
    // the single pixel in the bottom right corner.
    pictures[5].pixels.back() = 255;
    std::string flc = CreateFlc(dir, "a.flc", pictures, "40");
    RunResult written = RunFlic(dir, {"gif", flc, dir.Path("a.gif")});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    EXPECT_EQ(written.err, "");

    GifLayout layout = WalkGif(flictest::ReadFile(dir.Path("a.gif")));
    ASSERT_TRUE(layout.complete);
    EXPECT_EQ(layout.width, kWidth);
    EXPECT_EQ(layout.height, kHeight);
    EXPECT_EQ(layout.globalTable.size(), 768u);
    EXPECT_EQ(layout.loopCount, 0) << "loops forever";
    // The six pages make five frames, since pages 2 and 3 are the same. The second rectangle joins
    // both squares: columns 2 to 15 and rows 3 to 10, so 14 by 8. A page lasts 40 ms, or 4
    // hundredths, and the merged pair 8.
    struct Expected {
        int left, top, width, height;
        bool localTable;
        int delay;
    };
    const Expected expected[] = {
        {0, 0, kWidth, kHeight, false, 4}, // page 1 whole
        {2, 3, 14, 8, false, 8},           // the square's old and new places; page 3 the same
        {0, 0, kWidth, kHeight, true, 4},  // every colour changed
        {0, 0, kWidth, kHeight, false, 4}, // and back
        {kWidth - 1, kHeight - 1, 1, 1, false, 4},
    };
    // Must stop the test on a mismatch, because the loop indexes expected by frame number.
    ASSERT_EQ(layout.frames.size(), std::size(expected));
    for (size_t f = 0; f < layout.frames.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const GifFrame& frame = layout.frames[f];
        EXPECT_EQ(frame.left, expected[f].left);
        EXPECT_EQ(frame.top, expected[f].top);
        EXPECT_EQ(frame.width, expected[f].width);
        EXPECT_EQ(frame.height, expected[f].height);
        EXPECT_EQ(frame.hasLocalTable, expected[f].localTable);
        if (frame.hasLocalTable) {
            // The page uses 256 new colours, and its table is expected to hold them in the order
            // of the page's own palette.
            EXPECT_EQ(frame.localTable, pictures[3].palette);
        }
        // Later frames paint just their changed rectangle, which works only if the earlier picture
        // is left in place.
        EXPECT_EQ(frame.disposal, 1) << "do not dispose";
        EXPECT_EQ(frame.delay, expected[f].delay);
    }

    std::string python = PythonWithPillow(dir);
    // GTEST_SKIP leaves the test at once, so the viewer comparison comes last, after the checks
    // that need no outside program.
    if (python.empty()) GTEST_SKIP() << "no python3 with Pillow (python3-pil) to show the GIF";
    ShownGif shown = ShowGif(dir, python, dir.Path("a.gif"), flc, kWidth, kHeight);
    EXPECT_EQ(shown.loop, "0");
    EXPECT_EQ(shown.covered, (std::vector<int>{1, 2, 1, 1, 1}));
    EXPECT_EQ(shown.durations, (std::vector<int>{40, 80, 40, 40, 40}));
    EXPECT_EQ(shown.differing, std::vector<int>{});
}

TEST(GifExport, UnchangedPixelsBecomeTransparentWhenThatIsSmaller) {
    TempDir dir;
    // Page 2 changes two far corners of the noise: the rectangle holds the
    // whole picture, nearly all of it as it was. Page 3 paints a square of
    // colour 255 where no pixel had it: every pixel of its rectangle changes.
    std::vector<TestImage> pictures = {NoiseWithSquare(0, 0, 0)};
    pictures.push_back(pictures[0]);
    pictures[1].pixels.front() = 255;
    pictures[1].pixels.back() = 255;
    pictures.push_back(NoiseWithSquare(20, 20, 8));
    // The corners stay at 255 as on page 2. Otherwise they would change back and stretch the
    // rectangle of page 3 over the whole picture.
    pictures[2].pixels.front() = 255;
    pictures[2].pixels.back() = 255;
    std::string flc = CreateFlc(dir, "corners.flc", pictures, "50");
    RunResult written = RunFlic(dir, {"gif", flc, dir.Path("corners.gif")});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    Bytes gif = flictest::ReadFile(dir.Path("corners.gif"));
    GifLayout layout = WalkGif(gif);
    ASSERT_TRUE(layout.complete);
    ASSERT_EQ(layout.frames.size(), 3u);
    EXPECT_EQ(layout.frames[0].transparent, -1) << "nothing is shown before page 1";
    const GifFrame& corners = layout.frames[1];
    EXPECT_EQ(corners.width, kWidth);
    EXPECT_EQ(corners.height, kHeight);
    // The exact index is the encoder's choice; the test asks only that there is one.
    ASSERT_GE(corners.transparent, 0);
    EXPECT_EQ(layout.frames[2].left, 20);
    EXPECT_EQ(layout.frames[2].width, 8);
    EXPECT_EQ(layout.frames[2].transparent, -1) << "no pixel of the square stays";
    // Noise does not compress: page 1 takes more than a byte a pixel, the
    // transparent page 2 a small part of that.
    EXPECT_GT(layout.frames[0].dataBytes, size_t(kWidth * kHeight));
    // The picture has 64 x 48 = 3072 pixels, so the limit is 307 bytes for a frame in which two
    // pixels change.
    EXPECT_LT(corners.dataBytes, size_t(kWidth * kHeight) / 10) << corners.dataBytes;

    std::string python = PythonWithPillow(dir);
    if (python.empty()) GTEST_SKIP() << "no python3 with Pillow (python3-pil) to show the GIF";
    ShownGif shown = ShowGif(dir, python, dir.Path("corners.gif"), flc, kWidth, kHeight);
    EXPECT_EQ(shown.covered, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(shown.differing, std::vector<int>{});
}

TEST(GifExport, MovingPictureIsSmallerThanItsWholePages) {
    TempDir dir;
    std::vector<TestImage> pictures;
    // The square moves two columns and one row per page. Old and new place together span 6 by 5
    // pixels, and the last square, at (38, 19), still lies inside the picture.
    for (int p = 0; p < 20; ++p) pictures.push_back(NoiseWithSquare(2 * p, p, 4));
    std::string flc = CreateFlc(dir, "moving.flc", pictures, "70");
    RunResult written = RunFlic(dir, {"gif", flc, dir.Path("moving.gif")});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    // Noise does not compress: whole pages would take about N × width × height
    // bytes; the changed rectangles take a small part of that.
    size_t size = fs::file_size(dir.Path("moving.gif"));
    // The limit is 20 x 3072 / 4 = 15360 bytes. Page 1 has to be stored whole and takes over 3072
    // of them.
    EXPECT_LT(size, pictures.size() * kWidth * kHeight / 4) << size;
    GifLayout layout = WalkGif(flictest::ReadFile(dir.Path("moving.gif")));
    ASSERT_TRUE(layout.complete);
    // Every page differs from the one before, so none may be merged.
    EXPECT_EQ(layout.frames.size(), pictures.size());

    std::string python = PythonWithPillow(dir);
    if (python.empty()) GTEST_SKIP() << "no python3 with Pillow (python3-pil) to show the GIF";
    ShownGif shown = ShowGif(dir, python, dir.Path("moving.gif"), flc, kWidth, kHeight);
    EXPECT_EQ(shown.durations, std::vector<int>(pictures.size(), 70));
    EXPECT_EQ(shown.differing, std::vector<int>{});
}

TEST(GifExport, PagesSharingTheirColoursShareOneTable) {
    TempDir dir;
    // Two palettes, each page using 10 of its colours: 20 colours in all,
    // which one table of 32 entries holds.
    std::vector<TestImage> pictures = Pictures(4, 16, 8);
    // Keeps the pixels to indices 0 to 9, so each palette contributes at most ten colours to the
    // shared table.
    for (TestImage& picture : pictures)
        for (uint8_t& pixel : picture.pixels) pixel %= 10;
    pictures[1].palette = pictures[3].palette = pictures[0].palette;
    pictures[2].palette = Pictures(1, 16, 8)[0].palette;
    // Every component changes, so an index on page 3 stands for another colour than on the other
    // pages. The encoder therefore has to go by colours, not indices, to fill one table.
    for (size_t i = 0; i < 768; ++i) pictures[2].palette[i] ^= 0x55;
    std::string flc = CreateFlc(dir, "shared.flc", pictures, "40");
    RunResult written = RunFlic(dir, {"gif", flc, dir.Path("shared.gif")});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    GifLayout layout = WalkGif(flictest::ReadFile(dir.Path("shared.gif")));
    ASSERT_TRUE(layout.complete);
    EXPECT_EQ(layout.globalTable.size(), 32u * 3);
    ASSERT_EQ(layout.frames.size(), 4u);
    for (const GifFrame& frame : layout.frames) {
        EXPECT_FALSE(frame.hasLocalTable);
        // 32 entries need five bits, so a code size above 5 would spend bits on colours the table
        // does not have.
        EXPECT_LE(frame.codeSize, 5) << "the codes need not cover 256 colours";
    }

    std::string python = PythonWithPillow(dir);
    if (python.empty()) GTEST_SKIP() << "no python3 with Pillow (python3-pil) to show the GIF";
    ShownGif shown = ShowGif(dir, python, dir.Path("shared.gif"), flc, 16, 8);
    EXPECT_EQ(shown.covered, (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(shown.differing, std::vector<int>{});
}

// Rounding applies to the time at which a frame ends, and a delay is the difference between two
// rounded ends. At 24 ms the frames end at 24, 48 and 72 ms, which round to 2, 5 and 7 hundredths:
// delays 2, 3, 2. Rounding each delay alone would give 2, 2, 2 and lose time with every frame.
TEST(GifExport, DelaysAddUpToTheExactTimeIn100thsOfASecond) {
    struct Case {
        const char* name;
        bool fli;
        uint32_t speed; // the header's field: ms for FLC, 1/70 s for FLI
        // Appended to the command line. Where a delay or rate is given here, it replaces the one
        // in the file's header.
        std::vector<std::string> options;
        std::vector<int> centiseconds; // the three frames
    };
    const Case cases[] = {
        {"no delay: 100 ms", false, 0, {}, {10, 10, 10}},
        {"under 20 ms: 20 ms", false, 5, {}, {2, 2, 2}},
        {"24 ms: ends at 2, 5 and 7", false, 24, {}, {2, 3, 2}},
        {"25 ms: halves up", false, 25, {}, {3, 2, 3}},
        {"40 ms", false, 40, {}, {4, 4, 4}},
        {"1234 ms", false, 1234, {}, {123, 124, 123}},
        {"the most a frame holds", false, 700000, {}, {65535, 65535, 65535}},
        {"FLI 7/70 s", true, 7, {}, {10, 10, 10}},
        {"FLI 5/70 s: 71.43 ms", true, 5, {}, {7, 7, 7}},
        {"FLI 3/70 s: 42.86 ms", true, 3, {}, {4, 5, 4}},
        {"--delay", false, 40, {"--delay", "33"}, {3, 4, 3}},
        {"--fps 30", false, 40, {"--fps", "30"}, {3, 4, 3}},
        {"--fps 50", true, 7, {"--fps=50"}, {2, 2, 2}},
    };
    TempDir dir;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Bytes file = flictest::SimpleFlc(Pictures(3, 8, 4), test.speed);
        // Changes the low byte of the file type from 0x12 to 0x11, which makes it an FLI. The same
        // speed field then counts 1/70 s: 7 of them are 100 ms.
        if (test.fli) file[4] = 0x11;
        flictest::WriteFile(dir.Path("timed.flc"), file);
        std::vector<std::string> arguments{"gif", dir.Path("timed.flc"), dir.Path("timed.gif")};
        arguments.insert(arguments.end(), test.options.begin(), test.options.end());
        RunResult written = RunFlic(dir, arguments);
        ASSERT_EQ(written.exitCode, 0) << written.err;
        GifLayout layout = WalkGif(flictest::ReadFile(dir.Path("timed.gif")));
        EXPECT_EQ(Delays(layout), test.centiseconds);
    }
}

TEST(GifExport, IdenticalPagesMergeAsLongAsTheDelayHoldsThem) {
    struct Case {
        uint32_t speed;
        std::vector<int> centiseconds;
    };
    // Four identical pages after a first different one.
    const Case cases[] = {
        {40, {4, 16}},
        // 300 s each: two fill 600 s of the 655.35 s a frame holds; the
        // next ones go into a frame of one unchanged pixel.
        {300000, {30000, 60000, 60000}},
    };
    TempDir dir;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.speed);
        std::vector<TestImage> pictures = Pictures(2, 8, 4);
        // Adds three copies of page 2 after it, five pages in all. At 40 ms the four equal pages
        // add up to 16 hundredths.
        pictures.insert(pictures.end(), 3, pictures[1]);
        flictest::WriteFile(dir.Path("still.flc"), flictest::SimpleFlc(pictures, test.speed));
        RunResult written = RunFlic(dir, {"gif", dir.Path("still.flc"), dir.Path("still.gif")});
        ASSERT_EQ(written.exitCode, 0) << written.err;
        GifLayout layout = WalkGif(flictest::ReadFile(dir.Path("still.gif")));
        // At 300 s a page takes 30000 hundredths. A third equal page would bring a frame to 90000,
        // over the limit of 65535, so the four pages split into two frames of 60000 and the total
        // time is kept.
        EXPECT_EQ(Delays(layout), test.centiseconds);
        // Only the long case has a third frame. It has nothing new to show, but the format needs a
        // rectangle to carry the delay, and one pixel is the smallest.
        if (layout.frames.size() == 3) {
            EXPECT_EQ(layout.frames[2].width, 1);
            EXPECT_EQ(layout.frames[2].height, 1);
        }
    }
}

TEST(GifExport, PagesThatLookTheSameMergeWhateverTheirIndices) {
    // Page 1 shows every entry; entries 5 and 6 hold one colour. Page 2
    // swaps them, page 3 changes a pixel for real, page 4 shows page 3
    // through another palette.
    std::vector<TestImage> pictures = Pictures(1, 16, 16);
    // This reference points into the vector, and the push_back further down may move the elements.
    // It must not be used after that call.
    TestImage& first = pictures[0];
    // Copies the three bytes of entry 5 over entry 6, so the two indices show the same colour.
    std::copy_n(first.palette.begin() + 15, 3, first.palette.begin() + 18);
    for (size_t i = 0; i < first.pixels.size(); ++i) first.pixels[i] = uint8_t(i);
    pictures.push_back(first);
    auto swap = [](TestImage& image, uint8_t a, uint8_t b) {
        // Exchanges the two indices in one pass. Replacing a by b first and b by a afterwards
        // would turn both into a.
        for (uint8_t& pixel : image.pixels) pixel = pixel == a ? b : pixel == b ? a : pixel;
    };
    swap(pictures[1], 5, 6);
    pictures.push_back(pictures[1]);
    // Row 1, column 9 of a picture 16 wide. This pixel held 25 and is the one real change among
    // the four pages.
    pictures[2].pixels[16 + 9] = 200;
    pictures.push_back(pictures[2]);
    // Exchanges palette entries 200 and 201; the swap of the pixels below undoes the effect, so
    // page 4 looks like page 3 with different indices and a different palette.
    std::swap_ranges(pictures[3].palette.begin() + 3 * 200, pictures[3].palette.begin() + 3 * 201,
                     pictures[3].palette.begin() + 3 * 201);
    swap(pictures[3], 200, 201);
    TempDir dir;
    flictest::WriteFile(dir.Path("alike.flc"), flictest::SimpleFlc(pictures, 40));
    RunResult written = RunFlic(dir, {"gif", dir.Path("alike.flc"), dir.Path("alike.gif")});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    GifLayout layout = WalkGif(flictest::ReadFile(dir.Path("alike.gif")));
    // Two frames of two pages each, 2 x 40 ms = 8 hundredths. Comparing indices instead of colours
    // would have given four frames of 4.
    EXPECT_EQ(Delays(layout), (std::vector<int>{8, 8}));
    ASSERT_EQ(layout.frames.size(), 2u);
    EXPECT_EQ(layout.frames[1].left, 9);
    EXPECT_EQ(layout.frames[1].top, 1);
    EXPECT_EQ(layout.frames[1].width, 1);
    EXPECT_EQ(layout.frames[1].height, 1);
}

TEST(GifExport, ScaleEnlargesEveryPixel) {
    TempDir dir;
    std::vector<TestImage> pictures = {NoiseWithSquare(2, 3), NoiseWithSquare(10, 5)};
    std::string flc = CreateFlc(dir, "small.flc", pictures, "40");
    RunResult written = RunFlic(dir, {"gif", flc, dir.Path("big.gif"), "--scale", "3"});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    GifLayout layout = WalkGif(flictest::ReadFile(dir.Path("big.gif")));
    ASSERT_TRUE(layout.complete);
    EXPECT_EQ(layout.width, 3 * kWidth);
    EXPECT_EQ(layout.height, 3 * kHeight);
    ASSERT_EQ(layout.frames.size(), 2u);
    // The rectangle is the 14 by 8 one at (2, 3) that these two squares give unscaled, with
    // position and size multiplied by three.
    EXPECT_EQ(layout.frames[1].left, 3 * 2);
    EXPECT_EQ(layout.frames[1].top, 3 * 3);
    EXPECT_EQ(layout.frames[1].width, 3 * 14);
    EXPECT_EQ(layout.frames[1].height, 3 * 8);

    // A GIF side holds 65535 pixels at most.
    RunResult tooLarge = RunFlic(dir, {"gif", flc, dir.Path("huge.gif"), "--scale", "64"});
    EXPECT_EQ(tooLarge.exitCode, 0) << "64 x 64 fits: " << tooLarge.err;
    flictest::HeaderFields fields;
    // 2000 x 40 = 80000 pixels, beyond the limit. The height of 1 keeps the other side well within
    // it, so the width alone causes the refusal.
    fields.width = 2000;
    fields.height = 1;
    flictest::WriteFile(dir.Path("wide.flc"),
                        flictest::Flic(fields, {flictest::Frame({})}));
    RunResult wide =
        RunFlic(dir, {"gif", dir.Path("wide.flc"), dir.Path("wide.gif"), "--scale=40"});
    EXPECT_EQ(wide.exitCode, 1);
    EXPECT_TRUE(IsOneLine(wide.err)) << wide.err;
    EXPECT_NE(wide.err.find("65535"), std::string::npos) << wide.err;
    // The refusal must leave no output file, not even an empty one.
    EXPECT_FALSE(fs::exists(dir.Path("wide.gif")));

    std::string python = PythonWithPillow(dir);
    if (python.empty()) GTEST_SKIP() << "no python3 with Pillow (python3-pil) to show the GIF";
    // Takes the unscaled size and the scale apart, because the raw pages are unscaled and the
    // script enlarges them itself, each pixel to a 3 by 3 block.
    ShownGif shown = ShowGif(dir, python, dir.Path("big.gif"), flc, kWidth, kHeight, 1, 3);
    EXPECT_EQ(shown.covered, (std::vector<int>{1, 1}));
    EXPECT_EQ(shown.differing, std::vector<int>{});
}

TEST(GifExport, LoopCountAndPageRange) {
    TempDir dir;
    std::vector<TestImage> pictures = Pictures(3);
    std::string flc = dir.Path("a.flc");
    flictest::WriteFile(flc, flictest::SimpleFlc(pictures, 50));
    // --loop N plays N times in all: the extension counts the plays after
    // the first (0 for ever), and a GIF without it plays once.
    struct Case {
        std::vector<std::string> options;
        int loopCount;
    };
    for (const Case& test : {Case{{}, 0}, Case{{"--loop", "0"}, 0}, Case{{"--loop=forever"}, 0},
                             Case{{"--loop", "1"}, -1}, Case{{"--loop=3"}, 2},
                             Case{{"--loop", "65535"}, 65534}}) {
        std::vector<std::string> arguments{"gif", flc, dir.Path("a.gif")};
        arguments.insert(arguments.end(), test.options.begin(), test.options.end());
        RunResult written = RunFlic(dir, arguments);
        ASSERT_EQ(written.exitCode, 0) << written.err;
        GifLayout layout = WalkGif(flictest::ReadFile(dir.Path("a.gif")));
        EXPECT_TRUE(layout.complete);
        EXPECT_EQ(layout.loopCount, test.loopCount) << arguments.back();
    }

    struct Range {
        const char* pages;
        int first, count;
    };
    for (const Range& range : {Range{"2-3", 2, 2}, Range{"2-", 2, 2}, Range{"-2", 1, 2},
                               Range{"3", 3, 1}}) {
        SCOPED_TRACE(range.pages);
        RunResult written =
            RunFlic(dir, {"gif", "--pages", range.pages, flc, dir.Path("range.gif")});
        ASSERT_EQ(written.exitCode, 0) << written.err;
        GifLayout layout = WalkGif(flictest::ReadFile(dir.Path("range.gif")));
        ASSERT_EQ(int(layout.frames.size()), range.count);
        EXPECT_EQ(layout.frames[0].width, pictures[0].width) << "the first page written is whole";
        EXPECT_EQ(layout.frames[0].height, pictures[0].height);

        std::string python = PythonWithPillow(dir);
        if (python.empty()) continue;
        ShownGif shown = ShowGif(dir, python, dir.Path("range.gif"), flc, pictures[0].width,
                                 pictures[0].height, range.first);
        EXPECT_EQ(shown.durations, std::vector<int>(size_t(range.count), 50));
        EXPECT_EQ(shown.differing, std::vector<int>{});
    }

    // Lists play in their order: backwards, and a page named twice in a row
    // shows for both of its delays, as identical pages do.
    struct List {
        const char* pages;
        std::vector<int> durations;
    };
    for (const List& list : {List{"3-1", {50, 50, 50}}, List{"2,3,3,1", {50, 100, 50}}}) {
        SCOPED_TRACE(list.pages);
        RunResult written = RunFlic(dir, {"gif", "--pages", list.pages, flc, dir.Path("list.gif")});
        ASSERT_EQ(written.exitCode, 0) << written.err;
        std::string python = PythonWithPillow(dir);
        if (python.empty()) continue;
        ShownGif shown = ShowGif(dir, python, dir.Path("list.gif"), flc, pictures[0].width,
                                 pictures[0].height, 1, 1, list.pages);
        EXPECT_EQ(shown.durations, list.durations);
        EXPECT_EQ(shown.differing, std::vector<int>{});
    }
}

TEST(GifExport, StandardInputToStandardOutput) {
    TempDir dir;
    std::string flc = dir.Path("a.flc");
    flictest::WriteFile(flc, flictest::SimpleFlc(Pictures(3), 40));
    RunResult toFile = RunFlic(dir, {"gif", flc, dir.Path("a.gif")});
    ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
    // The last argument names the file fed to standard input, while the two dashes stand for input
    // and output.
    RunResult piped = RunFlic(dir, {"gif", "-", "-"}, flc);
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    // Comparing inside EXPECT_TRUE keeps a failure from printing the bytes of both files.
    EXPECT_TRUE(Bytes(piped.out.begin(), piped.out.end()) == flictest::ReadFile(dir.Path("a.gif")));
}

TEST(GifExport, AnyNumberOfThreadsWritesTheSameGif) {
    TempDir dir;
    std::vector<std::string> inputs;
    // Moves, merged repeats and a palette that needs its own table.
    std::vector<TestImage> pictures;
    for (int p = 0; p < 12; ++p) pictures.push_back(NoiseWithSquare(p, p));
    // Repeats page 5 twice, so pages 5 to 7 look the same and merge, giving the threads pages that
    // end up without a frame of their own.
    pictures.insert(pictures.begin() + 5, 2, pictures[4]);
    for (size_t i = 0; i < 768; i += 3) pictures[8].palette[i] ^= 0x80;
    inputs.push_back(CreateFlc(dir, "mixed.flc", pictures, "40"));
    std::string samples = flictest::SamplesDir();
    if (!samples.empty()) inputs.push_back(samples + "/a.fli");
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        Bytes alone;
        // "0" stands for leaving --jobs out, which tests the program's default number of threads.
        for (const char* jobs : {"1", "2", "7", "0"}) {
            std::vector<std::string> arguments{"gif", input, dir.Path("out.gif")};
            if (std::string(jobs) != "0") arguments.insert(arguments.end(), {"--jobs", jobs});
            RunResult written = RunFlic(dir, arguments);
            ASSERT_EQ(written.exitCode, 0) << written.err;
            Bytes gif = flictest::ReadFile(dir.Path("out.gif"));
            // The output with one job, made first, becomes the reference for the other runs. It
            // starts empty again for each input.
            if (alone.empty()) alone = gif;
            EXPECT_TRUE(gif == alone) << "--jobs " << jobs;
        }
    }
}

// The GIF's size against gifsicle -O3 run over it, and the frames against
// the pages. Returns the GIF's layout.
GifLayout ExpectNearGifsicle(const TempDir& dir, const std::string& input, const std::string& gif) {
    RunResult written = RunFlic(dir, {"gif", input, gif});
    EXPECT_EQ(written.exitCode, 0) << written.err;
    GifLayout layout = WalkGif(flictest::ReadFile(gif));
    EXPECT_TRUE(layout.complete);
    std::string gifsicle = FindProgram("gifsicle");
    // Without gifsicle the size check is left out, but the caller still gets the layout for its
    // own checks.
    if (gifsicle.empty()) {
        std::printf("no gifsicle: the size is not compared\n");
        return layout;
    }
    std::string optimised = gif + ".O3.gif";
    // gifsicle works on the GIF just written, so the ratio tells how much a strong optimiser could
    // still save from the same frames.
    RunResult squeezed =
        Finish(dir, StartProgram(dir, {gifsicle, "-O3", gif, "-o", optimised}, "", {}));
    EXPECT_EQ(squeezed.exitCode, 0) << squeezed.err;
    double ratio = double(fs::file_size(gif)) / double(fs::file_size(optimised));
    std::printf("%s: %ju bytes, gifsicle -O3 %ju: %.3f x\n", input.c_str(),
                uintmax_t(fs::file_size(gif)), uintmax_t(fs::file_size(optimised)), ratio);
    // The GIF may be at most a tenth larger than gifsicle's result.
    EXPECT_LE(ratio, 1.1);
    return layout;
}

TEST(GifExport, SampleMatchesItsPagesAndTime) {
    std::string samples = flictest::SamplesDir();
    if (samples.empty()) GTEST_SKIP() << "no sample folder";
    TempDir dir;
    std::string fli = samples + "/a.fli";
    GifLayout layout = ExpectNearGifsicle(dir, fli, dir.Path("a.gif"));
    flictest::ModuleReader reader(fli);
    ASSERT_EQ(reader.infoResult(), 1);
    const FileInfo& info = reader.info();
    ASSERT_EQ(info.totalPages, 384);
    ASSERT_EQ(flictest::Get32(flictest::ReadFile(fli), 16), 5u) << "5/70 s a page";
    // 384 pages of 5/70 s: 27428.57 ms, which 1/100 s counts to 2743.
    EXPECT_EQ(Sum(Delays(layout)), 2743);
    // 211 pages repeat the one before.
    EXPECT_EQ(layout.frames.size(), 384u - 211u);

    std::string ffprobe = FindProgram("ffprobe");
    if (!ffprobe.empty()) {
        RunResult probe = Finish(
            dir, StartProgram(dir, {ffprobe, "-v", "error", "-count_frames", "-show_entries",
                                    "stream=nb_read_frames", "-of", "csv=p=0", dir.Path("a.gif")},
                              "", {}));
        ASSERT_EQ(probe.exitCode, 0) << probe.err;
        EXPECT_EQ(probe.out, std::to_string(layout.frames.size()) + "\n");
    }
    std::string python = PythonWithPillow(dir);
    if (python.empty()) GTEST_SKIP() << "no python3 with Pillow (python3-pil) to show the GIF";
    ShownGif shown = ShowGif(dir, python, dir.Path("a.gif"), fli, info.width, info.height);
    EXPECT_EQ(Sum(shown.covered), info.totalPages);
    EXPECT_EQ(Sum(shown.durations), 27430);
    EXPECT_EQ(shown.differing, std::vector<int>{});
}

TEST(GifExport, LargeSampleNearGifsicle) {
    std::string samples = flictest::SamplesDir();
    if (samples.empty()) GTEST_SKIP() << "no sample folder";
    TempDir dir;
    // The helper checks success, the complete block structure and, where gifsicle is installed,
    // the size. The frames are not compared with their pages here.
    GifLayout layout = ExpectNearGifsicle(dir, samples + "/bench/hd.flc", dir.Path("hd.gif"));
    EXPECT_EQ(layout.width, 1280);
    EXPECT_EQ(layout.height, 720);
    EXPECT_EQ(layout.frames.size(), 200u);
}

TEST(GifExport, FailuresLeaveNoGifBehind) {
    std::vector<TestImage> pictures = Pictures(3, 8, 4);
    Bytes flc = flictest::SimpleFlc(pictures);
    // Page 1's frame cut short: no page to make a GIF of.
    Bytes cut(flc.begin(), flc.begin() + 128 + 30);
    TempDir noise;
    std::vector<TestImage> large;
    for (int p = 0; p < 4; ++p) large.push_back(NoiseWithSquare(p, p));
    Bytes noisy = flictest::ReadFile(CreateFlc(noise, "noisy.flc", large, "40"));
    struct Case {
        const char* name;
        Bytes file;
        std::vector<std::string> options;
        const char* message; // part of the one line
        int exitCode = 1;    // 2: a page range the file does not have
        rlim_t fileSizeLimit = 0;
    };
    const std::vector<Case> cases = {
        {"not a FLIC file", Bytes(300, 'x'), {}, ": -9: "},
        {"no pages", flictest::SimpleFlc({}), {}, "has no pages"},
        {"pages beyond the file", flc, {"--pages", "2-4"}, "not all within 1-3", 2},
        {"a first page cut short", cut, {}, "-7: "},
        {"a full disk", noisy, {}, "File too large", 1, 3000},
    };
    // An earlier GIF, which stays as it was.
    TempDir earlier;
    flictest::WriteFile(earlier.Path("in.flc"), flc);
    ASSERT_EQ(RunFlic(earlier, {"gif", earlier.Path("in.flc"), earlier.Path("old.gif")}).exitCode,
              0);
    const Bytes old = flictest::ReadFile(earlier.Path("old.gif"));
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TempDir dir;
        flictest::WriteFile(dir.Path("in.flc"), test.file);
        flictest::WriteFile(dir.Path("out.gif"), old);
        std::set<std::string> before = Listing(dir.Root());
        std::vector<std::string> arguments{"gif", dir.Path("in.flc"), dir.Path("out.gif")};
        arguments.insert(arguments.end(), test.options.begin(), test.options.end());
        RunResult result = RunFlic(dir, arguments, "", {}, test.fileSizeLimit);
        EXPECT_EQ(result.exitCode, test.exitCode);
        EXPECT_TRUE(IsOneLine(result.err)) << result.err;
        EXPECT_NE(result.err.find(test.message), std::string::npos) << result.err;
        EXPECT_EQ(flictest::ReadFile(dir.Path("out.gif")), old);
        EXPECT_EQ(Listing(dir.Root()), before);
    }

    TempDir dir;
    flictest::WriteFile(dir.Path("in.flc"), flc);
    RunResult missingFolder = RunFlic(dir, {"gif", dir.Path("in.flc"), dir.Path("no/out.gif")});
    EXPECT_EQ(missingFolder.exitCode, 1);
    EXPECT_TRUE(IsOneLine(missingFolder.err)) << missingFolder.err;
    RunResult ontoItself = RunFlic(dir, {"gif", dir.Path("in.flc"), dir.Path("in.flc")});
    EXPECT_EQ(ontoItself.exitCode, 1);
    EXPECT_EQ(flictest::ReadFile(dir.Path("in.flc")), flc);
}

TEST(GifExport, HostileSamplesFailCleanlyOrConvert) {
    bool ran = RunOnHostileSamples(
        {"gif", "IN", "OUT"}, "out.gif", [](const std::string& path, const TempDir& dir) {
            flictest::ModuleReader reader(path);
            GifLayout layout = WalkGif(flictest::ReadFile(dir.Path("out.gif")));
            EXPECT_TRUE(layout.complete);
            EXPECT_GE(int(layout.frames.size()), 1);
            EXPECT_LE(int(layout.frames.size()), reader.info().totalPages);
        });
    if (!ran) GTEST_SKIP() << "no sample folder";
}

} // namespace
