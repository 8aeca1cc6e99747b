// Decoded pages against other decoders: ffmpeg for files built here and for
// the shared sample animation, Pillow for the one-page sample, and every
// hostile sample read to the end without a fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

#include "FlicTool/Frames.h"
#include "support/TestSupport.h"

namespace {

using flictest::Bytes;
using flictest::Chunk;
using flictest::Frame;
using flictest::Put16;
using flictest::Put8;

// True only when the shell reports exit status 0, so a missing program, which the shell answers
// with a non-zero status, and a program that fails both read as not available. Both output streams
// are discarded to keep the test log readable.
bool CommandWorks(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Collects standard output as raw bytes until end of file; standard error still goes to the test's
// own. The exit status is not looked at, so a command that fails shows up as empty or short
// output, which the callers catch by checking the page count or the length.
Bytes CommandOutput(const std::string& command) {
    Bytes out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    uint8_t buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.insert(out.end(), buffer, buffer + got);
    pclose(pipe);
    return out;
}

// Holds a page in the layout the module's loaded pages are compared in: one index per pixel, and
// three palette bytes per entry.
struct OraclePage {
    Bytes pixels;
    Bytes palette; // red, green, blue
};

// ffmpeg's pal8 frames: width × height indices, then 256 entries of 4 bytes
// (blue, green, red, alpha in memory order).
std::vector<OraclePage> FfmpegPages(const std::string& path, int width, int height) {
    Bytes raw = CommandOutput("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt pal8 -");
    // 1024 is 256 entries of 4 bytes. A 33 x 20 page thus takes 660 + 1024 = 1684 bytes of the
    // stream.
    size_t frameBytes = size_t(width) * height + 1024;
    std::vector<OraclePage> pages;
    // Takes whole frames only: a cut-off tail is dropped, and empty output gives no pages, which
    // ExpectSamePages then reports.
    for (size_t at = 0; at + frameBytes <= raw.size(); at += frameBytes) {
        OraclePage page;
        page.pixels.assign(raw.begin() + at, raw.begin() + at + size_t(width) * height);
        const uint8_t* entries = raw.data() + at + size_t(width) * height;
        for (int c = 0; c < 256; ++c) {
            // Turns the order round to red, green, blue; the fourth byte, alpha, is left out.
            page.palette.push_back(entries[4 * c + 2]);
            page.palette.push_back(entries[4 * c + 1]);
            page.palette.push_back(entries[4 * c]);
        }
        pages.push_back(page);
    }
    return pages;
}

// Drops the two low bits, which decoders fill differently when they widen 6 bits to 8: 63 may
// become 252 or 255, and both give 63 again here.
Bytes SixBit(const Bytes& palette) {
    Bytes out(palette);
    for (uint8_t& value : out) value >>= 2;
    return out;
}

// Loads every page and compares it with the oracle's first pages; FLI
// palettes are compared at the 6 bits they carry.
void ExpectSamePages(const std::string& path, const std::vector<OraclePage>& oracle,
                     bool sixBitPalette) {
    std::vector<flictest::LoadedPage> pages = flictest::LoadAllPages(path);
    ASSERT_FALSE(pages.empty());
    // The oracle may hold more pages than the module, since ffmpeg can also put out the ring
    // frame. Fewer would make the indexing below run past its end.
    ASSERT_GE(oracle.size(), pages.size());
    for (size_t p = 0; p < pages.size(); ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        ASSERT_EQ(pages[p].result, 1);
        EXPECT_EQ(pages[p].pixels, oracle[p].pixels);
        if (sixBitPalette)
            EXPECT_EQ(SixBit(pages[p].palette), SixBit(oracle[p].palette));
        else
            EXPECT_EQ(pages[p].palette, oracle[p].palette);
        // Later pages build on earlier ones through deltas, so one difference would be repeated on
        // page after page. HasFailure looks at the whole running test: after a failed case, the
        // cases that follow stop at their first page.
        if (::testing::Test::HasFailure()) return;
    }
}

// --- Random but well-formed chunk bodies -------------------------------------
// ffmpeg ignores the last-byte word of DELTA_FLC lines and skips FLI_COPY
// chunks whose width is not a multiple of 4, so the bodies made here avoid
// both; the decoder tests cover them.

class BodyMaker {
public:
    // The seed fixes the whole series of random numbers, so a file is the same on every run with
    // the same standard library. Each body draws from that one series: adding or moving a call
    // changes all bodies made after it.
    BodyMaker(int width, int height, uint32_t seed) : width_(width), height_(height), rng_(seed) {}

    // Both bounds are included, and low must not exceed high.
    int Random(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

    // Codes every row in full, so the page needs nothing from the one before. Each row is its
    // packet count, then packets that together cover exactly the width. A positive count repeats
    // one byte and a negative one leads literal bytes, the reverse of the delta chunks.
    Bytes ByteRun() {
        Bytes out;
        for (int y = 0; y < height_; ++y) {
            Bytes line;
            int runs = 0;
            for (int x = 0; x < width_; ++runs) {
                // At most 40 pixels, so the count fits a signed byte with either sign; a literal
                // run of 5 is stored as 251, which is -5.
                int n = std::min(width_ - x, Random(1, 40));
                if (Random(0, 1)) {
                    Put8(line, uint8_t(n));
                    Put8(line, uint8_t(Random(0, 255)));
                } else {
                    Put8(line, uint8_t(-n));
                    for (int i = 0; i < n; ++i) Put8(line, uint8_t(Random(0, 255)));
                }
                x += n;
            }
            Put8(out, uint8_t(runs));
            flictest::Append(out, line);
        }
        return out;
    }

    Bytes FliCopy() {
        Bytes out;
        for (int i = 0; i < width_ * height_; ++i) Put8(out, uint8_t(Random(0, 255)));
        return out;
    }

    // Packets of one line that stay inside the row: skips and byte or word
    // runs, `unit` bytes per pixel item.
    Bytes LinePackets(int unit, int limit, int* packets) {
        Bytes out;
        *packets = 0;
        for (int x = 0; x < limit;) {
            int skip = std::min(limit - x, Random(0, 12));
            // Whole items that still fit behind the skip. With limit 32, x 30, skip 1 and 2-byte
            // items, 1 / 2 gives 0, and the line ends before anything of this packet is written,
            // so that *packets matches the bytes.
            int room = (limit - x - skip) / unit;
            if (room == 0) break;
            int n = std::min(room, Random(1, 20));
            Put8(out, uint8_t(skip));
            // In delta chunks a negative count repeats one item, here a byte or a word, and a
            // positive count leads n literal items.
            if (Random(0, 1)) {
                Put8(out, uint8_t(-n));
                for (int i = 0; i < unit; ++i) Put8(out, uint8_t(Random(0, 255)));
            } else {
                Put8(out, uint8_t(n));
                for (int i = 0; i < unit * n; ++i) Put8(out, uint8_t(Random(0, 255)));
            }
            x += skip + unit * n;
            ++*packets;
        }
        return out;
    }

    Bytes DeltaFli() {
        int first = Random(0, height_ - 1);
        // Keeps first + lines within the height: in a 30-line image with first 29, only 1 line is
        // possible.
        int lines = Random(1, height_ - first);
        Bytes out;
        Put16(out, uint16_t(first));
        Put16(out, uint16_t(lines));
        for (int i = 0; i < lines; ++i) {
            int packets = 0;
            // About one line in four gets no packets, only a count of 0, and must stay as it was
            // on the page before.
            Bytes line = Random(0, 3) ? LinePackets(1, width_, &packets) : Bytes();
            Put8(out, uint8_t(packets));
            flictest::Append(out, line);
        }
        return out;
    }

    // Writes the lines with packets and, between them, words that skip rows. The count at the
    // start covers the lines only, not the skip words, so the body is built first and put behind
    // it.
    Bytes DeltaFlc() {
        Bytes body;
        int lines = 0;
        for (int row = Random(0, 2); row < height_; row += 1 + Random(0, 3)) {
            // Rows left out since the last written line, or since the top for the first one. Rows
            // 2 and then 5 give skips of 2 and 5 - 3 = 2.
            int skipped = row - (lines ? lastRow_ + 1 : 0);
            // A negative word means a skip: 2 rows are stored as 0xFFFE. A packet count stays
            // small and so cannot be mistaken for one.
            if (skipped > 0) Put16(body, uint16_t(-skipped));
            int packets = 0;
            // The packets hold words, so an odd width is rounded down: at width 33 they end within
            // the first 32 columns, and the last column keeps its old pixels.
            Bytes line = LinePackets(2, width_ - width_ % 2, &packets);
            Put16(body, uint16_t(packets));
            flictest::Append(body, line);
            lastRow_ = row;
            ++lines;
        }
        Bytes out;
        Put16(out, uint16_t(lines));
        flictest::Append(out, body);
        return out;
    }

    // Makes either one packet with all 256 colours (768 bytes) or several partial packets that
    // leave the entries between them as they were. With sixBit the values stay within 0 to 63.
    Bytes Palette(bool sixBit, bool whole) {
        std::vector<flictest::PalettePacket> packets;
        int top = sixBit ? 63 : 255;
        if (whole) {
            Bytes colours;
            for (int i = 0; i < 768; ++i) colours.push_back(uint8_t(Random(0, top)));
            packets.push_back({0, colours});
        } else {
            // A few packets with gaps between them, inside the 256 entries.
            for (int index = 0;;) {
                int skip = Random(0, 30);
                // Falls to 0 or below once the skip reaches the end of the palette: index 250 and
                // skip 10 give at most -4, which ends the list. The first round always yields a
                // packet, since its skip is at most 30.
                int count = std::min(Random(1, 40), 256 - index - skip);
                if (count < 1) break;
                Bytes colours;
                for (int i = 0; i < 3 * count; ++i) colours.push_back(uint8_t(Random(0, top)));
                // The skip counts from the end of the packet before, not from entry 0, which is
                // why index moves on by both skip and count.
                packets.push_back({uint8_t(skip), colours});
                index += skip + count;
            }
        }
        return flictest::PaletteBody(packets);
    }

private:
    int width_, height_;
    std::mt19937 rng_;
    // Last row DeltaFlc wrote. It is read only after the current call has written a line, so a
    // value left by an earlier call does no harm.
    int lastRow_ = 0;
};

// Keeps the size next to the bytes, because ffmpeg's raw output has no header and can be cut into
// pages only by a known width and height.
struct BuiltFile {
    Bytes bytes;
    int width, height;
};

// Builds nine pages and a ring frame. The first page sets the whole palette and every pixel; the
// later ones mix deltas, full images, palette changes, a black page and an empty frame, so that
// what one page leaves behind shows in the next.
BuiltFile BuildFlc(int width, int height, uint32_t seed, bool withPrefix) {
    BodyMaker make(width, height, seed);
    std::vector<Bytes> frames;
    frames.push_back(Frame({Chunk(kChunkColor256, make.Palette(false, true)),
                            Chunk(kChunkByteRun, make.ByteRun())}));
    frames.push_back(Frame({Chunk(kChunkDeltaFlc, make.DeltaFlc())}));
    // ffmpeg skips FLI_COPY at such widths, so the 33-pixel file gets a second run-length image in
    // its place.
    frames.push_back(Frame({width % 4 ? Chunk(kChunkByteRun, make.ByteRun())
                                      : Chunk(kChunkFliCopy, make.FliCopy())}));
    frames.push_back(Frame({Chunk(kChunkColor256, make.Palette(false, false)),
                            Chunk(kChunkDeltaFlc, make.DeltaFlc())}));
    frames.push_back(Frame({Chunk(kChunkBlack, {})}));
    frames.push_back(Frame({Chunk(kChunkByteRun, make.ByteRun())}));
    frames.push_back(Frame({Chunk(kChunkDeltaFli, make.DeltaFli())}));
    // A frame without chunks: the page must repeat the one before it.
    frames.push_back(Frame({}));
    // The palette chunk stands behind the pixels here, yet its colours belong to this same page.
    frames.push_back(Frame({Chunk(kChunkDeltaFlc, make.DeltaFlc()), Chunk(kChunkColor256, make.Palette(false, false))}));
    frames.push_back(Frame({Chunk(kChunkDeltaFlc, make.DeltaFlc())})); // ring frame
    flictest::HeaderFields fields;
    fields.width = uint16_t(width);
    fields.height = uint16_t(height);
    // The ring frame is not counted as a page: 10 frames give 9.
    fields.frames = int32_t(frames.size() - 1);
    fields.speed = 40;
    if (withPrefix) {
        Bytes prefix = flictest::RawFrame(kFrameTypePrefix, Bytes(24, 0));
        // The prefix chunk lies directly behind the 128-byte header, so the first real frame
        // starts after both.
        fields.firstFrameOffset = uint32_t(128 + prefix.size());
        frames.insert(frames.begin(), prefix);
        // The prefix is in the list now but is no page either: 11 entries less 2 are again 9.
        fields.frames = int32_t(frames.size() - 2);
    }
    return {flictest::Flic(fields, frames), width, height};
}

// Builds six pages and a ring frame from the chunks of the older format: byte deltas and 6-bit
// palettes. FLI_COPY needs no test of the width here, as both sizes in use are multiples of 4.
BuiltFile BuildFli(int width, int height, uint32_t seed) {
    BodyMaker make(width, height, seed);
    std::vector<Bytes> frames;
    frames.push_back(Frame({Chunk(kChunkColor64, make.Palette(true, true)),
                            Chunk(kChunkByteRun, make.ByteRun())}));
    frames.push_back(Frame({Chunk(kChunkDeltaFli, make.DeltaFli())}));
    frames.push_back(Frame({Chunk(kChunkColor64, make.Palette(true, false)),
                            Chunk(kChunkDeltaFli, make.DeltaFli())}));
    frames.push_back(Frame({Chunk(kChunkBlack, {})}));
    frames.push_back(Frame({Chunk(kChunkFliCopy, make.FliCopy())}));
    frames.push_back(Frame({Chunk(kChunkDeltaFli, make.DeltaFli())}));
    frames.push_back(Frame({Chunk(kChunkDeltaFli, make.DeltaFli())})); // ring frame
    flictest::HeaderFields fields;
    fields.magic = kMagicFli;
    fields.width = uint16_t(width);
    fields.height = uint16_t(height);
    fields.frames = int32_t(frames.size() - 1);
    fields.speed = 5;
    fields.firstFrameOffset = 0; // as FLI headers hold it
    return {flictest::Flic(fields, frames), width, height};
}

class OracleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running; TearDown still runs.
        if (!CommandWorks("ffmpeg -version")) GTEST_SKIP() << "ffmpeg is not installed";
    }
    // By now the body's readers are destroyed, so a handle or block still counted here is a leak.
    void TearDown() override {
        EXPECT_EQ(kernTestOpenHandles(), 0);
        EXPECT_EQ(kernTestLiveBlocks(nullptr), 0);
    }
    flictest::TempDir dir_;
};

TEST_F(OracleTest, BuiltFilesDecodeAsFfmpegDecodesThem) {
    const struct {
        const char* name;
        BuiltFile file;
        bool sixBit;
    } cases[] = {
        {"FLC 33 x 20", BuildFlc(33, 20, 1, false), false},
        {"FLC 36 x 20", BuildFlc(36, 20, 6, false), false},
        {"FLC 64 x 48 behind a prefix chunk", BuildFlc(64, 48, 2, true), false},
        {"FLC 300 x 7", BuildFlc(300, 7, 3, false), false},
        {"FLI 40 x 30, 6-bit palettes", BuildFli(40, 30, 4), true},
        {"FLI 320 x 200", BuildFli(320, 200, 5), true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // FLI files get the .flc ending as well; what sets them apart is the magic number in their
        // header.
        std::string path = dir_.Path("built" + std::to_string(++index) + ".flc");
        flictest::WriteFile(path, c.file.bytes);
        ExpectSamePages(path, FfmpegPages(path, c.file.width, c.file.height), c.sixBit);
    }
}

TEST_F(OracleTest, SampleAnimationDecodesAsFfmpegDecodesIt) {
    std::string samples = flictest::SamplesDir();
    if (samples.empty()) GTEST_SKIP() << "no sample folder";
    std::string path = samples + "/a.fli";
    flictest::ModuleReader reader(path);
    ASSERT_EQ(reader.infoResult(), 1);
    EXPECT_EQ(reader.info().totalPages, 384);
    // The module's own width and height cut ffmpeg's output into pages, so a wrong size would
    // shift the pixels and fail the comparison too.
    ExpectSamePages(path, FfmpegPages(path, reader.info().width, reader.info().height), true);
}

TEST(PillowTest, OnePageSampleDecodesAsPillowDecodesIt) {
    std::string samples = flictest::SamplesDir();
    if (samples.empty()) GTEST_SKIP() << "no sample folder";
    std::string python;
    // Takes the first interpreter that can import PIL; the python3 found on the path may lack it
    // while the system's has it.
    for (const char* candidate : {"python3", "/usr/bin/python3"})
        if (CommandWorks(std::string(candidate) + " -c 'import PIL'")) {
            python = candidate;
            break;
        }
    if (python.empty()) GTEST_SKIP() << "Python with PIL is not installed";
    std::string path = samples + "/hopper.fli";
    // Indices, then the 768-byte palette.
    Bytes raw = CommandOutput(python + " -c \"import sys; from PIL import Image; im = Image.open('" +
                              path + "'); sys.stdout.buffer.write(im.tobytes() + "
                              "bytes((im.getpalette() + [0] * 768)[:768]))\"");
    std::vector<flictest::LoadedPage> pages = flictest::LoadAllPages(path);
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].result, 1);
    size_t pixels = size_t(pages[0].width) * pages[0].height;
    // Also stops the test when Python failed and wrote too little, before the iterators below
    // reach past the end.
    ASSERT_EQ(raw.size(), pixels + 768);
    EXPECT_EQ(pages[0].pixels, Bytes(raw.begin(), raw.begin() + pixels));
    EXPECT_EQ(SixBit(pages[0].palette), SixBit(Bytes(raw.begin() + pixels, raw.end())));
}

// What a load gave: its result, and its pixels and palette as one 64-bit
// FNV-1a hash, so that whole animations can be compared in little memory.
struct PagePrint {
    // The result is compared along with the hash, so a page that fails to load must fail with the
    // same code in every order.
    int32_t result;
    uint64_t hash;
    bool operator==(const PagePrint&) const = default;
};

PagePrint Print(const flictest::LoadedPage& page) {
    uint64_t hash = 1469598103934665603ull;
    for (const Bytes* bytes : {&page.pixels, &page.palette})
        for (uint8_t byte : *bytes) hash = (hash ^ byte) * 1099511628211ull;
    return {page.result, hash};
}

// Pages depend only on their number: loading them forward, backward or in
// a random order on one state gives the same pages.
TEST(LoadOrderTest, EveryOrderGivesTheSamePages) {
    std::string samples = flictest::SamplesDir();
    if (samples.empty()) GTEST_SKIP() << "no sample folder";
    int animations = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(samples)) {
        if (!entry.is_regular_file()) continue;
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        std::vector<PagePrint> forward;
        {
            flictest::ModuleReader reader(path);
            // Files the module refuses are passed over; they do not count as animations.
            if (reader.infoResult() != 1) continue;
            for (int32_t page = 1; page <= reader.info().totalPages; ++page)
                forward.push_back(Print(reader.Load(page)));
        }
        ++animations;
        std::vector<int32_t> backward, shuffled;
        for (int32_t page = int32_t(forward.size()); page >= 1; --page) backward.push_back(page);
        shuffled = backward;
        // The fixed seed keeps the order the same from run to run, so a failure can be repeated.
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
        for (const auto* order : {&backward, &shuffled}) {
            // A fresh reader for each order, so nothing remembered from the forward pass or the
            // other order can help.
            flictest::ModuleReader reader(path);
            for (int32_t page : *order)
                ASSERT_EQ(Print(reader.Load(page)), forward[size_t(page - 1)]) << "page " << page;
        }
    }
    // Guards against passing with next to nothing compared, as when the folder holds few files the
    // module can open.
    EXPECT_GE(animations, 3);
}

// Takes 1 or a negative code as a proper answer; 0 or any other positive value fails. Page loads
// are tried only when the file information could be read.
TEST(HostileTest, EveryHostileSampleGivesAResultCode) {
    std::string samples = flictest::SamplesDir();
    if (samples.empty()) GTEST_SKIP() << "no sample folder";
    int files = 0;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(samples + "/hostile")) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().string());
        ++files;
        flictest::ModuleReader reader(entry.path().string());
        if (reader.infoResult() == 1) {
            for (int32_t page = 1; page <= reader.info().totalPages; ++page) {
                int32_t result = reader.Load(page).result;
                EXPECT_TRUE(result == 1 || result < 0) << "page " << page << ": " << result;
            }
        } else {
            EXPECT_LT(reader.infoResult(), 0);
        }
        // The reader is still alive here, so this shows that no call leaves the file open, not
        // merely that the destructor closes it.
        EXPECT_EQ(kernTestOpenHandles(), 0);
    }
    // An empty folder would otherwise pass without testing a file.
    EXPECT_GT(files, 0);
    // Checked after the loop, when every reader is gone and has had the chance to release its
    // blocks.
    EXPECT_EQ(kernTestLiveBlocks("Common\\FlicTool"), 0);
}

} // namespace
