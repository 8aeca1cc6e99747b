// The compact encoding: line packets that are as small as any packets can
// be and decode back to the target row, palette chunks of the changed
// entries, and frames that pick the smallest image chunk.
#include <algorithm>
#include <cstring>

#include "EditSupport.h"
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

// The fewest packet bytes any encoding can have, found the slow way: from
// every place a packet may end (or the line's start), every gap of
// unchanged units and every packet that may follow.
int32_t SmallestPossible(int32_t unit, const Bytes& from, const Bytes& to) {
    const int32_t n = int32_t(from.size()) / unit;
    const int32_t maxSkip = unit == 2 ? 127 : 255;
    auto changed = [&](int32_t k) {
        return std::memcmp(&from[size_t(unit * k)], &to[size_t(unit * k)], size_t(unit)) != 0;
    };
    auto equal = [&](int32_t a, int32_t b) {
        return std::memcmp(&to[size_t(unit * a)], &to[size_t(unit * b)], size_t(unit)) == 0;
    };
    auto gapCost = [&](int32_t units) { return units > 0 ? 2 * ((units - 1) / maxSkip) : 0; };
    constexpr int32_t kNone = 1 << 29;
    std::vector<int32_t> best(size_t(n) + 1, kNone);
    best[0] = 0;
    int32_t answer = kNone;
    for (int32_t j = 0; j <= n; ++j) {
        if (best[size_t(j)] == kNone) continue;
        for (int32_t s = j; s <= n; ++s) {
            if (s == n) {
                answer = std::min(answer, best[size_t(j)]);
                break;
            }
            const int32_t before = best[size_t(j)] + gapCost(s - j);
            for (int32_t e = s + 1; e <= n && e - s <= 128; ++e) {
                if (e - s <= 127)
                    best[size_t(e)] = std::min(best[size_t(e)], before + 2 + unit * (e - s));
                if (!equal(s, e - 1)) continue;
                bool run = true;
                for (int32_t k = s; k < e && run; ++k) run = equal(s, k);
                if (run) best[size_t(e)] = std::min(best[size_t(e)], before + 2 + unit);
            }
            if (changed(s)) break; // a gap holds unchanged units only
        }
    }
    return answer;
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

TEST(EncodeCompactLine, RandomLinesDecodeBackInTheFewestBytes) {
    Random random(5);
    for (int32_t trial = 0; trial < 1500; ++trial) {
        const int32_t unit = trial % 2 ? 2 : 1;
        // Now and then a wide line: gaps longer than a skip byte holds.
        const uint32_t units = trial % 100 < 4 ? 1200 : trial % 7 == 0 ? 700 : 90;
        const size_t length = size_t(unit) * (1 + random.Below(units));
        const Bytes from = RandomLine(random, length);
        const Bytes to = Changed(random, from);
        SCOPED_TRACE("trial " + std::to_string(trial) + ", unit " + std::to_string(unit) +
                     ", length " + std::to_string(length));
        Bytes output(3 * length + 16);
        uint32_t packets = 0, bytes = 0;
        const int32_t result = EncodeCompactLine(unit, from.data(), to.data(),
                                                 int32_t(length) / unit, output.data(), &packets,
                                                 &bytes);
        if (from == to) {
            EXPECT_EQ(result, 0);
            continue;
        }
        ASSERT_EQ(result, 1);
        EXPECT_EQ(ApplyPackets(unit, from, output.data(), packets, bytes), to);
        EXPECT_EQ(int32_t(bytes), SmallestPossible(unit, from, to));
    }
}

} // namespace
