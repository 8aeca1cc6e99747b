// flic info --frames for scripts, against ffprobe and the pages themselves:
// every frame's offset and size are ffprobe's packets, the frame rate is
// ffprobe's, and the rows and palette entries a frame is said to change
// hold every pixel and colour that differs from the page before.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "HostRun.h"
#include "support/TestSupport.h"

namespace {

using namespace hosttest;

// Reads info --frames --json and the raw pages of flic decode, and prints,
// for each page after the first, whether the rows and entries that differ
// from the page before lie within what its frame says it changes, and
// whether any row differs; then the frame rate and, a line each, every
// frame's offset and size.
constexpr const char* kCheckFramesScript = R"(
import sys, json
info, raw = json.loads(open(sys.argv[1]).read()), sys.argv[2]
width, height = info['imageWidth'], info['imageHeight']
pages = raw_pages(raw, width, height)
def within(number, spans):
    return any(first <= number <= last for first, last in spans)
frames = [frame for frame in info['frames'] if not frame['ring']]
for p in range(1, len(pages)):
    (before, oldColours), (now, colours), frame = pages[p - 1], pages[p], frames[p]
    rows = [y for y in range(height)
            if before[y * width:(y + 1) * width] != now[y * width:(y + 1) * width]]
    entries = [e for e in range(256) if oldColours[3 * e:3 * e + 3] != colours[3 * e:3 * e + 3]]
    print('page', frame['page'], all(within(y, frame['rows']) for y in rows),
          all(within(e, frame['paletteEntries']) for e in entries), len(rows) > 0)
print('rate', info['frameRate'])
for frame in info['frames']:
    print('frame', frame['offset'], frame['size'])
)";

struct Checked {
    std::vector<std::string> pages; // "page 2 True True True"
    std::string rate;
    std::vector<std::string> frames; // "frame 128 1234"
};

Checked CheckFrames(const TempDir& dir, const std::string& python, const std::string& file) {
    RunResult info = RunFlic(dir, {"info", file, "--frames", "--json"});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    flictest::WriteFile(dir.Path("info.json"), Bytes(info.out.begin(), info.out.end()));
    EXPECT_EQ(RunFlic(dir, {"decode", file, "-o", dir.Path("pages.raw")}).exitCode, 0);
    RunResult checked = RunPython(dir, python, kCheckFramesScript,
                                  {dir.Path("info.json"), dir.Path("pages.raw")});
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    Checked result;
    std::stringstream lines(checked.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("page ", 0) == 0) result.pages.push_back(line);
        if (line.rfind("rate ", 0) == 0) result.rate = line.substr(5);
        if (line.rfind("frame ", 0) == 0) result.frames.push_back(line);
    }
    return result;
}

// ffprobe's packets ("frame POS SIZE") and its frame rate as a number.
struct Probed {
    std::vector<std::string> frames;
    double rate = 0;
};

Probed Probe(const TempDir& dir, const std::string& ffprobe, const std::string& file) {
    RunResult packets = Finish(
        dir, StartProgram(dir,
                          {ffprobe, "-v", "error", "-show_packets", "-show_entries",
                           "packet=pos,size:stream=r_frame_rate", "-of", "default=nw=1", file},
                          "", {}));
    EXPECT_EQ(packets.exitCode, 0) << packets.err;
    Probed probed;
    std::stringstream lines(packets.out);
    std::string size;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("size=", 0) == 0) size = line.substr(5);
        if (line.rfind("pos=", 0) == 0) probed.frames.push_back("frame " + line.substr(4) + " " + size);
        if (line.rfind("r_frame_rate=", 0) == 0) {
            const std::string rate = line.substr(13);
            probed.rate = std::stod(rate.substr(0, rate.find('/'))) /
                          std::stod(rate.substr(rate.find('/') + 1));
        }
    }
    return probed;
}

TEST(InfoFrames, MatchFfprobeAndHoldWhatEachPageChanges) {
    TempDir dir;
    const std::string python = PythonWithPillow(dir);
    const std::string ffprobe = FindProgram("ffprobe");
    if (python.empty() || ffprobe.empty()) GTEST_SKIP() << "needs Python and ffprobe";
    // Pages made by create (palettes and deltas of the compact encoding) at
    // an odd size, 42 ms apart; and a file of another writer when there.
    std::vector<TestImage> pictures = Pictures(4, 21, 9);
    for (int p = 1; p < 4; ++p) {
        pictures[size_t(p)].pixels = pictures[0].pixels;
        for (int x = 0; x < 21; ++x) pictures[size_t(p)].pixels[size_t(21 * (2 * p) + x)] ^= 0x55;
    }
    std::vector<std::string> arguments{"create", dir.Path("made.flc"), "--speed", "42"};
    for (const std::string& path : WritePictures(dir, pictures)) arguments.push_back(path);
    ASSERT_EQ(RunFlic(dir, arguments).exitCode, 0);
    std::vector<std::string> files{dir.Path("made.flc")};
    if (!flictest::SamplesDir().empty()) files.push_back(flictest::SamplesDir() + "/a.fli");
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        Checked checked = CheckFrames(dir, python, file);
        Probed probed = Probe(dir, ffprobe, file);
        EXPECT_EQ(checked.frames, probed.frames) << "the ring frame is ffprobe's last packet";
        EXPECT_NEAR(std::stod(checked.rate), probed.rate, 1e-4);
        ASSERT_FALSE(checked.pages.empty());
        bool anyChange = false;
        for (const std::string& page : checked.pages) {
            EXPECT_EQ(page.substr(page.find(' ', 5) + 1, 9), "True True") << page;
            anyChange = anyChange || page.substr(page.size() - 4) == "True";
        }
        EXPECT_TRUE(anyChange) << "pages that change rows are checked";
    }
}

TEST(InfoFrames, TextTellsEachFrameOnALine) {
    TempDir dir;
    std::vector<TestImage> pictures = Pictures(2, 8, 4);
    flictest::WriteFile(dir.Path("two.flc"), flictest::SimpleFlc(pictures, 50));
    RunResult info = RunFlic(dir, {"info", dir.Path("two.flc"), "--frames"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    // Each page a full frame: its palette and every row; the ring frame
    // writes page 1 again.
    const Bytes bytes = flictest::ReadFile(dir.Path("two.flc"));
    const uint32_t first = flictest::Get32(bytes, 128), second = flictest::Get32(bytes, 128 + first);
    const std::string page = "bytes, at 0 ms for 50 ms; COLOR_256 (4) 778 bytes, BYTE_RUN (15) ";
    EXPECT_NE(info.out.find("frame rate: 20 pages a second\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("frame 1: offset 128, " + std::to_string(first) + " " + page),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("frame 2: offset " + std::to_string(128 + first) + ", " +
                            std::to_string(second) + " bytes, at 50 ms for 50 ms;"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("ring frame: offset " + std::to_string(128 + first + second) +
                            ", "),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("; palette 0-255; rows 0-3\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("; palette none; rows 0-3\n"), std::string::npos) << info.out;
}

TEST(InfoFrames, HostileSamplesAreWalkedSafely) {
    bool ran = RunOnHostileSamples({"info", "IN", "--frames", "--json"}, "unused",
                                   [](const std::string&, const TempDir&) {});
    if (!ran) GTEST_SKIP() << "no sample folder";
}

} // namespace
