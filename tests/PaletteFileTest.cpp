// Palettes out and in: flic palette writes a page's palette in each kind
// that --palette FILE reads, and a page made with that file as its palette
// has every colour of the page it came from. Lospec .hex files read as
// other programs write them; Pillow reads the palette PNG.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostRun.h"
#include "support/TestSupport.h"

namespace {

using namespace hosttest;

constexpr int kWidth = 9, kHeight = 5;

// The palette and pixels of the only page of `file`.
RawPage OnlyPage(const TempDir& dir, const std::string& file) {
    RunResult decoded = RunFlic(dir, {"decode", file});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    std::vector<RawPage> pages = SplitPages(decoded.out, kWidth, kHeight);
    EXPECT_EQ(pages.size(), 1u);
    return pages.empty() ? RawPage{} : pages[0];
}

TEST(PaletteCommand, EveryKindKeepsEveryColourThereAndBack) {
    TempDir dir;
    const std::vector<TestImage> pictures = Pictures(3, kWidth, kHeight);
    const std::string file = dir.Path("three.flc");
    flictest::WriteFile(file, flictest::SimpleFlc(pictures));
    // Page 2 as a palette PNG: the pictures to map to the palette file.
    ASSERT_EQ(RunFlic(dir, {"export", file, dir.Path("page2.png"), "--pages", "2"}).exitCode, 0);
    for (const char* kind : {"gpl", "pal", "act", "hex", "png", "GPL"}) {
        SCOPED_TRACE(kind);
        const std::string palette = dir.Path(std::string("colours.") + kind);
        RunResult written = RunFlic(dir, {"palette", file, palette, "--page", "2"});
        ASSERT_EQ(written.exitCode, 0) << written.err;
        const std::string made = dir.Path(std::string("from-") + kind + ".flc");
        RunResult created =
            RunFlic(dir, {"create", made, dir.Path("page2.png"), "--palette", palette});
        ASSERT_EQ(created.exitCode, 0) << created.err;
        RawPage page = OnlyPage(dir, made);
        EXPECT_EQ(page.palette, pictures[1].palette);
        EXPECT_EQ(page.pixels, pictures[1].pixels);
    }
    // The table is the palette as it is, 768 bytes.
    EXPECT_EQ(flictest::ReadFile(dir.Path("colours.act")), pictures[1].palette);
    const std::string python = PythonWithPillow(dir);
    if (python.empty()) GTEST_SKIP() << "no Python with Pillow";
    RunResult read = RunPython(dir, python,
                               "import sys\nfrom PIL import Image\n"
                               "image = Image.open(sys.argv[1])\n"
                               "sys.stdout.buffer.write(bytes(image.getpalette()))\n"
                               "print(image.mode, image.size, list(image.getdata()) == "
                               "list(range(256)))\n",
                               {dir.Path("colours.png")});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    ASSERT_GE(read.out.size(), 768u);
    EXPECT_EQ(Bytes(read.out.begin(), read.out.begin() + 768), pictures[1].palette);
    EXPECT_EQ(read.out.substr(768), "P (16, 16) True\n");
}

// A palette whose entries repeat colours (unused entries left black, say)
// keeps every entry at its place in every kind, a PNG's too.
TEST(PaletteCommand, RepeatedColoursKeepTheirEntries) {
    TempDir dir;
    std::vector<TestImage> pictures = Pictures(1, kWidth, kHeight);
    for (size_t entry = 0; entry < 256; ++entry)
        for (size_t channel = 0; channel < 3; ++channel)
            pictures[0].palette[3 * entry + channel] = uint8_t(entry % 3 * 100 + channel);
    const std::string file = dir.Path("repeated.flc");
    flictest::WriteFile(file, flictest::SimpleFlc(pictures));
    ASSERT_EQ(RunFlic(dir, {"export", file, dir.Path("page.png")}).exitCode, 0);
    for (const char* kind : {"gpl", "pal", "act", "hex", "png"}) {
        SCOPED_TRACE(kind);
        const std::string palette = dir.Path(std::string("colours.") + kind);
        RunResult written = RunFlic(dir, {"palette", file, palette});
        ASSERT_EQ(written.exitCode, 0) << written.err;
        const std::string made = dir.Path(std::string("from-") + kind + ".flc");
        RunResult created =
            RunFlic(dir, {"create", made, dir.Path("page.png"), "--palette", palette});
        ASSERT_EQ(created.exitCode, 0) << created.err;
        EXPECT_EQ(OnlyPage(dir, made).palette, pictures[0].palette);
    }
}

TEST(HexPalette, ReadAsOtherProgramsWriteIt) {
    TempDir dir;
    TestImage picture = flictest::PatternImage(kWidth, kHeight, 5);
    for (uint8_t& pixel : picture.pixels) pixel %= 3;
    WritePalettePng(dir.Path("three.png"), picture);
    struct Case {
        const char* name;
        std::string text;
        Bytes colours; // the first three entries
    };
    // Lower or upper case, a # in front, CRLF, blank lines, spaces.
    const std::vector<Case> cases = {
        {"plain", "ff0000\n00ff00\n0000ff\n", {255, 0, 0, 0, 255, 0, 0, 0, 255}},
        {"written elsewhere", "#FF8000\r\n\r\n  #00Aa10 \r\n102030", {255, 128, 0, 0, 170, 16,
                                                                        16, 32, 48}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        flictest::WriteFile(dir.Path("game.hex"), Bytes(test.text.begin(), test.text.end()));
        const std::string made = dir.Path("hex.flc");
        RunResult created = RunFlic(dir, {"create", "--force", made, dir.Path("three.png"),
                                          "--palette", dir.Path("game.hex")});
        ASSERT_EQ(created.exitCode, 0) << created.err;
        RawPage page = OnlyPage(dir, made);
        EXPECT_EQ(Bytes(page.palette.begin(), page.palette.begin() + 9), test.colours);
    }
    // 96 colours with CRLF are 768 bytes, the length of an Adobe table:
    // lines of colours only are a Lospec palette.
    std::string ninetySix;
    for (int c = 0; c < 96; ++c) ninetySix += c == 0 ? "fedcba\r\n" : "010203\r\n";
    ASSERT_EQ(ninetySix.size(), 768u);
    flictest::WriteFile(dir.Path("long.hex"), Bytes(ninetySix.begin(), ninetySix.end()));
    RunResult created = RunFlic(dir, {"create", dir.Path("long.flc"), dir.Path("three.png"),
                                      "--palette", dir.Path("long.hex")});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    const RawPage page = OnlyPage(dir, dir.Path("long.flc"));
    EXPECT_EQ(Bytes(page.palette.begin(), page.palette.begin() + 3), (Bytes{0xFE, 0xDC, 0xBA}));

    const std::string broken = "ff0000\n00ff0\n0000ff\n";
    flictest::WriteFile(dir.Path("bad.hex"), Bytes(broken.begin(), broken.end()));
    RunResult refused = RunFlic(dir, {"create", dir.Path("bad.flc"), dir.Path("three.png"),
                                      "--palette", dir.Path("bad.hex")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "flic: " + dir.Path("bad.hex") +
                               ": line 2 of the hex palette is not RRGGBB: '00ff0'\n");
}

TEST(PaletteCommand, RefusesWhatItCannotWrite) {
    TempDir dir;
    const std::string file = dir.Path("two.flc");
    flictest::WriteFile(file, flictest::SimpleFlc(Pictures(2, kWidth, kHeight)));
    RunResult beyond = RunFlic(dir, {"palette", file, dir.Path("p.gpl"), "--page", "3"});
    EXPECT_EQ(beyond.exitCode, 2);
    EXPECT_EQ(beyond.err, "flic: " + file + ": page 3 is not within 1-2\n");
    RunResult unknown = RunFlic(dir, {"palette", file, dir.Path("p.txt")});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find(".gpl (GIMP), .pal (JASC)"), std::string::npos) << unknown.err;
    flictest::WriteFile(dir.Path("none.flc"), flictest::SimpleFlc({}));
    RunResult none = RunFlic(dir, {"palette", dir.Path("none.flc"), dir.Path("p.gpl")});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_FALSE(flictest::FileExists(dir.Path("p.gpl")));
}

} // namespace
