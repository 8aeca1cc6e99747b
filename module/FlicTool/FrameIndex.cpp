// Frame lookup by walking frame sizes or in the index of one walk, and
// moving a file's tail in place.
#include "FlicTool/Frames.h"

namespace {

// Tails move in blocks of up to 1 MiB: few transfers, and memory bounded
// whatever the file's length.
constexpr uint64_t kShiftBlock = 1u << 20;

// A block buffer large enough for `bytes`, but never above kShiftBlock.
uint8_t* AllocateBlock(uint64_t bytes, uint32_t* size) {
    *size = uint32_t(bytes < kShiftBlock ? (bytes > 0 ? bytes : 1) : kShiftBlock);
    return static_cast<uint8_t*>(kernMemAlloc(*size, 1, __LINE__, FLIC_TOOL_TAG));
}

void FreeBlock(uint8_t* block) { kernMemFree(block, __LINE__, FLIC_TOOL_TAG); }

// Moves the tail toward the start, front to back, then cuts the file at
// the end of the moved data.
int32_t ShiftTowardStart(int32_t file, uint64_t source, uint64_t destination, uint8_t* block,
                         uint32_t blockSize, uint64_t length) {
    int32_t result = kFltSuccess;
    uint64_t remaining = source < length ? length - source : 0;
    while (remaining > 0) {
        uint32_t count = remaining < blockSize ? uint32_t(remaining) : blockSize;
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
int32_t ShiftTowardEnd(int32_t file, uint64_t source, uint64_t destination, uint8_t* block,
                       uint32_t blockSize, uint64_t length) {
    int32_t result = kFltSuccess;
    const uint64_t gap = destination - source;
    kernMemSet(block, 0, blockSize);
    for (uint64_t left = gap; left > 0;) {
        uint32_t count = left < blockSize ? uint32_t(left) : blockSize;
        if ((result = WriteExact(file, block, count)) != kFltSuccess) return result;
        left -= count;
    }

    uint64_t readAt = length;
    uint64_t writeAt = length + gap;
    while (readAt > source) {
        uint64_t tail = readAt - source;
        uint32_t count = tail < blockSize ? uint32_t(tail) : blockSize;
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
    // Every chunk counts as a frame, whatever its type: the walk steps over
    // each by its size.
    const uint64_t firstFrame = at;
    for (int32_t i = 0; i < n; ++i) {
        FrameReader frame;
        int32_t result = OpenFrame(file, at, firstFrame, &frame);
        if (result != kFltSuccess) return result;
        at = frame.end;
        *offset = at;
    }
    return SeekTo(file, uint64_t(saved));
}

int32_t IndexedFrameStart(const FrameIndex* index, uint32_t n, uint64_t* start) {
    if (n >= index->count) return kFltErrFormat;
    *start = index->starts[n];
    return kFltSuccess;
}

void ReleaseFrameIndex(FrameIndex* index) {
    kernMemFree(index->starts, __LINE__, FLIC_TOOL_TAG);
    *index = FrameIndex{};
}

int32_t ShiftTail(int32_t file, uint64_t source, uint64_t destination) {
    if (source == destination) return kFltSuccess;
    uint64_t length = 0;
    int32_t result = FileLength(file, &length);
    if (result != kFltSuccess) return result;
    const uint64_t tail = source < length ? length - source : 0;
    const uint64_t gap = destination > source ? destination - source : 0;
    uint32_t blockSize = 0;
    uint8_t* block = AllocateBlock(tail > gap ? tail : gap, &blockSize);
    if (!block) return kFltErrMemory;
    result = source > destination
                 ? ShiftTowardStart(file, source, destination, block, blockSize, length)
                 : ShiftTowardEnd(file, source, destination, block, blockSize, length);
    FreeBlock(block);
    return result;
}

int32_t CutFileAt(int32_t file, uint64_t end) {
    uint64_t length = 0;
    int32_t result = FileLength(file, &length);
    if (result != kFltSuccess) return result;
    return length > end ? ShiftTail(file, length, end) : kFltSuccess;
}
