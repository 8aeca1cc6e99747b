// fltGetStamp and the stamp reader: the three stamp data kinds, the search
// for a translated stamp's image, refusals that leave the host's bitmap
// alone, and clean-up on every path.
#include <gtest/gtest.h>

#include <cstring>

#include "EditSupport.h"
#include "FlicTool/Decoding.h"

namespace {

using flictest::Bytes;
using flictest::Chunk;
using flictest::Frame;
using edittest::StampChunk;

// The page size of the test files. The stamps have other sizes, so a stamp read at page size would
// come back with the wrong dimensions.
constexpr int kWidth = 8;
constexpr int kHeight = 4;

// Takes only the palette of `image`, while ByteRunChunk takes only its pixels. Tests can so leave
// out one of the two and see which the stamp reader needs.
Bytes PaletteChunk(const flictest::TestImage& image) {
    return Chunk(kChunkColor256, flictest::FullPaletteBody(image.palette));
}

Bytes ByteRunChunk(const flictest::TestImage& image) {
    return Chunk(kChunkByteRun, flictest::ByteRunBody(image.pixels, image.width, image.height));
}

// A one-page 8 × 4 file whose frame 0 holds the chunks given.
Bytes OnePage(const std::vector<Bytes>& chunks) {
    // An empty list still gives a frame, one without chunks, which Refusals uses. The frame
    // follows the 128-byte file header, and its chunks start behind a 16-byte frame header; other
    // tests count offsets by these sizes.
    flictest::HeaderFields fields;
    fields.width = kWidth;
    fields.height = kHeight;
    return flictest::Flic(fields, {Frame(chunks)});
}

// The round brackets give `count` copies of `value`; braces would ask for a list of two bytes, as
// in Bytes{1, 2}.
Bytes Repeated(size_t count, uint8_t value) { return Bytes(count, value); }

// A plain copy of what fltGetStamp delivered, so that GetStamp can free the host's bitmap before
// the test looks at the result.
struct Stamp {
    int32_t result = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t paletteCount = 0;
    Bytes pixels; // top row first
};

// GetStamp serves the reads that should succeed, ExpectRefused those that should fail. Both play
// the host: they own the BitmapRecord and set its recordSize before the call.
class StampReaderTest : public edittest::LeakCheckedTest {
protected:
    static Stamp GetStamp(const std::string& path) {
        BitmapRecord destination{};
        destination.recordSize = sizeof(BitmapRecord);
        StampRequest request{path.c_str(), &destination};
        Stamp stamp;
        stamp.result = fltGetStamp(&request);
        stamp.width = destination.width;
        stamp.height = destination.height;
        stamp.paletteCount = destination.paletteCount;
        // Without this flag there are no rows to read and nothing to free, so `pixels` stays
        // empty. That is the case after a refusal, as the record was zeroed before the call.
        if (destination.flags & kBitmapStorageAllocated) {
            Bytes row(size_t(destination.width));
            for (int32_t y = 0; y < destination.height; ++y) {
                // The rows are joined without padding, so pixel x of row y ends up at pixels[y *
                // width + x].
                EXPECT_EQ(kernBitmapGetRow(&destination, row.data(), y, destination.width),
                          destination.width);
                flictest::Append(stamp.pixels, row);
            }
            kernBitmapFree(&destination);
        }
        return stamp;
    }
    // A failed read leaves the host's bitmap exactly as it was handed in.
    void ExpectRefused(const std::string& path, int32_t expected) {
        BitmapRecord destination;
        // With 0x5A in all bytes, a stray zero written by a failed read shows up too, which a
        // zeroed record would hide. The copy is taken after recordSize is set, so the comparison
        // can cover the whole record.
        std::memset(&destination, 0x5A, sizeof destination);
        destination.recordSize = sizeof(BitmapRecord);
        BitmapRecord before = destination;
        StampRequest request{path.c_str(), &destination};
        EXPECT_EQ(fltGetStamp(&request), expected);
        EXPECT_EQ(std::memcmp(&destination, &before, sizeof destination), 0);
    }
};

TEST_F(StampReaderTest, PaletteIsAColourCubeRedOutermost) {
    uint8_t palette[kStampPaletteEntries * 4];
    // Filling with 0xFF first means that the 0 expected in an entry's fourth byte must have been
    // written by BuildStampPalette.
    std::memset(palette, 0xFF, sizeof palette);
    ASSERT_EQ(BuildStampPalette(kStampPaletteEntries, palette), 1);
    // Entry 1 × 36 + 2 × 6 + 3: red 51, green 102, blue 153, stored blue first.
    const uint8_t* entry = palette + 4 * (36 + 12 + 3);
    EXPECT_EQ(entry[0], 153);
    EXPECT_EQ(entry[1], 102);
    EXPECT_EQ(entry[2], 51);
    EXPECT_EQ(entry[3], 0);
    // 215 is 5 × 36 + 5 × 6 + 5, the last of 6 × 6 × 6 colours, with 5 × 51 = 255 in each channel.
    const uint8_t* last = palette + 4 * 215;
    EXPECT_EQ(Bytes(last, last + 4), (Bytes{255, 255, 255, 0}));
}

TEST_F(StampReaderTest, CopiedStampAfterOtherChunks) {
    // The palette and image chunks before the stamp are passed over by size.
    flictest::TestImage page = flictest::PatternImage(kWidth, kHeight, 1);
    Stamp stamp = GetStamp(Write(OnePage(
        {PaletteChunk(page), ByteRunChunk(page), StampChunk(2, 2, kStampFliCopy, {1, 2, 3, 4})})));
    ASSERT_EQ(stamp.result, 1);
    EXPECT_EQ(stamp.width, 2);
    EXPECT_EQ(stamp.height, 2);
    EXPECT_EQ(stamp.pixels, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(stamp.paletteCount, int32_t(kStampPaletteEntries));
}

TEST_F(StampReaderTest, RunLengthStampIsDecodedAtStampSize) {
    // Line 0: a run of three 7s; line 1: three literal bytes.
    Bytes data = {1, 3, 7, 1, uint8_t(-3), 1, 2, 3};
    // The stamp is 3 pixels wide on a page of 8, so decoding at page width would run past the end
    // of a line. Each line starts with its number of packets; a positive size repeats the next
    // byte, a negative one copies that many bytes.
    Stamp stamp = GetStamp(Write(OnePage({StampChunk(3, 2, kStampByteRun, data)})));
    ASSERT_EQ(stamp.result, 1);
    EXPECT_EQ(stamp.pixels, (Bytes{7, 7, 7, 1, 2, 3}));
}

TEST_F(StampReaderTest, TranslatedStamps) {
    flictest::TestImage page = flictest::PatternImage(kWidth, kHeight, 2);
    struct Case {
        const char* name;
        uint16_t stampWidth;
        Bytes file;
        uint8_t expected; // every pixel
    };
    // A table of nothing but 5 turns whatever image pixel is picked into 5. The result therefore
    // tells whether an image was found: 5 if so, 0 if not.
    Bytes allFives = Repeated(256, 5);
    // A prefix chunk at 128 takes the only step of a one-page file, so the
    // search sees no image; with a page count of 2 it reaches frame 0.
    auto withPrefix = [&](int frames) {
        flictest::HeaderFields fields;
        fields.width = kWidth;
        fields.height = kHeight;
        // Only the page count in the header changes; the file holds one prefix chunk and one frame
        // either way.
        fields.frames = frames;
        Bytes prefix = flictest::RawFrame(kFrameTypePrefix, Bytes(10, 0));
        // This offset leads past the prefix to the frame, so the stamp itself is found for both
        // page counts.
        fields.firstFrameOffset = uint32_t(128 + prefix.size());
        return flictest::Flic(
            fields, {prefix, Frame({StampChunk(4, 2, kStampTranslated, allFives),
                                    PaletteChunk(page), ByteRunChunk(page)})});
    };
    const Case cases[] = {
        {"image after a palette", 4,
         OnePage({StampChunk(4, 2, kStampTranslated, allFives), PaletteChunk(page),
                  ByteRunChunk(page)}),
         5},
        // Wider than any stamp the module writes: the row buffer follows the stamp.
        {"150 wide", 150,
         OnePage({StampChunk(150, 2, kStampTranslated, allFives), ByteRunChunk(page)}), 5},
        {"no image: pixels never written", 4,
         OnePage({StampChunk(4, 2, kStampTranslated, allFives), PaletteChunk(page)}), 0},
        {"prefix chunk takes the only step", 4, withPrefix(1), 0},
        {"prefix chunk then the frame", 4, withPrefix(2), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stamp stamp = GetStamp(Write(c.file));
        // A translated stamp without an image still counts as success, with its size and palette
        // delivered.
        ASSERT_EQ(stamp.result, 1);
        EXPECT_EQ(stamp.width, c.stampWidth);
        EXPECT_EQ(stamp.height, 2);
        EXPECT_EQ(stamp.pixels, Repeated(size_t(c.stampWidth) * 2, c.expected));
        EXPECT_EQ(stamp.paletteCount, int32_t(kStampPaletteEntries));
    }
}

TEST_F(StampReaderTest, TranslatedStampMapsThroughTheTable) {
    // An image of one colour per row, shrunk to 2 × 2: each row keeps its value.
    flictest::TestImage page = flictest::PatternImage(kWidth, kHeight, 0);
    // The rows hold 0, 10, 20 and 30, which the table below turns into 255, 245, 235 and 225.
    for (int y = 0; y < kHeight; ++y)
        std::memset(page.pixels.data() + y * kWidth, y * 10, kWidth);
    Bytes table(256);
    for (int v = 0; v < 256; ++v) table[v] = uint8_t(255 - v);
    Stamp stamp = GetStamp(
        Write(OnePage({StampChunk(2, 2, kStampTranslated, table), ByteRunChunk(page)})));
    ASSERT_EQ(stamp.result, 1);
    ASSERT_EQ(stamp.pixels.size(), 4u);
    EXPECT_EQ(stamp.pixels[0], stamp.pixels[1]);
    EXPECT_EQ(stamp.pixels[2], stamp.pixels[3]);
    // The mapped values all end in 5. A stamp that skipped the table would show a multiple of 10,
    // and a blend of rows such as 5 would become 250; both end in 0 and fail.
    EXPECT_EQ(stamp.pixels[0] % 10, 255 % 10); // 255 - a multiple of 10
    // Lower rows of the image have higher values and so lower mapped ones; a stamp delivered
    // upside down would fail here.
    EXPECT_LT(stamp.pixels[2], stamp.pixels[0]);
}

TEST_F(StampReaderTest, TranslatedStampReturnsToTheTable) {
    flictest::TestImage page = flictest::PatternImage(kWidth, kHeight, 4);
    Bytes file = OnePage({StampChunk(4, 2, kStampTranslated, Repeated(256, 1)),
                          ByteRunChunk(page)});
    std::string path = Write(file);
    int32_t handle = kernFileOpen(path.c_str(), kKernOpenRead, kKernPermitRead);
    ASSERT_GE(handle, 0);
    FlicHeader header;
    ASSERT_EQ(ReadFlicHeader(handle, &header), 1);
    // File header, frame header and chunk header come to 150 bytes, where the body of the stamp
    // chunk begins.
    const int64_t stampStart = 128 + 16 + 6;
    ASSERT_EQ(kernFileSeek(handle, stampStart, kKernSeekSet), stampStart);
    BitmapRecord stamp{};
    uint8_t table[256];
    BodyReader stampBody;
    // The body is 268 bytes long: 12 ahead of the table, then the table. ReadStamp is called
    // directly because fltGetStamp takes a path and does not show the file position.
    OpenBody(&stampBody, handle, 12 + 256);
    EXPECT_EQ(ReadStamp(&header, handle, &stampBody, table, &stamp), 1);
    // A seek by 0 from the current place just reports the position. The image lies behind the
    // stamp chunk, so the search moves the handle, which must then be back at 150 + 268 = 418, the
    // end of the table.
    EXPECT_EQ(kernFileSeek(handle, 0, kKernSeekCurrent), stampStart + 12 + 256);
    kernBitmapFree(&stamp);
    kernFileClose(handle);
}

TEST_F(StampReaderTest, Refusals) {
    flictest::TestImage page = flictest::PatternImage(kWidth, kHeight, 5);
    Bytes cutInStampHeader = OnePage({StampChunk(2, 2, kStampFliCopy, {1, 2, 3, 4})});
    // 155 bytes remain, which leaves 5 of the 12 bytes ahead of the stamp's data.
    cutInStampHeader.resize(128 + 16 + 6 + 5);
    struct Case {
        const char* name;
        Bytes file;
        int32_t expected;
    };
    // The exact code matters, not just the failure. -7 covers a file that ends too early at three
    // depths: in the file header, in the stamp header and in the rows, where 4 × 4 pixels need 16
    // bytes and 3 are there.
    const Case cases[] = {
        {"data kind 17", OnePage({StampChunk(2, 2, 17, {1, 2, 3, 4})}), -9},
        {"no stamp", OnePage({PaletteChunk(page), ByteRunChunk(page)}), -65},
        {"frame without subchunks", OnePage({}), -65},
        {"shorter than a header", Bytes(100, 0), -7},
        {"cut inside the stamp header", cutInStampHeader, -7},
        {"stamp rows cut short", OnePage({StampChunk(4, 4, kStampFliCopy, {1, 2, 3})}), -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefused(Write(c.file), c.expected);
        // Checked after each case, so that a leak is reported under the name of the case that
        // caused it.
        EXPECT_EQ(kernTestLiveBlocks(nullptr), baseline_);
    }
    ExpectRefused(dir_.Path("missing.flc"), -14);
}

TEST_F(StampReaderTest, FaultSweep) {
    flictest::TestImage page = flictest::PatternImage(kWidth, kHeight, 6);
    // One file leads through the plain copy behind a palette chunk, the other through the table
    // and the search for an image.
    const Bytes files[] = {
        OnePage({PaletteChunk(page), StampChunk(2, 2, kStampFliCopy, {1, 2, 3, 4})}),
        OnePage({StampChunk(3, 2, kStampTranslated, Repeated(256, 9)), ByteRunChunk(page)}),
    };
    for (const Bytes& file : files) {
        std::string path = Write(file);
        // Only fltGetStamp runs under the faults; the stamp it delivered is
        // released after them.
        BitmapRecord destination{};
        auto prepare = [&] {
            destination = BitmapRecord{};
            destination.recordSize = sizeof(BitmapRecord);
        };
        auto run = [&] {
            StampRequest request{path.c_str(), &destination};
            int32_t result = fltGetStamp(&request);
            kernTestClearFaults();
            flictest::FreeTestBitmap(destination);
            return result;
        };
        int64_t runs = flictest::SweepFaults(
            prepare, run,
            [](const flictest::SweepCase& c) {
                EXPECT_NE(c.result, 1);
            });
        // A sweep that ended after a few runs would have tried hardly any faults and proved
        // little.
        EXPECT_GT(runs, 10);
    }
}

} // namespace
