// The pictures create and append make pages of: transparency kept as a key
// index, one shared palette or the colours of a palette file, animated GIFs
// with their timing, raw frames through a pipe, and the same file on any
// number of threads.
#include <gif_lib.h>
#include <png.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "HostRun.h"
#include "support/TestSupport.h"

namespace {

using flictest::Bytes;
using flictest::TempDir;
using namespace hosttest;

// A picture of red, green, blue and alpha samples.
struct RgbaPicture {
    int width = 0;
    int height = 0;
    Bytes samples;
    uint32_t At(int x, int y) const {
        const uint8_t* p = &samples[size_t(4 * (y * width + x))];
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
};

void WriteRgbaPng(const std::string& path, const RgbaPicture& picture) {
    hosttest::WriteRgbaPng(path, picture.width, picture.height, picture.samples);
}

RgbaPicture ReadRgbaPng(const std::string& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    RgbaPicture picture;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return picture;
    png.format = PNG_FORMAT_RGBA;
    picture.width = int(png.width);
    picture.height = int(png.height);
    picture.samples.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, picture.samples.data(), 0, nullptr))
        picture.samples.clear();
    return picture;
}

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

// The pages of `file` as flic decode gives them.
std::vector<RawPage> DecodedPages(const TempDir& dir, const std::string& file, int width,
                                  int height) {
    RunResult decoded = RunFlic(dir, {"decode", file});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    return SplitPages(decoded.out, width, height);
}

uint32_t EntryColour(const Bytes& palette, int index) {
    return uint32_t(palette[size_t(3 * index)]) << 16 | uint32_t(palette[size_t(3 * index + 1)]) << 8 |
           palette[size_t(3 * index + 2)];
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

// --- GIF input -------------------------------------------------------------------------------

struct GifImage {
    int left, top, width, height;
    int delayCentiseconds;
    int disposal;
    int transparent; // -1: none
    std::vector<uint8_t> indices;
};

// A GIF of 8 x 6 pixels (or another screen) with a global table of four
// colours; image i has the colour table localTables[i] of its own where
// that is given and not empty (a power of two colours).
void WriteGif(const std::string& path, const std::vector<GifImage>& images, int width = 8,
              int height = 6, const std::vector<std::vector<GifColorType>>& localTables = {}) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    ASSERT_NE(gif, nullptr);
    EGifSetGifVersion(gif, true);
    const GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    ASSERT_EQ(EGifPutScreenDesc(gif, width, height, 2, 0, map), GIF_OK);
    for (size_t i = 0; i < images.size(); ++i) {
        const GifImage& image = images[i];
        GraphicsControlBlock control{};
        control.DisposalMode = image.disposal;
        control.DelayTime = image.delayCentiseconds;
        control.TransparentColor = image.transparent;
        GifByteType extension[4];
        size_t length = EGifGCBToExtension(&control, extension);
        ASSERT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension), GIF_OK);
        const std::vector<GifColorType>* table =
            i < localTables.size() && !localTables[i].empty() ? &localTables[i] : nullptr;
        ColorMapObject* local =
            table ? GifMakeMapObject(int(table->size()), table->data()) : nullptr;
        const int described = EGifPutImageDesc(gif, image.left, image.top, image.width,
                                               image.height, false, local);
        GifFreeMapObject(local);
        ASSERT_EQ(described, GIF_OK);
        std::vector<GifPixelType> row(size_t(image.width));
        for (int y = 0; y < image.height; ++y) {
            std::copy_n(image.indices.begin() + y * image.width, image.width, row.begin());
            ASSERT_EQ(EGifPutLine(gif, row.data(), image.width), GIF_OK);
        }
    }
    GifFreeMapObject(map);
    ASSERT_EQ(EGifCloseFile(gif, &error), GIF_OK);
}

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

// --- Streams ---------------------------------------------------------------------------------

TEST(StreamInput, AStreamThatIsNoPictureIsRefusedBeforeAnythingIsKept) {
    TempDir dir;
    const std::string temporary = dir.Path("tmp");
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
        RunResult created = RunFlic(dir, {"create", dir.Path("z.flc"), argument}, input,
                                    {"TMPDIR=" + temporary}, 1 << 20);
        EXPECT_EQ(created.exitCode, 1);
        EXPECT_TRUE(IsOneLine(created.err)) << created.err;
        EXPECT_NE(created.err.find(said), std::string::npos) << created.err;
        EXPECT_FALSE(flictest::FileExists(dir.Path("z.flc")));
        EXPECT_TRUE(Listing(temporary).empty());
    }
    // A GIF on standard input, cut short, reads as a file does.
    std::vector<GifImage> images = {
        {0, 0, 8, 6, 4, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, std::vector<uint8_t>(48, 1)},
        {7, 5, 1, 1, 4, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, {3}}};
    WriteGif(dir.Path("a.gif"), images);
    Bytes gif = flictest::ReadFile(dir.Path("a.gif"));
    gif.resize(gif.size() - 4);
    flictest::WriteFile(dir.Path("a.gif"), gif);
    RunResult piped = RunFlic(dir, {"create", dir.Path("a.flc"), "-"}, dir.Path("a.gif"));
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
    endless.resize(200000, 0);
    flictest::WriteFile(dir.Path("endless"), endless);
    RunResult refused = RunFlic(dir, {"create", dir.Path("z.flc"), "-", "--max-pixels", "1000"},
                                dir.Path("endless"), {"TMPDIR=" + temporary}, 1 << 20);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "flic: (standard input): goes on past 9000 bytes, more than a picture "
                           "within the budget of 1000 pixels can take (9 bytes a pixel); "
                           "--max-pixels raises it\n");
    EXPECT_TRUE(Listing(temporary).empty());
    // A picture within the budget, through a pipe, is read whole.
    WritePalettePng(dir.Path("small.png"), flictest::PatternImage(25, 40, 1));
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
    const Bytes before = flictest::ReadFile(dir.Path("a.flc"));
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
        EXPECT_EQ(refused.err.find("flic: " + said), 0u) << refused.err;
        EXPECT_FALSE(flictest::FileExists(dir.Path("n.flc")));
        EXPECT_EQ(flictest::ReadFile(dir.Path("a.flc")), before);
    }
    // At the budget, they are read.
    RunResult appended = RunFlic(
        dir, {"append", dir.Path("a.flc"), dir.Path("big.gif"), "--max-pixels", "1200", "--resize",
              "fit"});
    EXPECT_EQ(appended.exitCode, 0) << appended.err;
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

// --- Raw frames ------------------------------------------------------------------------------

// A frame that fills the 8 x 6 screen with colour `colour` for `delay`
// hundredths of a second.
GifImage FilledFrame(int colour, int delay) {
    return {0, 0, 8, 6, delay, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR,
            std::vector<uint8_t>(48, uint8_t(colour))};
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
}

TEST(RawInput, FramesThroughAPipeAndAShortLastFrame) {
    TempDir dir;
    Bytes frames;
    for (int f = 0; f < 3; ++f)
        for (int i = 0; i < 8 * 6; ++i) frames.insert(frames.end(), {uint8_t(30 * f), uint8_t(i), 99});
    flictest::WriteFile(dir.Path("whole.rgb"), frames);
    Bytes cut = frames;
    cut.resize(cut.size() - 10);
    flictest::WriteFile(dir.Path("cut.rgb"), cut);
    const std::string flic = FLIC_HOST_PATH;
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
        EXPECT_EQ(EntryColour(pages[2].palette, pages[2].pixels[5]), uint32_t(60 << 16 | 5 << 8 | 99));

        RunResult dropped = pipe("cut.rgb", palette + "-cut.flc", "--palette " + palette);
        EXPECT_EQ(dropped.exitCode, 1);
        EXPECT_TRUE(IsOneLine(dropped.err)) << dropped.err;
        EXPECT_NE(dropped.err.find("134 of its 144 bytes"), std::string::npos) << dropped.err;
        EXPECT_FALSE(flictest::FileExists(dir.Path(palette + "-cut.flc")));

        RunResult kept =
            pipe("cut.rgb", palette + "-kept.flc", "--palette " + palette + " --keep-partial");
        EXPECT_EQ(kept.exitCode, 1);
        EXPECT_EQ(DecodedPages(dir, dir.Path(palette + "-kept.flc"), 8, 6).size(), 2u);
    }
}

TEST(RawInput, WithoutARateANoteTellsThePace) {
    TempDir dir;
    Bytes frames(2 * 8 * 6 * 3, 77);
    flictest::WriteFile(dir.Path("two.rgb"), frames);
    const std::string flic = FLIC_HOST_PATH;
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
    EXPECT_EQ(paced.err, "");
    RunResult info = RunFlic(dir, {"info", file, "--json"});
    EXPECT_NE(info.out.find("\"pages\": 6, "), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"frameDelayMs\": 40, \"frameRate\": 25, "), std::string::npos)
        << info.out;
    RunResult quiet = pipe("create -q --force '" + file + "' - --raw 8x6");
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
}

} // namespace
