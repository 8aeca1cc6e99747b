// The BYTE_RUN line encoder and the BYTE_RUN and FLI_COPY body writers.
#include "FlicTool/Decoding.h"
#include "WriterFixtures.h"

namespace {

using namespace writertest;

// Encodes one row and returns just the bytes the encoder reported, so callers can compare whole
// lines. The guard check runs for each row encoded through here, which makes any test that uses it
// a test of the 1 + 2N bound too. An empty row gets a two-byte buffer: the packet count and the
// guard.
Bytes Encode(const Bytes& row) {
    // One guard byte past the largest line the encoder may produce.
    Bytes output(1 + 2 * row.size() + 1, 0xEE);
    // An encoder that returned without setting the length would leave -1 here; as a size_t that is
    // too large for the resize below, which throws instead of handing back stale bytes.
    int32_t length = -1;
    EXPECT_EQ(EncodeByteRunLine(output.data(), row.data(), int32_t(row.size()), &length), 1);
    EXPECT_EQ(output.back(), 0xEE) << "wrote past 1 + 2N bytes";
    output.resize(size_t(length));
    return output;
}

Bytes Repeat(size_t count, uint8_t value) { return Bytes(count, value); }

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// No two neighbours are equal, so the row offers no run and has to be stored as literals.
Bytes Alternating(size_t count) {
    Bytes row(count);
    for (size_t i = 0; i < count; ++i) row[i] = uint8_t(i & 1);
    return row;
}

// Every packet's count byte, walking the line by its own rules.
std::vector<int8_t> PacketCounts(const Bytes& line) {
    // Byte 0 is the line's packet count, so the walk starts at 1. A negative count is followed by
    // that many literal bytes, any other by one value byte: {3, 3, A, 0xFF, B, 2, C} is read at 1,
    // 3 and 5 and gives 3, -1, 2. A count of zero still moves on by two, so the loop ends and the
    // zero shows up in the result.
    std::vector<int8_t> counts;
    for (size_t at = 1; at < line.size();) {
        int8_t count = int8_t(line[at]);
        counts.push_back(count);
        at += 1 + (count < 0 ? size_t(-count) : 1);
    }
    return counts;
}

TEST(EncodeByteRunLine, ProducesTheDocumentedBytes) {
    const uint8_t A = 0xA1, B = 0xB2, C = 0xC3, X = 0x58, Y = 0x59;
    Bytes distinct127(127);
    for (int i = 0; i < 127; ++i) distinct127[i] = uint8_t(i + 1);
    // Ends the 127 bytes with X so that the row built from them below has an equal pair lying
    // across the 127-byte limit of a literal.
    distinct127.back() = X;
    struct Case {
        const char* name;
        Bytes row;
        Bytes line;
    };
    const Case cases[] = {
        {"runs and a literal", {A, A, A, B, C, C}, {3, 3, A, 0xFF, B, 2, C}},
        {"two different bytes stay literal", {A, B}, {1, 0xFE, A, B}},
        {"one byte", {A}, {1, 1, A}},
        {"two equal bytes", {A, A}, {1, 2, A}},
        {"pair after a literal", {A, B, B}, {2, 0xFF, A, 2, B}},
        {"300 equal bytes", Repeat(300, A), {3, 127, A, 127, A, 46, A}},
        {"128 equal then one more", Concat({Repeat(128, A), {B}}), {2, 127, A, 0xFE, A, B}},
        {"empty row", {}, {0}},
        {"row ends on a full run", Repeat(127, A), {1, 127, A}},
        {"row ends on two full runs", Repeat(254, A), {2, 127, A, 127, A}},
    };
    for (const Case& c : cases) EXPECT_EQ(Encode(c.row), c.line) << c.name;

    // 200 bytes without a run split into literals of 127 and 73: 1 + (1 + 127) + (1 + 73) = 203
    // bytes.
    Bytes alternating = Encode(Alternating(200));
    ASSERT_EQ(alternating.size(), 203u);
    EXPECT_EQ(PacketCounts(alternating), (std::vector<int8_t>{-127, -73}));

    // The first X fills the literal as its 127th byte. The second X then has no partner left and
    // goes into a literal of two with Y.
    Bytes literalThenPair = Encode(Concat({distinct127, {X, Y}}));
    EXPECT_EQ(PacketCounts(literalThenPair), (std::vector<int8_t>{-127, -2}));
    EXPECT_EQ(Bytes(literalThenPair.end() - 2, literalThenPair.end()), (Bytes{X, Y}));
}

// The rows end exactly where a run or a literal reaches 127 bytes, the point at which closing a
// packet once more would write an empty one. The last row puts a short run before the full
// literal, so that the limit is counted from the literal's start and not from column 0.
TEST(EncodeByteRunLine, NeverWritesAPacketOfCountZero) {
    Bytes distinct(254);
    for (size_t i = 0; i < distinct.size(); ++i) distinct[i] = uint8_t(i);
    const Bytes rows[] = {Repeat(127, 7), Repeat(254, 7),
                          Bytes(distinct.begin(), distinct.begin() + 127), distinct,
                          Concat({Repeat(3, 1), Bytes(distinct.begin(), distinct.begin() + 127)})};
    for (const Bytes& row : rows) {
        Bytes line = Encode(row);
        for (int8_t count : PacketCounts(line)) EXPECT_NE(count, 0) << "row of " << row.size();
        EXPECT_EQ(line[0], PacketCounts(line).size());
    }
}

TEST(EncodeByteRunLine, LoneBytesBetweenPairsStayInsideTwiceTheRow) {
    // A B B C D D ...: every third byte is a literal of one, two bytes each.
    Bytes row;
    // The third byte of each group repeats the second: 0 1 1, 3 4 4, 6 7 7. Stored as a literal of
    // one and a run of two, a group takes 4 bytes for 3 pixels, so 100 groups and the count byte
    // make 401.
    for (int i = 0; i < 300; ++i) row.push_back(uint8_t(i % 3 == 0 ? i : i - (i % 3 == 2)));
    Bytes line = Encode(row);
    // The right side is the size of the row stored as plain literals, 1 + 300 + 3 = 304. Exceeding
    // it shows that a buffer sized for literals alone would be too small; the bound that holds is
    // 1 + 2N, here 601.
    EXPECT_GT(line.size(), 1 + row.size() + (row.size() + 126) / 127);
    EXPECT_LE(line.size(), 1 + 2 * row.size());
}

// Writes `rows` as BYTE_RUN lines to a kernel file and decodes them back.
Bytes RoundTrip(const Bytes& pixels, int32_t width, int32_t height) {
    KernelFile file;
    // One buffer of the largest line size serves all rows; only the length reported for a row is
    // written to the file.
    Bytes line(1 + 2 * size_t(width));
    for (int32_t y = 0; y < height; ++y) {
        int32_t length = 0;
        EncodeByteRunLine(line.data(), pixels.data() + size_t(y) * width, width, &length);
        EXPECT_EQ(kernFileWrite(file.handle, line.data(), length), length);
    }
    // Writing left the file position at the end, and decoding reads from the current position.
    file.Rewind();
    // The 0x55 fill makes pixels the decoder fails to write differ from the picture, unless they
    // happen to be 0x55 themselves.
    BitmapRecord decoded = PixelBitmap(width, height, Bytes(size_t(width) * height, 0x55));
    EXPECT_EQ(DecodeRestOfFile(file.handle,
                               [&](BodyReader* body) {
                                   return DecodeByteRun(uint16_t(width), uint16_t(height),
                                                        &decoded, body);
                               }),
              1);
    Bytes back = BitmapPixels(decoded);
    flictest::FreeTestBitmap(decoded);
    return back;
}

TEST(EncodeByteRunLine, DecodesBackForEveryWidthAndPattern) {
    Random random(7);
    // Each width up to 300 is tried, which covers both sides of 127 and 254, where packets fill
    // up; from there steps of 37 reach 966.
    for (int32_t width = 1; width <= 1000; width += (width < 300 ? 1 : 37)) {
        const int32_t height = 4;
        Bytes pixels(size_t(width) * height);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                uint8_t& pixel = pixels[size_t(y) * width + x];
                switch (y) {
                case 0: pixel = uint8_t(random.Below(4)); break;                   // short runs
                case 1: pixel = uint8_t(random.Next()); break;                     // noise
                case 2: pixel = uint8_t((x / (1 + random.Below(200))) & 1); break; // long runs
                default: pixel = uint8_t(x % 3 == 1 ? 9 : x); break; // lone bytes between pairs
                }
            }
        ASSERT_EQ(RoundTrip(pixels, width, height), pixels) << "width " << width;
    }
}

TEST(WriteByteRunBody, TakesTheTopRowFirstInEitherPerspective) {
    TestImage picture = flictest::PatternImage(5, 3, 2);
    for (int32_t view : {kViewBottomUp, kViewTopDown}) {
        RowHost host(picture, view);
        KernelFile file;
        uint32_t bodySize = 0;
        ASSERT_EQ(
            WriteByteRunBody(&host.request, &host.beginRecord, &host.image, &bodySize, file.handle),
            1);
        EXPECT_TRUE(host.request.flags & kSaveFlagRowsPulled);
        // The file holds the top row first in both cases; what differs is the number the host
        // knows that row by. In a bottom-up image of 3 rows it is row 2, so the rows are asked for
        // downwards.
        EXPECT_EQ(host.rowsAsked, view == kViewBottomUp ? (std::vector<int32_t>{2, 1, 0})
                                                        : (std::vector<int32_t>{0, 1, 2}));
        Bytes body = file.Contents();
        EXPECT_EQ(body.size(), bodySize);
        file.Rewind();
        BitmapRecord decoded = PixelBitmap(5, 3, Bytes(15, 0));
        EXPECT_EQ(DecodeRestOfFile(file.handle,
                                   [&](BodyReader* body) { return DecodeByteRun(5, 3, &decoded, body); }),
                  1);
        EXPECT_EQ(BitmapPixels(decoded), picture.pixels);
        flictest::FreeTestBitmap(decoded);
    }
}

// A width of 1 is where a line takes its full 1 + 2N bytes: a packet count, a run count and the
// pixel, 3 bytes for a single pixel. Three rows give 9.
TEST(WriteByteRunBody, OnePixelWideImageFitsItsBuffer) {
    TestImage picture;
    picture.width = 1;
    picture.height = 3;
    picture.pixels = {4, 5, 6};
    RowHost host(picture);
    KernelFile file;
    uint32_t bodySize = 0;
    ASSERT_EQ(
        WriteByteRunBody(&host.request, &host.beginRecord, &host.image, &bodySize, file.handle), 1);
    EXPECT_EQ(file.Contents(), (Bytes{1, 1, 4, 1, 1, 5, 1, 1, 6}));
    EXPECT_EQ(bodySize, 9u);
}

TEST(BodyWriters, StopAtAFailingRowWithItsResult) {
    TestImage picture = flictest::PatternImage(6, 4, 5);
    {
        RowHost host(picture);
        host.failAt = 2;
        host.failure = 0;
        KernelFile file;
        uint32_t bodySize = 0;
        EXPECT_EQ(
            WriteByteRunBody(&host.request, &host.beginRecord, &host.image, &bodySize, file.handle),
            0);
        // The failing row is asked for as well, and none after it.
        EXPECT_EQ(host.rowsAsked.size(), 3u);
        EXPECT_EQ(file.Contents().size(), bodySize); // the two rows before it
        EXPECT_GT(bodySize, 0u);
    }
    {
        RowHost host(picture);
        host.failAt = 1;
        // A result other than 0 and 1 shows that the host's own value is passed on, not replaced
        // by a general failure.
        host.failure = 2;
        KernelFile file;
        EXPECT_EQ(
            WriteLiteralBody(RowsOf(host), file.handle), 2);
        EXPECT_EQ(file.Contents(), Bytes(picture.pixels.begin(), picture.pixels.begin() + 6));
    }
    // Checked after both blocks have closed, when the hosts and files are gone, so a block still
    // counted here would be one a writer kept when it stopped early.
    EXPECT_EQ(kernTestLiveBlocks(FLIC_TOOL_TAG), 0);
}

TEST(WriteLiteralBody, WritesRowsFromASourceBitmapInItsOwnOrder) {
    TestImage picture = flictest::PatternImage(7, 3, 9);
    for (int32_t view : {kViewBottomUp, kViewTopDown}) {
        // The host's picture differs in size from the source, so rows taken from the wrong one
        // would change the file's length: 4 pixels instead of 21.
        RowHost host(flictest::PatternImage(2, 2, 1)); // the request and image are not used
        BitmapRecord source = flictest::MakeTestBitmap(picture, view);
        KernelFile file;
        ASSERT_EQ(WriteLiteralBody(RowsOf(host, &source), file.handle), 1);
        EXPECT_TRUE(host.rowsAsked.empty());
        // The flag is set even though the rows came from the source and the host was not asked for
        // any.
        EXPECT_TRUE(host.request.flags & kSaveFlagRowsPulled);
        EXPECT_EQ(file.Contents(), picture.pixels) << "view " << view;
        flictest::FreeTestBitmap(source);
    }
}

TEST(WriteLiteralBody, PullsRowsThroughTheHostWithoutASource) {
    TestImage picture = flictest::PatternImage(9, 4, 3);
    RowHost host(picture, kViewBottomUp);
    KernelFile file;
    ASSERT_EQ(WriteLiteralBody(RowsOf(host), file.handle), 1);
    // Row numbers run downwards for a bottom-up image, yet the file equals the picture's pixels
    // from the top, without counts or packets.
    EXPECT_EQ(host.rowsAsked, (std::vector<int32_t>{3, 2, 1, 0}));
    EXPECT_EQ(file.Contents(), picture.pixels);
}

} // namespace
