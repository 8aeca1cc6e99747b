// Remembered pages: an append into the file the module has just written,
// through the FilterData that holds what the last save remembered, goes on
// from those pages instead of replaying the file, writes exactly what a
// replay would, and trusts the record only while the file is provably the
// one it left; without the option nothing outlives a save. Also the frame
// delay a new file keeps, and appends to a real file whose last frame ends
// a byte short.
#include <chrono>
#include <thread>

#include "EditSupport.h"
#include "support/EditInvariant.h"
#include "WriterFixtures.h"

namespace {

using namespace writertest;
using flictest::HeldFilterData;
using flictest::SaveHost;

// Pages that differ a little from one to the next, so appends are deltas.
std::vector<TestImage> Sequence(int32_t count, int32_t width = 24, int32_t height = 10,
                                uint32_t seed = 1) {
    std::vector<TestImage> pages{flictest::PatternImage(width, height, seed)};
    for (int32_t p = 1; p < count; ++p) {
        TestImage page = pages.back();
        page.pixels[size_t((p * 5) % (width * height))] ^= uint8_t(0x40 + p);
        pages.push_back(page);
    }
    return pages;
}

// Page 1 as a new file, later pages appended; with `remember`, through it.
int32_t SavePageNumber(const std::string& path, const TestImage& picture, int32_t page,
                       uint32_t options = 0, FilterData* remember = nullptr) {
    SaveHost host(picture);
    return host.Save(path, options, page, nullptr, page == 1 ? 0u : uint32_t(kSaveFlagAppend),
                     remember);
}

bool HoldsRecord(FilterData& data) {
    return data.decodeState && data.decodeState->remembered;
}

class RememberedPagesTest : public edittest::LeakCheckedTest {};

TEST_F(RememberedPagesTest, AppendsReadAsMuchWhateverTheFileHolds) {
    for (uint32_t options : {0u, uint32_t(kSaveOptionCompact)}) {
        SCOPED_TRACE(options ? "compact" : "plain");
        const std::vector<TestImage> pages = Sequence(40);
        const std::string remembered = Write({}), replayed = Write({});
        HeldFilterData record;
        std::vector<int64_t> reads;
        for (size_t p = 0; p < pages.size(); ++p) {
            const int32_t page = int32_t(p + 1);
            kernTestResetCounts();
            ASSERT_EQ(SavePageNumber(remembered, pages[p], page, options, record.get()), 1);
            reads.push_back(kernTestOperationCount(kKernOpRead));
            // Without the option a save gives back every block it took.
            const int64_t held = kernTestLiveBlocks(nullptr);
            ASSERT_EQ(SavePageNumber(replayed, pages[p], page, options), 1);
            EXPECT_EQ(kernTestLiveBlocks(nullptr), held) << "page " << page;
            ASSERT_EQ(flictest::ReadFile(remembered), flictest::ReadFile(replayed))
                << "page " << page;
        }
        // Past page 2 every append reads the same handful of headers; a
        // replay would read every frame again.
        for (size_t p = 3; p < reads.size(); ++p) EXPECT_EQ(reads[p], reads[2]) << "page " << p + 1;
        EXPECT_LT(reads.back(), 10);
        edittest::ExpectPages(remembered, pages);
        EXPECT_TRUE(HoldsRecord(record.data));
    }
}

TEST_F(RememberedPagesTest, FileChangedBehindTheModulesBackIsReplayed) {
    // Page 2 changes everywhere, so it is stored whole (FLI_COPY) and can
    // be rewritten in place without changing a length or header.
    const TestImage first = flictest::PatternImage(20, 8, 2);
    const TestImage second = flictest::PatternImage(20, 8, 91);
    const std::string path = Write({});
    HeldFilterData record;
    ASSERT_EQ(SavePageNumber(path, first, 1, 0, record.get()), 1);
    ASSERT_EQ(SavePageNumber(path, second, 2, 0, record.get()), 1);
    ASSERT_TRUE(HoldsRecord(record.data));

    // The file system's clock ticks coarsely: a rewrite within the same tick
    // that keeps the length looks like no change at all. Let time pass, so
    // that this is about what the identity can see.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Bytes file = flictest::ReadFile(path);
    const std::vector<edittest::FrameInfo> frames = edittest::Frames(file);
    ASSERT_EQ(frames[1].types.back(), kChunkFliCopy);
    TestImage rewritten = second;
    const size_t pixels = frames[1].offset + frames[1].size - rewritten.pixels.size();
    for (size_t i = 0; i < rewritten.pixels.size(); ++i) {
        rewritten.pixels[i] = uint8_t(rewritten.pixels[i] + 1);
        file[pixels + i] = rewritten.pixels[i];
    }
    flictest::WriteFile(path, file);

    TestImage third = rewritten;
    third.pixels[0] ^= 0x0F;
    ASSERT_EQ(SavePageNumber(path, third, 3, 0, record.get()), 1);
    edittest::ExpectPages(path, {first, rewritten, third});
    ExpectRingLeadsToFirstPage(path);
}

TEST_F(RememberedPagesTest, EditsOtherThanAppendsLeaveNoRecordToTrust) {
    const std::vector<TestImage> pages = Sequence(4);
    const std::string path = Write({});
    HeldFilterData record;
    for (int32_t p = 0; p < 3; ++p)
        ASSERT_EQ(SavePageNumber(path, pages[size_t(p)], p + 1, 0, record.get()), 1);
    ASSERT_TRUE(HoldsRecord(record.data));
    SaveHost replace(pages[3]);
    ASSERT_EQ(replace.Save(path, kSaveOptionReplace, 2, nullptr, 0, record.get()), 1);
    EXPECT_FALSE(HoldsRecord(record.data));
    ASSERT_EQ(SavePageNumber(path, pages[0], 4, 0, record.get()), 1);
    edittest::ExpectPages(path, {pages[0], pages[3], pages[2], pages[0]});
}

TEST_F(RememberedPagesTest, EightThreadsAppendToEightFiles) {
    constexpr int32_t kFiles = 8, kPages = 30;
    std::vector<std::string> paths;
    std::vector<std::vector<TestImage>> pages;
    for (int32_t f = 0; f < kFiles; ++f) {
        paths.push_back(Write({}));
        pages.push_back(Sequence(kPages, 16 + f, 6 + f % 3, uint32_t(f + 1)));
    }
    std::vector<int32_t> failures(kFiles, 0);
    std::vector<HeldFilterData> records(kFiles);
    std::vector<std::thread> threads;
    for (int32_t f = 0; f < kFiles; ++f)
        threads.emplace_back([&, f] {
            for (int32_t p = 0; p < kPages; ++p) {
                const TestImage& page = pages[size_t(f)][size_t(p)];
                editinvariant::EditHost host(page.width, page.height, page.pixels.data(),
                                             page.palette.data());
                if (host.Save(paths[size_t(f)].c_str(), editinvariant::Edit::kAppend, p + 1,
                              f % 2 ? uint32_t(kSaveOptionCompact) : 0u,
                              records[size_t(f)].get()) != 1)
                    ++failures[size_t(f)];
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (int32_t f = 0; f < kFiles; ++f) {
        SCOPED_TRACE("file " + std::to_string(f));
        EXPECT_EQ(failures[size_t(f)], 0);
        edittest::ExpectPages(paths[size_t(f)], pages[size_t(f)]);
        EXPECT_TRUE(HoldsRecord(records[size_t(f)].data));
    }
}

TEST_F(RememberedPagesTest, FaultSweepOfAnAppendThatGoesOnFromItsRecord) {
    const std::vector<TestImage> pages = Sequence(3);
    const std::string path = dir_.Path("sweep.flc");
    HeldFilterData record;
    auto prepare = [&] {
        record.Release();
        std::remove(path.c_str());
        ASSERT_EQ(SavePageNumber(path, pages[0], 1, kSaveOptionCompact, record.get()), 1);
        ASSERT_EQ(SavePageNumber(path, pages[1], 2, kSaveOptionCompact, record.get()), 1);
        ASSERT_TRUE(HoldsRecord(record.data));
    };
    SaveHost third(pages[2]);
    Bytes before;
    bool kept = false;
    auto append = [&] {
        before = flictest::ReadFile(path);
        const int32_t result =
            third.Save(path, kSaveOptionCompact, 3, nullptr, kSaveFlagAppend, record.get());
        kept = HoldsRecord(record.data);
        // The sweep expects every block back after each run.
        record.Release();
        return result;
    };
    const int64_t runs = flictest::SweepFaults(prepare, append, [&](const flictest::SweepCase& c) {
        EXPECT_EQ(third.beginCalls, third.endCalls);
        if (c.result != 1) {
            // A save that fails before it changes the file leaves the file,
            // and so its record, as they were; one that changed it keeps none.
            if (flictest::ReadFile(path) != before) {
                EXPECT_FALSE(kept);
            }
        } else if (c.kind == kKernOpOpen) {
            // A file that cannot be opened is written afresh.
            edittest::ExpectPages(path, {pages[2]});
        } else {
            // Faults the save survives: an identity, a record that cannot be
            // had, or the release after the writer, which is not looked at.
            edittest::ExpectPages(path, pages);
        }
    });
    EXPECT_GT(runs, 30);
}

TEST_F(RememberedPagesTest, NewFileKeepsTheFrameDelay) {
    const TestImage picture = flictest::PatternImage(12, 5, 4);
    SaveHost host(picture);
    host.requestBitmap.frameDelay = 40;
    const std::string path = Write({});
    ASSERT_EQ(host.Save(path), 1);
    EXPECT_EQ(flictest::Get32(flictest::ReadFile(path), 16), 40u);
    ASSERT_EQ(SavePageNumber(path, picture, 2), 1);
    flictest::ModuleReader reader(path);
    EXPECT_EQ(reader.Load(2).frameDelay, 40u);
}

TEST_F(RememberedPagesTest, RealFileEndingAByteShortTakesAppendsAndInserts) {
    const std::string samples = flictest::SamplesDir();
    if (samples.empty()) GTEST_SKIP() << "no sample folder";
    const Bytes hopper = flictest::ReadFile(samples + "/hopper.fli");
    ASSERT_FALSE(hopper.empty());
    const std::vector<flictest::LoadedPage> before = flictest::LoadAllPages(Write(hopper));
    ASSERT_EQ(before.size(), 1u);
    TestImage page1{128, 128, before[0].pixels, before[0].palette};
    const TestImage added = flictest::PatternImage(128, 128, 6);
    const struct {
        const char* name;
        uint32_t options;
        int32_t page;
        std::vector<TestImage> pages;
        bool supplied; // page 1's frame made whole: its missing last byte supplied
    } saves[] = {
        {"append", 0, 2, {page1, added}, true},
        {"insert at page 2", kSaveOptionInsert, 2, {page1, added}, true},
        // The short frame is played and written again whole behind the new
        // page: nothing stands behind it to move.
        {"insert at page 1", kSaveOptionInsert, 1, {added, page1}, false},
    };
    for (const auto& save : saves) {
        SCOPED_TRACE(save.name);
        const std::string path = Write(hopper);
        SaveHost host(added);
        ASSERT_EQ(host.Save(path, save.options, save.page), 1);
        edittest::ExpectPages(path, save.pages);
        ExpectRingLeadsToFirstPage(path);
        const Bytes after = flictest::ReadFile(path);
        EXPECT_EQ(flictest::Get32(after, 0), after.size()) << "size field";
        if (save.supplied) {
            EXPECT_EQ(edittest::Frames(after)[1].offset, hopper.size() + 1);
        }
    }
}

} // namespace
