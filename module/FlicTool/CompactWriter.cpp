// The compact encoding: frames that turn one picture into another in the
// fewest bytes. Each line of a delta gets the packets a small dynamic
// programme finds cheapest; each frame carries only the palette entries that
// changed and the smallest of four image chunks.
#include <algorithm>
#include <bit>
#include <cstring>

#include "FlicTool/Encoders.h"

namespace {

constexpr int32_t kMaxLiteralUnits = 127; // count bytes 1 to 127
constexpr int32_t kMaxRunUnits = 128;     // count bytes -1 to -128
// The line programme's position 0: the line start, which it takes as a
// packet end of cost 0.
constexpr int32_t kLineStart = 0;
constexpr int32_t kNoPosition = -1; // none found, or none taken
// DELTA_FLC lines may hold up to 0x3FFF packets; DELTA_FLI lines 255.
constexpr uint32_t kMaxWordPackets = 0x3FFF;
constexpr uint32_t kMaxBytePackets = 255;
constexpr uint32_t kMaxRowsPerSkipWord = 0x4000;
constexpr int32_t kLastPaletteEntry = 255;
// Some readers (Pillow) take a subchunk only while at least 10 bytes of its
// frame are left: an image chunk is never smaller, so an unchanged page is
// a byte delta of no lines rather than an 8-byte word delta.
constexpr size_t kSmallestReadChunk = 10;

// ffmpeg reads FLI_COPY rows padded to a multiple of four bytes and passes
// over any other FLI_COPY chunk, while Pillow reads the rows unpadded: both
// show the same page only when the width is a multiple of 4. Elsewhere a
// whole image is a BYTE_RUN, however large.
bool CopyChunkPlaysEverywhere(uint16_t width) { return width % 4 == 0; }

// A BYTE_RUN chunk at its longest: 1 + 2 x width bytes a line, and a pad.
size_t ByteRunChunkBound(uint16_t width, uint16_t height) {
    return kChunkHeaderSize + size_t(height) * (1 + 2 * size_t(width)) + 1;
}

// The scratch of the line programme, for lines of up to `units` units.
struct LineScratch {
    int32_t* startCost;   // S[q]: the cheapest way to stand at q between packets
    int32_t* packetStart; // where the cheapest packet ending at q starts
    int32_t* gapFrom;     // the packet end (or kLineStart) S[q] goes back to
    int32_t* levels;      // positions where S rises, while a stretch is walked
    int32_t* queues;      // three monotone queues of positions and keys
    int32_t* packets;     // packet starts and ends, while the line is put out
    uint8_t* isRun;       // whether the packet ending at q is a run
    uint8_t* block;
};

bool AllocateScratch(LineScratch* scratch, int32_t units) {
    const size_t cells = size_t(units) + 2;
    // Four arrays, six queue arrays and two cells a packet, of int32; a
    // flag a position.
    const size_t bytes = cells * (12 * sizeof(int32_t) + 1);
    scratch->block = static_cast<uint8_t*>(kernMemAlloc(bytes, 1, __LINE__, FLIC_TOOL_TAG));
    if (!scratch->block) return false;
    auto* cell = reinterpret_cast<int32_t*>(scratch->block);
    scratch->startCost = cell;
    scratch->packetStart = cell + cells;
    scratch->gapFrom = cell + 2 * cells;
    scratch->levels = cell + 3 * cells;
    scratch->queues = cell + 4 * cells;
    scratch->packets = cell + 10 * cells;
    scratch->isRun = reinterpret_cast<uint8_t*>(cell + 12 * cells);
    return true;
}

void FreeScratch(LineScratch* scratch) { kernMemFree(scratch->block, __LINE__, FLIC_TOOL_TAG); }

template <int32_t kUnit>
inline uint32_t UnitAt(const uint8_t* row, int32_t k) {
    if constexpr (kUnit == 1) {
        return row[k];
    } else {
        uint16_t word;
        std::memcpy(&word, row + 2 * k, 2);
        return word;
    }
}

// The scans below compare eight bytes at a time on little-endian machines,
// where the first byte of eight is the lowest.
constexpr bool kWideScans = std::endian::native == std::endian::little;

inline uint64_t LoadEight(const uint8_t* bytes) {
    uint64_t value;
    std::memcpy(&value, bytes, 8);
    return value;
}

// Of eight bytes taken as 8 / kUnit units: the top bit of every unit that
// is not 0.
template <int32_t kUnit>
constexpr uint64_t NonZeroUnits(uint64_t x) {
    constexpr uint64_t low = kUnit == 1 ? 0x7F7F7F7F7F7F7F7Full : 0x7FFF7FFF7FFF7FFFull;
    return (((x & low) + low) | x) & ~low;
}

// How many units of a NonZeroUnits result are set: a multiply adds the
// units up into the top one (the machine may lack a popcount instruction).
template <int32_t kUnit>
inline uint32_t CountUnits(uint64_t topBits) {
    constexpr uint64_t ones = kUnit == 1 ? 0x0101010101010101ull : 0x0001000100010001ull;
    return uint32_t(((topBits >> (8 * kUnit - 1)) * ones) >> (64 - 8 * kUnit));
}

// The first unit in [k, end) where the rows differ, else `end`.
template <int32_t kUnit>
int32_t FirstChange(const uint8_t* from, const uint8_t* to, int32_t k, int32_t end) {
    size_t at = size_t(kUnit) * size_t(k);
    const size_t stop = size_t(kUnit) * size_t(end);
    if constexpr (kWideScans) {
        for (; at + 8 <= stop; at += 8) {
            const uint64_t differ = LoadEight(from + at) ^ LoadEight(to + at);
            if (differ) return int32_t((at + size_t(std::countr_zero(differ) / 8)) / kUnit);
        }
    }
    for (; at < stop; ++at)
        if (from[at] != to[at]) return int32_t(at / kUnit);
    return end;
}

// The last unit before `end` where the rows differ; they differ somewhere.
template <int32_t kUnit>
int32_t LastChange(const uint8_t* from, const uint8_t* to, int32_t end) {
    size_t at = size_t(kUnit) * size_t(end);
    if constexpr (kWideScans) {
        for (; at >= 8; at -= 8) {
            const uint64_t differ = LoadEight(from + at - 8) ^ LoadEight(to + at - 8);
            if (differ) return int32_t((at - 1 - size_t(std::countl_zero(differ) / 8)) / kUnit);
        }
    }
    while (from[at - 1] == to[at - 1]) --at;
    return int32_t((at - 1) / kUnit);
}

// The first unit in [k, end) that is not a changed unit equal to unit
// k - 1 of `to`, else `end`.
template <int32_t kUnit>
int32_t ChangedRunEnd(const uint8_t* from, const uint8_t* to, int32_t k, int32_t end) {
    const uint32_t value = UnitAt<kUnit>(to, k - 1);
    if constexpr (kWideScans) {
        constexpr int32_t perEight = 8 / kUnit;
        constexpr uint64_t ones = kUnit == 1 ? 0x0101010101010101ull : 0x0001000100010001ull;
        const uint64_t pattern = value * ones;
        for (; k + perEight <= end; k += perEight) {
            const uint64_t unlike = NonZeroUnits<kUnit>(LoadEight(to + kUnit * k) ^ pattern);
            const uint64_t changed = NonZeroUnits<kUnit>(LoadEight(from + kUnit * k) ^ pattern);
            const uint64_t stop = unlike | (changed ^ NonZeroUnits<kUnit>(~uint64_t(0)));
            if (stop) return k + std::countr_zero(stop) / (8 * kUnit);
        }
    }
    for (; k < end; ++k)
        if (UnitAt<kUnit>(to, k) != value || UnitAt<kUnit>(from, k) == value) return k;
    return end;
}

// A monotone queue of positions whose keys rise from front to back: the
// front holds the smallest key of the positions still in the window, and
// of equal keys the latest. It holds the same entries whatever subset of
// the keys pushed since it was last consistent is pushed, as long as every
// key that no later key is at or below is among them: that lets stretches
// whose keys are known be taken in bulk.
struct MinQueue {
    int32_t* positions;
    int32_t* keys;
    int32_t front = 0, back = 0;
    void Clear() { front = back = 0; }
    void Push(int32_t position, int32_t key) {
        while (back > front && keys[back - 1] >= key) --back;
        positions[back] = position;
        keys[back++] = key;
    }
    void DropBefore(int32_t position) {
        while (back > front && positions[front] < position) ++front;
    }
    int32_t Front() const { return positions[front]; }
    int32_t FrontKey() const { return keys[front]; }
};

// Columns of skip a packet's skip byte can hold, in units: 254 columns for
// words (an even skip keeps the words aligned), 255 for bytes.
template <int32_t kUnit>
constexpr int32_t MaxSkipUnits() {
    return kUnit == 2 ? 127 : 255;
}

// Sets array[from] to array[to] to `value`, or (FillRising) to `value`
// rising by one an element, eight elements a store.
inline void Fill(int32_t* array, int32_t from, int32_t to, int32_t value) {
    int32_t block[8];
    for (int32_t& cell : block) cell = value;
    int32_t i = from;
    for (; i + 7 <= to; i += 8) std::memcpy(array + i, block, sizeof block);
    for (; i <= to; ++i) array[i] = value;
}

inline void FillRising(int32_t* array, int32_t from, int32_t to, int32_t value) {
    int32_t i = from;
    for (; i + 7 <= to; i += 8)
        for (int32_t k = 0; k < 8; ++k) array[i + k] = value + (i - from) + k;
    for (; i <= to; ++i) array[i] = value + (i - from);
}

inline void Fill(uint8_t* array, int32_t from, int32_t to, uint8_t value) {
    std::memset(array + from, value, size_t(to - from + 1));
}

// Puts the packets for a gap of `units` and a packet head.
template <int32_t kUnit>
inline uint8_t* PutHead(uint8_t* out, int32_t units, int8_t count, uint32_t* packets) {
    constexpr int32_t skip = MaxSkipUnits<kUnit>();
    for (; units > skip; units -= skip) {
        *out++ = uint8_t(skip * kUnit);
        *out++ = 0;
        ++*packets;
    }
    *out++ = uint8_t(units * kUnit);
    *out++ = uint8_t(count);
    ++*packets;
    return out;
}

// Every unit from the first to the last change as literal packets: the
// fewest packets a line can have.
template <int32_t kUnit>
uint8_t* PutDenseLine(const uint8_t* to, int32_t first, int32_t last, uint8_t* out,
                      uint32_t* packets) {
    int32_t gap = first;
    for (int32_t k = first; k <= last; k += kMaxLiteralUnits) {
        const int32_t count = last - k + 1 < kMaxLiteralUnits ? last - k + 1 : kMaxLiteralUnits;
        out = PutHead<kUnit>(out, gap, int8_t(count), packets);
        std::memcpy(out, to + kUnit * k, size_t(kUnit * count));
        out += kUnit * count;
        gap = 0;
    }
    return out;
}

// The cheapest packets for one line: a dynamic programme over the
// positions between units. Its plain reference, which it must match byte
// for byte, is SmallestLineBytes (CompactLineReference.h), a shortest path
// over every place the decoder's cursor can stand. S[q] is the cheapest cost of packets that cover
// every change before q, standing at q between packets; the cheapest
// packet ending at q (its cost E) covers them with a packet that ends
// exactly there. Each is the smallest of a window: the last 127 literal
// starts, the last 128 run starts over equal target units, the packet ends
// a skip byte reaches back to (or a count-0 packet more). The windows are
// monotone queues; ties go to runs and to the latest position, and the
// packets are found back from the end.
//
// Positions are counted from column 0, whose packet end is the line start
// at cost 0: packets over the unchanged units before the first change may
// cross a long gap in fewer bytes than count-0 packets (a run of 128 units
// costs 2 + a unit's bytes, and its skip byte reaches as far again). Most
// positions are not stepped one by one: S never falls, and within a
// stretch of unchanged units or a run of changed units of one value the
// cheapest packet ending at a position is known without the queues (see
// FillStretch, WalkStretch and RunOn), which are brought up to date after
// such stretches by pushing only the keys that can outlast the others.
template <int32_t kUnit>
class LineProgramme {
public:
    LineProgramme(const uint8_t* from, const uint8_t* to, int32_t last, int32_t length,
                  LineScratch& scratch)
        : from_(from), to_(to), end_(last + 1), standing_(scratch.startCost),
          start_(scratch.packetStart), gapFrom_(scratch.gapFrom), isRun_(scratch.isRun),
          levels_(scratch.levels), packets_(scratch.packets) {
        const size_t cells = size_t(length) + 2;
        int32_t* queue = scratch.queues;
        literals_ = MinQueue{queue, queue + cells};
        runs_ = MinQueue{queue + 2 * cells, queue + 3 * cells};
        gaps_ = MinQueue{queue + 4 * cells, queue + 5 * cells};
    }

    // From the line start on, as from the end of a packet before a
    // stretch of unchanged units.
    void Solve() {
        standing_[kLineStart] = 0;
        gapFrom_[kLineStart] = kLineStart;
        gaps_.Push(kLineStart, 0);
        for (int32_t q = kLineStart + 1; q <= end_; ++q) q = Step(q);
    }

    // The packets, back from the end, written in line order. 1, or -9 when
    // even the fewest packets are more than the line may hold.
    int32_t Put(const uint8_t* to, int32_t first, int32_t last, uint8_t* output,
                uint32_t* packetCount, uint32_t* packetBytes) const {
        int32_t count = 0;
        for (int32_t e = end_; e != kLineStart; e = gapFrom_[start_[e]]) {
            packets_[2 * count] = start_[e];
            packets_[2 * count + 1] = isRun_[e] ? -e : e;
            ++count;
        }
        const uint32_t limit = kUnit == 2 ? kMaxWordPackets : kMaxBytePackets;
        uint8_t* out = output;
        uint32_t written = 0;
        int32_t ended = 0;
        for (int32_t i = count - 1; i >= 0; --i) {
            const int32_t s = packets_[2 * i];
            const bool run = packets_[2 * i + 1] < 0;
            const int32_t e = run ? -packets_[2 * i + 1] : packets_[2 * i + 1];
            out = PutHead<kUnit>(out, s - ended, int8_t(run ? -(e - s) : e - s), &written);
            const int32_t units = run ? 1 : e - s;
            std::memcpy(out, to + kUnit * s, size_t(kUnit * units));
            out += kUnit * units;
            ended = e;
        }
        if (written > limit) {
            written = 0;
            out = PutDenseLine<kUnit>(to, first, last, output, &written);
            if (written > limit) return kFltErrFormat;
        }
        *packetCount = written;
        *packetBytes = uint32_t(out - output);
        return kFltSuccess;
    }

private:
    static constexpr int32_t kMaxSkip = MaxSkipUnits<kUnit>();

    bool Changed(int32_t s) const { return UnitAt<kUnit>(from_, s) != UnitAt<kUnit>(to_, s); }
    // Unlike the unit before it: no run covers both.
    bool NewValue(int32_t s) const {
        return s > 0 && UnitAt<kUnit>(to_, s) != UnitAt<kUnit>(to_, s - 1);
    }
    // The latest unit in [lowest, s] unlike the one before it, else
    // kNoPosition.
    int32_t LatestNewValue(int32_t lowest, int32_t s) const {
        for (; s >= lowest && s > 0; --s)
            if (NewValue(s)) return s;
        return kNoPosition;
    }
    // The first unit in [s, end) unlike the one before it, else `end`; s
    // is past the first unit.
    int32_t NextNewValue(int32_t s, int32_t end) const {
        return FirstChange<kUnit>(to_ + kUnit * (s - 1), to_ + kUnit * s, 0, end - s) + s;
    }
    int32_t RunWindowStart(int32_t q) const {
        return q - kMaxRunUnits > equalFrom_ ? q - kMaxRunUnits : equalFrom_;
    }
    // Whether standing at a position takes a count-0 packet from standing a
    // skip byte back (of cost `skipBack`) over the cheapest packet end a
    // skip byte reaches back to (of cost `reached`). Ties go to the packet
    // end, but before the first change to the count-0 packets: so the line
    // start's count-0 packets are kept wherever they are among the
    // cheapest, and packets in that stretch are taken only where they make
    // standing cheaper.
    bool TakesSkipBack(int32_t skipBack, int32_t reached) const {
        return skipBack < reached || (skipBack == reached && unchangedFrom_ == kLineStart);
    }
    // Within the skip byte's reach of the stretch's start, with no run from
    // before the stretch reaching the next position.
    bool CanFill(int32_t q) const {
        const int32_t u = unchangedFrom_;
        return q < u + kMaxSkip && (q + 1 - kMaxRunUnits >= u || equalFrom_ >= u);
    }

    // Position q, through the queues. Gives the last position done, which
    // is further on when the stretch that follows went in bulk.
    int32_t Step(int32_t q) {
        const int32_t s = q - 1;
        literals_.Push(s, standing_[s] - kUnit * s);
        if (NewValue(s)) {
            runs_.Clear();
            equalFrom_ = s;
        }
        runs_.Push(s, standing_[s]);
        literals_.DropBefore(q - kMaxLiteralUnits);
        runs_.DropBefore(RunWindowStart(q));

        const int32_t literalCost = literals_.FrontKey() + 2 + kUnit * q;
        const int32_t runCost = runs_.FrontKey() + 2 + kUnit;
        const bool run = runCost <= literalCost;
        const int32_t ending = run ? runCost : literalCost;
        isRun_[q] = run;
        start_[q] = run ? runs_.Front() : literals_.Front();

        if (Changed(s)) {
            // A gap cannot hold a changed unit: the next packet starts here.
            gaps_.Clear();
            gaps_.Push(q, ending);
            unchangedFrom_ = q;
            standing_[q] = ending;
            gapFrom_[q] = q;
            return run ? RunOn(q) : q;
        }
        StandInStretch(q, ending);

        // From the third position of a stretch of unchanged units on, a
        // literal from before the stretch or from further back in it is
        // never the cheapest packet, so the rest of the stretch needs no
        // literal or run queue.
        if (q - unchangedFrom_ < 2) return q;
        if (nextChange_ < q) nextChange_ = FirstChange<kUnit>(from_, to_, q, end_);
        const int32_t v = nextChange_; // the stretch's last position
        while (q < v) {
            const int32_t u = unchangedFrom_;
            q = CanFill(q) ? FillStretch(q, v < u + kMaxSkip ? v : u + kMaxSkip) : WalkStretch(q, v);
        }
        return q;
    }

    // Position q, after an unchanged unit, where the cheapest packet ending
    // there costs `ending`: standing there costs the least of the packet
    // ends a skip byte reaches back to, or a count-0 packet more than
    // standing a skip byte back.
    void StandInStretch(int32_t q, int32_t ending) {
        const int32_t u = unchangedFrom_;
        gaps_.Push(q, ending);
        gaps_.DropBefore(q - kMaxSkip > u ? q - kMaxSkip : u);
        standing_[q] = gaps_.FrontKey();
        gapFrom_[q] = gaps_.Front();
        if (q - kMaxSkip >= u && TakesSkipBack(standing_[q - kMaxSkip] + 2, standing_[q])) {
            standing_[q] = standing_[q - kMaxSkip] + 2;
            gapFrom_[q] = gapFrom_[q - kMaxSkip];
        }
    }

    // After position q, which ends the cheapest packet with a run: further
    // changed units of the same value, while that run can take them in,
    // cost nothing more (the run grows, and a literal, dearer at every step,
    // cannot catch up). Gives the last position done.
    int32_t RunOn(int32_t q) {
        const int32_t reach = equalFrom_ + kMaxRunUnits < end_ ? equalFrom_ + kMaxRunUnits : end_;
        const int32_t r = reach > q ? ChangedRunEnd<kUnit>(from_, to_, q, reach) : q;
        if (r == q) return q;
        const int32_t cost = standing_[q];
        Fill(standing_, q + 1, r, cost);
        Fill(start_, q + 1, r, start_[q]);
        Fill(isRun_, q + 1, r, uint8_t(1));
        FillRising(gapFrom_, q + 1, r, q + 1);
        literals_.Push(r - 1, cost - kUnit * (r - 1));
        literals_.DropBefore(r - kMaxLiteralUnits);
        runs_.Push(r - 1, cost);
        runs_.DropBefore(RunWindowStart(r));
        gaps_.Clear();
        gaps_.Push(r, cost);
        unchangedFrom_ = r;
        return r;
    }

    // Positions q + 1 to w of a stretch of unchanged units where CanFill
    // holds: standing costs what it cost at q, and the cheapest packet
    // ending at each is a run of one unit. Gives w.
    int32_t FillStretch(int32_t q, int32_t w) {
        const int32_t standing = standing_[q], runOfOne = standing + 2 + kUnit;
        Fill(standing_, q + 1, w, standing);
        Fill(gapFrom_, q + 1, w, gapFrom_[q]);
        Fill(isRun_, q + 1, w, uint8_t(1));
        FillRising(start_, q + 1, w, q);
        // Literal keys fall within the stretch, run and gap keys stay
        // equal: the last of each outlasts the others.
        literals_.Push(w - 1, standing - kUnit * (w - 1));
        literals_.DropBefore(w - kMaxLiteralUnits);
        const int32_t newValue =
            LatestNewValue(q > w - kMaxRunUnits ? q : w - kMaxRunUnits, w - 1);
        if (newValue != kNoPosition) {
            runs_.Clear();
            equalFrom_ = newValue;
        }
        runs_.Push(w - 1, standing);
        runs_.DropBefore(RunWindowStart(w));
        gaps_.Push(w, runOfOne);
        gaps_.DropBefore(w - kMaxSkip > unchangedFrom_ ? w - kMaxSkip : unchangedFrom_);
        return w;
    }

    // Positions from q + 1 of a stretch of unchanged units (q at least two
    // into it), up to v or until FillStretch can take over. As S never
    // falls, the cheapest run ending at g starts at the front of its window,
    // a, or at the last position that costs what a costs: the positions
    // where S rises are kept in `levels_`. Of the literal starts only the
    // last two can be the cheapest. Where nothing changes for a while (see
    // WalkReach) the positions go in bulk. Gives the last position done.
    int32_t WalkStretch(int32_t q, int32_t v) {
        const int32_t u = unchangedFrom_;
        Walk walk;
        // The levels from the run window's front or a skip byte's reach
        // back, whichever is earlier.
        const int32_t runFront = RunWindowStart(q + 1);
        const int32_t skipBack = q + 1 - kMaxSkip > u ? q + 1 - kMaxSkip : u;
        const int32_t lowest = runFront < skipBack ? runFront : skipBack;
        // As S never falls, each level ends where a search finds S above it.
        levels_[walk.tail++] = lowest;
        for (int32_t p = lowest;;) {
            p = int32_t(std::upper_bound(standing_ + p + 1, standing_ + q + 1, standing_[p]) -
                        standing_);
            if (p > q) break;
            levels_[walk.tail++] = p;
        }
        const int32_t resumed = q;
        int32_t g = q;
        while (g < v) {
            const int32_t reach = WalkReach(walk, g, v);
            if (reach - g >= kShortestWalk) {
                g = WalkInBulk(walk, g, reach);
                continue;
            }
            ++g;
            const int32_t t = g - 1;
            if (NewValue(t)) equalFrom_ = t;
            const int32_t a = RunWindowStart(g);
            while (walk.head + 1 < walk.tail && levels_[walk.head + 1] <= a) ++walk.head;
            const int32_t runCost = standing_[a] + 2 + kUnit;
            const int32_t runFrom = walk.head + 1 < walk.tail ? levels_[walk.head + 1] - 1 : t;
            const int32_t literalFrom =
                standing_[t - 1] - kUnit * (t - 1) < standing_[t] - kUnit * t ? t - 1 : t;
            const int32_t literalCost = standing_[literalFrom] - kUnit * literalFrom + 2 + kUnit * g;
            const bool run = runCost <= literalCost;
            isRun_[g] = run;
            start_[g] = run ? runFrom : literalFrom;
            StandInStretch(g, run ? runCost : literalCost);
            if (standing_[g] != standing_[g - 1]) levels_[walk.tail++] = g;
            if (CanFill(g)) break;
        }
        // Of the literal keys pushed since `resumed` only the last two can
        // outlast the rest, of the run keys the last position of each cost.
        for (int32_t p = g - 3 > resumed ? g - 3 : resumed; p < g; ++p)
            literals_.Push(p, standing_[p] - kUnit * p);
        literals_.DropBefore(g - kMaxLiteralUnits);
        if (equalFrom_ >= resumed) runs_.Clear();
        const int32_t runReach = RunWindowStart(g);
        const int32_t from = runReach > resumed ? runReach : resumed;
        for (int32_t i = walk.head + 1; i < walk.tail; ++i) {
            const int32_t p = levels_[i] - 1;
            if (p >= from && p < g - 1) runs_.Push(p, standing_[p]);
        }
        runs_.Push(g - 1, standing_[g - 1]);
        runs_.DropBefore(runReach);
        return g;
    }

    // A walk through a stretch: `levels_` from `head` on (the level at or
    // before the run window's front) and from `skipHead` on (the level at or
    // before a skip byte's reach back), and how the positions of the bulk
    // that WalkReach allows are filled.
    struct Walk {
        int32_t head = 0, tail = 0, skipHead = 0;
        int32_t nextNewValue = 0; // the first unit at or after the last one looked for unlike the one before
        int32_t runFrom;          // kNoPosition: each run starts a unit back
        int32_t gapEnd;           // kNoPosition: each position is its own; kUseSkipBack: a skip byte back
        int32_t ending;           // the cheapest packet's cost
    };
    static constexpr int32_t kUseSkipBack = -2;
    static constexpr int32_t kShortestWalk = 8;

    // The last position after g (the last done, in a stretch being walked)
    // up to which nothing changes: no unit unlike the one before, the run
    // window's front in one level (so every packet ending there is the same
    // run, from the same start or a unit back), the cheapest gap end the
    // same one or each position itself, a skip byte back (when a count-0
    // packet is cheaper) in one level, and standing costs what it cost at g.
    // Gives g when the next position must be stepped.
    int32_t WalkReach(Walk& walk, int32_t g, int32_t v) {
        const int32_t u = unchangedFrom_;
        // A literal from a unit back costs no more than a run, unless S has
        // just risen.
        if (standing_[g] != standing_[g - 1]) return g;
        if (walk.nextNewValue < g) walk.nextNewValue = NextNewValue(g, v);
        int32_t reach = walk.nextNewValue < v ? walk.nextNewValue : v;
        if (g + 1 < u + kMaxSkip) {
            // CanFill holds once no run from before the stretch reaches in.
            if (equalFrom_ >= u) return g;
            if (reach > u + kMaxRunUnits - 2) reach = u + kMaxRunUnits - 2;
        }
        const int32_t a = RunWindowStart(g + 1);
        while (walk.head + 1 < walk.tail && levels_[walk.head + 1] <= a) ++walk.head;
        const bool nextLevel = walk.head + 1 < walk.tail;
        if (equalFrom_ >= g + 1 - kMaxRunUnits) {
            // The front stays at the unit after which the run starts.
            if (reach > equalFrom_ + kMaxRunUnits) reach = equalFrom_ + kMaxRunUnits;
        } else if (nextLevel && reach > levels_[walk.head + 1] + kMaxRunUnits - 1) {
            reach = levels_[walk.head + 1] + kMaxRunUnits - 1;
        }
        walk.runFrom = nextLevel ? levels_[walk.head + 1] - 1 : kNoPosition;
        walk.ending = standing_[a] + 2 + kUnit;
        int32_t standing = walk.ending;
        walk.gapEnd = kNoPosition;
        if (gaps_.FrontKey() < walk.ending) {
            standing = gaps_.FrontKey();
            walk.gapEnd = gaps_.Front();
            if (reach > walk.gapEnd + kMaxSkip) reach = walk.gapEnd + kMaxSkip;
        }
        const int32_t skipBack = g + 1 - kMaxSkip;
        if (skipBack >= u) {
            while (walk.skipHead + 1 < walk.tail && levels_[walk.skipHead + 1] <= skipBack)
                ++walk.skipHead;
            if (walk.skipHead + 1 < walk.tail &&
                reach > levels_[walk.skipHead + 1] + kMaxSkip - 1)
                reach = levels_[walk.skipHead + 1] + kMaxSkip - 1;
            if (TakesSkipBack(standing_[skipBack] + 2, standing)) {
                standing = standing_[skipBack] + 2;
                walk.gapEnd = kUseSkipBack;
            }
        } else if (reach > u + kMaxSkip - 1) {
            reach = u + kMaxSkip - 1;
        }
        return standing == standing_[g] ? reach : g;
    }

    // Positions g + 1 to reach as WalkReach found them. Gives reach.
    int32_t WalkInBulk(const Walk& walk, int32_t g, int32_t reach) {
        Fill(standing_, g + 1, reach, standing_[g]);
        Fill(isRun_, g + 1, reach, uint8_t(1));
        if (walk.runFrom == kNoPosition) {
            FillRising(start_, g + 1, reach, g);
        } else {
            Fill(start_, g + 1, reach, walk.runFrom);
        }
        if (walk.gapEnd == kUseSkipBack) {
            // A skip byte's reach at a time, so that no copy overlaps.
            for (int32_t p = g + 1; p <= reach; p += kMaxSkip) {
                const int32_t count = reach - p + 1 < kMaxSkip ? reach - p + 1 : kMaxSkip;
                std::memcpy(gapFrom_ + p, gapFrom_ + p - kMaxSkip, size_t(count) * sizeof(int32_t));
            }
        } else if (walk.gapEnd == kNoPosition) {
            FillRising(gapFrom_, g + 1, reach, g + 1);
        } else {
            Fill(gapFrom_, g + 1, reach, walk.gapEnd);
        }
        gaps_.Push(reach, walk.ending);
        gaps_.DropBefore(reach - kMaxSkip > unchangedFrom_ ? reach - kMaxSkip : unchangedFrom_);
        return reach;
    }

    const uint8_t* const from_;
    const uint8_t* const to_;
    const int32_t end_;
    int32_t* const standing_; // S[q]
    int32_t* const start_;
    int32_t* const gapFrom_;
    uint8_t* const isRun_;
    int32_t* const levels_;
    int32_t* const packets_;
    MinQueue literals_{}, runs_{}, gaps_{};
    int32_t equalFrom_ = 0;     // where the run of equal target units ending at q - 1 starts
    int32_t unchangedFrom_ = 0; // where the stretch of unchanged units ending at q - 1 starts
    int32_t nextChange_ = 0;    // the first changed unit at or after the last one looked for
};

// The cheapest packets for a line whose first and last changed units are
// known: 1 with the packets written, or -9 when the line needs more
// packets than its kind allows.
template <int32_t kUnit>
int32_t EncodeChangedLine(const uint8_t* from, const uint8_t* to, int32_t length, int32_t first,
                          int32_t last, LineScratch& scratch, uint8_t* output,
                          uint32_t* packetCount, uint32_t* packetBytes) {
    LineProgramme<kUnit> programme(from, to, last, length, scratch);
    programme.Solve();
    return programme.Put(to, first, last, output, packetCount, packetBytes);
}

// The cheapest packets for units [0, length) of one line. 0: nothing
// changed; 1: packets written; -9: the line needs more packets than its
// kind allows.
template <int32_t kUnit>
int32_t EncodeLine(const uint8_t* from, const uint8_t* to, int32_t length, LineScratch& scratch,
                   uint8_t* output, uint32_t* packetCount, uint32_t* packetBytes) {
    const int32_t first = FirstChange<kUnit>(from, to, 0, length);
    if (first == length) return 0;
    return EncodeChangedLine<kUnit>(from, to, length, first, LastChange<kUnit>(from, to, length),
                                    scratch, output, packetCount, packetBytes);
}

// An image chunk being built in memory, abandoned once it passes `limit`.
// Its block (null at first) grows with the chunk, so that a small chunk
// of a large page takes little memory to fill; the owner frees it.
struct ChunkBuffer {
    uint8_t* bytes;
    size_t room;
    size_t size;
    size_t limit;
    bool outOfMemory;

    ChunkBuffer(uint8_t* block, size_t blockRoom, size_t chunkLimit)
        : bytes(block), room(blockRoom), size(0), limit(chunkLimit), outOfMemory(false) {}

    // Room for `count` bytes in all; false when they pass the limit or
    // memory is short.
    bool Reach(size_t count) {
        if (count > limit) return false;
        if (count <= room) return true;
        constexpr size_t kFirstRoom = 4096;
        const size_t grown = std::min(limit, std::max({count, 2 * room, kFirstRoom}));
        auto* block = static_cast<uint8_t*>(kernMemAlloc(grown, 1, __LINE__, FLIC_TOOL_TAG));
        if (!block) {
            outOfMemory = true;
            return false;
        }
        if (size > 0) std::memcpy(block, bytes, size);
        if (bytes) kernMemFree(bytes, __LINE__, FLIC_TOOL_TAG);
        bytes = block;
        room = grown;
        return true;
    }
    // Starts the chunk with room for its header and the fields after it,
    // filled in by Finish and the builder.
    bool Begin(size_t headerBytes) {
        size = 0;
        if (!Reach(headerBytes)) return false;
        size = headerBytes;
        return true;
    }
    bool Put(const void* data, size_t count) {
        if (!Reach(size + count)) return false;
        std::memcpy(bytes + size, data, count);
        size += count;
        return true;
    }
    bool Put16(uint16_t value) { return Put(&value, 2); }
    // Pads the chunk to an even size and fills in its header; false when
    // the pad passes the limit.
    bool Finish(uint16_t type) {
        const uint8_t pad = 0;
        if ((size & 1) && !Put(&pad, 1)) return false;
        const ChunkHeader header{uint32_t(size), type};
        std::memcpy(bytes, &header, sizeof header);
        return true;
    }
};

struct Pictures {
    const uint8_t* from;
    const uint8_t* to;
    int32_t width;
    int32_t height;
    const uint8_t* FromLine(int32_t y) const { return from + size_t(y) * size_t(width); }
    const uint8_t* ToLine(int32_t y) const { return to + size_t(y) * size_t(width); }
    bool LineSame(int32_t y) const {
        return std::memcmp(FromLine(y), ToLine(y), size_t(width)) == 0;
    }
};

// What one pass over a frame's change found, for the delta builders: the
// changed lines from the first to the last (none: first above last),
// where each line's change begins and ends (in bytes; -1: unchanged), and
// lower bounds on what the lines from y on add to a word delta
// (`wordFrom[y]`) and to a byte delta (`byteFrom[y]`), so that a delta
// that is being built is given up as soon as the lines it has left cannot
// fit. Without a survey the builders find all that themselves and build
// every line.
struct LineSurvey {
    int32_t firstLine, lastLine;
    const int32_t* firstChange;
    const int32_t* lastChange;
    const uint32_t* wordFrom;
    const uint32_t* byteFrom;
};

// 1 when the chunk fits the limit; 0 when it does not; or a failure.
int32_t BuildWordDelta(const Pictures& pictures, LineScratch& scratch, uint8_t* line,
                       const LineSurvey* survey, ChunkBuffer& chunk) {
    const int32_t width = pictures.width;
    if (!chunk.Begin(kChunkHeaderSize + 2)) return 0; // the line count after the header
    uint32_t lines = 0, pendingRows = 0;
    for (int32_t y = 0; y < pictures.height; ++y) {
        if (survey ? survey->firstChange[y] < 0 : pictures.LineSame(y)) {
            ++pendingRows;
            continue;
        }
        if (survey && chunk.size + survey->wordFrom[y] > chunk.limit) return 0;
        const uint8_t* from = pictures.FromLine(y);
        const uint8_t* to = pictures.ToLine(y);
        // The last column of an odd width lies outside the words. Its opcode
        // is not written: ffmpeg stores that byte past the end of its row,
        // so the page would show the old pixel there. A frame that changes
        // that column takes one of the other chunks.
        if ((width & 1) && from[width - 1] != to[width - 1]) return 0;
        // The line differs in its words, so it has packets.
        uint32_t packets = 0, packetBytes = 0;
        int32_t result =
            survey ? EncodeChangedLine<2>(from, to, width / 2, survey->firstChange[y] / 2,
                                          survey->lastChange[y] / 2, scratch, line, &packets,
                                          &packetBytes)
                   : EncodeLine<2>(from, to, width / 2, scratch, line, &packets, &packetBytes);
        if (result < 0) return 0; // too many packets for a word delta: not a candidate
        for (; pendingRows > 0;) {
            const uint32_t skip = pendingRows < kMaxRowsPerSkipWord ? pendingRows
                                                                    : kMaxRowsPerSkipWord;
            if (!chunk.Put16(uint16_t(0x10000u - skip))) return 0;
            pendingRows -= skip;
        }
        if (!chunk.Put16(uint16_t(packets)) || !chunk.Put(line, packetBytes)) return 0;
        ++lines;
    }
    const uint16_t count = uint16_t(lines);
    std::memcpy(chunk.bytes + kChunkHeaderSize, &count, 2);
    return chunk.Finish(kChunkDeltaFlc) ? kFltSuccess : 0;
}

int32_t BuildByteDelta(const Pictures& pictures, LineScratch& scratch, uint8_t* line,
                       const LineSurvey* survey, ChunkBuffer& chunk) {
    // The changed lines from the first to the last; none: line 0, no lines.
    int32_t firstLine = 0, lastLine = pictures.height - 1;
    if (survey) {
        firstLine = survey->firstLine;
        lastLine = survey->lastLine;
    } else {
        while (firstLine < pictures.height && pictures.LineSame(firstLine)) ++firstLine;
        while (lastLine >= firstLine && pictures.LineSame(lastLine)) --lastLine;
    }
    if (firstLine > lastLine) firstLine = 0, lastLine = -1;
    if (!chunk.Begin(kChunkHeaderSize) || !chunk.Put16(uint16_t(firstLine)) ||
        !chunk.Put16(uint16_t(lastLine - firstLine + 1)))
        return 0;
    for (int32_t y = firstLine; y <= lastLine; ++y) {
        if (survey && chunk.size + survey->byteFrom[y] > chunk.limit) return 0;
        uint32_t packets = 0, packetBytes = 0;
        const uint8_t* from = pictures.FromLine(y);
        const uint8_t* to = pictures.ToLine(y);
        int32_t result = 0;
        if (!survey) {
            result = EncodeLine<1>(from, to, pictures.width, scratch, line, &packets, &packetBytes);
        } else if (survey->firstChange[y] >= 0) {
            result = EncodeChangedLine<1>(from, to, pictures.width, survey->firstChange[y],
                                          survey->lastChange[y], scratch, line, &packets,
                                          &packetBytes);
        }
        if (result < 0) return 0; // too many packets for a byte delta: not a candidate
        const uint8_t count = uint8_t(packets);
        if (!chunk.Put(&count, 1) || !chunk.Put(line, packetBytes)) return 0;
    }
    return chunk.Finish(kChunkDeltaFli) ? kFltSuccess : 0;
}

// No BYTE_RUN line is shorter than its count byte and a 2-byte packet for
// every 127 pixels.
size_t ShortestByteRunLine(int32_t width) { return 1 + 2 * ((size_t(width) + 126) / 127); }

int32_t BuildByteRun(const Pictures& pictures, uint8_t* line, ChunkBuffer& chunk) {
    // The chunk is given up as soon as the lines left cannot fit.
    const size_t shortestLine = ShortestByteRunLine(pictures.width);
    size_t linesLeft = size_t(pictures.height);
    if (kChunkHeaderSize + linesLeft * shortestLine > chunk.limit) return 0;
    if (!chunk.Begin(kChunkHeaderSize)) return 0;
    for (int32_t y = 0; y < pictures.height; ++y) {
        int32_t length = 0;
        EncodeByteRunLine(line, pictures.ToLine(y), pictures.width, &length);
        if (!chunk.Put(line, size_t(length))) return 0;
        if (chunk.size + --linesLeft * shortestLine > chunk.limit) return 0;
    }
    return chunk.Finish(kChunkByteRun) ? kFltSuccess : 0;
}

// The least bytes of the packets of a delta line whose changed units run
// from `first` to `last` (its packet count not included).
//
// Every changed unit is covered by a packet. A run covers a stretch of
// equal target units with one unit of data, a literal carries each unit it
// covers: so each stretch that begins at a changed unit costs a unit at
// least. Where unchanged units part two changed ones and the later begins
// a stretch of its own, no run covers both: either a packet ends between
// them (a head, 2 bytes, more) or a literal carries the gap (a unit for
// each unit of it).
//
// Unchanged units are crossed by a packet's skip (a skip byte's reach at
// most), by a run over equal units (128 at most, for one unit of data) or
// by a literal (a unit for each). So where the units before the first
// change, or between two changes, are more than the skip of the packet
// after them and the runs around them can reach, packets of their own
// cross the rest, no faster than a skip and a run of 128 for a head and a
// unit each.
//
// The heads: one at least, and one more for each parting that no literal
// carries; and as no packet covers more than 128 units, at least one for
// every 128 changed units (besides those that cross gaps).
template <int32_t kUnit>
uint32_t DeltaLineFloor(const uint8_t* from, const uint8_t* to, int32_t first, int32_t last) {
    auto changed = [&](int32_t k) { return UnitAt<kUnit>(from, k) != UnitAt<kUnit>(to, k); };
    auto fresh = [&](int32_t k) {
        return k == 0 || UnitAt<kUnit>(to, k) != UnitAt<kUnit>(to, k - 1);
    };
    constexpr int32_t kSkip = MaxSkipUnits<kUnit>();
    constexpr int32_t kFurthestRun = kMaxRunUnits - 1; // units a run reaches past the one it covers
    // The least bytes of packets that cross `units` unchanged units on
    // their own: each crosses kSkip + 128 at most for 2 + kUnit bytes.
    auto crossing = [](int64_t units) -> uint32_t {
        if (units <= 0) return 0;
        constexpr int64_t reach = kSkip + kMaxRunUnits, cost = 2 + kUnit;
        return uint32_t((units * cost + reach - 1) / reach);
    };
    uint32_t starts = 1, changedUnits = 1, partings = 0, longPartings = 0, crossings = 0;
    crossings += crossing(int64_t(first) - kSkip - (fresh(first) ? 0 : kFurthestRun));
    int32_t lastChanged = first;
    // The gap before changed unit k, when it is more than a skip: the
    // parting counted for it (when k begins a stretch) holds the head of
    // k's packet; otherwise that head is counted here.
    auto longGap = [&](int32_t k) {
        const int32_t gap = k - lastChanged - 1;
        if (gap <= kSkip) return;
        const bool runOn = UnitAt<kUnit>(to, lastChanged + 1) == UnitAt<kUnit>(to, lastChanged);
        const bool runBack = !fresh(k);
        crossings += (runBack ? 2 : 0) +
                     crossing(int64_t(gap) - kSkip - (runOn ? kFurthestRun : 0) -
                              (runBack ? kFurthestRun : 0));
    };
    // A unit at least two past the first can end a gap.
    auto step = [&](int32_t k) {
        if (!changed(k)) return;
        ++changedUnits;
        longGap(k);
        lastChanged = k;
        if (!fresh(k)) return;
        ++starts;
        if (changed(k - 1)) return;
        ++partings;
        longPartings += !changed(k - 2);
    };
    int32_t k = first + 1;
    if (k <= last) step(k++);
    if constexpr (kWideScans) {
        constexpr int32_t perEight = 8 / kUnit;
        constexpr uint64_t tops = NonZeroUnits<kUnit>(~uint64_t(0));
        for (; k + perEight <= last + 1; k += perEight) {
            const uint64_t target = LoadEight(to + kUnit * k);
            const uint64_t now = NonZeroUnits<kUnit>(LoadEight(from + kUnit * k) ^ target);
            if (!now) continue;
            // Gaps inside eight bytes are shorter than a skip.
            longGap(k + std::countr_zero(now) / (8 * kUnit));
            lastChanged = k + (63 - std::countl_zero(now)) / (8 * kUnit);
            const uint64_t before = LoadEight(to + kUnit * (k - 1));
            const uint64_t one = NonZeroUnits<kUnit>(LoadEight(from + kUnit * (k - 1)) ^ before);
            const uint64_t two = NonZeroUnits<kUnit>(LoadEight(from + kUnit * (k - 2)) ^
                                                     LoadEight(to + kUnit * (k - 2)));
            const uint64_t begun = now & NonZeroUnits<kUnit>(target ^ before);
            const uint64_t parted = begun & ~one & tops;
            changedUnits += CountUnits<kUnit>(now);
            starts += CountUnits<kUnit>(begun);
            partings += CountUnits<kUnit>(parted);
            longPartings += CountUnits<kUnit>(parted & ~two & tops);
        }
    }
    for (; k <= last; ++k) step(k);
    // At a parting a head (2 bytes) or the gap's units: for words, a unit
    // is 2 bytes too.
    const uint32_t parted = kUnit == 2 ? 2 * partings : partings + longPartings;
    const uint32_t heads =
        std::max(2 + parted, 2 * ((changedUnits + kMaxRunUnits - 1) / kMaxRunUnits));
    return uint32_t(kUnit) * starts + heads + crossings;
}

// The least bytes of a BYTE_RUN line of `to`, as EncodeByteRunLine writes
// it: a count byte; a run packet (2 bytes) for every stretch of two or more
// equal pixels; and the pixels alone between them, a byte each, in literal
// packets that a run ends, so a head for each group of them.
uint32_t ByteRunLineFloor(const uint8_t* to, int32_t width) {
    if (width <= 0) return 1;
    // fresh(x): pixel x differs from the one before (the first does); a
    // pixel alone is fresh and so is the one after it (past the end is).
    auto fresh = [&](int32_t x) { return x <= 0 || x >= width || to[x] != to[x - 1]; };
    uint32_t stretches = 0, alone = 0, groups = 0;
    auto step = [&](int32_t x) {
        if (!fresh(x)) return;
        ++stretches;
        if (!fresh(x + 1)) return;
        ++alone;
        groups += x == 0 || !fresh(x - 1);
    };
    int32_t x = 0;
    for (; x < width && x < 2; ++x) step(x);
    if constexpr (kWideScans) {
        constexpr uint64_t tops = NonZeroUnits<1>(~uint64_t(0));
        for (; x + 9 <= width; x += 8) {
            const uint64_t here = LoadEight(to + x);
            const uint64_t before = LoadEight(to + x - 1);
            const uint64_t now = NonZeroUnits<1>(here ^ before);
            const uint64_t next = NonZeroUnits<1>(LoadEight(to + x + 1) ^ here);
            const uint64_t previous = NonZeroUnits<1>(before ^ LoadEight(to + x - 2));
            const uint64_t single = now & next;
            stretches += CountUnits<1>(now);
            alone += CountUnits<1>(single);
            groups += CountUnits<1>(single & ~previous & tops);
        }
    }
    for (; x < width; ++x) step(x);
    return 1 + 2 * (stretches - alone) + alone + groups;
}

// What a frame's change costs at the least in each kind of image chunk.
//
// A delta line's packets cover every changed unit; each costs its 2-byte
// head and, of data, at least one unit for every stretch of equal target
// units it touches (a literal carries each unit, a run one for its
// stretch). So a changed line costs at least its packet count (2 bytes for
// words, 1 for bytes), one head and one unit for each stretch that begins
// at a changed unit, at least one; a word delta adds a skip word before
// each line that follows unchanged rows, a byte delta a count byte for
// each unchanged line between its first and last. A BYTE_RUN line costs
// at least its count byte and, for every packet, a byte and one more for
// each stretch of equal pixels it touches, and no packet holds more than
// 127 pixels.
struct Floors {
    bool wordDelta; // false: a line changes the last column of an odd width
    uint64_t word;  // the whole chunks', pad included
    uint64_t byte;
    int32_t* block; // the survey's four arrays
    LineSurvey lines;
};

int32_t SurveyChange(const Pictures& pictures, Floors* floors) {
    const int32_t width = pictures.width, height = pictures.height;
    const size_t cells = size_t(height) + 1;
    floors->block = static_cast<int32_t*>(
        kernMemAlloc(4 * cells * sizeof(int32_t), 1, __LINE__, FLIC_TOOL_TAG));
    if (!floors->block) return kFltErrMemory;
    int32_t* firstChange = floors->block;
    int32_t* lastChange = firstChange + cells;
    auto* wordFrom = reinterpret_cast<uint32_t*>(lastChange + cells);
    uint32_t* byteFrom = wordFrom + cells;
    floors->wordDelta = true;
    // Each line's own floors first, summed from the end after.
    int32_t firstLine = height, lastLine = -1;
    uint32_t unchangedRows = 0;
    for (int32_t y = 0; y < height; ++y) {
        firstChange[y] = lastChange[y] = -1;
        wordFrom[y] = 0;
        byteFrom[y] = 1;
        if (pictures.LineSame(y)) {
            ++unchangedRows;
            continue;
        }
        if (firstLine > y) firstLine = y;
        lastLine = y;
        const uint8_t* from = pictures.FromLine(y);
        const uint8_t* to = pictures.ToLine(y);
        const int32_t first = FirstChange<1>(from, to, 0, width);
        const int32_t last = LastChange<1>(from, to, width);
        firstChange[y] = first;
        lastChange[y] = last;
        byteFrom[y] = 1 + DeltaLineFloor<1>(from, to, first, last);
        if ((width & 1) && last == width - 1) floors->wordDelta = false;
        if (!floors->wordDelta) continue;
        const uint32_t skipWords = (unchangedRows + kMaxRowsPerSkipWord - 1) / kMaxRowsPerSkipWord;
        wordFrom[y] = 2 + DeltaLineFloor<2>(from, to, first / 2, last / 2) + 2 * skipWords;
        unchangedRows = 0;
    }
    wordFrom[height] = byteFrom[height] = 0;
    for (int32_t y = height - 1; y >= 0; --y) {
        wordFrom[y] += wordFrom[y + 1];
        byteFrom[y] = y > lastLine ? 0 : byteFrom[y] + byteFrom[y + 1];
    }
    floors->lines = LineSurvey{firstLine, lastLine, firstChange, lastChange, wordFrom, byteFrom};
    floors->word = EvenSize(kChunkHeaderSize + 2 + uint64_t(wordFrom[0]));
    floors->byte = EvenSize(kChunkHeaderSize + 4 +
                            uint64_t(firstLine <= lastLine ? byteFrom[firstLine] : 0));
    return kFltSuccess;
}

// The BYTE_RUN floor without looking at the pixels, and with.
uint64_t RoughByteRunFloor(const Pictures& pictures) {
    return EvenSize(kChunkHeaderSize +
                    uint64_t(pictures.height) * ShortestByteRunLine(pictures.width));
}

uint64_t ByteRunFloor(const Pictures& pictures) {
    const uint32_t shortest = uint32_t(ShortestByteRunLine(pictures.width));
    uint64_t size = kChunkHeaderSize;
    for (int32_t y = 0; y < pictures.height; ++y)
        size += std::max(shortest, ByteRunLineFloor(pictures.ToLine(y), pictures.width));
    return EvenSize(size);
}

// The image chunks a frame chooses from, in the order that settles ties:
// of chunks of one size, the first is taken.
enum ImageKind : int32_t { kImageCopy, kImageWord, kImageByte, kImageRun, kImageNone };

// What choosing the image chunk of a frame works with: the two pictures,
// the line programme's scratch and line buffer, and two chunk buffers of
// `capacity` bytes, the best so far and the one being built.
struct Choice {
    Pictures pictures;
    bool copy;       // FLI_COPY is a candidate, of `literalSize` bytes
    bool words;      // a word delta is a candidate (FLI readers know none)
    size_t literalSize;
    size_t capacity; // what any chunk that can win takes at most
    LineScratch scratch;
    uint8_t* line;
    uint8_t* best; // the best chunk so far, in a block of `bestRoom` bytes
    size_t bestRoom;
    uint8_t* trial; // a block to build in
    size_t trialRoom;
    ImageKind chosen;
    size_t bestSize;
};

// `fli`: the chunks of an FLI file, neither a word delta nor FLI_COPY.
int32_t OpenChoice(Choice* choice, const uint8_t* from, const uint8_t* to, uint16_t width,
                   uint16_t height, bool fli = false) {
    *choice = Choice{};
    choice->pictures = Pictures{from, to, width, height};
    choice->literalSize = kChunkHeaderSize + size_t(width) * height;
    choice->words = !fli;
    // The raw page, where every player reads it alike, is the size to beat;
    // elsewhere the BYTE_RUN is the last resort, at whatever size.
    choice->copy = !fli && CopyChunkPlaysEverywhere(width) &&
                   choice->literalSize >= kSmallestReadChunk;
    choice->capacity = choice->copy
                           ? choice->literalSize
                           : std::max(ByteRunChunkBound(width, height), kSmallestReadChunk);
    // With no best yet, every kind is limited to the capacity.
    choice->chosen = choice->copy ? kImageCopy : kImageNone;
    choice->bestSize = choice->copy ? choice->literalSize : choice->capacity;
    if (!AllocateScratch(&choice->scratch, width)) return kFltErrMemory;
    choice->line = static_cast<uint8_t*>(
        kernMemAlloc(3 * size_t(width) + 16, 1, __LINE__, FLIC_TOOL_TAG));
    return choice->line ? kFltSuccess : kFltErrMemory;
}

void CloseChoice(Choice* choice) {
    if (choice->trial) kernMemFree(choice->trial, __LINE__, FLIC_TOOL_TAG);
    if (choice->best) kernMemFree(choice->best, __LINE__, FLIC_TOOL_TAG);
    if (choice->line) kernMemFree(choice->line, __LINE__, FLIC_TOOL_TAG);
    if (choice->scratch.block) FreeScratch(&choice->scratch);
}

// The most bytes a chunk of this kind may take and still be chosen over
// the best so far: fewer than it, or as many when it comes first in the
// order of ties.
size_t LimitFor(const Choice& choice, ImageKind kind) {
    return kind < choice.chosen ? choice.bestSize : choice.bestSize - 1;
}

// Builds a chunk of that kind within its limit; the best so far when it
// is, and holds at least the bytes every reader takes. 1 or a failure.
int32_t TryImage(Choice* choice, ImageKind kind, const LineSurvey* survey) {
    ChunkBuffer chunk(choice->trial, choice->trialRoom, LimitFor(*choice, kind));
    const int32_t built =
        kind == kImageWord   ? BuildWordDelta(choice->pictures, choice->scratch, choice->line,
                                              survey, chunk)
        : kind == kImageByte ? BuildByteDelta(choice->pictures, choice->scratch, choice->line,
                                              survey, chunk)
                             : BuildByteRun(choice->pictures, choice->line, chunk);
    choice->trial = chunk.bytes;
    choice->trialRoom = chunk.room;
    if (built < 0) return built;
    if (chunk.outOfMemory) return kFltErrMemory;
    if (built == kFltSuccess && chunk.size >= kSmallestReadChunk) {
        choice->chosen = kind;
        choice->bestSize = chunk.size;
        std::swap(choice->best, choice->trial);
        std::swap(choice->bestRoom, choice->trialRoom);
    }
    return kFltSuccess;
}

// The plain way: every candidate built in turn, each against the best
// before it.
int32_t ChooseByTrial(Choice* choice) {
    int32_t result = kFltSuccess;
    for (ImageKind kind : {kImageWord, kImageByte, kImageRun})
        if (result == kFltSuccess && (kind != kImageWord || choice->words))
            result = TryImage(choice, kind, nullptr);
    return result;
}

// The same choice, building only what can win: the candidates are taken
// from the lowest floor up, one whose floor passes its limit is not built,
// and a delta stops once the floors of its lines left pass it. The
// BYTE_RUN floor looks at the pixels only once the rough one is in reach.
int32_t ChooseByFloors(Choice* choice) {
    Floors floors{};
    int32_t result = SurveyChange(choice->pictures, &floors);
    struct Candidate {
        ImageKind kind;
        uint64_t floor;
        bool sharp; // the floor has looked at the pixels
    };
    Candidate candidates[3];
    int32_t count = 0;
    if (floors.wordDelta && choice->words) candidates[count++] = {kImageWord, floors.word, true};
    candidates[count++] = {kImageByte, floors.byte, true};
    candidates[count++] = {kImageRun, RoughByteRunFloor(choice->pictures), false};
    while (result == kFltSuccess && count > 0) {
        int32_t next = 0;
        for (int32_t i = 1; i < count; ++i)
            if (candidates[i].floor < candidates[next].floor ||
                (candidates[i].floor == candidates[next].floor &&
                 candidates[i].kind < candidates[next].kind))
                next = i;
        Candidate& candidate = candidates[next];
        const bool inReach = candidate.floor <= LimitFor(*choice, candidate.kind);
        if (inReach && !candidate.sharp) {
            candidate.floor = std::max(candidate.floor, ByteRunFloor(choice->pictures));
            candidate.sharp = true;
            continue;
        }
        const ImageKind kind = candidate.kind;
        candidates[next] = candidates[--count];
        if (inReach) result = TryImage(choice, kind, &floors.lines);
    }
    if (floors.block) kernMemFree(floors.block, __LINE__, FLIC_TOOL_TAG);
    return result;
}

// Chooses the image chunk, by floors or by trial: 1 with `chosen` set, or
// a failure. Cannot be left without a chunk: a byte delta or a BYTE_RUN
// always fits the capacity.
int32_t ChooseImage(Choice* choice, bool byTrial) {
    int32_t result = byTrial ? ChooseByTrial(choice) : ChooseByFloors(choice);
    if (result == kFltSuccess && choice->chosen == kImageNone) result = kFltErrFormat;
    return result;
}

// A COLOR_256 chunk of the entries that differ: one packet for each stretch
// of changed entries (an unchanged entry costs more to carry than a packet
// head). Gives 0 bytes when the palettes agree.
size_t BuildPaletteChanges(const uint8_t* from, const uint8_t* to, uint8_t* chunk) {
    size_t size = kChunkHeaderSize + 2;
    uint16_t packets = 0;
    int32_t entry = 0, ended = 0;
    auto differs = [&](int32_t k) { return std::memcmp(from + 3 * k, to + 3 * k, 3) != 0; };
    while (entry <= kLastPaletteEntry) {
        if (!differs(entry)) {
            ++entry;
            continue;
        }
        int32_t end = entry;
        while (end <= kLastPaletteEntry && differs(end)) ++end;
        chunk[size++] = uint8_t(entry - ended);
        chunk[size++] = uint8_t(end - entry); // 256 entries: count 0
        std::memcpy(chunk + size, to + 3 * entry, size_t(3 * (end - entry)));
        size += size_t(3 * (end - entry));
        ++packets;
        ended = entry = end;
    }
    if (packets == 0) return 0;
    if (size & 1) chunk[size++] = 0; // the pad; 778 bytes hold every palette chunk
    const ChunkHeader header{uint32_t(size), kChunkColor256};
    std::memcpy(chunk, &header, sizeof header);
    std::memcpy(chunk + kChunkHeaderSize, &packets, 2);
    return size;
}

} // namespace

int32_t EncodeCompactLine(int32_t unit, const uint8_t* from, const uint8_t* to, int32_t length,
                          uint8_t* output, uint32_t* packetCount, uint32_t* packetBytes) {
    *packetCount = 0;
    *packetBytes = 0;
    if (length <= 0) return 0;
    LineScratch scratch;
    if (!AllocateScratch(&scratch, length)) return kFltErrMemory;
    int32_t result =
        unit == 2 ? EncodeLine<2>(from, to, length, scratch, output, packetCount, packetBytes)
                  : EncodeLine<1>(from, to, length, scratch, output, packetCount, packetBytes);
    FreeScratch(&scratch);
    return result;
}

int32_t EncodeWholeImage(const uint8_t* picture, uint16_t width, uint16_t height,
                         uint8_t** chunk, uint32_t* chunkSize) {
    *chunk = nullptr;
    const size_t pixels = size_t(width) * height;
    const size_t literalSize = kChunkHeaderSize + pixels;
    const bool copy = CopyChunkPlaysEverywhere(width);
    auto* line = static_cast<uint8_t*>(kernMemAlloc(3 * size_t(width) + 16, 1, __LINE__,
                                                   FLIC_TOOL_TAG));
    if (!line) return kFltErrMemory;
    const Pictures pictures{picture, picture, width, height};
    // With FLI_COPY at hand, the BYTE_RUN must be smaller to be taken;
    // without, it is taken at whatever size.
    ChunkBuffer byteRun(nullptr, 0, copy ? literalSize - 1 : ByteRunChunkBound(width, height));
    int32_t result = BuildByteRun(pictures, line, byteRun);
    kernMemFree(line, __LINE__, FLIC_TOOL_TAG);
    if (result == kFltSuccess) {
        *chunk = byteRun.bytes;
        *chunkSize = uint32_t(byteRun.size);
        return kFltSuccess;
    }
    if (byteRun.bytes) kernMemFree(byteRun.bytes, __LINE__, FLIC_TOOL_TAG);
    // Cannot happen without FLI_COPY: the bound holds the longest BYTE_RUN.
    if (byteRun.outOfMemory || !copy) return byteRun.outOfMemory ? kFltErrMemory : kFltErrFormat;
    *chunk = static_cast<uint8_t*>(kernMemAlloc(literalSize, 1, __LINE__, FLIC_TOOL_TAG));
    if (!*chunk) return kFltErrMemory;
    const ChunkHeader literal{uint32_t(literalSize), kChunkFliCopy};
    std::memcpy(*chunk, &literal, sizeof literal);
    if (pixels > 0) std::memcpy(*chunk + kChunkHeaderSize, picture, pixels);
    *chunkSize = uint32_t(literalSize);
    return kFltSuccess;
}

int32_t WriteSmallestFrame(int32_t file, const uint8_t* from, const uint8_t* fromPalette,
                           const uint8_t* to, const uint8_t* toPalette, uint16_t width,
                           uint16_t height, FrameHeader* frame) {
    uint8_t palette[kPaletteChunkSize];
    const size_t paletteBytes = BuildPaletteChanges(fromPalette, toPalette, palette);
    Choice choice;
    int32_t result = OpenChoice(&choice, from, to, width, height);
    if (result == kFltSuccess) result = ChooseImage(&choice, false);
    if (result == kFltSuccess) {
        const uint16_t subchunks = paletteBytes > 0 ? 2 : 1;
        *frame = FrameHeader{uint32_t(kFrameHeaderSize + paletteBytes + choice.bestSize),
                             kFrameTypeFrame, subchunks, {}};
        result = WriteExact(file, frame, sizeof *frame);
        if (result == kFltSuccess && paletteBytes > 0)
            result = WriteExact(file, palette, uint32_t(paletteBytes));
        if (result == kFltSuccess && choice.chosen != kImageCopy) {
            result = WriteExact(file, choice.best, uint32_t(choice.bestSize));
        } else if (result == kFltSuccess) {
            const ChunkHeader literal{uint32_t(choice.literalSize), kChunkFliCopy};
            result = WriteExact(file, &literal, sizeof literal);
            if (result == kFltSuccess && choice.literalSize > kChunkHeaderSize)
                result = WriteExact(file, to, uint32_t(choice.literalSize - kChunkHeaderSize));
        }
    }
    CloseChoice(&choice);
    return result;
}

namespace {

int32_t CopyChosenImage(const uint8_t* from, const uint8_t* to, uint16_t width, uint16_t height,
                        bool byTrial, uint8_t* chunk, uint32_t* chunkSize) {
    Choice choice;
    int32_t result = OpenChoice(&choice, from, to, width, height);
    if (result == kFltSuccess) result = ChooseImage(&choice, byTrial);
    if (result == kFltSuccess && choice.chosen != kImageCopy) {
        std::memcpy(chunk, choice.best, choice.bestSize);
    } else if (result == kFltSuccess) {
        const ChunkHeader literal{uint32_t(choice.literalSize), kChunkFliCopy};
        std::memcpy(chunk, &literal, sizeof literal);
        std::memcpy(chunk + kChunkHeaderSize, to, choice.literalSize - kChunkHeaderSize);
    }
    if (result == kFltSuccess) *chunkSize = uint32_t(choice.bestSize);
    CloseChoice(&choice);
    return result;
}

} // namespace

int32_t SmallestImageChunk(const uint8_t* from, const uint8_t* to, uint16_t width,
                           uint16_t height, uint8_t* chunk, uint32_t* chunkSize) {
    return CopyChosenImage(from, to, width, height, false, chunk, chunkSize);
}

int32_t SmallestImageChunkByTrial(const uint8_t* from, const uint8_t* to, uint16_t width,
                                  uint16_t height, uint8_t* chunk, uint32_t* chunkSize) {
    return CopyChosenImage(from, to, width, height, true, chunk, chunkSize);
}

uint64_t CompactImageChunkBound(uint16_t width, uint16_t height) {
    const size_t literalSize = kChunkHeaderSize + size_t(width) * height;
    return CopyChunkPlaysEverywhere(width)
               ? literalSize
               : std::max(ByteRunChunkBound(width, height), kSmallestReadChunk);
}

namespace {

// A chunk BuildPaletteChanges built, made the COLOR_64 chunk of the same
// colours, for a palette whose colours all have 6 bits: FLI readers scale
// COLOR_64 components from 6 bits.
void ToColor64Chunk(uint8_t* chunk) {
    const uint16_t type = kChunkColor64;
    std::memcpy(chunk + 4, &type, 2);
    uint16_t packets = 0;
    std::memcpy(&packets, chunk + kChunkHeaderSize, 2);
    size_t at = kChunkHeaderSize + 2;
    for (uint16_t p = 0; p < packets; ++p) {
        const size_t colours = chunk[at + 1] == 0 ? 256 : chunk[at + 1];
        at += 2;
        for (size_t k = 0; k < 3 * colours; ++k) chunk[at + k] >>= 2;
        at += 3 * colours;
    }
}

} // namespace

int32_t EncodeSmallestFrame(const uint8_t* from, const uint8_t* fromPalette, const uint8_t* to,
                            const uint8_t* toPalette, uint16_t width, uint16_t height, bool fli,
                            uint8_t** frame, uint32_t* frameSize) {
    *frame = nullptr;
    uint8_t palette[kPaletteChunkSize];
    const size_t paletteBytes = BuildPaletteChanges(fromPalette, toPalette, palette);
    if (fli && paletteBytes > 0 && HoldsSixBitColours(toPalette)) ToColor64Chunk(palette);
    Choice choice;
    int32_t result = OpenChoice(&choice, from, to, width, height, fli);
    if (result == kFltSuccess) result = ChooseImage(&choice, false);
    const size_t size = kFrameHeaderSize + paletteBytes + choice.bestSize;
    if (result == kFltSuccess &&
        !(*frame = static_cast<uint8_t*>(kernMemAlloc(size, 1, __LINE__, FLIC_TOOL_TAG))))
        result = kFltErrMemory;
    if (result == kFltSuccess) {
        const uint16_t subchunks = paletteBytes > 0 ? 2 : 1;
        const FrameHeader header{uint32_t(size), kFrameTypeFrame, subchunks, {}};
        std::memcpy(*frame, &header, sizeof header);
        std::memcpy(*frame + kFrameHeaderSize, palette, paletteBytes);
        uint8_t* image = *frame + kFrameHeaderSize + paletteBytes;
        if (choice.chosen != kImageCopy) {
            std::memcpy(image, choice.best, choice.bestSize);
        } else {
            const ChunkHeader literal{uint32_t(choice.literalSize), kChunkFliCopy};
            std::memcpy(image, &literal, sizeof literal);
            std::memcpy(image + kChunkHeaderSize, to, choice.literalSize - kChunkHeaderSize);
        }
        *frameSize = uint32_t(size);
    }
    CloseChoice(&choice);
    return result;
}
