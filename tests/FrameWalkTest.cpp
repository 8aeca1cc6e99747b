// The frame walk behind flic info: what it tells of damaged files and of
// the slips of real writers that the module forgives, from headers, settled
// by the pages the module loads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flic/Format.h"
#include "flic/ModuleBridge/FrameWalk.h"
#include "support/TestSupport.h"

namespace {

using flictest::Bytes;
using flictest::Chunk;
using flictest::Frame;
using flictest::Set32;

Bytes Page(const flictest::TestImage& image) {
    return Frame(
        {Chunk(kChunkColor256, flictest::FullPaletteBody(image.palette)),
         Chunk(kChunkByteRun, flictest::ByteRunBody(image.pixels, image.width, image.height))});
}

FrameWalk Walk(const Bytes& bytes) {
    flictest::TempDir dir;
    std::string path = dir.Path("walked.flc");
    flictest::WriteFile(path, bytes);
    FrameWalk walk;
    std::string error;
    EXPECT_TRUE(WalkFrames(path, walk, error)) << error;
    int32_t loaded = 0, failure = 1;
    for (const flictest::LoadedPage& page : flictest::LoadAllPages(path)) {
        if (page.result != 1) {
            failure = page.result;
            break;
        }
        ++loaded;
    }
    SettleByLoads(walk, loaded, failure, "code " + std::to_string(failure));
    return walk;
}

TEST(FrameWalk, TellsWhereTheFramesStopAndWhatTheModuleForgives) {
    flictest::TestImage image = flictest::PatternImage(8, 4, 3);
    Bytes whole = flictest::SimpleFlc({image, image, image, image});
    const size_t second = 128 + flictest::Get32(whole, 128);
    const size_t third = second + flictest::Get32(whole, second);
    flictest::HeaderFields fields;
    // A last frame, and its last chunk, whose sizes count a pad byte that
    // the file leaves out: the page loads.
    Bytes padded = flictest::Flic(fields, {Page(image)});
    const size_t lastChunk = 128 + 16 + flictest::Get32(padded, 128 + 16);
    padded[128] += 1;
    padded[lastChunk] += 1;
    flictest::HeaderFields depthZero = fields;
    depthZero.depth = 0;
    flictest::HeaderFields largeFli = fields;
    largeFli.magic = kMagicFli;
    largeFli.width = 640;
    largeFli.height = 480;
    // Packets that claim colours the chunk does not hold, in two frames.
    Bytes shortPacket = {1, 0, 0, 5, 1, 2, 3, 4, 5, 6};
    Bytes pastChunk =
        flictest::Flic(fields, {Page(image), Frame({Chunk(kChunkColor256, shortPacket)}),
                                Frame({Chunk(kChunkColor256, shortPacket)})});
    Bytes brokenChain = whole;
    brokenChain[third] = 8; // page 3's frame is shorter than its header
    brokenChain[third + 1] = brokenChain[third + 2] = brokenChain[third + 3] = 0;
    Bytes unknownChunk = flictest::Flic(fields, {Page(image), Frame({Chunk(99, {1, 2})})});
    // Frame headers that hold, and page 3's delta with an opcode no writer
    // puts (01): the load fails there.
    Bytes badOpcode = flictest::Flic(fields, {Page(image), Page(image),
                                              Frame({Chunk(kChunkDeltaFlc, {1, 0, 1, 0x40})}),
                                              Page(image)});
    // Cut inside the last page's image, with every header in the file.
    Bytes lastPages = flictest::Flic(fields, {Page(image), Page(image)});
    Bytes imageCut(lastPages.begin(), lastPages.end() - 5);
    // A 1989 writer's last chunk counts a pad byte its frame leaves out.
    Bytes padByte = flictest::Flic(fields, {Page(image), Page(image)});
    const size_t secondImage = 128 + flictest::Get32(padByte, 128) + 16 + 778;
    Set32(padByte, secondImage, flictest::Get32(padByte, secondImage) + 1);
    // FLI_COPY sizes 4 short of the image that their frames hold.
    Bytes copyFrame = Frame({Chunk(kChunkFliCopy, image.pixels)});
    Set32(copyFrame, 16, 6 + 32 - 4);
    Bytes shortCopies = flictest::Flic(fields, {Page(image), copyFrame, copyFrame});
    // A strategy game's units: loop-back frames past the pages counted.
    Bytes loopBack = whole;
    for (int i = 0; i < 8; ++i) flictest::Append(loopBack, Frame({Chunk(kChunkDeltaFlc, {0, 0})}));
    struct Case {
        const char* name;
        Bytes bytes;
        int32_t readablePages;
        std::string damage;
        std::vector<std::string> repairs;
    };
    const std::vector<Case> cases = {
        {"whole", whole, 4, "", {}},
        {"cut in page 3's header", Bytes(whole.begin(), whole.begin() + long(third + 10)), 2,
         "cut short at page 3 of 4", {}},
        {"cut in page 2's chunk", Bytes(whole.begin(), whole.begin() + long(second + 40)), 1,
         "cut short at page 2 of 4", {}},
        {"a pad byte short", padded, 1, "", {}},
        {"broken chain", brokenChain, 2, "broken frame chain at page 3 of 4", {}},
        {"unknown chunk", unknownChunk, 1, "broken frame chain at page 2 of 2", {}},
        {"depth 0", flictest::Flic(depthZero, {Page(image)}), 1, "", {"depth 0 read as 8"}},
        {"large FLI", flictest::Flic(largeFli, {Frame({})}), 1, "",
         {"FLI file of 640 x 480 pixels, larger than 320 x 200"}},
        {"palette packets past their chunk", pastChunk, 3, "",
         {"palette packets past the end of their chunk in 2 frames, the first at page 2"}},
        {"a page that fails to decode", badOpcode, 2, "page 3 of 4 fails to decode (code -9)", {}},
        {"cut in the last page's image", imageCut, 1, "cut short at page 2 of 2", {}},
        {"last chunk a pad byte past its frame", padByte, 2, "",
         {"last chunk past the end of its frame at page 2"}},
        {"FLI_COPY sizes short of their images", shortCopies, 3, "",
         {"FLI_COPY chunk shorter than its image in 2 frames, the first at page 2"}},
        {"frames past the header's count", loopBack, 4, "",
         {"9 frames follow page 4, the last page the header counts"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FrameWalk walk = Walk(test.bytes);
        EXPECT_EQ(walk.readablePages, test.readablePages);
        EXPECT_EQ(walk.damage, test.damage);
        EXPECT_EQ(walk.repairs, test.repairs);
    }
}

// What info --frames tells of each frame, from its chunks' bytes alone: the
// palette entries its packets carry and the rows its image chunks write a
// pixel to, read by the rules of the module's decoders.
TEST(FrameWalk, RecordsEachFramesChunksAndWhatTheyChange) {
    flictest::TestImage image = flictest::PatternImage(8, 6, 9);
    flictest::HeaderFields fields;
    fields.width = 8;
    fields.height = 6;
    fields.frames = 6; // the last frame given is the ring frame
    // COLOR_64: 10 entries from 10, then 2 more after a skip of 5 (25, 26).
    const Bytes color64 = flictest::PaletteBody(
        {{10, Bytes(30, 1)}, {5, Bytes(6, 2)}});
    // DELTA_FLC, 3 lines: skip 2 rows, a packet at row 2; a last-byte word
    // alone (row 3); a bare zero word, which changes nothing.
    const Bytes deltaFlc = {3, 0, 0xFE, 0xFF, 1, 0, 1, 1, 7, 7, 5, 0x80, 0, 0, 0, 0};
    // DELTA_FLI from row 1, 3 lines: no packet; a literal of 2 (row 2); a
    // run placed past the row's end (skip 200), which changes nothing.
    const Bytes deltaFli = {1, 0, 3, 0, 0, 1, 0, 2, 4, 4, 1, 200, 0xFD, 9};
    // DELTA_FLC of 5 lines whose body ends after the first: the rows up to there.
    const Bytes cutDelta = {5, 0, 1, 0, 0, 1, 3, 3};
    // A line below the image: the decoder would refuse the chunk there.
    const Bytes belowImage = {2, 0, 0xFA, 0xFF, 1, 0, 0, 1, 1, 1};
    Bytes bytes = flictest::Flic(
        fields,
        {Frame({Chunk(kChunkStamp, {0}),
                Chunk(kChunkColor256, flictest::FullPaletteBody(image.palette)),
                Chunk(kChunkByteRun, flictest::ByteRunBody(image.pixels, 8, 6))}),
         Frame({Chunk(kChunkColor64, color64), Chunk(kChunkDeltaFlc, deltaFlc)}),
         Frame({Chunk(kChunkDeltaFli, deltaFli)}), Frame({Chunk(kChunkBlack, {})}),
         Frame({Chunk(kChunkDeltaFlc, cutDelta)}), Frame({Chunk(kChunkDeltaFlc, belowImage)}),
         Frame({Chunk(kChunkFliCopy, image.pixels)})});
    flictest::TempDir dir;
    flictest::WriteFile(dir.Path("frames.flc"), bytes);
    FrameWalk walk;
    std::string error;
    ASSERT_TRUE(WalkFrames(dir.Path("frames.flc"), walk, error, true)) << error;
    ASSERT_EQ(walk.frames.size(), 7u);
    struct Expected {
        int32_t page;
        std::vector<uint16_t> chunks;
        std::vector<Span> entries;
        std::vector<Span> rows;
    };
    const std::vector<Expected> expected = {
        {1, {kChunkStamp, kChunkColor256, kChunkByteRun}, {{0, 255}}, {{0, 5}}},
        {2, {kChunkColor64, kChunkDeltaFlc}, {{10, 19}, {25, 26}}, {{2, 3}}},
        {3, {kChunkDeltaFli}, {}, {{2, 2}}},
        {4, {kChunkBlack}, {}, {{0, 5}}},
        {5, {kChunkDeltaFlc}, {}, {{0, 0}}},
        {6, {kChunkDeltaFlc}, {}, {}},
        {0, {kChunkFliCopy}, {}, {{0, 5}}},
    };
    uint64_t offset = 128;
    for (size_t f = 0; f < expected.size(); ++f) {
        SCOPED_TRACE(f);
        const FrameRecord& frame = walk.frames[f];
        EXPECT_EQ(frame.page, expected[f].page);
        EXPECT_EQ(frame.offset, offset);
        EXPECT_EQ(frame.size, flictest::Get32(bytes, size_t(offset)));
        EXPECT_EQ(frame.type, kFrameTypeFrame);
        std::vector<uint16_t> types;
        uint64_t chunk = offset + 16;
        for (const ChunkRecord& record : frame.chunks) {
            types.push_back(record.type);
            EXPECT_EQ(record.offset, chunk);
            EXPECT_EQ(record.size, flictest::Get32(bytes, size_t(chunk)));
            chunk += record.size;
        }
        EXPECT_EQ(types, expected[f].chunks);
        EXPECT_EQ(frame.paletteEntries, expected[f].entries);
        EXPECT_EQ(frame.rows, expected[f].rows);
        offset += frame.size;
    }
    EXPECT_STREQ(flicChunkName(kChunkDeltaFli), "DELTA_FLI");
    EXPECT_STREQ(flicChunkName(kChunkStamp), "PSTAMP");
    EXPECT_EQ(flicChunkName(14), nullptr);
}

// Frames that real writers slipped on are recorded as the frame reader
// reads them: a last chunk whose size runs past its frame ends with the
// frame, and a delta's body reaches to the frame's end, whatever its size
// says, so its rows are found from the bytes its frame holds.
TEST(FrameWalk, RecordsFramesAsTheFrameReaderReadsThem) {
    flictest::TestImage image = flictest::PatternImage(8, 6, 4);
    flictest::HeaderFields fields;
    fields.width = 8;
    fields.height = 6;
    // DELTA_FLC of 2 lines: a packet at row 0, then skip 3 rows and a packet
    // at row 4.
    const Bytes delta = {2, 0, 1, 0, 0, 1, 5, 5, 0xFD, 0xFF, 1, 0, 2, 1, 6, 6};
    // Its size says 4 bytes of body, 12 short; its frame holds them all.
    Bytes shortDelta = Frame({Chunk(kChunkDeltaFlc, delta)});
    Set32(shortDelta, 16, 6 + 4);
    // A last palette chunk whose size counts 3 bytes the frame leaves out.
    Bytes pastFrame = Frame({Chunk(kChunkDeltaFlc, {1, 0, 1, 0, 0, 1, 9, 9}),
                             Chunk(kChunkColor256, flictest::PaletteBody({{7, Bytes(3, 1)}}))});
    const size_t palette = 16 + 6 + 8;
    Set32(pastFrame, palette, flictest::Get32(pastFrame, palette) + 3);
    Bytes bytes = flictest::Flic(fields, {Page(image), shortDelta, pastFrame});
    flictest::TempDir dir;
    flictest::WriteFile(dir.Path("slips.flc"), bytes);
    FrameWalk walk;
    std::string error;
    ASSERT_TRUE(WalkFrames(dir.Path("slips.flc"), walk, error, true)) << error;
    ASSERT_GE(walk.frames.size(), 3u);
    const FrameRecord& second = walk.frames[1];
    ASSERT_EQ(second.chunks.size(), 1u);
    EXPECT_EQ(second.chunks[0].size, 10u); // the size it says: the next chunk would start there
    EXPECT_EQ(second.rows, (std::vector<Span>{{0, 0}, {4, 4}}));
    const FrameRecord& third = walk.frames[2];
    ASSERT_EQ(third.chunks.size(), 2u);
    const uint64_t frameEnd = third.offset + third.size;
    EXPECT_EQ(third.chunks[1].offset + third.chunks[1].size, frameEnd);
    EXPECT_EQ(third.paletteEntries, (std::vector<Span>{{7, 7}}));
    EXPECT_EQ(third.rows, (std::vector<Span>{{0, 0}}));
    EXPECT_EQ(walk.repairs, std::vector<std::string>{"last chunk past the end of its frame at "
                                                     "page 3"});
}

} // namespace
