// The compact line planner: for one line of a delta (words of a DELTA_FLC
// line, bytes of a DELTA_FLI line), the packets that turn it into its new
// content in the fewest bytes.
#include "FlicTool/CompactEncoding.h"
#include "FlicTool/CompactScans.h"

namespace compact {

namespace {

// The line programme's position 0: the line start, which it takes as a
// packet end of cost 0.
constexpr int32_t kLineStart = 0;
constexpr int32_t kNoPosition = -1; // none found, or none taken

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
// over every place the decoder's cursor can stand.
//
// Its terms:
// - position q: the place between unit q - 1 and unit q, from 0 (the line
//   start) to `end_`, the position after the last changed unit.
// - standing at q: the cursor is at q between packets, every change before
//   q covered. S[q] (`standingCost_`) is the fewest bytes of packets that
//   leave it so.
// - the packet ending at q: the cheapest packet that covers the changes
//   before q and ends exactly there (its cost E). Each is the smallest of a
//   window, kept as a monotone queue: the literal starts of the last 127
//   units (`literals_`, key S[s] - unit x s), the run starts of the last
//   128 units over equal target units (`runs_`, key S[s]), and the packet
//   ends a skip byte reaches back to (`gaps_`, key E), which S[q] takes
//   unless a count-0 packet from standing a skip byte back (a "skip back")
//   costs less. Ties go to runs and to the latest position; the packets are
//   found back from the end through `packetStart_` and `gapFrom_`.
// - a stretch: the unchanged units from `unchangedFrom_` on, which packets
//   cross with their skips; `equalFrom_` starts the units of one target
//   value that a run ending at q may cover.
// - a level: positions of a stretch with the same S. As S never falls, a
//   stretch is a few levels; `levelStarts_` holds where each begins.
//
// Positions are counted from column 0, whose packet end is the line start
// at cost 0: packets over the unchanged units before the first change may
// cross a long gap in fewer bytes than count-0 packets (a run of 128 units
// costs 2 + a unit's bytes, and its skip byte reaches as far again). Most
// positions are not stepped one by one: within a stretch of unchanged
// units or a run of changed units of one value the cheapest packet ending
// at a position is known without the queues (see FillStretch, WalkStretch
// and RunOn), which are brought up to date after such stretches by pushing
// only the keys that can outlast the others.
template <int32_t kUnit>
class LineProgramme {
public:
    LineProgramme(const uint8_t* from, const uint8_t* to, int32_t last, int32_t length,
                  LineScratch& scratch)
        : from_(from), to_(to), end_(last + 1), standingCost_(scratch.standingCost),
          packetStart_(scratch.packetStart), gapFrom_(scratch.gapFrom), isRun_(scratch.isRun),
          levelStarts_(scratch.levelStarts), packets_(scratch.packets) {
        const size_t cells = size_t(length) + 2;
        int32_t* queue = scratch.queues;
        literals_ = MinQueue{queue, queue + cells};
        runs_ = MinQueue{queue + 2 * cells, queue + 3 * cells};
        gaps_ = MinQueue{queue + 4 * cells, queue + 5 * cells};
    }

    // From the line start on, as from the end of a packet before a
    // stretch of unchanged units.
    void Solve() {
        standingCost_[kLineStart] = 0;
        gapFrom_[kLineStart] = kLineStart;
        gaps_.Push(kLineStart, 0);
        for (int32_t q = kLineStart + 1; q <= end_; ++q) q = Step(q);
    }

    // The packets, back from the end, written in line order. 1, or -9 when
    // even the fewest packets are more than the line may hold.
    int32_t Put(const uint8_t* to, int32_t first, int32_t last, uint8_t* output,
                uint32_t* packetCount, uint32_t* packetBytes) const {
        int32_t count = 0;
        for (int32_t e = end_; e != kLineStart; e = gapFrom_[packetStart_[e]]) {
            packets_[2 * count] = packetStart_[e];
            packets_[2 * count + 1] = isRun_[e] ? -e : e;
            ++count;
        }
        const uint32_t limit = uint32_t(kUnit == 2 ? kMaxWordLinePackets : kMaxByteLinePackets);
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
        literals_.Push(s, standingCost_[s] - kUnit * s);
        if (NewValue(s)) {
            runs_.Clear();
            equalFrom_ = s;
        }
        runs_.Push(s, standingCost_[s]);
        literals_.DropBefore(q - kMaxLiteralUnits);
        runs_.DropBefore(RunWindowStart(q));

        const int32_t literalCost = literals_.FrontKey() + 2 + kUnit * q;
        const int32_t runCost = runs_.FrontKey() + 2 + kUnit;
        const bool run = runCost <= literalCost;
        const int32_t ending = run ? runCost : literalCost;
        isRun_[q] = run;
        packetStart_[q] = run ? runs_.Front() : literals_.Front();

        if (Changed(s)) {
            // A gap cannot hold a changed unit: the next packet starts here.
            gaps_.Clear();
            gaps_.Push(q, ending);
            unchangedFrom_ = q;
            standingCost_[q] = ending;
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
            q = CanFill(q) ? FillStretch(q, v < u + kMaxSkip ? v : u + kMaxSkip)
                           : WalkStretch(q, v);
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
        standingCost_[q] = gaps_.FrontKey();
        gapFrom_[q] = gaps_.Front();
        if (q - kMaxSkip >= u && TakesSkipBack(standingCost_[q - kMaxSkip] + 2, standingCost_[q])) {
            standingCost_[q] = standingCost_[q - kMaxSkip] + 2;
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
        const int32_t cost = standingCost_[q];
        Fill(standingCost_, q + 1, r, cost);
        Fill(packetStart_, q + 1, r, packetStart_[q]);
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
        const int32_t standing = standingCost_[q], runOfOne = standing + 2 + kUnit;
        Fill(standingCost_, q + 1, w, standing);
        Fill(gapFrom_, q + 1, w, gapFrom_[q]);
        Fill(isRun_, q + 1, w, uint8_t(1));
        FillRising(packetStart_, q + 1, w, q);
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
    // where S rises are kept in `levelStarts_`. Of the literal starts only the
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
        levelStarts_[walk.tail++] = lowest;
        for (int32_t p = lowest;;) {
            const int32_t* cost = standingCost_;
            p = int32_t(std::upper_bound(cost + p + 1, cost + q + 1, cost[p]) - cost);
            if (p > q) break;
            levelStarts_[walk.tail++] = p;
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
            while (walk.head + 1 < walk.tail && levelStarts_[walk.head + 1] <= a) ++walk.head;
            const int32_t runCost = standingCost_[a] + 2 + kUnit;
            const int32_t runFrom = walk.head + 1 < walk.tail ? levelStarts_[walk.head + 1] - 1 : t;
            const int32_t literalFrom =
                standingCost_[t - 1] - kUnit * (t - 1) < standingCost_[t] - kUnit * t ? t - 1 : t;
            const int32_t literalCost =
                standingCost_[literalFrom] - kUnit * literalFrom + 2 + kUnit * g;
            const bool run = runCost <= literalCost;
            isRun_[g] = run;
            packetStart_[g] = run ? runFrom : literalFrom;
            StandInStretch(g, run ? runCost : literalCost);
            if (standingCost_[g] != standingCost_[g - 1]) levelStarts_[walk.tail++] = g;
            if (CanFill(g)) break;
        }
        // Of the literal keys pushed since `resumed` only the last two can
        // outlast the rest, of the run keys the last position of each cost.
        for (int32_t p = g - 3 > resumed ? g - 3 : resumed; p < g; ++p)
            literals_.Push(p, standingCost_[p] - kUnit * p);
        literals_.DropBefore(g - kMaxLiteralUnits);
        if (equalFrom_ >= resumed) runs_.Clear();
        const int32_t runReach = RunWindowStart(g);
        const int32_t from = runReach > resumed ? runReach : resumed;
        for (int32_t i = walk.head + 1; i < walk.tail; ++i) {
            const int32_t p = levelStarts_[i] - 1;
            if (p >= from && p < g - 1) runs_.Push(p, standingCost_[p]);
        }
        runs_.Push(g - 1, standingCost_[g - 1]);
        runs_.DropBefore(runReach);
        return g;
    }

    // A walk through a stretch. The levels found so far begin at
    // levelStarts_[0] to levelStarts_[tail - 1]; `head` is the level at or
    // before the run window's front, `skipHead` the level at or before a
    // skip byte's reach back. The rest says how WalkInBulk fills the
    // positions that WalkReach lets go in bulk.
    struct Walk {
        int32_t head = 0, tail = 0, skipHead = 0;
        // The first unit unlike the one before it, at or after the last unit
        // looked at.
        int32_t nextNewValue = 0;
        int32_t runFrom; // where each run starts; kNoPosition: a unit back
        // The packet end each position stands on: gapEnd itself; each
        // position its own (kNoPosition); or as a skip byte back stands
        // (kUseSkipBack).
        int32_t gapEnd;
        int32_t ending; // the cheapest packet's cost
    };
    static constexpr int32_t kUseSkipBack = -2;
    static constexpr int32_t kShortestWalk = 8; // fewer positions are stepped one by one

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
        if (standingCost_[g] != standingCost_[g - 1]) return g;
        if (walk.nextNewValue < g) walk.nextNewValue = NextNewValue(g, v);
        int32_t reach = walk.nextNewValue < v ? walk.nextNewValue : v;
        if (g + 1 < u + kMaxSkip) {
            // CanFill holds once no run from before the stretch reaches in.
            if (equalFrom_ >= u) return g;
            if (reach > u + kMaxRunUnits - 2) reach = u + kMaxRunUnits - 2;
        }
        const int32_t a = RunWindowStart(g + 1);
        while (walk.head + 1 < walk.tail && levelStarts_[walk.head + 1] <= a) ++walk.head;
        const bool nextLevel = walk.head + 1 < walk.tail;
        if (equalFrom_ >= g + 1 - kMaxRunUnits) {
            // The front stays at the unit after which the run starts.
            if (reach > equalFrom_ + kMaxRunUnits) reach = equalFrom_ + kMaxRunUnits;
        } else if (nextLevel && reach > levelStarts_[walk.head + 1] + kMaxRunUnits - 1) {
            reach = levelStarts_[walk.head + 1] + kMaxRunUnits - 1;
        }
        walk.runFrom = nextLevel ? levelStarts_[walk.head + 1] - 1 : kNoPosition;
        walk.ending = standingCost_[a] + 2 + kUnit;
        int32_t standing = walk.ending;
        walk.gapEnd = kNoPosition;
        if (gaps_.FrontKey() < walk.ending) {
            standing = gaps_.FrontKey();
            walk.gapEnd = gaps_.Front();
            if (reach > walk.gapEnd + kMaxSkip) reach = walk.gapEnd + kMaxSkip;
        }
        const int32_t skipBack = g + 1 - kMaxSkip;
        if (skipBack >= u) {
            while (walk.skipHead + 1 < walk.tail && levelStarts_[walk.skipHead + 1] <= skipBack)
                ++walk.skipHead;
            if (walk.skipHead + 1 < walk.tail &&
                reach > levelStarts_[walk.skipHead + 1] + kMaxSkip - 1)
                reach = levelStarts_[walk.skipHead + 1] + kMaxSkip - 1;
            if (TakesSkipBack(standingCost_[skipBack] + 2, standing)) {
                standing = standingCost_[skipBack] + 2;
                walk.gapEnd = kUseSkipBack;
            }
        } else if (reach > u + kMaxSkip - 1) {
            reach = u + kMaxSkip - 1;
        }
        return standing == standingCost_[g] ? reach : g;
    }

    // Positions g + 1 to reach as WalkReach found them. Gives reach.
    int32_t WalkInBulk(const Walk& walk, int32_t g, int32_t reach) {
        Fill(standingCost_, g + 1, reach, standingCost_[g]);
        Fill(isRun_, g + 1, reach, uint8_t(1));
        if (walk.runFrom == kNoPosition) {
            FillRising(packetStart_, g + 1, reach, g);
        } else {
            Fill(packetStart_, g + 1, reach, walk.runFrom);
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
    int32_t* const standingCost_; // S[q]
    int32_t* const packetStart_;
    int32_t* const gapFrom_;
    uint8_t* const isRun_;
    int32_t* const levelStarts_;
    int32_t* const packets_;
    MinQueue literals_{}, runs_{}, gaps_{};
    int32_t equalFrom_ = 0;     // where the run of equal target units ending at q - 1 starts
    int32_t unchangedFrom_ = 0; // where the stretch of unchanged units ending at q - 1 starts
    int32_t nextChange_ = 0;    // the first changed unit at or after the last one looked for
};

} // namespace

bool AllocateScratch(LineScratch* scratch, int32_t units) {
    const size_t cells = size_t(units) + 2;
    // Four arrays, six queue arrays and two cells a packet, of int32; a
    // flag a position.
    const size_t bytes = cells * (12 * sizeof(int32_t) + 1);
    scratch->block = static_cast<uint8_t*>(kernMemAlloc(bytes, 1, __LINE__, FLIC_TOOL_TAG));
    if (!scratch->block) return false;
    auto* cell = reinterpret_cast<int32_t*>(scratch->block);
    scratch->standingCost = cell;
    scratch->packetStart = cell + cells;
    scratch->gapFrom = cell + 2 * cells;
    scratch->levelStarts = cell + 3 * cells;
    scratch->queues = cell + 4 * cells;
    scratch->packets = cell + 10 * cells;
    scratch->isRun = reinterpret_cast<uint8_t*>(cell + 12 * cells);
    return true;
}

void FreeScratch(LineScratch* scratch) { kernMemFree(scratch->block, __LINE__, FLIC_TOOL_TAG); }

template <int32_t kUnit>
int32_t EncodeChangedLine(const uint8_t* from, const uint8_t* to, int32_t length, int32_t first,
                          int32_t last, LineScratch& scratch, uint8_t* output,
                          uint32_t* packetCount, uint32_t* packetBytes) {
    LineProgramme<kUnit> programme(from, to, last, length, scratch);
    programme.Solve();
    return programme.Put(to, first, last, output, packetCount, packetBytes);
}

template <int32_t kUnit>
int32_t EncodeLine(const uint8_t* from, const uint8_t* to, int32_t length, LineScratch& scratch,
                   uint8_t* output, uint32_t* packetCount, uint32_t* packetBytes) {
    const int32_t first = FirstChange<kUnit>(from, to, 0, length);
    if (first == length) return 0;
    return EncodeChangedLine<kUnit>(from, to, length, first, LastChange<kUnit>(from, to, length),
                                    scratch, output, packetCount, packetBytes);
}

template int32_t EncodeChangedLine<1>(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t,
                                      LineScratch&, uint8_t*, uint32_t*, uint32_t*);
template int32_t EncodeChangedLine<2>(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t,
                                      LineScratch&, uint8_t*, uint32_t*, uint32_t*);
template int32_t EncodeLine<1>(const uint8_t*, const uint8_t*, int32_t, LineScratch&, uint8_t*,
                               uint32_t*, uint32_t*);
template int32_t EncodeLine<2>(const uint8_t*, const uint8_t*, int32_t, LineScratch&, uint8_t*,
                               uint32_t*, uint32_t*);

} // namespace compact

int32_t EncodeCompactLine(int32_t unit, const uint8_t* from, const uint8_t* to, int32_t length,
                          uint8_t* output, uint32_t* packetCount, uint32_t* packetBytes) {
    using namespace compact;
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
