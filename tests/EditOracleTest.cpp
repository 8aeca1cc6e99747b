// Edited files decoded by ffmpeg: every page ffmpeg gives equals the page
// fltLoad gives, and where the file ends in a ring frame, ffmpeg's frame
// after the last page (the ring frame played) shows page 1 again.
#include <gtest/gtest.h>

#include "EditSupport.h"

namespace {

using edittest::Pictures;
using flictest::Bytes;
using flictest::DecodeWithFfmpeg;
using flictest::FfmpegFrame;
using flictest::HaveFfmpeg;
using flictest::TestImage;

enum class Edit { kReplace, kInsert, kAppend, kDelete };

struct Case {
    const char* name;
    Edit edit;
    int32_t page;
    bool ringLeadsToFirstPage;
    bool nearLastPage = false; // the picture saved differs from the last page in one row
};

class EditOracleTest : public ::testing::TestWithParam<std::pair<int, int>> {
protected:
    void SetUp() override {
        if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    }
    flictest::TempDir dir_;
};

TEST_P(EditOracleTest, EditedFilesDecodeAlikeInFfmpeg) {
    const auto [width, height] = GetParam();
    const std::vector<TestImage> old = Pictures(4, width, height, 3);
    TestImage nearLast = old.back();
    for (int x = 0; x < width; ++x) nearLast.pixels[size_t(x)] ^= 0x33; // one row: a delta
    const TestImage picture = flictest::PatternImage(width, height, 123);
    const Case cases[] = {
        {"replace page 1", Edit::kReplace, 1, true},
        {"replace page 3", Edit::kReplace, 3, true},
        {"replace the last page", Edit::kReplace, 4, true},
        {"insert at page 1", Edit::kInsert, 1, true},
        {"insert at page 2", Edit::kInsert, 2, true},
        {"append a delta", Edit::kAppend, 5, true, true},
        {"append a whole page", Edit::kAppend, 5, true},
        {"delete page 1", Edit::kDelete, 1, true},
        {"delete page 2", Edit::kDelete, 2, true},
        {"delete the last page", Edit::kDelete, 4, false},
    };
    int file = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_.Path("o" + std::to_string(++file) + ".flc");
        flictest::WriteFile(path, flictest::SimpleFlc(old));
        if (c.edit == Edit::kDelete) {
            DeletePageRequest request{path.c_str(), c.page, 0};
            ASSERT_EQ(fltDeletePage(&request), 1);
        } else {
            flictest::SaveHost host(c.nearLastPage ? nearLast : picture);
            uint32_t options = c.edit == Edit::kReplace  ? kSaveOptionReplace
                               : c.edit == Edit::kInsert ? kSaveOptionInsert
                                                         : 0u;
            ASSERT_EQ(host.Save(path, options, c.page), 1);
        }

        std::vector<flictest::LoadedPage> pages = flictest::LoadAllPages(path);
        std::vector<FfmpegFrame> decoded = DecodeWithFfmpeg(path, width, height);
        ASSERT_FALSE(pages.empty());
        ASSERT_GE(decoded.size(), pages.size());
        for (size_t i = 0; i < pages.size(); ++i) {
            SCOPED_TRACE("page " + std::to_string(i + 1));
            ASSERT_EQ(pages[i].result, 1);
            EXPECT_EQ(decoded[i].pixels, pages[i].pixels);
            EXPECT_EQ(decoded[i].palette, pages[i].palette);
        }
        if (c.ringLeadsToFirstPage) {
            ASSERT_EQ(decoded.size(), pages.size() + 1) << "the ring frame";
            EXPECT_EQ(decoded.back().pixels, pages.front().pixels);
        }
    }
}

// ffmpeg reads an FLI_COPY chunk only when the width is a multiple of 4 (it
// expects rows padded to 4 bytes), so the sizes keep to such widths.
INSTANTIATE_TEST_SUITE_P(Sizes, EditOracleTest,
                         ::testing::Values(std::make_pair(320, 200), std::make_pair(36, 21)));

} // namespace
