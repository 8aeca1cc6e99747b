// The five image chunk decoders. Each works a row at a time on one row
// buffer, reads the body field by field from the file, and bounds every
// store by the row: pixels that a packet or run places past the row's end
// are read and dropped, so a broken body can never write outside the row.
#include "FlicTool.h"

namespace {

// Largest literal a packet or run carries: 127 words or 128 bytes.
constexpr uint32_t kMaxLiteralBytes = 254;

struct RowBuffer {
    uint8_t* pixels;
    uint32_t width;
};

int32_t AllocateRow(RowBuffer* row, uint32_t width, bool cleared) {
    row->width = width;
    row->pixels = static_cast<uint8_t*>(kernMemAlloc(width, 1, __LINE__, FLIC_TOOL_TAG));
    if (!row->pixels) return kFltErrMemory;
    if (cleared) kernMemSet(row->pixels, 0, width);
    return kFltSuccess;
}

void FreeRow(RowBuffer* row) { kernMemFree(row->pixels, __LINE__, FLIC_TOOL_TAG); }

// Copies the part of `count` bytes that lands inside the row.
void StoreBytes(RowBuffer* row, uint64_t column, const uint8_t* bytes, uint32_t count) {
    if (column >= row->width) return;
    uint64_t room = row->width - column;
    kernMemCopy(row->pixels + column, bytes, count < room ? count : size_t(room));
}

// Places `count` copies of a byte, as far as the row reaches.
void FillBytes(RowBuffer* row, uint64_t column, uint8_t value, uint32_t count) {
    if (column >= row->width) return;
    uint64_t room = row->width - column;
    kernMemSet(row->pixels + column, value, count < room ? count : size_t(room));
}

// Places `count` copies of a pixel pair, as far as the row reaches.
void FillWords(RowBuffer* row, uint64_t column, uint8_t first, uint8_t second, uint32_t count) {
    uint64_t end = column + 2ull * count;
    if (end > row->width) end = row->width;
    for (uint64_t x = column; x < end; x += 2) {
        row->pixels[x] = first;
        if (x + 1 < end) row->pixels[x + 1] = second;
    }
}

int32_t ReadByte(int32_t file, uint8_t* value) { return ReadExact(file, value, 1); }

int32_t ReadWord(int32_t file, uint16_t* value) {
    uint8_t bytes[2];
    int32_t result = ReadExact(file, bytes, 2);
    if (result == kFltSuccess) *value = uint16_t(bytes[0] | (bytes[1] << 8));
    return result;
}

// The packets of one line, applied to the fetched row: a column skip, then
// a literal of `count` units or a run of -count copies of one unit. A unit
// is a pixel pair in DELTA_FLC lines (kUnit 2), one pixel in DELTA_FLI (1).
template <uint32_t kUnit>
int32_t ApplyPackets(int32_t file, RowBuffer* row, uint32_t packets) {
    uint8_t literal[kMaxLiteralBytes];
    uint64_t column = 0;
    for (uint32_t i = 0; i < packets; ++i) {
        uint8_t head[2];
        int32_t result = ReadExact(file, head, 2);
        if (result != kFltSuccess) return result;
        column += head[0];
        int8_t count = int8_t(head[1]);
        if (count >= 0) {
            uint32_t bytes = kUnit * uint32_t(count);
            if ((result = ReadExact(file, literal, bytes)) != kFltSuccess) return result;
            StoreBytes(row, column, literal, bytes);
            column += bytes;
        } else {
            uint8_t unit[kUnit];
            if ((result = ReadExact(file, unit, kUnit)) != kFltSuccess) return result;
            uint32_t repeats = uint32_t(-int32_t(count));
            if constexpr (kUnit == 2) {
                FillWords(row, column, unit[0], unit[1], repeats);
            } else {
                FillBytes(row, column, unit[0], repeats);
            }
            column += uint64_t(kUnit) * repeats;
        }
    }
    return kFltSuccess;
}

// One BYTE_RUN line: runs until the column reaches the width, at least one.
// Every run carries at least one data byte, so a run's count and its first
// data byte are read together, and the line's packets byte with its first run.
int32_t ApplyRuns(int32_t file, RowBuffer* row) {
    uint8_t literal[kMaxLiteralBytes];
    uint8_t head[3]; // the packets byte (not used), then count and first data byte
    int32_t result = ReadExact(file, head, 3);
    if (result != kFltSuccess) return result;
    uint64_t column = 0;
    for (;;) {
        int8_t count = int8_t(head[1]);
        if (count < 0) {
            uint32_t bytes = uint32_t(-int32_t(count));
            literal[0] = head[2];
            if (bytes > 1 && (result = ReadExact(file, literal + 1, bytes - 1)) != kFltSuccess)
                return result;
            StoreBytes(row, column, literal, bytes);
            column += bytes;
        } else {
            FillBytes(row, column, head[2], uint32_t(count));
            column += uint32_t(count);
        }
        if (column >= row->width) return kFltSuccess;
        if ((result = ReadExact(file, head + 1, 2)) != kFltSuccess) return result;
    }
}

int32_t DecodeDeltaFlcBody(const FlicHeader* header, BitmapRecord* bitmap, int32_t file,
                           RowBuffer* row) {
    uint16_t lines;
    int32_t result = ReadWord(file, &lines);
    if (result != kFltSuccess) return result;

    // Wide enough that skip words can never carry it back into the image.
    uint64_t current = 0;
    const int32_t width = int32_t(row->width);
    for (uint32_t done = 0; done < lines;) {
        uint16_t word;
        if ((result = ReadWord(file, &word)) != kFltSuccess) return result;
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

        const int32_t rowNumber = int32_t(current);
        if ((result = GetRow(bitmap, row->pixels, rowNumber, width)) != kFltSuccess)
            return result;
        uint16_t packets = word;
        if (kind == 2) { // last byte of the line, then the packet count
            if (row->width > 0) row->pixels[row->width - 1] = uint8_t(word);
            if ((result = ReadWord(file, &packets)) != kFltSuccess) return result;
        }
        if ((result = ApplyPackets<2>(file, row, packets)) != kFltSuccess) return result;
        if ((result = PutRow(bitmap, row->pixels, rowNumber, width)) != kFltSuccess)
            return result;
        ++current;
    }
    return kFltSuccess;
}

int32_t DecodeDeltaFliBody(const FlicHeader* header, BitmapRecord* bitmap, int32_t file,
                           RowBuffer* row) {
    uint8_t head[4];
    int32_t result = ReadExact(file, head, 4);
    if (result != kFltSuccess) return result;
    uint32_t current = uint32_t(head[0] | (head[1] << 8));
    uint32_t lines = uint32_t(head[2] | (head[3] << 8));

    const int32_t width = int32_t(row->width);
    for (uint32_t i = 0; i < lines; ++i, ++current) {
        // A row past the image is refused by the kernel's row operations.
        if (current < header->height &&
            (result = GetRow(bitmap, row->pixels, int32_t(current), width)) != kFltSuccess)
            return result;
        uint8_t packets;
        if ((result = ReadByte(file, &packets)) != kFltSuccess) return result;
        if ((result = ApplyPackets<1>(file, row, packets)) != kFltSuccess) return result;
        if ((result = PutRow(bitmap, row->pixels, int32_t(current), width)) != kFltSuccess)
            return result;
    }
    return kFltSuccess;
}

int32_t DecodeByteRunBody(uint16_t height, BitmapRecord* bitmap, int32_t file, RowBuffer* row) {
    for (int32_t y = 0; y < height; ++y) {
        int32_t result = ApplyRuns(file, row);
        if (result != kFltSuccess) return result;
        if ((result = PutRow(bitmap, row->pixels, y, int32_t(row->width))) != kFltSuccess)
            return result;
    }
    return kFltSuccess;
}

int32_t DecodeFliCopyBody(uint16_t height, BitmapRecord* bitmap, int32_t file, RowBuffer* row) {
    for (int32_t y = 0; y < height; ++y) {
        int32_t result = ReadExact(file, row->pixels, row->width);
        if (result != kFltSuccess) return result;
        if ((result = PutRow(bitmap, row->pixels, y, int32_t(row->width))) != kFltSuccess)
            return result;
    }
    return kFltSuccess;
}

int32_t DecodeBlackBody(uint16_t height, BitmapRecord* bitmap, RowBuffer* row) {
    for (int32_t y = 0; y < height; ++y) {
        int32_t result = PutRow(bitmap, row->pixels, y, int32_t(row->width));
        if (result != kFltSuccess) return result;
    }
    return kFltSuccess;
}

} // namespace

int32_t DecodeDeltaFlc(const FlicHeader* header, BitmapRecord* bitmap, int32_t file) {
    RowBuffer row;
    int32_t result = AllocateRow(&row, header->width, false);
    if (result != kFltSuccess) return result;
    result = DecodeDeltaFlcBody(header, bitmap, file, &row);
    FreeRow(&row);
    return result;
}

int32_t DecodeDeltaFli(const FlicHeader* header, BitmapRecord* bitmap, int32_t file) {
    RowBuffer row;
    int32_t result = AllocateRow(&row, header->width, false);
    if (result != kFltSuccess) return result;
    result = DecodeDeltaFliBody(header, bitmap, file, &row);
    FreeRow(&row);
    return result;
}

int32_t DecodeBlack(const FlicHeader* header, BitmapRecord* bitmap) {
    RowBuffer row;
    int32_t result = AllocateRow(&row, header->width, true);
    if (result != kFltSuccess) return result;
    result = DecodeBlackBody(header->height, bitmap, &row);
    FreeRow(&row);
    return result;
}

int32_t DecodeByteRun(uint16_t width, uint16_t height, BitmapRecord* bitmap, int32_t file) {
    RowBuffer row;
    int32_t result = AllocateRow(&row, width, true);
    if (result != kFltSuccess) return result;
    result = DecodeByteRunBody(height, bitmap, file, &row);
    FreeRow(&row);
    return result;
}

int32_t DecodeFliCopy(uint16_t width, uint16_t height, BitmapRecord* bitmap, int32_t file) {
    RowBuffer row;
    int32_t result = AllocateRow(&row, width, true);
    if (result != kFltSuccess) return result;
    result = DecodeFliCopyBody(height, bitmap, file, &row);
    FreeRow(&row);
    return result;
}
