// flic sheet against Pillow and Python's json: every cell of the sheet is
// its page as flic decode gives it (in RGB, with alpha for --transparent),
// where the JSON says, in the json-array form game engines import, and the
// durations add up to the pages' time. Pages sharing a palette make a
// palette sheet, others a true-colour one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "HostRun.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace hosttest;

// Checks the sheet and its data against the raw pages of flic decode, the
// cells `columns` across, each page `scale` times as large, index `key`
// transparent (none when below 0). Prints the sheet's mode, the data's
// format and durations, and one line per problem found.
constexpr const char* kCheckSheetScript = R"(
import sys, json
from PIL import Image
png, data, raw = sys.argv[1:4]
width, height, columns, scale, key = map(int, sys.argv[4:9])
sheet = Image.open(png)
sheet.load()
with open(data) as text:
    described = json.load(text)
pages = []
for indices, palette in raw_pages(raw, width, height):
    want = Image.frombytes('P', (width, height), indices)
    want.putpalette(palette)
    want = want.convert('RGBA')
    if key >= 0:
        want.putalpha(Image.frombytes('L', (width, height),
                                      bytes(0 if p == key else 255 for p in indices)))
    pages.append(want.resize((width * scale, height * scale), Image.NEAREST))
shown = sheet.convert('RGBA')
frames, meta = described['frames'], described['meta']
cellW, cellH = width * scale, height * scale
rows = (len(pages) + columns - 1) // columns
print('mode', sheet.mode, meta['format'])
print('durations', *[frame['duration'] for frame in frames])
if sheet.size != (columns * cellW, rows * cellH):
    print('problem: sheet size', sheet.size)
if meta['size'] != {'w': sheet.width, 'h': sheet.height}:
    print('problem: meta size', meta['size'])
if meta['image'] != png.split('/')[-1] or meta['scale'] != str(scale) or meta['app'] != 'flic':
    print('problem: meta', meta)
if meta['frameTags'] != [{'name': meta['frameTags'][0]['name'], 'from': 0, 'to': len(pages) - 1,
                          'direction': 'forward'}]:
    print('problem: frame tags', meta['frameTags'])
if len(frames) != len(pages) or len(set(f['filename'] for f in frames)) != len(frames):
    print('problem: frames', [f['filename'] for f in frames])
for i, (frame, page) in enumerate(zip(frames, pages)):
    place = {'x': i % columns * cellW, 'y': i // columns * cellH, 'w': cellW, 'h': cellH}
    if frame['frame'] != place or frame['rotated'] or frame['trimmed']:
        print('problem: frame', i, frame)
    if frame['sourceSize'] != {'w': cellW, 'h': cellH} or \
       frame['spriteSourceSize'] != {'x': 0, 'y': 0, 'w': cellW, 'h': cellH}:
        print('problem: sizes', i, frame)
    cell = shown.crop((place['x'], place['y'], place['x'] + cellW, place['y'] + cellH))
    if cell.tobytes() != page.tobytes():
        print('problem: cell', i)
for i in range(len(pages), rows * columns):
    x, y = i % columns * cellW, i // columns * cellH
    alpha = shown.crop((x, y, x + cellW, y + cellH)).getextrema()[3]
    if key >= 0 and alpha != (0, 0):
        print('problem: empty cell', i, 'shows')
)";

// The lines the script printed, sorted by their first word. A line that was not printed leaves its
// field empty, so a script that stops early yields no mode and no durations instead of a pass.
struct SheetCheck {
    std::string mode;      // "mode P I8"
    std::vector<int> durations;
    std::vector<std::string> problems;
};

// Decodes the pages that went into the sheet and lets the script compare the two. The caller must
// have written sheet.png and sheet.json into `dir` before, and `pages`, `columns`, `scale` and
// `key` must match the options that sheet was made with, or the script reports problems that are
// not there. The checks are EXPECTs because gtest's ASSERT macros need a function that returns
// void.
SheetCheck CheckSheet(const TempDir& dir, const std::string& python, const std::string& file,
                      const std::string& pages, int width, int height, int columns, int scale,
                      int key) {
    std::vector<std::string> decode{"decode", file, "-o", dir.Path("pages.raw")};
    // An empty `pages` leaves the option out, as in the sheet command, so both cover the same
    // pages. Their order counts too, since page i is compared with cell i.
    if (!pages.empty()) decode.insert(decode.end(), {"--pages", pages});
    EXPECT_EQ(RunFlic(dir, decode).exitCode, 0);
    // The script fixes this order: it takes three paths from argv[1:4] and five integers from
    // argv[4:9]. It needs the width and height to cut pages.raw into pages.
    RunResult checked =
        RunPython(dir, python, kCheckSheetScript,
                  {dir.Path("sheet.png"), dir.Path("sheet.json"), dir.Path("pages.raw"),
                   std::to_string(width), std::to_string(height), std::to_string(columns),
                   std::to_string(scale), std::to_string(key)});
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    SheetCheck check;
    std::stringstream lines(checked.out);
    for (std::string line; std::getline(lines, line);) {
        // The line is kept whole, so the modes expected in the cases begin with "mode " as well.
        if (line.rfind("mode ", 0) == 0) check.mode = line;
        if (line.rfind("problem", 0) == 0) check.problems.push_back(line);
        // "durations" has 9 letters, so substr(9) leaves text such as " 40 40", whose blanks >>
        // skips. The loop ends where no further integer can be read.
        if (line.rfind("durations", 0) == 0) {
            std::stringstream numbers(line.substr(9));
            for (int value; numbers >> value;) check.durations.push_back(value);
        }
    }
    return check;
}

// Pictures of one palette, so that their pages share it.
std::vector<TestImage> SharingAPalette(int count, int width, int height) {
    std::vector<TestImage> pictures = Pictures(count, width, height);
    // The first round assigns the first palette to itself, which changes nothing. With a count of
    // 0 the loop does not run, so pictures[0] is not touched.
    for (TestImage& picture : pictures) picture.palette = pictures[0].palette;
    return pictures;
}

TEST(Sheet, CellsAreThePagesWhereTheDataSays) {
    TempDir dir;
    const std::string python = PythonWithPillow(dir);
    if (python.empty()) GTEST_SKIP() << "no Python with Pillow";
    // Unequal sides make a mix-up of width and height show as misplaced cells.
    constexpr int kWidth = 11, kHeight = 5;
    const std::string shared = dir.Path("shared.flc"), own = dir.Path("own.flc");
    // 40 is the time given to both files, and the duration that each frame in the JSON is held to
    // at the end of the loop.
    flictest::WriteFile(shared, flictest::SimpleFlc(SharingAPalette(5, kWidth, kHeight), 40));
    flictest::WriteFile(own, flictest::SimpleFlc(Pictures(5, kWidth, kHeight), 40));
    // `columns`, `scale` and `key` repeat as numbers what the options and the page count lead to.
    // In the "5-1,2" case the six pages 5, 4, 3, 2, 1, 2 in 4 columns make 2 rows with two empty
    // cells, which must be fully transparent because a key is set. The last case takes a single
    // page from the file of differing palettes: one page has one palette, so the mode is P again.
    struct Case {
        std::string file;
        std::vector<std::string> options;
        std::string pages;
        int columns, scale, key;
        std::string mode;
    };
    // Five pages make a grid of 3 columns (the square root, rounded up).
    const std::vector<Case> cases = {
        {shared, {}, "", 3, 1, -1, "mode P I8"},
        {shared, {"--scale", "2", "--columns", "2", "--transparent", "3"}, "", 2, 2, 3,
         "mode P I8"},
        {own, {}, "", 3, 1, -1, "mode RGB RGB888"},
        {own, {"--transparent", "0", "--columns", "4"}, "5-1,2", 4, 1, 0, "mode RGBA RGBA8888"},
        {own, {"--scale", "3"}, "4", 1, 3, -1, "mode P I8"},
    };
    for (const Case& test : cases) {
        std::vector<std::string> arguments{"sheet", test.file, dir.Path("sheet.png"), "--data",
                                           dir.Path("sheet.json")};
        arguments.insert(arguments.end(), test.options.begin(), test.options.end());
        if (!test.pages.empty()) arguments.insert(arguments.end(), {"--pages", test.pages});
        std::string shown;
        for (const std::string& word : arguments) shown += word + " ";
        SCOPED_TRACE(shown);
        RunResult made = RunFlic(dir, arguments);
        // The cases share the names sheet.png and sheet.json, so going on after a failed run could
        // compare files left by the case before.
        ASSERT_EQ(made.exitCode, 0) << made.err;
        SheetCheck check = CheckSheet(dir, python, test.file, test.pages, kWidth, kHeight,
                                      test.columns, test.scale, test.key);
        EXPECT_EQ(check.mode, test.mode);
        EXPECT_EQ(check.problems, std::vector<std::string>{});
        // The expected list is made as long as the one found, so only the values are checked here;
        // the script reports a wrong number of frames. If no duration was read, the expected list
        // is a single 40, which makes the empty result fail.
        EXPECT_EQ(check.durations,
                  std::vector<int>(check.durations.empty() ? 1 : check.durations.size(), 40));
    }
}

// 5/70 s is 71.43 ms, which whole milliseconds cannot hold. Rounding each page alone would give 7
// x 71 = 497, so a total of 500 needs the remainder carried from page to page: four pages of 71
// and three of 72 make 284 + 216.
TEST(Sheet, DurationsAddUpToTheTimeOfFliPages) {
    const std::string samples = flictest::SamplesDir();
    if (samples.empty()) GTEST_SKIP() << "no sample folder";
    TempDir dir;
    const std::string python = PythonWithPillow(dir);
    if (python.empty()) GTEST_SKIP() << "no Python with Pillow";
    // a.fli shows each page 5/70 s: seven of them last 500 ms.
    RunResult made = RunFlic(dir, {"sheet", samples + "/a.fli", dir.Path("sheet.png"), "--pages",
                                   "1-7", "--data", dir.Path("sheet.json")});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // Seven pages take 3 columns, the square root 2.65 rounded up, and so 3 rows. With a key of -1
    // the script does not look into the two empty cells.
    SheetCheck check = CheckSheet(dir, python, samples + "/a.fli", "1-7", 320, 200, 3, 1, -1);
    EXPECT_EQ(check.problems, std::vector<std::string>{});
    int total = 0;
    for (int duration : check.durations) {
        EXPECT_TRUE(duration == 71 || duration == 72) << duration;
        total += duration;
    }
    EXPECT_EQ(total, 500);
}

TEST(Sheet, RefusesWhatCannotBeASheet) {
    TempDir dir;
    const std::string file = dir.Path("a.flc");
    // The figures in the messages below come from these three pages of 300 x 2. Three pages need 2
    // columns and 2 rows, and at scale 64 the sheet has 38400 x 256 = 9830400 pixels, over the
    // budget of 1000000.
    flictest::WriteFile(file, flictest::SimpleFlc(Pictures(3, 300, 2)));
    flictest::WriteFile(dir.Path("empty.flc"), flictest::SimpleFlc({}));
    // "OUT" stands for the sheet's path and is filled in before each run. `message` may be just a
    // part of the error line.
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    const std::vector<Case> cases = {
        // 300 pixels a page across, 4000 columns: wider than PNG readers go.
        {{"sheet", file, "OUT", "--columns", "4000"}, "larger than PNG readers take"},
        // Cells of 19200 x 128 pixels, 2 x 2 of them.
        {{"sheet", file, "OUT", "--scale", "64", "--max-pixels", "1000000"},
         ": 2 x 2 pages of 19200 x 128 make a sheet of 38400 x 256 pixels, over the budget of "
         "1000000; --max-pixels raises it\n"},
        {{"sheet", dir.Path("empty.flc"), "OUT"}, "has no pages"},
        {{"sheet", file, "OUT", "--data", file}, "is the same file as the input"},
        {{"sheet", file, "OUT", "--data", dir.Root()}, "is a directory"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.message);
        std::vector<std::string> arguments = test.arguments;
        for (std::string& word : arguments)
            if (word == "OUT") word = dir.Path("sheet.png");
        RunResult refused = RunFlic(dir, arguments);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_TRUE(IsOneLine(refused.err)) << refused.err;
        EXPECT_NE(refused.err.find(test.message), std::string::npos) << refused.err;
        // The cases share this path, so a sheet left behind by one would fail the later ones too.
        // In the --data cases only the data's path is wrong, yet no picture may remain either.
        EXPECT_FALSE(fs::exists(dir.Path("sheet.png")));
    }
}

TEST(Sheet, HostileSamplesFailCleanlyOrMakeASheet) {
    // "1,1" asks for page 1 twice, so the sheet has two cells even for a sample of one page. A
    // false result is taken to mean that there were no samples to run.
    bool ran = RunOnHostileSamples({"sheet", "IN", "OUT", "--pages", "1,1"}, "sheet.png",
                                   [](const std::string&, const TempDir& dir) {
                                       EXPECT_TRUE(flictest::FileExists(dir.Path("sheet.png")));
                                   });
    if (!ran) GTEST_SKIP() << "no sample folder";
}

} // namespace
