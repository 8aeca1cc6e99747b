// flic gif: the GIF it writes is read back by Pillow (pixels as a viewer
// composes them, frame durations, loop count), by ffprobe (frame count) and
// by a walk over its blocks here (frame rectangles, colour tables, delays,
// disposal, the loop extension).
#include <gtest/gtest.h>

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
    int left = 0, top = 0, width = 0, height = 0;
    bool hasLocalTable = false;
    Bytes localTable;   // red, green, blue
    int disposal = -1;  // from the graphic control extension before the image
    int delay = -1;     // centiseconds
};

struct GifLayout {
    bool complete = false; // every block read up to the trailer
    int width = 0, height = 0;
    Bytes globalTable;
    int loopCount = -1;    // NETSCAPE2.0 count; -1 when there is none
    std::vector<GifFrame> frames;
};

GifLayout WalkGif(const Bytes& gif) {
    GifLayout layout;
    size_t at = 0;
    auto has = [&](size_t count) { return at + count <= gif.size(); };
    auto u16 = [&](size_t offset) { return gif[offset] | gif[offset + 1] << 8; };
    // Data sub-blocks, joined, up to the terminator.
    auto subBlocks = [&](Bytes& data) {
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
        size_t bytes = 3u << ((packed & 7) + 1);
        if (!has(bytes)) return false;
        into.assign(gif.begin() + long(at), gif.begin() + long(at + bytes));
        at += bytes;
        return true;
    };
    if (!has(13) || std::memcmp(gif.data(), "GIF89a", 6) != 0) return layout;
    layout.width = u16(6);
    layout.height = u16(8);
    at = 13;
    if ((gif[10] & 0x80) && !table(gif[10], layout.globalTable)) return layout;
    int disposal = -1, delay = -1;
    while (has(1)) {
        uint8_t introducer = gif[at++];
        if (introducer == 0x3B) {
            layout.complete = true;
            return layout;
        }
        if (introducer == 0x21 && has(1)) {
            uint8_t label = gif[at++];
            Bytes data;
            if (!subBlocks(data)) return layout;
            if (label == 0xF9 && data.size() == 4) {
                disposal = (data[0] >> 2) & 7;
                delay = data[1] | data[2] << 8;
            }
            if (label == 0xFF && data.size() == 14 && std::memcmp(data.data(), "NETSCAPE2.0", 11) == 0)
                layout.loopCount = data[12] | data[13] << 8;
            continue;
        }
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
        ++at; // LZW minimum code size
        Bytes pixels;
        if (!subBlocks(pixels)) return layout;
        frame.disposal = disposal;
        frame.delay = delay;
        disposal = delay = -1;
        layout.frames.push_back(frame);
    }
    return layout;
}

// --- Pillow and ffprobe -----------------------------------------------------------------

// A program on the search path, or "" when there is none.
std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && access((folder + "/" + name).c_str(), X_OK) == 0)
            return folder + "/" + name;
    return "";
}

// The system's Python first: a Python of the user's own may lack Pillow.
std::string PythonWithPillow(const TempDir& dir) {
    for (const std::string& python : {std::string("/usr/bin/python3"), FindProgram("python3")}) {
        if (python.empty() || access(python.c_str(), X_OK) != 0) continue;
        RunResult probe = Finish(dir, StartProgram(dir, {python, "-c", "import PIL"}, "", {}));
        if (probe.exitCode == 0) return python;
    }
    return "";
}

// Shows the GIF as a viewer composes it and compares every frame, in RGB,
// with the raw pages of `flic decode` (indices, then 768 bytes of palette),
// from page `first` on. Prints "loop N" (or "loop none"), "duration MS" for
// each frame and "differs F" for each frame unlike its page.
constexpr const char* kShowGifScript = R"(
import sys
from PIL import Image, ImageSequence
gif, raw, width, height, first = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:6])
image = Image.open(gif)
print('loop', image.info.get('loop', 'none'))
pixels = width * height
with open(raw, 'rb') as pages:
    pages.seek((pixels + 768) * (first - 1))
    for number, frame in enumerate(ImageSequence.Iterator(image)):
        print('duration', frame.info.get('duration', -1))
        page = pages.read(pixels + 768)
        want = Image.frombytes('P', (width, height), page[:pixels])
        want.putpalette(page[pixels:])
        if len(page) < pixels + 768 or frame.convert('RGB').tobytes() != want.convert('RGB').tobytes():
            print('differs', number)
)";

struct ShownGif {
    std::string loop;
    std::vector<int> durations; // milliseconds, one per frame
    std::vector<int> differing; // frames unlike their page
};

// Shows `gif` with Pillow against the pages of `flic` from page `first` on.
ShownGif ShowGif(const TempDir& dir, const std::string& python, const std::string& gif,
                 const std::string& flic, int width, int height, int first = 1) {
    ShownGif shown;
    std::string raw = dir.Path("pages.raw");
    RunResult decoded = RunFlic(dir, {"decode", flic, "-o", raw});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    RunResult read = Finish(
        dir, StartProgram(dir,
                          {python, "-c", kShowGifScript, gif, raw, std::to_string(width),
                           std::to_string(height), std::to_string(first)},
                          "", {}));
    EXPECT_EQ(read.exitCode, 0) << read.err;
    std::stringstream lines(read.out);
    std::string word;
    int value = 0;
    while (lines >> word) {
        if (word == "loop") lines >> shown.loop;
        if (word == "duration" && lines >> value) shown.durations.push_back(value);
        if (word == "differs" && lines >> value) shown.differing.push_back(value);
    }
    return shown;
}

// --- Pictures ---------------------------------------------------------------------------

constexpr int kWidth = 64, kHeight = 48;

// Noise over the whole picture, which no compressor shrinks much, with a
// square of colour 255 at (x, y).
TestImage NoiseWithSquare(int x, int y, int side = 6) {
    TestImage image = flictest::PatternImage(kWidth, kHeight, 3);
    uint32_t state = 99;
    for (uint8_t& pixel : image.pixels) {
        state = state * 1103515245u + 12345u;
        pixel = uint8_t((state >> 16) % 255);
    }
    for (int row = y; row < y + side; ++row)
        for (int column = x; column < x + side; ++column)
            image.pixels[size_t(row * kWidth + column)] = 255;
    return image;
}

// Makes `name` from the pictures with flic create --speed.
std::string CreateFlc(const TempDir& dir, const std::string& name,
                      const std::vector<TestImage>& pictures, const std::string& speed) {
    std::vector<std::string> arguments{"create", dir.Path(name)};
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
    // Page 4: another palette over the same pixels, so every colour changes.
    pictures.push_back(pictures[2]);
    for (size_t i = 0; i < 768; i += 3) pictures[3].palette[i] ^= 0x80;
    // Page 5: the first palette again; page 6: one pixel in the last corner.
    pictures.push_back(pictures[2]);
    pictures.push_back(pictures[4]);
    pictures[5].pixels.back() = 255;
    std::string flc = CreateFlc(dir, "a.flc", pictures, "40");
    RunResult written = RunFlic(dir, {"gif", flc, dir.Path("a.gif")});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    EXPECT_EQ(written.err, "");

    GifLayout layout = WalkGif(flictest::ReadFile(dir.Path("a.gif")));
    ASSERT_TRUE(layout.complete);
    EXPECT_EQ(layout.width, kWidth);
    EXPECT_EQ(layout.height, kHeight);
    EXPECT_EQ(layout.globalTable, pictures[0].palette);
    EXPECT_EQ(layout.loopCount, 0) << "loops forever";
    struct Expected {
        int left, top, width, height;
        bool localTable;
    };
    const Expected expected[] = {
        {0, 0, kWidth, kHeight, false}, // page 1 whole
        {2, 3, 14, 8, false},           // the square's old and new places
        {0, 0, 1, 1, false},            // unchanged: one pixel keeps the delay
        {0, 0, kWidth, kHeight, true},  // every colour changed
        {0, 0, kWidth, kHeight, false}, // and back
        {kWidth - 1, kHeight - 1, 1, 1, false},
    };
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
            EXPECT_EQ(frame.localTable, pictures[f].palette);
        }
        EXPECT_EQ(frame.disposal, 1) << "do not dispose";
        EXPECT_EQ(frame.delay, 4);
    }

    std::string python = PythonWithPillow(dir);
    if (python.empty()) GTEST_SKIP() << "no python3 with Pillow (python3-pil) to show the GIF";
    ShownGif shown = ShowGif(dir, python, dir.Path("a.gif"), flc, kWidth, kHeight);
    EXPECT_EQ(shown.loop, "0");
    EXPECT_EQ(shown.durations, std::vector<int>(pictures.size(), 40));
    EXPECT_EQ(shown.differing, std::vector<int>{});
}

TEST(GifExport, MovingPictureIsSmallerThanItsWholePages) {
    TempDir dir;
    std::vector<TestImage> pictures;
    for (int p = 0; p < 20; ++p) pictures.push_back(NoiseWithSquare(2 * p, p, 4));
    std::string flc = CreateFlc(dir, "moving.flc", pictures, "70");
    RunResult written = RunFlic(dir, {"gif", flc, dir.Path("moving.gif")});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    // Noise does not compress: whole pages would take about N × width × height
    // bytes; the changed rectangles take a small part of that.
    size_t size = fs::file_size(dir.Path("moving.gif"));
    EXPECT_LT(size, pictures.size() * kWidth * kHeight / 4) << size;
    GifLayout layout = WalkGif(flictest::ReadFile(dir.Path("moving.gif")));
    ASSERT_TRUE(layout.complete);
    EXPECT_EQ(layout.frames.size(), pictures.size());

    std::string python = PythonWithPillow(dir);
    if (python.empty()) GTEST_SKIP() << "no python3 with Pillow (python3-pil) to show the GIF";
    ShownGif shown = ShowGif(dir, python, dir.Path("moving.gif"), flc, kWidth, kHeight);
    EXPECT_EQ(shown.durations.size(), pictures.size());
    EXPECT_EQ(shown.differing, std::vector<int>{});
}

TEST(GifExport, DelaysBecomeCentiseconds) {
    struct Case {
        bool fli;
        uint32_t speed; // the header's field: ms for FLC, 1/70 s for FLI
        int centiseconds;
    };
    const Case cases[] = {
        {false, 0, 10},    {false, 5, 2},     {false, 24, 2},  {false, 25, 3},
        {false, 40, 4},    {false, 1234, 123}, {false, 700000, 65535},
        {true, 7, 10},     {true, 5, 7}, // 71 ms
    };
    TempDir dir;
    for (const Case& test : cases) {
        SCOPED_TRACE((test.fli ? "FLI speed " : "FLC speed ") + std::to_string(test.speed));
        Bytes file = flictest::SimpleFlc(Pictures(2, 8, 4), test.speed);
        if (test.fli) file[4] = 0x11;
        flictest::WriteFile(dir.Path("timed.flc"), file);
        RunResult written = RunFlic(dir, {"gif", dir.Path("timed.flc"), dir.Path("timed.gif")});
        ASSERT_EQ(written.exitCode, 0) << written.err;
        GifLayout layout = WalkGif(flictest::ReadFile(dir.Path("timed.gif")));
        ASSERT_EQ(layout.frames.size(), 2u);
        for (const GifFrame& frame : layout.frames) EXPECT_EQ(frame.delay, test.centiseconds);
    }
}

TEST(GifExport, LoopCountAndPageRange) {
    TempDir dir;
    std::vector<TestImage> pictures = Pictures(3);
    std::string flc = dir.Path("a.flc");
    flictest::WriteFile(flc, flictest::SimpleFlc(pictures, 50));
    struct Case {
        std::vector<std::string> options;
        int loopCount;
    };
    for (const Case& test : {Case{{}, 0}, Case{{"--loop", "0"}, -1}, Case{{"--loop=3"}, 3},
                             Case{{"--loop", "65535"}, 65535}}) {
        std::vector<std::string> arguments{"gif", flc, dir.Path("a.gif")};
        arguments.insert(arguments.end(), test.options.begin(), test.options.end());
        RunResult written = RunFlic(dir, arguments);
        ASSERT_EQ(written.exitCode, 0) << written.err;
        GifLayout layout = WalkGif(flictest::ReadFile(dir.Path("a.gif")));
        EXPECT_TRUE(layout.complete);
        EXPECT_EQ(layout.loopCount, test.loopCount) << arguments.back();
    }

    RunResult range = RunFlic(dir, {"gif", "--pages", "2-3", flc, dir.Path("range.gif")});
    ASSERT_EQ(range.exitCode, 0) << range.err;
    GifLayout layout = WalkGif(flictest::ReadFile(dir.Path("range.gif")));
    ASSERT_EQ(layout.frames.size(), 2u);
    EXPECT_EQ(layout.globalTable, pictures[1].palette) << "the first page written sets the table";
    EXPECT_EQ(layout.frames[0].width, pictures[0].width);
    EXPECT_EQ(layout.frames[0].height, pictures[0].height);

    std::string python = PythonWithPillow(dir);
    if (python.empty()) GTEST_SKIP() << "no python3 with Pillow (python3-pil) to show the GIF";
    ShownGif shown =
        ShowGif(dir, python, dir.Path("range.gif"), flc, pictures[0].width, pictures[0].height, 2);
    EXPECT_EQ(shown.durations, (std::vector<int>{50, 50}));
    EXPECT_EQ(shown.differing, std::vector<int>{});
}

TEST(GifExport, StandardInputToStandardOutput) {
    TempDir dir;
    std::string flc = dir.Path("a.flc");
    flictest::WriteFile(flc, flictest::SimpleFlc(Pictures(3), 40));
    RunResult toFile = RunFlic(dir, {"gif", flc, dir.Path("a.gif")});
    ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
    RunResult piped = RunFlic(dir, {"gif", "-", "-"}, flc);
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_TRUE(Bytes(piped.out.begin(), piped.out.end()) == flictest::ReadFile(dir.Path("a.gif")));
}

TEST(GifExport, SampleMatchesItsPages) {
    std::string samples = flictest::SamplesDir();
    if (samples.empty()) GTEST_SKIP() << "no sample folder";
    TempDir dir;
    std::string fli = samples + "/a.fli";
    RunResult written = RunFlic(dir, {"gif", fli, dir.Path("a.gif")});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    flictest::FlicReader reader(fli);
    ASSERT_EQ(reader.infoResult(), 1);
    const FileInfo& info = reader.info();
    uint32_t delay = reader.Load(1).frameDelay;
    GifLayout layout = WalkGif(flictest::ReadFile(dir.Path("a.gif")));
    ASSERT_TRUE(layout.complete);
    ASSERT_EQ(int(layout.frames.size()), info.totalPages);
    for (const GifFrame& frame : layout.frames) EXPECT_EQ(frame.delay, int(delay + 5) / 10);

    std::string ffprobe = FindProgram("ffprobe");
    if (!ffprobe.empty()) {
        RunResult probe = Finish(
            dir, StartProgram(dir, {ffprobe, "-v", "error", "-count_frames", "-show_entries",
                                    "stream=nb_read_frames", "-of", "csv=p=0", dir.Path("a.gif")},
                              "", {}));
        ASSERT_EQ(probe.exitCode, 0) << probe.err;
        EXPECT_EQ(probe.out, std::to_string(info.totalPages) + "\n");
    }
    std::string python = PythonWithPillow(dir);
    if (python.empty()) GTEST_SKIP() << "no python3 with Pillow (python3-pil) to show the GIF";
    ShownGif shown = ShowGif(dir, python, dir.Path("a.gif"), fli, info.width, info.height);
    EXPECT_EQ(shown.durations, std::vector<int>(size_t(info.totalPages), int(delay + 5) / 10 * 10));
    EXPECT_EQ(shown.differing, std::vector<int>{});
}

TEST(GifExport, FailuresLeaveNoGifBehind) {
    std::vector<TestImage> pictures = Pictures(3, 8, 4);
    Bytes flc = flictest::SimpleFlc(pictures);
    // Page 2's frame cut short: pages 1 is written before the load fails.
    size_t secondFrame = flictest::Get32(flc, 128) + 128;
    Bytes cut(flc.begin(), flc.begin() + long(secondFrame + 30));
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
        {"a page cut short", cut, {}, ": -7: "},
        {"a full disk", noisy, {}, "File too large", 1, 3000},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TempDir dir;
        flictest::WriteFile(dir.Path("in.flc"), test.file);
        // An earlier GIF stays as it was.
        flictest::WriteFile(dir.Path("out.gif"), {'o', 'l', 'd'});
        std::set<std::string> before = Listing(dir.Root());
        std::vector<std::string> arguments{"gif", dir.Path("in.flc"), dir.Path("out.gif")};
        arguments.insert(arguments.end(), test.options.begin(), test.options.end());
        RunResult result = RunFlic(dir, arguments, "", {}, test.fileSizeLimit);
        EXPECT_EQ(result.exitCode, test.exitCode);
        EXPECT_TRUE(IsOneLine(result.err)) << result.err;
        EXPECT_NE(result.err.find(test.message), std::string::npos) << result.err;
        EXPECT_EQ(ReadText(dir.Path("out.gif")), "old");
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
    std::string samples = flictest::SamplesDir();
    if (samples.empty()) GTEST_SKIP() << "no sample folder";
    for (const auto& entry : fs::recursive_directory_iterator(samples + "/hostile")) {
        if (!entry.is_regular_file()) continue;
        std::string path = entry.path().string();
        SCOPED_TRACE(path);
        TempDir dir;
        RunResult result = RunFlic(dir, {"gif", path, dir.Path("out.gif")});
        ASSERT_EQ(result.signal, 0);
        if (result.exitCode == 0) {
            flictest::FlicReader reader(path);
            GifLayout layout = WalkGif(flictest::ReadFile(dir.Path("out.gif")));
            EXPECT_TRUE(layout.complete);
            EXPECT_EQ(int(layout.frames.size()), reader.info().totalPages);
        } else {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_TRUE(IsOneLine(result.err)) << result.err;
            EXPECT_TRUE(Listing(dir.Root()).empty()) << "a GIF or temporary file was left";
        }
    }
}

} // namespace
