// flic create, decode, export and stamp, run as a user runs them: the
// pictures they read (palette, grey and true-colour PNGs) and the pages,
// pictures and raw output they write.
#include <png.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "HostRun.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using flictest::Bytes;
using flictest::TempDir;
using flictest::TestImage;
using namespace hosttest;

// --- PNG files -----------------------------------------------------------------

// A grey, grey-alpha, RGB or RGBA PNG of 8 or 16 bits per sample.
void WriteColourPng(const std::string& path, int width, int height, int colourType, int bitDepth,
                    const std::vector<uint16_t>& samples) {
    // `ASSERT_NE` and `FAIL` return from this function alone, which must therefore be void; the
    // calling test runs on after such a failure and then stumbles over the absent or unfinished
    // picture.
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Counts samples, not pixels, so the channels need no parameter: 48 x 32 RGBA pixels are 6144
    // samples, 192 a row. The caller must supply whole rows, and `height` must not be zero.
    size_t perRow = samples.size() / size_t(height);
    // One row in the file's byte layout, 192 bytes for those 192 samples at 8 bits and twice as
    // many at 16. It is built before `setjmp`, so a jump back from libpng skips no constructor and
    // the vector is still destroyed on return.
    std::vector<uint8_t> row(perRow * size_t(bitDepth / 8));
    // No error handlers were passed to libpng, so an error in any of the png calls below jumps
    // back here with a non-zero value. The point must be set before the first of those calls; the
    // branch then frees libpng's structures and closes the file before failing.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        FAIL() << "libpng failed writing " << path;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, bitDepth, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        for (size_t i = 0; i < perRow; ++i) {
            uint16_t value = samples[size_t(y) * perRow + i];
            // PNG stores 16-bit samples with the high byte first, whatever the machine's own
            // order: 25700, which is 0x6464, becomes 0x64, 0x64 and 0x1234 would become 0x12,
            // 0x34.
            if (bitDepth == 16) {
                row[2 * i] = uint8_t(value >> 8);
                row[2 * i + 1] = uint8_t(value);
            } else {
                row[i] = uint8_t(value);
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// The palette a PNG with `entries` colours hands on: the rest stays black.
Bytes PaddedPalette(const TestImage& image, int entries) {
    // `entries` must not exceed what the image's palette holds. For 16 entries 48 bytes are kept
    // and 720 zeros follow; for 2 entries, 6 and 762.
    Bytes palette(image.palette.begin(), image.palette.begin() + 3 * entries);
    palette.resize(768, 0);
    return palette;
}

// --- create, decode, export, stamp -------------------------------------------------

TEST(HostCreate, PalettePngsDecodeExactlyInBothRowOrders) {
    // The expected pictures are the same in both rounds: `--bottom-up` may change how rows are
    // stored, but the decoded pages must come out the same way up.
    for (bool bottomUp : {false, true}) {
        SCOPED_TRACE(bottomUp ? "bottom-up" : "top-down");
        TempDir dir;
        std::vector<TestImage> pictures = Pictures(3);
        std::vector<std::string> paths = WritePictures(dir, pictures);
        // Two more pages as 4-bit and 1-bit palette PNGs.
        TestImage sixteen = pictures[0], two = pictures[1];
        // A 4-bit index reaches 15 at most and a 1-bit index 1, so the pixels are masked to stay
        // inside the 16 and 2 colours written below.
        for (uint8_t& pixel : sixteen.pixels) pixel &= 15;
        for (uint8_t& pixel : two.pixels) pixel &= 1;
        paths.push_back(dir.Path("sixteen.png"));
        WritePalettePng(paths.back(), sixteen, 16);
        paths.push_back(dir.Path("two.png"));
        WritePalettePng(paths.back(), two, 2);
        // The expected palettes are cut down as well, because the PNGs carry just these first
        // colours and a page has a full palette of 768 bytes. Without this the comparison would
        // ask for colours that flic never saw.
        sixteen.palette = PaddedPalette(sixteen, 16);
        two.palette = PaddedPalette(two, 2);
        pictures.push_back(sixteen);
        pictures.push_back(two);

        std::vector<std::string> arguments{"create", dir.Path("out.flc")};
        arguments.insert(arguments.end(), paths.begin(), paths.end());
        if (bottomUp) arguments.push_back("--bottom-up");
        RunResult created = RunFlic(dir, arguments);
        ASSERT_EQ(created.exitCode, 0) << created.err;
        // The numbers are indices into `pictures`, which was filled in the same order as `paths`;
        // a page out of order therefore fails like a wrong pixel does.
        ExpectPages(dir, dir.Path("out.flc"), pictures, {0, 1, 2, 3, 4});

        // The same bytes through -o.
        RunResult toFile = RunFlic(dir, {"decode", dir.Path("out.flc"), "-o", dir.Path("out.raw")});
        ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
        EXPECT_EQ(ReadText(dir.Path("out.raw")), RunFlic(dir, {"decode", dir.Path("out.flc")}).out);
    }
}

// Checks the way from samples that are not palette indices to a page of 256 colours. Reduction is
// lossy, so the result is judged by its mean distance from colours computed here, not by equality.
TEST(HostCreate, TrueColourAndGreyPngsAreReduced) {
    constexpr int kWidth = 48, kHeight = 32;
    struct Case {
        const char* name;
        int colourType;
        int bitDepth;
    };
    for (const Case& test :
         {Case{"rgba8", PNG_COLOR_TYPE_RGBA, 8}, Case{"rgb16", PNG_COLOR_TYPE_RGB, 16},
          Case{"grey-alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8}}) {
        SCOPED_TRACE(test.name);
        // libpng's colour types are made of bits: RGBA is colour plus alpha, RGB has the colour
        // bit alone and grey-alpha the alpha bit alone. The two flags give 4, 3 and 2 samples a
        // pixel.
        bool colour = test.colourType & PNG_COLOR_MASK_COLOR;
        bool alpha = test.colourType & PNG_COLOR_MASK_ALPHA;
        // 65535 / 255 is 257, so multiplying by it maps the 8-bit range exactly onto the 16-bit
        // one: 255 becomes 65535 and 100 becomes 25700. `expected` stays in 8-bit units.
        int scale = test.bitDepth == 16 ? 257 : 1;
        std::vector<uint16_t> samples;
        std::vector<int> expected; // red, green, blue after compositing over black
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                // Each channel stays within 0 to 255 for this size: red ends at 47 * 5 = 235,
                // green at 31 * 7 = 217, and blue falls from 255 to 114. A larger picture would
                // need other factors.
                int rgb[3] = {x * 5, y * 7, 255 - x * 3};
                if (!colour) rgb[1] = rgb[2] = rgb[0];
                // The left half is opaque and the right half partly transparent, so one picture
                // covers both. At x = 40 red is 200 and alpha 100, which over black gives 200 *
                // 100 / 255 = 78.
                int a = x < kWidth / 2 ? 255 : 100;
                for (int c = 0; c < (colour ? 3 : 1); ++c)
                    samples.push_back(uint16_t(rgb[c] * scale));
                if (alpha) samples.push_back(uint16_t(a * scale));
                for (int c = 0; c < 3; ++c) expected.push_back(alpha ? rgb[c] * a / 255 : rgb[c]);
            }
        }
        TempDir dir;
        WriteColourPng(dir.Path("in.png"), kWidth, kHeight, test.colourType, test.bitDepth,
                       samples);
        RunResult created = RunFlic(dir, {"create", dir.Path("out.flc"), dir.Path("in.png")});
        ASSERT_EQ(created.exitCode, 0) << created.err;
        RunResult decoded = RunFlic(dir, {"decode", dir.Path("out.flc")});
        ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
        std::vector<RawPage> pages = SplitPages(decoded.out, kWidth, kHeight);
        // Must stop the test here, since the loop below indexes the first page.
        ASSERT_EQ(pages.size(), 1u);
        // Sums the absolute differences over 48 * 32 * 3 = 4608 channel values, looking each pixel
        // up in the decoded palette. The bound of 6 is a mean, so single pixels may be further
        // off, as dithering makes them.
        double error = 0;
        for (size_t i = 0; i < pages[0].pixels.size(); ++i)
            for (int c = 0; c < 3; ++c)
                error +=
                    std::abs(pages[0].palette[3 * pages[0].pixels[i] + c] - expected[3 * i + c]);
        EXPECT_LT(error / double(expected.size()), 6.0) << "mean error per channel";
    }
}

// Measures the two effects separately: how close small areas come to the original on average, and
// how often neighbouring pixels differ. The limits compare the two modes with each other, so they
// don't depend on the exact palette chosen.
TEST(HostCreate, TrueColourIsDitheredUnlessAskedNot) {
    // A gradient of 8192 colours: reduced to 256 without dithering it bands
    // (long runs of one colour); dithered, the colours of every small block
    // average out close to the original.
    constexpr int kWidth = 256, kHeight = 32, kBlock = 8;
    std::vector<uint16_t> samples;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            samples.insert(samples.end(),
                           {uint16_t(x), uint16_t(255 - x / 2), uint16_t(y * 8)});
    TempDir dir;
    WriteColourPng(dir.Path("gradient.png"), kWidth, kHeight, PNG_COLOR_TYPE_RGB, 8, samples);
    struct Result {
        double blockError = 0; // mean error of the block averages, per channel
        int runs = 0;          // rows split where the index changes
    };
    // Each call overwrites the same out.flc, so the file holds the output of the latest call; the
    // byte comparisons further down rely on that. It uses `EXPECT` because the `ASSERT` macros
    // need a function that returns nothing.
    auto reduce = [&](const std::vector<std::string>& options) {
        std::vector<std::string> arguments{"create", "--force", dir.Path("out.flc"),
                                           dir.Path("gradient.png")};
        arguments.insert(arguments.end(), options.begin(), options.end());
        RunResult created = RunFlic(dir, arguments);
        EXPECT_EQ(created.exitCode, 0) << created.err;
        std::vector<RawPage> pages =
            SplitPages(RunFlic(dir, {"decode", dir.Path("out.flc")}).out, kWidth, kHeight);
        Result result;
        // Keeps a wrong page count from being indexed. The zeros returned cannot pass unnoticed:
        // if both calls end here, 0 < 0 is false and the checks below fail.
        if (pages.size() != 1) return result;
        const RawPage& page = pages[0];
        int blocks = 0;
        for (int by = 0; by < kHeight; by += kBlock)
            for (int bx = 0; bx < kWidth; bx += kBlock, ++blocks)
                for (int c = 0; c < 3; ++c) {
                    // Sums over one 8 x 8 block and one channel; the difference is taken only
                    // after the sums, so errors of opposite sign cancel. Where 104 is wanted,
                    // pixels alternating between 100 and 108 give an error of 0, while a flat 100
                    // gives 4.
                    double shown = 0, wanted = 0;
                    for (int y = by; y < by + kBlock; ++y)
                        for (int x = bx; x < bx + kBlock; ++x) {
                            size_t at = size_t(y * kWidth + x);
                            shown += page.palette[3 * page.pixels[at] + size_t(c)];
                            wanted += samples[3 * at + size_t(c)];
                        }
                    result.blockError += std::abs(shown - wanted) / (kBlock * kBlock);
                }
        // There are 32 * 4 = 128 blocks with three channels each, so the total is divided by 384.
        result.blockError /= 3.0 * blocks;
        // The first pixel of a row is left out, because its predecessor in the vector is the end
        // of the row above and not a neighbour in the picture.
        for (size_t i = 1; i < page.pixels.size(); ++i)
            result.runs += i % kWidth != 0 && page.pixels[i] != page.pixels[i - 1];
        return result;
    };
    // The declarators run from left to right, so out.flc holds the `--no-dither` result after this
    // line.
    Result dithered = reduce({}), plain = reduce({"--no-dither"});
    EXPECT_LT(dithered.blockError, plain.blockError * 0.7)
        << dithered.blockError << " vs " << plain.blockError;
    EXPECT_GT(dithered.runs, 2 * plain.runs) << dithered.runs << " vs " << plain.runs;
    // Reads what the last `reduce` call wrote, which is the `--no-dither` output. The check that
    // it differs from `againByDefault` thus shows that the option changes the file's bytes.
    Bytes byDefault = flictest::ReadFile(dir.Path("out.flc"));
    reduce({});
    Bytes againByDefault = flictest::ReadFile(dir.Path("out.flc"));
    reduce({"--dither"});
    EXPECT_EQ(flictest::ReadFile(dir.Path("out.flc")), againByDefault) << "--dither is the default";
    EXPECT_NE(byDefault, againByDefault);

    // A palette PNG keeps its indices, dithering or not.
    std::vector<TestImage> pictures = Pictures(1);
    std::vector<std::string> paths = WritePictures(dir, pictures);
    // `--dither` is given explicitly here, yet the page must match the picture exactly: with a
    // palette image there is nothing to reduce.
    RunResult palette =
        RunFlic(dir, {"create", "--force", dir.Path("p.flc"), paths[0], "--dither"});
    ASSERT_EQ(palette.exitCode, 0) << palette.err;
    ExpectPages(dir, dir.Path("p.flc"), pictures, {0});
}

// Goes through three outcomes on one existing file: refused without `--force`, failed with it, and
// replaced with it. The old bytes must survive the first two, and the folder must hold no extra
// name after the last two.
TEST(HostCreate, ExistingOutputNeedsForceAndFailuresLeaveNothing) {
    TempDir dir;
    std::vector<TestImage> pictures = Pictures(2);
    std::vector<std::string> paths = WritePictures(dir, pictures);
    std::string out = dir.Path("out.flc");
    const Bytes old = flictest::SimpleFlc(Pictures(1));
    flictest::WriteFile(out, old);

    RunResult refused = RunFlic(dir, {"create", out, paths[0]});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(IsOneLine(refused.err)) << refused.err;
    EXPECT_EQ(flictest::ReadFile(out), old);

    // A broken second image: the old file stays, no temporary file is left.
    flictest::WriteFile(dir.Path("broken.png"), {0x89, 'P', 'N', 'G', 1, 2, 3});
    // Taken after broken.png is written, so that a difference later can come only from what flic
    // itself added or removed.
    std::set<std::string> before = Listing(dir.Root());
    RunResult broken = RunFlic(dir, {"create", "--force", out, paths[0], dir.Path("broken.png")});
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_NE(broken.err.find("broken.png"), std::string::npos) << broken.err;
    EXPECT_EQ(flictest::ReadFile(out), old);
    EXPECT_EQ(Listing(dir.Root()), before);

    // The option stands after the operands here and before them above; both places must work. The
    // second picture is used so that the new page cannot be mistaken for the old file's content.
    RunResult forced = RunFlic(dir, {"create", out, paths[1], "--force"});
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    ExpectPages(dir, out, pictures, {1});
    EXPECT_EQ(Listing(dir.Root()), before);
}

// A FLIC header keeps width and height in 16 bits, so 65535 is the largest side. Stored there,
// 70000 would wrap to 4464, which is why the refusal has to name the real size and leave no
// output.
TEST(HostCreate, ImageTooLargeForFlicIsRefused) {
    TempDir dir;
    TestImage wide;
    wide.width = 70000;
    wide.height = 1;
    wide.pixels.assign(70000, 1);
    wide.palette.assign(768, 9);
    WritePalettePng(dir.Path("wide.png"), wide);
    RunResult result = RunFlic(dir, {"create", dir.Path("out.flc"), dir.Path("wide.png")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(IsOneLine(result.err)) << result.err;
    EXPECT_NE(result.err.find("70000 x 1"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dir.Path("out.flc")));
}

// A PNG that cannot be read is refused with what libpng found.
TEST(HostCreate, UnreadablePngsSayWhatLibpngFound) {
    TempDir dir;
    std::vector<std::string> paths = WritePictures(dir, Pictures(1));
    Bytes whole = flictest::ReadFile(paths[0]);
    // `message` is the part of the error line that follows the file's name.
    struct Case {
        Bytes bytes;
        std::string message;
    };
    // The cuts follow the PNG layout. After 8 bytes only the signature is there; 20 bytes add the
    // 8-byte chunk header and 4 of IHDR's 13 data bytes. The last 16 bytes of a whole file are the
    // 12-byte IEND chunk and the 4-byte checksum of the IDAT chunk before it.
    const std::vector<Case> cases = {
        {{}, "is empty, not a PNG image"},
        {Bytes(whole.begin(), whole.begin() + 8),
         "not a readable PNG image: libpng found the file's end after 8 bytes, in a chunk "
         "header"},
        {Bytes(whole.begin(), whole.begin() + 20),
         "not a readable PNG image: libpng found the file's end after 20 bytes, in its IHDR "
         "chunk"},
        {Bytes{'t', 'e', 'x', 't', ' ', 'f', 'i', 'l', 'e'},
         "not a PNG image: libpng found no PNG signature"},
        // Its size readable, so it is decoded from the bytes the look at it
        // read, in the same words: cut inside the image data's checksum.
        {Bytes(whole.begin(), whole.end() - 16),
         "not a readable PNG image: libpng found the file's end after " +
             std::to_string(whole.size() - 16) + " bytes, in its IDAT chunk"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.message);
        std::string png = dir.Path("bad.png");
        flictest::WriteFile(png, test.bytes);
        RunResult result = RunFlic(dir, {"create", dir.Path("out.flc"), png});
        EXPECT_EQ(result.exitCode, 1);
        // Compares the complete error output, so the prefix, the path, the wording and the single
        // line break are all fixed; any change of wording in flic needs the same change here.
        EXPECT_EQ(result.err, "flic: " + png + ": " + test.message + "\n");
    }
}

TEST(HostCreate, PngTooShortForItsSizeIsRefusedUnread) {
    // 69 bytes that claim 65535 x 65535 true-colour pixels.
    const Bytes claim = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 0xff, 0xff, 0x08, 0x02, 0x00, 0x00,
        0x00, 0x39, 0x67, 0x4e, 0x07, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x9c, 0x63, 0x60, 0xa0, 0x3d, 0x00, 0x00, 0x00, 0x64, 0x00, 0x01, 0x86, 0x64, 0x3c,
        0x35, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    TempDir dir;
    // That many pixels need about 12.9 thousand million bytes of samples, and deflate shrinks data
    // by roughly 1032 to 1 at best, so 69 bytes cannot hold them. Both sides are still within
    // 65535, so the size alone is no ground for refusal, unlike the 70000 above.
    flictest::WriteFile(dir.Path("claim.png"), claim);
    RunResult result = RunFlic(dir, {"create", dir.Path("out.flc"), dir.Path("claim.png")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(IsOneLine(result.err)) << result.err;
    EXPECT_NE(result.err.find("too short for 65535 x 65535"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dir.Path("out.flc")));
}

TEST(HostCreate, StandardOutputAndInput) {
    TempDir dir;
    std::vector<TestImage> pictures = Pictures(2);
    std::vector<std::string> paths = WritePictures(dir, pictures);
    // The same sign has two meanings by position: the first `-` is the output, the later one an
    // image read from standard input, which is fed from the second picture.
    RunResult created = RunFlic(dir, {"create", "-", paths[0], "-"}, paths[1]);
    ASSERT_EQ(created.exitCode, 0) << created.err;
    flictest::WriteFile(dir.Path("piped.flc"), Bytes(created.out.begin(), created.out.end()));
    // The expected order shows that the piped image takes its place among the operands, after the
    // one read by name.
    ExpectPages(dir, dir.Path("piped.flc"), pictures, {0, 1});
    RunResult decoded = RunFlic(dir, {"decode", "-", "-o", "-"}, dir.Path("piped.flc"));
    EXPECT_EQ(decoded.out, RunFlic(dir, {"decode", dir.Path("piped.flc")}).out);
}

// Rows whose width is not a multiple of 4 lie apart in the module's page,
// so a tall page goes out in more pieces than one gathered write takes.
TEST(HostDecode, PagesOfManyRowsApart) {
    // Width 5 gives rows with gaps between them and width 8 rows without, so both ways of writing
    // are covered. Linux takes at most 1024 pieces in one gathered write, so 2500 separate rows
    // need at least three.
    for (int width : {5, 8}) {
        SCOPED_TRACE(width);
        TempDir dir;
        std::vector<TestImage> pictures = Pictures(2, width, 2500);
        std::vector<std::string> paths = WritePictures(dir, pictures);
        ASSERT_EQ(RunFlic(dir, {"create", dir.Path("tall.flc"), paths[0], paths[1]}).exitCode, 0);
        ExpectPages(dir, dir.Path("tall.flc"), pictures, {0, 1});
        RunResult toFile =
            RunFlic(dir, {"decode", dir.Path("tall.flc"), "-o", dir.Path("tall.raw")});
        ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
        EXPECT_EQ(ReadText(dir.Path("tall.raw")),
                  RunFlic(dir, {"decode", dir.Path("tall.flc")}).out);
    }
}

// Covers both forms of output: a folder that receives numbered files, and a single picture. A
// range that doesn't suit the file or the output is expected to end with exit code 2, where the
// tests of unreadable input expect 1.
TEST(HostExport, WritesNumberedPalettePngs) {
    TempDir dir;
    std::vector<TestImage> pictures = Pictures(3);
    std::vector<std::string> paths = WritePictures(dir, pictures);
    std::string file = dir.Path("a.flc");
    ASSERT_EQ(RunFlic(dir, {"create", file, paths[0], paths[1], paths[2]}).exitCode, 0);

    // None of these nested folders exists yet; export has to create the whole path.
    std::string all = dir.Path("made/on/demand");
    RunResult exported = RunFlic(dir, {"export", file, all});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_EQ(Listing(all),
              (std::set<std::string>{"page-0001.png", "page-0002.png", "page-0003.png"}));
    for (int p = 0; p < 3; ++p) {
        // The three zeros are fixed text, so this name is right for pages 1 to 9 only.
        const std::string page = all + "/page-000" + std::to_string(p + 1) + ".png";
        PngContents png = ReadPalettePng(page);
        ASSERT_TRUE(png.read) << p;
        EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_PALETTE);
        EXPECT_EQ(png.width, pictures[0].width);
        EXPECT_EQ(png.height, pictures[0].height);
        EXPECT_EQ(PngPixels(page), Colours(pictures[size_t(p)])) << p;
    }

    struct Range {
        const char* pages;
        std::set<std::string> files;
    };
    // Ranges count from 1 and include both ends; a missing end means the first or last page, so
    // `2-` is 2 to 3 here. The files keep the page's own number: `3` alone gives page-0003.png,
    // not page-0001.png.
    for (const Range& range : {Range{"2-3", {"page-0002.png", "page-0003.png"}},
                               Range{"2-", {"page-0002.png", "page-0003.png"}},
                               Range{"-2", {"page-0001.png", "page-0002.png"}},
                               Range{"3", {"page-0003.png"}}}) {
        std::string some = dir.Path(std::string("some") + range.pages);
        RunResult exported = RunFlic(dir, {"export", "--pages", range.pages, file, some});
        ASSERT_EQ(exported.exitCode, 0) << exported.err;
        EXPECT_EQ(Listing(some), range.files) << range.pages;
    }

    // The range starts inside the file and ends past it. It must be refused as a whole, not
    // shortened to page 3.
    RunResult beyond = RunFlic(dir, {"export", file, dir.Path("none"), "--pages=3-4"});
    EXPECT_EQ(beyond.exitCode, 2);
    EXPECT_TRUE(IsOneLine(beyond.err)) << beyond.err;
    RunResult startsBeyond = RunFlic(dir, {"export", file, dir.Path("none"), "--pages=4-"});
    EXPECT_EQ(startsBeyond.exitCode, 2);
    EXPECT_EQ(startsBeyond.err, "flic: " + file + ": page 4 is not within 1-3\n");

    // A file without pages has none to name; without --pages there is nothing to do.
    std::string empty = dir.Path("empty.flc");
    flictest::WriteFile(empty, flictest::SimpleFlc({}));
    RunResult named = RunFlic(dir, {"export", empty, dir.Path("none"), "--pages=1-2"});
    EXPECT_EQ(named.exitCode, 2);
    EXPECT_NE(named.err.find("has no pages"), std::string::npos) << named.err;
    EXPECT_EQ(RunFlic(dir, {"export", empty, dir.Path("none")}).exitCode, 0);

    // A .png name, or -, is one picture: the page --pages names.
    RunResult one = RunFlic(dir, {"export", file, dir.Path("page2.PNG"), "--pages", "2"});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    // The upper-case ending also shows that `.PNG` is taken for a picture's name and not for a
    // folder's.
    EXPECT_EQ(PngPixels(dir.Path("page2.PNG")), Colours(pictures[1]));
    RunResult piped = RunFlic(dir, {"export", file, "-", "--pages", "3"});
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    flictest::WriteFile(dir.Path("piped.png"), Bytes(piped.out.begin(), piped.out.end()));
    EXPECT_EQ(PngPixels(dir.Path("piped.png")), Colours(pictures[2]));
    // The file has three pages and the target holds one picture, so neither the missing range nor
    // the range of two settles which page is meant. The refusal must come without creating x.png.
    for (const std::vector<std::string>& unclear :
         {std::vector<std::string>{"export", file, dir.Path("x.png")},
          {"export", file, dir.Path("x.png"), "--pages", "1-2"}}) {
        RunResult refused = RunFlic(dir, unclear);
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_TRUE(IsOneLine(refused.err)) << refused.err;
        EXPECT_FALSE(fs::exists(dir.Path("x.png")));
    }
}

// A FLIC header is 128 bytes long, so the cut leaves the header whole and 40 bytes of what
// follows. The header can be read and the failure comes later, in the page data, when an output
// that was opened too early would already have lost its old content.
TEST(HostDecode, FailureLeavesAnEarlierOutputAsItWas) {
    TempDir dir;
    Bytes whole = flictest::SimpleFlc(Pictures(2));
    std::string cut = dir.Path("cut.flc");
    flictest::WriteFile(cut, Bytes(whole.begin(), whole.begin() + 128 + 40));
    std::string out = dir.Path("pages.raw");
    flictest::WriteFile(out, {'o', 'l', 'd'});
    std::set<std::string> before = Listing(dir.Root());
    RunResult result = RunFlic(dir, {"decode", cut, "-o", out});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(IsOneLine(result.err)) << result.err;
    EXPECT_EQ(ReadText(out), "old");
    EXPECT_EQ(Listing(dir.Root()), before);
}

// One size has no width and the other no height, so a check of just one side would let one of them
// through. The file does have a frame, unlike the one without pages in the export test.
TEST(HostRead, PagesWithoutPixelsAreRefusedForPngAndGif) {
    for (auto size : {std::pair<uint16_t, uint16_t>{0, 2}, {3, 0}}) {
        TempDir dir;
        flictest::HeaderFields fields;
        fields.width = size.first;
        fields.height = size.second;
        std::string file = dir.Path("empty.flc");
        flictest::WriteFile(file, flictest::Flic(fields, {flictest::Frame({})}));
        std::set<std::string> before = Listing(dir.Root());
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"gif", file, dir.Path("out.gif")},
              std::vector<std::string>{"export", file, dir.Path("pages")}}) {
            RunResult result = RunFlic(dir, arguments);
            EXPECT_EQ(result.exitCode, 1) << arguments[0];
            EXPECT_TRUE(IsOneLine(result.err)) << result.err;
            EXPECT_NE(result.err.find("cannot show"), std::string::npos) << result.err;
        }
        // Neither out.gif nor the folder for the pages may remain, although the failure concerns
        // the content and not the output path.
        EXPECT_EQ(Listing(dir.Root()), before);
        // The raw pages hold only the palette.
        RunResult decoded = RunFlic(dir, {"decode", file});
        EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
        // A raw page is 768 bytes of palette plus width times height pixels, and 0 * 2 and 3 * 0
        // both add nothing.
        EXPECT_EQ(decoded.out.size(), 768u);
    }
}

// The stamp of `path` as the module gives it, red, green, blue a pixel;
// empty when it has none.
Bytes ModuleStampColours(const std::string& path) {
    BitmapRecord stamp{};
    stamp.recordSize = sizeof stamp;
    // The request only points to the path's characters and to `stamp`; both belong to this
    // function's caller or frame and outlive the call.
    StampRequest request{path.c_str(), &stamp};
    if (fltGetStamp(&request) != kFltSuccess) return {};
    // `row` takes one palette index per pixel, without padding, and is reused for each line; its
    // size must match the byte count passed to `kernBitmapGetRow`.
    Bytes rgb, row(size_t(stamp.width));
    for (int32_t y = 0; y < stamp.height; ++y) {
        EXPECT_EQ(kernBitmapGetRow(&stamp, row.data(), y, stamp.width), stamp.width);
        for (uint8_t index : row) {
            // The entry's bytes are reversed while copying, because the result is compared with
            // the colours of a PNG, where red comes first.
            const uint8_t* entry = stamp.palette[index]; // blue, green, red
            rgb.insert(rgb.end(), {entry[2], entry[1], entry[0]});
        }
    }
    // Comes after the last use of the rows and the palette; `rgb` holds copies and stays valid.
    kernBitmapFree(&stamp);
    return rgb;
}

// Compares the exported PNG with the stamp obtained directly from the module, so the test needs no
// stored picture. The second file is made without `--stamp` and serves for the failing case.
TEST(HostStamp, WritesStampSizedPngWithStampPalette) {
    TempDir dir;
    std::vector<TestImage> pictures = Pictures(2, 320, 200);
    std::vector<std::string> paths = WritePictures(dir, pictures);
    std::string stamped = dir.Path("stamped.flc"), plain = dir.Path("plain.flc");
    ASSERT_EQ(RunFlic(dir, {"create", stamped, paths[0], paths[1], "--stamp"}).exitCode, 0);
    ASSERT_EQ(RunFlic(dir, {"create", plain, paths[0]}).exitCode, 0);

    RunResult stamp = RunFlic(dir, {"stamp", stamped, dir.Path("stamp.png")});
    ASSERT_EQ(stamp.exitCode, 0) << stamp.err;
    PngContents png = ReadPalettePng(dir.Path("stamp.png"));
    ASSERT_TRUE(png.read);
    EXPECT_EQ(png.width, 100); // 320 × 200 fits 100 × 63
    // The width sets the scale: 200 * 100 / 320 is 62.5, which is rounded up to 63.
    EXPECT_EQ(png.height, 63);
    // The colours of the module's stamp, with its whole 216-entry palette.
    EXPECT_EQ(PngPixels(dir.Path("stamp.png")), ModuleStampColours(stamped));
    EXPECT_EQ(png.paletteEntries, 216);
    // PNG palette indices have 1, 2, 4 or 8 bits, and 216 entries are more than the 16 that 4 bits
    // can tell apart.
    EXPECT_EQ(png.bitDepth, 8);

    RunResult none = RunFlic(dir, {"stamp", plain, dir.Path("none.png")});
    EXPECT_EQ(none.exitCode, 1);
    // The number has to stand as a field of its own between colons, so a -65 inside other text
    // would not satisfy the check.
    EXPECT_NE(none.err.find(": -65: "), std::string::npos) << none.err;
    EXPECT_FALSE(fs::exists(dir.Path("none.png")));
}

} // namespace
