// Without the compact option every byte is laid out as it always was:
// programs built on the module may compare files against that layout. A
// sequence of saves and a delete, and the bytes they leave, by their
// length and a 64-bit FNV-1a hash of files the module wrote before the
// compact encoding existed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/TestSupport.h"

namespace {

using flictest::Bytes;
using flictest::TestImage;

uint64_t Fnv1a(const Bytes& bytes) {
    uint64_t hash = 1469598103934665603ull;
    for (uint8_t byte : bytes) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return hash;
}

TEST(ClassicLayout, SavesWithoutTheCompactOptionWriteTheSameBytesAsEver) {
    const TestImage first = flictest::PatternImage(21, 7, 1);
    TestImage small = first, whole = flictest::PatternImage(21, 7, 9);
    small.pixels[30] ^= 0x21;
    small.pixels[31] ^= 0x42;
    const flictest::TempDir dir;
    const std::string path = dir.Path("classic.flc");
    struct Step {
        const TestImage* picture;
        uint32_t options;
        int32_t page;
        uint32_t requestFlags;
    };
    BitmapRecord stamp = flictest::MakeTestBitmap(first);
    const Step steps[] = {
        {&first, 0, 1, 0},                          // page 1 of a new file
        {&small, 0, 2, kSaveFlagAppend},            // a delta
        {&whole, 0, 3, kSaveFlagAppend},            // a page stored whole
        {&small, kSaveOptionInsert, 2, 0},          // insert in the middle
        {&whole, kSaveOptionReplace, 1, 0},         // page 1 again, with its ring
        {&first, kSaveOptionReplace, 4, 0},         // the last page
    };
    for (const Step& step : steps) {
        flictest::SaveHost host(*step.picture);
        ASSERT_EQ(host.Save(path, step.options, step.page, step.page == 1 ? &stamp : nullptr,
                            step.requestFlags),
                  1);
    }
    flictest::FreeTestBitmap(stamp);
    const Bytes saved = flictest::ReadFile(path);
    DeletePageRequest request{path.c_str(), 2, 0};
    ASSERT_EQ(fltDeletePage(&request), 1);
    const Bytes deleted = flictest::ReadFile(path);
    EXPECT_EQ(saved.size(), 4287u);
    EXPECT_EQ(Fnv1a(saved), 8398255511792228795ull);
    EXPECT_EQ(deleted.size(), 3340u);
    EXPECT_EQ(Fnv1a(deleted), 11851297886012633741ull);
}

} // namespace
