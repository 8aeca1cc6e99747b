// Lower bounds on what a frame's change costs in each kind of image chunk,
// so that the choice builds only the chunks that can win and gives a delta
// up once what its lines left must cost passes the best so far. One survey
// of the change gives them, and the spans the delta builders go by.
#include "FlicTool/CompactEncoding.h"
#include "FlicTool/CompactScans.h"

namespace compact {

namespace {

// The least bytes of the packets of a delta line whose changed units run
// from `first` to `last` (its packet count not included).
//
// A stretch here is a span of equal target units: a run covers a stretch
// with one unit of data, a literal carries each unit it covers. Every
// changed unit is covered by a packet, so each stretch that begins at a
// changed unit costs a unit at least. Where unchanged units part two
// changed ones and the later begins a stretch of its own (a "gap start"),
// no run covers both: either a packet ends between them (a head, 2 bytes,
// more) or a literal carries the gap (a unit for each unit of it).
//
// Unchanged units are crossed by a packet's skip (a skip byte's reach at
// most), by a run over equal units (128 at most, for one unit of data) or
// by a literal (a unit for each). So where the units before the first
// change, or between two changes, are more than the skip of the packet
// after them and the runs around them can reach, packets of their own
// cross the rest, no faster than a skip and a run of 128 for a head and a
// unit each.
//
// The heads: one at least, and one more for each gap start that no
// literal carries; and as no packet covers more than 128 units, at least
// one for every 128 changed units (besides those that cross gaps).
template <int32_t kUnit>
uint32_t DeltaLineFloor(const uint8_t* from, const uint8_t* to, int32_t first, int32_t last) {
    auto changed = [&](int32_t k) { return UnitAt<kUnit>(from, k) != UnitAt<kUnit>(to, k); };
    // Unit k begins a stretch: it differs from the unit before, or is the first.
    auto beginsStretch = [&](int32_t k) {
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
    // Stretches that begin at a changed unit; changed units; gap starts,
    // and those of them after two or more unchanged units; the bytes of the
    // packets that cross long gaps.
    uint32_t stretches = 1, changedUnits = 1, gapStarts = 0, wideGapStarts = 0, crossings = 0;
    crossings += crossing(int64_t(first) - kSkip - (beginsStretch(first) ? 0 : kFurthestRun));
    int32_t lastChanged = first;
    // The gap before changed unit k, when it is more than a skip: the head
    // counted for k's gap start (when k begins a stretch) is the head of k's
    // packet; otherwise that head is counted here. A run may cover the gap's
    // first units from the changed unit before it (`runOn`), or its last
    // ones from k (`runBack`).
    auto longGap = [&](int32_t k) {
        const int32_t gap = k - lastChanged - 1;
        if (gap <= kSkip) return;
        const bool runOn = UnitAt<kUnit>(to, lastChanged + 1) == UnitAt<kUnit>(to, lastChanged);
        const bool runBack = !beginsStretch(k);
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
        if (!beginsStretch(k)) return;
        ++stretches;
        if (changed(k - 1)) return;
        ++gapStarts;
        wideGapStarts += !changed(k - 2);
    };
    int32_t k = first + 1;
    if (k <= last) step(k++);
    // Eight bytes at a time, as `step` counts them unit by unit.
    constexpr int32_t perEight = 8 / kUnit;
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
        const uint64_t afterGap = begun & ~one & kUnitTops<kUnit>;
        changedUnits += CountUnits<kUnit>(now);
        stretches += CountUnits<kUnit>(begun);
        gapStarts += CountUnits<kUnit>(afterGap);
        wideGapStarts += CountUnits<kUnit>(afterGap & ~two & kUnitTops<kUnit>);
    }
    for (; k <= last; ++k) step(k);
    // At a gap start a head (2 bytes) or the gap's units: for words, a unit
    // is 2 bytes too.
    const uint32_t gapCosts = kUnit == 2 ? 2 * gapStarts : gapStarts + wideGapStarts;
    const uint32_t heads =
        std::max(2 + gapCosts, 2 * ((changedUnits + kMaxRunUnits - 1) / kMaxRunUnits));
    return uint32_t(kUnit) * stretches + heads + crossings;
}

// The least bytes of a BYTE_RUN line of `to`, as EncodeByteRunLine writes
// it: a count byte; a run packet (2 bytes) for every stretch of two or more
// equal pixels; and the pixels alone between them, a byte each, in literal
// packets that a run ends, so a head for each group of them.
uint32_t ByteRunLineFloor(const uint8_t* to, int32_t width) {
    if (width <= 0) return 1;
    // Pixel x begins a stretch of equal pixels: it differs from the one
    // before (the first does). A pixel alone begins one and so does the
    // pixel after it (the end of the line counts as such).
    auto beginsStretch = [&](int32_t x) { return x <= 0 || x >= width || to[x] != to[x - 1]; };
    // Stretches; pixels alone; groups of pixels alone next to each other.
    uint32_t stretches = 0, alone = 0, groups = 0;
    auto step = [&](int32_t x) {
        if (!beginsStretch(x)) return;
        ++stretches;
        if (!beginsStretch(x + 1)) return;
        ++alone;
        groups += x == 0 || !beginsStretch(x - 1);
    };
    int32_t x = 0;
    for (; x < width && x < 2; ++x) step(x);
    // Eight pixels at a time, as `step` counts them pixel by pixel.
    for (; x + 9 <= width; x += 8) {
        const uint64_t here = LoadEight(to + x);
        const uint64_t before = LoadEight(to + x - 1);
        const uint64_t now = NonZeroUnits<1>(here ^ before);
        const uint64_t next = NonZeroUnits<1>(LoadEight(to + x + 1) ^ here);
        const uint64_t previous = NonZeroUnits<1>(before ^ LoadEight(to + x - 2));
        const uint64_t single = now & next;
        stretches += CountUnits<1>(now);
        alone += CountUnits<1>(single);
        groups += CountUnits<1>(single & ~previous & kUnitTops<1>);
    }
    for (; x < width; ++x) step(x);
    return 1 + 2 * (stretches - alone) + alone + groups;
}

} // namespace

// The floors of the whole chunks add up those of their lines.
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
namespace {

uint32_t SkipWords(uint32_t rows) {
    return (rows + kMaxRowsPerSkipWord - 1) / kMaxRowsPerSkipWord;
}

} // namespace

int32_t OpenSurvey(const Pictures& pictures, Floors* floors) {
    const size_t cells = size_t(pictures.height) + 1;
    floors->block = static_cast<int32_t*>(
        kernMemAlloc(4 * cells * sizeof(int32_t), 1, __LINE__, FLIC_TOOL_TAG));
    if (!floors->block) return kFltErrMemory;
    floors->firstChange = floors->block;
    floors->lastChange = floors->firstChange + cells;
    floors->wordFrom = reinterpret_cast<uint32_t*>(floors->lastChange + cells);
    floors->byteFrom = floors->wordFrom + cells;
    return kFltSuccess;
}

void SurveyLines(const Pictures& pictures, Floors* floors, SurveyBand* band) {
    const int32_t width = pictures.width;
    int32_t* firstChange = floors->firstChange;
    int32_t* lastChange = floors->lastChange;
    uint32_t* wordFrom = floors->wordFrom;
    uint32_t* byteFrom = floors->byteFrom;
    LineMemo* memo = floors->memo;
    band->firstLine = band->end;
    band->lastLine = -1;
    band->leadingRows = 0;
    band->wordDelta = true;
    // Each line's own floors; CloseSurvey sums them from the end.
    uint32_t unchangedRows = 0; // before the line, since the last changed one
    for (int32_t y = band->first; y < band->end; ++y) {
        firstChange[y] = lastChange[y] = -1;
        wordFrom[y] = 0;
        byteFrom[y] = 1;
        // What the memo holds of the line, while its `from` is what it was;
        // else what is found here goes into the memo.
        LineMemo::Line* kept = memo ? &memo->lines[y] : nullptr;
        const bool known =
            kept && kept->surveyed && floors->fromChanged && !floors->fromChanged[y];
        if (kept && !known) ForgetLine(memo, y);
        const bool same = known ? kept->first < 0 : pictures.LineSame(y);
        if (kept && !known) {
            kept->surveyed = true;
            kept->first = kept->last = -1;
        }
        if (same) {
            ++unchangedRows;
            continue;
        }
        if (band->firstLine > y) {
            band->firstLine = y;
            band->leadingRows = unchangedRows;
        }
        band->lastLine = y;
        const uint8_t* from = pictures.FromLine(y);
        const uint8_t* to = pictures.ToLine(y);
        if (!known) {
            const int32_t first = FirstChange<1>(from, to, 0, width);
            const int32_t last = LastChange<1>(from, to, width);
            const uint32_t byteFloor = 1 + DeltaLineFloor<1>(from, to, first, last);
            if (kept) kept->first = first, kept->last = last, kept->byteFloor = byteFloor;
            firstChange[y] = first;
            lastChange[y] = last;
            byteFrom[y] = byteFloor;
        } else {
            firstChange[y] = kept->first;
            lastChange[y] = kept->last;
            byteFrom[y] = kept->byteFloor;
        }
        const int32_t first = firstChange[y], last = lastChange[y];
        if ((width & 1) && last == width - 1) band->wordDelta = false;
        if (!band->wordDelta) continue;
        uint32_t wordFloor = 0;
        if (kept && kept->wordFloorKnown) {
            wordFloor = kept->wordFloor;
        } else {
            wordFloor = DeltaLineFloor<2>(from, to, first / 2, last / 2);
            if (kept) kept->wordFloor = wordFloor, kept->wordFloorKnown = true;
        }
        wordFrom[y] = 2 + wordFloor + 2 * SkipWords(unchangedRows);
        unchangedRows = 0;
    }
    band->trailingRows = unchangedRows;
}

void CloseSurvey(const Pictures& pictures, const SurveyBand* bands, int32_t count,
                 Floors* floors) {
    const int32_t height = pictures.height;
    uint32_t* wordFrom = floors->wordFrom;
    uint32_t* byteFrom = floors->byteFrom;
    int32_t firstLine = height, lastLine = -1;
    floors->wordDelta = true;
    // A band's first changed line follows the unchanged lines that end the
    // bands before it too: its skip words count them all.
    uint32_t carried = 0; // unchanged lines at the end of the bands so far
    for (int32_t b = 0; b < count; ++b) {
        const SurveyBand& band = bands[b];
        floors->wordDelta = floors->wordDelta && band.wordDelta;
        if (band.lastLine < 0) {
            carried += band.trailingRows;
            continue;
        }
        if (firstLine > band.firstLine) firstLine = band.firstLine;
        lastLine = band.lastLine;
        if (floors->wordDelta && carried > 0)
            wordFrom[band.firstLine] += 2 * (SkipWords(band.leadingRows + carried) -
                                             SkipWords(band.leadingRows));
        carried = band.trailingRows;
    }
    wordFrom[height] = byteFrom[height] = 0;
    for (int32_t y = height - 1; y >= 0; --y) {
        wordFrom[y] += wordFrom[y + 1];
        byteFrom[y] = y > lastLine ? 0 : byteFrom[y] + byteFrom[y + 1];
    }
    floors->lines = LineSurvey{firstLine, lastLine, floors->firstChange, floors->lastChange,
                               wordFrom,  byteFrom, floors->memo};
    floors->word = EvenSize(kWordDeltaHead + uint64_t(wordFrom[0]));
    floors->byte =
        EvenSize(kByteDeltaHead + uint64_t(firstLine <= lastLine ? byteFrom[firstLine] : 0));
}

int32_t SurveyChange(const Pictures& pictures, Floors* floors) {
    const int32_t result = OpenSurvey(pictures, floors);
    if (result != kFltSuccess) return result;
    SurveyBand band{0, pictures.height};
    SurveyLines(pictures, floors, &band);
    CloseSurvey(pictures, &band, 1, floors);
    return kFltSuccess;
}

// The BYTE_RUN floor without looking at the pixels, and with.
uint64_t RoughByteRunFloor(const Pictures& pictures) {
    return EvenSize(kChunkHeaderSize +
                    uint64_t(pictures.height) * ShortestByteRunLine(pictures.width));
}

uint64_t ByteRunLinesFloor(const Pictures& pictures, int32_t first, int32_t end) {
    const uint32_t shortest = uint32_t(ShortestByteRunLine(pictures.width));
    uint64_t size = 0;
    for (int32_t y = first; y < end; ++y)
        size += std::max(shortest, ByteRunLineFloor(pictures.ToLine(y), pictures.width));
    return size;
}

uint64_t ByteRunFloor(const Pictures& pictures) {
    return EvenSize(kChunkHeaderSize + ByteRunLinesFloor(pictures, 0, pictures.height));
}

uint64_t KeptByteRunFloor(LineMemo* memo, const Pictures& pictures) {
    if (memo->byteRun) return memo->byteRunSize;
    if (memo->byteRunFloor == 0) memo->byteRunFloor = ByteRunFloor(pictures);
    return memo->byteRunFloor;
}

} // namespace compact
