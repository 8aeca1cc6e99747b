// The compact encoding: line packets that are as small as any packets can
// be and decode back to the target row, palette chunks of the changed
// entries, and frames that pick the smallest image chunk.
#include <algorithm>
#include <cstring>
#include <utility>

#include "EditSupport.h"
#include "FlicTool/CompactLineReference.h"
#include "WriterFixtures.h"

namespace {

using namespace writertest;

// Applies one line's packets (unit 2: words, 1: bytes) to a copy of `from`.
Bytes ApplyPackets(int32_t unit, const Bytes& from, const uint8_t* packets, uint32_t count,
                   uint32_t bytes) {
    Bytes row = from;
    size_t column = 0, at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_LE(at + 2, bytes);
        column += packets[at];
        const int8_t size = int8_t(packets[at + 1]);
        at += 2;
        if (size >= 0) {
            for (int32_t k = 0; k < unit * size; ++k) {
                EXPECT_LT(column, row.size());
                if (column < row.size()) row[column] = packets[at];
                ++column, ++at;
            }
        } else {
            for (int32_t r = 0; r < -size; ++r)
                for (int32_t k = 0; k < unit; ++k) {
                    EXPECT_LT(column, row.size());
                    if (column < row.size()) row[column] = packets[at + size_t(k)];
                    ++column;
                }
            at += size_t(unit);
        }
    }
    EXPECT_EQ(at, bytes);
    return row;
}

// The fewest packet bytes any encoding can have (the planner's plain
// reference).
int32_t SmallestPossible(int32_t unit, const Bytes& from, const Bytes& to) {
    const int32_t units = int32_t(from.size()) / unit;
    std::vector<int32_t> cursor(size_t(units) + 1), sameAhead(size_t(units) + 1);
    return SmallestLineBytes(unit, from.data(), to.data(), units, cursor.data(),
                             sameAhead.data());
}

// Encodes one line, decodes it back and compares its size with the fewest
// bytes possible.
void ExpectFewestBytes(int32_t unit, const Bytes& from, const Bytes& to) {
    Bytes output(3 * from.size() + 16);
    uint32_t packets = 0, bytes = 0;
    const int32_t result = EncodeCompactLine(unit, from.data(), to.data(),
                                             int32_t(from.size()) / unit, output.data(), &packets,
                                             &bytes);
    if (from == to) {
        EXPECT_EQ(result, 0);
        return;
    }
    ASSERT_EQ(result, 1);
    EXPECT_EQ(ApplyPackets(unit, from, output.data(), packets, bytes), to);
    EXPECT_EQ(int32_t(bytes), SmallestPossible(unit, from, to));
}

// Line pairs of every kind a picture holds: runs of one colour, noise,
// changes that start and end on odd columns, long unchanged stretches.
Bytes RandomLine(Random& random, size_t length) {
    Bytes line(length);
    const uint32_t style = random.Below(3);
    for (size_t x = 0; x < length; ++x)
        line[x] = style == 0   ? uint8_t(random.Below(3))
                  : style == 1 ? uint8_t(x / (1 + random.Below(8)) % 5)
                               : uint8_t(random.Below(256));
    return line;
}

Bytes Changed(Random& random, const Bytes& from) {
    Bytes to = from;
    const uint32_t spans = 1 + random.Below(5);
    for (uint32_t i = 0; i < spans; ++i) {
        const size_t begin = random.Below(uint32_t(to.size()));
        const size_t length = 1 + random.Below(random.Below(4) == 0 ? 300 : 20);
        const uint8_t value = uint8_t(random.Below(4));
        const bool run = random.Below(2);
        for (size_t x = begin; x < to.size() && x < begin + length; ++x)
            to[x] = run ? value : uint8_t(random.Below(256));
    }
    return to;
}

// Lines whose first change lies beyond a skip byte's reach, after a
// stretch of runs of a few values: packets in that stretch may cross it in
// fewer bytes than count-0 packets do (a run of 128 units costs 2 + a unit,
// and its skip byte reaches as far again).
struct LeadStretch {
    const char* name;
    uint32_t values;     // how many unit values the stretch holds
    uint32_t longestRun; // of one value
};

// `units` units: a lead stretch of `lead`, the first change at `first`,
// now and then a few more changes after it.
std::pair<Bytes, Bytes> LeadStretchLines(Random& random, int32_t unit, const LeadStretch& lead,
                                         int32_t units, int32_t first) {
    Bytes from(size_t(unit * units));
    std::vector<uint8_t> values;
    for (uint32_t v = 0; v < lead.values * uint32_t(unit); ++v)
        values.push_back(uint8_t(random.Below(256)));
    for (int32_t k = 0; k < first;) {
        const uint32_t value = random.Below(lead.values);
        for (uint32_t r = 1 + random.Below(lead.longestRun); r > 0 && k < first; --r, ++k)
            std::memcpy(&from[size_t(unit * k)], &values[size_t(unit) * value], size_t(unit));
    }
    for (size_t x = size_t(unit * first); x < from.size(); ++x)
        from[x] = random.Below(3) ? from[x - 1] : uint8_t(random.Below(4));
    Bytes to = from;
    to[size_t(unit * first + random.Below(uint32_t(unit)))] ^= uint8_t(1 + random.Below(255));
    const uint32_t after = uint32_t(to.size()) - uint32_t(unit * first);
    for (uint32_t spans = random.Below(4); spans > 0; --spans) {
        const size_t begin = size_t(unit * first) + random.Below(after);
        const size_t end = std::min(to.size(), begin + 1 + random.Below(40));
        const bool run = random.Below(2);
        const uint8_t value = uint8_t(random.Below(4));
        for (size_t x = begin; x < end; ++x) to[x] = run ? value : uint8_t(random.Below(256));
    }
    return {from, to};
}

TEST(EncodeCompactLine, RandomLinesDecodeBackInTheFewestBytes) {
    Random random(5);
    for (int32_t trial = 0; trial < 600; ++trial) {
        const int32_t unit = trial % 2 ? 2 : 1;
        // Now and then a wide line: gaps longer than a skip byte holds.
        const uint32_t units = trial % 50 < 2 ? 900 : trial % 9 == 0 ? 400 : 90;
        const size_t length = size_t(unit) * (1 + random.Below(units));
        const Bytes from = RandomLine(random, length);
        const Bytes to = Changed(random, from);
        SCOPED_TRACE("trial " + std::to_string(trial) + ", unit " + std::to_string(unit) +
                     ", length " + std::to_string(length));
        ExpectFewestBytes(unit, from, to);
    }
    const LeadStretch leads[] = {
        {"one value", 1, 1},
        {"long runs of two values", 2, 300},
        {"runs of three values", 3, 40},
        {"two values at random", 2, 1},
    };
    for (const LeadStretch& lead : leads)
        for (int32_t trial = 0; trial < 100; ++trial) {
            const int32_t unit = trial % 2 ? 2 : 1;
            // Half the lines change first just past a multiple of a skip
            // byte's reach, where count-0 packets need one more of them to
            // get there: a run of 128 words, which reaches a unit further
            // than two count-0 packets of the same bytes, saves only there.
            const int32_t reach = unit == 2 ? 127 : 255;
            const int32_t first = trial % 4 < 2
                                      ? reach + 1 + int32_t(random.Below(1100))
                                      : reach * int32_t(2 + random.Below(7)) + 1 +
                                            int32_t(random.Below(6));
            const int32_t units = first + 1 + int32_t(random.Below(200));
            const auto [from, to] = LeadStretchLines(random, unit, lead, units, first);
            SCOPED_TRACE(std::string(lead.name) + ", trial " + std::to_string(trial) + ", unit " +
                         std::to_string(unit) + ", " + std::to_string(units) +
                         " units, first change " + std::to_string(first));
            ExpectFewestBytes(unit, from, to);
        }
}

// A change far from column 0: a run over the unchanged units before it
// crosses the gap in fewer bytes than count-0 packets where its values
// allow; where nothing crosses it in fewer, count-0 packets do.
TEST(EncodeCompactLine, CrossesLongGapsBeforeTheFirstChangeInTheFewestBytes) {
    struct Case {
        const char* name;
        int32_t unit;
        size_t length;    // bytes
        bool alternating; // the row's bytes: 0, or 0 and 1 by turns
        size_t changed;   // the one byte that changes, to 7
        Bytes packets;
    };
    const Case cases[] = {
        // A run of 128 zeros from column 255 reaches column 383 and its
        // skip byte 255 more: 6 bytes where count-0 packets take 7.
        {"bytes over zeros", 1, 800, false, 600, {255, 0x80, 0, 217, 0xFF, 7}},
        // 128 words from column 254 and a skip of 254 more reach word 382,
        // a word past three count-0 packets: 8 bytes instead of 10.
        {"words over zeros", 2, 800, false, 764, {254, 0x80, 0, 0, 254, 0xFF, 7, 0}},
        // No two neighbours alike: no run. A literal of two bytes from
        // column 255 gets as far as two count-0 packets in as many bytes;
        // the count-0 packets of the line start are kept.
        {"bytes over alternating values", 1, 800, true, 512, {255, 0, 255, 0, 2, 0xFF, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes from(c.length);
        for (size_t x = 0; x < from.size(); ++x) from[x] = c.alternating ? uint8_t(x % 2) : 0;
        Bytes to = from;
        to[c.changed] = 7;
        Bytes output(3 * c.length + 16);
        uint32_t packets = 0, bytes = 0;
        ASSERT_EQ(EncodeCompactLine(c.unit, from.data(), to.data(), int32_t(c.length) / c.unit,
                                    output.data(), &packets, &bytes),
                  1);
        output.resize(bytes);
        EXPECT_EQ(output, c.packets);
        EXPECT_EQ(int32_t(bytes), SmallestPossible(c.unit, from, to));
        EXPECT_EQ(ApplyPackets(c.unit, from, output.data(), packets, bytes), to);
    }
}

// Lines as pictures hold them: long runs of a few colours, and changes that
// are few and short, take a neighbour's colour, alternate or, now and then,
// cover the line with noise.
Bytes BackgroundLine(Random& random, size_t length) {
    Bytes line(length);
    const uint32_t colours = 1 + random.Below(6);
    for (size_t x = 0; x < length;) {
        const size_t run = 1 + random.Below(random.Below(2) ? 600 : 40);
        const uint8_t colour = uint8_t(random.Below(colours));
        for (size_t k = 0; k < run && x < length; ++k, ++x)
            line[x] = random.Below(20) == 0 ? uint8_t(random.Below(colours)) : colour;
    }
    return line;
}

Bytes SparseChanges(Random& random, const Bytes& from) {
    Bytes to = from;
    const size_t length = to.size();
    const uint32_t spans = random.Below(4) == 0 ? 1 + random.Below(60) : 1 + random.Below(6);
    for (uint32_t i = 0; i < spans; ++i) {
        const size_t begin = random.Below(uint32_t(length));
        const size_t end = std::min(length, begin + 1 + random.Below(random.Below(3) ? 8 : 200));
        const uint32_t how = random.Below(5);
        const uint8_t colour = uint8_t(random.Below(8));
        for (size_t x = begin; x < end; ++x)
            to[x] = how == 0                ? colour
                    : how == 1              ? uint8_t(random.Next())
                    : how == 2 && begin > 0 ? to[begin - 1]
                    : how == 3 && end < length ? from[end]
                                            : uint8_t(colour + (x & 1));
    }
    if (random.Below(30) == 0)
        for (size_t x = 0; x < length; x += 1 + random.Below(3)) to[x] = uint8_t(random.Next());
    return to;
}

// Lines often have many packet sets of the fewest bytes; the encoder picks
// the one it always picked, so that files stay the same byte for byte. The
// hash pins the packets the programme picks over the whole line, from
// column 0: where packets before the first change save no bytes, the
// count-0 packets of the line start.
TEST(EncodeCompactLine, PicksThePacketsItAlwaysPicked) {
    Random random(17);
    uint64_t hash = Fnv1a({});
    for (int32_t trial = 0; trial < 4000; ++trial) {
        const int32_t unit = trial % 2 ? 2 : 1;
        const size_t length = size_t(unit) * (1 + random.Below(trial % 10 == 0 ? 4000 : 1400));
        const Bytes from = BackgroundLine(random, length);
        const Bytes to = SparseChanges(random, from);
        Bytes output(3 * length + 16);
        uint32_t packets = 0, bytes = 0;
        const int32_t result = EncodeCompactLine(unit, from.data(), to.data(),
                                                 int32_t(length) / unit, output.data(), &packets,
                                                 &bytes);
        output.resize(bytes);
        output.push_back(uint8_t(result + 16));
        output.push_back(uint8_t(packets));
        hash = Fnv1a(output, hash);
    }
    EXPECT_EQ(hash, 15943965941543433299ull);
}

// Changes of every kind a frame carries, on pictures of many sizes: a few
// pixels, sparse spans, a moving band, the last column alone, every pixel
// (noise or one colour), nothing. The chunk chosen by bounds must be the
// one the plain trial of every candidate picks, byte for byte, and so must
// the chunk chosen in bands of lines on workers, in as many bands as the
// page is worth and in 2 to 11.
TEST(SmallestImageChunk, BoundsChooseWhatTheTrialOfEveryCandidateChooses) {
    Random random(23);
    const std::pair<int32_t, int32_t> sizes[] = {
        {1, 1},    {1, 9},    {2, 5},     {3, 4},     {4, 1},     {5, 7},
        {8, 8},    {33, 17},  {64, 40},   {255, 9},   {320, 24},  {701, 11},
        {1280, 6}, {256, 128}, {321, 200}, {1283, 52}, {320, 600}};
    struct Group {
        KernWorkers* workers;
        int32_t bands; // 0: as many as the page is worth
        ~Group() { kernWorkersStop(workers); }
    };
    const Group groups[] = {{kernWorkersStart(3), 2}, {kernWorkersStart(4), 5},
                            {kernWorkersStart(8), 11}, {kernWorkersStart(8), 0}};
    int32_t kinds[4] = {};
    for (int32_t trial = 0; trial < 3000; ++trial) {
        const auto [width, height] = sizes[size_t(trial) % std::size(sizes)];
        const size_t pixels = size_t(width) * size_t(height);
        Bytes from(pixels);
        const uint32_t background = random.Below(3);
        for (size_t i = 0; i < pixels; ++i)
            from[i] = background == 0   ? uint8_t(random.Below(256))
                      : background == 1 ? uint8_t(i / size_t(1 + random.Below(40)) % 6)
                                        : uint8_t((i % size_t(width)) / 16);
        Bytes to = from;
        const uint32_t change = random.Below(7);
        if (change == 0) {
            for (uint32_t n = 1 + random.Below(4); n > 0; --n) to[random.Below(uint32_t(pixels))] ^= 0x40;
        } else if (change == 1) {
            for (int32_t y = 0; y < height; ++y)
                if (random.Below(3) == 0) {
                    const Bytes line(from.begin() + long(size_t(y) * width),
                                     from.begin() + long(size_t(y + 1) * width));
                    const Bytes changed = SparseChanges(random, line);
                    std::copy(changed.begin(), changed.end(), to.begin() + long(size_t(y) * width));
                }
        } else if (change == 2) {
            const int32_t top = int32_t(random.Below(uint32_t(height)));
            for (int32_t y = top; y < height && y < top + 6; ++y)
                for (int32_t x = 0; x < width; ++x)
                    to[size_t(y) * width + size_t(x)] = uint8_t(40 + (x + trial) / 5 % 3);
        } else if (change == 3) {
            for (int32_t y = 0; y < height; y += 1 + int32_t(random.Below(3)))
                to[size_t(y) * width + size_t(width - 1)] ^= 0x11;
        } else if (change == 4) {
            for (uint8_t& pixel : to) pixel = uint8_t(random.Next());
        } else if (change == 5) {
            std::fill(to.begin(), to.end(), uint8_t(random.Below(4)));
        }
        SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(width) + " x " +
                     std::to_string(height) + ", change " + std::to_string(change));
        const size_t bound = size_t(CompactImageChunkBound(uint16_t(width), uint16_t(height)));
        Bytes fast(bound), plain(bound);
        uint32_t fastSize = 0, plainSize = 0;
        ASSERT_EQ(SmallestImageChunk(from.data(), to.data(), uint16_t(width), uint16_t(height),
                                     fast.data(), &fastSize),
                  1);
        ASSERT_EQ(SmallestImageChunkByTrial(from.data(), to.data(), uint16_t(width),
                                            uint16_t(height), plain.data(), &plainSize),
                  1);
        ASSERT_EQ(fastSize, plainSize);
        fast.resize(fastSize);
        plain.resize(plainSize);
        EXPECT_EQ(fast, plain);
        for (const Group& group : groups) {
            Bytes banded(bound);
            uint32_t bandedSize = 0;
            ASSERT_EQ(SmallestImageChunk(from.data(), to.data(), uint16_t(width),
                                         uint16_t(height), banded.data(), &bandedSize,
                                         group.workers, group.bands),
                      1);
            banded.resize(bandedSize);
            EXPECT_EQ(banded, plain) << kernWorkersCount(group.workers) << " threads, "
                                     << group.bands << " bands";
        }
        EXPECT_EQ(fastSize % 2, 0u);
        EXPECT_GE(fastSize, 10u);
        switch (flictest::Get16(plain, 4)) {
        case kChunkDeltaFlc: ++kinds[0]; break;
        case kChunkDeltaFli: ++kinds[1]; break;
        case kChunkByteRun: ++kinds[2]; break;
        default: ++kinds[3];
        }
    }
    // Every kind of chunk wins somewhere, and nothing else (no FLI_COPY) is
    // chosen.
    for (int32_t k = 0; k < 3; ++k) EXPECT_GT(kinds[k], 0) << "kind " << k;
    EXPECT_EQ(kinds[3], 0);
}

// Frames into one picture, as ring frames lead from each new last page to
// page 1: each from a picture that the one before changed in a few lines
// (sometimes in many, or everywhere), chosen with the memo the frame before
// left and the lines the change between them touched. Every chunk must be
// the one the plain trial picks for that pair alone; so must a frame that
// is told nothing of which lines changed, one worked out in bands (which
// leaves no memo), and the frame after it.
TEST(SmallestImageChunk, FramesIntoOnePictureReuseTheirLinesAndChooseAlike) {
    Random random(41);
    const std::pair<int32_t, int32_t> sizes[] = {{1, 1},   {3, 7},    {8, 8},     {33, 17},
                                                 {320, 24}, {321, 40}, {1283, 12}, {640, 200}};
    KernWorkers* workers = kernWorkersStart(4);
    int32_t kinds[3] = {}, reusedSteps = 0;
    for (const auto& [width, height] : sizes) {
        const size_t pixels = size_t(width) * size_t(height);
        Bytes to(pixels);
        for (size_t i = 0; i < pixels; ++i) to[i] = uint8_t(i / size_t(1 + i % 7) % 5);
        // The first `from` differs from `to` in some lines only.
        Bytes from = to;
        for (int32_t y = 0; y < height; y += 2) from[size_t(y) * width] ^= 0x21;
        LineMemo* memo = nullptr;
        Bytes changed(static_cast<size_t>(height));
        bool known = false; // `changed` says which lines of `from` are new to the memo
        for (int32_t step = 0; step < 60; ++step) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", step " +
                         std::to_string(step));
            const size_t bound = size_t(CompactImageChunkBound(uint16_t(width), uint16_t(height)));
            Bytes reused(bound), plain(bound);
            uint32_t reusedSize = 0, plainSize = 0;
            const bool banded = step % 17 == 16;
            const FrameLines lines{nullptr, &memo, known ? changed.data() : nullptr};
            ASSERT_EQ(SmallestImageChunk(from.data(), to.data(), uint16_t(width),
                                         uint16_t(height), reused.data(), &reusedSize,
                                         banded ? workers : nullptr, banded ? 4 : 1, &lines),
                      1);
            ASSERT_EQ(SmallestImageChunkByTrial(from.data(), to.data(), uint16_t(width),
                                                uint16_t(height), plain.data(), &plainSize),
                      1);
            reused.resize(reusedSize);
            plain.resize(plainSize);
            ASSERT_EQ(reused, plain);
            if (banded && height >= 4) {
                EXPECT_EQ(memo, nullptr);
            }
            reusedSteps += known && memo;
            switch (flictest::Get16(plain, 4)) {
            case kChunkDeltaFlc: ++kinds[0]; break;
            case kChunkDeltaFli: ++kinds[1]; break;
            default: ++kinds[2];
            }

            // The next `from`: a few lines changed, many, or every pixel.
            Bytes next = from;
            const uint32_t change = random.Below(10);
            if (change < 6) {
                for (uint32_t n = 1 + random.Below(3); n > 0; --n) {
                    const size_t y = random.Below(uint32_t(height));
                    const Bytes line(next.begin() + long(y * width),
                                     next.begin() + long((y + 1) * width));
                    const Bytes moved = random.Below(4) == 0 ? Bytes(line.size(), to[y * width])
                                                             : SparseChanges(random, line);
                    std::copy(moved.begin(), moved.end(), next.begin() + long(y * width));
                }
            } else if (change < 8) {
                for (int32_t y = 0; y < height; ++y)
                    if (random.Below(2) == 0)
                        next[size_t(y) * width + random.Below(uint32_t(width))] ^= 0x40;
            } else if (change == 8) {
                for (uint8_t& pixel : next) pixel = uint8_t(random.Next());
            } else {
                next = to; // a page like page 1
            }
            // Which lines changed, as the frame between the two finds them.
            Bytes between(bound);
            uint32_t betweenSize = 0;
            const FrameLines learn{changed.data(), nullptr, nullptr};
            ASSERT_EQ(SmallestImageChunk(from.data(), next.data(), uint16_t(width),
                                         uint16_t(height), between.data(), &betweenSize, nullptr,
                                         0, &learn),
                      1);
            for (int32_t y = 0; y < height; ++y)
                ASSERT_EQ(changed[size_t(y)] != 0,
                          !std::equal(from.begin() + long(size_t(y) * width),
                                      from.begin() + long(size_t(y + 1) * width),
                                      next.begin() + long(size_t(y) * width)))
                    << "line " << y;
            from = next;
            known = step % 13 != 12;
        }
        ReleaseLineMemo(memo);
    }
    kernWorkersStop(workers);
    for (int32_t k = 0; k < 3; ++k) EXPECT_GT(kinds[k], 0) << "kind " << k;
    EXPECT_GT(reusedSteps, 300);
}

} // namespace

