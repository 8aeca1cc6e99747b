// flic export, whose pages are decoded in order and written on several
// threads: every page as decode gives it, with the colours it shows at the
// fewest bits, as libpng, Pillow and ffmpeg read it; a failure reported for
// the first page, in page order, that fails, and nothing of a failed export
// left.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>

#include "HostRun.h"

namespace {

using flictest::Bytes;
using flictest::Chunk;
using flictest::Frame;
using hosttest::Finish;
using hosttest::PngPixels;
using hosttest::RunFlic;
using hosttest::RunResult;
using hosttest::StartProgram;

constexpr int kWidth = 13;
constexpr int kHeight = 7;
// More pages than the work queue holds, so that it fills and drains.
constexpr int kPages = 70;

// A file of full-frame pages; page `broken` (1-based), when given, holds a
// chunk of an unknown type.
Bytes Animation(int broken = 0) {
    std::vector<Bytes> frames;
    for (int p = 1; p <= kPages; ++p) {
        flictest::TestImage page = flictest::PatternImage(kWidth, kHeight, uint32_t(p));
        frames.push_back(Frame({Chunk(4, flictest::FullPaletteBody(page.palette)),
                                p == broken ? Chunk(14, {})
                                            : Chunk(15, flictest::ByteRunBody(
                                                            page.pixels, kWidth, kHeight))}));
    }
    flictest::HeaderFields fields;
    fields.width = kWidth;
    fields.height = kHeight;
    return flictest::Flic(fields, frames);
}

std::string PageName(int page) {
    char name[32];
    std::snprintf(name, sizeof name, "page-%04d.png", page);
    return name;
}

TEST(ExportTest, EveryPageAsDecodeGivesIt) {
    flictest::TempDir dir;
    const std::string file = dir.Path("a.flc");
    flictest::WriteFile(file, Animation());
    RunResult exported = RunFlic(dir, {"export", file, dir.Path("pages")});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    RunResult decoded = RunFlic(dir, {"decode", file});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    std::vector<hosttest::RawPage> pages = hosttest::SplitPages(decoded.out, kWidth, kHeight);
    ASSERT_EQ(pages.size(), size_t(kPages));
    EXPECT_EQ(hosttest::Listing(dir.Path("pages")).size(), size_t(kPages));
    for (int p = 1; p <= kPages; ++p) {
        SCOPED_TRACE(p);
        Bytes expected;
        for (uint8_t index : pages[size_t(p - 1)].pixels)
            for (int k = 0; k < 3; ++k) expected.push_back(pages[size_t(p - 1)].palette[3 * index + k]);
        EXPECT_EQ(PngPixels(dir.Path("pages/" + PageName(p))), expected);
    }
}

TEST(ExportTest, FirstPageThatCannotBeWrittenIsReported) {
    flictest::TempDir dir;
    const std::string file = dir.Path("a.flc");
    flictest::WriteFile(file, Animation());
    // Folders where pages 9 and 40 go: neither can be written.
    std::filesystem::create_directories(dir.Path("pages/" + PageName(9)));
    std::filesystem::create_directories(dir.Path("pages/" + PageName(40)));
    RunResult exported = RunFlic(dir, {"export", file, dir.Path("pages")});
    EXPECT_EQ(exported.exitCode, 1);
    EXPECT_TRUE(hosttest::IsOneLine(exported.err)) << exported.err;
    EXPECT_NE(exported.err.find(PageName(9)), std::string::npos) << exported.err;
    // The pages this export wrote go again; what the folder held stays.
    EXPECT_EQ(hosttest::Listing(dir.Path("pages")),
              (std::set<std::string>{PageName(9), PageName(40)}));
}

TEST(ExportTest, PageThatFailsToLoadKeepsThePagesBefore) {
    flictest::TempDir dir;
    const std::string file = dir.Path("a.flc");
    flictest::WriteFile(file, Animation(50));
    RunResult exported = RunFlic(dir, {"export", file, dir.Path("made/for/pages")});
    EXPECT_EQ(exported.exitCode, 1);
    EXPECT_EQ(exported.err, "flic: " + file +
                                ": page 50 of 70 fails to decode (-9: not an FLI or FLC file, "
                                "or limits exceeded); pages 1-49 are written\n");
    // The folders it made stay, with the pages before the broken one.
    EXPECT_EQ(hosttest::Listing(dir.Path("made/for/pages")).size(), 49u);
    // With none before it, nothing is made.
    RunResult none = RunFlic(dir, {"export", file, dir.Path("pages"), "--pages", "50"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.Path("pages")));
}

// --- The palette and bit depth of exported pages -------------------------------------

// Every named PNG as Pillow shows it, red, green, blue and alpha, one after
// another; empty when no Python with Pillow is there.
Bytes PillowPixels(const flictest::TempDir& dir, const std::vector<std::string>& pngs) {
    const std::string python = hosttest::PythonWithPillow(dir);
    if (python.empty()) return {};
    const char* script = R"(import sys
from PIL import Image
with open(sys.argv[1], 'wb') as out:
    for path in sys.argv[2:]:
        out.write(Image.open(path).convert('RGBA').tobytes())
)";
    std::vector<std::string> words{python, "-c", script, dir.Path("pillow.rgba")};
    words.insert(words.end(), pngs.begin(), pngs.end());
    RunResult shown = Finish(dir, StartProgram(dir, words, "", {}));
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    return flictest::ReadFile(dir.Path("pillow.rgba"));
}

// A PNG as the program `ffmpeg` decodes it, red, green, blue and alpha.
Bytes FfmpegPixels(const flictest::TempDir& dir, const std::string& ffmpeg,
                   const std::string& png) {
    RunResult decoded = Finish(
        dir, StartProgram(dir, {ffmpeg, "-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt",
                                "rgba", "-"},
                          "", {}));
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    return Bytes(decoded.out.begin(), decoded.out.end());
}

// 29 x 11: rows of 1, 2 and 4 bits end inside a byte.
constexpr int kTableWidth = 29;
constexpr int kTableHeight = 11;
constexpr int kTransparent = 41;

// A page that shows the palette entries `entries`, each in runs and
// scattered pixels, or in columns (each row the row above, but for a pixel
// or two); `twin`, when given, takes the colour of entry 9.
struct PaletteCase {
    const char* name;
    std::vector<int> entries;
    int bitDepth;           // of the PNG
    int pngEntries;         // in its palette
    int transparentEntries; // in its palette with --transparent 41
    bool indicesKept;       // the PNG's indices are the page's own
    int twin = -1;
    bool columns = false;
};

flictest::TestImage CasePage(const PaletteCase& test, uint32_t seed) {
    flictest::TestImage page = flictest::PatternImage(kTableWidth, kTableHeight, seed);
    const size_t n = test.entries.size();
    for (size_t i = 0; i < page.pixels.size(); ++i) {
        const size_t x = i % kTableWidth, y = i / kTableWidth;
        const size_t pick = i < n          ? i
                            : test.columns ? x / 3 + (x == y ? 1 : 0)
                                           : x / 4 + y * 3 + (x * y) % 5;
        page.pixels[i] = uint8_t(test.entries[pick % n]);
    }
    if (test.twin >= 0) std::copy_n(&page.palette[3 * 9], 3, &page.palette[size_t(3 * test.twin)]);
    return page;
}

std::vector<int> Range(int first, int count, int step = 1) {
    std::vector<int> entries;
    for (int i = 0; i < count; ++i) entries.push_back(first + i * step);
    return entries;
}

// The page as a viewer shows it: red, green, blue, and alpha 0 for
// `transparent` (when 0 or more).
Bytes Shown(const flictest::TestImage& page, int transparent) {
    Bytes rgba;
    for (uint8_t index : page.pixels) {
        for (int k = 0; k < 3; ++k) rgba.push_back(page.palette[size_t(3 * index + k)]);
        rgba.push_back(index == transparent ? 0 : 255);
    }
    return rgba;
}

const std::vector<PaletteCase>& PaletteCases() {
    static const std::vector<PaletteCase> cases = {
        {"one entry", {90}, 1, 1, 1, false},
        {"two far apart", {7, 200}, 1, 2, 2, false},
        {"entries 0 to 2", {0, 1, 2}, 2, 3, 3, true},
        {"a twin of entry 9", {9, 41, 130, 250}, 2, 3, 4, false, 41},
        {"sixteen scattered", Range(5, 16, 15), 4, 16, 16, false},
        {"seventeen", Range(40, 17), 8, 17, 17, false},
        {"every entry", Range(0, 256), 8, 256, 256, true},
        {"columns", Range(33, 12, 2), 4, 12, 12, false, -1, true},
        {"columns of every entry", Range(0, 256), 8, 256, 256, true, -1, true},
    };
    return cases;
}

// The pages of the cases, and a file of them in `dir` as `file`.
std::vector<flictest::TestImage> CasesFile(const flictest::TempDir& dir, std::string& file) {
    std::vector<flictest::TestImage> pages;
    for (size_t c = 0; c < PaletteCases().size(); ++c)
        pages.push_back(CasePage(PaletteCases()[c], uint32_t(c + 3)));
    file = dir.Path("cases.flc");
    flictest::WriteFile(file, flictest::SimpleFlc(pages));
    return pages;
}

// Every page carries only the colours it shows, at the fewest bits that
// number them, and looks as before in libpng, Pillow and ffmpeg, with and
// without --transparent, whatever the number of workers; pages made from
// the PNGs again show the same colours, and the same indices where the PNG
// kept them.
TEST(ExportTest, PagesCarryTheColoursTheyShowAtTheFewestBits) {
    const std::vector<PaletteCase>& cases = PaletteCases();
    flictest::TempDir dir;
    std::string file;
    const std::vector<flictest::TestImage> pages = CasesFile(dir, file);
    const std::string ffmpeg = hosttest::FindProgram("ffmpeg");

    for (int transparent : {-1, kTransparent}) {
        SCOPED_TRACE(transparent < 0 ? "opaque" : "--transparent 41");
        const std::string out = dir.Path(transparent < 0 ? "opaque" : "keyed");
        std::vector<std::string> arguments{"export", file, out};
        if (transparent >= 0) arguments.insert(arguments.end(), {"--transparent", "41"});
        RunResult exported = RunFlic(dir, arguments);
        ASSERT_EQ(exported.exitCode, 0) << exported.err;
        std::vector<std::string> pngs;
        for (size_t c = 0; c < cases.size(); ++c) pngs.push_back(out + "/" + PageName(int(c) + 1));
        // One worker writes the same files.
        arguments[2] = out + "-alone";
        arguments.insert(arguments.end(), {"--jobs", "1"});
        ASSERT_EQ(RunFlic(dir, arguments).exitCode, 0);
        for (size_t c = 0; c < cases.size(); ++c)
            EXPECT_TRUE(flictest::ReadFile(pngs[c]) ==
                        flictest::ReadFile(out + "-alone/" + PageName(int(c) + 1)))
                << cases[c].name;
        const Bytes pillow = PillowPixels(dir, pngs);
        const size_t pageBytes = size_t(4 * kTableWidth * kTableHeight);
        for (size_t c = 0; c < cases.size(); ++c) {
            const PaletteCase& test = cases[c];
            SCOPED_TRACE(test.name);
            const bool keyed = transparent >= 0 && std::count(test.entries.begin(),
                                                              test.entries.end(), transparent);
            const hosttest::PngContents stored = hosttest::ReadPalettePng(pngs[c]);
            EXPECT_EQ(stored.colourType, PNG_COLOR_TYPE_PALETTE);
            EXPECT_EQ(stored.bitDepth, test.bitDepth);
            EXPECT_EQ(stored.paletteEntries,
                      transparent < 0 ? test.pngEntries : test.transparentEntries);
            EXPECT_EQ(stored.alphaEntries > 0, keyed);
            // The PNG numbers the entries in the order of the page's.
            ASSERT_EQ(stored.pixels.size(), pages[c].pixels.size());
            for (size_t i = 1; i < stored.pixels.size(); ++i)
                if (pages[c].pixels[i - 1] < pages[c].pixels[i]) {
                    EXPECT_LE(stored.pixels[i - 1], stored.pixels[i]) << i;
                }
            const Bytes shown = Shown(pages[c], transparent);
            EXPECT_TRUE(PngPixels(pngs[c], true) == shown) << "libpng";
            if (!pillow.empty()) {
                EXPECT_TRUE(Bytes(pillow.begin() + long(c * pageBytes),
                                  pillow.begin() + long((c + 1) * pageBytes)) == shown)
                    << "Pillow";
            }
            if (!ffmpeg.empty()) {
                EXPECT_TRUE(FfmpegPixels(dir, ffmpeg, pngs[c]) == shown) << "ffmpeg";
            }
        }

        // Made into a file again: the same colours, and the key index
        // where pixels were transparent.
        const std::string again = dir.Path("again.flc");
        std::vector<std::string> create{"create", "--force", again};
        create.insert(create.end(), pngs.begin(), pngs.end());
        if (transparent >= 0) create.insert(create.end(), {"--transparent", "41"});
        RunResult created = RunFlic(dir, create);
        ASSERT_EQ(created.exitCode, 0) << created.err;
        const std::vector<hosttest::RawPage> made =
            hosttest::DecodedPages(dir, again, kTableWidth, kTableHeight);
        ASSERT_EQ(made.size(), cases.size());
        for (size_t c = 0; c < cases.size(); ++c) {
            SCOPED_TRACE(cases[c].name);
            flictest::TestImage page{kTableWidth, kTableHeight, made[c].pixels, made[c].palette};
            Bytes shown = Shown(page, transparent), before = Shown(pages[c], transparent);
            // A transparent pixel's colour is the key entry's, whatever it is.
            for (size_t i = 3; i < shown.size(); i += 4)
                if (before[i] == 0) std::copy_n(&before[i - 3], 3, &shown[i - 3]);
            EXPECT_TRUE(shown == before);
            if (cases[c].indicesKept) {
                EXPECT_EQ(made[c].pixels, pages[c].pixels);
            }
        }
    }
}

// --keep-palette: every page with the file's palette and its own indices,
// so that create makes the very pages again.
TEST(ExportTest, KeepPaletteWritesThePalettesAndIndicesOfTheFile) {
    flictest::TempDir dir;
    std::string file;
    const std::vector<flictest::TestImage> pages = CasesFile(dir, file);
    for (int transparent : {-1, kTransparent}) {
        SCOPED_TRACE(transparent < 0 ? "opaque" : "--transparent 41");
        const std::string out = dir.Path(transparent < 0 ? "opaque" : "keyed");
        std::vector<std::string> arguments{"export", file, out, "--keep-palette"};
        std::vector<std::string> create{"create", "--force", dir.Path("again.flc")};
        if (transparent >= 0) {
            arguments.insert(arguments.end(), {"--transparent", "41"});
            create.insert(create.end(), {"--transparent", "41"});
        }
        RunResult exported = RunFlic(dir, arguments);
        ASSERT_EQ(exported.exitCode, 0) << exported.err;
        for (size_t c = 0; c < pages.size(); ++c) {
            SCOPED_TRACE(PaletteCases()[c].name);
            create.push_back(out + "/" + PageName(int(c) + 1));
            const hosttest::PngContents stored = hosttest::ReadPalettePng(create.back());
            EXPECT_EQ(stored.bitDepth, 8);
            EXPECT_EQ(stored.palette, pages[c].palette);
            EXPECT_EQ(stored.pixels, pages[c].pixels);
            EXPECT_EQ(stored.alphaEntries, transparent + 1);
        }
        RunResult created = RunFlic(dir, create);
        ASSERT_EQ(created.exitCode, 0) << created.err;
        const std::vector<hosttest::RawPage> made =
            hosttest::DecodedPages(dir, dir.Path("again.flc"), kTableWidth, kTableHeight);
        ASSERT_EQ(made.size(), pages.size());
        for (size_t c = 0; c < pages.size(); ++c) {
            SCOPED_TRACE(PaletteCases()[c].name);
            EXPECT_EQ(made[c].pixels, pages[c].pixels);
            // The key entry takes a colour that no opaque pixel shows.
            if (transparent < 0) {
                EXPECT_EQ(made[c].palette, pages[c].palette);
            }
        }
    }
}

} // namespace
