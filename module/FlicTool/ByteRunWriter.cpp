// BYTE_RUN and FLI_COPY bodies: the run-length line encoder and the two body
// writers that pull an image row by row; and a page pulled whole as a
// picture.
#include "FlicTool/Encoders.h"

namespace {

// The first row to take, the step between rows and how many there are: a
// bottom-up bitmap gives its top row last in storage.
struct RowOrder {
    int32_t first;
    int32_t step;
    int32_t count;
};

RowOrder OrderOf(const BitmapRecord* bitmap) {
    int32_t height = bitmap->height > 0 ? bitmap->height : 0;
    if (bitmap->viewPerspective == kViewBottomUp) return {height - 1, -1, height};
    return {0, 1, height};
}

// The pixels of a row, never more than its buffer holds.
int32_t RowWidth(const BitmapRecord* bitmap, size_t rowBytes) {
    if (bitmap->width <= 0) return 0;
    return size_t(bitmap->width) < rowBytes ? bitmap->width : int32_t(rowBytes);
}

int32_t GetHostRow(SaveRequest* request, BitmapRecord* image, uint8_t* buffer, int32_t row,
                   SaveBeginRecord* beginRecord) {
    return request->getRow(request->bitmap, image, buffer, row, 1, request->flags,
                           request->callbackValue1, request->callbackValue2, beginRecord);
}

// The bitmap that describes the page's rows, and whose view perspective
// orders them: the module's bitmap, else the request's (the host's image
// keeps its rows in the request bitmap's order).
const BitmapRecord* Described(const PageRows& rows) {
    return rows.bitmap ? rows.bitmap : rows.image;
}
const BitmapRecord* Ordered(const PageRows& rows) {
    return rows.bitmap ? rows.bitmap : rows.request->bitmap;
}

// Row y of the page, in the rows' own numbering, into a buffer of at least
// the rows' bytes per line.
int32_t GetPageRow(const PageRows& rows, uint8_t* buffer, int32_t y) {
    if (rows.bitmap) return GetRow(rows.bitmap, buffer, y, rows.bitmap->bytesPerLine);
    return GetHostRow(rows.request, rows.image, buffer, y, rows.beginRecord);
}

void MarkRowsPulled(const PageRows& rows) {
    if (rows.request) rows.request->flags |= kSaveFlagRowsPulled;
}

} // namespace

int32_t EncodeByteRunLine(uint8_t* output, const uint8_t* row, int32_t length,
                          int32_t* lineLength) {
    uint8_t* out = output + 1;
    uint32_t packets = 0;
    if (length > 0) {
        uint8_t held = row[0];           // the byte of the run being held
        int32_t run = 0;                 // how many of it are held, 0 to 126 between bytes
        uint8_t* literalCount = nullptr; // reserved count byte of the pending literals
        int32_t literals = 0;
        auto closeLiterals = [&] {
            if (literals == 0) return;
            *literalCount = uint8_t(-literals);
            ++packets;
            literals = 0;
        };
        for (int32_t i = 0; i < length; ++i) {
            uint8_t c = row[i];
            if (c == held) {
                if (run == 0 && literals > 0) {
                    // The last literal is a copy of this byte: it starts the run.
                    --out;
                    if (--literals == 0) --out; // nothing left behind the count byte
                    closeLiterals();
                    run = 1;
                }
                if (++run == kMaxByteRunPacket) {
                    *out++ = uint8_t(kMaxByteRunPacket);
                    *out++ = held;
                    ++packets;
                    run = 0;
                }
                continue;
            }
            if (run == 1) {
                literalCount = out++;
                *out++ = held;
                literals = 1;
            } else if (run >= 2) {
                *out++ = uint8_t(run);
                *out++ = held;
                ++packets;
            }
            if (literals == 0) literalCount = out++;
            *out++ = c;
            held = c;
            run = 0;
            if (++literals == kMaxByteRunPacket) closeLiterals();
        }
        if (run > 0) {
            *out++ = uint8_t(run);
            *out++ = held;
            ++packets;
        } else {
            closeLiterals(); // never a packet of count 0
        }
    }
    output[0] = uint8_t(packets);
    *lineLength = int32_t(out - output);
    return kFltSuccess;
}

int32_t WriteByteRunBody(SaveRequest* request, SaveBeginRecord* beginRecord, BitmapRecord* image,
                         uint32_t* bodySize, int32_t file) {
    request->flags |= kSaveFlagRowsPulled;
    *bodySize = 0;
    const size_t rowBytes = size_t(image->bytesPerLine > 0 ? image->bytesPerLine : 1);
    auto* row = static_cast<uint8_t*>(kernMemAlloc(rowBytes, 1, __LINE__, FLIC_TOOL_TAG));
    if (!row) return kFltErrMemory;
    auto* line = static_cast<uint8_t*>(kernMemAlloc(1 + 2 * rowBytes, 1, __LINE__, FLIC_TOOL_TAG));
    if (!line) {
        kernMemFree(row, __LINE__, FLIC_TOOL_TAG);
        return kFltErrMemory;
    }

    const RowOrder order = OrderOf(request->bitmap);
    const int32_t width = RowWidth(image, rowBytes);
    uint64_t total = 0;
    int32_t result = kFltSuccess;
    for (int32_t i = 0, y = order.first; i < order.count && result == kFltSuccess;
         ++i, y += order.step) {
        result = GetHostRow(request, image, row, y, beginRecord);
        if (result != kFltSuccess) break;
        int32_t lineLength = 0;
        EncodeByteRunLine(line, row, width, &lineLength);
        total += uint32_t(lineLength);
        // The body sits in a frame whose size field is 32 bits.
        if (total + kFullFrameOverhead > kMaxFileOffset) {
            result = kFltErrFormat;
            break;
        }
        result = WriteExact(file, line, uint32_t(lineLength));
    }
    *bodySize = uint32_t(total);
    kernMemFree(line, __LINE__, FLIC_TOOL_TAG);
    kernMemFree(row, __LINE__, FLIC_TOOL_TAG);
    return result;
}

int32_t WriteLiteralBody(const PageRows& rows, int32_t file) {
    MarkRowsPulled(rows);
    const BitmapRecord* described = Described(rows);
    const size_t rowBytes = size_t(described->bytesPerLine > 0 ? described->bytesPerLine : 1);
    auto* row = static_cast<uint8_t*>(kernMemAlloc(rowBytes, 1, __LINE__, FLIC_TOOL_TAG));
    if (!row) return kFltErrMemory;

    const RowOrder order = OrderOf(Ordered(rows));
    const uint32_t width = uint32_t(RowWidth(described, rowBytes));
    int32_t result = kFltSuccess;
    for (int32_t i = 0, y = order.first; i < order.count && result == kFltSuccess;
         ++i, y += order.step) {
        result = GetPageRow(rows, row, y);
        if (result == kFltSuccess) result = WriteExact(file, row, width);
    }
    kernMemFree(row, __LINE__, FLIC_TOOL_TAG);
    return result;
}

int32_t PullPagePicture(const PageRows& rows, uint16_t width, uint16_t height, uint8_t* pixels) {
    const BitmapRecord* described = Described(rows);
    if (described->width != width || described->height != height) return kFltErrFormat;
    MarkRowsPulled(rows);
    // A row at the bitmap's bytes per line, which may be wider than the page.
    const size_t rowBytes =
        size_t(described->bytesPerLine > int32_t(width) ? described->bytesPerLine : width);
    auto* row = static_cast<uint8_t*>(
        kernMemAlloc(rowBytes > 0 ? rowBytes : 1, 1, __LINE__, FLIC_TOOL_TAG));
    if (!row) return kFltErrMemory;
    const bool bottomUp = Ordered(rows)->viewPerspective == kViewBottomUp;
    int32_t result = kFltSuccess;
    for (int32_t i = 0; i < height && result == kFltSuccess; ++i) {
        const int32_t y = bottomUp ? height - 1 - i : i;
        result = GetPageRow(rows, row, y);
        if (result == kFltSuccess)
            kernMemCopy(pixels + size_t(i) * size_t(width), row, size_t(width));
    }
    kernMemFree(row, __LINE__, FLIC_TOOL_TAG);
    return result;
}
