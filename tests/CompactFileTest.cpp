// Compact files: the same pages with or without the compact option, frames
// that carry only what changed and only chunks their kind of file holds,
// edits that store whole frames and the page after a delete as every other
// edit does, and the same bytes as ever, on one thread or on workers.
#include <cstring>
#include <set>
#include <utility>

#include "EditSupport.h"
#include "WriterFixtures.h"

namespace {

using namespace writertest;
using edittest::Frames;

// An animation of small moves: a band that slides, a patch that changes
// on odd columns, a page left as it was, a page whose palette changes in
// a few entries, and a page that changes everywhere.
std::vector<TestImage> SmallMoves(int32_t width, int32_t height, int32_t count) {
    std::vector<TestImage> pages{flictest::PatternImage(width, height, 3)};
    Random random(uint32_t(width * 31 + height));
    for (int32_t p = 1; p < count; ++p) {
        TestImage page = pages.back();
        switch (p % 5) {
        case 0: // left as it was
            break;
        case 1: // a few palette entries
            for (int entry : {3, 4, 5, 200}) page.palette[size_t(3 * entry)] ^= uint8_t(p * 8);
            break;
        case 4: // everywhere
            for (uint8_t& pixel : page.pixels) pixel = uint8_t(random.Next());
            break;
        default: // a slid band and a patch from an odd column
            for (int32_t y = 0; y < height; y += 3)
                page.pixels[size_t(y) * width + size_t((p * 7 + y) % width)] = uint8_t(p);
            for (int32_t y = height / 3; y < height / 2; ++y)
                for (int32_t x = 1; x < width && x < 6; x += 2)
                    page.pixels[size_t(y) * width + size_t(x)] ^= 0x11;
        }
        pages.push_back(page);
    }
    return pages;
}

// Page 1 of a new file, then the others appended, through `remember` and
// on `workers` when given.
std::string CreateFile(const flictest::TempDir& dir, const std::string& name,
                       const std::vector<TestImage>& pages, uint32_t options,
                       FilterData* remember = nullptr, KernWorkers* workers = nullptr) {
    const std::string path = dir.Path(name);
    for (size_t p = 0; p < pages.size(); ++p) {
        flictest::SaveHost host(pages[p]);
        EXPECT_EQ(host.Save(path, options, int32_t(p + 1), nullptr,
                            p == 0 ? 0u : uint32_t(kSaveFlagAppend), remember, workers),
                  1)
            << "page " << p + 1;
    }
    return path;
}

class CompactFileTest : public edittest::LeakCheckedTest {};

TEST_F(CompactFileTest, PagesAreTheSameWithOrWithoutTheOption) {
    for (auto [width, height] : {std::pair{40, 12}, std::pair{33, 9}, std::pair{2, 3}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const std::vector<TestImage> pages = SmallMoves(width, height, 12);
        const std::string plain = CreateFile(dir_, "plain.flc", pages, 0);
        const std::string compact = CreateFile(dir_, "compact.flc", pages, kSaveOptionCompact);
        edittest::ExpectPages(plain, pages);
        edittest::ExpectPages(compact, pages);
        ExpectRingLeadsToFirstPage(compact);
        const Bytes small = flictest::ReadFile(compact);
        edittest::ExpectHeader(small, uint16_t(pages.size()), uint32_t(Frames(small)[1].offset));
        EXPECT_LT(small.size(), flictest::ReadFile(plain).size());
        std::remove(plain.c_str());
        std::remove(compact.c_str());
    }
}

TEST_F(CompactFileTest, FramesCarryOnlyWhatChanged) {
    const int32_t width = 64, height = 20;
    const TestImage first = flictest::PatternImage(width, height, 9);
    TestImage same = first, recoloured = first;
    for (int entry : {10, 11, 12, 40}) recoloured.palette[size_t(3 * entry + 1)] ^= 0x40;
    TestImage oddPatch = recoloured;
    for (int32_t y = 4; y < 9; ++y)
        for (int32_t x = 3; x < 30; x += 4) oddPatch.pixels[size_t(y * width + x)] ^= 0x3C;
    TestImage flat = oddPatch;
    std::fill(flat.pixels.begin(), flat.pixels.end(), uint8_t(7));
    const std::string path = CreateFile(dir_, "small.flc", {first, same, recoloured, oddPatch, flat},
                                        kSaveOptionCompact);
    const Bytes file = flictest::ReadFile(path);
    const std::vector<edittest::FrameInfo> frames = Frames(file);
    ASSERT_EQ(frames.size(), 6u);
    // Nothing changed: no palette, a byte delta of no lines (10 bytes).
    EXPECT_EQ(frames[1].types, (std::vector<uint16_t>{kChunkDeltaFli}));
    EXPECT_EQ(frames[1].size, 16u + 10u);
    // Four entries from 10 to 40: a COLOR_256 of one packet that carries
    // entries 10 to 40, 6 + 2 + 2 + 31 x 3 bytes and a pad, and no image
    // change.
    EXPECT_EQ(frames[2].types, (std::vector<uint16_t>{kChunkColor256, kChunkDeltaFli}));
    const size_t palette = frames[2].offset + 16;
    EXPECT_EQ(flictest::Get32(file, palette), 104u);
    EXPECT_EQ(flictest::Get16(file, palette + 6), 1u); // packets
    EXPECT_EQ(file[palette + 8], 10u);                 // skip
    EXPECT_EQ(file[palette + 9], 31u);                 // count
    // Bytes changed one column in every four: a byte delta beats words.
    EXPECT_EQ(frames[3].types, (std::vector<uint16_t>{kChunkDeltaFli}));
    // One colour everywhere: a BYTE_RUN image.
    EXPECT_EQ(frames[4].types, (std::vector<uint16_t>{kChunkByteRun}));
    // The ring frame puts page 1's colours back along with its pixels.
    EXPECT_EQ(frames[5].types.front(), kChunkColor256);
    edittest::ExpectPages(path, {first, same, recoloured, oddPatch, flat});
    ExpectRingLeadsToFirstPage(path);
}

// Compact frames for an FLI file hold FLI chunk types only: the changed
// palette entries as COLOR_64 (6-bit components, one packet), and a
// DELTA_FLI or BYTE_RUN image. The module and ffmpeg show the pages saved
// and, after the last, page 1 again.
TEST_F(CompactFileTest, FramesForFliFilesHoldFliChunksOnly) {
    for (auto [width, height] : {std::pair{40, 12}, std::pair{33, 9}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        std::vector<TestImage> pages = SmallMoves(width, height, 11);
        // Colours an FLI file can hold: 6-bit components, read as 4 times.
        for (TestImage& page : pages)
            for (uint8_t& component : page.palette) component &= 0xFC;
        Bytes sixBit(kPaletteBytes);
        for (size_t i = 0; i < sixBit.size(); ++i) sixBit[i] = uint8_t(pages[0].palette[i] >> 2);
        flictest::HeaderFields fields;
        fields.magic = kMagicFli;
        fields.width = uint16_t(width);
        fields.height = uint16_t(height);
        const Bytes first = flictest::Frame(
            {flictest::Chunk(kChunkColor64, flictest::FullPaletteBody(sixBit)),
             flictest::Chunk(kChunkByteRun,
                             flictest::ByteRunBody(pages[0].pixels, width, height))});
        KernelFile file;
        const Bytes start = flictest::Flic(fields, {first});
        ASSERT_EQ(kernFileWrite(file.handle, start.data(), int64_t(start.size())),
                  int64_t(start.size()));
        // Each page from the one before, then the ring frame back to page 1.
        for (size_t p = 1; p <= pages.size(); ++p) {
            const TestImage& from = pages[p - 1];
            const TestImage& to = pages[p % pages.size()];
            FrameHeader frame{};
            ASSERT_EQ(WriteSmallestFrame(file.handle, from.pixels.data(), from.palette.data(),
                                         to.pixels.data(), to.palette.data(), uint16_t(width),
                                         uint16_t(height), FrameChunks::kFli, nullptr, &frame),
                      1);
        }
        Bytes bytes = file.Contents();
        const uint32_t size = uint32_t(bytes.size());
        std::memcpy(&bytes[0], &size, 4);
        bytes[6] = uint8_t(pages.size());
        const std::string path = dir_.Path("compact.fli");
        flictest::WriteFile(path, bytes);

        const std::vector<edittest::FrameInfo> frames = Frames(bytes);
        ASSERT_EQ(frames.size(), pages.size() + 1);
        std::set<uint16_t> types;
        for (size_t f = 1; f < frames.size(); ++f) {
            types.insert(frames[f].types.begin(), frames[f].types.end());
            if (frames[f].types.front() == kChunkColor64) {
                EXPECT_EQ(flictest::Get16(frames[f].bytes, 16 + 6), 1u) << "frame " << f;
            }
        }
        EXPECT_EQ(types, (std::set<uint16_t>{kChunkColor64, kChunkDeltaFli, kChunkByteRun}));
        edittest::ExpectPages(path, pages);
        ExpectRingLeadsToFirstPage(path);
        if (!flictest::HaveFfmpeg()) continue;
        const std::vector<flictest::FfmpegFrame> shown =
            flictest::DecodeWithFfmpeg(path, width, height);
        ASSERT_EQ(shown.size(), pages.size() + 1);
        // ffmpeg widens 6-bit components to 8 bits by repeating their top
        // bits, where the module multiplies them by 4: the top six agree.
        auto sixBits = [](Bytes palette) {
            for (uint8_t& component : palette) component >>= 2;
            return palette;
        };
        for (size_t f = 0; f < shown.size(); ++f) {
            const TestImage& page = pages[f % pages.size()];
            EXPECT_EQ(shown[f].pixels, page.pixels) << "ffmpeg, frame " << f;
            EXPECT_EQ(sixBits(shown[f].palette), sixBits(page.palette)) << "ffmpeg, frame " << f;
        }
    }
}

} // namespace

namespace {

using namespace writertest;

class CompactEditTest : public edittest::LeakCheckedTest {};

TEST_F(CompactEditTest, WholeFramesOfEditsAreRunLengthImagesWithTheirWholePalette) {
    const std::vector<TestImage> pages = SmallMoves(48, 16, 6);
    TestImage flat = pages[2];
    std::fill(flat.pixels.begin(), flat.pixels.end(), uint8_t(3));
    TestImage noise = flictest::PatternImage(48, 16, 77);
    Random random(3);
    for (uint8_t& pixel : noise.pixels) pixel = uint8_t(random.Next());
    struct Case {
        const char* name;
        uint32_t options;
        int32_t page;
        TestImage picture;
        std::vector<size_t> order; // pages after the edit, 6 for the new picture
    };
    const Case cases[] = {
        {"replace page 1", kSaveOptionReplace, 1, flat, {6, 1, 2, 3, 4, 5}},
        {"replace page 3", kSaveOptionReplace, 3, flat, {0, 1, 6, 3, 4, 5}},
        {"replace the last page", kSaveOptionReplace, 6, flat, {0, 1, 2, 3, 4, 6}},
        {"insert at page 1", kSaveOptionInsert, 1, noise, {6, 0, 1, 2, 3, 4, 5}},
        {"insert at page 4", kSaveOptionInsert, 4, flat, {0, 1, 2, 6, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = CreateFile(dir_, "edited.flc", pages, kSaveOptionCompact);
        flictest::SaveHost host(c.picture);
        ASSERT_EQ(host.Save(path, c.options | kSaveOptionCompact, c.page), 1);
        std::vector<TestImage> expected;
        for (size_t p : c.order) expected.push_back(p == 6 ? c.picture : pages[p]);
        edittest::ExpectPages(path, expected);
        ExpectRingLeadsToFirstPage(path);
        const Bytes file = flictest::ReadFile(path);
        const std::vector<edittest::FrameInfo> frames = edittest::Frames(file);
        edittest::ExpectHeader(file, uint16_t(expected.size()), uint32_t(frames[1].offset));
        // The new page is whole, with its whole palette, as a BYTE_RUN,
        // noise too; no frame is a FLI_COPY.
        const edittest::FrameInfo& edited = frames[size_t(c.page - 1)];
        EXPECT_EQ(edited.types[edited.types.size() - 2], kChunkColor256);
        EXPECT_EQ(flictest::Get32(edited.bytes, 16), kPaletteChunkSize);
        EXPECT_EQ(edited.types.back(), kChunkByteRun);
        for (const edittest::FrameInfo& frame : frames)
            EXPECT_EQ(std::count(frame.types.begin(), frame.types.end(), kChunkFliCopy), 0);
        std::remove(path.c_str());
    }
}

// A compact delete writes the page after the deleted one as the other
// compact edits write it: as the frame an append of it behind the page
// before writes, or as page 1 as a replace of page 1 writes it. The ring
// frame then leads to the new page 1.
TEST_F(CompactEditTest, DeleteStoresThePageAfterAsTheOtherEditsStoreIt) {
    const std::vector<TestImage> pages = SmallMoves(33, 9, 6);
    for (int32_t page : {1, 2, 5, 6}) {
        SCOPED_TRACE("delete page " + std::to_string(page));
        const std::string path = CreateFile(dir_, "deleted.flc", pages, kSaveOptionCompact);
        DeletePageRequest request{path.c_str(), page, kSaveOptionCompact};
        ASSERT_EQ(fltDeletePage(&request), 1);
        std::vector<TestImage> expected = pages;
        expected.erase(expected.begin() + (page - 1));
        edittest::ExpectPages(path, expected);
        const Bytes file = flictest::ReadFile(path);
        const std::vector<edittest::FrameInfo> frames = edittest::Frames(file);
        edittest::ExpectHeader(file, uint16_t(expected.size()), uint32_t(frames[1].offset));
        if (page == 6) continue; // the last page goes with the ring frame; nothing is written

        ExpectRingLeadsToFirstPage(path);
        Bytes otherEdit;
        if (page == 1) {
            const std::string replaced =
                CreateFile(dir_, "replaced.flc", pages, kSaveOptionCompact);
            flictest::SaveHost host(pages[1]);
            ASSERT_EQ(host.Save(replaced, kSaveOptionReplace | kSaveOptionCompact, 1), 1);
            otherEdit = Frames(flictest::ReadFile(replaced))[0].bytes;
        } else {
            const std::string appended = CreateFile(
                dir_, "appended.flc", {pages[size_t(page - 2)], pages[size_t(page)]},
                kSaveOptionCompact);
            otherEdit = Frames(flictest::ReadFile(appended))[1].bytes;
        }
        EXPECT_EQ(frames[size_t(page - 1)].bytes, otherEdit);
    }
}

} // namespace

namespace {

using namespace writertest;

// Pages as animations hold them, wide enough for gaps past a skip byte: a
// still background of flat stretches and noisy blocks, squares that move
// and change colour, one page of noise and one with new colours.
std::vector<TestImage> MovingSquares(int32_t width, int32_t height, int32_t count) {
    TestImage background = flictest::PatternImage(width, height, 4);
    Random random(11);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const bool noisy = (x / 90 + y / 7) % 4 == 1;
            background.pixels[size_t(y * width + x)] =
                noisy ? uint8_t(random.Below(4)) : uint8_t(x < width / 2 ? 0 : 9);
        }
    std::vector<TestImage> pages;
    for (int32_t p = 0; p < count; ++p) {
        TestImage page = background;
        // On even pages the squares stand on even columns in stripes of two
        // colours (words), on odd pages anywhere in one colour (bytes).
        const bool words = p % 2 == 0;
        for (int32_t s = 0; s < 5; ++s) {
            int32_t left = (s * 137 + p * (s + 3)) % (width - 14);
            if (words) left &= ~1;
            const int32_t top = (s * 5 + p) % (height - 6);
            for (int32_t y = top; y < top + 6; ++y)
                for (int32_t x = left; x < left + 12 + s; ++x)
                    page.pixels[size_t(y * width + x)] =
                        uint8_t(40 + s * 3 + p + (words ? x & 1 : 0));
        }
        if (p == count / 2)
            for (uint8_t& pixel : page.pixels) pixel = uint8_t(random.Next());
        if (p == 3)
            for (int entry : {1, 2, 3, 77}) page.palette[size_t(3 * entry + 2)] ^= 0x5A;
        pages.push_back(page);
    }
    return pages;
}

// The compact encoding lays out its frames as it always did, so that a
// faster encoder cannot drift to other packets of the same size: files
// made by appends and compact edits, by their length and hash. They pin the
// image chunk each frame takes and the packets of its lines, chosen from
// column 0 on.
TEST_F(CompactFileTest, CompactSavesWriteTheSameBytesAsEver) {
    const std::vector<TestImage> pages = MovingSquares(701, 24, 12);
    const std::string path = CreateFile(dir_, "layout.flc", pages, kSaveOptionCompact);
    const Bytes created = flictest::ReadFile(path);
    EXPECT_EQ(created.size(), 32028u);
    EXPECT_EQ(Fnv1a(created), 3469297688728123359ull);
    edittest::ExpectPages(path, pages);
    // Appends that go on from what the last save remembered (its pages, the
    // ring frame's lines) write the same bytes.
    {
        flictest::HeldFilterData remembered;
        const std::string again =
            CreateFile(dir_, "remembered.flc", pages, kSaveOptionCompact, remembered.get());
        EXPECT_TRUE(flictest::ReadFile(again) == created);
    }
    // Every kind of image chunk is among them.
    std::set<uint16_t> types;
    for (const edittest::FrameInfo& frame : Frames(created))
        types.insert(frame.types.begin(), frame.types.end());
    for (uint16_t type : {kChunkDeltaFlc, kChunkDeltaFli, kChunkByteRun, kChunkColor256})
        EXPECT_EQ(types.count(type), 1u) << type;

    flictest::SaveHost replacement(pages[7]), inserted(pages[1]);
    ASSERT_EQ(replacement.Save(path, kSaveOptionReplace | kSaveOptionCompact, 3), 1);
    ASSERT_EQ(inserted.Save(path, kSaveOptionInsert | kSaveOptionCompact, 6), 1);
    DeletePageRequest request{path.c_str(), 9, 0};
    ASSERT_EQ(fltDeletePage(&request), 1);
    const Bytes edited = flictest::ReadFile(path);
    EXPECT_EQ(edited.size(), 65520u);
    EXPECT_EQ(Fnv1a(edited), 4724908632420019109ull);
}

// Pages large enough to be encoded in bands of lines on workers, saved as a
// host saves them (appended through the remembered pages, then a new page
// 1 and an inserted page), are the same bytes on any number of threads as
// on the calling thread alone.
TEST_F(CompactFileTest, SavesOnWorkersWriteTheSameBytes) {
    const std::vector<TestImage> pages = MovingSquares(960, 300, 8);
    struct Edit {
        uint32_t option;
        int32_t page;
        size_t picture;
    };
    const Edit edits[] = {{kSaveOptionReplace, 1, 4}, {kSaveOptionInsert, 4, 2}};
    auto save = [&](const std::string& name, KernWorkers* workers) {
        flictest::HeldFilterData remembered;
        const std::string path = CreateFile(dir_, name, pages, kSaveOptionCompact,
                                            remembered.get(), workers);
        std::vector<Bytes> steps{flictest::ReadFile(path)};
        for (const Edit& edit : edits) {
            flictest::SaveHost host(pages[edit.picture]);
            EXPECT_EQ(host.Save(path, edit.option | kSaveOptionCompact, edit.page, nullptr, 0,
                                nullptr, workers),
                      1);
            steps.push_back(flictest::ReadFile(path));
        }
        return steps;
    };
    const std::vector<Bytes> alone = save("alone.flc", nullptr);
    edittest::ExpectPages(dir_.Path("alone.flc"),
                          {pages[4], pages[1], pages[2], pages[2], pages[3], pages[4], pages[5],
                           pages[6], pages[7]});
    for (int32_t threads : {2, 8}) {
        KernWorkers* workers = kernWorkersStart(threads);
        const std::vector<Bytes> banded = save("banded.flc", workers);
        kernWorkersStop(workers);
        ASSERT_EQ(banded.size(), alone.size());
        for (size_t step = 0; step < alone.size(); ++step)
            EXPECT_TRUE(banded[step] == alone[step]) << threads << " threads, step " << step;
    }
}

} // namespace
