// The compact encoding: line packets that are as small as any packets can
// be and decode back to the target row, palette chunks of the changed
// entries, and frames that pick the smallest image chunk.
#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "EditSupport.h"
#include "FlicTool/CompactLineReference.h"
#include "WriterFixtures.h"

namespace {

using namespace writertest;

uint64_t Fnv1a(const Bytes& bytes, uint64_t hash = 1469598103934665603ull) {
    for (uint8_t byte : bytes) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return hash;
}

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

namespace {

using namespace writertest;
using edittest::Frames;

// An animation of small moves: a band that slides, a patch that changes
// on odd columns, a page left as it was, a page whose palette changes in
// a few entries, and a page that changes everywhere.
std::vector<TestImage> SmallMoves(int32_t width, int32_t height, int32_t count) {
    std::vector<TestImage> pages{flictest::PatternImage(width, height, 3)};
    Random random(uint32_t(width * 31 + height));
    for (int32_t p = 1; p < count; ++p) {
        TestImage page = pages.back();
        switch (p % 5) {
        case 0: // left as it was
            break;
        case 1: // a few palette entries
            for (int entry : {3, 4, 5, 200}) page.palette[size_t(3 * entry)] ^= uint8_t(p * 8);
            break;
        case 4: // everywhere
            for (uint8_t& pixel : page.pixels) pixel = uint8_t(random.Next());
            break;
        default: // a slid band and a patch from an odd column
            for (int32_t y = 0; y < height; y += 3)
                page.pixels[size_t(y) * width + size_t((p * 7 + y) % width)] = uint8_t(p);
            for (int32_t y = height / 3; y < height / 2; ++y)
                for (int32_t x = 1; x < width && x < 6; x += 2)
                    page.pixels[size_t(y) * width + size_t(x)] ^= 0x11;
        }
        pages.push_back(page);
    }
    return pages;
}

// Page 1 of a new file, then the others appended, through `remember` and
// on `workers` when given.
std::string CreateFile(const flictest::TempDir& dir, const std::string& name,
                       const std::vector<TestImage>& pages, uint32_t options,
                       FilterData* remember = nullptr, KernWorkers* workers = nullptr) {
    const std::string path = dir.Path(name);
    for (size_t p = 0; p < pages.size(); ++p) {
        flictest::SaveHost host(pages[p]);
        EXPECT_EQ(host.Save(path, options, int32_t(p + 1), nullptr,
                            p == 0 ? 0u : uint32_t(kSaveFlagAppend), remember, workers),
                  1)
            << "page " << p + 1;
    }
    return path;
}

class CompactFileTest : public edittest::LeakCheckedTest {};

TEST_F(CompactFileTest, PagesAreTheSameWithOrWithoutTheOption) {
    for (auto [width, height] : {std::pair{40, 12}, std::pair{33, 9}, std::pair{2, 3}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const std::vector<TestImage> pages = SmallMoves(width, height, 12);
        const std::string plain = CreateFile(dir_, "plain.flc", pages, 0);
        const std::string compact = CreateFile(dir_, "compact.flc", pages, kSaveOptionCompact);
        edittest::ExpectPages(plain, pages);
        edittest::ExpectPages(compact, pages);
        ExpectRingLeadsToFirstPage(compact);
        const Bytes small = flictest::ReadFile(compact);
        edittest::ExpectHeader(small, uint16_t(pages.size()), uint32_t(Frames(small)[1].offset));
        EXPECT_LT(small.size(), flictest::ReadFile(plain).size());
        std::remove(plain.c_str());
        std::remove(compact.c_str());
    }
}

TEST_F(CompactFileTest, FramesCarryOnlyWhatChanged) {
    const int32_t width = 64, height = 20;
    const TestImage first = flictest::PatternImage(width, height, 9);
    TestImage same = first, recoloured = first;
    for (int entry : {10, 11, 12, 40}) recoloured.palette[size_t(3 * entry + 1)] ^= 0x40;
    TestImage oddPatch = recoloured;
    for (int32_t y = 4; y < 9; ++y)
        for (int32_t x = 3; x < 30; x += 4) oddPatch.pixels[size_t(y * width + x)] ^= 0x3C;
    TestImage flat = oddPatch;
    std::fill(flat.pixels.begin(), flat.pixels.end(), uint8_t(7));
    const std::string path = CreateFile(dir_, "small.flc", {first, same, recoloured, oddPatch, flat},
                                        kSaveOptionCompact);
    const Bytes file = flictest::ReadFile(path);
    const std::vector<edittest::FrameInfo> frames = Frames(file);
    ASSERT_EQ(frames.size(), 6u);
    // Nothing changed: no palette, a byte delta of no lines (10 bytes).
    EXPECT_EQ(frames[1].types, (std::vector<uint16_t>{kChunkDeltaFli}));
    EXPECT_EQ(frames[1].size, 16u + 10u);
    // Four entries from 10 to 40: a COLOR_256 of one packet that carries
    // entries 10 to 40, 6 + 2 + 2 + 31 x 3 bytes and a pad, and no image
    // change.
    EXPECT_EQ(frames[2].types, (std::vector<uint16_t>{kChunkColor256, kChunkDeltaFli}));
    const size_t palette = frames[2].offset + 16;
    EXPECT_EQ(flictest::Get32(file, palette), 104u);
    EXPECT_EQ(flictest::Get16(file, palette + 6), 1u); // packets
    EXPECT_EQ(file[palette + 8], 10u);                 // skip
    EXPECT_EQ(file[palette + 9], 31u);                 // count
    // Bytes changed one column in every four: a byte delta beats words.
    EXPECT_EQ(frames[3].types, (std::vector<uint16_t>{kChunkDeltaFli}));
    // One colour everywhere: a BYTE_RUN image.
    EXPECT_EQ(frames[4].types, (std::vector<uint16_t>{kChunkByteRun}));
    // The ring frame puts page 1's colours back along with its pixels.
    EXPECT_EQ(frames[5].types.front(), kChunkColor256);
    edittest::ExpectPages(path, {first, same, recoloured, oddPatch, flat});
    ExpectRingLeadsToFirstPage(path);
}

// Compact frames for an FLI file hold FLI chunk types only: the changed
// palette entries as COLOR_64 (6-bit components, one packet), and a
// DELTA_FLI or BYTE_RUN image. The module and ffmpeg show the pages saved
// and, after the last, page 1 again.
TEST_F(CompactFileTest, FramesForFliFilesHoldFliChunksOnly) {
    for (auto [width, height] : {std::pair{40, 12}, std::pair{33, 9}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        std::vector<TestImage> pages = SmallMoves(width, height, 11);
        // Colours an FLI file can hold: 6-bit components, read as 4 times.
        for (TestImage& page : pages)
            for (uint8_t& component : page.palette) component &= 0xFC;
        Bytes sixBit(kPaletteBytes);
        for (size_t i = 0; i < sixBit.size(); ++i) sixBit[i] = uint8_t(pages[0].palette[i] >> 2);
        flictest::HeaderFields fields;
        fields.magic = kMagicFli;
        fields.width = uint16_t(width);
        fields.height = uint16_t(height);
        const Bytes first = flictest::Frame(
            {flictest::Chunk(kChunkColor64, flictest::FullPaletteBody(sixBit)),
             flictest::Chunk(kChunkByteRun,
                             flictest::ByteRunBody(pages[0].pixels, width, height))});
        KernelFile file;
        const Bytes start = flictest::Flic(fields, {first});
        ASSERT_EQ(kernFileWrite(file.handle, start.data(), int64_t(start.size())),
                  int64_t(start.size()));
        // Each page from the one before, then the ring frame back to page 1.
        for (size_t p = 1; p <= pages.size(); ++p) {
            const TestImage& from = pages[p - 1];
            const TestImage& to = pages[p % pages.size()];
            FrameHeader frame{};
            ASSERT_EQ(WriteSmallestFrame(file.handle, from.pixels.data(), from.palette.data(),
                                         to.pixels.data(), to.palette.data(), uint16_t(width),
                                         uint16_t(height), FrameChunks::kFli, nullptr, &frame),
                      1);
        }
        Bytes bytes = file.Contents();
        const uint32_t size = uint32_t(bytes.size());
        std::memcpy(&bytes[0], &size, 4);
        bytes[6] = uint8_t(pages.size());
        const std::string path = dir_.Path("compact.fli");
        flictest::WriteFile(path, bytes);

        const std::vector<edittest::FrameInfo> frames = Frames(bytes);
        ASSERT_EQ(frames.size(), pages.size() + 1);
        std::set<uint16_t> types;
        for (size_t f = 1; f < frames.size(); ++f) {
            types.insert(frames[f].types.begin(), frames[f].types.end());
            if (frames[f].types.front() == kChunkColor64) {
                EXPECT_EQ(flictest::Get16(frames[f].bytes, 16 + 6), 1u) << "frame " << f;
            }
        }
        EXPECT_EQ(types, (std::set<uint16_t>{kChunkColor64, kChunkDeltaFli, kChunkByteRun}));
        edittest::ExpectPages(path, pages);
        ExpectRingLeadsToFirstPage(path);
        if (!flictest::HaveFfmpeg()) continue;
        const std::vector<flictest::FfmpegFrame> shown =
            flictest::DecodeWithFfmpeg(path, width, height);
        ASSERT_EQ(shown.size(), pages.size() + 1);
        // ffmpeg widens 6-bit components to 8 bits by repeating their top
        // bits, where the module multiplies them by 4: the top six agree.
        auto sixBits = [](Bytes palette) {
            for (uint8_t& component : palette) component >>= 2;
            return palette;
        };
        for (size_t f = 0; f < shown.size(); ++f) {
            const TestImage& page = pages[f % pages.size()];
            EXPECT_EQ(shown[f].pixels, page.pixels) << "ffmpeg, frame " << f;
            EXPECT_EQ(sixBits(shown[f].palette), sixBits(page.palette)) << "ffmpeg, frame " << f;
        }
    }
}

} // namespace

namespace {

using namespace writertest;

class CompactEditTest : public edittest::LeakCheckedTest {};

TEST_F(CompactEditTest, WholeFramesOfEditsAreRunLengthImagesWithTheirWholePalette) {
    const std::vector<TestImage> pages = SmallMoves(48, 16, 6);
    TestImage flat = pages[2];
    std::fill(flat.pixels.begin(), flat.pixels.end(), uint8_t(3));
    TestImage noise = flictest::PatternImage(48, 16, 77);
    Random random(3);
    for (uint8_t& pixel : noise.pixels) pixel = uint8_t(random.Next());
    struct Case {
        const char* name;
        uint32_t options;
        int32_t page;
        TestImage picture;
        std::vector<size_t> order; // pages after the edit, 6 for the new picture
    };
    const Case cases[] = {
        {"replace page 1", kSaveOptionReplace, 1, flat, {6, 1, 2, 3, 4, 5}},
        {"replace page 3", kSaveOptionReplace, 3, flat, {0, 1, 6, 3, 4, 5}},
        {"replace the last page", kSaveOptionReplace, 6, flat, {0, 1, 2, 3, 4, 6}},
        {"insert at page 1", kSaveOptionInsert, 1, noise, {6, 0, 1, 2, 3, 4, 5}},
        {"insert at page 4", kSaveOptionInsert, 4, flat, {0, 1, 2, 6, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = CreateFile(dir_, "edited.flc", pages, kSaveOptionCompact);
        flictest::SaveHost host(c.picture);
        ASSERT_EQ(host.Save(path, c.options | kSaveOptionCompact, c.page), 1);
        std::vector<TestImage> expected;
        for (size_t p : c.order) expected.push_back(p == 6 ? c.picture : pages[p]);
        edittest::ExpectPages(path, expected);
        ExpectRingLeadsToFirstPage(path);
        const Bytes file = flictest::ReadFile(path);
        const std::vector<edittest::FrameInfo> frames = edittest::Frames(file);
        edittest::ExpectHeader(file, uint16_t(expected.size()), uint32_t(frames[1].offset));
        // The new page is whole, with its whole palette, as a BYTE_RUN,
        // noise too; no frame is a FLI_COPY.
        const edittest::FrameInfo& edited = frames[size_t(c.page - 1)];
        EXPECT_EQ(edited.types[edited.types.size() - 2], kChunkColor256);
        EXPECT_EQ(flictest::Get32(edited.bytes, 16), kPaletteChunkSize);
        EXPECT_EQ(edited.types.back(), kChunkByteRun);
        for (const edittest::FrameInfo& frame : frames)
            EXPECT_EQ(std::count(frame.types.begin(), frame.types.end(), kChunkFliCopy), 0);
        std::remove(path.c_str());
    }
}

// A compact delete writes the page after the deleted one as the other
// compact edits write it: as the frame an append of it behind the page
// before writes, or as page 1 as a replace of page 1 writes it. The ring
// frame then leads to the new page 1.
TEST_F(CompactEditTest, DeleteStoresThePageAfterAsTheOtherEditsStoreIt) {
    const std::vector<TestImage> pages = SmallMoves(33, 9, 6);
    for (int32_t page : {1, 2, 5, 6}) {
        SCOPED_TRACE("delete page " + std::to_string(page));
        const std::string path = CreateFile(dir_, "deleted.flc", pages, kSaveOptionCompact);
        DeletePageRequest request{path.c_str(), page, kSaveOptionCompact};
        ASSERT_EQ(fltDeletePage(&request), 1);
        std::vector<TestImage> expected = pages;
        expected.erase(expected.begin() + (page - 1));
        edittest::ExpectPages(path, expected);
        const Bytes file = flictest::ReadFile(path);
        const std::vector<edittest::FrameInfo> frames = edittest::Frames(file);
        edittest::ExpectHeader(file, uint16_t(expected.size()), uint32_t(frames[1].offset));
        if (page == 6) continue; // the last page goes with the ring frame; nothing is written

        ExpectRingLeadsToFirstPage(path);
        Bytes otherEdit;
        if (page == 1) {
            const std::string replaced =
                CreateFile(dir_, "replaced.flc", pages, kSaveOptionCompact);
            flictest::SaveHost host(pages[1]);
            ASSERT_EQ(host.Save(replaced, kSaveOptionReplace | kSaveOptionCompact, 1), 1);
            otherEdit = Frames(flictest::ReadFile(replaced))[0].bytes;
        } else {
            const std::string appended = CreateFile(
                dir_, "appended.flc", {pages[size_t(page - 2)], pages[size_t(page)]},
                kSaveOptionCompact);
            otherEdit = Frames(flictest::ReadFile(appended))[1].bytes;
        }
        EXPECT_EQ(frames[size_t(page - 1)].bytes, otherEdit);
    }
}

} // namespace

namespace {

using namespace writertest;

// Pages as animations hold them, wide enough for gaps past a skip byte: a
// still background of flat stretches and noisy blocks, squares that move
// and change colour, one page of noise and one with new colours.
std::vector<TestImage> MovingSquares(int32_t width, int32_t height, int32_t count) {
    TestImage background = flictest::PatternImage(width, height, 4);
    Random random(11);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const bool noisy = (x / 90 + y / 7) % 4 == 1;
            background.pixels[size_t(y * width + x)] =
                noisy ? uint8_t(random.Below(4)) : uint8_t(x < width / 2 ? 0 : 9);
        }
    std::vector<TestImage> pages;
    for (int32_t p = 0; p < count; ++p) {
        TestImage page = background;
        // On even pages the squares stand on even columns in stripes of two
        // colours (words), on odd pages anywhere in one colour (bytes).
        const bool words = p % 2 == 0;
        for (int32_t s = 0; s < 5; ++s) {
            int32_t left = (s * 137 + p * (s + 3)) % (width - 14);
            if (words) left &= ~1;
            const int32_t top = (s * 5 + p) % (height - 6);
            for (int32_t y = top; y < top + 6; ++y)
                for (int32_t x = left; x < left + 12 + s; ++x)
                    page.pixels[size_t(y * width + x)] =
                        uint8_t(40 + s * 3 + p + (words ? x & 1 : 0));
        }
        if (p == count / 2)
            for (uint8_t& pixel : page.pixels) pixel = uint8_t(random.Next());
        if (p == 3)
            for (int entry : {1, 2, 3, 77}) page.palette[size_t(3 * entry + 2)] ^= 0x5A;
        pages.push_back(page);
    }
    return pages;
}

// The compact encoding lays out its frames as it always did, so that a
// faster encoder cannot drift to other packets of the same size: files
// made by appends and compact edits, by their length and hash. They pin the
// image chunk each frame takes and the packets of its lines, chosen from
// column 0 on.
TEST_F(CompactFileTest, CompactSavesWriteTheSameBytesAsEver) {
    const std::vector<TestImage> pages = MovingSquares(701, 24, 12);
    const std::string path = CreateFile(dir_, "layout.flc", pages, kSaveOptionCompact);
    const Bytes created = flictest::ReadFile(path);
    EXPECT_EQ(created.size(), 32028u);
    EXPECT_EQ(Fnv1a(created), 3469297688728123359ull);
    edittest::ExpectPages(path, pages);
    // Appends that go on from what the last save remembered (its pages, the
    // ring frame's lines) write the same bytes.
    {
        flictest::HeldFilterData remembered;
        const std::string again =
            CreateFile(dir_, "remembered.flc", pages, kSaveOptionCompact, remembered.get());
        EXPECT_TRUE(flictest::ReadFile(again) == created);
    }
    // Every kind of image chunk is among them.
    std::set<uint16_t> types;
    for (const edittest::FrameInfo& frame : Frames(created))
        types.insert(frame.types.begin(), frame.types.end());
    for (uint16_t type : {kChunkDeltaFlc, kChunkDeltaFli, kChunkByteRun, kChunkColor256})
        EXPECT_EQ(types.count(type), 1u) << type;

    flictest::SaveHost replacement(pages[7]), inserted(pages[1]);
    ASSERT_EQ(replacement.Save(path, kSaveOptionReplace | kSaveOptionCompact, 3), 1);
    ASSERT_EQ(inserted.Save(path, kSaveOptionInsert | kSaveOptionCompact, 6), 1);
    DeletePageRequest request{path.c_str(), 9, 0};
    ASSERT_EQ(fltDeletePage(&request), 1);
    const Bytes edited = flictest::ReadFile(path);
    EXPECT_EQ(edited.size(), 65520u);
    EXPECT_EQ(Fnv1a(edited), 4724908632420019109ull);
}

// Pages large enough to be encoded in bands of lines on workers, saved as a
// host saves them (appended through the remembered pages, then a new page
// 1 and an inserted page), are the same bytes on any number of threads as
// on the calling thread alone.
TEST_F(CompactFileTest, SavesOnWorkersWriteTheSameBytes) {
    const std::vector<TestImage> pages = MovingSquares(960, 300, 8);
    struct Edit {
        uint32_t option;
        int32_t page;
        size_t picture;
    };
    const Edit edits[] = {{kSaveOptionReplace, 1, 4}, {kSaveOptionInsert, 4, 2}};
    auto save = [&](const std::string& name, KernWorkers* workers) {
        flictest::HeldFilterData remembered;
        const std::string path = CreateFile(dir_, name, pages, kSaveOptionCompact,
                                            remembered.get(), workers);
        std::vector<Bytes> steps{flictest::ReadFile(path)};
        for (const Edit& edit : edits) {
            flictest::SaveHost host(pages[edit.picture]);
            EXPECT_EQ(host.Save(path, edit.option | kSaveOptionCompact, edit.page, nullptr, 0,
                                nullptr, workers),
                      1);
            steps.push_back(flictest::ReadFile(path));
        }
        return steps;
    };
    const std::vector<Bytes> alone = save("alone.flc", nullptr);
    edittest::ExpectPages(dir_.Path("alone.flc"),
                          {pages[4], pages[1], pages[2], pages[2], pages[3], pages[4], pages[5],
                           pages[6], pages[7]});
    for (int32_t threads : {2, 8}) {
        KernWorkers* workers = kernWorkersStart(threads);
        const std::vector<Bytes> banded = save("banded.flc", workers);
        kernWorkersStop(workers);
        ASSERT_EQ(banded.size(), alone.size());
        for (size_t step = 0; step < alone.size(); ++step)
            EXPECT_TRUE(banded[step] == alone[step]) << threads << " threads, step " << step;
    }
}

} // namespace
