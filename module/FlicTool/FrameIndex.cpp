// Frame lookup by walking frame sizes, and moving a file's tail in place.
#include "FlicTool.h"

namespace {

constexpr uint32_t kShiftBlock = 1024;

int32_t FileLength(int32_t file, uint64_t* length) {
    int64_t end = kernFileSeek(file, 0, kKernSeekEnd);
    if (end < 0) return kFltErrSeek;
    *length = uint64_t(end);
    return kFltSuccess;
}

// Moves the tail toward the start, front to back, then cuts the file at
// the end of the moved data.
int32_t ShiftTowardStart(int32_t file, uint64_t source, uint64_t destination) {
    uint64_t length = 0;
    int32_t result = FileLength(file, &length);
    if (result != kFltSuccess) return result;

    uint8_t block[kShiftBlock];
    uint64_t remaining = source < length ? length - source : 0;
    while (remaining > 0) {
        uint32_t count = remaining < kShiftBlock ? uint32_t(remaining) : kShiftBlock;
        if ((result = SeekTo(file, source)) != kFltSuccess) return result;
        if ((result = ReadExact(file, block, count)) != kFltSuccess) return result;
        if ((result = SeekTo(file, destination)) != kFltSuccess) return result;
        if ((result = WriteExact(file, block, count)) != kFltSuccess) return result;
        source += count;
        destination += count;
        remaining -= count;
    }
    if ((result = SeekTo(file, destination)) != kFltSuccess) return result;
    // A zero-byte write ends the file here.
    return kernFileWrite(file, block, 0) == 0 ? kFltSuccess : kFltErrWrite;
}

// Opens a gap of destination - source bytes: the file grows at its end,
// then the tail is copied back to front into place.
int32_t ShiftTowardEnd(int32_t file, uint64_t source, uint64_t destination) {
    uint64_t length = 0;
    int32_t result = FileLength(file, &length);
    if (result != kFltSuccess) return result;

    uint8_t block[kShiftBlock] = {};
    uint64_t gap = destination - source;
    for (uint64_t left = gap; left > 0;) {
        uint32_t count = left < kShiftBlock ? uint32_t(left) : kShiftBlock;
        if ((result = WriteExact(file, block, count)) != kFltSuccess) return result;
        left -= count;
    }

    uint64_t readAt = length;
    uint64_t writeAt = length + gap;
    while (readAt > source) {
        uint64_t tail = readAt - source;
        uint32_t count = tail < kShiftBlock ? uint32_t(tail) : kShiftBlock;
        readAt -= count;
        writeAt -= count;
        if ((result = SeekTo(file, readAt)) != kFltSuccess) return result;
        if ((result = ReadExact(file, block, count)) != kFltSuccess) return result;
        if ((result = SeekTo(file, writeAt)) != kFltSuccess) return result;
        if ((result = WriteExact(file, block, count)) != kFltSuccess) return result;
    }
    return kFltSuccess;
}

} // namespace

int32_t FrameOffset(int32_t file, const FlicHeader* header, int32_t n, uint64_t* offset) {
    uint64_t at = header->firstFrameOffset ? header->firstFrameOffset : kFlicHeaderSize;
    *offset = at;
    if (n <= 0) return kFltSuccess;

    int64_t saved = CurrentPosition(file);
    if (saved < 0) return kFltErrSeek;
    int32_t result = SeekTo(file, at);
    if (result != kFltSuccess) return result;
    for (int32_t i = 0; i < n; ++i) {
        FrameHeader frame;
        if ((result = ReadExact(file, &frame, sizeof frame)) != kFltSuccess) return result;
        // An undersized frame would send the walk backwards or nowhere.
        if (frame.size < kFrameHeaderSize) return kFltErrFormat;
        at += frame.size;
        *offset = at;
        if ((result = SeekTo(file, at)) != kFltSuccess) return result;
    }
    return SeekTo(file, uint64_t(saved));
}

int32_t ShiftTail(int32_t file, uint64_t source, uint64_t destination) {
    if (source == destination) return kFltSuccess;
    return source > destination ? ShiftTowardStart(file, source, destination)
                                : ShiftTowardEnd(file, source, destination);
}
