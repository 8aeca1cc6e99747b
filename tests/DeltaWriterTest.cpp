// The word-delta line encoder and the DELTA_FLC chunk writer, checked
// byte for byte and by decoding what they wrote with the module's decoder.
#include "FlicTool/Decoding.h"
#include "WriterFixtures.h"

namespace {

using namespace writertest;

// Feeds the line encoder and the chunk writer small pictures and compares what they write with
// known bytes or with the decoder's result. EncodeLine runs the encoder on one pair of rows and
// returns its outcome as a Line. WriteAndDecode does the same for whole pictures: one goes to a
// RowHost, the other into the decode state, the chunk goes to a KernelFile, and the decoder then
// plays it onto a fresh copy of the starting picture. The byte comparisons pin the format, while
// the round trips cover shapes too large to list.
struct Line {
    int32_t result;
    uint16_t packets;
    // Stays empty unless result is 1, so a row reported as unchanged has no bytes to compare.
    Bytes bytes;
};

// The reference comes by value, so whatever the encoder does through the pointer stays in this
// copy. The output starts as 0xEE and length as -1, which makes a byte or length the encoder
// failed to write show up in a comparison.
Line EncodeLine(Bytes reference, const Bytes& target) {
    Bytes output(10 * target.size() + 16, 0xEE);
    Line line{0, 0, {}};
    int32_t length = -1;
    line.result = EncodeDeltaLine(reference.data(), target.data(), int32_t(target.size()),
                                  output.data(), &line.packets, &length);
    if (line.result == 1) line.bytes.assign(output.begin(), output.begin() + length);
    return line;
}

Bytes Words(std::initializer_list<uint16_t> words) {
    Bytes bytes;
    for (uint16_t word : words) flictest::Put16(bytes, word);
    return bytes;
}

TEST(EncodeDeltaLine, ProducesTheDocumentedPackets) {
    // Neighbouring words differ, so no run can form, and the largest value, 257 × 250 + 249 =
    // 64,499, stays below the 0xFFFF of the reference, so each word counts as changed.
    Bytes distinct300;
    for (int k = 0; k < 300; ++k)
        flictest::Put16(distinct300, uint16_t(0x0101 * (k % 250 + 1) + k));
    Bytes literals300;
    // A literal packet holds at most 127 words because its count byte is signed and negative
    // counts mean runs. 300 words therefore split into 127 + 127 + 46, each packet with a skip of
    // 0.
    for (int at : {0, 127, 254}) {
        int words = at == 254 ? 46 : 127;
        literals300.push_back(0);
        literals300.push_back(uint8_t(words));
        literals300.insert(literals300.end(), distinct300.begin() + 2 * at,
                           distinct300.begin() + 2 * (at + words));
    }
    struct Case {
        const char* name;
        Bytes reference, target;
        uint16_t packets;
        Bytes bytes;
    };
    // A packet is a skip in bytes, a signed count and the data: 0xFC is -4, one word repeated four
    // times. A zero word next to a change is written even where the reference already holds zero,
    // so 0x1111, 0, 0 turning to zeros gives one run of three (0xFD). A lone zero is a literal of
    // count 1.
    const Case cases[] = {
        {"one changed word", {1, 2, 3, 4, 5, 6}, {1, 2, 9, 9, 5, 6}, 1, {2, 1, 9, 9}},
        {"a run over zeros", Bytes(8, 0), Bytes(8, 7), 1, {0, 0xFC, 7, 7}},
        {"two words apart", Words({1, 2, 3}), Words({9, 2, 8}), 2, {0, 1, 9, 0, 2, 1, 8, 0}},
        {"an unchanged zero is still written",
         Words({0xAAAA, 0, 0xBBBB}),
         Words({0xCCCC, 0, 0xBBBB}),
         2,
         {0, 1, 0xCC, 0xCC, 0, 1, 0, 0}},
        {"zeros stop at an unchanged word",
         Words({0x1111, 0, 0, 0x2222}),
         Words({0, 0, 0, 0x2222}),
         1,
         {0, 0xFD, 0, 0}},
        {"a change to zero alone", Words({0x5555, 0x1234}), Words({0, 0x1234}), 1, {0, 1, 0, 0}},
        {"300 distinct words", Bytes(600, 0xFF), distinct300, 3, literals300},
    };
    for (const Case& c : cases) {
        Line line = EncodeLine(c.reference, c.target);
        EXPECT_EQ(line.result, 1) << c.name;
        EXPECT_EQ(line.packets, c.packets) << c.name;
        EXPECT_EQ(line.bytes, c.bytes) << c.name;
    }
}

TEST(EncodeDeltaLine, ReportsUnchangedRowsAndBytesOutsideWords) {
    // The zero at the end is no change by itself: zeros are rewritten only in a row that also
    // differs somewhere.
    EXPECT_EQ(EncodeLine(Words({1, 2, 0}), Words({1, 2, 0})).result, 0);
    EXPECT_EQ(EncodeLine({7}, {8}).result, 0);             // one byte holds no word
    EXPECT_EQ(EncodeLine({1, 2, 7}, {1, 2, 8}).result, 0); // the odd byte travels elsewhere
}

TEST(EncodeDeltaLine, CrossesGapsWiderThanASkipByteWithEvenSkips) {
    // A skip byte reaches 254 at most if it is to stay on a word boundary, so longer gaps need
    // packets with a count of 0. 400 is 254 + 146; the next change is 1000 - 402 = 598 columns on,
    // which is 254 + 254 + 90. That makes two packets for the first change and three for the
    // second.
    Bytes reference(1200, 3), target(1200, 3);
    target[400] = target[401] = 9;   // 400 columns in
    target[1000] = target[1001] = 8; // then 598 more
    Line line = EncodeLine(reference, target);
    ASSERT_EQ(line.result, 1);
    EXPECT_EQ(line.packets, 5);
    EXPECT_EQ(line.bytes, (Bytes{254, 0, 146, 1, 9, 9, 254, 0, 254, 0, 90, 1, 8, 8}));
}

TEST(EncodeDeltaLine, KeepsAVeryWideLineBelowTheOpcodeRange) {
    // Every other word changed: one packet per change would need 16,384.
    Bytes reference(65534, 1), target = reference;
    for (size_t k = 0; k < target.size() / 2; k += 2) target[2 * k] = 2;
    Line line = EncodeLine(reference, target);
    ASSERT_EQ(line.result, 1);
    // The two top bits of a line word tell packet counts from opcodes, so a count may not pass
    // 0x3FFF = 16,383. With 16,384 separate changes, some packet has to carry an unchanged word
    // between two of them.
    EXPECT_LE(line.packets, 0x3FFF);
    EXPECT_GT(line.packets, 0);
}

struct Delta {
    int32_t result = 0;
    uint32_t chunkSize = 0;
    Bytes chunk;
    Bytes decoded;
    // The rows the writer requested from the host; a refusal or an early stop can be told from its
    // length.
    std::vector<int32_t> rowsAsked;
};

// Writes the delta from `from` (the state) to `to` (the host's image), or
// the other way round, then decodes it onto `from` with the module's decoder.
Delta WriteAndDecode(const Bytes& from, const Bytes& to, int32_t width, int32_t height,
                     bool allowFallBack = false, DeltaReference reference = kDeltaFromState,
                     int32_t view = kViewTopDown) {
    // The delta always has to lead from `from` to `to`. With kDeltaFromState the state holds the
    // old picture and the host the new one; with the other reference the two swap places.
    TestImage host{width, height, reference == kDeltaFromState ? to : from, {}};
    RowHost rows(host, view);
    BitmapRecord stateBitmap = PixelBitmap(width, height, reference == kDeltaFromState ? from : to);
    DecodeState state{};
    state.bitmap = &stateBitmap;
    KernelFile file;
    Delta delta;
    delta.result = WriteDeltaBody(RowsOf(rows), &state, reference, allowFallBack, file.handle,
                                  &delta.chunkSize);
    // Taken before the early return below, so a caller can also see how far a writer got that did
    // not produce a delta.
    delta.rowsAsked = rows.rowsAsked;
    delta.chunk = file.Contents();
    flictest::FreeTestBitmap(stateBitmap);
    if (delta.result != 1) return delta;
    EXPECT_EQ(delta.chunk.size(), delta.chunkSize);
    // A seek by 0 only reports the position, which must be right behind the chunk so that the next
    // one can follow it.
    EXPECT_EQ(kernFileSeek(file.handle, 0, kKernSeekCurrent), int64_t(delta.chunkSize));

    BitmapRecord decoded = PixelBitmap(width, height, from);
    FlicHeader header = HeaderOfSize(width, height);
    // The decoder takes the chunk's body, so reading starts behind the size and type fields.
    file.Rewind(kChunkHeaderSize);
    EXPECT_EQ(DecodeRestOfFile(file.handle,
                               [&](BodyReader* body) { return DecodeDeltaFlc(&header, &decoded, body); }),
              1);
    delta.decoded = BitmapPixels(decoded);
    flictest::FreeTestBitmap(decoded);
    return delta;
}

TEST(WriteDeltaBody, WritesTheDocumentedChunks) {
    Bytes picture = flictest::PatternImage(6, 8, 1).pixels;
    Delta same = WriteAndDecode(picture, picture, 6, 8);
    ASSERT_EQ(same.result, 1);
    // Size 8, type 7 and a line count of 0: identical pictures still give a complete chunk.
    EXPECT_EQ(same.chunk, (Bytes{8, 0, 0, 0, 7, 0, 0, 0}));

    Bytes row5 = picture;
    row5[5 * 6 + 2] ^= 0x40;
    Delta one = WriteAndDecode(picture, row5, 6, 8);
    ASSERT_EQ(one.result, 1);
    // 0xFFFB is -5, the five unchanged rows above. Then come one packet, a skip of 2 columns and
    // one word, which takes the unchanged pixel 33 along with pixel 32. The size is 6 + 2 + 2 + 2
    // + 4 = 16.
    Bytes expected{16, 0, 0, 0, 7, 0, 1, 0, 0xFB, 0xFF, 1, 0, 2, 1, row5[32], row5[33]};
    EXPECT_EQ(one.chunk, expected);
    EXPECT_EQ(one.decoded, row5);

    Bytes row0 = picture;
    row0[0] ^= 1;
    Delta first = WriteAndDecode(picture, row0, 6, 8);
    EXPECT_EQ(flictest::Get16(first.chunk, 8), 1) << "no skip word before a changed first row";
}

TEST(WriteDeltaBody, CarriesTheLastByteOfAnOddWidth) {
    Bytes from(7 * 2, 4), to = from;
    to[6] = 5;     // row 0: only the last byte
    to[7 + 6] = 0; // row 1: the last byte, to 0
    to[7 + 1] = 6; // and a word
    Delta delta = WriteAndDecode(from, to, 7, 2);
    ASSERT_EQ(delta.result, 1);
    // Words cover columns 0 to 5 and the seventh byte goes into an opcode: 0x8005 sets it to 5,
    // 0x8000 to 0. Row 0 then has a packet count of 0, because a line ends with its count even if
    // there are no packets. The remaining 6 bytes of row 1 are checked by decoding.
    EXPECT_EQ(Bytes(delta.chunk.begin(), delta.chunk.begin() + 14),
              (Bytes{20, 0, 0, 0, 7, 0, 2, 0, 0x05, 0x80, 0, 0, 0x00, 0x80}));
    EXPECT_EQ(delta.decoded, to);

    // A row of one pixel has no word at all, so the last-byte opcode must do the whole change.
    Delta narrow = WriteAndDecode({1, 2, 3}, {1, 9, 3}, 1, 3);
    ASSERT_EQ(narrow.result, 1);
    EXPECT_EQ(narrow.decoded, (Bytes{1, 9, 3}));
}

TEST(WriteDeltaBody, SkipsMoreRowsThanOneSkipWordHolds) {
    const int32_t height = 20000;
    Bytes from(2 * size_t(height), 1), to = from;
    to[to.size() - 1] = 2;
    Delta delta = WriteAndDecode(from, to, 2, height);
    ASSERT_EQ(delta.result, 1);
    EXPECT_EQ(flictest::Get16(delta.chunk, 8), 0xC000); // 16,384 rows
    // 19,999 rows precede the changed one. As a single word, -19,999 would be 0xB1E1, whose top
    // bits mark a last-byte opcode, so the skip is split into 16,384 and 3,615 rows.
    EXPECT_EQ(flictest::Get16(delta.chunk, 10), uint16_t(0x10000 - (height - 1 - 16384)));
    EXPECT_EQ(delta.decoded, to);
}

TEST(WriteDeltaBody, KeepsAVeryWideRowDecodable) {
    Bytes from(65535, 1), to = from;
    // Again 16,384 separate changed words, one more than a packet count can state, now together
    // with a changed last byte.
    for (size_t k = 0; k < to.size() / 2; k += 2) to[2 * k + 1] = 0;
    to.back() = 3;
    Delta delta = WriteAndDecode(from, to, 65535, 1);
    ASSERT_EQ(delta.result, 1);
    EXPECT_EQ(delta.decoded, to);
}

TEST(WriteDeltaBody, FallsBackWhenTheDeltaGrowsTooLarge) {
    Bytes from(8, 0), to{1, 2, 3, 4, 5, 6, 7, 8};
    Delta allowed = WriteAndDecode(from, to, 4, 2, true);
    // Result 2 asks the caller to store the picture another way. A line here takes 2 bytes of
    // packet count and 6 of packet for 4 pixels, so the delta outgrows the picture at once.
    EXPECT_EQ(allowed.result, 2);
    EXPECT_EQ(allowed.rowsAsked.size(), 1u) << "gives up after the first line";
    Delta forced = WriteAndDecode(from, to, 4, 2, false);
    ASSERT_EQ(forced.result, 1);
    EXPECT_EQ(forced.decoded, to);
    // Covers the run that gave up halfway as well as the completed one.
    EXPECT_EQ(kernTestLiveBlocks(FLIC_TOOL_TAG), 0);
}

TEST(WriteDeltaBody, RefusesPicturesOfDifferentSizes) {
    TestImage picture = flictest::PatternImage(4, 4, 2);
    RowHost rows(picture);
    KernelFile file;
    uint32_t size = 0;
    for (auto [width, height] : {std::pair{4, 5}, std::pair{5, 4}}) {
        BitmapRecord stateBitmap = PixelBitmap(width, height, Bytes(size_t(width * height), 0));
        DecodeState state{};
        state.bitmap = &stateBitmap;
        EXPECT_EQ(WriteDeltaBody(RowsOf(rows), &state, kDeltaFromState, false, file.handle, &size),
                  -9);
        flictest::FreeTestBitmap(stateBitmap);
    }
    // The request bitmap describes another size than the image that begin gave.
    BitmapRecord stateBitmap = PixelBitmap(4, 4, Bytes(16, 0));
    DecodeState state{};
    state.bitmap = &stateBitmap;
    rows.requestBitmap.height = 3;
    EXPECT_EQ(WriteDeltaBody(RowsOf(rows), &state, kDeltaFromState, false, file.handle, &size),
              -9);
    flictest::FreeTestBitmap(stateBitmap);
    // The sizes are compared before anything is read or written: no row was requested and the file
    // is still empty.
    EXPECT_TRUE(rows.rowsAsked.empty());
    EXPECT_TRUE(file.Contents().empty());
}

TEST(WriteDeltaBody, TakesTheHostPictureFromASourceBitmapTopRowFirst) {
    TestImage from = flictest::PatternImage(9, 5, 1), to = flictest::PatternImage(9, 5, 2);
    // Both row orders of the source must give the same picture, since the writer has to take the
    // top row first however the rows are stored.
    for (int32_t view : {kViewBottomUp, kViewTopDown}) {
        RowHost rows(flictest::PatternImage(3, 3, 0)); // another size: not used with a source
        BitmapRecord source = flictest::MakeTestBitmap(to, view);
        BitmapRecord stateBitmap = PixelBitmap(9, 5, from.pixels);
        DecodeState state{};
        state.bitmap = &stateBitmap;
        KernelFile file;
        uint32_t size = 0;
        ASSERT_EQ(WriteDeltaBody(RowsOf(rows, &source), &state, kDeltaFromState, false,
                                 file.handle, &size),
                  1);
        EXPECT_TRUE(rows.rowsAsked.empty());
        BitmapRecord decoded = PixelBitmap(9, 5, from.pixels);
        FlicHeader header = HeaderOfSize(9, 5);
        file.Rewind(kChunkHeaderSize);
        EXPECT_EQ(DecodeRestOfFile(file.handle,
                                   [&](BodyReader* body) {
                                       return DecodeDeltaFlc(&header, &decoded, body);
                                   }),
                  1);
        EXPECT_EQ(BitmapPixels(decoded), to.pixels) << "view " << view;
        for (BitmapRecord* bitmap : {&source, &stateBitmap, &decoded})
            flictest::FreeTestBitmap(*bitmap);
    }
}

TEST(WriteDeltaBody, DecodesBackForEveryWidthAndGap) {
    Random random(11);
    // Every width up to 64 is tried, then steps of 29, which alternate between odd and even
    // widths.
    for (int32_t width = 1; width <= 1000; width += (width < 64 ? 1 : 29)) {
        const int32_t height = 6;
        Bytes from(size_t(width) * height), to;
        for (uint8_t& pixel : from) pixel = uint8_t(random.Below(3));
        to = from;
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* row = to.data() + size_t(y) * width;
            switch (y) {
            case 0: break; // unchanged
            case 1:        // sparse changes with gaps of any length, some to 0
                // Gaps reach 400 columns, beyond one skip byte, and start at any column, so
                // changes fall on either half of a word.
                for (int32_t x = int32_t(random.Below(300)); x < width;
                     x += 1 + int32_t(random.Below(400)))
                    row[x] = random.Below(2) ? 0 : uint8_t(random.Next());
                break;
            case 2: // everything changes
                for (int32_t x = 0; x < width; ++x) row[x] = uint8_t(random.Next() | 1);
                break;
            case 3: // runs of one value over stretches
                // Stretches of 37 pixels have an odd length, so their borders also fall inside
                // words and break the runs there.
                for (int32_t x = 0; x < width; ++x) row[x] = (x / 37) % 2 ? 0 : 5;
                break;
            case 4: // only the last byte
                row[width - 1] ^= 0x80;
                break;
            default: break; // unchanged rows at the end are not written
            }
        }
        // The reference alternates with odd and even widths and the row order changes at multiples
        // of 3, so all four combinations occur: 1, 2, 3 and 6 are the first widths of each.
        DeltaReference reference = width % 2 ? kDeltaFromImage : kDeltaFromState;
        Delta delta = WriteAndDecode(from, to, width, height, false, reference,
                                     width % 3 ? kViewTopDown : kViewBottomUp);
        ASSERT_EQ(delta.result, 1) << "width " << width;
        ASSERT_EQ(delta.decoded, to) << "width " << width;
    }
}

} // namespace
