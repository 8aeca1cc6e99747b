// True-colour pictures through flic as users give them: scaled to the pages
// as ffmpeg scales in linear light, --colors and --dither ordered, the same
// file on any number of threads, and memory limits that end in a clear
// error or in the same file, never in a crash.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "HostRun.h"
#include "support/TestSupport.h"

namespace {

using flictest::Bytes;
using flictest::TempDir;
using namespace hosttest;

// A picture of soft gradients with a few hard edges, red, green, blue and
// alpha (all opaque); `shift` moves it.
Bytes PhotoSamples(int width, int height, int shift = 0) {
    Bytes samples;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = double(x + shift) / width, v = double(y) / height;
            // The integer operators run from left to right: the division numbers bands 7 pixels
            // wide, and one band in five is a stripe. With shift 0 the stripes are x 0 to 6, 35 to
            // 41 and so on; with shift 3 the first one ends at x 3.
            const bool stripe = (x + shift) / 7 % 5 == 0;
            // Four bytes a pixel. The stripes set red and blue alone, so the hard edges lie in
            // those two channels, while green follows a sine down the picture and stays between 28
            // and 228.
            samples.insert(samples.end(),
                           {uint8_t(stripe ? 250 : 255 * u), uint8_t(128 + 100 * std::sin(6 * v)),
                            uint8_t(stripe ? 10 : 200 * (1 - u) * v), 255});
        }
    return samples;
}

// Without -o, decode writes the pages to standard output, which SplitPages cuts up by the size
// given. `width` and `height` must therefore be the file's own page size.
std::vector<RawPage> Decoded(const TempDir& dir, const std::string& file, int width, int height) {
    RunResult decoded = RunFlic(dir, {"decode", file});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    return SplitPages(decoded.out, width, height);
}

// `out` is a name inside `dir`, while `in` holds whole paths. --force lets a loop write the same
// name again. The result is returned unchecked, so callers have to look at exitCode themselves.
RunResult Create(const TempDir& dir, const std::string& out, const std::vector<std::string>& in,
                 const std::vector<std::string>& options) {
    std::vector<std::string> arguments{"create", dir.Path(out), "--force"};
    arguments.insert(arguments.end(), in.begin(), in.end());
    arguments.insert(arguments.end(), options.begin(), options.end());
    return RunFlic(dir, arguments);
}

TEST(TrueColour, EveryWayOfColouringAndScalingGivesTheSameFileOnAnyNumberOfThreads) {
    // Page 1 of 48 x 32, then pictures to shrink and to grow.
    TempDir dir;
    std::vector<std::string> pictures{dir.Path("first.png")};
    WriteRgbaPng(pictures[0], 48, 32, PhotoSamples(48, 32));
    for (int i = 0; i < 6; ++i) {
        // Even i gives 20 x 24, smaller than the page both ways, so it has to grow; odd i gives
        // 150 x 70, larger both ways, so it has to shrink.
        const int width = i % 2 ? 150 : 20, height = i % 2 ? 70 : 24;
        pictures.push_back(dir.Path("p" + std::to_string(i) + ".png"));
        WriteRgbaPng(pictures.back(), width, height, PhotoSamples(width, height, 3 * i));
    }
    // Between them the ways use three resize modes, three named filters, page and shared palettes,
    // and dithering that is ordered, off or left at the default.
    const std::vector<std::vector<std::string>> ways = {
        {"--resize", "fit"},
        {"--resize", "fill", "--palette", "shared", "--dither", "ordered"},
        {"--resize", "stretch", "--filter", "nearest", "--colors", "7"},
        {"--resize", "fit", "--filter", "lanczos", "--background", "#f0a", "--no-dither"},
        {"--resize", "fit", "--filter", "area", "--palette", "shared", "--colors", "32"},
    };
    for (const std::vector<std::string>& way : ways) {
        std::string shown;
        for (const std::string& word : way) shown += word + " ";
        SCOPED_TRACE(shown);
        // Both runs start from the same options, so --jobs is the one setting that can explain a
        // difference between the files.
        std::vector<std::string> one = way, many = way;
        one.insert(one.end(), {"--jobs", "1"});
        many.insert(many.end(), {"--jobs", "6"});
        RunResult made = Create(dir, "one.flc", pictures, one);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        made = Create(dir, "many.flc", pictures, many);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        EXPECT_EQ(flictest::ReadFile(dir.Path("one.flc")), flictest::ReadFile(dir.Path("many.flc")));
        // Two files could agree and still lack pages, so the count is checked as well: the first
        // picture and six more make seven.
        EXPECT_EQ(Decoded(dir, dir.Path("many.flc"), 48, 32).size(), pictures.size());
    }
}

TEST(TrueColour, ColorsBoundTheEntriesEveryPageShows) {
    TempDir dir;
    std::vector<std::string> pictures;
    for (int i = 0; i < 3; ++i) {
        pictures.push_back(dir.Path("p" + std::to_string(i) + ".png"));
        Bytes samples = PhotoSamples(40, 30, 5 * i);
        // 40 * 4 is 160 pixels, four rows of 40, and 4 * p + 3 is the alpha byte of pixel p.
        for (size_t p = 0; p < 40 * 4; ++p) samples[4 * p + 3] = 0; // four rows transparent
        WriteRgbaPng(pictures.back(), 40, 30, samples);
    }
    struct Case {
        std::vector<std::string> options;
        // In the last case the 5 is made up of the 4 colours asked for and the transparent index.
        size_t most; // entries a page shows
    };
    const Case cases[] = {{{"--colors", "5"}, 5},
                          {{"--colors", "2", "--dither", "ordered"}, 2},
                          {{"--colors", "6", "--palette", "shared"}, 6},
                          {{"--colors", "4", "--transparent", "9"}, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[1] + (c.options.size() > 2 ? " " + c.options[2] : ""));
        RunResult made = Create(dir, "out.flc", pictures, c.options);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        for (const RawPage& page : Decoded(dir, dir.Path("out.flc"), 40, 30)) {
            // The set holds the distinct indices on the page, so the limit is tested on what is
            // shown and not on the size of the stored palette.
            const std::set<uint8_t> shown(page.pixels.begin(), page.pixels.end());
            EXPECT_LE(shown.size(), c.most);
            // A page of one flat colour would meet the upper bound without proving anything, so at
            // least two entries must show.
            EXPECT_GE(shown.size(), std::min<size_t>(c.most, 2));
        }
    }
}

// The PSNR of the last page of `file` (width x height) against the RGB
// picture `png`.
double PagePsnr(const TempDir& dir, const std::string& file, const std::string& png, int width,
                int height) {
    std::vector<RawPage> pages = Decoded(dir, file, width, height);
    // Callers put a small picture first, just to fix the page size, so the one to measure is the
    // last page.
    if (!pages.empty()) pages.erase(pages.begin(), pages.end() - 1);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (pages.empty() || !png_image_begin_read_from_file(&image, png.c_str())) return 0;
    // The format has to be set between the two libpng calls: PNG_IMAGE_SIZE works out the buffer's
    // size from it, and png_image_finish_read converts to it.
    image.format = PNG_FORMAT_RGB;
    Bytes reference(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, reference.data(), 0, nullptr) ||
        reference.size() != size_t(3 * width * height))
        return 0;
    double squares = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        // The reference has three bytes a pixel, so i / 3 is the pixel and i % 3 the channel. i =
        // 7 is the green of pixel 2, whose index picks an entry of the page's palette.
        const double d = double(pages[0].palette[3 * pages[0].pixels[i / 3] + i % 3]) - reference[i];
        squares += d * d;
    }
    // Ten times the logarithm of 255² over the mean squared error. The floor of 1e-9 avoids a
    // division by zero when the pictures are identical.
    return 10 * std::log10(255.0 * 255.0 * double(reference.size()) / std::max(squares, 1e-9));
}

TEST(TrueColour, ShrinksAsFfmpegAveragesInLinearLight) {
    TempDir dir;
    // A pipeline's exit status is that of its last command, here grep, so a missing ffmpeg and one
    // without zscale both end in a skip.
    if (Finish(dir, StartProgram(dir, {"/bin/sh", "-c", "ffmpeg -hide_banner -filters | grep -q zscale"},
                                 "", {}))
            .exitCode != 0)
        GTEST_SKIP() << "no ffmpeg with zscale, which converts to linear light";
    // 200 x 120 onto 50 x 30 pages: a fourth each way.
    WriteRgbaPng(dir.Path("big.png"), 200, 120, PhotoSamples(200, 120));
    // This white picture comes first in the create commands and sets the page size to 50 x 30.
    WriteRgbaPng(dir.Path("small.png"), 50, 30, Bytes(50 * 30 * 4, 255));
    // The first zscale turns sRGB into linear light, scale averages blocks of 4 x 4 pixels as
    // floats, and the second zscale turns the result back. It matters at hard edges: half black
    // and half white average to about 188 in linear light, but to 128 on the stored values.
    RunResult ffmpeg = Finish(
        dir, StartProgram(dir,
                          {"/bin/sh", "-c",
                           "ffmpeg -v error -i '" + dir.Path("big.png") +
                               "' -vf zscale=tin=iec61966-2-1:t=linear:min=gbr:m=gbr:pin=709:p=709:"
                               "rin=full:r=full,format=gbrpf32le,scale=50:30:flags=area,"
                               "zscale=tin=linear:t=iec61966-2-1:min=gbr:m=gbr:rin=full:r=full,"
                               "format=rgb24 '" +
                               dir.Path("ffmpeg.png") + "'"},
                          "", {}));
    ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.err;
    for (const char* filter : {"auto", "area"}) {
        RunResult made = Create(dir, "out.flc", {dir.Path("small.png"), dir.Path("big.png")},
                                {"--resize", "stretch", "--filter", filter, "--no-dither"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        // 33 dB is a root mean square error of about 5.7 levels out of 255, which leaves room for
        // the loss of a 256-colour palette. Dithering is off because its noise would count as
        // error.
        EXPECT_GT(PagePsnr(dir, dir.Path("out.flc"), dir.Path("ffmpeg.png"), 50, 30), 33.0)
            << filter;
    }
    // The nearest pixel, as flic scaled before, is far from it.
    RunResult made = Create(dir, "near.flc", {dir.Path("small.png"), dir.Path("big.png")},
                            {"--resize", "stretch", "--filter", "nearest", "--no-dither"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // Below 28 dB the error is above 10 levels, which shows that the measure can tell averaging
    // from picking single pixels.
    EXPECT_LT(PagePsnr(dir, dir.Path("near.flc"), dir.Path("ffmpeg.png"), 50, 30), 28.0);
}

TEST(TrueColour, FitLeavesBarsInTheBackgroundColourForPalettePicturesToo) {
    TempDir dir;
    WriteRgbaPng(dir.Path("wide.png"), 60, 20, PhotoSamples(60, 20));
    flictest::TestImage wide = flictest::PatternImage(60, 20, 3);
    WritePalettePng(dir.Path("wide-palette.png"), wide);
    // The square page makes the 60 x 20 pictures shrink by half, which leaves bars above and below
    // them.
    WriteRgbaPng(dir.Path("page.png"), 30, 30, Bytes(30 * 30 * 4, 200));
    RunResult made = Create(dir, "out.flc",
                            {dir.Path("page.png"), dir.Path("wide.png"), dir.Path("wide-palette.png")},
                            {"--resize", "fit", "--background", "#2040ff"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    std::vector<RawPage> pages = Decoded(dir, dir.Path("out.flc"), 30, 30);
    ASSERT_EQ(pages.size(), 3u);
    // 30 x 10 in the middle: rows 0-9 and 20-29 are bars.
    for (size_t p = 1; p < 3; ++p)
        for (int y : {0, 9, 20, 29})
            for (int x : {0, 15, 29}) {
                // Rows 9 and 20 touch the picture, so one that sits a row too high or too low, or
                // bleeds into the bar, shows up there.
                const uint8_t index = pages[p].pixels[size_t(y * 30 + x)];
                const uint8_t* colour = &pages[p].palette[3 * size_t(index)];
                // The match must be exact, so the background has to come through the choice of a
                // palette without being rounded to a neighbouring colour.
                EXPECT_EQ(std::vector<int>(colour, colour + 3), (std::vector<int>{0x20, 0x40, 0xff}))
                    << "page " << p + 1 << " at " << x << ", " << y;
            }
}

// The exit status and messages of flic under a limit of `kib` KiB of address
// space, started through the shell's ulimit.
RunResult UnderLimit(const TempDir& dir, long kib, const std::vector<std::string>& arguments,
                     const std::string& input) {
    // After the script, sh takes the next word as $0 and the rest as $@, so the arguments reach
    // flic unsplit. exec puts flic in the shell's place under the same limit, so its own exit code
    // or signal is what Finish sees. If ulimit fails, && keeps flic from running unlimited.
    std::vector<std::string> words{"/bin/sh", "-c", "ulimit -v " + std::to_string(kib) +
                                                        " && exec \"$0\" \"$@\"",
                                   FLIC_HOST_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return Finish(dir, StartProgram(dir, words, input, {}));
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ when built with that sanitizer. A constant, rather than an #if
// around the test, keeps the test's body compiled either way.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST(MemoryLimit, FewerWorkersMakeTheSameFileOrFlicSaysItIsOutOfMemory) {
    if (kAddressSanitizer)
        GTEST_SKIP() << "the address sanitizer reserves more address space than any limit leaves";
    TempDir dir;
    // Three HD frames through --raw, the case that crashed inside
    // libimagequant when four or more workers each held a float copy.
    Bytes frames;
    for (int f = 0; f < 3; ++f) {
        const Bytes samples = PhotoSamples(1280, 720, 40 * f);
        // Copies three of each four bytes, leaving out alpha, as the raw frames are plain RGB:
        // 1280 x 720 x 3 = 2764800 bytes each.
        for (size_t i = 0; i < samples.size(); i += 4)
            frames.insert(frames.end(), samples.begin() + long(i), samples.begin() + long(i + 3));
    }
    flictest::WriteFile(dir.Path("hd.rgb"), frames);
    for (const std::string palette : {"page", "shared"}) {
        SCOPED_TRACE(palette);
        const std::vector<std::string> create{"create",   dir.Path("out.flc"), "-",
                                              "--raw",    "1280x720",          "--palette",
                                              palette,    "--jobs",            "15",
                                              "--force"};
        // The reference run: one worker and no limit, but otherwise the same settings as `create`.
        RunResult free = RunFlic(dir, {"create", dir.Path("free.flc"), "-", "--raw", "1280x720",
                                       "--palette", palette, "--jobs", "1", "--force"},
                                 dir.Path("hd.rgb"));
        ASSERT_EQ(free.exitCode, 0) << free.err;
        const Bytes expected = flictest::ReadFile(dir.Path("free.flc"));
        // About 195 MiB for 15 requested workers. An out of memory error is not accepted at this
        // size: the run must succeed and give the reference's bytes.
        RunResult limited = UnderLimit(dir, 200000, create, dir.Path("hd.rgb"));
        ASSERT_EQ(limited.exitCode, 0) << limited.err;
        EXPECT_EQ(flictest::ReadFile(dir.Path("out.flc")), expected);

        // From the least address space flic starts in, up: every run makes
        // the same file, or fails with one line saying it is out of memory and
        // leaves nothing; at least one of each.
        long least = 4096;
        while (least < 262144 && UnderLimit(dir, least, {"-V"}, "").exitCode != 0) least += 2048;
        // `least` is now the first limit, tried in steps of 2048 KiB, under which flic manages to
        // run -V, or the cap of 262144 if none did. Below it flic could not even start to report
        // an error.
        int made = 0, refused = 0;
        // Eight limits, 8192 KiB apart, the last being least + 57344.
        for (long kib = least; kib < least + 65536; kib += 8192) {
            SCOPED_TRACE(kib);
            // A file left by the run before could pass for this run's output, or make a refused
            // run look as if it had left something.
            std::remove(dir.Path("out.flc").c_str());
            RunResult run = UnderLimit(dir, kib, create, dir.Path("hd.rgb"));
            // A signal means that flic crashed instead of reporting the shortage, so the test
            // stops here.
            ASSERT_EQ(run.signal, 0) << run.err;
            if (run.exitCode == 0) {
                EXPECT_EQ(flictest::ReadFile(dir.Path("out.flc")), expected);
                ++made;
                continue;
            }
            ++refused;
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_TRUE(IsOneLine(run.err)) << run.err;
            // Two wordings count: the bare message, or a longer one that carries the error code
            // -1.
            EXPECT_TRUE(run.err == "flic: out of memory\n" ||
                        run.err.find(": -1: out of memory") != std::string::npos)
                << run.err;
            EXPECT_FALSE(flictest::FileExists(dir.Path("out.flc")));
        }
        // If either count is 0, the limits tried all lay on one side of the point where memory
        // runs out, and the other outcome was not tested.
        EXPECT_GT(made, 0);
        EXPECT_GT(refused, 0);
    }
}

} // namespace
