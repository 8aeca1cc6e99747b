// Scans of the compact encoding over the units of a line: words (unit 2)
// of a DELTA_FLC line, bytes (unit 1) of a DELTA_FLI or BYTE_RUN line.
// They look at eight bytes at a time, as one 64-bit load whose first byte
// is the lowest: the module is built for little-endian machines only
// (FlicFormat.h holds that), and every scan finishes the bytes short of
// eight one at a time.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "FlicTool/FlicFormat.h"

namespace compact {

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

// Columns of skip a packet's skip byte can hold, in units: 254 columns for
// words (an even skip keeps the words aligned), 255 for bytes.
template <int32_t kUnit>
constexpr int32_t MaxSkipUnits() {
    return kUnit == 2 ? kMaxPacketSkip / 2 : kMaxPacketSkip;
}

inline uint64_t LoadEight(const uint8_t* bytes) {
    uint64_t value;
    std::memcpy(&value, bytes, 8);
    return value;
}

// A 1 in the lowest byte of every unit of eight bytes.
template <int32_t kUnit>
constexpr uint64_t kUnitOnes = kUnit == 1 ? 0x0101010101010101ull : 0x0001000100010001ull;

// Of eight bytes taken as 8 / kUnit units: the top bit of every unit that
// is not 0.
template <int32_t kUnit>
constexpr uint64_t NonZeroUnits(uint64_t x) {
    constexpr uint64_t low = kUnit == 1 ? 0x7F7F7F7F7F7F7F7Full : 0x7FFF7FFF7FFF7FFFull;
    return (((x & low) + low) | x) & ~low;
}

// The top bit of every unit: NonZeroUnits of eight bytes that are all set.
template <int32_t kUnit>
constexpr uint64_t kUnitTops = NonZeroUnits<kUnit>(~uint64_t(0));

// How many units of a NonZeroUnits result are set: a multiply adds the
// units up into the top one (the machine may lack a popcount instruction).
template <int32_t kUnit>
inline uint32_t CountUnits(uint64_t topBits) {
    return uint32_t(((topBits >> (8 * kUnit - 1)) * kUnitOnes<kUnit>) >> (64 - 8 * kUnit));
}

// The first unit in [k, end) where the rows differ, else `end`.
template <int32_t kUnit>
int32_t FirstChange(const uint8_t* from, const uint8_t* to, int32_t k, int32_t end) {
    size_t at = size_t(kUnit) * size_t(k);
    const size_t stop = size_t(kUnit) * size_t(end);
    for (; at + 8 <= stop; at += 8) {
        const uint64_t differ = LoadEight(from + at) ^ LoadEight(to + at);
        if (differ) return int32_t((at + size_t(std::countr_zero(differ) / 8)) / kUnit);
    }
    for (; at < stop; ++at)
        if (from[at] != to[at]) return int32_t(at / kUnit);
    return end;
}

// The last unit before `end` where the rows differ; they differ somewhere.
template <int32_t kUnit>
int32_t LastChange(const uint8_t* from, const uint8_t* to, int32_t end) {
    size_t at = size_t(kUnit) * size_t(end);
    for (; at >= 8; at -= 8) {
        const uint64_t differ = LoadEight(from + at - 8) ^ LoadEight(to + at - 8);
        if (differ) return int32_t((at - 1 - size_t(std::countl_zero(differ) / 8)) / kUnit);
    }
    while (from[at - 1] == to[at - 1]) --at;
    return int32_t((at - 1) / kUnit);
}

// The first unit in [k, end) that is not a changed unit equal to unit
// k - 1 of `to`, else `end`: where a run of changed units of that value
// stops.
template <int32_t kUnit>
int32_t ChangedRunEnd(const uint8_t* from, const uint8_t* to, int32_t k, int32_t end) {
    const uint32_t value = UnitAt<kUnit>(to, k - 1);
    constexpr int32_t perEight = 8 / kUnit;
    const uint64_t pattern = value * kUnitOnes<kUnit>;
    for (; k + perEight <= end; k += perEight) {
        const uint64_t unlike = NonZeroUnits<kUnit>(LoadEight(to + kUnit * k) ^ pattern);
        const uint64_t changed = NonZeroUnits<kUnit>(LoadEight(from + kUnit * k) ^ pattern);
        const uint64_t stop = unlike | (changed ^ kUnitTops<kUnit>);
        if (stop) return k + std::countr_zero(stop) / (8 * kUnit);
    }
    for (; k < end; ++k)
        if (UnitAt<kUnit>(to, k) != value || UnitAt<kUnit>(from, k) == value) return k;
    return end;
}

} // namespace compact
