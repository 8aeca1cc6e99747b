// The pictures create and append make pages of: transparency kept as a key
// index, and one shared palette or the colours of a palette file, the same
// file on any number of threads.
#include <png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "HostRun.h"
#include "PictureFiles.h"
#include "support/TestSupport.h"

namespace {

using flictest::Bytes;
using flictest::TempDir;
using flictest::TestImage;
using namespace hosttest;

// A few colours over a transparent ground: a square of colour `frame` that
// moves one pixel a frame, a fixed bar, and a half-transparent corner
// (alpha 200, opaque enough to count as a colour).
RgbaPicture SpriteFrame(int frame, int width = 16, int height = 12) {
    RgbaPicture picture{width, height, Bytes(size_t(4 * width * height), 0)};
    auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        uint8_t* p = &picture.samples[size_t(4 * (y * width + x))];
        p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    };
    for (int y = 2; y < 6; ++y)
        for (int x = 2 + frame; x < 6 + frame; ++x) put(x, y, 200, uint8_t(40 * frame), 30, 255);
    for (int x = 0; x < width; ++x) put(x, height - 2, 10, 20, 250, 255);
    put(width - 1, 0, 90, 90, 90, 200);
    return picture;
}

// Every pixel whose alpha is below 128 is the key, and no other; the others
// show their colour; the key's colour is no colour an opaque pixel shows.
void ExpectKeyed(const RawPage& page, const RgbaPicture& picture, int key) {
    std::set<uint32_t> shown;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const uint8_t index = page.pixels[size_t(y * picture.width + x)];
            const uint32_t source = picture.At(x, y);
            if ((source & 0xFF) < 128) {
                EXPECT_EQ(index, key) << x << ", " << y;
                continue;
            }
            ASSERT_NE(index, key) << x << ", " << y;
            EXPECT_EQ(EntryColour(page.palette, index), source >> 8) << x << ", " << y;
            shown.insert(EntryColour(page.palette, index));
        }
    EXPECT_EQ(shown.count(EntryColour(page.palette, key)), 0u);
}

TEST(Transparency, AKeyIndexFromCreateToExport) {
    TempDir dir;
    std::vector<RgbaPicture> frames;
    std::vector<std::string> arguments{"create", dir.Path("sprite.flc"), "--transparent", "5"};
    for (int f = 0; f < 3; ++f) {
        frames.push_back(SpriteFrame(f));
        arguments.push_back(dir.Path("s" + std::to_string(f) + ".png"));
        WriteRgbaPng(arguments.back(), frames.back());
    }
    RunResult created = RunFlic(dir, arguments);
    ASSERT_EQ(created.exitCode, 0) << created.err;
    EXPECT_EQ(created.err, "");
    std::vector<RawPage> pages = DecodedPages(dir, dir.Path("sprite.flc"), 16, 12);
    ASSERT_EQ(pages.size(), 3u);
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        ExpectKeyed(pages[size_t(f)], frames[size_t(f)], 5);
    }

    // Export makes the key transparent again; every other pixel is opaque.
    RunResult exported =
        RunFlic(dir, {"export", dir.Path("sprite.flc"), dir.Path("out"), "--transparent", "5"});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    for (int f = 0; f < 3; ++f) {
        RgbaPicture shown = ReadRgbaPng(dir.Path("out/page-000" + std::to_string(f + 1) + ".png"));
        ASSERT_EQ(shown.samples.size(), frames[size_t(f)].samples.size());
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x) {
                const bool transparent = (frames[size_t(f)].At(x, y) & 0xFF) < 128;
                EXPECT_EQ(shown.At(x, y) & 0xFF, transparent ? 0u : 255u) << f << ": " << x << ", " << y;
            }
    }

    // Without the option: one note that names it, for all pictures.
    arguments.erase(arguments.begin() + 2, arguments.begin() + 4);
    arguments.push_back("--force");
    RunResult noted = RunFlic(dir, arguments);
    ASSERT_EQ(noted.exitCode, 0) << noted.err;
    EXPECT_TRUE(IsOneLine(noted.err)) << noted.err;
    EXPECT_NE(noted.err.find("--transparent"), std::string::npos) << noted.err;
}

// Every frame of a GIF as Pillow composites it, red, green, blue and alpha
// a pixel, frame after frame; empty when no Python with Pillow is there.
Bytes CompositedGif(const TempDir& dir, const std::string& gif) {
    const char* script = R"(import sys
from PIL import Image, ImageSequence
out = open(sys.argv[2], 'wb')
for frame in ImageSequence.Iterator(Image.open(sys.argv[1])):
    out.write(frame.convert('RGBA').tobytes())
)";
    const std::string raw = dir.Path("composited.rgba");
    RunResult shown = Finish(dir, StartProgram(dir, {"/usr/bin/python3", "-c", script, gif, raw},
                                               "", {}));
    if (shown.exitCode != 0) return {};
    return flictest::ReadFile(raw);
}

TEST(Transparency, GifFramesClearWhatBecomesTransparent) {
    TempDir dir;
    // A square that moves right and a bar that shortens: the transparent
    // area grows where both were, and must show as transparent there.
    std::vector<RgbaPicture> frames;
    std::vector<std::string> arguments{"create", dir.Path("moving.flc"), "--transparent", "0"};
    for (int f = 0; f < 4; ++f) {
        RgbaPicture frame = SpriteFrame(f % 3);
        for (int x = 16 - 4 * f; x < 16; ++x) std::fill_n(&frame.samples[size_t(4 * (10 * 16 + x))], 4, 0);
        frames.push_back(frame);
        arguments.push_back(dir.Path("m" + std::to_string(f) + ".png"));
        WriteRgbaPng(arguments.back(), frame);
    }
    ASSERT_EQ(RunFlic(dir, arguments).exitCode, 0);
    for (const char* jobs : {"1", "8"}) {
        const std::string gif = dir.Path(std::string("moving-") + jobs + ".gif");
        RunResult made = RunFlic(dir, {"gif", dir.Path("moving.flc"), gif, "--transparent", "0",
                                       "--jobs", jobs});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        Bytes shown = CompositedGif(dir, gif);
        if (shown.empty()) GTEST_SKIP() << "no python3 with Pillow (python3-pil) to show the GIF";
        ASSERT_EQ(shown.size(), size_t(4 * 16 * 12 * 4));
        for (int f = 0; f < 4; ++f)
            for (int i = 0; i < 16 * 12; ++i) {
                const uint8_t* want = &frames[size_t(f)].samples[size_t(4 * i)];
                const uint8_t* got = &shown[size_t(4 * (f * 16 * 12 + i))];
                SCOPED_TRACE("frame " + std::to_string(f) + ", pixel " + std::to_string(i));
                if (want[3] < 128) {
                    EXPECT_EQ(got[3], 0);
                    continue;
                }
                ASSERT_EQ(got[3], 255);
                EXPECT_EQ(Bytes(got, got + 3), Bytes(want, want + 3));
            }
    }
}

TEST(Transparency, PalettePngEntriesBecomeTheKeyAndItsUsersMove) {
    TempDir dir;
    // Entry 1 is transparent; opaque pixels use entry 3, the key asked for.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = 8;
    png.height = 4;
    png.format = PNG_FORMAT_RGBA_COLORMAP;
    png.colormap_entries = 4;
    const uint8_t colours[16] = {0, 0, 0, 255, 9, 9, 9, 0, 50, 60, 70, 255, 200, 100, 0, 255};
    Bytes pixels(32);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i % 4);
    ASSERT_TRUE(png_image_write_to_file(&png, dir.Path("p.png").c_str(), 0, pixels.data(), 8,
                                        colours));
    RunResult created =
        RunFlic(dir, {"create", dir.Path("p.flc"), dir.Path("p.png"), "--transparent", "3"});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    std::vector<RawPage> pages = DecodedPages(dir, dir.Path("p.flc"), 8, 4);
    ASSERT_EQ(pages.size(), 1u);
    const RawPage& page = pages[0];
    for (size_t i = 0; i < pixels.size(); ++i) {
        if (pixels[i] == 1) {
            EXPECT_EQ(page.pixels[i], 3) << i;
        } else {
            ASSERT_NE(page.pixels[i], 3) << i;
            const uint8_t* want = &colours[4 * pixels[i]];
            EXPECT_EQ(EntryColour(page.palette, page.pixels[i]),
                      uint32_t(want[0]) << 16 | uint32_t(want[1]) << 8 | want[2]);
        }
    }
}

// --- Palettes ------------------------------------------------------------------------------

// Four colours, in each palette file format.
const uint8_t kFour[4][3] = {{0, 0, 0}, {255, 40, 40}, {40, 220, 60}, {250, 250, 250}};

std::string GimpPalette() {
    std::string text = "GIMP Palette\nName: four\nColumns: 4\n# a comment\n";
    for (const auto& c : kFour)
        text += std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) +
                "\tname\n";
    return text;
}

std::string JascPalette() {
    std::string text = "JASC-PAL\r\n0100\r\n4\r\n";
    for (const auto& c : kFour)
        text += std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) +
                "\r\n";
    return text;
}

// Lospec's layout: one rrggbb a line.
std::string HexPalette() {
    std::string text;
    for (const auto& c : kFour) {
        char line[8];
        std::snprintf(line, sizeof line, "%02x%02x%02x\n", c[0], c[1], c[2]);
        text += line;
    }
    return text;
}

Bytes RiffPalette() {
    Bytes data = {0x00, 0x03, 4, 0};
    for (const auto& c : kFour) data.insert(data.end(), {c[0], c[1], c[2], 0});
    const std::string head = std::string("RIFF") + char(data.size() + 12) + std::string(3, '\0') +
                             "PAL data" + char(data.size()) + std::string(3, '\0');
    Bytes riff(head.begin(), head.end());
    for (uint8_t byte : data) riff.push_back(byte);
    return riff;
}

Bytes ActPalette(bool withCount) {
    Bytes act(768, 0);
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 3; ++k) act[size_t(3 * c + k)] = kFour[c][k];
    if (withCount) act.insert(act.end(), {0, 4, 0xFF, 0xFF});
    return act;
}

// A true-colour picture with every colour of the four and others near them.
RgbaPicture NearFour() {
    RgbaPicture picture{12, 4, Bytes(12 * 4 * 4, 255)};
    for (int i = 0; i < 48; ++i) {
        const auto& c = kFour[i % 4];
        for (int k = 0; k < 3; ++k)
            picture.samples[size_t(4 * i + k)] = uint8_t(std::clamp(c[k] + (i / 4) % 3 - 1, 0, 255));
    }
    return picture;
}

TEST(PaletteFile, EveryFormatMapsPagesToItsColours) {
    TempDir dir;
    WriteRgbaPng(dir.Path("near.png"), NearFour());
    struct Format {
        const char* name;
        Bytes bytes;
    };
    const std::string gimp = GimpPalette(), jasc = JascPalette(), hex = HexPalette();
    std::vector<Format> formats = {{"four.gpl", Bytes(gimp.begin(), gimp.end())},
                                   {"jasc.pal", Bytes(jasc.begin(), jasc.end())},
                                   {"four.hex", Bytes(hex.begin(), hex.end())},
                                   {"riff.pal", RiffPalette()},
                                   {"four.act", ActPalette(false)},
                                   {"counted.act", ActPalette(true)}};
    // A palette PNG of the four colours serves too.
    TestImage image;
    image.width = 4;
    image.height = 1;
    image.pixels = {0, 1, 2, 3};
    image.palette.assign(768, 0);
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 3; ++k) image.palette[size_t(3 * c + k)] = kFour[c][k];
    WritePalettePng(dir.Path("four.png"), image, 4);
    formats.push_back({"four.png", flictest::ReadFile(dir.Path("four.png"))});
    for (const Format& format : formats) {
        SCOPED_TRACE(format.name);
        flictest::WriteFile(dir.Path(format.name), format.bytes);
        const std::string out = dir.Path(std::string(format.name) + ".flc");
        RunResult created = RunFlic(dir, {"create", out, dir.Path("near.png"), "--no-dither",
                                          "--palette", dir.Path(format.name)});
        ASSERT_EQ(created.exitCode, 0) << created.err;
        std::vector<RawPage> pages = DecodedPages(dir, out, 12, 4);
        ASSERT_EQ(pages.size(), 1u);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(EntryColour(pages[0].palette, c),
                      uint32_t(kFour[c][0]) << 16 | uint32_t(kFour[c][1]) << 8 | kFour[c][2]);
        for (int i = 0; i < 48; ++i) EXPECT_EQ(pages[0].pixels[size_t(i)], i % 4) << i;
    }

    // A palette PNG of exactly the file's colours keeps its indices, even
    // where two entries have one colour; another palette is mapped.
    TestImage same = image;
    same.pixels = {3, 2, 1, 0};
    WritePalettePng(dir.Path("same.png"), same, 4);
    RunResult kept = RunFlic(dir, {"create", dir.Path("same.flc"), dir.Path("same.png"),
                                   "--palette", dir.Path("four.gpl")});
    ASSERT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_EQ(DecodedPages(dir, dir.Path("same.flc"), 4, 1)[0].pixels, same.pixels);

    // Files that are no palette are refused in one line, a RIFF form too
    // whose chunk before the data claims nearly 4 GiB (the step past it
    // once wrapped to nothing in 32 bits, and the walk never ended).
    Bytes endless = RiffPalette();
    const uint8_t claim[8] = {'J', 'U', 'N', 'K', 0xF8, 0xFF, 0xFF, 0xFF};
    endless.insert(endless.begin() + 12, claim, claim + 8);
    for (const Format& refusedFormat : {Format{"bad.pal", {'n', 'o', 'p', 'e'}},
                                        Format{"endless.pal", endless}}) {
        SCOPED_TRACE(refusedFormat.name);
        flictest::WriteFile(dir.Path(refusedFormat.name), refusedFormat.bytes);
        RunResult refused = RunFlic(dir, {"create", dir.Path("bad.flc"), dir.Path("near.png"),
                                          "--palette", dir.Path(refusedFormat.name)});
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_TRUE(IsOneLine(refused.err)) << refused.err;
        EXPECT_FALSE(flictest::FileExists(dir.Path("bad.flc")));
    }
}

// Frames of a smooth gradient (dithered) with a block that moves.
std::vector<std::string> GradientFrames(const TempDir& dir, int count) {
    std::vector<std::string> paths;
    for (int f = 0; f < count; ++f) {
        RgbaPicture picture{48, 32, Bytes(48 * 32 * 4, 255)};
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 48; ++x) {
                uint8_t* p = &picture.samples[size_t(4 * (y * 48 + x))];
                p[0] = uint8_t(x * 5), p[1] = uint8_t(y * 7), p[2] = uint8_t((x + y) * 3);
                if (x >= 4 * f && x < 4 * f + 6 && y >= 10 && y < 16) p[0] = p[1] = p[2] = 250;
            }
        paths.push_back(dir.Path("g" + std::to_string(f) + ".png"));
        WriteRgbaPng(paths.back(), picture);
    }
    return paths;
}

TEST(SharedPalette, OnePaletteStillPixelsKeepTheirIndexAnyNumberOfThreads) {
    TempDir dir;
    const std::vector<std::string> frames = GradientFrames(dir, 5);
    auto create = [&](const std::string& out, std::vector<std::string> options) {
        std::vector<std::string> arguments{"create", dir.Path(out)};
        arguments.insert(arguments.end(), frames.begin(), frames.end());
        arguments.insert(arguments.end(), options.begin(), options.end());
        RunResult result = RunFlic(dir, arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return flictest::ReadFile(dir.Path(out));
    };
    const Bytes shared = create("shared.flc", {"--palette", "shared", "--jobs", "8"});
    EXPECT_EQ(create("shared1.flc", {"--palette", "shared", "--jobs", "1"}), shared);
    EXPECT_EQ(create("page8.flc", {"--jobs", "8"}), create("page1.flc", {"--jobs", "1"}));

    std::vector<RawPage> pages = DecodedPages(dir, dir.Path("shared.flc"), 48, 32);
    ASSERT_EQ(pages.size(), 5u);
    for (size_t p = 1; p < pages.size(); ++p) {
        EXPECT_EQ(pages[p].palette, pages[0].palette);
        // Outside the block's old and new places nothing changes.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 48; ++x) {
                const bool block = y >= 10 && y < 16 && x >= 4 * int(p - 1) && x < 4 * int(p) + 6;
                if (block) continue;
                EXPECT_EQ(pages[p].pixels[size_t(y * 48 + x)],
                          pages[p - 1].pixels[size_t(y * 48 + x)])
                    << p << ": " << x << ", " << y;
            }
    }
    EXPECT_LT(shared.size(), flictest::ReadFile(dir.Path("page1.flc")).size());

    // Appended with --palette shared, a page takes the file's last palette.
    RunResult appended =
        RunFlic(dir, {"append", dir.Path("shared.flc"), frames[0], "--palette", "shared"});
    ASSERT_EQ(appended.exitCode, 0) << appended.err;
    pages = DecodedPages(dir, dir.Path("shared.flc"), 48, 32);
    ASSERT_EQ(pages.size(), 6u);
    EXPECT_EQ(pages[5].palette, pages[0].palette);
}

TEST(SharedPalette, ConvertMapsEveryPageToOnePaletteOnAnyNumberOfThreads) {
    TempDir dir;
    const std::vector<std::string> frames = GradientFrames(dir, 4);
    std::vector<std::string> arguments{"create", dir.Path("own.flc")};
    arguments.insert(arguments.end(), frames.begin(), frames.end());
    ASSERT_EQ(RunFlic(dir, arguments).exitCode, 0);
    std::vector<RawPage> own = DecodedPages(dir, dir.Path("own.flc"), 48, 32);
    ASSERT_EQ(own.size(), 4u);
    EXPECT_NE(own[1].palette, own[0].palette);
    auto convert = [&](const std::string& out, const std::string& jobs) {
        RunResult result = RunFlic(dir, {"convert", dir.Path("own.flc"), dir.Path(out),
                                         "--palette", "shared", "--jobs", jobs});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return flictest::ReadFile(dir.Path(out));
    };
    EXPECT_EQ(convert("one.flc", "1"), convert("eight.flc", "8"));
    std::vector<RawPage> shared = DecodedPages(dir, dir.Path("one.flc"), 48, 32);
    ASSERT_EQ(shared.size(), 4u);
    for (const RawPage& page : shared) EXPECT_EQ(page.palette, shared[0].palette);
}

} // namespace
