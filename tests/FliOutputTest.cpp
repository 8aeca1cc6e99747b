// flic create and convert to OUT.fli, and edits of FLI files: FLI files of
// 320 x 200 that ffmpeg, Pillow and flic itself show as the source at 6
// bits, with the pixels' indices kept; pictures of another size only with
// --resize; the delay in 1/70 s, with a note when it changes; no stamp.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "EditSupport.h"
#include "HostRun.h"

namespace {

namespace fs = std::filesystem;
using flictest::Bytes;
using flictest::TempDir;
using flictest::TestImage;
using namespace hosttest;

// The size every FLI file here must have. Decoded() splits flic's raw output by these numbers, and
// the expected error texts spell them out as 320 x 200, so they cannot be changed on their own.
constexpr int kWidth = 320, kHeight = 200;

// Four pictures of a page's size, each the one before with a patch moved
// on. Picture 0's palette runs through every value in each component; with
// `onePalette` false each later picture changes a few entries.
std::vector<TestImage> MovingPatch(int width, int height, bool onePalette) {
    TestImage first = flictest::PatternImage(width, height, 5);
    // The third component visits every byte value because 37 is odd: k * 37 modulo 256 repeats no
    // value. For k = 7 it is 259, stored as 3. The first component is k itself, so no two entries
    // share a colour.
    for (int k = 0; k < 256; ++k) {
        first.palette[size_t(3 * k)] = uint8_t(k);
        first.palette[size_t(3 * k + 1)] = uint8_t(255 - k);
        first.palette[size_t(3 * k + 2)] = uint8_t(k * 37);
    }
    std::vector<TestImage> pictures{first};
    for (int p = 1; p < 4; ++p) {
        // Copied from the picture before, not from the first, so patches and palette changes add
        // up: picture 3 still shows what is left of patches 1 and 2.
        TestImage picture = pictures.back();
        // The patch is 41 x 20 pixels with its corner at (30p, 10p). For p = 3 it covers columns
        // 90-130 and rows 30-49, which fits in 160 x 100 as well; the second conditions keep
        // smaller pages from being written past their end.
        for (int y = 10 * p; y < 10 * p + 20 && y < height; ++y)
            for (int x = 30 * p; x < 30 * p + 41 && x < width; ++x)
                picture.pixels[size_t(y) * size_t(width) + size_t(x)] = uint8_t(200 + p);
        // Entry 200 + p is the one the new patch shows, so the change is visible in the pixels.
        // Entry 255 is flipped each time: its second component goes 0, 0x5A, 0, 0x5A over the four
        // pictures.
        if (!onePalette)
            for (int entry : {p, 200 + p, 255}) picture.palette[size_t(3 * entry + 1)] ^= 0x5A;
        pictures.push_back(picture);
    }
    return pictures;
}

// True-colour pictures of smooth gradients, a different one each.
std::vector<std::string> TrueColourPictures(const TempDir& dir, int count) {
    std::vector<std::string> paths;
    for (int p = 0; p < count; ++p) {
        // Four bytes a pixel, the last one 255 for opaque. The gradients wrap round at 256: the
        // green of the bottom row is 255 for p = 0 but 295 & 255 = 39 for p = 1, and the blue of
        // the last pixel is 259, stored as 3.
        Bytes samples;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                samples.insert(samples.end(), {uint8_t(x * 255 / (kWidth - 1)),
                                               uint8_t((y * 255 / (kHeight - 1) + 40 * p) & 255),
                                               uint8_t((x + y) / 2 + 30 * p), 255});
        paths.push_back(dir.Path("colour-" + std::to_string(p) + ".png"));
        WriteRgbaPng(paths.back(), kWidth, kHeight, samples);
    }
    return paths;
}

// The picture twice as large each way: what 160 x 100 becomes in a page of
// 320 x 200, scaled to fit or stretched.
TestImage Doubled(const TestImage& small) {
    // The copy brings the palette along; just the size and the pixels are replaced.
    TestImage large = small;
    large.width = 2 * small.width;
    large.height = 2 * small.height;
    large.pixels.assign(size_t(large.width) * size_t(large.height), 0);
    // Each source pixel fills a 2 x 2 block, as halving the coordinates rounds down: (5, 3) takes
    // the pixel at (2, 1). No colours are mixed, so the indices can be compared exactly.
    for (int y = 0; y < large.height; ++y)
        for (int x = 0; x < large.width; ++x)
            large.pixels[size_t(y) * size_t(large.width) + size_t(x)] =
                small.pixels[size_t(y / 2) * size_t(small.width) + size_t(x / 2)];
    return large;
}

// Drops the sizes and keeps what a decoded page has, so that pictures and decoded files can be
// compared alike. RawPage is filled by position: pixels first, then palette.
std::vector<RawPage> AsPages(const std::vector<TestImage>& pictures) {
    std::vector<RawPage> pages;
    for (const TestImage& picture : pictures) pages.push_back({picture.pixels, picture.palette});
    return pages;
}

// The pages of a FLIC file as flic decode gives them.
std::vector<RawPage> Decoded(const TempDir& dir, const std::string& file) {
    // The file must be 320 x 200, since the output is cut by that size. On failure the list is
    // empty rather than made from partial output; callers that index into pages check the count
    // first.
    const RunResult decoded = RunFlic(dir, {"decode", file});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    return decoded.exitCode == 0 ? SplitPages(decoded.out, kWidth, kHeight)
                                 : std::vector<RawPage>{};
}

// Runs flic; the command must succeed.
void Flic(const TempDir& dir, const std::vector<std::string>& arguments) {
    // A failure is recorded but does not stop the calling test, so the steps after it may fail as
    // well. Notes on the error output are not checked here.
    const RunResult run = RunFlic(dir, arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

// An FLI file flic made, and the pages it must show: the source's, whose
// palettes it holds at 6 bits (exactly, for a source of 6-bit colours).
struct Made {
    std::string name;
    std::string path;
    std::vector<RawPage> source;
    // Set for the copy of a sample FLI file, whose colours have nothing to lose at 6 bits. The
    // other sources may differ by up to 3 in each component.
    bool exact = false;
};

// The palette as ffmpeg shows 6-bit values s (s << 2 | s >> 4), from the
// palette the module loads (s << 2).
Bytes AsFfmpegShows(const Bytes& palette) {
    // Works on values whose low two bits are 0, which the test checks for each component. For s =
    // 45 the module gives 180; 180 >> 6 is 2, the same as 45 >> 4, and the result is 182. The
    // highest value, 252, becomes 255.
    Bytes shown;
    for (uint8_t component : palette) shown.push_back(uint8_t(component | component >> 6));
    return shown;
}

// Works in two stages: first files are made by every route to FLI and listed in `made` with the
// pages they must show; then each is checked for its header, its chunks, and its pages as flic and
// ffmpeg give them. Pillow reads all of them in one run at the end.
TEST(FliOutput, FfmpegPillowAndFlicShowTheSourceAtSixBits) {
    TempDir dir;
    std::vector<Made> made;
    auto add = [&](const std::string& name, const std::vector<std::string>& arguments,
                   std::vector<RawPage> source, bool exact = false) {
        const std::string path = dir.Path(name + ".fli");
        std::vector<std::string> words;
        // The word OUT stands for the file to make, whose path follows from the case's name. It is
        // replaced when it is a whole argument, not when it is part of one.
        for (const std::string& word : arguments) words.push_back(word == "OUT" ? path : word);
        Flic(dir, words);
        made.push_back({name, path, std::move(source), exact});
    };

    const std::vector<TestImage> own = MovingPatch(kWidth, kHeight, false);
    const std::vector<TestImage> one = MovingPatch(kWidth, kHeight, true);
    const std::vector<std::string> ownPng = WritePictures(dir, own, "own");
    const std::vector<std::string> onePng = WritePictures(dir, one, "one");
    std::vector<std::string> words{"create", "OUT"};
    words.insert(words.end(), ownPng.begin(), ownPng.end());
    add("palette-pngs", words, AsPages(own));
    words = {"create", "OUT"};
    words.insert(words.end(), onePng.begin(), onePng.end());
    add("one-palette-pngs", words, AsPages(one));

    // True-colour pictures are reduced as for an FLC file: its pages, at 6 bits.
    const std::vector<std::string> colour = TrueColourPictures(dir, 3);
    // What the reduction to 256 colours yields is not known beforehand, so the same command first
    // makes an FLC file, and its decoded pages are the source for the FLI file. The index check
    // then also demands that both runs reduce the pictures alike.
    for (bool shared : {false, true}) {
        const std::string name = shared ? "true-colour-shared" : "true-colour";
        std::vector<std::string> create{"create", dir.Path(name + ".flc")};
        create.insert(create.end(), colour.begin(), colour.end());
        if (shared) create.insert(create.end(), {"--palette", "shared"});
        Flic(dir, create);
        const std::vector<RawPage> flc = Decoded(dir, dir.Path(name + ".flc"));
        // Element 1 is the output path; swapping it leaves the pictures and options the same for
        // both runs.
        create[1] = "OUT";
        add(name, create, flc);
    }

    // convert of an FLC file, and of an FLI file, which it keeps as it is.
    std::vector<std::string> toFlc{"create", dir.Path("own.flc")};
    toFlc.insert(toFlc.end(), ownPng.begin(), ownPng.end());
    Flic(dir, toFlc);
    add("convert-flc", {"convert", dir.Path("own.flc"), "OUT"}, AsPages(own));
    // The sample files are optional: without their folder this case is left out, not failed.
    const std::string samples = flictest::SamplesDir();
    if (!samples.empty())
        add("convert-a-fli", {"convert", samples + "/a.fli", "OUT"},
            Decoded(dir, samples + "/a.fli"), true);

    // Pictures and pages of 160 x 100, made 320 x 200.
    std::vector<TestImage> small = MovingPatch(kWidth / 2, kHeight / 2, false);
    // 160 x 100 has the proportions of 320 x 200, so fit and stretch both scale by exactly 2 and
    // leave no border. That is why one set of doubled pictures serves both cases.
    const std::vector<std::string> smallPng = WritePictures(dir, small, "small");
    std::vector<TestImage> doubled;
    for (const TestImage& picture : small) doubled.push_back(Doubled(picture));
    words = {"create", "OUT", "--resize", "fit"};
    words.insert(words.end(), smallPng.begin(), smallPng.end());
    add("create-resize-fit", words, AsPages(doubled));
    std::vector<std::string> smallFlc{"create", dir.Path("small.flc")};
    smallFlc.insert(smallFlc.end(), smallPng.begin(), smallPng.end());
    Flic(dir, smallFlc);
    add("convert-resize-stretch", {"convert", dir.Path("small.flc"), "OUT", "--resize", "stretch"},
        AsPages(doubled));

    // One page; a page of one colour, repeated, then a few pixels changed.
    add("one-page", {"create", "OUT", ownPng[1]}, AsPages({own[1]}));
    // Giving the flat picture twice makes a page in which nothing changes from the one before.
    TestImage flat = own[2];
    std::fill(flat.pixels.begin(), flat.pixels.end(), uint8_t(201));
    TestImage dotted = flat;
    // 641 is two rows and one pixel, so the dots run down a slant: the second is at row 2, column
    // 1, with the index 641 modulo 256 = 129. There are 100 of them.
    for (size_t i = 0; i < dotted.pixels.size(); i += 641) dotted.pixels[i] = uint8_t(i);
    const std::vector<std::string> flatPng = WritePictures(dir, {flat, dotted}, "flat");
    add("one-colour", {"create", "OUT", flatPng[0], flatPng[0], flatPng[1]},
        AsPages({flat, flat, dotted}));

    // Edits of an FLI file keep it one.
    const std::string edited = dir.Path("edited.fli");
    // A copy, because made[0] is still to be checked against its own pages.
    fs::copy_file(made[0].path, edited);
    Flic(dir, {"append", edited, flatPng[1]});
    Flic(dir, {"insert", edited, "2", flatPng[0]});
    Flic(dir, {"replace", edited, "1", ownPng[3]});
    Flic(dir, {"delete", edited, "3"});
    // From own 0, 1, 2, 3: append gives 0, 1, 2, 3, dotted; insert at 2 gives 0, flat, 1, 2, 3,
    // dotted; replace turns page 1 into own 3; delete then takes out page 3, which by now is own
    // 1. The order of the four commands decides this list.
    made.push_back({"edited", edited, AsPages({own[3], flat, own[2], own[3], dotted})});

    const bool ffmpeg = flictest::HaveFfmpeg();
    const std::string python = PythonWithPillow(dir);
    std::vector<PillowFile> pillowFiles;
    // Kept for the Pillow pass after the loop. It grows in step with `made` and `pillowFiles`, so
    // one index serves all three.
    std::vector<std::vector<RawPage>> ours;
    size_t pages = 0, ffmpegRight = 0;
    for (const Made& file : made) {
        SCOPED_TRACE(file.name);
        const Bytes bytes = flictest::ReadFile(file.path);
        // Fatal, since the fields below are read at fixed offsets in the 128-byte header: type at
        // 4, page count at 6, width at 8, height at 10.
        ASSERT_GE(bytes.size(), 128u);
        EXPECT_EQ(flictest::Get16(bytes, 4), kMagicFli);
        EXPECT_EQ(flictest::Get16(bytes, 8), kWidth);
        EXPECT_EQ(flictest::Get16(bytes, 10), kHeight);
        EXPECT_EQ(flictest::Get16(bytes, 6), file.source.size());
        // No other chunk type is accepted, not even for the page of one colour, so a palette
        // stored at 8 bits, as FLC files hold it, fails here.
        for (const edittest::FrameInfo& frame : edittest::Frames(bytes))
            for (uint16_t type : frame.types)
                EXPECT_TRUE(type == kChunkColor64 || type == kChunkDeltaFli ||
                            type == kChunkByteRun)
                    << "a chunk of type " << type << " at " << frame.offset;

        ours.push_back(Decoded(dir, file.path));
        // Refers into `ours`, so it holds until the next push_back, which comes in the next round.
        const std::vector<RawPage>& shown = ours.back();
        // The loops below index the source by the pages shown, so a difference in number has to
        // end the test here.
        ASSERT_EQ(shown.size(), file.source.size());
        pages += shown.size();
        for (size_t p = 0; p < shown.size(); ++p) {
            SCOPED_TRACE("page " + std::to_string(p + 1));
            EXPECT_EQ(shown[p].pixels, file.source[p].pixels) << "the indices are kept";
            for (size_t k = 0; k < 768; ++k) {
                const int component = shown[p].palette[k], source = file.source[p].palette[k];
                // A component at 6 bits comes back as a multiple of 4. The largest is 63 * 4 =
                // 252, so a source value of 255 is 3 off, which is where the limit below comes
                // from.
                EXPECT_EQ(component % 4, 0) << "6 bits, read back";
                if (file.exact) {
                    EXPECT_EQ(component, source) << k;
                } else {
                    EXPECT_LE(std::abs(component - source), 3) << k;
                }
            }
        }
        if (ffmpeg) {
            const std::vector<flictest::FfmpegFrame> frames =
                flictest::DecodeWithFfmpeg(file.path, kWidth, kHeight);
            // ffmpeg may give more frames than there are pages; the ones beyond the last page are
            // not compared.
            ASSERT_GE(frames.size(), shown.size()) << "ffmpeg";
            for (size_t p = 0; p < shown.size(); ++p) {
                // Compared with what flic shows, not with the source, which flic's own pages were
                // held against above.
                const bool right = frames[p].pixels == shown[p].pixels &&
                                   frames[p].palette == AsFfmpegShows(shown[p].palette);
                EXPECT_TRUE(right) << "ffmpeg, page " << p + 1;
                ffmpegRight += right;
            }
        }
        pillowFiles.push_back({file.path, shown.size(), kWidth, kHeight});
    }
    if (python.empty()) {
        std::printf("no python3 with Pillow: read by ffmpeg and flic only\n");
        // Ends the test as passed if nothing failed before; the summary line is not printed then.
        return;
    }
    // Pillow shows every page in page 1's colours: the pages of another
    // palette show their pixels right and page 1's palette.
    const std::vector<std::vector<RawPage>> pillow = PillowPages(dir, python, pillowFiles);
    ASSERT_EQ(pillow.size(), made.size());
    size_t pillowRight = 0;
    for (size_t f = 0; f < made.size(); ++f) {
        SCOPED_TRACE("Pillow, " + made[f].name);
        ASSERT_EQ(pillow[f].size(), ours[f].size());
        for (size_t p = 0; p < ours[f].size(); ++p) {
            EXPECT_EQ(pillow[f][p].pixels, ours[f][p].pixels) << "page " << p + 1;
            EXPECT_EQ(pillow[f][p].palette, ours[f][0].palette) << "page " << p + 1;
            // Counts the pages Pillow shows in their own colours, a stricter test than the two
            // above, and just for the summary. Of the four palette-pngs pages only the first
            // counts, as the later ones change the palette. A low number is no failure.
            pillowRight += pillow[f][p].pixels == ours[f][p].pixels &&
                           pillow[f][p].palette == ours[f][p].palette;
        }
    }
    std::printf("FLI pages shown as flic shows them: ffmpeg %zu of %zu, Pillow %zu of %zu "
                "(the others in page 1's colours)\n",
                ffmpegRight, pages, pillowRight, pages);
}

// Each case runs against the same folder, in which made.fli is the file the edits aim at. A
// refused command must give its exact message and leave both the folder's names and that file's
// bytes as they were.
TEST(FliOutput, OtherSizesAndStampsAreRefusedBeforeAnythingIsMade) {
    TempDir dir;
    const std::vector<std::string> fits =
        WritePictures(dir, {flictest::PatternImage(kWidth, kHeight, 1)}, "fits");
    const std::vector<std::string> big =
        WritePictures(dir, {flictest::PatternImage(640, 480, 2)}, "big");
    const std::vector<std::string> small =
        WritePictures(dir, {flictest::PatternImage(64, 48, 3)}, "small");
    const std::string flc = dir.Path("small.flc");
    Flic(dir, {"create", flc, small[0]});
    const std::string fli = dir.Path("made.fli");
    Flic(dir, {"create", fli, fits[0]});
    const std::string out = dir.Path("out.fli");
    const std::string tail = " pixels, but FLI files are 320 x 200 (--resize fit, fill or stretch "
                             "makes it fit)\n";
    struct Case {
        std::vector<std::string> arguments;
        // 1 when a picture or file has the wrong size, 2 when the options do not go with the kind
        // of file.
        int exitCode;
        std::string error;
    };
    const Case cases[] = {
        {{"create", out, big[0]}, 1, "flic: " + big[0] + ": 640 x 480" + tail},
        // Found in the picture's header, before page 1 is encoded.
        {{"create", out, fits[0], fits[0], big[0]}, 1, "flic: " + big[0] + ": 640 x 480" + tail},
        {{"convert", flc, out}, 1, "flic: " + flc + ": 64 x 48" + tail},
        {{"convert", flc, dir.Path("again.flc"), "--resize", "fit"}, 2,
         "flic: " + dir.Path("again.flc") +
             ": --resize makes the pages of an FLI file (OUT.fli) 320 x 200; an FLC file keeps "
             "the size of IN\n"},
        {{"create", out, fits[0], "--stamp"}, 2,
         "flic: " + out + ": FLI files hold no postage stamp: --stamp goes with an FLC file\n"},
        {{"insert", fli, "1", fits[0], "--stamp"}, 2,
         "flic: " + fli + ": FLI files hold no postage stamp: --stamp goes with an FLC file\n"},
        {{"append", fli, big[0]}, 1,
         "flic: " + big[0] +
             ": 640 x 480 pixels, but the pages are 320 x 200 (--resize fit, fill or stretch "
             "makes it fit)\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments[0] + " " + test.arguments.back());
        // The listing compares names alone, so a change inside the existing FLI file would go
        // unnoticed without its bytes.
        const Bytes before = flictest::ReadFile(fli);
        const std::set<std::string> listing = Listing(dir.Root());
        const RunResult run = RunFlic(dir, test.arguments);
        EXPECT_EQ(run.exitCode, test.exitCode);
        EXPECT_EQ(run.err, test.error);
        EXPECT_EQ(Listing(dir.Root()), listing) << "nothing made";
        EXPECT_EQ(flictest::ReadFile(fli), before);
    }
}

TEST(FliOutput, DelaysBecomeSeventiethsOfASecondWithANoteWhenTheyChange) {
    TempDir dir;
    const std::string picture =
        WritePictures(dir, {flictest::PatternImage(kWidth, kHeight, 4)}, "page")[0];
    const std::string flc40 = dir.Path("forty.flc");
    Flic(dir, {"create", flc40, picture, "--speed", "40"});
    const std::string samples = flictest::SamplesDir();
    const std::string out = dir.Path("out.fli");
    const std::string counts = "flic: " + out + ": FLI files count the delay in 1/70 s: ";
    struct Case {
        std::vector<std::string> arguments;
        // Milliseconds * 70 / 1000, rounded to the nearest: 40 ms is 2.8, so 3. A delay that would
        // round to 0 becomes 1, as with 5 ms (0.35), while a delay of 0 stays 0.
        uint32_t speed;      // the header's, in 1/70 s
        // Empty when the delay is kept exactly, as 100 ms is with 7/70 s, or when -q silences the
        // note.
        std::string note;
        // Rounded down, unlike the figure in the note: 3/70 s is 42.86 ms, which info gives as 42
        // and the note as 42.9.
        uint32_t shownMs;    // the frame delay info shows
    };
    std::vector<Case> cases = {
        {{"create", out, picture}, 5,
         counts + "70 ms is 4.9 of them, so pages are 5/70 s apart (71.4 ms)\n", 71},
        {{"create", out, picture, "--speed", "100"}, 7, "", 100},
        {{"create", out, picture, "--speed", "5"}, 1,
         counts + "5 ms is 0.35 of them, so pages are 1/70 s apart (14.3 ms)\n", 14},
        {{"create", out, picture, "--speed", "0"}, 0, "", 0},
        {{"create", out, picture, "-q"}, 5, "", 71},
        {{"convert", flc40, out}, 3,
         counts + "40 ms is 2.8 of them, so pages are 3/70 s apart (42.9 ms)\n", 42},
    };
    // The sample already counts in 1/70 s, so its delay passes through unchanged and no note is
    // due.
    if (!samples.empty()) cases.push_back({{"convert", samples + "/a.fli", out}, 5, "", 71});
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments[1] + " " + test.arguments.back());
        // The cases share one output path, and without --force flic refuses a file that exists.
        std::filesystem::remove(out);
        const RunResult run = RunFlic(dir, test.arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, test.note);
        // The delay is the 32-bit field at offset 16 of the header. The error output above is
        // compared whole, so an unexpected further message fails too.
        EXPECT_EQ(flictest::Get32(flictest::ReadFile(out), 16), test.speed);
        const RunResult info = RunFlic(dir, {"info", out});
        EXPECT_NE(info.out.find("format: FLI (61)\n"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("frame delay: " + std::to_string(test.shownMs) + " ms\n"),
                  std::string::npos)
            << info.out;
    }
}

TEST(FliOutput, ForceReplacesAFlicFileAndAStampIsNotCarriedOver) {
    TempDir dir;
    const std::vector<TestImage> pages = {flictest::PatternImage(kWidth, kHeight, 5),
                                          flictest::PatternImage(kWidth, kHeight, 6)};
    const std::vector<std::string> pictures = WritePictures(dir, pages, "page");
    const std::string stamped = dir.Path("stamped.flc");
    Flic(dir, {"create", stamped, pictures[0], pictures[1], "--stamp"});
    const std::string out = dir.Path("out.fli");
    // Made with one page where the stamped file has two, so the page count after the conversion
    // shows that the file was really replaced.
    Flic(dir, {"create", out, pictures[1]});
    const Bytes onePage = flictest::ReadFile(out);

    RunResult refused = RunFlic(dir, {"convert", stamped, out});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "flic: " + out + ": already exists (use --force to replace it)\n");
    EXPECT_EQ(flictest::ReadFile(out), onePage);

    // With -q even the loss of the stamp goes unmentioned; the same command without it must say
    // so.
    RunResult converted = RunFlic(dir, {"convert", stamped, out, "--force", "-q"});
    ASSERT_EQ(converted.exitCode, 0) << converted.err;
    EXPECT_EQ(converted.err, "");
    converted = RunFlic(dir, {"convert", stamped, out, "--force"});
    ASSERT_EQ(converted.exitCode, 0) << converted.err;
    // The position must be 0, so the stamp note comes first. More text may follow, since the
    // source has the default delay, which does not convert exactly.
    EXPECT_EQ(converted.err.find("flic: " + stamped + ": holds a postage stamp, which " + out +
                                 " goes without: FLI files hold none\n"),
              0u)
        << converted.err;
    EXPECT_EQ(Decoded(dir, out).size(), 2u);
    // Asking the new file for its stamp has to fail, which shows that the stamp was left out and
    // not merely reported as left out.
    const RunResult stamp = RunFlic(dir, {"stamp", out, dir.Path("stamp.png")});
    EXPECT_EQ(stamp.exitCode, 1);
    EXPECT_NE(stamp.err.find(": -65: "), std::string::npos) << stamp.err;

    // An FLC file replaced by an FLI file, and back.
    Flic(dir, {"create", out, pictures[0], "--force", "-q"});
    EXPECT_EQ(flictest::Get16(flictest::ReadFile(out), 4), kMagicFli);
    // An FLI file under an .flc name, so that contents and name disagree. Replacing it must give
    // an FLC file: the kind comes from the name, not from the file that was there.
    const std::string named = dir.Path("named.flc");
    fs::copy_file(out, named);
    Flic(dir, {"create", named, pictures[0], "--force"});
    EXPECT_EQ(flictest::Get16(flictest::ReadFile(named), 4), kMagicFlc) << "the name decides";
}

} // namespace
