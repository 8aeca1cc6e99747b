// The postage stamp: fitting, conversion to the stamp palette, the chunk.
#include "WriterFixtures.h"

namespace {

using namespace writertest;
using flictest::Get16;
using flictest::Get32;

// Holds the prepared bitmap itself, not a copy of its rows, so each test that gets one must free
// it.
struct Stamp {
    int32_t result = 0;
    uint32_t chunkSize = 0;
    BitmapRecord bitmap{};
};

// The host's own 2 × 2 picture only completes the request; the stamp is made from the separate
// source bitmap. That source is freed before returning, so the stamp must stand on its own pixels.
Stamp Prepare(const TestImage& source) {
    RowHost host(flictest::PatternImage(2, 2, 0));
    BitmapRecord sourceBitmap = flictest::MakeTestBitmap(source);
    host.request.stampSource = &sourceBitmap;
    Stamp stamp;
    stamp.result = PrepareStamp(&host.request, &stamp.bitmap, &stamp.chunkSize);
    flictest::FreeTestBitmap(sourceBitmap);
    return stamp;
}

TEST(PrepareStamp, FitsIntoOneHundredBySixtyThree) {
    struct Case {
        int32_t width, height, stampWidth, stampHeight;
    };
    // Proportions are kept and fractions dropped: 640 × 480 is limited by its height, and 640 × 63
    // / 480 = 84. For 150 × 100 the width 94.5 becomes 94. A side never falls to 0: 1000 × 1 would
    // be a tenth of a row high and gets one.
    const Case cases[] = {
        {640, 480, 84, 63}, {320, 200, 100, 63}, {400, 100, 100, 25}, {150, 100, 94, 63},
        {99, 200, 31, 63},  {100, 63, 100, 63},  {50, 40, 50, 40},    {199, 63, 199, 63},
        {150, 80, 118, 63}, {1, 200, 1, 63},     {1000, 1, 100, 1},
    };
    for (const Case& c : cases) {
        Stamp stamp = Prepare(flictest::PatternImage(c.width, c.height, 1));
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        ASSERT_EQ(stamp.result, 1);
        EXPECT_EQ(stamp.bitmap.width, c.stampWidth);
        EXPECT_EQ(stamp.bitmap.height, c.stampHeight);
        EXPECT_EQ(stamp.bitmap.bitsPerPixel, 8);
        // One byte per pixel and 18 bytes of headers: 84 × 63 + 18 = 5310 for the first case.
        EXPECT_EQ(stamp.chunkSize, uint32_t(c.stampWidth * c.stampHeight + 18));
        flictest::FreeTestBitmap(stamp.bitmap);
    }
}

TEST(PrepareStamp, WithoutASourceDoesNothing) {
    RowHost host(flictest::PatternImage(2, 2, 0));
    BitmapRecord stamp{};
    // Starts at a value other than 0, so that the 0 expected below must have been written.
    uint32_t size = 99;
    EXPECT_EQ(PrepareStamp(&host.request, &stamp, &size), 1);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(stamp.flags, 0u);
}

TEST(PrepareStamp, ConvertsToTheColourCube) {
    TestImage red = flictest::PatternImage(30, 20, 0);
    std::fill(red.pixels.begin(), red.pixels.end(), 7);
    // Three bytes per entry, red first, so entry 7 starts at 21.
    red.palette[21] = 255, red.palette[22] = 0, red.palette[23] = 0; // entry 7: pure red
    Stamp stamp = Prepare(red);
    ASSERT_EQ(stamp.result, 1);
    EXPECT_EQ(BitmapPixels(stamp.bitmap), Bytes(30 * 20, 5 * 36)); // red outermost
    flictest::FreeTestBitmap(stamp.bitmap);
}

TEST(WriteStampChunk, WritesHeaderAndEveryRowAtTheStampsWidth) {
    // The first stamp is 84 wide; the second stays 199 wide, which a row buffer sized for 100
    // pixels would not hold.
    for (auto [width, height] : {std::pair{640, 480}, std::pair{199, 63}}) {
        Stamp stamp = Prepare(flictest::PatternImage(width, height, 3));
        ASSERT_EQ(stamp.result, 1);
        KernelFile file;
        ASSERT_EQ(WriteStampChunk(&stamp.bitmap, file.handle), 1);
        Bytes chunk = file.Contents();
        const uint32_t w = uint32_t(stamp.bitmap.width), h = uint32_t(stamp.bitmap.height);
        ASSERT_EQ(chunk.size(), stamp.chunkSize);
        EXPECT_EQ(Get32(chunk, 0), w * h + 18);
        EXPECT_EQ(Get16(chunk, 4), 18);
        EXPECT_EQ(Get16(chunk, 6), h);
        EXPECT_EQ(Get16(chunk, 8), w);
        EXPECT_EQ(Get16(chunk, 10), 1);
        // A second chunk header starts at 12, inside the first. Its size counts its own 6 bytes
        // and the pixels, 12 less than the outer size.
        EXPECT_EQ(Get32(chunk, 12), w * h + 6);
        EXPECT_EQ(Get16(chunk, 16), 16);
        EXPECT_EQ(Bytes(chunk.begin() + 18, chunk.end()), BitmapPixels(stamp.bitmap));
        flictest::FreeTestBitmap(stamp.bitmap);
    }
    EXPECT_EQ(kernTestLiveBlocks(FLIC_TOOL_TAG), 0);
}

TEST(WriteStampChunk, ReportsAShortWrite) {
    Stamp stamp = Prepare(flictest::PatternImage(20, 10, 3));
    KernelFile file;
    // Set only after the stamp is prepared and the file is open, so that the fault meets the
    // chunk's own writes. It is cleared before the bitmap is freed and the file closed.
    kernTestInjectFault(kKernOpWrite, 2, 0);
    EXPECT_EQ(WriteStampChunk(&stamp.bitmap, file.handle), -5);
    kernTestClearFaults();
    flictest::FreeTestBitmap(stamp.bitmap);
    EXPECT_EQ(kernTestLiveBlocks(FLIC_TOOL_TAG), 0);
}

} // namespace
