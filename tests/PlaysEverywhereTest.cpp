// What flic writes and edits plays in other programs: a table of sizes
// (one column or row, odd widths, the widths around 32 and 320) through
// create and every edit, each file read by ffmpeg, by Pillow and by flic
// decode, which must all show the pictures put in. Pillow keeps page 1's
// palette for every page, so it reads the files whose pages share one
// palette; ffmpeg and flic read pages of palettes of their own as well.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "HostRun.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using flictest::Bytes;
using flictest::TempDir;
using flictest::TestImage;
using namespace hosttest;

struct Size {
    int width;
    int height;
};

void PrintTo(const Size& size, std::ostream* out) { *out << size.width << " x " << size.height; }

// Five pictures, each the one before with a patch moved on, and with
// `onePalette` false a few colours of its own, so that the pages are
// stored as changes.
std::vector<TestImage> TablePictures(Size size, bool onePalette) {
    const int width = size.width, height = size.height;
    std::vector<TestImage> pictures{flictest::PatternImage(width, height, 5)};
    for (int k = 1; k < 5; ++k) {
        TestImage picture = pictures.back();
        for (int y = k % height; y < height && y < k % height + 3; ++y)
            for (int x = 3 * k % width; x < width && x < 3 * k % width + 5; ++x)
                picture.pixels[size_t(y) * size_t(width) + size_t(x)] = uint8_t(40 + k);
        if (!onePalette)
            for (int entry : {k, 40 + k, 255}) picture.palette[size_t(3 * entry + 1)] ^= 0x5A;
        pictures.push_back(picture);
    }
    return pictures;
}

// Create makes pages 1 to 4 of pictures 0 to 3; each edit then changes a
// copy of that file (P4 stands for picture 4) and leaves these pictures.
struct Scenario {
    const char* name;
    std::vector<std::string> edit; // arguments, FILE for the file
    std::vector<int> pages;
};
const Scenario kScenarios[] = {
    {"create", {}, {0, 1, 2, 3}},
    {"append", {"append", "FILE", "P4"}, {0, 1, 2, 3, 4}},
    {"insert", {"insert", "FILE", "2", "P4"}, {0, 4, 1, 2, 3}},
    {"replace", {"replace", "FILE", "3", "P4"}, {0, 1, 4, 3}},
    {"delete-first", {"delete", "FILE", "1"}, {1, 2, 3}},
    {"delete-middle", {"delete", "FILE", "2"}, {0, 2, 3}},
    {"delete-last", {"delete", "FILE", "4"}, {0, 1, 2}},
    {"speed", {"speed", "FILE", "100"}, {0, 1, 2, 3}},
};

class PlaysEverywhereTest : public ::testing::TestWithParam<Size> {
protected:
    void SetUp() override {
        if (!flictest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
        python_ = PythonWithPillow(dir_);
    }
    TempDir dir_;
    std::string python_;
};

TEST_P(PlaysEverywhereTest, CreateAndEveryEditShowTheirPages) {
    const Size size = GetParam();
    for (bool onePalette : {true, false}) {
        SCOPED_TRACE(onePalette ? "one palette" : "a palette a page");
        const std::string family = dir_.Path(onePalette ? "one" : "own");
        fs::create_directory(family);
        const std::vector<TestImage> pictures = TablePictures(size, onePalette);
        std::vector<std::string> png;
        for (size_t k = 0; k < pictures.size(); ++k) {
            png.push_back(family + "/p" + std::to_string(k) + ".png");
            WritePalettePng(png.back(), pictures[k]);
        }
        const std::string base = family + "/base.flc";
        const RunResult created = RunFlic(dir_, {"create", base, png[0], png[1], png[2], png[3]});
        ASSERT_EQ(created.exitCode, 0) << created.err;

        std::vector<PillowFile> pillowFiles;
        for (const Scenario& scenario : kScenarios) {
            SCOPED_TRACE(scenario.name);
            const std::string file = family + "/" + scenario.name + ".flc";
            fs::copy_file(base, file);
            if (!scenario.edit.empty()) {
                std::vector<std::string> edit;
                for (const std::string& word : scenario.edit)
                    edit.push_back(word == "FILE" ? file : word == "P4" ? png[4] : word);
                const RunResult edited = RunFlic(dir_, edit);
                ASSERT_EQ(edited.exitCode, 0) << edited.err;
            }
            EXPECT_EQ(PageSequence(dir_, file, pictures), scenario.pages) << "flic decode";
            const std::vector<flictest::FfmpegFrame> frames =
                flictest::DecodeWithFfmpeg(file, size.width, size.height);
            ASSERT_GE(frames.size(), scenario.pages.size()) << "ffmpeg";
            for (size_t i = 0; i < scenario.pages.size(); ++i) {
                const TestImage& picture = pictures[size_t(scenario.pages[i])];
                EXPECT_EQ(frames[i].pixels, picture.pixels) << "ffmpeg, page " << i + 1;
                EXPECT_EQ(frames[i].palette, picture.palette) << "ffmpeg, page " << i + 1;
            }
            if (onePalette)
                pillowFiles.push_back({file, scenario.pages.size(), size.width, size.height});
        }
        if (python_.empty() || pillowFiles.empty()) continue;

        const std::vector<std::vector<RawPage>> shown = PillowPages(dir_, python_, pillowFiles);
        ASSERT_EQ(shown.size(), std::size(kScenarios));
        for (size_t s = 0; s < shown.size(); ++s) {
            const Scenario& scenario = kScenarios[s];
            SCOPED_TRACE(std::string("Pillow, ") + scenario.name);
            ASSERT_EQ(shown[s].size(), scenario.pages.size());
            for (size_t i = 0; i < scenario.pages.size(); ++i) {
                const TestImage& picture = pictures[size_t(scenario.pages[i])];
                EXPECT_EQ(shown[s][i].pixels, picture.pixels) << "page " << i + 1;
                EXPECT_EQ(shown[s][i].palette, picture.palette) << "page " << i + 1;
            }
        }
    }
    if (python_.empty()) std::printf("no python3 with Pillow: read by ffmpeg and flic only\n");
}

// Every width of 1 to 9 and around 32 and 320, each with one of the
// heights 1, 2, 3, 7 and 200, and the full size of a classic FLI page.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PlaysEverywhereTest,
    ::testing::Values(Size{1, 1}, Size{2, 2}, Size{3, 3}, Size{4, 7}, Size{5, 200}, Size{6, 1},
                      Size{7, 2}, Size{8, 3}, Size{9, 7}, Size{31, 200}, Size{32, 1},
                      Size{33, 2}, Size{319, 3}, Size{320, 7}, Size{321, 200}, Size{320, 200},
                      Size{1, 200}),
    [](const ::testing::TestParamInfo<Size>& info) {
        return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
    });

} // namespace
