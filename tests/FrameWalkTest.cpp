// The frame walk behind flic info: what it tells of damaged files and of
// the slips of real writers that the module forgives, from headers, settled
// by the pages the module loads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flic/ModuleBridge/FrameWalk.h"
#include "support/TestSupport.h"

namespace {

using flictest::Bytes;
using flictest::Chunk;
using flictest::Frame;

constexpr uint16_t kColor256 = 4, kDeltaFlc = 7, kByteRun = 15, kFliCopy = 16;

Bytes Page(const flictest::TestImage& image) {
    return Frame({Chunk(kColor256, flictest::FullPaletteBody(image.palette)),
                  Chunk(kByteRun, flictest::ByteRunBody(image.pixels, image.width, image.height))});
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

void Set32(Bytes& file, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) file[at + size_t(i)] = uint8_t(value >> (8 * i));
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
    largeFli.magic = 0xAF11;
    largeFli.width = 640;
    largeFli.height = 480;
    // Packets that claim colours the chunk does not hold, in two frames.
    Bytes shortPacket = {1, 0, 0, 5, 1, 2, 3, 4, 5, 6};
    Bytes pastChunk = flictest::Flic(fields, {Page(image), Frame({Chunk(kColor256, shortPacket)}),
                                             Frame({Chunk(kColor256, shortPacket)})});
    Bytes brokenChain = whole;
    brokenChain[third] = 8; // page 3's frame is shorter than its header
    brokenChain[third + 1] = brokenChain[third + 2] = brokenChain[third + 3] = 0;
    Bytes unknownChunk = flictest::Flic(fields, {Page(image), Frame({Chunk(99, {1, 2})})});
    // Frame headers that hold, and page 3's delta with an opcode no writer
    // puts (01): the load fails there.
    Bytes badOpcode = flictest::Flic(fields, {Page(image), Page(image),
                                              Frame({Chunk(kDeltaFlc, {1, 0, 1, 0x40})}),
                                              Page(image)});
    // Cut inside the last page's image, with every header in the file.
    Bytes lastPages = flictest::Flic(fields, {Page(image), Page(image)});
    Bytes imageCut(lastPages.begin(), lastPages.end() - 5);
    // A 1989 writer's last chunk counts a pad byte its frame leaves out.
    Bytes padByte = flictest::Flic(fields, {Page(image), Page(image)});
    const size_t secondImage = 128 + flictest::Get32(padByte, 128) + 16 + 778;
    Set32(padByte, secondImage, flictest::Get32(padByte, secondImage) + 1);
    // FLI_COPY sizes 4 short of the image that their frames hold.
    Bytes copyFrame = Frame({Chunk(kFliCopy, image.pixels)});
    Set32(copyFrame, 16, 6 + 32 - 4);
    Bytes shortCopies = flictest::Flic(fields, {Page(image), copyFrame, copyFrame});
    // A strategy game's units: loop-back frames past the pages counted.
    Bytes loopBack = whole;
    for (int i = 0; i < 8; ++i) flictest::Append(loopBack, Frame({Chunk(kDeltaFlc, {0, 0})}));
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

} // namespace
