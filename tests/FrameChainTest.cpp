// The frame chain every edit checks first: which chains pass (the shapes
// real files have) and which are refused with what, and that each edit
// refuses a broken one before it changes anything or calls begin.
#include <gtest/gtest.h>

#include "EditSupport.h"

namespace {

using edittest::Frames;
using flictest::Bytes;
using flictest::Chunk;
using flictest::Frame;
using flictest::Set16;
using flictest::Set32;

// Three 8 × 4 pages and a ring frame; each page frame holds a COLOR_256
// and a BYTE_RUN chunk.
Bytes ThreePages() { return flictest::SimpleFlc(edittest::Pictures(3, 8, 4)); }

Bytes WithoutRing() {
    Bytes file = ThreePages();
    file.resize(Frames(file).back().offset);
    return file;
}

struct ChainCase {
    const char* name;
    Bytes file;
    int32_t expected;
};

std::vector<ChainCase> ChainCases() {
    const Bytes three = ThreePages();
    const std::vector<edittest::FrameInfo> frames = Frames(three);
    const size_t second = frames[1].offset;      // page 2's frame
    const size_t secondChunk = second + 16;      // its COLOR_256 chunk
    const size_t secondImage = secondChunk + 778; // its BYTE_RUN chunk
    auto changed = [&](auto&& change) {
        Bytes file = three;
        change(file);
        return file;
    };
    std::vector<ChainCase> cases;

    // Chains real files have.
    cases.push_back({"pages and a ring frame", three, 1});
    cases.push_back({"no ring frame", WithoutRing(), 1});
    Bytes lastShort = WithoutRing();
    Set32(lastShort, frames[2].offset, frames[2].size + 1);
    cases.push_back({"the last page's frame a byte past the end, no ring", lastShort, 1});
    cases.push_back({"the ring frame a byte past the end",
                     changed([](Bytes& file) { file.pop_back(); }), 1});
    // Read as ending with its frame, as a 1989 writer's pad byte has it.
    cases.push_back({"the last subchunk a byte past its frame",
                     changed([&](Bytes& file) {
                         Set32(file, secondImage, flictest::Get32(file, secondImage) + 1);
                     }),
                     1});
    Bytes cutInBody = WithoutRing();
    cutInBody.resize(cutInBody.size() - 20);
    cases.push_back({"cut inside the last page's image", cutInBody, 1});
    cases.push_back({"frames of no subchunks",
                     flictest::Flic(flictest::HeaderFields{}, {Frame({}), Frame({}), Frame({})}), 1});
    flictest::HeaderFields atZero;
    atZero.firstFrameOffset = 0;
    atZero.frames = 2;
    cases.push_back({"a prefix chunk after the header",
                     flictest::Flic(atZero, {flictest::RawFrame(kFrameTypePrefix, Bytes(12)),
                                             frames[0].bytes, frames[3].bytes}),
                     1});
    cases.push_back({"bytes behind the ring frame",
                     changed([](Bytes& file) { file.insert(file.end(), 40, 'x'); }), 1});
    // No edit reads the ring frame: it is written again, written over or
    // moved as it stands.
    Bytes ringCut = WithoutRing();
    ringCut.insert(ringCut.end(), 5, 0);
    cases.push_back({"a ring frame header cut short", ringCut, 1});
    cases.push_back({"a ring frame of size 0, as a failed save leaves it",
                     changed([&](Bytes& file) { Set32(file, frames[3].offset, 0); }), 1});
    flictest::HeaderFields foreign;
    foreign.frames = 2;
    cases.push_back({"a foreign frame-level chunk",
                     flictest::Flic(foreign, {frames[0].bytes, flictest::RawFrame(0x1234, Bytes(9)),
                                              frames[3].bytes}),
                     1});
    cases.push_back({"no pages", flictest::Flic(flictest::HeaderFields{}, {}), 1});

    // Cut short: the walk leaves the file.
    cases.push_back({"more pages counted than there are",
                     changed([](Bytes& file) { Set16(file, 6, 5); }), -7});
    Bytes cut = three;
    cut.resize(second + 20);
    cases.push_back({"cut inside page 2's frame", cut, -7});
    Bytes headerCut = WithoutRing();
    headerCut.resize(frames[2].offset + 16 + 778 + 3);
    cases.push_back({"cut inside the last page's second subchunk header", headerCut, -7});

    // Chains the walk and the player would read apart, or cannot play.
    cases.push_back({"a frame smaller than its header",
                     changed([&](Bytes& file) { Set32(file, second, 8); }), -9});
    cases.push_back({"subchunks counted past the frame",
                     changed([&](Bytes& file) { Set16(file, second + 6, 3); }), -9});
    cases.push_back({"a subchunk smaller than its header",
                     changed([&](Bytes& file) { Set32(file, secondChunk, 3); }), -9});
    cases.push_back({"a subchunk before the last past its frame",
                     changed([&](Bytes& file) { Set32(file, secondChunk, frames[1].size); }),
                     -9});
    cases.push_back({"a subchunk type the player does not know",
                     changed([&](Bytes& file) { Set16(file, secondImage + 4, 14); }), -9});
    // Frame 0 at 144 is a prefix chunk, which the player steps over as if
    // it stood at 128: back to itself. Every page then plays as the blank
    // prefix, and an edit of page 2, found behind it, would never show.
    flictest::HeaderFields behind;
    behind.firstFrameOffset = 144;
    behind.frames = 2;
    Bytes prefixElsewhere = flictest::Flic(
        behind, {Frame({}), flictest::RawFrame(kFrameTypePrefix, {}), frames[0].bytes,
                 frames[3].bytes});
    cases.push_back({"a prefix chunk away from the header", prefixElsewhere, -9});
    return cases;
}

class FrameChainTest : public edittest::LeakCheckedTest {};

TEST_F(FrameChainTest, SoundChainsPassBrokenOnesAreRefused) {
    for (const ChainCase& c : ChainCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.file);
        const int32_t file = kernFileOpen(path.c_str(), kKernOpenRead, kKernPermitRead);
        ASSERT_GE(file, 0);
        FlicHeader header;
        ASSERT_EQ(ReadFlicHeader(file, &header), 1);
        EXPECT_EQ(CheckFrameChain(file, &header, header.frames), c.expected);
        kernFileClose(file);
    }
}

TEST_F(FrameChainTest, EditsRefuseABrokenChainBeforeAnythingChanges) {
    const flictest::TestImage picture = flictest::PatternImage(8, 4, 70);
    for (const ChainCase& c : ChainCases()) {
        if (c.expected == 1) continue;
        SCOPED_TRACE(c.name);
        const struct {
            const char* name;
            uint32_t options;
            uint32_t flags;
            int32_t page;
        } saves[] = {{"append", 0, kSaveFlagAppend, 4},
                     {"append compact", kSaveOptionCompact, kSaveFlagAppend, 4},
                     {"insert", kSaveOptionInsert, 0, 1},
                     {"replace", kSaveOptionReplace, 0, 2}};
        for (const auto& save : saves) {
            SCOPED_TRACE(save.name);
            const std::string path = Write(c.file);
            flictest::SaveHost host(picture);
            EXPECT_EQ(host.Save(path, save.options, save.page, nullptr, save.flags), c.expected);
            EXPECT_EQ(host.beginCalls, 0);
            EXPECT_EQ(flictest::ReadFile(path), c.file);
        }
        for (int32_t page : {1, 2}) {
            SCOPED_TRACE("delete page " + std::to_string(page));
            const std::string path = Write(c.file);
            DeletePageRequest request{path.c_str(), page, 0};
            EXPECT_EQ(fltDeletePage(&request), c.expected);
            EXPECT_EQ(flictest::ReadFile(path), c.file);
        }
    }
}

TEST_F(FrameChainTest, AnAppendThatBeginMakesOfAReplaceChecksEveryPage) {
    // Replacing the only page relies on no frame; the append begin turns it
    // into relies on that page's, here a prefix chunk away from the header
    // that the player steps over back onto itself: the page appended would
    // never show.
    flictest::HeaderFields fields;
    fields.firstFrameOffset = 144;
    fields.frames = 1;
    const Bytes file =
        flictest::Flic(fields, {Frame({}), flictest::RawFrame(kFrameTypePrefix, {})});
    const std::string path = Write(file);
    flictest::SaveHost host(flictest::PatternImage(8, 4, 72));
    host.beginSetsFlags = kSaveFlagAppend;
    EXPECT_EQ(host.Save(path, kSaveOptionReplace, 1), -9);
    EXPECT_EQ(host.beginCalls, 1);
    EXPECT_EQ(host.endCalls, 1);
    EXPECT_EQ(flictest::ReadFile(path), file);
}

TEST_F(FrameChainTest, EditsThatWriteTheRingFrameAgainFailBeforeTheyWrite) {
    // An edit of page 1 leads the ring frame from the last page, replacing
    // the last page leads it to page 1: both pages play, and the ring frame
    // finds its place, before anything is written. Headers alone pass.
    const Bytes plain = WithoutRing();
    const std::vector<edittest::FrameInfo> frames = Frames(plain);
    // BYTE_RUN runs of count 0 place nothing: the image needs more bytes
    // than its frame holds.
    auto imagePastFrame = [&](size_t frame) {
        Bytes file = plain;
        const size_t body = frames[frame].offset + 16 + 778 + 6;
        std::fill(file.begin() + long(body), file.begin() + long(frames[frame].offset +
                                                                  frames[frame].size),
                  0);
        return file;
    };
    Bytes lastFar = plain;
    Set32(lastFar, frames[2].offset, frames[2].size + 100);
    enum class EditKind { kReplace, kInsert, kDelete };
    const struct {
        const char* name;
        Bytes file;
        std::vector<std::pair<EditKind, int32_t>> edits;
    } cases[] = {
        {"the last page's image past its frame",
         imagePastFrame(2),
         {{EditKind::kReplace, 1}, {EditKind::kInsert, 1}, {EditKind::kDelete, 1}}},
        {"the last page's frame 100 bytes past the end",
         lastFar,
         {{EditKind::kReplace, 1}, {EditKind::kInsert, 1}, {EditKind::kDelete, 1}}},
        {"page 1's image past its frame", imagePastFrame(0), {{EditKind::kReplace, 3}}},
    };
    const flictest::TestImage picture = flictest::PatternImage(8, 4, 73);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto [kind, page] : c.edits) {
            for (uint32_t compact : {0u, uint32_t(kSaveOptionCompact)}) {
                if (kind == EditKind::kDelete && compact) continue; // no encoding to choose
                static const char* const kNames[] = {"replace", "insert", "delete"};
                SCOPED_TRACE(std::string(kNames[int(kind)]) + " page " + std::to_string(page) +
                             (compact ? " compact" : ""));
                const std::string path = Write(c.file);
                int32_t result = 0;
                if (kind == EditKind::kDelete) {
                    DeletePageRequest request{path.c_str(), page, 0};
                    result = fltDeletePage(&request);
                } else {
                    flictest::SaveHost host(picture);
                    const uint32_t option =
                        kind == EditKind::kReplace ? kSaveOptionReplace : kSaveOptionInsert;
                    result = host.Save(path, option | compact, page);
                }
                EXPECT_EQ(result, -7);
                EXPECT_EQ(flictest::ReadFile(path), c.file);
            }
        }
    }
}

// Files with the slips of real writers that loads forgive: every edit
// reads their pages as a load does and gives the page sequence it should;
// no page before or after the edit changes.
TEST_F(FrameChainTest, EditsReadTheSlipsOfRealWritersAsLoadsDo) {
    const std::vector<flictest::TestImage> pages = edittest::Pictures(3, 8, 4);
    const Bytes three = ThreePages();
    const std::vector<edittest::FrameInfo> frames = Frames(three);
    const size_t lastImage = frames[2].offset + 16 + 778;
    // The last page's image chunk counts a pad byte its frame leaves out.
    Bytes padded = three;
    Set32(padded, lastImage, flictest::Get32(padded, lastImage) + 1);
    Bytes paddedNoRing = WithoutRing();
    Set32(paddedNoRing, lastImage, flictest::Get32(paddedNoRing, lastImage) + 1);
    // The last page stored whole, its FLI_COPY size 2 bytes short.
    flictest::HeaderFields threePages;
    threePages.frames = 3;
    Bytes shortCopy = flictest::Flic(
        threePages,
        {frames[0].bytes, frames[1].bytes,
         Frame({Chunk(kChunkColor256, flictest::FullPaletteBody(pages[2].palette)),
                Chunk(kChunkFliCopy, pages[2].pixels)}),
         frames[3].bytes});
    Set32(shortCopy, frames[2].offset + 16 + 778, 6 + 32 - 2);
    // Loop-back frames past the header's count.
    Bytes loopBack = three;
    for (int i = 0; i < 8; ++i) flictest::Append(loopBack, frames[3].bytes);
    const struct {
        const char* name;
        Bytes file;
        bool ring; // edits that leave the ring frame alone leave one
    } files[] = {{"last chunk a byte past its frame", padded, true},
                 {"the same without a ring frame", paddedNoRing, false},
                 {"FLI_COPY size short of its image", shortCopy, true},
                 {"frames past the header's count", loopBack, true}};
    const flictest::TestImage picture = flictest::PatternImage(8, 4, 74);
    const struct {
        const char* name;
        uint32_t options; // 0 with page 0: delete
        int32_t page;
        std::vector<int> expected; // old page numbers; 0 is the picture
    } edits[] = {
        {"append", 0, 4, {1, 2, 3, 0}},
        {"append compact", kSaveOptionCompact, 4, {1, 2, 3, 0}},
        {"insert at page 1", kSaveOptionInsert, 1, {0, 1, 2, 3}},
        {"insert at page 3", kSaveOptionInsert, 3, {1, 2, 0, 3}},
        {"replace page 3", kSaveOptionReplace, 3, {1, 2, 0}},
        {"replace page 2", kSaveOptionReplace | kSaveOptionCompact, 2, {1, 0, 3}},
        {"delete page 1", 0, -1, {2, 3}},
        {"delete page 2", 0, -2, {1, 3}},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        edittest::ExpectPages(Write(file.file), pages);
        for (const auto& edit : edits) {
            SCOPED_TRACE(edit.name);
            const std::string path = Write(file.file);
            if (edit.page < 0) {
                DeletePageRequest request{path.c_str(), -edit.page, 0};
                ASSERT_EQ(fltDeletePage(&request), 1);
            } else {
                flictest::SaveHost host(picture);
                ASSERT_EQ(host.Save(path, edit.options, edit.page), 1);
            }
            std::vector<flictest::TestImage> expected;
            for (int p : edit.expected) expected.push_back(p ? pages[size_t(p - 1)] : picture);
            edittest::ExpectPages(path, expected);
            if (file.ring) ExpectRingLeadsToFirstPage(path);
        }
    }
}

TEST_F(FrameChainTest, ADamagedLastPageCanBeDeletedOrReplaced) {
    // Neither reads the last page's frame: its damage does not stand in the
    // way, and the pages before it keep what they show.
    const std::vector<flictest::TestImage> pages = edittest::Pictures(3, 8, 4);
    const flictest::TestImage picture = flictest::PatternImage(8, 4, 71);
    Bytes damaged = WithoutRing();
    Set16(damaged, Frames(damaged)[2].offset + 16 + 4, 14); // a type the player does not know
    const std::string deleted = Write(damaged);
    DeletePageRequest request{deleted.c_str(), 3, 0};
    ASSERT_EQ(fltDeletePage(&request), 1);
    edittest::ExpectPages(deleted, {pages[0], pages[1]});

    const std::string replaced = Write(damaged);
    flictest::SaveHost host(picture);
    ASSERT_EQ(host.Save(replaced, kSaveOptionReplace, 3), 1);
    edittest::ExpectPages(replaced, {pages[0], pages[1], picture});
    ExpectRingLeadsToFirstPage(replaced);
}

} // namespace
