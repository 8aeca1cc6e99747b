// Tagged memory of the kernel: zero-filled blocks, accounting per tag,
// overflow, the allocation fault control and the default resolution.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "support/TestSupport.h"

namespace {

constexpr const char* kTagA = "Test\\A";
constexpr const char* kTagB = "Test\\B";

// Returns the kernel's block listing as a string, or an empty one if the memory stream can't be
// opened.
std::string ListedBlocks() {
    char* text = nullptr;
    size_t length = 0;
    FILE* stream = open_memstream(&text, &length);
    if (!stream) return "";
    kernTestListBlocks(stream);
    // Closing must come before the read: open_memstream guarantees text and length only after a
    // flush or close. The buffer then belongs to the caller, hence the free below.
    std::fclose(stream);
    std::string listed(text, length);
    std::free(text);
    return listed;
}

TEST(KernelMemory, BlocksAreZeroFilledAndCountedPerTag) {
    // Totals over all tags are compared with this baseline, so blocks that were already live don't
    // disturb the test.
    int64_t before = kernTestLiveBlocks(nullptr);
    auto* a1 = static_cast<uint8_t*>(kernMemAlloc(100, 3, __LINE__, kTagA));
    auto* a2 = static_cast<uint8_t*>(kernDataAlloc(1, 774, __LINE__, kTagA));
    // The fixed 4242 stands in for __LINE__ so that the listing can be matched literally below.
    void* b1 = kernMemAlloc(8, 1, 4242, kTagB);
    ASSERT_TRUE(a1 && a2 && b1);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(a1[i], 0);
    for (int i = 0; i < 774; ++i) ASSERT_EQ(a2[i], 0);
    EXPECT_EQ(kernTestLiveBlocks(kTagA), 2);
    EXPECT_EQ(kernTestLiveBlocks(kTagB), 1);
    EXPECT_EQ(kernTestLiveBlocks(nullptr), before + 3);
    EXPECT_NE(ListedBlocks().find("Test\\B line 4242: 8 bytes"), std::string::npos);

    kernMemFree(a1, __LINE__, kTagA);
    kernDataFree(a2, __LINE__, kTagA);
    EXPECT_EQ(kernTestLiveBlocks(kTagA), 0);
    EXPECT_EQ(kernTestLiveBlocks(kTagB), 1);
    kernMemFree(b1, __LINE__, kTagB);
    EXPECT_EQ(kernTestLiveBlocks(nullptr), before);
    EXPECT_EQ(ListedBlocks().find("Test\\B"), std::string::npos);
    // Freeing null has to be accepted by both functions.
    kernMemFree(nullptr, __LINE__, kTagA);
    kernDataFree(nullptr, __LINE__, kTagA);
}

TEST(KernelMemory, OverflowGivesNullAndZeroSizeGivesUniqueBlocks) {
    int64_t before = kernTestLiveBlocks(nullptr);
    // With size_t arithmetic this product wraps to exactly 0, which unchecked would pass for a
    // zero-size request, and those succeed.
    EXPECT_EQ(kernMemAlloc(SIZE_MAX / 2 + 1, 2, __LINE__, kTagA), nullptr);
    EXPECT_EQ(kernDataAlloc(2, SIZE_MAX, __LINE__, kTagA), nullptr);
    // Nothing overflows here, as SIZE_MAX * 1 is representable; the size itself can't be met.
    EXPECT_EQ(kernMemAlloc(SIZE_MAX, 1, __LINE__, kTagA), nullptr);
    EXPECT_EQ(kernTestLiveBlocks(nullptr), before);

    std::set<void*> blocks;
    for (int i = 0; i < 4; ++i) {
        // Odd i passes a zero first factor to kernMemAlloc, even i a zero second factor to
        // kernDataAlloc.
        void* block = i % 2 ? kernMemAlloc(0, 5, __LINE__, kTagA) : kernDataAlloc(5, 0, __LINE__, kTagA);
        ASSERT_NE(block, nullptr);
        blocks.insert(block);
    }
    // The set drops equal pointers, so four entries mean four distinct addresses.
    EXPECT_EQ(blocks.size(), 4u);
    EXPECT_EQ(kernTestLiveBlocks(kTagA), 4);
    for (void* block : blocks) kernMemFree(block, __LINE__, kTagA);
    EXPECT_EQ(kernTestLiveBlocks(kTagA), 0);
}

TEST(KernelMemory, SetAndOverlappingCopy) {
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Source bytes 0 to 4 overlap target bytes 2 to 6. A plain forward byte loop would reread
    // copied bytes and give 1, 2, 1, 2, 1, 2, 1, 8.
    kernMemCopy(bytes + 2, bytes, 5);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), (std::vector<uint8_t>{1, 2, 1, 2, 3, 4, 5, 8}));
    // Only the low byte of 0x1AB is stored, in bytes 1 to 3.
    kernMemSet(bytes + 1, 0x1AB, 3);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), (std::vector<uint8_t>{1, 0xAB, 0xAB, 0xAB, 3, 4, 5, 8}));
}

// Allocation faults hit kernMemAlloc and kernDataAlloc alike; bitmap storage
// is a bitmap operation and never an allocation.
TEST(KernelMemory, AllocationFaultsAndCounts) {
    kernTestClearFaults();
    kernTestResetCounts();
    // The fault strikes the second allocation only; the third succeeds, and the failed one still
    // counts towards the 3.
    kernTestInjectFault(kKernOpAllocate, 2, 0);
    void* first = kernMemAlloc(4, 1, __LINE__, kTagA);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(kernDataAlloc(4, 1, __LINE__, kTagA), nullptr);
    void* third = kernDataAlloc(4, 1, __LINE__, kTagA);
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(kernTestOperationCount(kKernOpAllocate), 3);
    kernMemFree(first, __LINE__, kTagA);
    kernDataFree(third, __LINE__, kTagA);
    EXPECT_EQ(kernTestLiveBlocks(kTagA), 0);

    kernTestResetCounts();
    kernTestInjectFault(kKernOpAllocate, 1, 0);
    BitmapRecord bitmap{};
    EXPECT_EQ(kernBitmapCreate(&bitmap, sizeof bitmap, 1, 16, 16, 8, 1, nullptr, kViewTopDown, 0, 0), 1);
    EXPECT_EQ(kernTestLiveBlocks("kern\\Bitmap"), 1);
    EXPECT_EQ(kernTestOperationCount(kKernOpAllocate), 0);
    EXPECT_EQ(kernTestOperationCount(kKernOpBitmap), 1);
    EXPECT_EQ(kernBitmapFree(&bitmap), 1);
    EXPECT_EQ(kernTestLiveBlocks("kern\\Bitmap"), 0);
    // The bitmap calls left the allocation fault unspent, so it is cleared before the next
    // kernMemAlloc.
    kernTestClearFaults();
    void* after = kernMemAlloc(1, 1, __LINE__, kTagA);
    EXPECT_NE(after, nullptr);
    kernMemFree(after, __LINE__, kTagA);
}

TEST(KernelMemory, DefaultResolutionIsZeroUntilSet) {
    // Holds only while nothing earlier in the process has set a resolution.
    EXPECT_EQ(kernDefaultResolutionX(), 0);
    EXPECT_EQ(kernDefaultResolutionY(), 0);
    // Unequal values reveal swapped axes.
    kernSetDefaultResolution(300, 150);
    EXPECT_EQ(kernDefaultResolutionX(), 300);
    EXPECT_EQ(kernDefaultResolutionY(), 150);
}

} // namespace
