// Kernel bitmaps: descriptions, storage, rows, palettes, copies, access
// counts, resizing, colour conversion, stamps and the bitmap fault control.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

using flictest::Bytes;

// Names the blocks that kernTestLiveBlocks counts. Tests compare this count with one taken earlier
// in the same test, not with a fixed number, so storage held elsewhere under the tag does not
// disturb them.
constexpr const char* kBitmapTag = "kern\\Bitmap";

// A bitmap that frees its storage when it goes out of scope.
struct TestBitmap {
    // Zeroed first, so the destructor finds no storage flag if the constructor's create call
    // fails, or if the default constructor was used and no storage was made.
    BitmapRecord record{};
    TestBitmap() = default;
    // Describes the record and gives it storage in one call, without a palette. The check is an
    // EXPECT because GoogleTest's fatal assertions return from the function and cannot be used in
    // a constructor.
    TestBitmap(int32_t width, int32_t height, int32_t bits, int32_t view = kViewTopDown) {
        EXPECT_EQ(kernBitmapCreate(&record, sizeof record, 1, width, height, bits, 1, nullptr, view, 0, 0), 1);
    }
    // The flag decides, because a test may free the storage itself, as
    // InjectedFaultsReturnTheirCode does, and leave a record that owns nothing.
    ~TestBitmap() {
        if (record.flags & kBitmapStorageAllocated) kernBitmapFree(&record);
    }
    // A copied wrapper would hold the same pixel pointer and flag, so both destructors would free
    // one block.
    TestBitmap(const TestBitmap&) = delete;
    TestBitmap& operator=(const TestBitmap&) = delete;
    BitmapRecord* operator->() { return &record; }
    BitmapRecord* get() { return &record; }
};

// Rows given without padding, `bytes` per row.
void PutRows(BitmapRecord* bitmap, const Bytes& pixels, int32_t bytes) {
    // A failed ASSERT leaves only this helper; the calling test runs on with the remaining rows
    // unwritten. When `bytes` is less than bytesPerLine, the padding keeps what it held.
    for (int32_t row = 0; row < bitmap->height; ++row)
        ASSERT_EQ(kernBitmapPutRow(bitmap, pixels.data() + size_t(row) * bytes, row, bytes), bytes);
}

// Returns the rows in storage order, packed at `bytes` each. Passing the pixel bytes of a row
// leaves the padding out, while passing bytesPerLine brings it in, which tests use to look at
// padding. The checks are EXPECTs because a fatal one cannot return from a function that has a
// result.
Bytes GetRows(const BitmapRecord* bitmap, int32_t bytes) {
    Bytes pixels(size_t(bytes) * bitmap->height);
    for (int32_t row = 0; row < bitmap->height; ++row)
        EXPECT_EQ(kernBitmapGetRow(bitmap, pixels.data() + size_t(row) * bytes, row, bytes), bytes);
    return pixels;
}

// The standard fixes the output of mt19937, so a seed gives the same bytes on every platform and a
// failing case can be repeated. The cast keeps the low eight bits of each number.
Bytes RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (auto& byte : bytes) byte = uint8_t(random());
    return bytes;
}

TEST(KernelBitmap, RowsArePaddedToFourBytes) {
    // The bits of a row are rounded up to whole bytes and then to a multiple of four. Five pixels
    // of 24 bits are 15 bytes and take 16; 33 pixels of 1 bit need 5 bytes and take 8, as do nine
    // pixels of 4 bits.
    struct Case {
        int32_t width, bits, bytesPerLine;
    } cases[] = {{0, 8, 0},  {1, 8, 4},  {4, 8, 4},   {5, 8, 8},  {1, 24, 4}, {2, 24, 8},
                 {5, 24, 16}, {3, 32, 12}, {1, 1, 4}, {33, 1, 8}, {9, 4, 8}};
    for (const Case& c : cases) {
        BitmapRecord bitmap{};
        ASSERT_EQ(kernBitmapInit(&bitmap, sizeof bitmap, c.width, 2, c.bits), 1);
        EXPECT_EQ(bitmap.bytesPerLine, c.bytesPerLine) << c.width << " pixels of " << c.bits << " bits";
    }
}

TEST(KernelBitmap, InitDescribesOrRefuses) {
    // Zero width and height are valid, negative ones are not. 65536 x 16385 at 8 bits is one row
    // more than 2^30 bytes, and INT32_MAX pixels of 32 bits make a single row of over 8 billion
    // bytes, so the size has to be worked out in more than 32 bits for the refusal to hold.
    struct Case {
        int32_t width, height, bits, result;
    } cases[] = {
        {8, 4, 8, 1},         {0, 0, 8, 1},           {3, 3, 1, 1},
        {-1, 4, 8, kKernBadArgument}, {8, -1, 8, kKernBadArgument}, {8, 4, 0, kKernBadArgument},
        {8, 4, 16, kKernBadArgument}, {8, 4, 2, kKernBadArgument},  {65536, 16385, 8, kKernBadArgument},
        {INT32_MAX, 1, 32, kKernBadArgument},
    };
    for (const Case& c : cases) {
        BitmapRecord bitmap{};
        EXPECT_EQ(kernBitmapInit(&bitmap, sizeof bitmap, c.width, c.height, c.bits), c.result)
            << c.width << " x " << c.height << " x " << c.bits;
    }
    BitmapRecord bitmap{};
    EXPECT_EQ(kernBitmapInit(nullptr, sizeof bitmap, 1, 1, 8), kKernBadArgument);
    // The caller's idea of the record size must match as well, so a size four bytes short is
    // refused although the pointer is good.
    EXPECT_EQ(kernBitmapInit(&bitmap, sizeof bitmap - 4, 1, 1, 8), kKernBadArgument);

    // Set before the call to show that describing a record leaves frameDelay alone, while the
    // fields checked below are filled in.
    bitmap.frameDelay = 55;
    ASSERT_EQ(kernBitmapInit(&bitmap, sizeof bitmap, 5, 3, 8), 1);
    EXPECT_EQ(bitmap.recordSize, sizeof bitmap);
    EXPECT_EQ(bitmap.viewPerspective, kViewTopDown);
    EXPECT_EQ(bitmap.order, 1);
    EXPECT_EQ(bitmap.paletteCount, 256);
    EXPECT_EQ(bitmap.flags, 0u);
    EXPECT_EQ(bitmap.frameDelay, 55u);

    // Describing a record again would lose its storage.
    ASSERT_EQ(kernBitmapAllocate(&bitmap, 1), 1);
    // The refusal must come before any field is written: the width stays 5, so the record still
    // matches the storage it owns.
    EXPECT_EQ(kernBitmapInit(&bitmap, sizeof bitmap, 2, 2, 8), kKernStorageInUse);
    EXPECT_EQ(bitmap.width, 5);
    EXPECT_EQ(kernBitmapFree(&bitmap), 1);
}

TEST(KernelBitmap, StorageIsZeroFilledTrackedAndReleased) {
    // Taken before any storage is made here, as the base for the three counts below.
    int64_t before = kernTestLiveBlocks(kBitmapTag);
    BitmapRecord bitmap{};
    ASSERT_EQ(kernBitmapInit(&bitmap, sizeof bitmap, 5, 3, 24), 1);
    ASSERT_EQ(kernBitmapAllocate(&bitmap, 1), 1);
    EXPECT_TRUE(bitmap.flags & kBitmapStorageAllocated);
    // Reads whole lines, padding included: 5 pixels of 3 bytes are padded to 16, so 48 bytes must
    // be zero.
    EXPECT_EQ(GetRows(&bitmap, bitmap.bytesPerLine), Bytes(size_t(bitmap.bytesPerLine) * 3, 0));
    // Allocating for a record that already has storage succeeds and still leaves one block, so the
    // earlier one is neither leaked nor doubled.
    ASSERT_EQ(kernBitmapAllocate(&bitmap, 1), 1);
    EXPECT_EQ(kernTestLiveBlocks(kBitmapTag), before + 1);
    EXPECT_EQ(kernBitmapFree(&bitmap), 1);
    EXPECT_FALSE(bitmap.flags & kBitmapStorageAllocated);
    EXPECT_EQ(kernTestLiveBlocks(kBitmapTag), before);
    // Freeing a record without storage succeeds too, so cleanup code may call it twice.
    EXPECT_EQ(kernBitmapFree(&bitmap), 1);

    // A bitmap of no pixels still gets storage of its own.
    TestBitmap empty(0, 0, 8);
    EXPECT_TRUE(empty->flags & kBitmapStorageAllocated);
    // Counted against the same base: the first bitmap's block is gone, so the one extra block
    // belongs to the empty bitmap.
    EXPECT_EQ(kernTestLiveBlocks(kBitmapTag), before + 1);
}

// Storage of a page or more starts on a page, smaller storage on 64 bytes,
// and storage made from freed memory is zero-filled too. With the C
// library's allocator keeping blocks of pages in its heap, as flic has it
// do, the storage a freed bitmap leaves holds the next bitmap of its size
// although small blocks were made meanwhile and another block lies after
// it: a run that makes and frees page-sized bitmaps for every page reuses
// their places instead of taking new memory each time.
TEST(KernelBitmap, StorageIsAlignedZeroFilledAndReusedAfterAFree) {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    // glibc gives blocks above this threshold a mapping of their own and unmaps them when freed,
    // so without the higher limit the address would not have to come back. The setting holds for
    // the whole process and is not restored after this test.
    const bool heapBlocks = mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1;
#else
    // AddressSanitizer holds freed blocks back from reuse, and other C libraries lack this
    // setting, so there only the alignment and the zero fill are checked.
    const bool heapBlocks = false;
#endif
    // 1280 x 720 bytes are 921600, exactly 225 pages of 4096. The width is a multiple of four, so
    // rows have no padding and the memset below covers the whole of the pixels.
    constexpr int32_t kWidth = 1280, kHeight = 720;
    auto offset = [](const BitmapRecord& bitmap, uintptr_t alignment) {
        return reinterpret_cast<uintptr_t>(bitmap.pixels) % alignment;
    };
    // One row of 1280 bytes is less than a page, so only the 64-byte alignment is asked of it.
    TestBitmap row(kWidth, 1, 8);
    EXPECT_EQ(offset(row.record, 64), 0u);
    auto page = std::make_unique<TestBitmap>(kWidth, kHeight, 8);
    // Small blocks made meanwhile, as a save makes its records.
    std::vector<std::unique_ptr<TestBitmap>> small;
    for (int i = 0; i < 64; ++i) small.push_back(std::make_unique<TestBitmap>(16, 4, 8));
    TestBitmap after(kWidth, kHeight, 8);
    EXPECT_EQ(offset(page->record, 4096), 0u);
    EXPECT_EQ(offset(after.record, 4096), 0u);
    // Dirties the block before it is freed. If the next bitmap gets the same memory, any byte not
    // cleared shows up as 0xA5 in the comparison with zeros.
    std::memset(page->record.pixels, 0xA5, size_t(kWidth) * kHeight);
    // Saved before the reset because the record goes with it. The pointer is only compared
    // afterwards, never read through.
    const uint8_t* freed = page->record.pixels;
    page.reset();
    TestBitmap again(kWidth, kHeight, 8);
    EXPECT_EQ(offset(again.record, 4096), 0u);
    EXPECT_EQ(GetRows(again.get(), kWidth), Bytes(size_t(kWidth) * kHeight, 0));
    if (heapBlocks) {
        EXPECT_EQ(again->pixels, freed);
    }
}

TEST(KernelBitmap, RowOperationsCheckTheirArguments) {
    TestBitmap bitmap(5, 3, 8);
    ASSERT_EQ(bitmap->bytesPerLine, 8);
    // The limit for a row copy is the padded line of 8 bytes, not the 5 pixel bytes: 8 passes and
    // 9 is refused. A null buffer is accepted when no bytes are asked for, and the result is then
    // 0, the number of bytes moved.
    struct Case {
        int32_t row, bytes;
        bool nullBuffer;
        int32_t result;
    } cases[] = {
        {0, 5, false, 5}, {2, 8, false, 8}, {0, 0, true, 0},
        {-1, 5, false, kKernRowOutOfRange}, {3, 5, false, kKernRowOutOfRange},
        {0, -1, false, kKernBadArgument}, {0, 9, false, kKernBadArgument}, {1, 5, true, kKernBadArgument},
    };
    // Larger than the 9 bytes of the refused case, so even a wrongly accepted copy would stay
    // inside the buffer.
    uint8_t buffer[16] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << ", " << c.bytes << " bytes");
        uint8_t* target = c.nullBuffer ? nullptr : buffer;
        EXPECT_EQ(kernBitmapGetRow(bitmap.get(), target, c.row, c.bytes), c.result);
        EXPECT_EQ(kernBitmapPutRow(bitmap.get(), target, c.row, c.bytes), c.result);
    }
    // Described but never allocated: the arguments are valid, so the missing storage alone causes
    // the refusal.
    BitmapRecord described{};
    ASSERT_EQ(kernBitmapInit(&described, sizeof described, 5, 3, 8), 1);
    EXPECT_EQ(kernBitmapGetRow(&described, buffer, 0, 5), kKernNoStorage);
    EXPECT_EQ(kernBitmapPutRow(&described, buffer, 0, 5), kKernNoStorage);

    // Exactly `bytes` bytes move, into the row asked for.
    const uint8_t row[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(kernBitmapPutRow(bitmap.get(), row, 1, 3), 3);
    // Reading all 8 bytes of each line shows the padding and the neighbouring rows, so a write
    // that is too long or in the wrong row is caught. Row 1 starts at byte 8, where 1, 2, 3 must
    // stand.
    Bytes all = GetRows(bitmap.get(), 8);
    EXPECT_EQ(all, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// The rows lent are the bitmap's own storage, row after row in storage
// order, and the lend is refused where a row copy would be.
TEST(KernelBitmap, RowsAreLentInPlace) {
    TestBitmap bitmap(5, 3, 8);
    KernBitmapRows rows{};
    ASSERT_EQ(kernBitmapRows(bitmap.get(), 5, &rows), 1);
    EXPECT_EQ(rows.count, 3);
    // The stride is the padded line, while `bytes` repeats the count asked for. Stepping from row
    // to row by `bytes` would land in the padding.
    EXPECT_EQ(rows.stride, 8);
    EXPECT_EQ(rows.bytes, 5);
    // Byte 2 * 8 + 4 = 20 is the last pixel of the last row. Writing through the lent pointer and
    // reading back with kernBitmapGetRow proves that no copy lies between.
    rows.first[2 * rows.stride + 4] = 7;
    uint8_t row[5] = {};
    ASSERT_EQ(kernBitmapGetRow(bitmap.get(), row, 2, 5), 5);
    EXPECT_EQ(row[4], 7);

    EXPECT_EQ(kernBitmapRows(bitmap.get(), 8, &rows), 1);
    EXPECT_EQ(kernBitmapRows(bitmap.get(), 9, &rows), kKernBadArgument);
    EXPECT_EQ(kernBitmapRows(bitmap.get(), -1, &rows), kKernBadArgument);
    EXPECT_EQ(kernBitmapRows(bitmap.get(), 5, nullptr), kKernBadArgument);
    BitmapRecord described{};
    ASSERT_EQ(kernBitmapInit(&described, sizeof described, 5, 3, 8), 1);
    EXPECT_EQ(kernBitmapRows(&described, 5, &rows), kKernNoStorage);
    // Lending rows counts as a bitmap operation, so a fault set for the first one reaches it
    // although the arguments are good.
    kernTestInjectFault(kKernOpBitmap, 1, -77);
    EXPECT_EQ(kernBitmapRows(bitmap.get(), 5, &rows), -77);
    kernTestClearFaults();
}

// A record whose size field is wrong, or no record at all, is refused by
// every operation.
TEST(KernelBitmap, EveryOperationChecksTheRecord) {
    TestBitmap good(4, 4, 8);
    TestBitmap broken(4, 4, 8);
    // Only the size field is spoiled; the storage stays valid, so a refusal can come from nothing
    // but the record check.
    broken->recordSize = sizeof(BitmapRecord) + 4;
    uint8_t buffer[4] = {};
    uint8_t palette[256][4] = {};
    using Operation = std::function<int32_t(BitmapRecord*)>;
    // Each entry passes the record under test as `b` and otherwise valid arguments. Operations on
    // two records appear once for each side tested, with `good` as the other one. A new bitmap
    // operation needs an entry here to be covered.
    const std::pair<const char*, Operation> operations[] = {
        {"Allocate", [](BitmapRecord* b) { return kernBitmapAllocate(b, 1); }},
        {"Free", [](BitmapRecord* b) { return kernBitmapFree(b); }},
        {"Access", [](BitmapRecord* b) { return kernBitmapAccess(b, 0); }},
        {"Release", [](BitmapRecord* b) { return kernBitmapRelease(b, 1, 1); }},
        {"GetRow", [&](BitmapRecord* b) { return kernBitmapGetRow(b, buffer, 0, 4); }},
        {"PutRow", [&](BitmapRecord* b) { return kernBitmapPutRow(b, buffer, 0, 4); }},
        {"Rows", [&](BitmapRecord* b) {
             KernBitmapRows rows;
             return kernBitmapRows(b, 4, &rows);
         }},
        {"SetPalette", [&](BitmapRecord* b) { return kernBitmapSetPalette(b, &palette[0][0], 2); }},
        {"Resize", [](BitmapRecord* b) { return kernBitmapResize(b, 2, 2, 2); }},
        {"FinishStamp", [](BitmapRecord* b) { return kernBitmapFinishStamp(b); }},
        {"CopyInfo to", [&](BitmapRecord* b) { return kernBitmapCopyInfo(b, good.get()); }},
        {"CopyInfo from", [&](BitmapRecord* b) { return kernBitmapCopyInfo(good.get(), b); }},
        {"Copy from", [&](BitmapRecord* b) { return kernBitmapCopy(good.get(), b, sizeof(BitmapRecord)); }},
        {"ColorConvert from", [&](BitmapRecord* b) {
             return kernBitmapColorConvert(good.get(), b, sizeof(BitmapRecord), 8, 0x10010, &palette[0][0], 0, 2, 0, 0);
         }},
    };
    for (const auto& [name, operation] : operations) {
        EXPECT_EQ(operation(broken.get()), kKernBadArgument) << name;
        EXPECT_EQ(operation(nullptr), kKernBadArgument) << name << " (null)";
    }
    // Size arguments are checked too.
    EXPECT_EQ(kernBitmapCopy(broken.get(), good.get(), sizeof(BitmapRecord) - 1), kKernBadArgument);
    EXPECT_EQ(kernBitmapColorConvert(good.get(), good.get(), 0, 8, 0, &palette[0][0], 0, 2, 0, 0), kKernBadArgument);
    EXPECT_EQ(kernBitmapCreate(good.get(), 8, 1, 2, 2, 8, 1, nullptr, 1, 0, 0), kKernBadArgument);
    // None of the refused calls that had `good` as their destination may have changed it.
    EXPECT_EQ(good->width, 4);
    // The destructor frees through kernBitmapFree, which refuses a wrong size like the other
    // operations, so the storage would leak if the field were not put right first.
    broken->recordSize = sizeof(BitmapRecord);
}

TEST(KernelBitmap, CopyGivesTheDestinationItsOwnPixels) {
    uint8_t palette[256][4] = {};
    for (int i = 0; i < 256; ++i) palette[i][0] = palette[i][2] = uint8_t(i);
    BitmapRecord source{};
    // Order 2 and the bottom-up view differ from what kernBitmapInit sets, so finding them in the
    // destination shows that they were copied.
    ASSERT_EQ(kernBitmapCreate(&source, sizeof source, 1, 3, 2, 8, 2, &palette[0][0], kViewBottomUp, 0, 0), 1);
    PutRows(&source, Bytes{1, 2, 3, 4, 5, 6}, 3);
    source.frameDelay = 99;
    // Starts with storage of another size and depth. The copy must replace it, which the unchanged
    // live count below confirms.
    TestBitmap destination(9, 9, 24);
    destination->frameDelay = 77;
    int64_t live = kernTestLiveBlocks(kBitmapTag);

    ASSERT_EQ(kernBitmapCopy(destination.get(), &source, sizeof(BitmapRecord)), 1);
    EXPECT_EQ(kernTestLiveBlocks(kBitmapTag), live);
    EXPECT_EQ(destination->width, 3);
    EXPECT_EQ(destination->bitsPerPixel, 8);
    EXPECT_EQ(destination->bytesPerLine, 4);
    EXPECT_EQ(destination->order, 2);
    EXPECT_EQ(destination->viewPerspective, kViewBottomUp);
    EXPECT_EQ(destination->palette[200][2], 200);
    // The frame delay belongs to the destination: it keeps its 77 and does not take the source's
    // 99.
    EXPECT_EQ(destination->frameDelay, 77u);
    EXPECT_NE(destination->pixels, source.pixels);
    // Overwriting the source's first row must not show in the destination. Different pointers
    // alone would not prove that the contents are separate.
    uint8_t zeros[3] = {};
    ASSERT_EQ(kernBitmapPutRow(&source, zeros, 0, 3), 3);
    EXPECT_EQ(GetRows(destination.get(), 3), (Bytes{1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(kernBitmapFree(&source), 1);
    EXPECT_EQ(kernBitmapCopy(destination.get(), &source, sizeof(BitmapRecord)), kKernNoStorage);
}

TEST(KernelBitmap, CopyInfoTakesTheDescriptionOnly) {
    uint8_t palette[256][4] = {};
    palette[7][1] = 70;
    BitmapRecord decoded{};
    ASSERT_EQ(kernBitmapCreate(&decoded, sizeof decoded, 1, 6, 5, 8, 3, &palette[0][0], kViewBottomUp, 0, 0), 1);
    decoded.frameDelay = 99;
    // Raises the source's access count, so the zero checked in `host` below shows that the count
    // is not part of the description.
    ASSERT_EQ(kernBitmapAccess(&decoded, 0), 1);

    BitmapRecord host{};
    // Set by hand because the record was never described, and a wrong size field makes
    // kernBitmapCopyInfo refuse its destination.
    host.recordSize = sizeof host;
    host.frameDelay = 40;
    ASSERT_EQ(kernBitmapCopyInfo(&host, &decoded), 1);
    EXPECT_EQ(host.width, 6);
    EXPECT_EQ(host.height, 5);
    EXPECT_EQ(host.bitsPerPixel, 8);
    EXPECT_EQ(host.bytesPerLine, 8);
    EXPECT_EQ(host.order, 3);
    EXPECT_EQ(host.viewPerspective, kViewBottomUp);
    EXPECT_EQ(host.palette[7][1], 70);
    EXPECT_EQ(host.paletteCount, 256);
    EXPECT_EQ(host.frameDelay, 40u);
    EXPECT_EQ(host.flags, 0u);
    EXPECT_EQ(host.pixels, nullptr);
    EXPECT_EQ(host.accessCount, 0);

    // Storage made for a smaller description is never taken for a larger one.
    TestBitmap small(2, 2, 8);
    EXPECT_EQ(kernBitmapCopyInfo(small.get(), &decoded), kKernStorageInUse);
    EXPECT_EQ(small->width, 2);
    // Gives back the access taken above before the storage is freed.
    EXPECT_EQ(kernBitmapRelease(&decoded, 1, 1), 1);
    EXPECT_EQ(kernBitmapFree(&decoded), 1);
}

TEST(KernelBitmap, ReleaseReturnsTheStatusItIsGiven) {
    BitmapRecord described{};
    ASSERT_EQ(kernBitmapInit(&described, sizeof described, 2, 2, 8), 1);
    EXPECT_EQ(kernBitmapAccess(&described, 0), kKernNoStorage);
    TestBitmap bitmap(2, 2, 8);
    // Success, errors, zero and an arbitrary number: release hands its last argument back whatever
    // it is, so a caller can end with it and return its own status in one step.
    const int32_t statuses[] = {1, -5, 2, 0, kKernRowOutOfRange};
    // One access for each status, because every release below takes one off the count.
    for (size_t i = 0; i < std::size(statuses); ++i) ASSERT_EQ(kernBitmapAccess(bitmap.get(), 0), 1);
    EXPECT_EQ(bitmap->accessCount, 5);
    for (int32_t status : statuses) EXPECT_EQ(kernBitmapRelease(bitmap.get(), 1, status), status);
    // The sixth release has no access left to match. It reports that instead of the status passed
    // in, and the count stays at 0 rather than going negative.
    EXPECT_EQ(kernBitmapRelease(bitmap.get(), 1, 1), kKernNotAccessed);
    EXPECT_EQ(bitmap->accessCount, 0);
}

TEST(KernelBitmap, SetPaletteClearsTheEntriesBeyondTheCount) {
    uint8_t full[256][4];
    // A nonzero fill in all 256 entries, so old colours left behind by the shorter palette would
    // be seen.
    std::memset(full, 0xCC, sizeof full);
    BitmapRecord bitmap{};
    ASSERT_EQ(kernBitmapCreate(&bitmap, sizeof bitmap, 1, 2, 2, 8, 1, &full[0][0], kViewTopDown, 0, 0), 1);
    const uint8_t two[2][4] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
    ASSERT_EQ(kernBitmapSetPalette(&bitmap, &two[0][0], 2), 1);
    EXPECT_EQ(bitmap.paletteCount, 2);
    EXPECT_EQ(bitmap.palette[1][2], 6);
    // Entries 2 and 255 are the first and last beyond the new count; both must be cleared of the
    // old 0xCC.
    EXPECT_EQ(bitmap.palette[2][0], 0);
    EXPECT_EQ(bitmap.palette[255][3], 0);
    EXPECT_EQ(kernBitmapSetPalette(&bitmap, &full[0][0], 257), kKernBadArgument);
    EXPECT_EQ(kernBitmapSetPalette(&bitmap, &full[0][0], -1), kKernBadArgument);
    EXPECT_EQ(kernBitmapSetPalette(&bitmap, nullptr, 1), kKernBadArgument);
    // The three refused calls, with too many entries, a negative count and no data, leave the
    // count of two in place.
    EXPECT_EQ(bitmap.paletteCount, 2);
    EXPECT_EQ(kernBitmapFree(&bitmap), 1);
}

TEST(KernelBitmap, ResizeTakesTheNearestPixelOfPaletteImages) {
    TestBitmap bitmap(2, 2, 8);
    // Marks a palette entry, to show that resizing changes the pixels and keeps the palette.
    bitmap->palette[4][0] = 44;
    PutRows(bitmap.get(), Bytes{1, 2, 3, 4}, 2);
    int64_t live = kernTestLiveBlocks(kBitmapTag);
    ASSERT_EQ(kernBitmapResize(bitmap.get(), 4, 4, 2), 1);
    EXPECT_EQ(bitmap->bytesPerLine, 4);
    // Twice the size in both directions repeats each pixel in a 2 x 2 block. Indexes cannot be
    // averaged, since the number between two of them may stand for an unrelated colour.
    EXPECT_EQ(GetRows(bitmap.get(), 4), (Bytes{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
    EXPECT_EQ(bitmap->palette[4][0], 44);
    EXPECT_EQ(kernTestLiveBlocks(kBitmapTag), live);

    TestBitmap line(4, 1, 8);
    PutRows(line.get(), Bytes{1, 2, 3, 4}, 4);
    ASSERT_EQ(kernBitmapResize(line.get(), 2, 1, 2), 1);
    // The pixel under the centre of the target is taken. Target 0 has its centre at 0.5 * 2 = 1.0,
    // source pixel 1 with value 2; target 1 has it at 1.5 * 2 = 3.0, source pixel 3 with value 4.
    EXPECT_EQ(GetRows(line.get(), 2), (Bytes{2, 4}));
}

TEST(KernelBitmap, ResizeAveragesTrueColourByCoveredArea) {
    // Three pixels into two: each target pixel covers 1.5 source pixels.
    TestBitmap three(3, 1, 24);
    PutRows(three.get(), Bytes{0, 3, 30, 30, 6, 60, 90, 9, 120}, 9);
    ASSERT_EQ(kernBitmapResize(three.get(), 2, 1, 2), 1);
    // The middle pixel is shared by halves. The first channel gives (0 + 30 / 2) / 1.5 = 10 on the
    // left and (30 / 2 + 90) / 1.5 = 70 on the right.
    EXPECT_EQ(GetRows(three.get(), 6), (Bytes{10, 4, 40, 70, 8, 100}));

    // Four pixels into one, rounded; alpha is averaged like the colours.
    TestBitmap square(2, 2, 32);
    PutRows(square.get(), Bytes{0, 0, 0, 255, 1, 10, 100, 255, 2, 20, 200, 0, 3, 31, 255, 0}, 8);
    ASSERT_EQ(kernBitmapResize(square.get(), 1, 1, 2), 1);
    // Halves round up: 6 / 4 = 1.5 gives 2 and the alpha 510 / 4 = 127.5 gives 128, while 61 / 4 =
    // 15.25 gives 15 and 555 / 4 = 138.75 gives 139.
    EXPECT_EQ(GetRows(square.get(), 4), (Bytes{2, 15, 139, 128}));
}

// Every target pixel, against a plain floating-point box filter.
TEST(KernelBitmap, ResizeMatchesABoxFilterBothWays) {
    // Smaller both ways, larger both ways, wider but one row lower, and a single pixel spread over
    // several.
    struct Case {
        int32_t fromWidth, fromHeight, toWidth, toHeight;
    } cases[] = {{37, 23, 10, 7}, {5, 3, 12, 9}, {64, 64, 100, 63}, {1, 1, 3, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fromWidth << "x" << c.fromHeight << " to " << c.toWidth << "x" << c.toHeight);
        TestBitmap bitmap(c.fromWidth, c.fromHeight, 24);
        const int32_t rowBytes = c.fromWidth * 3;
        Bytes source = RandomBytes(size_t(rowBytes) * c.fromHeight, uint32_t(c.fromWidth));
        PutRows(bitmap.get(), source, rowBytes);
        ASSERT_EQ(kernBitmapResize(bitmap.get(), c.toWidth, c.toHeight, 2), 1);
        Bytes result = GetRows(bitmap.get(), c.toWidth * 3);
        // Source pixels per target pixel, so target x covers the source from x * sx to (x + 1) *
        // sx.
        const double sx = double(c.fromWidth) / c.toWidth, sy = double(c.fromHeight) / c.toHeight;
        // The length of the span a0 to a1 that lies within source pixel b, or 0 if they do not
        // meet. With sx = 3.7, target 1 spans 3.7 to 7.4 and takes 0.3 of pixel 3, all of pixels 4
        // to 6 and 0.4 of pixel 7.
        auto overlap = [](double a0, double a1, int b) { return std::max(0.0, std::min(a1, b + 1.0) - std::max(a0, double(b))); };
        int worst = 0;
        for (int y = 0; y < c.toHeight; ++y)
            for (int x = 0; x < c.toWidth; ++x)
                for (int channel = 0; channel < 3; ++channel) {
                    double sum = 0;
                    // The bound goes one past the pixel in which the span ends, so a partly
                    // covered last pixel counts; when the span ends on a pixel edge, the extra one
                    // has an overlap of 0. The minimum keeps the last target inside the source.
                    for (int v = int(y * sy); v < std::min(c.fromHeight, int((y + 1) * sy) + 1); ++v)
                        for (int u = int(x * sx); u < std::min(c.fromWidth, int((x + 1) * sx) + 1); ++u)
                            sum += overlap(x * sx, (x + 1) * sx, u) * overlap(y * sy, (y + 1) * sy, v) *
                                   source[size_t(v) * rowBytes + size_t(u) * 3 + channel];
                    // The weights add up to sx * sy, the area of one target pixel, so dividing by
                    // it gives the average.
                    int expected = int(std::lround(sum / (sx * sy)));
                    int got = result[size_t(y) * c.toWidth * 3 + size_t(x) * 3 + channel];
                    worst = std::max(worst, std::abs(expected - got));
                }
        // One step of difference is allowed, since the reference works in floating point and may
        // round a value near a half the other way.
        EXPECT_LE(worst, 1);
    }
}

TEST(KernelBitmap, ResizeRefusals) {
    TestBitmap bitmap(4, 4, 24);
    EXPECT_EQ(kernBitmapResize(bitmap.get(), 0, 4, 2), kKernBadArgument);
    EXPECT_EQ(kernBitmapResize(bitmap.get(), 4, -1, 2), kKernBadArgument);
    uint8_t* pixels = bitmap->pixels;
    // Resizing to the present size succeeds and keeps the very same storage, so pointers to the
    // pixels stay good in this case.
    EXPECT_EQ(kernBitmapResize(bitmap.get(), 4, 4, 2), 1);
    EXPECT_EQ(bitmap->pixels, pixels);
    TestBitmap mono(8, 8, 1);
    EXPECT_EQ(kernBitmapResize(mono.get(), 4, 4, 2), kKernUnsupported);
    BitmapRecord described{};
    ASSERT_EQ(kernBitmapInit(&described, sizeof described, 4, 4, 8), 1);
    EXPECT_EQ(kernBitmapResize(&described, 2, 2, 2), kKernNoStorage);
}

// The index of the nearest entry by squared distance, ties to the lowest.
int32_t Nearest(const uint8_t (*palette)[4], int32_t count, int32_t blue, int32_t green, int32_t red) {
    // The largest possible distance is 3 * 255 * 255 = 195075, so entry 0 always replaces the
    // starting value and the sum cannot overflow.
    int32_t best = 0, bestDistance = INT32_MAX;
    for (int32_t i = 0; i < count; ++i) {
        int32_t db = palette[i][0] - blue, dg = palette[i][1] - green, dr = palette[i][2] - red;
        int32_t distance = db * db + dg * dg + dr * dr;
        // Strictly less, so a later entry at the same distance does not displace an earlier one.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

TEST(KernelBitmap, ColorConvertPicksTheNearestEntry) {
    // A 216-entry palette with duplicates, so that ties occur.
    uint8_t palette[256][4] = {};
    Bytes entries = RandomBytes(216 * 3, 7);
    for (int i = 0; i < 216; ++i)
        for (int c = 0; c < 3; ++c) palette[i][c] = entries[size_t(i) * 3 + c];
    // Entries 200 to 215 repeat 100 to 115, so a colour nearest to entry 205 is just as near to
    // 105, and the lower index must win.
    for (int i = 200; i < 216; ++i) std::memcpy(palette[i], palette[i - 100], 4);

    for (int32_t depth : {24, 32}) {
        SCOPED_TRACE(depth);
        // A width of 96 is a multiple of four, so the converted lines have no padding and
        // bytesPerLine equals the width.
        const int32_t width = 96, height = 64, step = depth / 8;
        TestBitmap bitmap(width, height, depth, kViewBottomUp);
        bitmap->order = 2;
        Bytes pixels = RandomBytes(size_t(width) * height * step, uint32_t(depth));
        PutRows(bitmap.get(), pixels, width * step);
        int64_t live = kernTestLiveBlocks(kBitmapTag);
        // Source and destination are the same record, so the conversion replaces the pixels it
        // reads from. The original colours stay in `pixels` for the comparison below.
        ASSERT_EQ(kernBitmapColorConvert(bitmap.get(), bitmap.get(), sizeof(BitmapRecord), 8, 0x10010, &palette[0][0], 0, 216, 0, 0), 1);
        EXPECT_EQ(kernTestLiveBlocks(kBitmapTag), live);
        EXPECT_EQ(bitmap->bitsPerPixel, 8);
        EXPECT_EQ(bitmap->bytesPerLine, width);
        EXPECT_EQ(bitmap->viewPerspective, kViewBottomUp);
        EXPECT_EQ(bitmap->order, 2);
        EXPECT_EQ(bitmap->paletteCount, 216);
        EXPECT_EQ(bitmap->palette[215][1], palette[215][1]);
        Bytes converted = GetRows(bitmap.get(), width);
        int wrong = 0;
        for (size_t i = 0; i < converted.size(); ++i) {
            const uint8_t* p = &pixels[i * size_t(step)];
            // Wrong pixels are counted and checked once, so a fault does not print up to 6144
            // failures. At 32 bits the fourth byte plays no part in the choice.
            wrong += converted[i] != Nearest(palette, 216, p[0], p[1], p[2]);
        }
        EXPECT_EQ(wrong, 0);
    }

    // Palette images convert through their own palette, into another record.
    uint8_t sourcePalette[256][4] = {};
    // The grey ramp runs backwards: index i stands for grey 255 - i. A conversion that took the
    // index itself for the colour would give different results.
    for (int i = 0; i < 256; ++i) sourcePalette[i][0] = sourcePalette[i][1] = sourcePalette[i][2] = uint8_t(255 - i);
    BitmapRecord grey{};
    ASSERT_EQ(kernBitmapCreate(&grey, sizeof grey, 1, 256, 1, 8, 1, &sourcePalette[0][0], kViewTopDown, 0, 0), 1);
    Bytes ramp(256);
    for (int i = 0; i < 256; ++i) ramp[size_t(i)] = uint8_t(i);
    PutRows(&grey, ramp, 256);
    // Starts as a zeroed record: the conversion describes it and gives it storage, which has to be
    // freed at the end.
    BitmapRecord converted{};
    ASSERT_EQ(kernBitmapColorConvert(&converted, &grey, sizeof(BitmapRecord), 8, 0x10010, &palette[0][0], 0, 216, 0, 0), 1);
    Bytes indexes = GetRows(&converted, 256);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(indexes[size_t(i)], Nearest(palette, 216, 255 - i, 255 - i, 255 - i)) << i;
    EXPECT_EQ(kernBitmapColorConvert(&converted, &grey, sizeof(BitmapRecord), 24, 0, &palette[0][0], 0, 216, 0, 0), kKernUnsupported);
    EXPECT_EQ(kernBitmapColorConvert(&converted, &grey, sizeof(BitmapRecord), 8, 0, &palette[0][0], 0, 257, 0, 0), kKernBadArgument);
    EXPECT_EQ(kernBitmapFree(&converted), 1);
    EXPECT_EQ(kernBitmapFree(&grey), 1);
}

TEST(KernelBitmap, FinishStampTurnsBottomUpRowsTopDown) {
    TestBitmap stamp(2, 3, 8, kViewBottomUp);
    PutRows(stamp.get(), Bytes{1, 2, 3, 4, 5, 6}, 2);
    ASSERT_EQ(kernBitmapFinishStamp(stamp.get()), 1);
    EXPECT_EQ(stamp->viewPerspective, kViewTopDown);
    EXPECT_EQ(GetRows(stamp.get(), 2), (Bytes{5, 6, 3, 4, 1, 2}));
    // The stamp is top-down by now, so finishing it again must leave the rows alone; turning them
    // a second time would undo the first.
    ASSERT_EQ(kernBitmapFinishStamp(stamp.get()), 1);
    EXPECT_EQ(GetRows(stamp.get(), 2), (Bytes{5, 6, 3, 4, 1, 2}));
    BitmapRecord described{};
    ASSERT_EQ(kernBitmapInit(&described, sizeof described, 2, 2, 8), 1);
    EXPECT_EQ(kernBitmapFinishStamp(&described), kKernNoStorage);
}

// A bitmap fault returns its code from the nth bitmap operation and
// leaves the record as it was.
TEST(KernelBitmap, InjectedFaultsReturnTheirCode) {
    kernTestClearFaults();
    TestBitmap bitmap(4, 2, 8);
    PutRows(bitmap.get(), Bytes{1, 2, 3, 4, 5, 6, 7, 8}, 4);
    // Creating the bitmap and writing its rows were operations too. Clearing the counts here makes
    // the total below start at the next call.
    kernTestResetCounts();
    kernTestInjectFault(kKernOpBitmap, 2, -77);
    uint8_t row[4] = {9, 9, 9, 9};
    EXPECT_EQ(kernBitmapGetRow(bitmap.get(), row, 0, 4), 4);
    EXPECT_EQ(kernBitmapPutRow(bitmap.get(), row, 1, 4), -77);
    EXPECT_EQ(GetRows(bitmap.get(), 4), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    // One row read, the faulted write and the two reads in GetRows make four, so an operation that
    // fails by a fault is counted as well.
    EXPECT_EQ(kernTestOperationCount(kKernOpBitmap), 4);

    kernTestInjectFault(kKernOpBitmap, 1, -78);
    BitmapRecord fresh{};
    EXPECT_EQ(kernBitmapCreate(&fresh, sizeof fresh, 1, 4, 4, 8, 1, nullptr, kViewTopDown, 0, 0), -78);
    // The fault comes before the record is touched, so it is still all zero and there is nothing
    // to free.
    EXPECT_EQ(fresh.recordSize, 0u);
    EXPECT_EQ(fresh.flags, 0u);
    kernTestInjectFault(kKernOpBitmap, 1, -79);
    // The bitmap was never accessed, yet the result is the injected code and not kKernNotAccessed:
    // the fault is looked at before the access count.
    EXPECT_EQ(kernBitmapRelease(bitmap.get(), 1, 1), -79);
    // Releasing storage is not a fault point: the pending fault hits the next
    // operation instead.
    kernTestInjectFault(kKernOpBitmap, 1, -80);
    EXPECT_EQ(kernBitmapFree(bitmap.get()), 1);
    EXPECT_FALSE(bitmap->flags & kBitmapStorageAllocated);
    // The failed allocation leaves the storage flag clear, so the wrapper's destructor will not
    // free again.
    EXPECT_EQ(kernBitmapAllocate(bitmap.get(), 1), -80);
    kernTestClearFaults();
}

} // namespace
