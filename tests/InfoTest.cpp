// fltInfo: header validation, the FileInfo description and the decoding
// state it leaves in FilterData.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>

#include "FlicTool/Frames.h"
#include "support/TestSupport.h"

namespace {

using flictest::Bytes;
using flictest::HeaderFields;

// Builds FLIC headers in memory, writes each to a temporary file and runs fltInfo on it, then
// checks the result code, the FileInfo it filled and the DecodeState it put in FilterData. Most
// tests go through RunInfo, which returns all of this by value after closing the file. The state
// outlives that call, so a test that receives one must pass it to Release, which also checks that
// no kernel blocks remain. The failure test makes its own request because faults have to be
// injected between opening the file and calling fltInfo.
struct InfoRun {
    int32_t result = 0;
    FileInfo info{};
    LoadOptions options{};
    FilterData filterData{};
};

// Calls fltInfo on `bytes` with a FileInfo pre-filled with a marker, so
// untouched fields show. The state, when made, is released afterwards
// unless `keepState`.
InfoRun RunInfo(const Bytes& bytes, int32_t requestedPage = 1, bool withFilterData = true,
                DecodeState* existing = nullptr) {
    // The file is closed before the return, so callers can examine only what fltInfo stored, not
    // read further from it.
    flictest::TempDir dir;
    flictest::WriteFile(dir.Path("f.flc"), bytes);
    InfoRun run;
    std::memset(&run.info, 0x5A, sizeof run.info);
    run.options.requestedPage = requestedPage;
    run.filterData.decodeState = existing;
    int32_t file = kernFileOpen(dir.Path("f.flc").c_str(), kKernOpenRead, kKernPermitRead);
    // A non-fatal check, since the fatal ASSERT macros work only in functions that return void.
    EXPECT_GE(file, 0);
    // The request points into `run`, so fltInfo's writes, including a changed requestedPage, show
    // up in the returned copy.
    InfoRequest request{file, &run.info, withFilterData ? &run.filterData : nullptr,
                        &run.options};
    run.result = fltInfo(&request);
    kernFileClose(file);
    return run;
}

// Takes the run by reference to clear its pointer, so a second call frees nothing. With no state
// it still checks for leaks, which is why rejected headers go through it too.
void Release(InfoRun& run) {
    if (run.filterData.decodeState) fltFreeData(run.filterData.decodeState, nullptr);
    run.filterData.decodeState = nullptr;
    EXPECT_EQ(kernTestLiveBlocks(nullptr), 0);
}

// `frames` is only the count the header states: no frame data follows, so these tests pass only if
// fltInfo works from the header alone.
Bytes HeaderOnly(HeaderFields fields, uint16_t frames) {
    return flictest::Header(fields, 128, frames);
}

HeaderFields Fields(uint16_t magic, uint16_t width, uint16_t height, uint16_t depth) {
    HeaderFields fields;
    fields.magic = magic;
    fields.width = width;
    fields.height = height;
    fields.depth = depth;
    return fields;
}

// Limits are tested on both sides: 4000 frames pass and 4001 give -9. Depth matters only for FLC,
// where 0 and 8 pass; FLI accepts 0 and 24 alike.
TEST(InfoTest, HeaderLimits) {
    const struct {
        const char* name;
        HeaderFields fields;
        uint16_t frames;
        int32_t result;
    } cases[] = {
        {"FLI 320 x 200, 4000 frames", Fields(0xAF11, 320, 200, 8), 4000, 1},
        {"4001 frames", Fields(0xAF11, 320, 200, 8), 4001, -9},
        {"FLI with depth 0", Fields(0xAF11, 320, 200, 0), 1, 1},
        {"FLI with depth 24", Fields(0xAF11, 16, 16, 24), 1, 1},
        // FLI files of any size are read, as other readers show them.
        {"FLI 321 x 200", Fields(0xAF11, 321, 200, 8), 1, 1},
        {"FLI 320 x 201", Fields(0xAF11, 320, 201, 8), 1, 1},
        {"FLI 640 x 480", Fields(0xAF11, 640, 480, 8), 1, 1},
        {"FLC 640 x 480", Fields(0xAF12, 640, 480, 8), 1, 1},
        // An FLC depth of 0 is read as 8 (a 1990s library wrote it); no other.
        {"FLC depth 0", Fields(0xAF12, 64, 48, 0), 1, 1},
        {"FLC depth 1", Fields(0xAF12, 64, 48, 1), 1, -9},
        {"FLC depth 7", Fields(0xAF12, 64, 48, 7), 1, -9},
        {"FLC depth 16", Fields(0xAF12, 64, 48, 16), 1, -9},
        {"magic 0", Fields(0, 64, 48, 8), 1, -9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InfoRun run = RunInfo(HeaderOnly(c.fields, c.frames));
        EXPECT_EQ(run.result, c.result);
        // A state must exist exactly when the header is accepted.
        EXPECT_EQ(run.filterData.decodeState != nullptr, c.result == 1);
        if (c.result != 1) {
            // A rejected header leaves FileInfo as the host gave it.
            FileInfo untouched;
            std::memset(&untouched, 0x5A, sizeof untouched);
            EXPECT_EQ(std::memcmp(&run.info, &untouched, sizeof untouched), 0);
        }
        Release(run);
    }
}

TEST(InfoTest, FillsFileInfo) {
    HeaderFields fields = Fields(0xAF12, 3, 10, 8);
    InfoRun run = RunInfo(HeaderOnly(fields, 7), 2);
    ASSERT_EQ(run.result, 1);
    const FileInfo& info = run.info;
    EXPECT_EQ(info.format, kFormatFlc);
    EXPECT_EQ(info.width, 3);
    EXPECT_EQ(info.height, 10);
    EXPECT_EQ(info.bitsPerPixel, 8);
    // Rows are padded to four bytes: width 3 takes 4 bytes, times 10 rows gives 40.
    EXPECT_EQ(info.byteSize, 40u);
    EXPECT_EQ(std::wcscmp(info.compression, L"Raw, RLE, Delta."), 0);
    EXPECT_EQ(info.palettized, 1);
    EXPECT_EQ(info.animated, 1);
    EXPECT_EQ(info.page, 2);
    EXPECT_EQ(info.totalPages, 7);
    // The pages-known bit is added to the marker's bits, so flags the host had set must survive.
    EXPECT_EQ(info.flags, 0x5A5A5A5Au | kFileInfoPagesKnown);
    EXPECT_EQ(info.hasAlpha, 0);
    EXPECT_EQ(info.imageWidth, 3);
    EXPECT_EQ(info.imageHeight, 10);

    const DecodeState* state = run.filterData.decodeState;
    ASSERT_NE(state, nullptr);
    // The state is only prepared here: its bitmap has storage, but no frame has been decoded into
    // it.
    EXPECT_EQ(state->framesDecoded, 0);
    EXPECT_EQ(state->bitmap->width, 3);
    EXPECT_EQ(state->bitmap->height, 10);
    EXPECT_EQ(state->bitmap->bitsPerPixel, 8);
    EXPECT_TRUE(state->bitmap->flags & kBitmapStorageAllocated);
    Release(run);
}

TEST(InfoTest, FliAndDepthZeroFlcAreDescribedAtEightBits) {
    for (uint16_t magic : {uint16_t(0xAF11), uint16_t(0xAF12)}) {
        InfoRun run = RunInfo(HeaderOnly(Fields(magic, 320, 200, 0), 1));
        ASSERT_EQ(run.result, 1);
        EXPECT_EQ(run.info.format, magic == 0xAF11 ? kFormatFli : kFormatFlc);
        EXPECT_EQ(run.info.bitsPerPixel, 8);
        EXPECT_EQ(run.info.byteSize, 320u * 200u);
        Release(run);
    }
}

// A page outside 1 to the frame count becomes the last page: with 5 frames, 0, -1 and 6 all give
// 5. With no frames the last page is 0, so even page 1 becomes 0. The chosen page is also written
// back to the options.
TEST(InfoTest, PageClamp) {
    const struct {
        uint16_t frames;
        int32_t requested, page;
    } cases[] = {{5, 0, 5}, {5, -1, 5}, {5, 6, 5}, {5, 1, 1}, {5, 5, 5}, {0, 1, 0}, {0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, page " << c.requested);
        InfoRun run = RunInfo(HeaderOnly(Fields(0xAF12, 8, 4, 8), c.frames), c.requested);
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.info.page, c.page);
        EXPECT_EQ(run.options.requestedPage, c.page);
        EXPECT_EQ(run.info.totalPages, c.frames);
        Release(run);
    }
}

// Each axis falls back to 96 on its own when the default is not positive: -5 by 72 gives 96 by 72.
TEST(InfoTest, Resolution) {
    const struct {
        int32_t x, y, expectedX, expectedY;
    } cases[] = {{0, 0, 96, 96}, {-5, 72, 96, 72}, {300, 150, 300, 150}};
    for (const auto& c : cases) {
        kernSetDefaultResolution(c.x, c.y);
        InfoRun run = RunInfo(HeaderOnly(Fields(0xAF12, 8, 4, 8), 1));
        EXPECT_EQ(run.info.resolutionX, c.expectedX);
        EXPECT_EQ(run.info.resolutionY, c.expectedY);
        Release(run);
    }
    // The default resolution is kernel-wide and outlasts this test, so it is put back to 0 by 0.
    kernSetDefaultResolution(0, 0);
}

TEST(InfoTest, ExistingStateIsLeftAlone) {
    InfoRun first = RunInfo(HeaderOnly(Fields(0xAF12, 8, 4, 8), 3));
    ASSERT_EQ(first.result, 1);
    DecodeState* state = first.filterData.decodeState;
    // A nonzero count makes a reset or rebuilt state visible.
    state->framesDecoded = 2;
    InfoRun second = RunInfo(HeaderOnly(Fields(0xAF12, 16, 16, 8), 3), 1, true, state);
    EXPECT_EQ(second.result, 1);
    EXPECT_EQ(second.filterData.decodeState, state);
    EXPECT_EQ(state->framesDecoded, 2);
    // The second header is 16 wide, yet the bitmap keeps its 8 while FileInfo reports the new
    // file.
    EXPECT_EQ(state->bitmap->width, 8);
    EXPECT_EQ(second.info.width, 16);
    // Both runs hold the same state pointer, so only one may release it; releasing `second` as
    // well would free it twice.
    Release(first);
}

TEST(InfoTest, NullFilterDataCreatesNothing) {
    InfoRun run = RunInfo(HeaderOnly(Fields(0xAF12, 8, 4, 8), 1), 1, false);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.info.width, 8);
    // Without FilterData there is no slot to return a state in, so one made anyway would show as a
    // live block.
    EXPECT_EQ(kernTestLiveBlocks(nullptr), 0);
}

TEST(InfoTest, ShortHeaderGivesMinus7) {
    Bytes header = HeaderOnly(Fields(0xAF12, 8, 4, 8), 1);
    // One byte less than the 128-byte header.
    header.resize(127);
    InfoRun run = RunInfo(header);
    EXPECT_EQ(run.result, -7);
    EXPECT_EQ(run.filterData.decodeState, nullptr);
}

TEST(InfoTest, StateFailuresLeaveTheSlotEmpty) {
    // Allocation 1 is the state, 2 its bitmap record; a bitmap failure is
    // the kernel's result.
    const struct {
        KernOperation kind;
        int32_t code;
        int32_t result;
    } cases[] = {{kKernOpAllocate, 0, -1}, {kKernOpBitmap, -55, -55}};
    for (const auto& c : cases) {
        // The second failure strikes when part of the state may already exist, so the leak check
        // below shows that the partial work is undone.
        for (int64_t nth : {1, 2}) {
            SCOPED_TRACE(testing::Message() << c.kind << " " << nth);
            flictest::TempDir dir;
            flictest::WriteFile(dir.Path("f.flc"), HeaderOnly(Fields(0xAF12, 8, 4, 8), 1));
            int32_t file = kernFileOpen(dir.Path("f.flc").c_str(), kKernOpenRead, kKernPermitRead);
            FileInfo info{};
            LoadOptions options{1, 0};
            FilterData filterData{};
            InfoRequest request{file, &info, &filterData, &options};
            // Injected after the file is open, so that opening it cannot meet the fault.
            kernTestInjectFault(c.kind, nth, c.code);
            EXPECT_EQ(fltInfo(&request), c.result);
            // Cleared before closing, so a fault that was not used up cannot reach later calls or
            // tests.
            kernTestClearFaults();
            kernFileClose(file);
            EXPECT_EQ(filterData.decodeState, nullptr);
            EXPECT_EQ(info.width, 8); // FileInfo is complete before the state is made
            EXPECT_EQ(kernTestLiveBlocks(nullptr), 0);
        }
    }
}

} // namespace
