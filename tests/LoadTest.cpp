// fltLoad and fltFreeData: page choice, continuing and restarting, frame
// delays, row delivery, clean-up on every path.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "FlicTool/Frames.h"
#include "support/TestSupport.h"

namespace {

using flictest::Bytes;
using flictest::Chunk;
using flictest::Frame;

constexpr int kWidth = 8;
constexpr int kHeight = 4;

// Page 1 is a full frame; every later page k changes only row 0, column k,
// so the pixel at the bottom right is never touched after page 1.
struct Animation {
    std::vector<Bytes> pages;
    Bytes file;
};

Animation MakeAnimation(int pageCount, uint16_t magic = 0xAF12, uint32_t speed = 0,
                        int brokenFrame = -1) {
    Animation animation;
    flictest::TestImage first = flictest::PatternImage(kWidth, kHeight, 3);
    std::vector<Bytes> frames;
    frames.push_back(Frame({Chunk(kChunkColor256, flictest::FullPaletteBody(first.palette)),
                            Chunk(kChunkByteRun,
                                  flictest::ByteRunBody(first.pixels, kWidth, kHeight))}));
    animation.pages.push_back(first.pixels);
    for (int k = 1; k < pageCount; ++k) {
        Bytes pixels = animation.pages.back();
        pixels[k % kWidth] = uint8_t(0xC0 + k);
        animation.pages.push_back(pixels);
        // DELTA_FLI: first line 0, one line, one packet (skip k, literal 1).
        Bytes body = {0, 0, 1, 0, 1, uint8_t(k % kWidth), 1, uint8_t(0xC0 + k)};
        frames.push_back(Frame({Chunk(k == brokenFrame ? 14 : kChunkDeltaFli, body)}));
    }
    frames.push_back(Frame({Chunk(kChunkDeltaFlc,
                                  flictest::FullDeltaFlcBody(first.pixels, kWidth, kHeight))}));
    flictest::HeaderFields fields;
    fields.magic = magic;
    fields.width = kWidth;
    fields.height = kHeight;
    fields.frames = pageCount;
    fields.speed = speed;
    animation.file = flictest::Flic(fields, frames);
    return animation;
}

class LoadTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(kernTestOpenHandles(), 0);
        EXPECT_EQ(kernTestLiveBlocks(nullptr), 0);
    }
    std::string Write(const Bytes& bytes) {
        std::string path = dir_.Path("f" + std::to_string(++files_) + ".flc");
        flictest::WriteFile(path, bytes);
        return path;
    }
    // Marks the bottom-right pixel of the state's image, which no frame
    // after page 1 touches: it survives a continued play and not a restart.
    static void Mark(flictest::ModuleReader& reader) {
        BitmapRecord* bitmap = reader.filterData().decodeState->bitmap;
        uint8_t row[kWidth];
        ASSERT_EQ(kernBitmapGetRow(bitmap, row, kHeight - 1, kWidth), kWidth);
        row[kWidth - 1] = 0xEE;
        ASSERT_EQ(kernBitmapPutRow(bitmap, row, kHeight - 1, kWidth), kWidth);
    }
    static bool Marked(const flictest::LoadedPage& page) { return page.pixels.back() == 0xEE; }

    flictest::TempDir dir_;
    int files_ = 0;
};

TEST_F(LoadTest, LoadsEveryPage) {
    Animation animation = MakeAnimation(6);
    flictest::ModuleReader reader(Write(animation.file));
    ASSERT_EQ(reader.infoResult(), 1);
    for (int page = 1; page <= 6; ++page) {
        SCOPED_TRACE(page);
        flictest::LoadedPage loaded = reader.Load(page);
        ASSERT_EQ(loaded.result, 1);
        EXPECT_EQ(loaded.pixels, animation.pages[page - 1]);
        EXPECT_EQ(loaded.width, kWidth);
        EXPECT_EQ(loaded.height, kHeight);
        EXPECT_EQ(loaded.palette, flictest::PatternImage(kWidth, kHeight, 3).palette);
    }
}

TEST_F(LoadTest, PageOutOfRangeLoadsTheLastPage) {
    Animation animation = MakeAnimation(4);
    std::string path = Write(animation.file);
    for (int32_t page : {0, -3, 5, 1000}) {
        SCOPED_TRACE(page);
        flictest::ModuleReader reader(path);
        EXPECT_EQ(reader.Load(page).pixels, animation.pages.back());
    }
}

TEST_F(LoadTest, ContinuesOnlyWhenThePageLiesAhead) {
    Animation animation = MakeAnimation(6);
    std::string path = Write(animation.file);
    const struct {
        int32_t before, after;
        bool continued;
    } cases[] = {{3, 5, true}, {5, 3, false}, {5, 5, false}, {1, 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " then " << c.after);
        flictest::ModuleReader reader(path);
        ASSERT_EQ(reader.Load(c.before).result, 1);
        EXPECT_EQ(reader.filterData().decodeState->framesDecoded, c.before);
        Mark(reader);
        flictest::LoadedPage loaded = reader.Load(c.after);
        ASSERT_EQ(loaded.result, 1);
        EXPECT_EQ(Marked(loaded), c.continued);
        Bytes expected = animation.pages[c.after - 1];
        if (c.continued) expected.back() = 0xEE;
        EXPECT_EQ(loaded.pixels, expected);
        EXPECT_EQ(reader.filterData().decodeState->framesDecoded, c.after);
    }
}

TEST_F(LoadTest, FailedPlayMakesTheNextLoadRestart) {
    // Frame 4 holds an unknown chunk: page 5 fails after frames 2 and 3 played.
    Animation animation = MakeAnimation(6, 0xAF12, 0, 4);
    flictest::ModuleReader reader(Write(animation.file));
    ASSERT_EQ(reader.Load(2).result, 1);
    Mark(reader);
    EXPECT_EQ(reader.Load(5).result, -9);
    EXPECT_EQ(reader.filterData().decodeState->framesDecoded, 0);
    flictest::LoadedPage loaded = reader.Load(4);
    ASSERT_EQ(loaded.result, 1);
    EXPECT_FALSE(Marked(loaded));
    EXPECT_EQ(loaded.pixels, animation.pages[3]);
}

// A failed load leaves nothing behind, nor does any earlier load: page 2,
// whose frames paint only row 0 (behind a prefix chunk), is the same after
// a load of page 3 that painted every pixel, and after one that failed.
TEST_F(LoadTest, PageIsTheSameWhateverWasLoadedBefore) {
    flictest::HeaderFields fields;
    fields.width = kWidth;
    fields.height = kHeight;
    fields.firstFrameOffset = 0;
    Bytes rowZero = {0, 0, 1, 0, 1, 0, 0xF8, 5};
    std::string path = Write(flictest::Flic(
        fields, {flictest::RawFrame(kFrameTypePrefix, Bytes(4, 0)),
                 Frame({Chunk(kChunkDeltaFli, rowZero)}),
                 Frame({Chunk(kChunkFliCopy, Bytes(kWidth * kHeight, 0x66))})}));
    Bytes pageTwo(kWidth * kHeight, 0);
    std::fill_n(pageTwo.begin(), kWidth, 5);
    flictest::ModuleReader reader(path);
    for (int64_t nth = 1;; ++nth) {
        ASSERT_EQ(reader.Load(3).result, 1);
        EXPECT_EQ(reader.Load(2).pixels, pageTwo);
        // The nth read of a load of page 3 fails.
        kernTestInjectFault(kKernOpRead, nth, 0);
        int32_t failed = reader.Load(3).result;
        kernTestClearFaults();
        if (failed == 1) break;
        EXPECT_EQ(reader.Load(2).pixels, pageTwo) << "read " << nth;
    }
}

// A save between two loads that rewrites the file with the same header
// bytes but moves the frames: the position remembered from the first load
// belongs to the old file and is not used.
TEST_F(LoadTest, FileRewrittenBetweenLoadsWithTheSameHeader) {
    auto fourPages = [](size_t frame1Size) {
        std::vector<Bytes> frames;
        for (int k = 0; k < 5; ++k) {
            // FLI_COPY pages; frame 1 is padded to its size.
            Bytes frame = Frame({Chunk(kChunkFliCopy, Bytes(kWidth * kHeight, uint8_t(k + 1)))});
            if (k == 1) {
                frame.resize(frame1Size, 0);
                frame[0] = uint8_t(frame1Size);
            }
            frames.push_back(frame);
        }
        flictest::HeaderFields fields;
        fields.width = kWidth;
        fields.height = kHeight;
        fields.frames = 4;
        fields.size = 1000; // the same in both versions
        return flictest::Flic(fields, frames);
    };
    std::string path = Write(fourPages(100));
    flictest::ModuleReader reader(path);
    ASSERT_EQ(reader.Load(2).result, 1);
    // The rewrite changes the file's length; file times tick coarsely, so a
    // tick passes as well, as a rewrite of the same length would need.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    flictest::WriteFile(path, fourPages(120));
    flictest::LoadedPage page = reader.Load(4);
    ASSERT_EQ(page.result, 1);
    EXPECT_EQ(page.pixels, Bytes(kWidth * kHeight, 4));
}

// Files as real writers leave them load page for page: an FLC whose
// header's depth is 0, and an FLI larger than 320 x 200.
TEST_F(LoadTest, RealWritersFilesLoad) {
    const struct {
        const char* name;
        uint16_t magic, width, height, depth;
    } cases[] = {
        {"FLC of depth 0", 0xAF12, 12, 5, 0},
        {"FLI of 400 x 300", 0xAF11, 400, 300, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<flictest::TestImage> pages = {
            flictest::PatternImage(c.width, c.height, 1),
            flictest::PatternImage(c.width, c.height, 2)};
        Bytes file = flictest::SimpleFlc(pages, 7);
        file[4] = uint8_t(c.magic), file[5] = uint8_t(c.magic >> 8);
        file[12] = uint8_t(c.depth), file[13] = 0;
        const std::vector<flictest::LoadedPage> loaded = flictest::LoadAllPages(Write(file));
        ASSERT_EQ(loaded.size(), pages.size());
        for (size_t p = 0; p < pages.size(); ++p) {
            ASSERT_EQ(loaded[p].result, 1);
            EXPECT_EQ(loaded[p].pixels, pages[p].pixels);
            EXPECT_EQ(loaded[p].palette, pages[p].palette);
            EXPECT_EQ(loaded[p].frameDelay, c.magic == 0xAF11 ? 100u : 7u);
        }
    }
}

TEST_F(LoadTest, FrameDelay) {
    const struct {
        uint16_t magic;
        uint32_t speed, delay;
    } cases[] = {{0xAF11, 7, 100}, {0xAF11, 5, 71}, {0xAF11, 0, 0}, {0xAF12, 7, 7}, {0xAF12, 40, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.magic << std::dec << " speed " << c.speed);
        flictest::ModuleReader reader(Write(MakeAnimation(2, c.magic, c.speed).file));
        flictest::LoadedPage loaded = reader.Load(1);
        EXPECT_EQ(loaded.result, 1);
        EXPECT_EQ(loaded.frameDelay, c.delay);
    }
}

TEST_F(LoadTest, RowFlags) {
    const struct {
        int height;
        std::vector<uint32_t> flags;
    } cases[] = {{1, {0x2F}}, {2, {0x27, 0x2B}}, {4, {0x27, 0x23, 0x23, 0x2B}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        flictest::TestImage image = flictest::PatternImage(5, c.height, 1);
        flictest::ModuleReader reader(Write(flictest::SimpleFlc({image})));
        flictest::LoadedPage loaded = reader.Load(1);
        ASSERT_EQ(loaded.result, 1);
        EXPECT_EQ(loaded.rowFlags, c.flags);
        EXPECT_EQ(loaded.pixels, image.pixels);
    }
}

struct StoppingHost {
    int32_t calls = 0;
    int32_t stopAt = 2;
    int32_t stopResult = 0;
    std::vector<const uint8_t*> rows; // as lent, in the order they came
    static int32_t Row(void* context, BitmapRecord*, const uint8_t* lent, uint32_t, int32_t row,
                       int32_t, void* data) {
        auto* host = static_cast<StoppingHost*>(context);
        EXPECT_EQ(data, host);
        ++host->calls;
        host->rows.push_back(lent);
        return row == host->stopAt ? host->stopResult : 1;
    }
};

int32_t LoadWith(const std::string& path, StoppingHost* host, FilterData* filterData,
                 BitmapRecord* bitmap, int32_t page = 1, uint32_t flags = 0) {
    LoadOptions options{page, flags};
    LoadRequest request{path.c_str(), bitmap, StoppingHost::Row, host, host, filterData,
                        &options};
    return fltLoad(&request);
}

TEST_F(LoadTest, CallbackStopsTheLoad) {
    std::string path = Write(MakeAnimation(2).file);
    for (int32_t stopResult : {0, 7, -3}) {
        SCOPED_TRACE(stopResult);
        StoppingHost host;
        host.stopResult = stopResult;
        FilterData filterData{};
        BitmapRecord bitmap{};
        bitmap.recordSize = sizeof bitmap;
        EXPECT_EQ(LoadWith(path, &host, &filterData, &bitmap), stopResult);
        EXPECT_EQ(host.calls, 3);
        fltFreeData(filterData.decodeState, nullptr);
    }
}

// A host may keep the rows of a page and read them after the load, until
// its next call with the FilterData.
TEST_F(LoadTest, RowsStayValidAfterTheLoadThroughAFilterData) {
    Animation animation = MakeAnimation(3);
    std::string path = Write(animation.file);
    FilterData filterData{};
    BitmapRecord bitmap{};
    bitmap.recordSize = sizeof bitmap;
    for (int32_t page : {1, 3, 2}) {
        SCOPED_TRACE(page);
        StoppingHost host;
        host.stopAt = -1;
        ASSERT_EQ(LoadWith(path, &host, &filterData, &bitmap, page), 1);
        ASSERT_EQ(host.rows.size(), size_t(kHeight));
        Bytes kept;
        for (const uint8_t* row : host.rows) kept.insert(kept.end(), row, row + kWidth);
        EXPECT_EQ(kept, animation.pages[size_t(page - 1)]);
    }
    fltFreeData(filterData.decodeState, nullptr);
}

TEST_F(LoadTest, NullFilterDataDecodesOnAStateOfItsOwn) {
    Animation animation = MakeAnimation(3);
    std::string path = Write(animation.file);
    StoppingHost host;
    host.stopAt = -1;
    BitmapRecord bitmap{};
    bitmap.recordSize = sizeof bitmap;
    EXPECT_EQ(LoadWith(path, &host, nullptr, &bitmap, 3), 1);
    EXPECT_EQ(host.calls, kHeight);
    EXPECT_EQ(bitmap.width, kWidth);
    EXPECT_EQ(bitmap.viewPerspective, kViewTopDown);
    EXPECT_EQ(bitmap.order, 1);
    // A failing play releases the call's state as well.
    Animation broken = MakeAnimation(3, 0xAF12, 0, 2);
    EXPECT_EQ(LoadWith(Write(broken.file), &host, nullptr, &bitmap, 3), -9);
}

TEST_F(LoadTest, Failures) {
    flictest::HeaderFields fields;
    Bytes valid = MakeAnimation(2, 0xAF12, 9).file;
    Bytes shortHeader(valid.begin(), valid.begin() + 100);
    Bytes badMagic = valid;
    badMagic[4] = 0x34;
    Bytes depth16 = valid;
    depth16[12] = 16;
    Bytes noPages = flictest::Flic(fields, {});
    Bytes cut(valid.begin(), valid.begin() + 200);
    const struct {
        const char* name;
        const Bytes* bytes; // null: no such file
        int32_t result;
        uint32_t delay;     // the frame delay is set before validation
    } cases[] = {
        {"missing file", nullptr, -10, 0xDEAD},
        {"short header", &shortHeader, -7, 0xDEAD},
        {"magic of neither kind", &badMagic, -9, 0xDEAD},
        {"FLC depth 16", &depth16, -9, 9},
        {"no pages", &noPages, -9, 0},
        {"frame cut short", &cut, -7, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = c.bytes ? Write(*c.bytes) : dir_.Path("missing.flc");
        StoppingHost host;
        FilterData filterData{};
        BitmapRecord bitmap{};
        bitmap.recordSize = sizeof bitmap;
        bitmap.frameDelay = 0xDEAD;
        EXPECT_EQ(LoadWith(path, &host, &filterData, &bitmap, 2), c.result);
        EXPECT_EQ(host.calls, 0);
        EXPECT_EQ(bitmap.frameDelay, c.delay);
        EXPECT_EQ(kernTestOpenHandles(), 0);
        fltFreeData(filterData.decodeState, nullptr);
    }
}

TEST_F(LoadTest, NoFileName) {
    LoadOptions options{1, 0};
    LoadRequest request{};
    request.loadOptions = &options;
    EXPECT_EQ(fltLoad(&request), -8);
}

TEST_F(LoadTest, FreeData) {
    EXPECT_EQ(fltFreeData(nullptr, nullptr), 1);
    // A state without a bitmap: only the state is released.
    auto* state = static_cast<DecodeState*>(kernDataAlloc(1, sizeof(DecodeState), __LINE__, "test"));
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(fltFreeData(state, nullptr), 1);
}

// With kLoadOptionKeepFile the file is opened once for every page while
// its name names the same unchanged file, and closed by fltFreeData; a file
// renamed over it, or one changed in place, is opened afresh; without the
// bit every load closes what it opened.
TEST_F(LoadTest, KeptFileIsOpenedOnceWhileTheNameNamesIt) {
    Animation animation = MakeAnimation(6);
    std::string path = Write(animation.file);
    StoppingHost host;
    host.stopAt = -1;
    BitmapRecord bitmap{};
    bitmap.recordSize = sizeof bitmap;
    auto opensFor = [&](FilterData* filterData, int32_t page, uint32_t flags) {
        kernTestResetCounts();
        EXPECT_EQ(LoadWith(path, &host, filterData, &bitmap, page, flags), 1);
        return kernTestOperationCount(kKernOpOpen);
    };
    FilterData kept{};
    EXPECT_EQ(opensFor(&kept, 1, kLoadOptionKeepFile), 1);
    for (int32_t page = 2; page <= 6; ++page) {
        EXPECT_EQ(opensFor(&kept, page, kLoadOptionKeepFile), 0) << "page " << page;
        EXPECT_EQ(kernTestOpenHandles(), 1);
    }
    // Another file renamed over the name: opened afresh, read from page 1.
    Bytes changed = animation.file;
    changed[changed.size() - 40] ^= 0x11;
    flictest::WriteFile(dir_.Path("other.flc"), changed);
    ASSERT_EQ(std::rename(dir_.Path("other.flc").c_str(), path.c_str()), 0);
    EXPECT_EQ(opensFor(&kept, 2, kLoadOptionKeepFile), 1);
    EXPECT_EQ(kernTestOpenHandles(), 1);
    // Gone: the kept file is closed too.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    EXPECT_EQ(LoadWith(path, &host, &kept, &bitmap, 3, kLoadOptionKeepFile), -10);
    EXPECT_EQ(kernTestOpenHandles(), 0);
    // Changed in place, another length: opened afresh and read anew.
    flictest::WriteFile(path, animation.file);
    EXPECT_EQ(opensFor(&kept, 6, kLoadOptionKeepFile), 1);
    Bytes longer = animation.file;
    longer.push_back(0);
    flictest::WriteFile(path, longer);
    EXPECT_EQ(opensFor(&kept, 6, kLoadOptionKeepFile), 1);
    EXPECT_EQ(fltFreeData(kept.decodeState, nullptr), 1);
    EXPECT_EQ(kernTestOpenHandles(), 0);

    // Without the bit, or without a FilterData, nothing stays open.
    FilterData plain{};
    for (int32_t page = 1; page <= 3; ++page) {
        EXPECT_EQ(opensFor(&plain, page, 0), 1);
        EXPECT_EQ(kernTestOpenHandles(), 0);
    }
    fltFreeData(plain.decodeState, nullptr);
    EXPECT_EQ(opensFor(nullptr, 2, kLoadOptionKeepFile), 1);
    EXPECT_EQ(kernTestOpenHandles(), 0);
}

TEST_F(LoadTest, KeptFileServesThePagesOfTheVersionOpened) {
    Animation animation = MakeAnimation(6);
    std::string path = Write(animation.file);
    FilterData kept{};
    auto load = [&](int32_t page) {
        flictest::LoadedPage loaded;
        BitmapRecord bitmap{};
        bitmap.recordSize = sizeof bitmap;
        struct Sink {
            static int32_t Row(void* context, BitmapRecord* b, const uint8_t* row, uint32_t,
                               int32_t, int32_t, void*) {
                auto* pixels = static_cast<Bytes*>(context);
                pixels->insert(pixels->end(), row, row + b->width);
                return 1;
            }
        };
        LoadOptions options{page, kLoadOptionKeepFile};
        LoadRequest request{path.c_str(), &bitmap, Sink::Row, nullptr, &loaded.pixels, &kept,
                            &options};
        loaded.result = fltLoad(&request);
        return loaded;
    };
    for (int32_t page : {1, 2, 5, 3, 6}) {
        SCOPED_TRACE(page);
        flictest::LoadedPage loaded = load(page);
        ASSERT_EQ(loaded.result, 1);
        EXPECT_EQ(loaded.pixels, animation.pages[size_t(page - 1)]);
    }
    // A rewrite of another length, a tick later: the new pages.
    Animation longer = MakeAnimation(7);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    flictest::WriteFile(path, longer.file);
    flictest::LoadedPage loaded = load(7);
    ASSERT_EQ(loaded.result, 1);
    EXPECT_EQ(loaded.pixels, longer.pages.back());
    fltFreeData(kept.decodeState, nullptr);
}

TEST_F(LoadTest, FaultSweepOverInfoAndEveryPage) {
    std::string path = Write(MakeAnimation(3).file);
    for (uint32_t flags : {0u, uint32_t(kLoadOptionKeepFile)}) {
    SCOPED_TRACE(flags ? "file kept" : "file opened for every page");
    auto run = [&]() {
        int32_t outcome = 1;
        auto keep = [&](int32_t result) {
            if (outcome == 1) outcome = result;
        };
        FileInfo info{};
        LoadOptions options{1, 0};
        FilterData filterData{};
        int32_t handle = kernFileOpen(path.c_str(), kKernOpenRead, kKernPermitRead);
        if (handle < 0) return int32_t(kFltErrOpenLoad);
        InfoRequest infoRequest{handle, &info, &filterData, &options};
        keep(fltInfo(&infoRequest));
        kernFileClose(handle);
        StoppingHost host;
        host.stopAt = -1;
        for (int32_t page = 1; page <= 3; ++page) {
            BitmapRecord bitmap{};
            bitmap.recordSize = sizeof bitmap;
            keep(LoadWith(path, &host, &filterData, &bitmap, page, flags));
        }
        keep(fltFreeData(filterData.decodeState, nullptr));
        return outcome;
    };
    int64_t runs = flictest::SweepFaults([] {}, run, [](const flictest::SweepCase& c) {
        // A file's identity only decides whether what the state remembers
        // may be used, so its failure never fails a load. Only the releases
        // whose results the module ignores may pass unnoticed besides.
        if (c.kind == kKernOpIdentity) {
            EXPECT_EQ(c.result, 1);
        } else if (c.kind != kKernOpBitmap) {
            EXPECT_NE(c.result, 1);
        }
    });
    EXPECT_GT(runs, 20);
    }
}

} // namespace
