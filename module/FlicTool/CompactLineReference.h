// The plain programme that the compact line planner (LineProgramme in
// CompactLinePlanner.cpp) must match: the fewest bytes of packets that turn one
// line into another, found the slow way, a shortest path over every place
// the decoder's cursor can stand. The planner finds the same number of
// bytes much faster; the tests hold the two equal on every line they make.
// Nothing in the module calls it.
#pragma once

#include <cstdint>
#include <cstring>

#include "FlicTool/FlicFormat.h"

// The fewest bytes of packets for a line of `units` units (unit 2: words of
// a DELTA_FLC line; 1: bytes of a DELTA_FLI line) that turns `from` into
// `to`. A packet skips up to a skip byte's reach of unchanged units (254
// columns for words, so that they stay aligned; 255 for bytes), then puts
// nothing (count 0), a literal of 1 to 127 units or a run of 1 to 128
// equal units; the line is done at a cursor after which nothing changes.
// `cursor` and `sameAhead` are room for units + 1 values each. 0 when the
// lines agree.
inline int32_t SmallestLineBytes(int32_t unit, const uint8_t* from, const uint8_t* to,
                                 int32_t units, int32_t* cursor, int32_t* sameAhead) {
    const int32_t maxSkip = unit == 2 ? kMaxPacketSkip / 2 : kMaxPacketSkip;
    auto changed = [&](int32_t k) {
        return std::memcmp(from + unit * k, to + unit * k, size_t(unit)) != 0;
    };
    // sameAhead[k]: how many units from k on equal unit k of the target.
    sameAhead[units] = 0;
    for (int32_t k = units - 1; k >= 0; --k) {
        const bool next =
            k + 1 < units && std::memcmp(to + unit * k, to + unit * (k + 1), size_t(unit)) == 0;
        sameAhead[k] = next ? sameAhead[k + 1] + 1 : 1;
    }
    int32_t last = units - 1;
    while (last >= 0 && !changed(last)) --last;
    constexpr int32_t kNone = 1 << 29;
    // cursor[p]: the fewest bytes of packets that leave the cursor at p.
    for (int32_t p = 0; p <= units; ++p) cursor[p] = kNone;
    cursor[0] = 0;
    int32_t answer = kNone;
    for (int32_t s = 0; s <= units; ++s) {
        // The head of a packet whose skip ends at s, from a cursor before s.
        int32_t headed = kNone;
        for (int32_t p = s - 1; p >= 0 && p >= s - maxSkip && !changed(p); --p)
            headed = headed < cursor[p] + 2 ? headed : cursor[p] + 2;
        if (headed < cursor[s]) cursor[s] = headed; // a packet of count 0
        if (cursor[s] + 2 < headed) headed = cursor[s] + 2; // a skip of 0
        if (s > last && cursor[s] < answer) answer = cursor[s];
        for (int32_t count = 1; count <= kMaxRunUnits && s + count <= units; ++count) {
            int32_t& after = cursor[s + count];
            if (count <= kMaxLiteralUnits && headed + unit * count < after)
                after = headed + unit * count;
            if (count <= sameAhead[s] && headed + unit < after) after = headed + unit;
        }
    }
    return answer;
}
