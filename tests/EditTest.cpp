// Replacing, inserting and appending pages through fltSave: the resulting
// page sequence, the header, which frames stay byte for byte, the ring frame
// that leads back to page 1, the append's delta and full-frame forms, files
// of no pages, the 32-bit file limit, and clean-up under every kernel fault.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "EditSupport.h"

namespace {

using edittest::ExpectPages;
using edittest::FrameInfo;
using edittest::Frames;
using edittest::Pictures;
using flictest::Bytes;
using flictest::Chunk;
using flictest::Frame;
using flictest::TestImage;

// Edits small FLC files through fltSave and checks the pages, header and frames that result. A
// test usually builds a file in memory, writes it to the fixture's folder, saves a picture from a
// SaveHost into it and reads the file back, once as loaded pages and once as raw frames.
// FileLimitTest swaps the small file for a sparse one close to 4 GiB, and the last tests make
// kernel calls, file growth or the stamp fail. The fixture compares handles and live blocks after
// each test, so bitmaps a test creates have to be freed in it.
constexpr int kWidth = 16;
constexpr int kHeight = 6;
constexpr uint32_t kReplace = kSaveOptionReplace;
constexpr uint32_t kInsert = kSaveOptionInsert;
// The pixels plus 800 bytes of overhead: 16 for the frame header, 778 for the palette chunk and 6
// for the header of the copy chunk. For 16 × 6 pixels that is 896.
constexpr uint32_t kFullFrame = kWidth * kHeight + 800;

// The subchunk types, in order, of a page that does not depend on the page before it.
const std::vector<uint16_t> kWholePage = {kChunkColor256, kChunkFliCopy};
// The ring frame is expected to hold just a delta, which turns the last page back into page 1.
const std::vector<uint16_t> kRing = {kChunkDeltaFlc};

class EditTest : public edittest::LeakCheckedTest {
protected:
    // Header size equals the length, frames as given, and the second-frame
    // offset names frame 1.
    static void ExpectHeader(const Bytes& file, uint16_t pages) {
        // Frames() reads the count from the header and stops at the first frame that does not fit,
        // so a wrong count or a broken size shows up as a wrong number of frames. The assertion
        // also guards frames[1] below, which needs at least one page; with exactly one page it is
        // the ring frame.
        std::vector<FrameInfo> frames = Frames(file);
        ASSERT_EQ(frames.size(), size_t(pages) + 1) << "pages and the ring frame";
        EXPECT_EQ(frames.back().offset + frames.back().size, file.size()) << "nothing behind the ring";
        EXPECT_EQ(frames.back().types, kRing);
        edittest::ExpectHeader(file, pages, uint32_t(frames[1].offset));
    }
};

TEST_F(EditTest, EachEditGivesThePageSequence) {
    const std::vector<TestImage> old = Pictures(4, kWidth, kHeight);
    const TestImage picture = flictest::PatternImage(kWidth, kHeight, 99);
    const Bytes before = flictest::SimpleFlc(old);
    struct Case {
        const char* name;
        uint32_t options;
        int32_t page;
        // For an insert at page 3 of four pages this reads 1, 2, 0, 3, 4.
        std::vector<int> pages;                  // old page numbers; 0 is the new picture
        // The ring frame counts as the frame after the last page. It may stay only where both page
        // 1 and the last page do: replacing page 2 keeps {4, 4}, while an edit of page 1 or of the
        // last page has no such pair.
        std::vector<std::pair<int, int>> same;   // (new frame, old frame) kept byte for byte
        // The page after the edited one is listed too, because a delta made against its old
        // predecessor would no longer fit. Inserting at page 3 thus writes frames 2 and 3 whole,
        // and old frame 3 can follow unchanged as frame 4.
        std::vector<int> whole;                  // new frames written as whole pages
    };
    // Page numbers outside the file are brought into range: replacing page 9 of four takes page 4,
    // inserting at 0 takes page 1, and inserting at 9 appends.
    const Case cases[] = {
        {"replace page 1", kReplace, 1, {0, 2, 3, 4}, {{2, 2}, {3, 3}}, {0, 1}},
        {"replace page 2", kReplace, 2, {1, 0, 3, 4}, {{0, 0}, {3, 3}, {4, 4}}, {1, 2}},
        {"replace the last page", kReplace, 4, {1, 2, 3, 0}, {{0, 0}, {1, 1}, {2, 2}}, {3}},
        {"replace page 9 replaces the last", kReplace, 9, {1, 2, 3, 0}, {{0, 0}, {1, 1}, {2, 2}},
         {3}},
        {"insert at page 1", kInsert, 1, {0, 1, 2, 3, 4}, {{2, 1}, {3, 2}, {4, 3}}, {0, 1}},
        {"insert at page 0 inserts at 1", kInsert, 0, {0, 1, 2, 3, 4}, {{2, 1}, {3, 2}, {4, 3}},
         {0, 1}},
        {"insert at page 3", kInsert, 3, {1, 2, 0, 3, 4}, {{0, 0}, {1, 1}, {4, 3}, {5, 4}},
         {2, 3}},
        {"insert beyond the end appends", kInsert, 9, {1, 2, 3, 4, 0},
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, {4}},
        {"append", 0, 5, {1, 2, 3, 4, 0}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new copy, since a save edits the file in place and would change
        // the input of the next case.
        std::string path = Write(before);
        flictest::SaveHost host(picture);
        ASSERT_EQ(host.Save(path, c.options, c.page), 1);
        EXPECT_EQ(host.beginCalls, 1);
        EXPECT_EQ(host.endCalls, 1);

        std::vector<TestImage> expected;
        // Page numbers start at 1 and the pictures at index 0.
        for (int p : c.pages) expected.push_back(p == 0 ? picture : old[size_t(p - 1)]);
        ExpectPages(path, expected);
        // An edit of page 1 or the last page can leave all pages right and still break the loop,
        // so the ring frame is played separately.
        ExpectRingLeadsToFirstPage(path);

        Bytes after = flictest::ReadFile(path);
        ExpectHeader(after, uint16_t(expected.size()));
        std::vector<FrameInfo> frames = Frames(after), oldFrames = Frames(before);
        ASSERT_EQ(frames.size(), expected.size() + 1);
        for (auto [now, was] : c.same) EXPECT_EQ(frames[size_t(now)].bytes, oldFrames[size_t(was)].bytes) << "frame " << now;
        for (int k : c.whole) {
            EXPECT_EQ(frames[size_t(k)].types, kWholePage) << "frame " << k;
            EXPECT_EQ(frames[size_t(k)].size, kFullFrame) << "frame " << k;
        }
    }
}

TEST_F(EditTest, AppendStoresADeltaOrTheWholePage) {
    const TestImage last = flictest::PatternImage(320, 200, 5);
    TestImage oneRow = last;
    // XOR with a nonzero value changes each pixel of row 7 and nothing else, so the delta has
    // exactly one line.
    for (int x = 0; x < 320; ++x) oneRow.pixels[size_t(7 * 320 + x)] ^= 0x5A;
    const TestImage everywhere = flictest::PatternImage(320, 200, 77);
    struct Case {
        const char* name;
        TestImage picture;
        std::vector<uint16_t> types;
    };
    const Case cases[] = {
        {"one changed row", oneRow, {kChunkColor256, kChunkDeltaFlc}},
        {"changed everywhere", everywhere, {kChunkColor256, kChunkFliCopy}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Write(flictest::SimpleFlc({last}));
        flictest::SaveHost host(c.picture);
        ASSERT_EQ(host.Save(path, 0, 2), 1);
        Bytes after = flictest::ReadFile(path);
        ExpectHeader(after, 2);
        std::vector<FrameInfo> frames = Frames(after);
        // The old page, the appended page and the ring frame.
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[1].types, c.types);
        if (c.types.back() == kChunkDeltaFlc) {
            // Frame header, palette chunk, then a delta of one line.
            const size_t delta = frames[1].offset + 16 + 778;
            // The line count follows the 6 bytes of chunk size and type.
            EXPECT_EQ(flictest::Get16(after, delta + 6), 1) << "line count";
            EXPECT_EQ(frames[1].size, 794 + flictest::Get32(after, delta));
            // A loose upper bound: 320 × 4 + 794 + 20 = 2,094 bytes, far below the 64,800 of the
            // whole page.
            EXPECT_LT(frames[1].size, 320u * 4 + 794 + 20);
        } else {
            // 320 × 200 pixels and the 800 bytes of overhead.
            EXPECT_EQ(frames[1].size, 64800u);
        }
        ExpectPages(path, {last, c.picture});
        ExpectRingLeadsToFirstPage(path);
    }
}

TEST_F(EditTest, ImageOfAnotherSizeIsStoredAtTheFileSize) {
    // The page shows the image resized to the file's size, whichever form
    // an append takes, and as a replaced or inserted page.
    const TestImage last = flictest::PatternImage(kWidth, kHeight, 8);
    TestImage doubled = last;
    doubled.width = 2 * kWidth;
    doubled.height = 2 * kHeight;
    doubled.pixels.resize(size_t(4 * kWidth * kHeight));
    // Each pixel of the last page becomes a block of 2 × 2, so picking or averaging within a block
    // gives the old pixel back. The second picture, 21 × 9, has no such relation to the last page
    // or to the file's proportions.
    for (int y = 0; y < 2 * kHeight; ++y)
        for (int x = 0; x < 2 * kWidth; ++x)
            doubled.pixels[size_t(y * 2 * kWidth + x)] = last.pixels[size_t(y / 2 * kWidth + x / 2)];
    const TestImage pictures[] = {doubled, flictest::PatternImage(21, 9, 31)};
    for (const TestImage& picture : pictures) {
        SCOPED_TRACE(std::to_string(picture.width) + " x " + std::to_string(picture.height));
        // The kernel's own resize gives the picture expected.
        BitmapRecord resized = flictest::MakeTestBitmap(picture);
        ASSERT_EQ(kernBitmapResize(&resized, kWidth, kHeight, 2), 1);
        // Copied from the picture to keep its palette; the size and the pixels are then replaced
        // by the resized ones.
        TestImage expected = picture;
        expected.width = kWidth;
        expected.height = kHeight;
        expected.pixels.assign(size_t(kWidth * kHeight), 0);
        for (int y = 0; y < kHeight; ++y)
            ASSERT_EQ(kernBitmapGetRow(&resized, expected.pixels.data() + y * kWidth, y, kWidth),
                      kWidth);
        flictest::FreeTestBitmap(resized);

        // The file starts with one page, so page 2 is an append, and a replacement of page 1
        // leaves a single page.
        const struct {
            uint32_t options;
            int32_t page;
            std::vector<TestImage> pages;
        } saves[] = {
            {0, 2, {last, expected}},
            {kReplace, 1, {expected}},
            {kInsert, 1, {expected, last}},
        };
        for (const auto& save : saves) {
            std::string path = Write(flictest::SimpleFlc({last}));
            flictest::SaveHost host(picture);
            ASSERT_EQ(host.Save(path, save.options, save.page), 1);
            ExpectPages(path, save.pages);
            ExpectRingLeadsToFirstPage(path);
        }
    }
}

TEST_F(EditTest, FileWithoutPages) {
    flictest::HeaderFields fields;
    fields.width = kWidth;
    fields.height = kHeight;
    const Bytes empty = flictest::Flic(fields, {});
    const TestImage picture = flictest::PatternImage(kWidth, kHeight, 12);
    for (uint32_t options : {kReplace, kInsert}) {
        std::string path = Write(empty);
        flictest::SaveHost host(picture);
        // There is no page to replace or to insert before, so both saves are refused, and the file
        // must stay byte for byte the same.
        EXPECT_EQ(host.Save(path, options, 1), -9);
        // The host may or may not have been asked to begin, but each begin needs its end.
        EXPECT_EQ(host.beginCalls, host.endCalls);
        EXPECT_EQ(flictest::ReadFile(path), empty);
    }
    // An append has no page to make a delta from: page 1 is stored whole.
    std::string path = Write(empty);
    flictest::SaveHost host(picture);
    ASSERT_EQ(host.Save(path, 0, 1, nullptr, kSaveFlagAppend), 1);
    Bytes after = flictest::ReadFile(path);
    ExpectHeader(after, 1);
    EXPECT_EQ(Frames(after)[0].types, kWholePage);
    ExpectPages(path, {picture});
}

TEST_F(EditTest, InsertAtPageOneMovesTheStamp) {
    const std::vector<TestImage> old = Pictures(2, kWidth, kHeight);
    const TestImage picture = flictest::PatternImage(kWidth, kHeight, 40);
    BitmapRecord oldStamp = flictest::MakeTestBitmap(flictest::PatternImage(10, 5, 1));
    BitmapRecord newStamp = flictest::MakeTestBitmap(flictest::PatternImage(30, 20, 2));
    std::string path = dir_.Path("stamped.flc");
    {
        // The stamped file is built by saving: page 1 creates it with the old stamp and page 2 is
        // appended without one.
        flictest::SaveHost first(old[0]);
        ASSERT_EQ(first.Save(path, 0, 1, &oldStamp), 1);
        flictest::SaveHost second(old[1]);
        ASSERT_EQ(second.Save(path, 0, 2), 1);
    }
    flictest::SaveHost host(picture);
    ASSERT_EQ(host.Save(path, kInsert, 1, &newStamp), 1);
    flictest::FreeTestBitmap(oldStamp);
    flictest::FreeTestBitmap(newStamp);

    Bytes after = flictest::ReadFile(path);
    ExpectHeader(after, 3);
    std::vector<FrameInfo> frames = Frames(after);
    // The stamp belongs to the first frame. The new page 1 carries the new stamp, and old page 1,
    // now frame 1, is written without the stamp it had.
    EXPECT_EQ(frames[0].types, (std::vector<uint16_t>{kChunkStamp, kChunkColor256, kChunkFliCopy}));
    EXPECT_EQ(frames[1].types, kWholePage);
    ExpectPages(path, {picture, old[0], old[1]});
    ExpectRingLeadsToFirstPage(path);

    BitmapRecord stamp{};
    // The record is otherwise zero; its size is filled in before the call, and fltGetStamp
    // supplies the bitmap, which is freed below.
    stamp.recordSize = sizeof(BitmapRecord);
    StampRequest request{path.c_str(), &stamp};
    ASSERT_EQ(fltGetStamp(&request), 1);
    // 30 × 20 is the new stamp; the old one was 10 × 5.
    EXPECT_EQ(stamp.width, 30);
    EXPECT_EQ(stamp.height, 20);
    flictest::FreeTestBitmap(stamp);
}

TEST_F(EditTest, InsertAtPageOneWhenTheFirstFrameFieldIsZero) {
    // Frame 0 is found at 128; frame 1 follows the new first frame there.
    const std::vector<TestImage> old = Pictures(2, kWidth, kHeight);
    Bytes before = flictest::SimpleFlc(old);
    // Bytes 80 to 83 hold the offset of the first frame. Zero stands for the usual place right
    // behind the 128-byte header, as Frames() also reads it.
    std::fill(before.begin() + 80, before.begin() + 84, 0);
    std::string path = Write(before);
    const TestImage picture = flictest::PatternImage(kWidth, kHeight, 45);
    flictest::SaveHost host(picture);
    ASSERT_EQ(host.Save(path, kInsert, 1), 1);
    Bytes after = flictest::ReadFile(path);
    ExpectHeader(after, 3);
    // The new first frame takes 896 bytes, so old page 1 has to start at 1,024.
    EXPECT_EQ(flictest::Get32(after, 84), 128 + kFullFrame);
    ExpectPages(path, {picture, old[0], old[1]});
}

TEST_F(EditTest, ReplacingTheOnlyPageKeepsOneFrameAndTheRing) {
    const TestImage picture = flictest::PatternImage(kWidth, kHeight, 50);
    std::string path = Write(flictest::SimpleFlc(Pictures(1, kWidth, kHeight)));
    flictest::SaveHost host(picture);
    ASSERT_EQ(host.Save(path, kReplace, 1), 1);
    Bytes after = flictest::ReadFile(path);
    ExpectHeader(after, 1);
    // Page 1 against itself: the ring frame's delta holds no line.
    std::vector<FrameInfo> frames = Frames(after);
    // 16 bytes of frame header and a delta chunk of 8: size, type and a line count of 0.
    EXPECT_EQ(frames[1].size, 16u + 8);
    ExpectPages(path, {picture});
}

// A file of three 8 × 4 pages whose last page frame is nearly 4 GiB long
// (a sparse file): every edit that adds to it would pass the 32-bit offsets.
class FileLimitTest : public EditTest {
protected:
    // 600 bytes short of the limit: less than two whole frames of a page,
    // the room fltSave asks of every edit before begin.
    static constexpr uint64_t kLength = 0xFFFFFFFFull - 600;

    std::string MakeNearlyFullFile(uint64_t length = kLength) {
        // Kept, with head_ below, so that ExpectUnchanged can compare the file with what was
        // written here.
        length_ = length;
        flictest::HeaderFields fields;
        fields.width = 8;
        fields.height = 4;
        fields.frames = 3;
        // The length does not fit a signed 32-bit value, so it turns negative on the way, but its
        // bits are stored as they are.
        fields.size = int32_t(uint32_t(length));
        fields.secondFrameOffset = 128 + 16;
        // Two empty page frames of 16 bytes behind the 128-byte header, which places the second at
        // 144 and ends the head at 160.
        Bytes head = flictest::Flic(fields, {Frame({}), Frame({})});
        Bytes ring = Frame({Chunk(kChunkDeltaFlc, {0, 0})});
        Bytes huge;
        // The third page frame claims everything between the head and the ring frame. Only its
        // 16-byte header is written; the subchunk count in it is 0, so nothing in the claimed
        // space needs to be decoded.
        flictest::Put32(huge, uint32_t(length - head.size() - ring.size()));
        flictest::Put16(huge, kFrameTypeFrame);
        huge.resize(16, 0);
        std::string path = dir_.Path("full.flc");
        int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
        EXPECT_EQ(pwrite(fd, huge.data(), huge.size(), off_t(head.size())), 16);
        // Writing the 24 bytes of the ring frame at the far end gives the file its full length and
        // leaves a hole before it, so the test needs little disk space.
        EXPECT_EQ(pwrite(fd, ring.data(), ring.size(), off_t(length - ring.size())),
                  ssize_t(ring.size()));
        close(fd);
        head_ = head;
        return path;
    }
    // Compares the length and the first 160 bytes, which include the header and the small frames.
    // The huge frame and the ring frame are not read back.
    void ExpectUnchanged(const std::string& path) {
        int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(lseek(fd, 0, SEEK_END), off_t(length_));
        Bytes head(head_.size());
        EXPECT_EQ(pread(fd, head.data(), head.size(), 0), ssize_t(head.size()));
        close(fd);
        EXPECT_EQ(head, head_);
    }
    Bytes head_;
    uint64_t length_ = kLength;
};

TEST_F(FileLimitTest, SavesThatWouldPassFourGigabytesAreRefused) {
    const TestImage picture = flictest::PatternImage(8, 4, 3);
    const std::pair<uint32_t, int32_t> saves[] = {
        {kReplace, 1}, {kInsert, 1}, {kInsert, 2}, {0, 4}};
    for (auto [options, page] : saves) {
        SCOPED_TRACE("options " + std::to_string(options) + " page " + std::to_string(page));
        std::string path = MakeNearlyFullFile();
        flictest::SaveHost host(picture);
        // A whole frame of 8 × 4 pixels takes 832 bytes, so two need 1,664 where 600 are left.
        EXPECT_EQ(host.Save(path, options, page), -9);
        EXPECT_EQ(host.beginCalls, host.endCalls);
        ExpectUnchanged(path);
    }
}

TEST_F(FileLimitTest, DeleteThatWouldPassFourGigabytesIsRefused) {
    // Page 2 follows as a whole frame of 832 bytes where 32 bytes stood.
    std::string path = MakeNearlyFullFile();
    DeletePageRequest request{path.c_str(), 1, 0};
    // The first page's successor grows from 16 bytes to a whole frame, and the net 832 - 32 = 800
    // bytes are more than the 600 left.
    EXPECT_EQ(fltDeletePage(&request), -9);
    ExpectUnchanged(path);
}

// 1700 bytes short of the limit, fltSave's room for two whole frames is
// there, but not what the writers need: a new page 1 writes the ring frame
// again, and an append adds the ring frame to the page. Each writer checks
// its own worst case before its first write.
TEST_F(FileLimitTest, WritersCheckBeforeTheirFirstWrite) {
    const TestImage picture = flictest::PatternImage(8, 4, 4);
    const std::pair<uint32_t, int32_t> saves[] = {{kReplace, 1}, {kInsert, 1}, {0, 4}};
    for (auto [options, page] : saves) {
        SCOPED_TRACE("options " + std::to_string(options) + " page " + std::to_string(page));
        // Two whole frames take 1,664 of the 1,700 bytes and leave 36. A ring delta with four
        // changed rows of 8 pixels can need 24 + 4 × (2 + 2 + 8) = 72, so a new page 1 has no room
        // for it.
        std::string path = MakeNearlyFullFile(0xFFFFFFFFull - 1700);
        flictest::SaveHost host(picture);
        EXPECT_EQ(host.Save(path, options, page), -9);
        // Unlike the saves refused for want of two whole frames, these get past begin, so the
        // refusal inside the writer still has to reach end.
        EXPECT_EQ(host.beginCalls, 1);
        EXPECT_EQ(host.endCalls, 1);
        ExpectUnchanged(path);
    }
}

TEST_F(EditTest, FaultSweep) {
    const std::vector<TestImage> old = Pictures(3, kWidth, kHeight);
    const Bytes source = flictest::SimpleFlc(old);
    const TestImage picture = flictest::PatternImage(kWidth, kHeight, 60);
    const std::string path = dir_.Path("sweep.flc");
    const std::pair<uint32_t, int32_t> saves[] = {
        {kReplace, 1}, {kReplace, 2}, {kReplace, 3}, {kInsert, 1}, {kInsert, 2}, {0, 4},
        {kSaveOptionCompact, 4}, {kReplace | kSaveOptionCompact, 3}};
    for (const auto& save : saves) {
        // Plain variables instead of structured bindings, because the lambdas below capture them
        // and C++17 does not allow that for bindings.
        const uint32_t options = save.first;
        const int32_t page = save.second;
        SCOPED_TRACE("options " + std::to_string(options) + " page " + std::to_string(page));
        flictest::SaveHost host(picture);
        int64_t runs = flictest::SweepFaults(
            [&] { flictest::WriteFile(path, source); },
            [&] { return host.Save(path, options, page); },
            [&](const flictest::SweepCase& c) {
                // The host is shared by the whole sweep, so these are running totals; one missing
                // end would show in every later check too.
                EXPECT_EQ(host.beginCalls, host.endCalls);
                // A file that cannot be opened is saved afresh as page 1;
                // the release after a successful writer is not looked at.
                if (c.result == 1) {
                    EXPECT_TRUE(c.kind == kKernOpOpen || c.kind == kKernOpBitmap);
                }
            });
        // A lower bound, so that a sweep that ends after a few calls cannot pass as a full one.
        EXPECT_GT(runs, 50);
    }
}

TEST_F(EditTest, FileThatCannotGrowIsAFailure) {
    const Bytes source = flictest::SimpleFlc(Pictures(3, kWidth, kHeight));
    const TestImage picture = flictest::PatternImage(kWidth, kHeight, 60);
    const std::pair<uint32_t, int32_t> saves[] = {{kInsert, 1}, {kInsert, 2}, {0, 4}};
    for (const auto& save : saves) {
        SCOPED_TRACE("options " + std::to_string(save.first) + " page " +
                     std::to_string(save.second));
        std::string path = Write(source);
        flictest::SaveHost host(picture);
        int32_t result = 0;
        {
            // The limit is the file's present length: bytes inside it can still be overwritten,
            // but the first write beyond it fails.
            edittest::FileSizeLimit limit(source.size());
            // The inner block ends right after the save, because the limit applies to the whole
            // process and must be lifted before the test goes on.
            result = host.Save(path, save.first, save.second);
        }
        // A failed write must come back as -5. What the file holds afterwards is not checked here.
        EXPECT_EQ(result, -5);
        EXPECT_EQ(host.beginCalls, host.endCalls);
    }
}

TEST_F(EditTest, PageOneSaveWhoseStampFailsLeavesTheFileAsItWas) {
    const Bytes source = flictest::SimpleFlc(Pictures(3, kWidth, kHeight));
    const TestImage picture = flictest::PatternImage(kWidth, kHeight, 60);
    // A stamp source without pixel storage cannot be copied.
    BitmapRecord stampSource{};
    stampSource.recordSize = sizeof stampSource;
    stampSource.width = 64;
    stampSource.height = 64;
    stampSource.bitsPerPixel = 8;
    // Without options, page 1 starts the file afresh, so this case would lose all three old pages
    // if the file were touched before the stamp is ready.
    const std::pair<uint32_t, int32_t> saves[] = {{0, 1}, {kReplace, 1}, {kInsert, 1}};
    for (const auto& save : saves) {
        SCOPED_TRACE("options " + std::to_string(save.first));
        std::string path = Write(source);
        flictest::SaveHost host(picture);
        // Any result below 1 will do; what counts is that the failure is reported and the three
        // pages survive.
        EXPECT_LT(host.Save(path, save.first, save.second, &stampSource), 1);
        EXPECT_EQ(host.beginCalls, host.endCalls);
        EXPECT_EQ(flictest::ReadFile(path), source);
    }
}

} // namespace
