// flic export, whose pages are decoded in order and written on several
// threads: every page as decode gives it, a failure reported for the first
// page, in page order, that fails, and nothing of a failed export left.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>

#include "HostRun.h"

namespace {

using flictest::Bytes;
using flictest::Chunk;
using flictest::Frame;
using hosttest::RunFlic;
using hosttest::RunResult;

constexpr int kWidth = 13;
constexpr int kHeight = 7;
// More pages than the work queue holds, so that it fills and drains.
constexpr int kPages = 70;

// A file of full-frame pages; page `broken` (1-based), when given, holds a
// chunk of an unknown type.
Bytes Animation(int broken = 0) {
    std::vector<Bytes> frames;
    for (int p = 1; p <= kPages; ++p) {
        flictest::TestImage page = flictest::PatternImage(kWidth, kHeight, uint32_t(p));
        frames.push_back(Frame({Chunk(4, flictest::FullPaletteBody(page.palette)),
                                p == broken ? Chunk(14, {})
                                            : Chunk(15, flictest::ByteRunBody(
                                                            page.pixels, kWidth, kHeight))}));
    }
    flictest::HeaderFields fields;
    fields.width = kWidth;
    fields.height = kHeight;
    return flictest::Flic(fields, frames);
}

std::string PageName(int page) {
    char name[32];
    std::snprintf(name, sizeof name, "page-%04d.png", page);
    return name;
}

// A PNG's pixels as red, green, blue; empty when it cannot be read.
Bytes RgbPixels(const std::string& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return {};
    png.format = PNG_FORMAT_RGB;
    Bytes pixels(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) return {};
    return pixels;
}

TEST(ExportTest, EveryPageAsDecodeGivesIt) {
    flictest::TempDir dir;
    const std::string file = dir.Path("a.flc");
    flictest::WriteFile(file, Animation());
    RunResult exported = RunFlic(dir, {"export", file, dir.Path("pages")});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    RunResult decoded = RunFlic(dir, {"decode", file});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    std::vector<hosttest::RawPage> pages = hosttest::SplitPages(decoded.out, kWidth, kHeight);
    ASSERT_EQ(pages.size(), size_t(kPages));
    EXPECT_EQ(hosttest::Listing(dir.Path("pages")).size(), size_t(kPages));
    for (int p = 1; p <= kPages; ++p) {
        SCOPED_TRACE(p);
        Bytes expected;
        for (uint8_t index : pages[size_t(p - 1)].pixels)
            for (int k = 0; k < 3; ++k) expected.push_back(pages[size_t(p - 1)].palette[3 * index + k]);
        EXPECT_EQ(RgbPixels(dir.Path("pages/" + PageName(p))), expected);
    }
}

TEST(ExportTest, FirstPageThatCannotBeWrittenIsReported) {
    flictest::TempDir dir;
    const std::string file = dir.Path("a.flc");
    flictest::WriteFile(file, Animation());
    // Folders where pages 9 and 40 go: neither can be written.
    std::filesystem::create_directories(dir.Path("pages/" + PageName(9)));
    std::filesystem::create_directories(dir.Path("pages/" + PageName(40)));
    RunResult exported = RunFlic(dir, {"export", file, dir.Path("pages")});
    EXPECT_EQ(exported.exitCode, 1);
    EXPECT_TRUE(hosttest::IsOneLine(exported.err)) << exported.err;
    EXPECT_NE(exported.err.find(PageName(9)), std::string::npos) << exported.err;
    // The pages this export wrote go again; what the folder held stays.
    EXPECT_EQ(hosttest::Listing(dir.Path("pages")),
              (std::set<std::string>{PageName(9), PageName(40)}));
}

TEST(ExportTest, PageThatFailsToLoadKeepsThePagesBefore) {
    flictest::TempDir dir;
    const std::string file = dir.Path("a.flc");
    flictest::WriteFile(file, Animation(50));
    RunResult exported = RunFlic(dir, {"export", file, dir.Path("made/for/pages")});
    EXPECT_EQ(exported.exitCode, 1);
    EXPECT_EQ(exported.err, "flic: " + file +
                                ": page 50 of 70 fails to decode (-9: not an FLI or FLC file, "
                                "or limits exceeded); pages 1-49 are written\n");
    // The folders it made stay, with the pages before the broken one.
    EXPECT_EQ(hosttest::Listing(dir.Path("made/for/pages")).size(), 49u);
    // With none before it, nothing is made.
    RunResult none = RunFlic(dir, {"export", file, dir.Path("pages"), "--pages", "50"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.Path("pages")));
}

} // namespace
