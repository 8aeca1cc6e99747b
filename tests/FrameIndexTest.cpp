// Frame lookup and in-place tail moves.
#include <gtest/gtest.h>

#include "FlicTool/Frames.h"
#include "support/TestSupport.h"

namespace {

using flictest::Bytes;

Bytes Numbered(size_t length) {
    Bytes bytes(length);
    // The i / 251 term keeps blocks a power of two apart from looking alike: i * 7 alone repeats
    // every 256 bytes, but byte 0 is 0 and byte 256 is 1793, stored as 1. A block copied from the
    // wrong place therefore shows up.
    for (size_t i = 0; i < length; ++i) bytes[i] = uint8_t(i * 7 + i / 251);
    return bytes;
}

class FrameOffsetTest : public ::testing::Test {
protected:
    // Header with first-frame offset 0 (read as 128), then frames of 100,
    // 200 and 300 bytes.
    void SetUp() override {
        flictest::HeaderFields fields;
        fields.firstFrameOffset = 0;
        // Each raw frame is its 16-byte header plus the body given, so a body of 84 bytes makes a
        // frame of 100. The three type words differ, so the expected offsets hold only if the walk
        // goes by size and ignores the type.
        flictest::Bytes bytes = flictest::Flic(
            fields, {flictest::RawFrame(0xF1FA, Bytes(84)), flictest::RawFrame(0xF100, Bytes(184)),
                     flictest::RawFrame(0x1234, Bytes(284))});
        path_ = dir_.Path("frames.flc");
        flictest::WriteFile(path_, bytes);
        file_ = kernFileOpen(path_.c_str(), kKernOpenRead, kKernPermitRead);
        ASSERT_GE(file_, 0);
        ASSERT_EQ(ReadFlicHeader(file_, &header_), 1);
    }
    void TearDown() override {
        // TearDown runs even when an ASSERT in SetUp fails, so a handle that never opened must be
        // skipped; 0 counts as a valid one.
        if (file_ >= 0) kernFileClose(file_);
    }

    flictest::TempDir dir_;
    std::string path_;
    int32_t file_ = -1;
    FlicHeader header_{};
};

TEST_F(FrameOffsetTest, WalksFrameSizesAndRestoresThePosition) {
    const struct {
        int32_t n;
        // Each start is the one before plus that frame's size: 128 + 100 = 228, + 200 = 428, + 300
        // = 728, the end of the last frame. A negative n gives the first frame's offset.
        uint64_t offset;
    } cases[] = {{-1, 128}, {0, 128}, {1, 228}, {2, 428}, {3, 728}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        // 57 is no frame's start, so a position left behind by the walk can't pass for the
        // restored one.
        ASSERT_EQ(kernFileSeek(file_, 57, kKernSeekSet), 57);
        kernTestResetCounts();
        uint64_t offset = 0;
        EXPECT_EQ(FrameOffset(file_, &header_, c.n, &offset), 1);
        EXPECT_EQ(offset, c.offset);
        EXPECT_EQ(kernFileSeek(file_, 0, kKernSeekCurrent), 57);
        if (c.n <= 0) {
            // The first frame's offset comes from the header already in memory, so no read is
            // expected.
            EXPECT_EQ(kernTestOperationCount(kKernOpRead), 0);
        }
    }
}

TEST_F(FrameOffsetTest, SizesLeadingPastTheEndGiveMinus7) {
    uint64_t offset = 0;
    // Reaching frame 4 needs the size of a frame at 728, where the frames end. The offset keeps
    // the last start reached.
    EXPECT_EQ(FrameOffset(file_, &header_, 4, &offset), -7);
    EXPECT_EQ(offset, 728u);
}

// Edits find their frames in the index that the chain check builds as it
// walks: where each frame starts, as a walk finds it, up to the first frame
// behind the pages checked.
TEST_F(FrameOffsetTest, TheChainCheckIndexesWhereTheFramesStart) {
    for (uint32_t pages : {0u, 2u, 3u}) {
        SCOPED_TRACE(std::to_string(pages) + " pages checked");
        FrameIndex index{};
        ASSERT_EQ(CheckFrameChain(file_, &header_, pages, &index), 1);
        // The extra entry is the start behind the last page checked: with 2 pages the index holds
        // 128, 228 and 428. Asking for a later frame gives -9, even where the file has one.
        EXPECT_EQ(index.count, pages + 1);
        for (uint32_t n = 0; n <= 3; ++n) {
            uint64_t walked = 0, indexed = 0;
            ASSERT_EQ(FrameOffset(file_, &header_, int32_t(n), &walked), 1);
            EXPECT_EQ(IndexedFrameStart(&index, n, &indexed), n <= pages ? 1 : -9) << n;
            if (n <= pages) {
                EXPECT_EQ(indexed, walked) << n;
            }
        }
        ReleaseFrameIndex(&index);
    }
}

TEST(FrameOffsetSizeTest, UndersizedFrameGivesMinus9) {
    // A size-0 placeholder, as a failed save leaves, and a size of 15.
    for (uint32_t size : {0u, 15u}) {
        SCOPED_TRACE(size);
        flictest::TempDir dir;
        Bytes frame = flictest::RawFrame(0xF1FA, Bytes(20));
        // The size is little-endian and this frame's 36 bytes fit in the low byte, so replacing
        // that byte sets the whole size. 15 is one short of a frame header, and 0 would never move
        // the walk on.
        frame[0] = uint8_t(size);
        flictest::WriteFile(dir.Path("f.flc"), flictest::Flic({}, {frame, frame}));
        int32_t file = kernFileOpen(dir.Path("f.flc").c_str(), kKernOpenRead, kKernPermitRead);
        ASSERT_GE(file, 0);
        FlicHeader header;
        ASSERT_EQ(ReadFlicHeader(file, &header), 1);
        uint64_t offset = 0;
        EXPECT_EQ(FrameOffset(file, &header, 2, &offset), -9);
        // Frame 2 was asked for, but the first frame already stops the walk, so the offset stays
        // at its start.
        EXPECT_EQ(offset, 128u);
        kernFileClose(file);
    }
}

struct Shifted {
    int32_t result = 0;
    Bytes bytes;
};

// Runs ShiftTail on a file of `length` numbered bytes; a fault may be set
// up just before the move.
Shifted Shift(size_t length, uint64_t source, uint64_t destination,
              KernOperation faultKind = kKernOpCount, int64_t faultAt = 0) {
    flictest::TempDir dir;
    std::string path = dir.Path("tail.bin");
    flictest::WriteFile(path, Numbered(length));
    int32_t file = kernFileOpen(path.c_str(), kKernOpenReadWrite, kKernPermitWrite);
    EXPECT_GE(file, 0);
    // kKernOpCount, the default, stands for no fault.
    if (faultKind != kKernOpCount) kernTestInjectFault(faultKind, faultAt, 0);
    Shifted shifted;
    shifted.result = ShiftTail(file, source, destination);
    // Faults are cleared before the file is closed and read back, so that one not yet used up
    // can't strike there.
    kernTestClearFaults();
    kernFileClose(file);
    shifted.bytes = flictest::ReadFile(path);
    return shifted;
}

// What a complete move leaves: the head up to the destination, then the tail.
Bytes Moved(size_t length, size_t source, size_t destination) {
    Bytes original = Numbered(length);
    // The destination may lie past the old end: with length 110 and destination 3100, all 110
    // bytes are kept, zeros fill up to 3100, and the 10-byte tail makes 3110.
    Bytes out(original.begin(), original.begin() + std::min(destination, length));
    out.resize(destination, 0);
    if (source < length) out.insert(out.end(), original.begin() + source, original.end());
    return out;
}

TEST(ShiftTailTest, TowardTheStart) {
    const struct {
        const char* name;
        size_t length, source, destination;
    } cases[] = {
        {"a 1024-byte tail", 1124, 100, 40},
        {"several blocks, overlapping", 5000, 300, 10},
        {"an empty tail cuts the file", 700, 700, 128},
        {"a source past the end cuts the file", 700, 900, 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shifted shifted = Shift(c.length, c.source, c.destination);
        EXPECT_EQ(shifted.result, 1);
        EXPECT_EQ(shifted.bytes, Moved(c.length, c.source, c.destination));
    }
}

TEST(ShiftTailTest, TowardTheEnd) {
    const struct {
        const char* name;
        size_t length, source, destination;
    } cases[] = {
        {"a 10-byte tail, gap of 3 KiB less 72", 110, 100, 100 + 3 * 1024 - 72},
        {"gap a multiple of 1024", 3000, 1000, 1000 + 2048},
        {"several blocks, overlapping", 5000, 128, 1500},
        {"source at the end", 600, 600, 650},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shifted shifted = Shift(c.length, c.source, c.destination);
        EXPECT_EQ(shifted.result, 1);
        // The gap's contents are the caller's to fill: compare around it.
        Bytes expected = Moved(c.length, c.source, c.destination);
        // This has to be an ASSERT: the comparisons below run over both buffers and would read out
        // of bounds if the sizes differed.
        ASSERT_EQ(shifted.bytes.size(), expected.size());
        Bytes original = Numbered(c.length);
        EXPECT_TRUE(std::equal(original.begin(), original.begin() + c.source,
                               shifted.bytes.begin()));
        EXPECT_TRUE(std::equal(expected.begin() + c.destination, expected.end(),
                               shifted.bytes.begin() + c.destination));
    }
}

TEST(ShiftTailTest, SourcePastTheEndGrowsByTheGapOnly) {
    Shifted shifted = Shift(50, 80, 100);
    EXPECT_EQ(shifted.result, 1);
    // With no tail to move, the size still changes by destination minus source: 50 + 20 = 70, not
    // 100.
    EXPECT_EQ(shifted.bytes.size(), 70u);
}

TEST(ShiftTailTest, EqualOffsetsChangeNothing) {
    Shifted shifted = Shift(300, 120, 120);
    EXPECT_EQ(shifted.result, 1);
    EXPECT_EQ(shifted.bytes, Numbered(300));
}

TEST(ShiftTailTest, FailedTransfersAreReportedAndTheFileIsNotCut) {
    // Tails move in blocks of up to 1 MiB: three of them here.
    constexpr size_t kLength = 3u << 20;
    const struct {
        const char* name;
        uint64_t source, destination;
        KernOperation kind;
        // Which operation of that kind fails. The tail of 3145728 - 3000 bytes takes three block
        // writes, so the fourth write operation is the cut itself.
        int64_t nth;
        int32_t result;
    } cases[] = {
        {"short read toward the start", 3000, 100, kKernOpRead, 2, -7},
        {"short write toward the start", 3000, 100, kKernOpWrite, 2, -5},
        {"failed cut", 3000, 100, kKernOpWrite, 4, -5},
        {"short read toward the end", 100, 2000, kKernOpRead, 1, -7},
        {"short write while growing", 100, 2000, kKernOpWrite, 1, -5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shifted shifted = Shift(kLength, c.source, c.destination, c.kind, c.nth);
        EXPECT_EQ(shifted.result, c.result);
        // Only the size is checked, since blocks moved before the fault may have changed the
        // contents, and a move toward the end may already have made the file longer.
        EXPECT_GE(shifted.bytes.size(), kLength);
    }
}

} // namespace
