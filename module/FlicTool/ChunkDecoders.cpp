// The five image chunk decoders. Each applies its body straight to the
// bitmap's rows, lent by the kernel, and takes the body from a body reader
// that never reads past the frame. Every store is bounded by the row:
// pixels that a packet or run places past the row's end are read and
// dropped, so a broken body can never write outside the row.
#include <cstring>

#include "FlicTool/Decoding.h"

#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#if defined(__has_feature)
#if !__has_feature(address_sanitizer)
#define FLIC_STRING_STORES 1
#endif
#else
#define FLIC_STRING_STORES 1
#endif
#endif

#if FLIC_STRING_STORES
#include <cpuid.h>
#endif

namespace {

// Delta runs come in every length, so stores chosen by the length are
// guessed wrong every other time. x86 processors that say they copy and
// fill short strings fast (`rep movsb` and `rep stosb`: FSRM, and for
// fills FSRS, or AMD's processors since family 0x19) fill any length in a
// few cycles and without a branch on it, and copy the literals of 17 to
// 128 bytes faster than calls do (shorter ones take a few plain stores,
// longer ones memcpy). The sanitizer builds keep the plain stores, which
// the sanitizers can see.
struct StringStores {
    bool copies = false;
    bool fills = false;
};

StringStores DetectStringStores() {
    StringStores found;
#if FLIC_STRING_STORES
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return found;
    found.copies = (d >> 4) & 1; // FSRM
    unsigned vendor[3] = {};
    unsigned highest = 0;
    __get_cpuid(0, &highest, &vendor[0], &vendor[2], &vendor[1]);
    const bool amd = std::memcmp(vendor, "AuthenticAMD", 12) == 0;
    unsigned family = 0;
    if (__get_cpuid(1, &a, &b, &c, &d)) family = ((a >> 8) & 0xF) + ((a >> 20) & 0xFF);
    unsigned fsrs = 0;
    if (__get_cpuid_count(7, 1, &a, &b, &c, &d)) fsrs = (a >> 11) & 1;
    found.fills = fsrs || (found.copies && amd && family >= 0x19);
#endif
    return found;
}

const StringStores gStringStores = DetectStringStores();

// The bitmap's rows, `width` pixels each.
struct Rows {
    KernBitmapRows lent;
    uint32_t width;

    // Row y, or null when the bitmap has no such row.
    uint8_t* Row(uint64_t y) const {
        return y < uint64_t(lent.count) ? lent.first + int64_t(y) * lent.stride : nullptr;
    }
};

int32_t LendRows(BitmapRecord* bitmap, uint32_t width, Rows* rows) {
    rows->width = width;
    return kernBitmapRows(bitmap, int32_t(width), &rows->lent);
}

// The body reader's position, held in locals for a decoder's loops. Every
// pixel stored is a byte store, which could alias any memory: reading the
// position through the reader would reload it after each one.
class Cursor {
public:
    explicit Cursor(BodyReader* body) : body_(body), at_(body->at), end_(body->end) {}
    ~Cursor() {
        body_->at = at_;
        body_->end = end_;
    }
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    // Makes `count` bytes readable at at(): 1, or the body reader's failure.
    int32_t Need(uint32_t count) {
        if (uint64_t(end_ - at_) >= count) return kFltSuccess;
        body_->at = at_;
        body_->end = end_;
        int32_t result = LendMore(body_, count);
        at_ = body_->at;
        end_ = body_->end;
        return result;
    }
    const uint8_t* at() const { return at_; }
    // The bytes at at() that may be taken without a Need.
    uint64_t Lent() const { return uint64_t(end_ - at_); }
    void Skip(uint32_t count) { at_ += count; }
    uint8_t Take8() { return *at_++; }
    uint16_t Take16() {
        uint16_t value = uint16_t(at_[0] | (at_[1] << 8));
        at_ += 2;
        return value;
    }

private:
    BodyReader* body_;
    const uint8_t* at_;
    const uint8_t* end_;
};

// Copies n bytes, n at most 16: packets are mostly that short, and a call
// to memcpy would cost more than the copy.
inline void CopyShort(uint8_t* out, const uint8_t* in, uint32_t n) {
    if (n >= 8) {
        uint64_t head, tail;
        std::memcpy(&head, in, 8);
        std::memcpy(&tail, in + n - 8, 8);
        std::memcpy(out, &head, 8);
        std::memcpy(out + n - 8, &tail, 8);
    } else if (n >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, in, 4);
        std::memcpy(&tail, in + n - 4, 4);
        std::memcpy(out, &head, 4);
        std::memcpy(out + n - 4, &tail, 4);
    } else {
        for (uint32_t i = 0; i < n; ++i) out[i] = in[i];
    }
}

// How a decoder stores its packets: delta packets, parted by skips, run
// to every length and take the string stores where they are fast;
// BYTE_RUN packets are mostly a few bytes, which plain stores do faster.
enum class Stores { kPlain, kStrings };

// Cuts the `n` bytes from `column` on to the part that lands inside a row
// of `width`: false when none does. Nearly every packet fits whole, which
// costs one comparison.
[[gnu::always_inline]] inline bool FitRow(uint32_t width, uint32_t column, uint32_t* n) {
    if (uint64_t(column) + *n <= width) [[likely]]
        return true;
    if (column >= width) return false;
    *n = width - column;
    return true;
}

// Copies the part of `count` bytes that lands inside the row.
template <Stores kStores>
inline void StoreBytes(uint8_t* row, uint32_t width, uint32_t column, const uint8_t* bytes,
                       uint32_t count) {
    uint32_t n = count;
    if (!FitRow(width, column, &n)) return;
#if FLIC_STRING_STORES
    if (kStores == Stores::kStrings && gStringStores.copies && n > 16 && n <= 128) {
        uint8_t* out = row + column;
        size_t left = n;
        asm volatile("rep movsb" : "+D"(out), "+S"(bytes), "+c"(left) : : "memory");
        return;
    }
#endif
    if (n <= 16)
        CopyShort(row + column, bytes, n);
    else
        std::memcpy(row + column, bytes, n);
}

// Writes n bytes of a pattern that repeats every two bytes (a pixel pair,
// or one byte twice), from its first byte on, with at most four stores of
// 16, 8 or 4 bytes: runs are mostly short, and a call to memset would cost
// more than the stores. Stores overlap at even distances, so pairs line up;
// n is even unless the pattern is one byte repeated.
inline void FillPattern(uint8_t* out, uint64_t pattern, uint32_t n) {
    if (n >= 16) {
        uint8_t wide[16];
        std::memcpy(wide, &pattern, 8);
        std::memcpy(wide + 8, &pattern, 8);
        // Four stores cover up to 64 bytes whatever n is, without a branch
        // on it: the later ones slide back to end at n.
        const uint32_t last = n - 16;
        std::memcpy(out, wide, 16);
        std::memcpy(out + (last < 16 ? last : 16), wide, 16);
        std::memcpy(out + (last < 32 ? last : 32), wide, 16);
        std::memcpy(out + (last < 48 ? last : 48), wide, 16);
        for (uint32_t done = 64; done < n; done += 16)
            std::memcpy(out + (last < done ? last : done), wide, 16);
    } else if (n >= 8) {
        std::memcpy(out, &pattern, 8);
        std::memcpy(out + n - 8, &pattern, 8);
    } else if (n >= 4) {
        const uint32_t four = uint32_t(pattern);
        std::memcpy(out, &four, 4);
        std::memcpy(out + n - 4, &four, 4);
    } else {
        for (uint32_t i = 0; i < n; ++i) out[i] = uint8_t(pattern >> (8 * i));
    }
}

// Places `count` copies of a byte, as far as the row reaches.
template <Stores kStores>
inline void FillBytes(uint8_t* row, uint32_t width, uint32_t column, uint8_t value,
                      uint32_t count) {
    uint32_t n = count;
    if (!FitRow(width, column, &n)) return;
#if FLIC_STRING_STORES
    if (kStores == Stores::kStrings && gStringStores.fills) {
        uint8_t* out = row + column;
        size_t left = n;
        asm volatile("rep stosb" : "+D"(out), "+c"(left) : "a"(value) : "memory");
        return;
    }
#endif
    FillPattern(row + column, value * 0x0101010101010101ull, n);
}

// Places `count` copies of a pixel pair, as far as the row reaches.
inline void FillWords(uint8_t* row, uint32_t width, uint32_t column, uint8_t first,
                      uint8_t second, uint32_t count) {
    uint32_t n = 2 * count;
    if (!FitRow(width, column, &n)) return;
    uint8_t* out = row + column;
    if (n % 2) out[n - 1] = first; // the row's end cuts the last pair
    FillPattern(out, (uint64_t(second) << 8 | first) * 0x0001000100010001ull, n & ~1u);
}

// The packets of one line, applied to the row: a column skip, then a
// literal of `count` units or a run of -count copies of one unit. A unit is
// a pixel pair in DELTA_FLC lines (kUnit 2), one pixel in DELTA_FLI (1).
// Unchecked, the caller has made sure that the lent bytes hold the longest
// line that many packets can make.
template <uint32_t kUnit, bool kChecked>
[[gnu::always_inline]] inline int32_t ApplyPackets(Cursor& in, uint8_t* row, uint32_t width,
                                                   uint32_t packets) {
    uint32_t column = 0;
    for (uint32_t i = 0; i < packets; ++i) {
        int32_t result = kFltSuccess;
        if (kChecked && (result = in.Need(2)) != kFltSuccess) return result;
        column += in.Take8();
        int8_t count = int8_t(in.Take8());
        if (count == 0) continue; // a pure skip, as long gaps are written
        if (count > 0) {
            uint32_t bytes = kUnit * uint32_t(count);
            if (kChecked && (result = in.Need(bytes)) != kFltSuccess) return result;
            StoreBytes<Stores::kStrings>(row, width, column, in.at(), bytes);
            in.Skip(bytes);
            column += bytes;
        } else {
            if (kChecked && (result = in.Need(kUnit)) != kFltSuccess) return result;
            uint32_t repeats = uint32_t(-int32_t(count));
            if constexpr (kUnit == 2) {
                FillWords(row, width, column, in.at()[0], in.at()[1], repeats);
            } else {
                FillBytes<Stores::kStrings>(row, width, column, in.at()[0], repeats);
            }
            in.Skip(kUnit);
            column += kUnit * repeats;
        }
    }
    return kFltSuccess;
}

// A line's packets, bound-checked once for the whole line where the lent
// bytes hold its longest form (every packet a literal of 127 units), else
// packet by packet.
template <uint32_t kUnit>
[[gnu::always_inline]] inline int32_t ApplyLine(Cursor& in, uint8_t* row, uint32_t width,
                                                uint32_t packets) {
    if (in.Lent() >= uint64_t(packets) * (2 + 127 * kUnit))
        return ApplyPackets<kUnit, false>(in, row, width, packets);
    return ApplyPackets<kUnit, true>(in, row, width, packets);
}

// One BYTE_RUN line: its packets byte (not used), then runs until the
// column reaches the width, at least one. Every run carries at least one
// data byte, so a run's count and its first data byte are asked for together.
[[gnu::always_inline]] inline int32_t ApplyRuns(Cursor& in, uint8_t* row, uint32_t width) {
    int32_t result = in.Need(1);
    if (result != kFltSuccess) return result;
    in.Skip(1);
    uint32_t column = 0;
    do {
        if ((result = in.Need(2)) != kFltSuccess) return result;
        int8_t count = int8_t(in.Take8());
        if (count < 0) {
            uint32_t bytes = uint32_t(-int32_t(count));
            if ((result = in.Need(bytes)) != kFltSuccess) return result;
            StoreBytes<Stores::kPlain>(row, width, column, in.at(), bytes);
            in.Skip(bytes);
            column += bytes;
        } else {
            FillBytes<Stores::kPlain>(row, width, column, in.Take8(), uint32_t(count));
            column += uint32_t(count);
        }
    } while (column < width);
    return kFltSuccess;
}

int32_t DecodeDeltaFlcLines(const FlicHeader* header, const Rows& rows, BodyReader* body) {
    Cursor in(body);
    int32_t result = in.Need(2);
    if (result != kFltSuccess) return result;
    const uint32_t lines = in.Take16();

    // Wide enough that skip words can never carry it back into the image.
    uint64_t current = 0;
    for (uint32_t done = 0; done < lines;) {
        if ((result = in.Need(2)) != kFltSuccess) return result;
        uint16_t word = in.Take16();
        uint32_t kind = word >> 14;
        if (kind == 3) { // line skip by the word's negation; not a line
            current += uint16_t(-word);
            continue;
        }
        if (kind == 1) return kFltErrFormat;
        ++done;
        // A bare zero word changes nothing: its pixel is never put. Writers
        // end a body with one after a skip to the row below the last, so
        // it is taken before the line is held to the image.
        if (word == 0) continue;
        if (current >= header->height) return kFltErrFormat; // a line below the image

        uint8_t* row = rows.Row(current);
        if (!row) return kKernRowOutOfRange;
        uint16_t packets = word;
        if (kind == 2) { // last byte of the line, then the packet count
            if ((result = in.Need(2)) != kFltSuccess) return result;
            packets = in.Take16();
            if (rows.width > 0) row[rows.width - 1] = uint8_t(word);
        }
        if ((result = ApplyLine<2>(in, row, rows.width, packets)) != kFltSuccess)
            return result;
        ++current;
    }
    return kFltSuccess;
}

int32_t DecodeDeltaFliLines(uint16_t height, const Rows& rows, BodyReader* body) {
    Cursor in(body);
    int32_t result = in.Need(4);
    if (result != kFltSuccess) return result;
    uint32_t current = in.Take16();
    const uint32_t lines = in.Take16();
    for (uint32_t i = 0; i < lines; ++i, ++current) {
        // A line below the image is a broken body, as in DELTA_FLC.
        if (current >= height) return kFltErrFormat;
        uint8_t* row = rows.Row(current);
        if (!row) return kKernRowOutOfRange;
        if ((result = in.Need(1)) != kFltSuccess) return result;
        uint32_t packets = in.Take8();
        if ((result = ApplyLine<1>(in, row, rows.width, packets)) != kFltSuccess)
            return result;
    }
    return kFltSuccess;
}

int32_t DecodeByteRunLines(uint16_t height, const Rows& rows, BodyReader* body) {
    Cursor in(body);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = rows.Row(y);
        if (!row) return kKernRowOutOfRange;
        int32_t result = ApplyRuns(in, row, rows.width);
        if (result != kFltSuccess) return result;
    }
    return kFltSuccess;
}

int32_t DecodeFliCopyLines(uint16_t height, const Rows& rows, BodyReader* body) {
    if (rows.width == 0) return kFltSuccess; // rows of no bytes: nothing to read
    Cursor in(body);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = rows.Row(y);
        if (!row) return kKernRowOutOfRange;
        int32_t result = in.Need(rows.width);
        if (result != kFltSuccess) return result;
        std::memcpy(row, in.at(), rows.width);
        in.Skip(rows.width);
    }
    return kFltSuccess;
}

} // namespace

int32_t DecodeDeltaFlc(const FlicHeader* header, BitmapRecord* bitmap, BodyReader* body) {
    Rows rows;
    int32_t result = LendRows(bitmap, header->width, &rows);
    if (result != kFltSuccess) return result;
    return DecodeDeltaFlcLines(header, rows, body);
}

int32_t DecodeDeltaFli(const FlicHeader* header, BitmapRecord* bitmap, BodyReader* body) {
    Rows rows;
    int32_t result = LendRows(bitmap, header->width, &rows);
    if (result != kFltSuccess) return result;
    return DecodeDeltaFliLines(header->height, rows, body);
}

int32_t DecodeBlack(const FlicHeader* header, BitmapRecord* bitmap) {
    Rows rows;
    int32_t result = LendRows(bitmap, header->width, &rows);
    if (result != kFltSuccess) return result;
    for (uint32_t y = 0; y < header->height; ++y) {
        uint8_t* row = rows.Row(y);
        if (!row) return kKernRowOutOfRange;
        std::memset(row, 0, rows.width);
    }
    return kFltSuccess;
}

int32_t DecodeByteRun(uint16_t width, uint16_t height, BitmapRecord* bitmap, BodyReader* body) {
    Rows rows;
    int32_t result = LendRows(bitmap, width, &rows);
    if (result != kFltSuccess) return result;
    return DecodeByteRunLines(height, rows, body);
}

int32_t DecodeFliCopy(uint16_t width, uint16_t height, BitmapRecord* bitmap, BodyReader* body) {
    Rows rows;
    int32_t result = LendRows(bitmap, width, &rows);
    if (result != kFltSuccess) return result;
    return DecodeFliCopyLines(height, rows, body);
}
