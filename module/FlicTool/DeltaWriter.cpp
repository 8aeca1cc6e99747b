// DELTA_FLC bodies: the word-delta line encoder and the writer that walks
// two pictures row by row and writes the chunk around their differences.
#include <algorithm>
#include <cstring>

#include "FlicTool/Encoders.h"

namespace {

// Runs, like literals, hold at most 127 words here.
constexpr int32_t kMaxPacketWords = kMaxLiteralUnits;
// Gaps wider than a skip byte are crossed by packets of count 0 that skip
// an even number of columns, so the packets after them stay word-aligned.
constexpr uint32_t kGapSkip = kMaxPacketSkip & ~1;
// Room in front of a line's packets for its skip words, last-byte word and
// packet count: at most four skip words for 65535 rows, then two words.
constexpr size_t kMaxLeadWords = 6;
constexpr size_t kLineLeadRoom = 16;

inline uint16_t WordAt(const uint8_t* row, int32_t k) {
    uint16_t word;
    std::memcpy(&word, row + 2 * k, 2);
    return word;
}

inline void StoreWord(uint8_t* row, int32_t k, uint16_t word) {
    std::memcpy(row + 2 * k, &word, 2);
}

// Builds the packets of one line into `output`.
struct PacketWriter {
    uint8_t* out;
    uint32_t packets = 0;
    uint32_t pendingSkip = 0; // columns to pass before the next packet

    void Start(int8_t count) {
        for (; pendingSkip > uint32_t(kMaxPacketSkip); pendingSkip -= kGapSkip) {
            *out++ = uint8_t(kGapSkip);
            *out++ = 0;
            ++packets;
        }
        *out++ = uint8_t(pendingSkip);
        *out++ = uint8_t(count);
        pendingSkip = 0;
        ++packets;
    }
    void Words(const uint8_t* row, int32_t first, int32_t count) {
        std::memcpy(out, row + 2 * first, size_t(2 * count));
        out += 2 * count;
    }
};

// Carries every word from the first to the last one to be written as
// literal packets: few packets, whatever the line looks like.
void EncodeDenseLine(const uint8_t* target, int32_t first, int32_t last, PacketWriter& writer) {
    writer.pendingSkip = uint32_t(2 * first);
    for (int32_t k = first; k <= last; k += kMaxPacketWords) {
        int32_t count = last - k + 1 < kMaxPacketWords ? last - k + 1 : kMaxPacketWords;
        writer.Start(int8_t(count));
        writer.Words(target, k, count);
    }
}

} // namespace

int32_t EncodeDeltaLine(uint8_t* reference, const uint8_t* target, int32_t length, uint8_t* output,
                        uint16_t* packetCount, int32_t* packetBytes) {
    *packetCount = 0;
    const int32_t words = length / 2;
    if (words <= 0) return 0;

    // A target word of 0 makes a mask word of 0 whether it changed or not,
    // so the words themselves decide whether anything changed. Most rows of
    // an animation do not.
    if (std::memcmp(reference, target, size_t(2 * words)) == 0) {
        std::memset(reference, 0, size_t(2 * words));
        return 0;
    }
    // Difference mask over the reference row: 0 where a word is unchanged,
    // else the target word.
    for (int32_t k = 0; k < words; ++k) {
        uint16_t old = WordAt(reference, k), now = WordAt(target, k);
        StoreWord(reference, k, old != now ? now : 0);
    }

    // Unchanged target zeros are written too: the mask cannot tell them apart.
    auto toWrite = [&](int32_t k) { return WordAt(reference, k) != 0 || WordAt(target, k) == 0; };
    PacketWriter writer{output};
    int32_t firstWritten = -1, lastWritten = -1;
    for (int32_t k = 0; k < words;) {
        if (!toWrite(k)) {
            writer.pendingSkip += 2;
            ++k;
            continue;
        }
        if (firstWritten < 0) firstWritten = k;
        const uint16_t mask = WordAt(reference, k);
        int32_t end = k + 1; // one past the packet's last word
        if (end < words && toWrite(end) && WordAt(reference, end) == mask) {
            while (end < words && end - k < kMaxPacketWords && toWrite(end) &&
                   WordAt(reference, end) == mask)
                ++end;
            writer.Start(int8_t(-(end - k)));
            writer.Words(target, k, 1);
        } else {
            if (mask != 0)
                while (end < words && end - k < kMaxPacketWords && WordAt(reference, end) != 0)
                    ++end;
            writer.Start(int8_t(end - k));
            writer.Words(target, k, end - k);
        }
        lastWritten = end - 1;
        k = end;
    }
    if (writer.packets > uint32_t(kMaxWordLinePackets)) {
        writer = PacketWriter{output};
        EncodeDenseLine(target, firstWritten, lastWritten, writer);
    }
    *packetCount = uint16_t(writer.packets);
    *packetBytes = int32_t(writer.out - output);
    return 1;
}

int32_t WriteDeltaBody(const PageRows& rows, DecodeState* state, DeltaReference reference,
                       bool allowFallBack, int32_t file, uint32_t* chunkSize) {
    // The host's picture sets the row order and the size; both pictures and
    // the image rows must agree on it.
    const BitmapRecord* source = rows.bitmap;
    SaveRequest* request = rows.request;
    BitmapRecord* image = rows.image;
    const BitmapRecord* picture = source ? source : request->bitmap;
    const BitmapRecord* stateBitmap = state->bitmap;
    if (picture->width != stateBitmap->width || picture->height != stateBitmap->height ||
        (!source && (image->width != picture->width || image->height != picture->height)) ||
        picture->width < 0 || picture->height < 0 || picture->width > 0xFFFF ||
        picture->height > 0xFFFF)
        return kFltErrFormat;
    const int32_t width = picture->width, height = picture->height;

    const int64_t chunkStart = CurrentPosition(file);
    if (chunkStart < 0) return kFltErrSeek;
    int32_t result = SeekBy(file, kChunkHeaderSize);
    if (result != kFltSuccess) return result;
    const uint16_t noLines = 0;
    if ((result = WriteExact(file, &noLines, sizeof noLines)) != kFltSuccess) return result;
    if (request) request->flags |= kSaveFlagRowsPulled;

    const BitmapRecord* rowSource = source ? source : image;
    const size_t rowBytes =
        size_t(rowSource->bytesPerLine > width ? rowSource->bytesPerLine : (width > 0 ? width : 1));
    auto* targetRow = static_cast<uint8_t*>(kernMemAlloc(rowBytes, 1, __LINE__, FLIC_TOOL_TAG));
    if (!targetRow) return kFltErrMemory;
    auto* output = static_cast<uint8_t*>(
        kernMemAlloc(kLineLeadRoom + 10 * rowBytes, 1, __LINE__, FLIC_TOOL_TAG));
    if (!output) {
        kernMemFree(targetRow, __LINE__, FLIC_TOOL_TAG);
        return kFltErrMemory;
    }
    auto* referenceRow = static_cast<uint8_t*>(kernMemAlloc(rowBytes, 1, __LINE__, FLIC_TOOL_TAG));
    if (!referenceRow) {
        kernMemFree(output, __LINE__, FLIC_TOOL_TAG);
        kernMemFree(targetRow, __LINE__, FLIC_TOOL_TAG);
        return kFltErrMemory;
    }
    uint8_t* hostRow = reference == kDeltaFromImage ? referenceRow : targetRow;
    uint8_t* stateRow = reference == kDeltaFromImage ? targetRow : referenceRow;
    uint8_t* packets = output + kLineLeadRoom;

    const bool bottomUp = picture->viewPerspective == kViewBottomUp;
    const uint64_t fallBackSize = uint64_t(width) * uint64_t(height);
    uint64_t runningSize = kChunkHeaderSize + sizeof noLines;
    uint32_t lines = 0;
    uint32_t pendingRows = 0; // unchanged rows since the last line written
    for (int32_t i = 0; i < height && result == kFltSuccess; ++i) {
        const int32_t y = bottomUp ? height - 1 - i : i;
        result =
            source ? GetRow(source, hostRow, y, source->bytesPerLine)
                   : request->getRow(request->bitmap, image, hostRow, y, 1, request->flags,
                                     request->callbackValue1, request->callbackValue2,
                                     rows.beginRecord);
        if (result != kFltSuccess) break;
        if ((result = GetRow(stateBitmap, stateRow, i, width)) != kFltSuccess) break;

        // An odd width's last byte lies outside every word: it travels in
        // the line's last-byte word.
        const bool lastByteChanged = (width & 1) && referenceRow[width - 1] != targetRow[width - 1];
        const uint8_t lastByte = width > 0 ? targetRow[width - 1] : 0;
        uint16_t packetCount = 0;
        int32_t packetBytes = 0;
        if (!EncodeDeltaLine(referenceRow, targetRow, width, packets, &packetCount, &packetBytes) &&
            !lastByteChanged) {
            ++pendingRows;
            continue;
        }
        if (allowFallBack && int64_t(packetBytes) > 3 * int64_t(width)) {
            result = kDeltaTooLarge;
            break;
        }

        uint16_t lead[kMaxLeadWords];
        size_t leadWords = 0;
        while (pendingRows > 0) {
            const uint32_t skip = std::min(pendingRows, uint32_t(kMaxRowsPerSkipWord));
            lead[leadWords++] = uint16_t(0x10000u - skip);
            pendingRows -= skip;
        }
        if (lastByteChanged) lead[leadWords++] = uint16_t(kLastByteOpcode | lastByte);
        lead[leadWords++] = packetCount;
        uint8_t* record = packets - 2 * leadWords;
        std::memcpy(record, lead, 2 * leadWords);
        const uint32_t recordBytes = uint32_t(2 * leadWords) + uint32_t(packetBytes);
        ++lines;
        runningSize += recordBytes;
        // The chunk sits in a frame whose size field is 32 bits.
        if (runningSize + kFrameHeaderSize > kMaxFileOffset) {
            result = kFltErrFormat;
            break;
        }
        if ((result = WriteExact(file, record, recordBytes)) != kFltSuccess) break;
        if (allowFallBack && runningSize > fallBackSize) result = kDeltaTooLarge;
    }

    if (result == kFltSuccess) {
        const int64_t chunkEnd = CurrentPosition(file);
#pragma pack(push, 1)
        const struct {
            ChunkHeader chunk;
            uint16_t lines;
        } lead{{uint32_t(runningSize), kChunkDeltaFlc}, uint16_t(lines)};
#pragma pack(pop)
        if (chunkEnd < 0) result = kFltErrSeek;
        if (result == kFltSuccess) result = SeekTo(file, uint64_t(chunkStart));
        if (result == kFltSuccess) result = WriteExact(file, &lead, sizeof lead);
        if (result == kFltSuccess) result = SeekTo(file, uint64_t(chunkEnd));
        if (result == kFltSuccess) *chunkSize = uint32_t(runningSize);
    }
    kernMemFree(referenceRow, __LINE__, FLIC_TOOL_TAG);
    kernMemFree(output, __LINE__, FLIC_TOOL_TAG);
    kernMemFree(targetRow, __LINE__, FLIC_TOOL_TAG);
    return result;
}
