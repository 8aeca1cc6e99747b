// Helpers of the stamp, deletion and page-writer tests: a fixture that
// checks every handle and block is given back, a limit on file growth, a
// stamp chunk, a walk over a file's frames and page-by-page comparison
// through fltLoad.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "FlicTool/Frames.h"
#include "support/TestSupport.h"

namespace edittest {

using flictest::Bytes;

// A PSTAMP chunk: stamp header (height, width, translation kind 1, data
// chunk size, data kind), then the data.
inline Bytes StampChunk(uint16_t width, uint16_t height, uint16_t kind, const Bytes& data) {
    Bytes body;
    flictest::Put16(body, height);
    flictest::Put16(body, width);
    flictest::Put16(body, 1);
    flictest::Put32(body, uint32_t(data.size() + 6));
    flictest::Put16(body, kind);
    flictest::Append(body, data);
    return flictest::Chunk(kChunkStamp, body);
}

struct FrameInfo {
    size_t offset = 0;
    uint32_t size = 0;
    std::vector<uint16_t> types; // subchunk types in order
    Bytes bytes;                 // the whole frame chunk
};

// Every frame chunk from the first-frame offset, the ring frame included,
// as far as the file holds them.
inline std::vector<FrameInfo> Frames(const Bytes& file) {
    std::vector<FrameInfo> frames;
    if (file.size() < 128) return frames;
    size_t at = flictest::Get32(file, 80) ? flictest::Get32(file, 80) : 128;
    const size_t count = size_t(flictest::Get16(file, 6)) + 1;
    while (frames.size() < count && at + 16 <= file.size()) {
        FrameInfo frame;
        frame.offset = at;
        frame.size = flictest::Get32(file, at);
        if (frame.size < 16 || at + frame.size > file.size()) break;
        size_t chunk = at + 16;
        for (uint16_t i = 0; i < flictest::Get16(file, at + 6) && chunk + 6 <= at + frame.size;
             ++i) {
            frame.types.push_back(flictest::Get16(file, chunk + 4));
            chunk += flictest::Get32(file, chunk);
        }
        frame.bytes.assign(file.begin() + long(at), file.begin() + long(at + frame.size));
        frames.push_back(frame);
        at += frame.size;
    }
    return frames;
}

inline std::vector<flictest::TestImage> Pictures(int count, int width, int height,
                                                 uint32_t firstSeed = 1) {
    std::vector<flictest::TestImage> pictures;
    for (int i = 0; i < count; ++i)
        pictures.push_back(flictest::PatternImage(width, height, firstSeed + uint32_t(i) * 7));
    return pictures;
}

// Every page of the file loads through fltLoad as the picture expected,
// pixels and palette.
inline void ExpectPages(const std::string& path,
                        const std::vector<flictest::TestImage>& expected) {
    std::vector<flictest::LoadedPage> pages = flictest::LoadAllPages(path);
    ASSERT_EQ(pages.size(), expected.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        ASSERT_EQ(pages[i].result, 1);
        EXPECT_EQ(pages[i].pixels, expected[i].pixels);
        EXPECT_EQ(pages[i].palette, expected[i].palette);
    }
}

// The ring frame, played after the last page, must give page 1 again:
// counted as one more page (in a copy at `scratch`) it loads as page 1's
// pixels.
inline void ExpectRingLeadsToFirstPage(const std::string& path, const std::string& scratch) {
    Bytes file = flictest::ReadFile(path);
    ASSERT_GE(file.size(), 128u);
    const uint16_t frames = flictest::Get16(file, 6);
    file[6] = uint8_t(frames + 1);
    file[7] = uint8_t((frames + 1) >> 8);
    flictest::WriteFile(scratch, file);
    std::vector<flictest::LoadedPage> pages = flictest::LoadAllPages(scratch);
    ASSERT_EQ(pages.size(), size_t(frames) + 1);
    ASSERT_EQ(pages.back().result, 1);
    EXPECT_EQ(pages.back().pixels, pages.front().pixels);
}

// A test whose files live in a folder of its own and that must close every
// handle it opens and free every block it takes.
class LeakCheckedTest : public ::testing::Test {
protected:
    void SetUp() override { baseline_ = kernTestLiveBlocks(nullptr); }
    void TearDown() override {
        EXPECT_EQ(kernTestOpenHandles(), 0);
        EXPECT_EQ(kernTestLiveBlocks(nullptr), baseline_);
    }
    // Writes the bytes to a new file of the folder and returns its path.
    std::string Write(const Bytes& bytes) {
        std::string path = dir_.Path("f" + std::to_string(++files_) + ".flc");
        flictest::WriteFile(path, bytes);
        return path;
    }
    void ExpectRingLeadsToFirstPage(const std::string& path) {
        edittest::ExpectRingLeadsToFirstPage(path, dir_.Path("looped.flc"));
    }

    flictest::TempDir dir_;
    int files_ = 0;
    int64_t baseline_ = 0;
};

// While it lives, no file of the process can grow past `bytes` (a full
// disk, as the writes see it): writes beyond fail with EFBIG instead of
// raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &previous_), 0);
        rlimit limit{bytes, previous_.rlim_max};
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit() {
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &previous_), 0);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

// The header's size field, frame count and second-frame offset.
inline void ExpectHeader(const Bytes& file, uint16_t frames, uint32_t secondFrameOffset) {
    ASSERT_GE(file.size(), 128u);
    EXPECT_EQ(flictest::Get32(file, 0), file.size()) << "size field";
    EXPECT_EQ(flictest::Get16(file, 6), frames) << "frame count";
    EXPECT_EQ(flictest::Get32(file, 84), secondFrameOffset) << "second-frame offset";
}

} // namespace edittest
