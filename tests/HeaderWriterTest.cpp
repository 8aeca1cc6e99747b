// The fresh header, the header rewrite and the full-frame writer.
#include "WriterFixtures.h"

namespace {

using namespace writertest;
using flictest::Get16;
using flictest::Get32;

// A file holding a 128-byte header (size 1000, frames 5) and 900 more bytes.
void WriteStartingHeader(KernelFile& file) {
    flictest::HeaderFields fields;
    Bytes bytes = flictest::Header(fields, 1000, 5);
    // The file is 1028 bytes long while its size field says 1000, so a size computed from the
    // file's length (1028 + 500 = 1528) would not pass for the stored field plus the change
    // (1500).
    bytes.resize(1028, 0x33);
    ASSERT_EQ(kernFileWrite(file.handle, bytes.data(), int64_t(bytes.size())),
              int64_t(bytes.size()));
}

TEST(UpdateHeader, ChangesSizeAndFramesByMode) {
    const HeaderUpdate update{9, 320, 200, 70, 128, 4444};
    struct Case {
        int32_t mode;
        bool withUpdate;
        uint32_t size;
        uint16_t frames;
        uint16_t width;
    };
    // Each row starts from size 1000, 5 frames and width 8, and the change is 500. Mode 4 adds it
    // and counts one frame more (1500, 6), mode 6 subtracts it and counts one less (500, 4). Mode
    // 3 leaves these fields alone even when an update is passed.
    const Case cases[] = {
        {7, false, 1500, 5, 8}, // size only
        {7, true, 1500, 5, 8},  // the update is not applied
        {6, true, 500, 9, 320}, // the update's count replaces the decremented one
        {6, false, 500, 4, 8},  {4, false, 1500, 6, 8},  {5, true, 1500, 9, 320},
        {3, true, 1000, 5, 8},  {0, true, 1000, 9, 320}, // other modes apply the update alone
    };
    for (const Case& c : cases) {
        KernelFile file;
        WriteStartingHeader(file);
        // An offset behind the header, so the last check of the loop shows that UpdateHeader puts
        // the caller's position back.
        file.Rewind(900);
        ASSERT_EQ(UpdateHeader(file.handle, 500, c.withUpdate ? &update : nullptr, c.mode), 1);
        Bytes bytes = file.Contents();
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        EXPECT_EQ(Get32(bytes, 0), c.size);
        EXPECT_EQ(Get16(bytes, 6), c.frames);
        EXPECT_EQ(Get16(bytes, 8), c.width);
        // Width 320 marks the rows where the update is applied; only then does offset 84 hold its
        // last value.
        EXPECT_EQ(Get32(bytes, 84), c.width == 320 ? 4444u : 0u);
        EXPECT_EQ(kernFileSeek(file.handle, 0, kKernSeekCurrent), 900);
    }
}

TEST(UpdateHeader, LeavesACallerAtZeroBehindTheHeader) {
    KernelFile file;
    WriteStartingHeader(file);
    file.Rewind(0);
    ASSERT_EQ(UpdateHeader(file.handle, 1, nullptr, 7), 1);
    EXPECT_EQ(kernFileSeek(file.handle, 0, kKernSeekCurrent), 128);
}

TEST(UpdateHeader, ReportsShortReadsAndWrites) {
    KernelFile file;
    // Shorter than the 128-byte header, so reading the header comes up short.
    Bytes tooShort(100, 0);
    kernFileWrite(file.handle, tooShort.data(), 100);
    EXPECT_EQ(UpdateHeader(file.handle, 1, nullptr, 7), -7);

    KernelFile full;
    WriteStartingHeader(full);
    // Set only after WriteStartingHeader, whose own write has to succeed.
    kernTestInjectFault(kKernOpWrite, 1, 0);
    EXPECT_EQ(UpdateHeader(full.handle, 1, nullptr, 7), -5);
    kernTestClearFaults();
}

TEST(WriteNewHeader, DescribesAnEmptyFlcFileOfTheBitmapsSize) {
    RowHost host(flictest::PatternImage(3, 2, 0));
    host.requestBitmap.width = 65536 + 640; // only the low 16 bits fit
    host.requestBitmap.height = 480;
    KernelFile file;
    // The header must go to offset 0 wherever the caller stands; written from 50, it would end at
    // 178 instead of 128.
    file.Rewind(50);
    ASSERT_EQ(WriteNewHeader(file.handle, &host.request), 1);
    EXPECT_EQ(kernFileSeek(file.handle, 0, kKernSeekCurrent), 128);
    Bytes bytes = file.Contents();
    ASSERT_EQ(bytes.size(), 128u);
    flictest::HeaderFields fields;
    fields.width = 640;
    fields.height = 480;
    // The size field counts the header itself, so a file without frames has size 128.
    EXPECT_EQ(bytes, flictest::Header(fields, 128, 0));

    host.requestBitmap.width = 640;
    file.Rewind(0);
    ASSERT_EQ(WriteNewHeader(file.handle, &host.request), 1);
    // The reader opens the file by its path, so the handle is closed first, and -1 replaces the
    // stale value.
    kernFileClose(file.handle);
    file.handle = -1;
    flictest::FlicReader reader(file.path);
    ASSERT_EQ(reader.infoResult(), 1);
    EXPECT_EQ(reader.info().format, kFormatFlc);
    EXPECT_EQ(reader.info().totalPages, 0);
    EXPECT_EQ(reader.info().width, 640);
    EXPECT_EQ(reader.info().height, 480);
}

TEST(WriteFullFrame, WritesPaletteAndRowsOfTheState) {
    TestImage picture = flictest::PatternImage(320, 200, 4);
    BitmapRecord bitmap = PixelBitmap(320, 200, picture.pixels);
    DecodeState state{};
    state.bitmap = &bitmap;
    std::copy(picture.palette.begin(), picture.palette.end(), state.palette);
    KernelFile file;
    ASSERT_EQ(WriteFullFrame(file.handle, 320, &state, 200), 1);
    flictest::FreeTestBitmap(bitmap);

    Bytes frame = file.Contents();
    // 16 bytes of frame header, 778 of palette chunk (6 header, 4 packet, 768 colours) and 64006
    // of pixel chunk (6 + 320 * 200).
    ASSERT_EQ(frame.size(), 64800u);
    Bytes expected =
        flictest::Frame({flictest::Chunk(4, flictest::FullPaletteBody(picture.palette)),
                         flictest::Chunk(16, picture.pixels)});
    EXPECT_EQ(Get32(frame, 16 + 778), 64006u);
    EXPECT_EQ(frame, expected);
    EXPECT_EQ(kernTestLiveBlocks(FLIC_TOOL_TAG), 0);
}

} // namespace
