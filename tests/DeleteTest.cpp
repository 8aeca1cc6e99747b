// fltDeletePage: the three cases (only page, last page, a page with one
// after it), the resulting pages and header, refusals that leave the file
// as it was, and clean-up under every kernel fault.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "EditSupport.h"

namespace {

using edittest::ExpectHeader;
using edittest::ExpectPages;
using edittest::Frames;
using edittest::Pictures;
using flictest::Bytes;
using flictest::Chunk;
using flictest::Frame;
using flictest::TestImage;

// A file like flictest::SimpleFlc whose frame 0 starts with a stamp chunk.
Bytes FlcWithStamp(const std::vector<TestImage>& pages) {
    std::vector<Bytes> frames;
    for (size_t i = 0; i < pages.size(); ++i) {
        std::vector<Bytes> chunks;
        if (i == 0) chunks.push_back(edittest::StampChunk(2, 2, kStampFliCopy, {1, 2, 3, 4}));
        chunks.push_back(Chunk(kChunkColor256, flictest::FullPaletteBody(pages[i].palette)));
        chunks.push_back(Chunk(kChunkByteRun, flictest::ByteRunBody(pages[i].pixels,
                                                                    pages[i].width,
                                                                    pages[i].height)));
        frames.push_back(Frame(chunks));
    }
    frames.push_back(Frame({Chunk(kChunkDeltaFlc,
                                  flictest::FullDeltaFlcBody(pages[0].pixels, pages[0].width,
                                                             pages[0].height))}));
    flictest::HeaderFields fields;
    fields.width = uint16_t(pages[0].width);
    fields.height = uint16_t(pages[0].height);
    fields.secondFrameOffset = uint32_t(128 + frames[0].size());
    fields.frames = int32_t(pages.size());
    return flictest::Flic(fields, frames);
}

// Pages that differ from the one before in a few pixels and colours, with
// colours of 6 bits (components multiples of 4) as FLI palettes hold them.
// ffmpeg reads FLI_COPY chunks (whole frames without the compact option)
// only when the width is a multiple of 4.
std::vector<TestImage> FliPictures() {
    std::vector<TestImage> pages{flictest::PatternImage(20, 7, 4)};
    for (int p = 1; p < 4; ++p) {
        TestImage page = pages.back();
        for (int k = 0; k < 5; ++k) page.pixels[size_t(p * 11 + k * 3)] ^= uint8_t(0x30 + p);
        page.palette[size_t(3 * p)] ^= 0x80;
        pages.push_back(page);
    }
    for (TestImage& page : pages)
        for (uint8_t& component : page.palette) component &= 0xFC;
    return pages;
}

// An FLI file of the pages, each a frame of its palette and its BYTE_RUN
// image, with a ring frame: the palettes as COLOR_64 chunks of 6-bit
// components, or with `eightBit` as COLOR_256 chunks, as some FLI writers
// put colours of 8 bits.
Bytes FliOf(std::vector<TestImage> pages, bool eightBit) {
    std::vector<Bytes> frames;
    pages.push_back(pages[0]);
    for (const TestImage& page : pages) {
        Bytes palette = page.palette;
        if (!eightBit)
            for (uint8_t& component : palette) component >>= 2;
        frames.push_back(Frame({Chunk(eightBit ? kChunkColor256 : kChunkColor64,
                                      flictest::FullPaletteBody(palette)),
                                Chunk(kChunkByteRun, flictest::ByteRunBody(page.pixels, page.width,
                                                                           page.height))}));
    }
    flictest::HeaderFields fields;
    fields.magic = kMagicFli;
    fields.width = uint16_t(pages[0].width);
    fields.height = uint16_t(pages[0].height);
    fields.firstFrameOffset = 0; // as FLI headers hold it
    fields.frames = int32_t(pages.size() - 1);
    return flictest::Flic(fields, frames);
}

class DeleteTest : public edittest::LeakCheckedTest {
protected:
    static int32_t Delete(const std::string& path, int32_t page, uint32_t flags = 0) {
        DeletePageRequest request{path.c_str(), page, flags};
        return fltDeletePage(&request);
    }
};

TEST_F(DeleteTest, FirstPageBecomesAFullFrameTheStampGoesTheRingFollows) {
    std::vector<TestImage> pages = Pictures(3, 320, 200);
    Bytes before = FlcWithStamp(pages);
    std::string path = Write(before);
    ASSERT_EQ(Delete(path, 1), 1);

    Bytes after = flictest::ReadFile(path);
    ExpectHeader(after, 2, 64928);
    std::vector<edittest::FrameInfo> frames = Frames(after), old = Frames(before);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].offset, 128u);
    EXPECT_EQ(frames[0].size, 64800u);
    EXPECT_EQ(frames[0].types, (std::vector<uint16_t>{kChunkColor256, kChunkFliCopy}));
    EXPECT_EQ(frames[1].bytes, old[2].bytes);
    EXPECT_EQ(frames[2].types, (std::vector<uint16_t>{kChunkDeltaFlc}));
    EXPECT_EQ(frames[2].offset + frames[2].size, after.size());
    ExpectPages(path, {pages[1], pages[2]});
    // The ring frame leads back to the new page 1, not to the deleted one.
    ExpectRingLeadsToFirstPage(path);

    BitmapRecord destination{};
    destination.recordSize = sizeof(BitmapRecord);
    StampRequest stamp{path.c_str(), &destination};
    EXPECT_EQ(fltGetStamp(&stamp), -65);
}

TEST_F(DeleteTest, InnerPageLeavesTheOtherFramesAlone) {
    std::vector<TestImage> pages = Pictures(4, 16, 6);
    Bytes before = flictest::SimpleFlc(pages);
    std::string path = Write(before);
    ASSERT_EQ(Delete(path, 2), 1);

    Bytes after = flictest::ReadFile(path);
    std::vector<edittest::FrameInfo> frames = Frames(after), old = Frames(before);
    ExpectHeader(after, 3, flictest::Get32(before, 84));
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].bytes, old[0].bytes);
    EXPECT_EQ(frames[1].size, 16u * 6 + 800);
    EXPECT_EQ(frames[1].types, (std::vector<uint16_t>{kChunkColor256, kChunkFliCopy}));
    EXPECT_EQ(frames[2].bytes, old[3].bytes);
    EXPECT_EQ(frames[3].bytes, old[4].bytes);
    ExpectPages(path, {pages[0], pages[2], pages[3]});
    ExpectRingLeadsToFirstPage(path);
}

TEST_F(DeleteTest, FullFrameLargerThanTheFramesItReplaces) {
    // Pages 2 and 3 are empty deltas, so the full frame grows the file.
    TestImage page = flictest::PatternImage(16, 6, 3);
    Bytes noChange = {0, 0};
    flictest::HeaderFields fields;
    fields.width = 16;
    fields.height = 6;
    fields.frames = 3; // the last delta is the ring frame
    Bytes first = Frame({Chunk(kChunkColor256, flictest::FullPaletteBody(page.palette)),
                         Chunk(kChunkByteRun, flictest::ByteRunBody(page.pixels, 16, 6))});
    fields.secondFrameOffset = uint32_t(128 + first.size());
    Bytes before = flictest::Flic(
        fields, {first, Frame({Chunk(kChunkDeltaFlc, noChange)}),
                 Frame({Chunk(kChunkDeltaFlc, noChange)}), Frame({Chunk(kChunkDeltaFlc, noChange)})});
    std::string path = Write(before);
    ASSERT_EQ(Delete(path, 2), 1);
    Bytes after = flictest::ReadFile(path);
    EXPECT_GT(after.size(), before.size());
    ExpectHeader(after, 2, uint32_t(128 + first.size()));
    ExpectPages(path, {page, page});

    // The same delete in a file that cannot grow fails.
    path = Write(before);
    edittest::FileSizeLimit limit(before.size());
    EXPECT_EQ(Delete(path, 2), -5);
}

TEST_F(DeleteTest, LastPageTakesTheRingFrameWithIt) {
    std::vector<TestImage> pages = Pictures(3, 16, 6);
    Bytes before = flictest::SimpleFlc(pages);
    std::string path = Write(before);
    ASSERT_EQ(Delete(path, 3), 1);
    Bytes after = flictest::ReadFile(path);
    std::vector<edittest::FrameInfo> old = Frames(before);
    ASSERT_EQ(after.size(), old[2].offset);
    EXPECT_TRUE(std::equal(after.begin() + 128, after.end(), before.begin() + 128));
    ExpectHeader(after, 2, flictest::Get32(before, 84));
    ExpectPages(path, {pages[0], pages[1]});
}

TEST_F(DeleteTest, OnlyPageLeavesTheHeader) {
    Bytes before = flictest::SimpleFlc(Pictures(1, 16, 6));
    std::string path = Write(before);
    ASSERT_EQ(Delete(path, 1), 1);
    Bytes after = flictest::ReadFile(path);
    ASSERT_EQ(after.size(), 128u);
    ExpectHeader(after, 0, 128);
    // Nothing is left to load.
    EXPECT_TRUE(flictest::LoadAllPages(path).empty());
}

TEST_F(DeleteTest, CutsSetTheSizeFieldToTheFileLength) {
    // The size field other programs leave is not lowered by the bytes cut:
    // one too many (as in real files) stayed one too many, and a field
    // below the bytes removed wrapped to near 4 GiB.
    for (int32_t pages : {1, 3}) {
        for (uint32_t sizeField : {0u, 100u}) {
            SCOPED_TRACE(std::to_string(pages) + " pages, size field " + std::to_string(sizeField));
            Bytes before = flictest::SimpleFlc(Pictures(pages, 16, 6));
            const uint32_t size = sizeField ? sizeField : uint32_t(before.size() + 1);
            for (int k = 0; k < 4; ++k) before[size_t(k)] = uint8_t(size >> (8 * k));
            std::string path = Write(before);
            ASSERT_EQ(Delete(path, pages), 1);
            Bytes after = flictest::ReadFile(path);
            EXPECT_EQ(flictest::Get32(after, 0), after.size());
            EXPECT_EQ(flictest::Get16(after, 6), pages - 1);
        }
    }
}

TEST_F(DeleteTest, RefusalsLeaveTheFileAsItWas) {
    Bytes four = flictest::SimpleFlc(Pictures(4, 16, 6));
    flictest::HeaderFields empty;
    const Bytes none = flictest::Flic(empty, {});
    // Not a FLIC file, although bytes 6 and 7 read as a page count of 1.
    Bytes foreign(400, 'x');
    foreign[6] = 1;
    foreign[7] = 0;
    Bytes tooManyPages = four;
    tooManyPages[6] = 0xA1; // 4001
    tooManyPages[7] = 0x0F;
    flictest::HeaderFields insideHeader;
    insideHeader.firstFrameOffset = 100; // frame 0 would start inside the header
    const Bytes framesInHeader = flictest::Flic(insideHeader, {Bytes(28, 0)});
    struct Case {
        const char* name;
        Bytes file;
        int32_t page;
    };
    const Case cases[] = {
        {"page 0", four, 0},
        {"page -3", four, -3},
        {"page above the count", four, 5},
        {"no pages, page 1", none, 1},
        {"no pages, page 0", none, 0},
        {"not a FLIC file", foreign, 1},
        {"more than 4000 pages", tooManyPages, 1},
        {"frame 0 inside the header", framesInHeader, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Write(c.file);
        EXPECT_EQ(Delete(path, c.page), -9);
        EXPECT_EQ(flictest::ReadFile(path), c.file);
    }
    EXPECT_EQ(Delete(dir_.Path("missing.flc"), 1), -14);

    // A file that cannot be opened for writing: read-only, or (for a user
    // whom permissions do not stop) an open the kernel is made to refuse.
    std::string readOnly = Write(four);
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    if (geteuid() == 0) kernTestInjectFault(kKernOpOpen, 1, 0);
    EXPECT_EQ(Delete(readOnly, 2), -14);
    kernTestClearFaults();
    EXPECT_EQ(flictest::ReadFile(readOnly), four);
}

// FLI readers scale COLOR_64 components from 6 bits and know no DELTA_FLC:
// the frames a delete writes into an FLI file hold the palette as COLOR_64
// of the 6-bit values (colours of 8 bits, which the file's own COLOR_256
// chunks gave, stay COLOR_256) and FLI image chunks, so that every page
// shows as before, in ffmpeg too.
TEST_F(DeleteTest, FliFilesKeepFliChunkTypes) {
    for (bool eightBit : {false, true}) {
        std::vector<TestImage> pages = FliPictures();
        if (eightBit)
            for (TestImage& page : pages)
                for (uint8_t& component : page.palette) component |= 2;
        const Bytes before = FliOf(pages, eightBit);
        const std::string original = Write(before);
        const std::vector<flictest::FfmpegFrame> shown =
            flictest::HaveFfmpeg() ? flictest::DecodeWithFfmpeg(original, 20, 7)
                                   : std::vector<flictest::FfmpegFrame>{};
        for (int32_t page : {1, 2}) {
            for (uint32_t flags : {0u, uint32_t(kSaveOptionCompact)}) {
                SCOPED_TRACE(std::string(eightBit ? "8-bit" : "6-bit") + " colours, page " +
                             std::to_string(page) + (flags ? ", compact" : ""));
                const std::string path = Write(before);
                ASSERT_EQ(Delete(path, page, flags), 1);
                std::vector<TestImage> expected = pages;
                expected.erase(expected.begin() + (page - 1));
                ExpectPages(path, expected);
                ExpectRingLeadsToFirstPage(path);
                for (const edittest::FrameInfo& frame : Frames(flictest::ReadFile(path)))
                    for (uint16_t type : frame.types) {
                        EXPECT_NE(type, kChunkDeltaFlc);
                        EXPECT_NE(type, eightBit ? kChunkColor64 : kChunkColor256);
                    }
                if (shown.empty()) continue;
                const std::vector<flictest::FfmpegFrame> now =
                    flictest::DecodeWithFfmpeg(path, 20, 7);
                ASSERT_GE(now.size(), expected.size());
                for (size_t i = 0; i < expected.size(); ++i) {
                    const flictest::FfmpegFrame& was = shown[i < size_t(page - 1) ? i : i + 1];
                    EXPECT_EQ(now[i].pixels, was.pixels) << "page " << i + 1;
                    EXPECT_EQ(now[i].palette, was.palette) << "page " << i + 1;
                }
            }
        }
    }
}

TEST_F(DeleteTest, FaultSweep) {
    const std::string path = dir_.Path("sweep.flc");
    const struct {
        const char* name;
        Bytes file;
        uint32_t flags;
    } sources[] = {
        {"FLC", flictest::SimpleFlc(Pictures(4, 16, 6)), 0},
        {"FLC, compact", flictest::SimpleFlc(Pictures(4, 16, 6)), kSaveOptionCompact},
        {"FLI, compact", FliOf(FliPictures(), false), kSaveOptionCompact},
    };
    for (const auto& [name, source, flags] : sources) {
        for (int32_t page : {1, 2, 4}) {
            SCOPED_TRACE(std::string(name) + ", page " + std::to_string(page));
            flictest::WriteFile(path, source);
            ASSERT_EQ(Delete(path, page, flags), 1);
            const Bytes deleted = flictest::ReadFile(path);
            int64_t runs = flictest::SweepFaults(
                [&] { flictest::WriteFile(path, source); },
                [&] { return Delete(path, page, flags); },
                [&](const flictest::SweepCase& c) {
                    // Only the release after a finished delete may fail unseen.
                    if (c.result == 1) {
                        EXPECT_EQ(c.kind, kKernOpBitmap);
                        EXPECT_EQ(flictest::ReadFile(path), deleted);
                    }
                });
            EXPECT_GT(runs, 10);
        }
    }
}

} // namespace
