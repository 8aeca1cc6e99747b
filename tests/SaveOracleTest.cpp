// Files written by fltSave, decoded by ffmpeg: every frame it outputs must
// hold exactly the stored indices and palette.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "EditSupport.h"
#include "WriterFixtures.h"

namespace {

using flictest::Bytes;
using flictest::DecodeWithFfmpeg;
using flictest::FfmpegFrame;
using flictest::HaveFfmpeg;
using flictest::SaveHost;
using flictest::TempDir;
using flictest::TestImage;

// An image of smooth gradients with a few sharp edges, like a frame of a
// real animation.
TestImage Gradient(int32_t width, int32_t height, uint32_t seed) {
    TestImage picture = flictest::PatternImage(width, height, seed);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            picture.pixels[size_t(y) * width + x] =
                uint8_t((x * 255 / (width > 1 ? width - 1 : 1) + y / 8 + seed * 40) & 0xFF) |
                ((x / 64 + y / 64) % 2 ? 0x80 : 0);
    return picture;
}

TEST(SaveOracle, FfmpegDecodesEveryFirstPageSave) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    struct Case {
        const char* name;
        TestImage picture;
    };
    const Case cases[] = {
        {"palette image", flictest::PatternImage(64, 48, 2)},
        {"odd width", flictest::PatternImage(37, 11, 3)},
        {"one pixel", flictest::PatternImage(1, 1, 4)},
        {"1280 x 720", Gradient(1280, 720, 1)},
    };
    for (const Case& c : cases) {
        for (bool stamp : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (stamp ? " with stamp" : ""));
            TempDir dir;
            const std::string path = dir.Path("oracle.flc");
            SaveHost host(c.picture);
            BitmapRecord stampSource = flictest::MakeTestBitmap(c.picture);
            ASSERT_EQ(host.Save(path, 0, 1, stamp ? &stampSource : nullptr), 1);
            flictest::FreeTestBitmap(stampSource);
            std::vector<FfmpegFrame> frames =
                DecodeWithFfmpeg(path, c.picture.width, c.picture.height);
            ASSERT_FALSE(frames.empty());
            EXPECT_LE(frames.size(), 2u); // page 1, and the ring frame showing it again
            for (const FfmpegFrame& frame : frames) {
                EXPECT_EQ(frame.pixels, c.picture.pixels);
                EXPECT_EQ(frame.palette, c.picture.palette);
            }
        }
    }
}

TEST(SaveOracle, FfmpegDecodesAppendedPages) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    std::vector<TestImage> pages = {Gradient(160, 90, 1), Gradient(160, 90, 1),
                                    flictest::PatternImage(160, 90, 9)};
    pages[1].pixels[45 * 160 + 80] ^= 0x11; // a delta page next to a literal one
    TempDir dir;
    const std::string path = dir.Path("pages.flc");
    for (size_t p = 0; p < pages.size(); ++p) {
        SaveHost host(pages[p]);
        ASSERT_EQ(host.Save(path, 0, int32_t(p + 1)), 1) << "page " << p + 1;
    }
    std::vector<FfmpegFrame> frames = DecodeWithFfmpeg(path, 160, 90);
    ASSERT_GE(frames.size(), pages.size());
    for (size_t f = 0; f < frames.size(); ++f) {
        // The ring frame shows page 1's pixels; it carries no palette chunk,
        // so the last page's colours stay in force.
        const bool ring = f >= pages.size();
        EXPECT_EQ(frames[f].pixels, pages[ring ? 0 : f].pixels) << "frame " << f;
        EXPECT_EQ(frames[f].palette, pages[ring ? pages.size() - 1 : f].palette) << "frame " << f;
    }
}

} // namespace

namespace {

// A short animation for the compact layout: a page left as it was, a few
// palette entries changed, changes on odd columns, one page changed
// everywhere and one in a single colour.
std::vector<TestImage> CompactPages(int32_t width, int32_t height) {
    std::vector<TestImage> pages = {Gradient(width, height, 2)};
    for (int32_t p = 1; p < 7; ++p) {
        TestImage page = pages.back();
        if (p == 2) {
            for (int entry = 30; entry < 40; ++entry) page.palette[size_t(3 * entry)] ^= 0x55;
        } else if (p == 3) {
            for (int32_t y = 5; y < height - 5; ++y)
                for (int32_t x = 3; x < width - 3; x += 7) page.pixels[size_t(y) * width + x] ^= 0x21;
        } else if (p == 4) {
            page = flictest::PatternImage(width, height, 8);
        } else if (p == 5) {
            std::fill(page.pixels.begin(), page.pixels.end(), uint8_t(9));
        }
        pages.push_back(page);
    }
    return pages;
}

std::string SaveCompact(const TempDir& dir, const std::vector<TestImage>& pages) {
    const std::string path = dir.Path("compact.flc");
    for (size_t p = 0; p < pages.size(); ++p) {
        SaveHost host(pages[p]);
        EXPECT_EQ(host.Save(path, kSaveOptionCompact, int32_t(p + 1), nullptr,
                            p == 0 ? 0u : uint32_t(kSaveFlagAppend)),
                  1)
            << "page " << p + 1;
    }
    return path;
}

TEST(SaveOracle, FfmpegDecodesCompactPages) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const std::vector<TestImage> pages = CompactPages(160, 90);
    TempDir dir;
    const std::string path = SaveCompact(dir, pages);
    std::vector<FfmpegFrame> frames = DecodeWithFfmpeg(path, 160, 90);
    ASSERT_GE(frames.size(), pages.size());
    for (size_t f = 0; f < frames.size(); ++f) {
        // The compact ring frame gives page 1 back, colours included.
        const TestImage& page = pages[f < pages.size() ? f : 0];
        EXPECT_EQ(frames[f].pixels, page.pixels) << "frame " << f;
        EXPECT_EQ(frames[f].palette, page.palette) << "frame " << f;
    }
}

bool HavePillow() {
    return std::system("/usr/bin/python3 -c 'import PIL' > /dev/null 2>&1") == 0;
}

// Every page's indices as Pillow decodes them, one after another.
Bytes DecodeWithPillow(const std::string& path, size_t pages) {
    const std::string command =
        "/usr/bin/python3 -c 'import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
        "for i in range(int(sys.argv[2])):\n    im.seek(i)\n    "
        "sys.stdout.buffer.write(im.tobytes())' '" +
        path + "' " + std::to_string(pages);
    FILE* pipe = popen(command.c_str(), "r");
    Bytes out;
    if (!pipe) return out;
    uint8_t block[4096];
    for (size_t got; (got = std::fread(block, 1, sizeof block, pipe)) > 0;)
        out.insert(out.end(), block, block + got);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}

TEST(SaveOracle, PillowDecodesCompactPages) {
    if (!HavePillow()) GTEST_SKIP() << "Pillow is not installed";
    for (auto [width, height] : {std::pair{160, 90}, std::pair{37, 11}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const std::vector<TestImage> pages = CompactPages(width, height);
        TempDir dir;
        const Bytes decoded = DecodeWithPillow(SaveCompact(dir, pages), pages.size());
        Bytes expected;
        for (const TestImage& page : pages)
            expected.insert(expected.end(), page.pixels.begin(), page.pixels.end());
        EXPECT_EQ(decoded, expected);
    }
}

} // namespace

namespace {

// Pages of one size that draw every chunk a compact save writes: changes
// in the last column alone (outside the words of an odd width), a few
// palette entries, sparse changes, noise (a whole image), one colour and a
// page left as it was.
std::vector<TestImage> EveryChunkKind(int32_t width, int32_t height) {
    writertest::Random random(uint32_t(width * 16 + height));
    std::vector<TestImage> pages = {flictest::PatternImage(width, height, 5)};
    for (int32_t p = 1; p < 8; ++p) {
        TestImage page = pages.back();
        const size_t last = size_t(width - 1);
        switch (p) {
        case 1:
            for (int32_t y = 0; y < height; y += 2) page.pixels[size_t(y) * width + last] ^= 0x5A;
            break;
        case 2:
            for (int entry : {0, 1, 7, 255}) page.palette[size_t(3 * entry + 1)] ^= 0x33;
            page.pixels[page.pixels.size() / 2] ^= 1;
            break;
        case 3:
            for (size_t i = 0; i < page.pixels.size(); i += 3) page.pixels[i] = uint8_t(p + i);
            break;
        case 4:
            for (uint8_t& pixel : page.pixels) pixel = uint8_t(random.Next());
            break;
        case 5: std::fill(page.pixels.begin(), page.pixels.end(), uint8_t(6)); break;
        case 6: break;
        default: page.pixels.back() ^= 0x81;
        }
        pages.push_back(page);
    }
    return pages;
}

// Every frame, and every chunk in it, has an even size; no chunk is a
// FLI_COPY, and every palette chunk holds one packet.
void ExpectCompactLayout(const std::string& path) {
    const Bytes file = flictest::ReadFile(path);
    const std::vector<edittest::FrameInfo> frames = edittest::Frames(file);
    EXPECT_EQ(frames.size(), size_t(flictest::Get16(file, 6)) + 1);
    for (size_t f = 0; f < frames.size(); ++f) {
        EXPECT_EQ(frames[f].size % 2, 0u) << "frame " << f;
        for (size_t at = 16, i = 0; i < frames[f].types.size(); ++i) {
            const uint16_t type = frames[f].types[i];
            const uint32_t size = flictest::Get32(frames[f].bytes, at);
            EXPECT_EQ(size % 2, 0u) << "frame " << f << ", chunk of type " << type;
            EXPECT_NE(type, kChunkFliCopy) << "frame " << f;
            if (type == kChunkColor256 || type == kChunkColor64) {
                EXPECT_EQ(flictest::Get16(frames[f].bytes, at + 6), 1u) << "frame " << f;
            }
            at += size;
        }
    }
}

// Every page's indices as Pillow decodes them, for many files in one run
// (Python takes longer to start than to decode a small file): for each
// file, its length as 8 bytes, then the pages one after another.
std::vector<Bytes> DecodeAllWithPillow(const std::vector<std::pair<std::string, size_t>>& files) {
    std::string command =
        "/usr/bin/python3 -c 'import sys\nfrom PIL import Image\n"
        "for path, pages in zip(sys.argv[1::2], sys.argv[2::2]):\n    im = Image.open(path)\n"
        "    out = b\"\"\n    for i in range(int(pages)):\n        im.seek(i)\n"
        "        out += im.tobytes()\n    sys.stdout.buffer.write(len(out).to_bytes(8, "
        "\"little\") + out)'";
    for (const auto& [path, pages] : files) command += " '" + path + "' " + std::to_string(pages);
    FILE* pipe = popen(command.c_str(), "r");
    std::vector<Bytes> decoded;
    if (!pipe) return decoded;
    for (uint64_t length = 0; std::fread(&length, 8, 1, pipe) == 1;) {
        Bytes pages(length);
        if (length > 0 && std::fread(pages.data(), 1, length, pipe) != length) break;
        decoded.push_back(std::move(pages));
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return decoded;
}

// A file and the pages it must show.
struct Shown {
    std::string path;
    std::vector<TestImage> pages;
};

// What the module loads, ffmpeg and Pillow show alike: the pages expected,
// then (ffmpeg) page 1 again from the ring frame. The file is laid out as
// compact files are, and the stamp of page 1 reads back at its size.
void ExpectEveryPlayerShows(const std::vector<Shown>& files) {
    const bool ffmpeg = HaveFfmpeg();
    for (const Shown& file : files) {
        SCOPED_TRACE(file.path);
        edittest::ExpectPages(file.path, file.pages);
        ExpectCompactLayout(file.path);
        BitmapRecord stamp{};
        stamp.recordSize = sizeof(BitmapRecord);
        StampRequest request{file.path.c_str(), &stamp};
        EXPECT_EQ(fltGetStamp(&request), 1);
        // The pages are at most 7 high: only those wider than 100 are fitted.
        const int32_t width = file.pages[0].width, height = file.pages[0].height;
        EXPECT_EQ(stamp.width, std::min(width, 100));
        EXPECT_EQ(stamp.height, width > 100 ? std::max(1, height * 100 / width) : height);
        flictest::FreeTestBitmap(stamp);
        if (!ffmpeg) continue;
        const std::vector<FfmpegFrame> frames =
            DecodeWithFfmpeg(file.path, file.pages[0].width, file.pages[0].height);
        EXPECT_GE(frames.size(), file.pages.size());
        for (size_t f = 0; f < frames.size(); ++f) {
            const TestImage& page = file.pages[f < file.pages.size() ? f : 0];
            EXPECT_EQ(frames[f].pixels, page.pixels) << "ffmpeg, frame " << f;
            EXPECT_EQ(frames[f].palette, page.palette) << "ffmpeg, frame " << f;
        }
    }
    if (!HavePillow()) return;
    std::vector<std::pair<std::string, size_t>> named;
    for (const Shown& file : files) named.emplace_back(file.path, file.pages.size());
    const std::vector<Bytes> decoded = DecodeAllWithPillow(named);
    ASSERT_EQ(decoded.size(), files.size()) << "Pillow refused a file";
    for (size_t i = 0; i < files.size(); ++i) {
        Bytes expected;
        for (const TestImage& page : files[i].pages)
            expected.insert(expected.end(), page.pixels.begin(), page.pixels.end());
        EXPECT_EQ(decoded[i], expected) << "Pillow, " << files[i].path;
    }
}

// Compact files of widths 1 to 9, around 32 and around 320, of heights 1
// to 3 and 7, made by appends and changed by whole-frame edits (page 1 with
// its stamp, a page inside, the last page), show every page alike in the
// module, ffmpeg and Pillow: no FLI_COPY, which ffmpeg and Pillow read
// apart, no word delta that needs the last-byte opcode, no chunk too short
// for Pillow. The edits check the frame chain of the padded files before
// they write, and the module reads every page through the pads.
TEST(SaveOracle, CompactFilesOfOddSizesShowAlikeEverywhere) {
    TempDir dir;
    std::vector<Shown> files;
    for (int32_t width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 31, 32, 33, 319, 320, 321})
        for (int32_t height : {1, 2, 3, 7}) {
            const std::string size = std::to_string(width) + "x" + std::to_string(height);
            SCOPED_TRACE(size);
            std::vector<TestImage> pages = EveryChunkKind(width, height);
            const std::string path = dir.Path(size + ".flc");
            BitmapRecord stamp = flictest::MakeTestBitmap(pages[0]);
            for (size_t p = 0; p < pages.size(); ++p) {
                SaveHost host(pages[p]);
                ASSERT_EQ(host.Save(path, kSaveOptionCompact, int32_t(p + 1),
                                    p == 0 ? &stamp : nullptr,
                                    p == 0 ? 0u : uint32_t(kSaveFlagAppend)),
                          1)
                    << "page " << p + 1;
            }
            files.push_back({path, pages});

            struct Edit {
                uint32_t option;
                int32_t page;
                size_t picture; // from the pages made above
            };
            const std::string edited = dir.Path(size + "-edited.flc");
            flictest::WriteFile(edited, flictest::ReadFile(path));
            for (const Edit& edit : {Edit{kSaveOptionReplace, 1, 4}, Edit{kSaveOptionInsert, 3, 5},
                                     Edit{kSaveOptionReplace, 9, 1}}) {
                const TestImage picture = pages[edit.picture];
                SaveHost host(picture);
                ASSERT_EQ(host.Save(edited, edit.option | kSaveOptionCompact, edit.page,
                                    edit.page == 1 ? &stamp : nullptr),
                          1);
                const size_t at = size_t(edit.page - 1);
                if (edit.option == kSaveOptionReplace) {
                    pages[at] = picture;
                } else {
                    pages.insert(pages.begin() + long(at), picture);
                }
            }
            files.push_back({edited, pages});
            flictest::FreeTestBitmap(stamp);
        }
    ExpectEveryPlayerShows(files);
}

} // namespace
