// The five image chunk decoders on hand-built bodies.
#include <gtest/gtest.h>

#include "FlicTool/Decoding.h"
#include "WriterFixtures.h"

namespace {

using flictest::Bytes;
using flictest::Put16;
using flictest::Put8;

enum class Decoder { DeltaFlc, DeltaFli, Black, ByteRun, FliCopy };

struct Decoded {
    int32_t result = 0;
    Bytes pixels; // top row first
};

// Every pixel of the starting image differs, so any change shows.
Bytes StartPixels(int width, int height) {
    Bytes pixels(size_t(width) * height);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(0x80 + i);
    return pixels;
}

// What follows a body in the file: bytes that would change the image, or
// make the result differ, if a decoder read past its chunk.
const Bytes kBeyondTheChunk(64, 0x7F);

// Decodes `body`, as the chunk of `bound` body bytes (default: the body's
// size) that the file holds, onto a bitmap of bitmapWidth × height that
// starts as StartPixels; `width` is the image width the decoder is told.
// failRows makes the kernel refuse the bitmap's rows with -77.
Decoded Decode(Decoder decoder, int width, int height, const Bytes& body, int bitmapWidth = -1,
               bool failRows = false, int64_t bound = -1) {
    if (bitmapWidth < 0) bitmapWidth = width;
    flictest::TempDir dir;
    std::string path = dir.Path("body.bin");
    Bytes file = body;
    flictest::Append(file, kBeyondTheChunk);
    flictest::WriteFile(path, file);

    BitmapRecord bitmap =
        writertest::PixelBitmap(bitmapWidth, height, StartPixels(bitmapWidth, height));
    FlicHeader header = writertest::HeaderOfSize(width, height);

    Decoded decoded;
    int32_t handle = kernFileOpen(path.c_str(), kKernOpenRead, kKernPermitRead);
    EXPECT_GE(handle, 0);
    BodyReader reader;
    OpenBody(&reader, handle, bound < 0 ? body.size() : uint64_t(bound));
    if (failRows) kernTestInjectFault(kKernOpBitmap, 1, -77);
    switch (decoder) {
    case Decoder::DeltaFlc: decoded.result = DecodeDeltaFlc(&header, &bitmap, &reader); break;
    case Decoder::DeltaFli: decoded.result = DecodeDeltaFli(&header, &bitmap, &reader); break;
    case Decoder::Black: decoded.result = DecodeBlack(&header, &bitmap); break;
    case Decoder::ByteRun:
        decoded.result = DecodeByteRun(uint16_t(width), uint16_t(height), &bitmap, &reader);
        break;
    case Decoder::FliCopy:
        decoded.result = DecodeFliCopy(uint16_t(width), uint16_t(height), &bitmap, &reader);
        break;
    }
    kernTestClearFaults();
    kernFileClose(handle);

    decoded.pixels = writertest::BitmapPixels(bitmap);
    flictest::FreeTestBitmap(bitmap);
    EXPECT_EQ(kernTestLiveBlocks("Common\\FlicTool"), 0);
    return decoded;
}

// The starting image with some pixels changed: {x, y, value}.
struct Pixel {
    int x, y;
    uint8_t value;
};
Bytes Changed(int width, int height, const std::vector<Pixel>& changes) {
    Bytes pixels = StartPixels(width, height);
    for (const Pixel& p : changes) pixels[size_t(p.y) * width + p.x] = p.value;
    return pixels;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) flictest::Append(out, part);
    return out;
}
Bytes Words(std::initializer_list<uint16_t> words) {
    Bytes out;
    for (uint16_t w : words) Put16(out, w);
    return out;
}

TEST(DeltaFlcTest, EdgeCases) {
    struct Case {
        const char* name;
        int width, height;
        Bytes body;
        std::vector<Pixel> changes;
    };
    const Case cases[] = {
        {"no lines", 8, 4, Words({0}), {}},
        {"bare zero word uses up its line", 8, 4, Words({1, 0}), {}},
        // Real writers end a body so: the last line's packets, a skip to the
        // row below the image, and a bare zero word.
        {"bare zero word after a skip to the height", 8, 4,
         Concat({Words({2, 0xFFFF, 1}), {0, 1, 0x51, 0x52}, Words({0xFFFE, 0})}),
         {{0, 1, 0x51}, {1, 1, 0x52}}},
        {"bare zero word past the height", 8, 4, Words({1, 0xFFF0, 0}), {}},
        {"skip two lines, one packet", 8, 4,
         Concat({Words({1, 0xFFFE, 1}), {3, 1, 0x11, 0x22}}),
         {{3, 2, 0x11}, {4, 2, 0x22}}},
        {"a skip word is not a line", 8, 4,
         Concat({Words({2, 1}), {0, 1, 0xA1, 0xA2}, Words({0xFFFF, 1}), {2, 1, 0xB1, 0xB2}}),
         {{0, 0, 0xA1}, {1, 0, 0xA2}, {2, 2, 0xB1}, {3, 2, 0xB2}}},
        {"last byte then no packets", 7, 3,
         Concat({Words({2, 0x8005, 0, 1}), {0, 1, 0x31, 0x32}}),
         {{6, 0, 5}, {0, 1, 0x31}, {1, 1, 0x32}}},
        {"packets continue from the previous one", 8, 2,
         Concat({Words({1, 2}), {1, 1, 0x41, 0x42, 2, 0xFF, 0x43, 0x44}}),
         {{1, 0, 0x41}, {2, 0, 0x42}, {5, 0, 0x43}, {6, 0, 0x44}}},
        {"literal past the line end is dropped, the body read on", 8, 2,
         Concat({Words({2, 1}), {6, 3, 1, 2, 3, 4, 5, 6}, Words({1}), {0, 0xFF, 9, 8}}),
         {{6, 0, 1}, {7, 0, 2}, {0, 1, 9}, {1, 1, 8}}},
        {"repeat past the line end is dropped", 5, 2,
         Concat({Words({2, 1}), {2, 0xFE, 7, 6}, Words({1}), {4, 0xFF, 3, 4}}),
         {{2, 0, 7}, {3, 0, 6}, {4, 0, 7}, {4, 1, 3}}},
        {"skips beyond the width are dropped", 4, 1,
         Concat({Words({1, 2}), {200, 1, 1, 1, 200, 1, 2, 2}}), {}},
        {"last byte on a zero-width image writes nothing", 0, 2, Words({1, 0x8005, 0}), {}},
        {"packets on a zero-width image write nothing", 0, 2,
         Concat({Words({1, 1}), {0, 0xFF, 1, 2}}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A zero-width image is decoded onto a one-pixel-wide bitmap, whose
        // pixels must stay as they were.
        int bitmapWidth = c.width ? c.width : 1;
        Decoded decoded = Decode(Decoder::DeltaFlc, c.width, c.height, c.body, bitmapWidth);
        EXPECT_EQ(decoded.result, 1);
        EXPECT_EQ(decoded.pixels, Changed(bitmapWidth, c.height, c.changes));
    }
}

TEST(DeltaFlcTest, RepeatCount0x80Places256Pixels) {
    Decoded decoded = Decode(Decoder::DeltaFlc, 256, 1, Concat({Words({1, 1}), {0, 0x80, 0xAB, 0xCD}}));
    ASSERT_EQ(decoded.result, 1);
    for (int x = 0; x < 256; ++x) EXPECT_EQ(decoded.pixels[x], x % 2 ? 0xCD : 0xAB) << x;
}

TEST(DeltaFlcTest, BrokenBodies) {
    struct Case {
        const char* name;
        Bytes body;
        int32_t result;
        std::vector<Pixel> changes; // lines put before the failure stay
    };
    const Case cases[] = {
        {"opcode 01 after a line", Concat({Words({2, 1}), {0, 1, 5, 6}, Words({0x4001})}), -9,
         {{0, 0, 5}, {1, 0, 6}}},
        // Four skips of 16384 lines would wrap a 16-bit row back to row 0.
        {"skip words past 65535", Concat({Words({1, 0xC000, 0xC000, 0xC000, 0xC000, 1}), {0, 1, 5, 6}}),
         -9, {}},
        {"line at the height", Concat({Words({1, 0xFFFC, 1}), {0, 1, 5, 6}}), -9, {}},
        {"last byte past the height", Words({1, 0xFFFC, 0x8001, 0}), -9, {}},
        {"cut in the line count", {1}, -7, {}},
        {"cut in a packet", Concat({Words({1, 1}), {0, 2, 5, 6, 7}}), -7, {}},
        {"cut before a packet count", Words({1, 0x8001}), -7, {}},
        {"fewer lines than counted", Concat({Words({2, 1}), {0, 1, 5, 6}}), -7,
         {{0, 0, 5}, {1, 0, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded decoded = Decode(Decoder::DeltaFlc, 8, 4, c.body);
        EXPECT_EQ(decoded.result, c.result);
        EXPECT_EQ(decoded.pixels, Changed(8, 4, c.changes));
    }
}

TEST(DeltaFliTest, Bodies) {
    struct Case {
        const char* name;
        int width, height;
        Bytes body;
        int32_t result;
        std::vector<Pixel> changes;
    };
    const Case cases[] = {
        {"lines without packets are put unchanged", 4, 8, Concat({Words({5, 2}), {0, 0}}), 1, {}},
        {"repeat and literal", 6, 3, Concat({Words({1, 1}), {2, 0, 0xFD, 7, 1, 2, 8, 9}}), 1,
         {{0, 1, 7}, {1, 1, 7}, {2, 1, 7}, {4, 1, 8}, {5, 1, 9}}},
        {"runs past the line end are dropped, the body read on", 4, 2,
         Concat({Words({0, 2}), {2, 2, 0xFB, 1, 0, 5, 1, 2, 3, 4, 5, 1, 1, 0xFF, 6}}), 1,
         {{2, 0, 1}, {3, 0, 1}, {1, 1, 6}}},
        {"zero-width image", 0, 2, Concat({Words({0, 1}), {1, 0, 0xFE, 3}}), 1, {}},
        {"cut in the header", 4, 2, {0, 0, 1}, -7, {}},
        {"cut in a literal", 4, 2, Concat({Words({0, 1}), {1, 0, 3, 1}}), -7, {}},
        {"line past the height", 4, 2, Concat({Words({1, 2}), {0, 0}}), -9, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int bitmapWidth = c.width ? c.width : 1;
        Decoded decoded = Decode(Decoder::DeltaFli, c.width, c.height, c.body, bitmapWidth);
        EXPECT_EQ(decoded.result, c.result);
        EXPECT_EQ(decoded.pixels, Changed(bitmapWidth, c.height, c.changes));
    }
}

TEST(ByteRunTest, Bodies) {
    struct Case {
        const char* name;
        int width, height;
        Bytes body;
        int32_t result;
        Bytes pixels; // empty: the starting image
    };
    const Case cases[] = {
        {"literal then repeat, packets byte ignored", 5, 1, {77, 0xFE, 1, 2, 3, 9}, 1,
         {1, 2, 9, 9, 9}},
        {"a run of count 0 places nothing", 5, 1, {1, 0, 0x55, 5, 3}, 1, {3, 3, 3, 3, 3}},
        {"runs past the line end are dropped, the body read on", 3, 2,
         {1, 7, 4, 1, 0xF9, 1, 2, 3, 4, 5, 6, 7}, 1, {4, 4, 4, 1, 2, 3}},
        {"runs do not carry into the next line", 3, 2, {1, 2, 4, 0xFF, 5, 0, 0xFD, 1, 2, 3}, 1,
         {4, 4, 5, 1, 2, 3}},
        {"zero-width image: one run per line, nothing placed", 0, 2, {0, 3, 9, 0, 0xFE, 1, 2}, 1,
         {}},
        {"cut in a literal run", 4, 2, {1, 0xFC, 1, 2}, -7, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int bitmapWidth = c.width ? c.width : 1;
        Decoded decoded = Decode(Decoder::ByteRun, c.width, c.height, c.body, bitmapWidth);
        EXPECT_EQ(decoded.result, c.result);
        EXPECT_EQ(decoded.pixels,
                  c.pixels.empty() ? StartPixels(bitmapWidth, c.height) : c.pixels);
    }
}

TEST(BlackTest, ClearsEveryRow) {
    Decoded decoded = Decode(Decoder::Black, 4, 3, {});
    EXPECT_EQ(decoded.result, 1);
    EXPECT_EQ(decoded.pixels, Bytes(12, 0));
}

TEST(FliCopyTest, CopiesRowsAndStopsWhereTheBodyEnds) {
    Bytes body = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    Decoded whole = Decode(Decoder::FliCopy, 3, 3, body);
    EXPECT_EQ(whole.result, 1);
    EXPECT_EQ(whole.pixels, body);

    // Cut inside row 2: rows 0 and 1 are put, row 2 keeps its pixels.
    Decoded cut = Decode(Decoder::FliCopy, 3, 3, Bytes(body.begin(), body.begin() + 7));
    EXPECT_EQ(cut.result, -7);
    Bytes expected = StartPixels(3, 3);
    std::copy(body.begin(), body.begin() + 6, expected.begin());
    EXPECT_EQ(cut.pixels, expected);

    // A zero-width image has rows of no bytes: nothing is read or written.
    Decoded empty = Decode(Decoder::FliCopy, 0, 3, {}, 1);
    EXPECT_EQ(empty.result, 1);
    EXPECT_EQ(empty.pixels, StartPixels(1, 3));
}

// Runs and literals of every length, from every column parity, and cut by
// the row's end: the stores of each size class place exactly their pixels.
TEST(DecoderTest, RunsAndLiteralsOfEveryLength) {
    const int width = 270;
    for (int length = 1; length <= 128; ++length) {
        for (int skip : {0, 1, 2, 3, width - 2 * length + 1}) {
            if (skip < 0 || skip > 255) continue;
            SCOPED_TRACE(testing::Message() << "length " << length << ", skip " << skip);
            Bytes literal;
            for (int i = 0; i < 2 * length; ++i) literal.push_back(uint8_t(i * 3 + 1));
            // DELTA_FLC: a run of `length` pixel pairs, then (on the next
            // line) a literal of `length` pairs; literals hold at most 127,
            // and a count of 0 is a pure skip, so at 128 line 2 stays.
            Bytes flc = Concat({Words({2, 1}), {uint8_t(skip), uint8_t(-length), 0xA1, 0xB2},
                                Words({1}), {uint8_t(skip), uint8_t(length & 0x7F)}});
            if (length < 128) flictest::Append(flc, literal);
            // DELTA_FLI: the same as byte runs and literals.
            Bytes fli = Concat({Words({0, 2}), {1, uint8_t(skip), uint8_t(-length), 0xC3}});
            flictest::Append(fli, {1, uint8_t(skip), uint8_t(length & 0x7F)});
            if (length < 128) fli.insert(fli.end(), literal.begin(), literal.begin() + length);

            Bytes expectFlc = StartPixels(width, 2), expectFli = StartPixels(width, 2);
            for (int i = 0; i < 2 * length && skip + i < width; ++i)
                expectFlc[size_t(skip + i)] = i % 2 ? 0xB2 : 0xA1;
            for (int i = 0; i < length && skip + i < width; ++i) expectFli[size_t(skip + i)] = 0xC3;
            for (int i = 0; length < 128 && i < 2 * length && skip + i < width; ++i)
                expectFlc[size_t(width + skip + i)] = literal[size_t(i)];
            for (int i = 0; length < 128 && i < length && skip + i < width; ++i)
                expectFli[size_t(width + skip + i)] = literal[size_t(i)];
            Decoded decodedFlc = Decode(Decoder::DeltaFlc, width, 2, flc);
            EXPECT_EQ(decodedFlc.result, 1);
            EXPECT_EQ(decodedFlc.pixels, expectFlc);
            Decoded decodedFli = Decode(Decoder::DeltaFli, width, 2, fli);
            EXPECT_EQ(decodedFli.result, 1);
            EXPECT_EQ(decodedFli.pixels, expectFli);
        }
    }
}

TEST(DecoderTest, RefusedRowsAreReported) {
    for (Decoder decoder : {Decoder::DeltaFlc, Decoder::DeltaFli, Decoder::Black,
                            Decoder::ByteRun, Decoder::FliCopy}) {
        SCOPED_TRACE(int(decoder));
        Decoded decoded = Decode(decoder, 4, 3, Bytes(12, 0), 4, true);
        EXPECT_EQ(decoded.result, -77);
        EXPECT_EQ(decoded.pixels, StartPixels(4, 3));
    }
}

// A body cut short at any byte is refused with -7, and nothing past the cut
// is read: the bytes there would decode.
TEST(DecoderTest, BodiesCutAtEveryByte) {
    const struct {
        const char* name;
        Decoder decoder;
        Bytes body;
    } cases[] = {
        {"DELTA_FLC", Decoder::DeltaFlc,
         Concat({Words({2, 0xFFFF, 0x8009, 2}), {0, 2, 1, 2, 3, 4, 1, 0xFE, 5, 6}, Words({1}),
                 {2, 1, 7, 8}})},
        {"DELTA_FLI", Decoder::DeltaFli,
         Concat({Words({1, 2}), {2, 0, 2, 1, 2, 1, 0xFD, 3, 1, 1, 0xFF, 4}})},
        {"BYTE_RUN", Decoder::ByteRun,
         {1, 3, 9, 0xFB, 1, 2, 3, 4, 5, 2, 0xFF, 6, 7, 9, 1, 0xF8, 1, 2, 3, 4, 5, 6, 7, 8, 1, 8, 3}},
        {"FLI_COPY", Decoder::FliCopy, Bytes(32, 0x42)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded whole = Decode(c.decoder, 8, 4, c.body);
        ASSERT_EQ(whole.result, 1);
        EXPECT_NE(whole.pixels, StartPixels(8, 4));
        for (size_t cut = 0; cut < c.body.size(); ++cut) {
            SCOPED_TRACE("cut at byte " + std::to_string(cut));
            EXPECT_EQ(Decode(c.decoder, 8, 4, c.body, 8, false, int64_t(cut)).result, -7);
        }
        // Bytes left over at the end of a chunk are not read.
        Bytes padded = c.body;
        padded.push_back(0xAA);
        EXPECT_EQ(Decode(c.decoder, 8, 4, padded).pixels, whole.pixels);
    }
}

// A body reader over the rest of the file reads to the file's end at
// most, and closing it leaves the file right after the last byte taken.
TEST(DecoderTest, BodyReaderStopsAfterTheBody) {
    flictest::TempDir dir;
    const std::string path = dir.Path("body.bin");
    // Two rows of a 2 × 2 image, then one byte more.
    flictest::WriteFile(path, {1, 0xFE, 1, 2, 1, 2, 9, 0x77});
    BitmapRecord bitmap = writertest::PixelBitmap(2, 2, StartPixels(2, 2));
    int32_t handle = kernFileOpen(path.c_str(), kKernOpenRead, kKernPermitRead);
    ASSERT_GE(handle, 0);
    BodyReader body;
    OpenBody(&body, handle, 8);
    EXPECT_EQ(DecodeByteRun(2, 2, &bitmap, &body), 1);
    EXPECT_EQ(CloseBody(&body), 1);
    EXPECT_EQ(kernFileSeek(handle, 0, kKernSeekCurrent), 7);
    EXPECT_EQ(writertest::BitmapPixels(bitmap), (Bytes{1, 2, 9, 9}));
    OpenBody(&body, handle, 8); // more than the file holds
    EXPECT_EQ(DecodeByteRun(2, 2, &bitmap, &body), -7);
    kernFileClose(handle);
    flictest::FreeTestBitmap(bitmap);
}

} // namespace
