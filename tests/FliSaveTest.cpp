// fltSave with kSaveOptionFli: FLI files for programs that read only FLI,
// 320 x 200 with 6-bit palettes and FLI chunk types only, the delay in
// 1/70 s; existing FLI files take every save with the bit, and FLC files
// only without it. (What ffmpeg and Pillow show of such files: FliOutputTest.)
#include <set>

#include "EditSupport.h"
#include "WriterFixtures.h"

namespace {

using flictest::Bytes;
using flictest::SaveHost;
using flictest::TestImage;

constexpr int32_t kWidth = 320, kHeight = 200;

// The chunk types FLI readers know that the FLI writer uses.
const std::set<uint16_t> kFliChunks = {kChunkColor64, kChunkDeltaFli, kChunkByteRun};

// The picture as an FLI file holds it: every component of its palette
// within 3 of the picture's and a multiple of 4 (a 6-bit value read back),
// and the same indices.
void ExpectSixBitPage(const flictest::LoadedPage& page, const TestImage& picture) {
    ASSERT_EQ(page.result, 1);
    EXPECT_EQ(page.pixels, picture.pixels);
    ASSERT_EQ(page.palette.size(), picture.palette.size());
    for (size_t k = 0; k < page.palette.size(); ++k) {
        EXPECT_EQ(page.palette[k] % 4, 0) << "component " << k;
        EXPECT_LE(std::abs(int(page.palette[k]) - int(picture.palette[k])), 3) << "component " << k;
    }
}

// Every frame of the file, the ring frame too, holds FLI chunks only, and
// frame 0 a COLOR_64 palette, then a BYTE_RUN image.
void ExpectFliFrames(const Bytes& file, uint16_t pages) {
    ASSERT_GE(file.size(), 128u);
    EXPECT_EQ(flictest::Get16(file, 4), kMagicFli);
    EXPECT_EQ(flictest::Get16(file, 6), pages);
    EXPECT_EQ(flictest::Get32(file, 0), file.size());
    const std::vector<edittest::FrameInfo> frames = edittest::Frames(file);
    ASSERT_EQ(frames.size(), size_t(pages) + 1);
    EXPECT_EQ(frames[0].types, (std::vector<uint16_t>{kChunkColor64, kChunkByteRun}));
    for (size_t f = 0; f < frames.size(); ++f)
        for (uint16_t type : frames[f].types) EXPECT_TRUE(kFliChunks.count(type)) << "frame " << f;
}

class FliSaveTest : public edittest::LeakCheckedTest {};

TEST_F(FliSaveTest, NewFileIsAnFliFileOfSixBitPages) {
    // Pages of their own palettes, a page left as it was, one of a single
    // colour and one that changes a few pixels.
    std::vector<TestImage> pages = edittest::Pictures(3, kWidth, kHeight);
    pages.push_back(pages.back());
    TestImage flat = pages[0];
    std::fill(flat.pixels.begin(), flat.pixels.end(), uint8_t(77));
    pages.push_back(flat);
    TestImage dotted = flat;
    for (size_t i = 0; i < dotted.pixels.size(); i += 997) dotted.pixels[i] = uint8_t(i);
    pages.push_back(dotted);
    const std::string path = dir_.Path("new.fli");
    for (size_t p = 0; p < pages.size(); ++p) {
        SaveHost host(pages[p]);
        host.requestBitmap.frameDelay = 70;
        ASSERT_EQ(host.Save(path, kSaveOptionFli, int32_t(p + 1), nullptr,
                            p == 0 ? 0u : uint32_t(kSaveFlagAppend)),
                  1)
            << "page " << p + 1;
    }
    const Bytes file = flictest::ReadFile(path);
    ExpectFliFrames(file, uint16_t(pages.size()));
    EXPECT_EQ(flictest::Get16(file, 8), kWidth);
    EXPECT_EQ(flictest::Get16(file, 10), kHeight);
    EXPECT_EQ(flictest::Get16(file, 12), 8);
    EXPECT_EQ(flictest::Get16(file, 14), 0) << "flags, as FLI headers hold them";
    EXPECT_EQ(flictest::Get32(file, 16), 5u) << "70 ms, 4.9/70 s, is 5/70 s";

    const std::vector<flictest::LoadedPage> loaded = flictest::LoadAllPages(path);
    ASSERT_EQ(loaded.size(), pages.size());
    for (size_t p = 0; p < pages.size(); ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        ExpectSixBitPage(loaded[p], pages[p]);
        EXPECT_EQ(loaded[p].frameDelay, 71u) << "5/70 s";
    }
    ExpectRingLeadsToFirstPage(path);
}

TEST_F(FliSaveTest, ComponentsTakeTheSixBitValueNearestBothReadings) {
    // Entry k holds k, 255 - k and the values between in every component.
    TestImage picture = flictest::PatternImage(kWidth, kHeight, 3);
    for (int k = 0; k < 256; ++k) {
        picture.palette[size_t(3 * k)] = uint8_t(k);
        picture.palette[size_t(3 * k + 1)] = uint8_t(255 - k);
        picture.palette[size_t(3 * k + 2)] = uint8_t(k * 37);
    }
    const std::string path = dir_.Path("levels.fli");
    SaveHost host(picture);
    ASSERT_EQ(host.Save(path, kSaveOptionFli), 1);
    const std::vector<flictest::LoadedPage> loaded = flictest::LoadAllPages(path);
    ASSERT_EQ(loaded.size(), 1u);
    ExpectSixBitPage(loaded[0], picture);
    // The value s (read back as s << 2) whose readings s << 2 and
    // s << 2 | s >> 4 lie nearest together: 2 lies as near 0 as 1 (4 in
    // all, each) and takes the larger; 130 takes 32 (128 and 130), 191 takes
    // 47 (188 and 190), 255 takes 63 (252 and 255).
    struct Level {
        int value, read;
    };
    for (const Level level : {Level{0, 0}, Level{1, 0}, Level{2, 4}, Level{3, 4}, Level{130, 128},
                              Level{191, 188}, Level{192, 192}, Level{253, 252}, Level{255, 252}})
        EXPECT_EQ(loaded[0].palette[size_t(3 * level.value)], level.read) << level.value;
    // Both readings of every component within 3 of it.
    for (size_t k = 0; k < loaded[0].palette.size(); ++k) {
        const int six = loaded[0].palette[k] >> 2, source = picture.palette[k];
        EXPECT_LE(std::abs((six << 2) - source), 3) << k;
        EXPECT_LE(std::abs((six << 2 | six >> 4) - source), 3) << k;
    }
    // ffmpeg reads the low bits filled.
    if (!flictest::HaveFfmpeg()) return;
    const std::vector<flictest::FfmpegFrame> frames =
        flictest::DecodeWithFfmpeg(path, kWidth, kHeight);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].pixels, picture.pixels);
    for (size_t k = 0; k < frames[0].palette.size(); ++k) {
        const int six = loaded[0].palette[k] >> 2;
        EXPECT_EQ(frames[0].palette[k], six << 2 | six >> 4) << k;
    }
}

TEST_F(FliSaveTest, SpeedIsTheNearestCountOfSeventiethsOfASecond) {
    struct Case {
        uint32_t milliseconds;
        uint32_t speed;     // 1/70 s
        uint32_t loadedMs;  // what a load reports: the count's delay rounded down
    };
    const TestImage picture = flictest::PatternImage(kWidth, kHeight, 1);
    for (const Case& c : {Case{0, 0, 0}, Case{1, 1, 14}, Case{7, 1, 14}, Case{70, 5, 71},
                          Case{100, 7, 100}, Case{1000, 70, 1000}, Case{65535, 4587, 65528}}) {
        SCOPED_TRACE(c.milliseconds);
        const std::string path = dir_.Path("speed.fli");
        SaveHost host(picture);
        host.requestBitmap.frameDelay = c.milliseconds;
        ASSERT_EQ(host.Save(path, kSaveOptionFli), 1);
        EXPECT_EQ(flictest::Get32(flictest::ReadFile(path), 16), c.speed);
        EXPECT_EQ(flictest::LoadAllPages(path).at(0).frameDelay, c.loadedMs);
        EXPECT_EQ(flicFliSpeed(c.milliseconds), c.speed) << "the rule hosts count by";
    }
}

TEST_F(FliSaveTest, ImageOfAnotherSizeIsScaledAndNoStampIsWritten) {
    // 160 x 100 scales to 320 x 200: every pixel becomes a square of four.
    const TestImage small = flictest::PatternImage(kWidth / 2, kHeight / 2, 6);
    TestImage scaled = small;
    scaled.width = kWidth;
    scaled.height = kHeight;
    scaled.pixels.resize(size_t(kWidth) * kHeight);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            scaled.pixels[size_t(y) * kWidth + size_t(x)] =
                small.pixels[size_t(y / 2) * size_t(small.width) + size_t(x / 2)];
    BitmapRecord stamp = flictest::MakeTestBitmap(small);
    for (bool bottomUp : {false, true}) {
        SCOPED_TRACE(bottomUp ? "bottom-up rows" : "top-down rows");
        const std::string path = dir_.Path("scaled.fli");
        SaveHost host(small, bottomUp ? kViewBottomUp : kViewTopDown);
        ASSERT_EQ(host.Save(path, kSaveOptionFli, 1, &stamp), 1);
        ExpectFliFrames(flictest::ReadFile(path), 1);
        const std::vector<flictest::LoadedPage> loaded = flictest::LoadAllPages(path);
        ASSERT_EQ(loaded.size(), 1u);
        ExpectSixBitPage(loaded[0], scaled);
        BitmapRecord read{};
        read.recordSize = sizeof read;
        StampRequest request{path.c_str(), &read};
        EXPECT_EQ(fltGetStamp(&request), kFltErrNoStamp);
    }
    flictest::FreeTestBitmap(stamp);
}

TEST_F(FliSaveTest, ExistingFliFileTakesEverySaveInFliChunks) {
    const std::vector<TestImage> pictures = edittest::Pictures(5, kWidth, kHeight, 4);
    struct Edit {
        const char* name;
        uint32_t options;
        int32_t page;
        uint32_t requestFlags;
        std::vector<int> pages; // the pictures the file then shows
    };
    const Edit edits[] = {
        {"append", 0, 4, kSaveFlagAppend, {0, 1, 2, 3}},
        {"insert", kSaveOptionInsert, 2, 0, {0, 3, 1, 2}},
        {"replace page 1", kSaveOptionReplace, 1, 0, {3, 1, 2}},
        {"replace the last page", kSaveOptionReplace, 3, 0, {0, 1, 3}},
        {"page 1 afresh", 0, 1, 0, {3}},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        const std::string path = dir_.Path(std::string(edit.name) + ".fli");
        for (int p = 0; p < 3; ++p) {
            SaveHost host(pictures[size_t(p)]);
            ASSERT_EQ(host.Save(path, kSaveOptionFli, p + 1, nullptr,
                                p == 0 ? 0u : uint32_t(kSaveFlagAppend)),
                      1);
        }
        SaveHost host(pictures[3]);
        ASSERT_EQ(host.Save(path, edit.options | kSaveOptionFli, edit.page, nullptr,
                            edit.requestFlags),
                  1);
        const Bytes file = flictest::ReadFile(path);
        // Replace and insert write their pages whole, as BYTE_RUN images.
        ExpectFliFrames(file, uint16_t(edit.pages.size()));
        const std::vector<flictest::LoadedPage> loaded = flictest::LoadAllPages(path);
        ASSERT_EQ(loaded.size(), edit.pages.size());
        for (size_t p = 0; p < loaded.size(); ++p) {
            SCOPED_TRACE("page " + std::to_string(p + 1));
            ExpectSixBitPage(loaded[p], pictures[size_t(edit.pages[p])]);
        }
        ExpectRingLeadsToFirstPage(path);
    }
}

TEST_F(FliSaveTest, FliFilesOfOtherProgramsTakePagesAtTheirOwnSize) {
    // An FLI file of 7 x 3 pixels with a COLOR_64 palette, as another
    // program wrote it: appended pages are scaled to its size.
    const TestImage first = flictest::PatternImage(7, 3, 2);
    Bytes sixBit(768);
    TestImage shown = first;
    for (size_t k = 0; k < 768; ++k) {
        sixBit[k] = uint8_t(first.palette[k] >> 2);
        shown.palette[k] = uint8_t(sixBit[k] << 2);
    }
    flictest::HeaderFields fields;
    fields.magic = kMagicFli;
    fields.width = 7;
    fields.height = 3;
    fields.firstFrameOffset = 0;
    const Bytes fli = flictest::Flic(
        fields, {flictest::Frame({flictest::Chunk(kChunkColor64, flictest::FullPaletteBody(sixBit)),
                                  flictest::Chunk(kChunkByteRun,
                                                  flictest::ByteRunBody(first.pixels, 7, 3))})});
    const std::string path = Write(fli);
    const TestImage next = flictest::PatternImage(7, 3, 9);
    SaveHost host(next);
    ASSERT_EQ(host.Save(path, kSaveOptionFli, 2, nullptr, kSaveFlagAppend), 1);
    const Bytes file = flictest::ReadFile(path);
    EXPECT_EQ(flictest::Get16(file, 4), kMagicFli);
    const std::vector<edittest::FrameInfo> frames = edittest::Frames(file);
    ASSERT_EQ(frames.size(), 3u);
    for (size_t f = 1; f < frames.size(); ++f)
        for (uint16_t type : frames[f].types) EXPECT_TRUE(kFliChunks.count(type)) << "frame " << f;
    const std::vector<flictest::LoadedPage> loaded = flictest::LoadAllPages(path);
    ASSERT_EQ(loaded.size(), 2u);
    ExpectSixBitPage(loaded[0], shown);
    ExpectSixBitPage(loaded[1], next);
    ExpectRingLeadsToFirstPage(path);
}

TEST_F(FliSaveTest, NewFileAndAppendSurviveEveryKernelFault) {
    const std::vector<TestImage> pictures = edittest::Pictures(2, 40, 30);
    const std::string path = dir_.Path("swept.fli");
    SaveHost first(pictures[0]), second(pictures[1]);
    ASSERT_EQ(first.Save(path, kSaveOptionFli), 1);
    const Bytes onePage = flictest::ReadFile(path);
    struct Sweep {
        const char* name;
        SaveHost* host;
        int32_t page;
        uint32_t requestFlags;
        bool fromOnePage; // else from no file
    };
    for (const Sweep& sweep : {Sweep{"new file", &first, 1, 0, false},
                               Sweep{"append", &second, 2, kSaveFlagAppend, true}}) {
        SCOPED_TRACE(sweep.name);
        const int64_t runs = flictest::SweepFaults(
            [&] {
                std::remove(path.c_str());
                if (sweep.fromOnePage) flictest::WriteFile(path, onePage);
            },
            [&] {
                return sweep.host->Save(path, kSaveOptionFli, sweep.page, nullptr,
                                        sweep.requestFlags);
            },
            [&](const flictest::SweepCase& c) {
                EXPECT_EQ(sweep.host->beginCalls, sweep.host->endCalls);
                if (c.result != kFltSuccess) return;
                // Faults a save survives: an append into a file that cannot
                // be opened writes page 1 afresh; the release after the
                // writer is not looked at.
                EXPECT_TRUE(c.kind == kKernOpOpen || c.kind == kKernOpBitmap) << c.kind;
                const bool afresh = c.kind == kKernOpOpen;
                ExpectFliFrames(flictest::ReadFile(path), afresh ? 1 : uint16_t(sweep.page));
            });
        EXPECT_GT(runs, 30);
    }
}

} // namespace
