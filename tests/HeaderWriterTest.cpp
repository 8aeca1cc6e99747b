// The fresh header, the header rewrite and the full-frame writer.
#include <cstring>

#include "WriterFixtures.h"

namespace {

using namespace writertest;
using flictest::Get16;
using flictest::Get32;

// A file holding a 128-byte header (size 1000, frames 5) and 900 more bytes.
void WriteStartingHeader(KernelFile& file) {
    flictest::HeaderFields fields;
    Bytes bytes = flictest::Header(fields, 1000, 5);
    bytes.resize(1028, 0x33);
    // A fatal assertion in a helper returns from the helper alone, so the calling test goes on
    // even when this write falls short.
    ASSERT_EQ(kernFileWrite(file.handle, bytes.data(), int64_t(bytes.size())),
              int64_t(bytes.size()));
}

// An edit's last step: the update's fields replace the header's, and the
// size field becomes the file's length, whatever it said, longer or
// shorter; the rest of the header and the file stay as they were.
TEST(RecordInHeader, SetsTheUpdateAndTheFilesLength) {
    const HeaderUpdate update{9, 320, 200, 70, 128, 4444};
    // The header claims 1000 bytes, which is none of these lengths: 1028 is the file as first
    // written, 1500 is longer, 600 is shorter, and 128 leaves nothing but the header.
    for (uint32_t fileLength : {1028u, 1500u, 600u, 128u}) {
        SCOPED_TRACE("file of " + std::to_string(fileLength) + " bytes");
        KernelFile file;
        WriteStartingHeader(file);
        Bytes before = file.Contents();
        before.resize(fileLength, 0x44);
        file.Rewind();
        ASSERT_EQ(kernFileWrite(file.handle, before.data(), int64_t(before.size())),
                  int64_t(before.size()));
        // Writing 600 bytes over 1028 leaves the old last 428 in place, so the empty write that
        // follows, made at this position, has to cut them off.
        kernFileSeek(file.handle, int64_t(fileLength), kKernSeekSet);
        kernFileWrite(file.handle, nullptr, 0); // the file ends there
        FlicHeader written{};
        ASSERT_EQ(RecordInHeader(file.handle, update, &written), 1);
        const Bytes after = file.Contents();
        ASSERT_EQ(after.size(), fileLength);
        EXPECT_EQ(Get32(after, 0), fileLength);
        EXPECT_EQ(Get16(after, 6), 9);
        EXPECT_EQ(Get16(after, 8), 320);
        EXPECT_EQ(Get16(after, 10), 200);
        EXPECT_EQ(Get32(after, 16), 70u);
        EXPECT_EQ(Get32(after, 80), 128u);
        EXPECT_EQ(Get32(after, 84), 4444u);
        EXPECT_EQ(Get16(after, 4), 0xAF12);
        EXPECT_EQ(Get16(after, 12), 8) << "the depth stays";
        EXPECT_EQ(Bytes(after.begin() + 128, after.end()), Bytes(before.begin() + 128, before.end()));
        EXPECT_EQ(std::memcmp(&written, after.data(), sizeof written), 0);
    }
}

TEST(RecordInHeader, ReportsShortReadsAndWrites) {
    const HeaderUpdate update{1, 8, 4, 0, 128, 0};
    KernelFile file;
    Bytes tooShort(100, 0);
    kernFileWrite(file.handle, tooShort.data(), 100);
    // 100 bytes cannot fill the 128-byte header, and -7 is the code for that short read.
    EXPECT_EQ(RecordInHeader(file.handle, update), -7);

    KernelFile full;
    WriteStartingHeader(full);
    // Armed after the setup's own write, which would otherwise meet the fault first. The check
    // that follows is not fatal, so the fault is cleared even when it fails.
    kernTestInjectFault(kKernOpWrite, 1, 0);
    EXPECT_EQ(RecordInHeader(full.handle, update), -5);
    kernTestClearFaults();
}

TEST(WriteNewHeader, DescribesAnEmptyFlcFileOfTheBitmapsSize) {
    RowHost host(flictest::PatternImage(3, 2, 0));
    // 65536 + 640 is 0x10280, whose low 16 bits are 0x0280, the 640 expected in the header.
    host.requestBitmap.width = 65536 + 640; // only the low 16 bits fit
    host.requestBitmap.height = 480;
    KernelFile file;
    // Starting away from 0 shows that the writer finds the start itself: 128 bytes written from 50
    // would end at 178, not 128.
    file.Rewind(50);
    ASSERT_EQ(WriteNewHeader(file.handle, &host.request), 1);
    EXPECT_EQ(kernFileSeek(file.handle, 0, kKernSeekCurrent), 128);
    Bytes bytes = file.Contents();
    ASSERT_EQ(bytes.size(), 128u);
    flictest::HeaderFields fields;
    fields.width = 640;
    fields.height = 480;
    EXPECT_EQ(bytes, flictest::Header(fields, 128, 0));

    host.requestBitmap.width = 640;
    file.Rewind(0);
    ASSERT_EQ(WriteNewHeader(file.handle, &host.request), 1);
    // The reader opens the file by its path, so the handle is closed first and set to -1 to keep
    // the closed one from being used again.
    kernFileClose(file.handle);
    file.handle = -1;
    flictest::ModuleReader reader(file.path);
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
    // 16 bytes of frame header, 778 of palette chunk (6 + 4 + 256 * 3) and 64006 of pixel chunk (6
    // + 320 * 200) make 64800.
    ASSERT_EQ(frame.size(), 64800u);
    Bytes expected =
        flictest::Frame({flictest::Chunk(4, flictest::FullPaletteBody(picture.palette)),
                         flictest::Chunk(16, picture.pixels)});
    // The pixel chunk follows the frame header and the palette chunk, and opens with its own size.
    EXPECT_EQ(Get32(frame, 16 + 778), 64006u);
    EXPECT_EQ(frame, expected);
    EXPECT_EQ(kernTestLiveBlocks(FLIC_TOOL_TAG), 0);
}

} // namespace
