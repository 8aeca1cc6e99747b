// The five image chunk decoders. Each applies its body straight to the
// bitmap's rows, lent by the kernel, and takes the body from a body reader
// that never reads past the chunk. Every store is bounded by the row:
// pixels that a packet or run places past the row's end are read and
// dropped, so a broken body can never write outside the row.
#include <cstring>

#include "FlicTool.h"

namespace {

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

// Copies the part of `count` bytes that lands inside the row.
inline void StoreBytes(uint8_t* row, uint32_t width, uint32_t column, const uint8_t* bytes,
                       uint32_t count) {
    if (column >= width) return;
    uint32_t room = width - column;
    std::memcpy(row + column, bytes, count < room ? count : room);
}

// Places `count` copies of a byte, as far as the row reaches.
inline void FillBytes(uint8_t* row, uint32_t width, uint32_t column, uint8_t value,
                      uint32_t count) {
    if (column >= width) return;
    uint32_t room = width - column;
    std::memset(row + column, value, count < room ? count : room);
}

// Places `count` copies of a pixel pair, as far as the row reaches, eight
// bytes at a time.
inline void FillWords(uint8_t* row, uint32_t width, uint32_t column, uint8_t first,
                      uint8_t second, uint32_t count) {
    if (column >= width) return;
    uint32_t room = width - column;
    uint32_t bytes = 2 * count < room ? 2 * count : room;
    uint8_t* out = row + column;
    const uint64_t pattern = (uint64_t(second) << 8 | first) * 0x0001000100010001ull;
    uint32_t done = 0;
    for (; done + 8 <= bytes; done += 8) std::memcpy(out + done, &pattern, 8);
    for (; done < bytes; ++done) out[done] = done % 2 ? second : first;
}

// The packets of one line, applied to the row: a column skip, then a
// literal of `count` units or a run of -count copies of one unit. A unit is
// a pixel pair in DELTA_FLC lines (kUnit 2), one pixel in DELTA_FLI (1).
template <uint32_t kUnit>
int32_t ApplyPackets(BodyReader* body, uint8_t* row, uint32_t width, uint32_t packets) {
    uint32_t column = 0;
    for (uint32_t i = 0; i < packets; ++i) {
        int32_t result = Need(body, 2);
        if (result != kFltSuccess) return result;
        column += Take8(body);
        int8_t count = int8_t(Take8(body));
        if (count >= 0) {
            uint32_t bytes = kUnit * uint32_t(count);
            if ((result = Need(body, bytes)) != kFltSuccess) return result;
            StoreBytes(row, width, column, body->at, bytes);
            body->at += bytes;
            column += bytes;
        } else {
            if ((result = Need(body, kUnit)) != kFltSuccess) return result;
            uint32_t repeats = uint32_t(-int32_t(count));
            if constexpr (kUnit == 2) {
                FillWords(row, width, column, body->at[0], body->at[1], repeats);
            } else {
                FillBytes(row, width, column, body->at[0], repeats);
            }
            body->at += kUnit;
            column += kUnit * repeats;
        }
    }
    return kFltSuccess;
}

// One BYTE_RUN line: its packets byte (not used), then runs until the
// column reaches the width, at least one. Every run carries at least one
// data byte, so a run's count and its first data byte are asked for together.
int32_t ApplyRuns(BodyReader* body, uint8_t* row, uint32_t width) {
    int32_t result = Need(body, 1);
    if (result != kFltSuccess) return result;
    body->at += 1;
    uint32_t column = 0;
    do {
        if ((result = Need(body, 2)) != kFltSuccess) return result;
        int8_t count = int8_t(Take8(body));
        if (count < 0) {
            uint32_t bytes = uint32_t(-int32_t(count));
            if ((result = Need(body, bytes)) != kFltSuccess) return result;
            StoreBytes(row, width, column, body->at, bytes);
            body->at += bytes;
            column += bytes;
        } else {
            FillBytes(row, width, column, Take8(body), uint32_t(count));
            column += uint32_t(count);
        }
    } while (column < width);
    return kFltSuccess;
}

int32_t DecodeDeltaFlcLines(const FlicHeader* header, const Rows& rows, BodyReader* body) {
    int32_t result = Need(body, 2);
    if (result != kFltSuccess) return result;
    const uint32_t lines = Take16(body);

    // Wide enough that skip words can never carry it back into the image.
    uint64_t current = 0;
    for (uint32_t done = 0; done < lines;) {
        if ((result = Need(body, 2)) != kFltSuccess) return result;
        uint16_t word = Take16(body);
        uint32_t kind = word >> 14;
        if (kind == 3) { // line skip by the word's negation; not a line
            current += uint16_t(-word);
            continue;
        }
        if (kind == 1) return kFltErrFormat;
        ++done;
        if (current >= header->height) return kFltErrFormat; // a line below the image
        // A bare zero word changes nothing: its pixel is never put.
        if (word == 0) continue;

        uint8_t* row = rows.Row(current);
        if (!row) return kKernRowOutOfRange;
        uint16_t packets = word;
        if (kind == 2) { // last byte of the line, then the packet count
            if ((result = Need(body, 2)) != kFltSuccess) return result;
            packets = Take16(body);
            if (rows.width > 0) row[rows.width - 1] = uint8_t(word);
        }
        if ((result = ApplyPackets<2>(body, row, rows.width, packets)) != kFltSuccess)
            return result;
        ++current;
    }
    return kFltSuccess;
}

int32_t DecodeDeltaFliLines(const Rows& rows, BodyReader* body) {
    int32_t result = Need(body, 4);
    if (result != kFltSuccess) return result;
    uint32_t current = Take16(body);
    const uint32_t lines = Take16(body);
    for (uint32_t i = 0; i < lines; ++i, ++current) {
        uint8_t* row = rows.Row(current);
        if (!row) return kKernRowOutOfRange;
        if ((result = Need(body, 1)) != kFltSuccess) return result;
        uint32_t packets = Take8(body);
        if ((result = ApplyPackets<1>(body, row, rows.width, packets)) != kFltSuccess)
            return result;
    }
    return kFltSuccess;
}

int32_t DecodeByteRunLines(uint16_t height, const Rows& rows, BodyReader* body) {
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = rows.Row(y);
        if (!row) return kKernRowOutOfRange;
        int32_t result = ApplyRuns(body, row, rows.width);
        if (result != kFltSuccess) return result;
    }
    return kFltSuccess;
}

int32_t DecodeFliCopyLines(uint16_t height, const Rows& rows, BodyReader* body) {
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = rows.Row(y);
        if (!row) return kKernRowOutOfRange;
        int32_t result = Need(body, rows.width);
        if (result != kFltSuccess) return result;
        std::memcpy(row, body->at, rows.width);
        body->at += rows.width;
    }
    return kFltSuccess;
}

// The file-handle form of a decoder: the body runs from the file's
// position to the file's end at most, and the file is left after the last
// byte the decoder took.
template <typename Decode>
int32_t DecodeFromFile(int32_t file, Decode decode) {
    BodyReader body;
    OpenBody(&body, file, kBodyToFileEnd);
    int32_t result = decode(&body);
    int32_t closed = CloseBody(&body);
    return result != kFltSuccess ? result : closed;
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
    return DecodeDeltaFliLines(rows, body);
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

int32_t DecodeDeltaFlc(const FlicHeader* header, BitmapRecord* bitmap, int32_t file) {
    return DecodeFromFile(file, [&](BodyReader* body) { return DecodeDeltaFlc(header, bitmap, body); });
}

int32_t DecodeDeltaFli(const FlicHeader* header, BitmapRecord* bitmap, int32_t file) {
    return DecodeFromFile(file, [&](BodyReader* body) { return DecodeDeltaFli(header, bitmap, body); });
}

int32_t DecodeByteRun(uint16_t width, uint16_t height, BitmapRecord* bitmap, int32_t file) {
    return DecodeFromFile(file,
                          [&](BodyReader* body) { return DecodeByteRun(width, height, bitmap, body); });
}

int32_t DecodeFliCopy(uint16_t width, uint16_t height, BitmapRecord* bitmap, int32_t file) {
    return DecodeFromFile(file,
                          [&](BodyReader* body) { return DecodeFliCopy(width, height, bitmap, body); });
}
