// Thin wrappers over the kernel's file and row operations that turn short
// transfers into the module's result codes.
#include "FlicTool.h"

int32_t ReadExact(int32_t file, void* buffer, uint32_t count) {
    return kernFileRead(file, buffer, count) == int64_t(count) ? kFltSuccess : kFltErrRead;
}

int32_t WriteExact(int32_t file, const void* buffer, uint32_t count) {
    return kernFileWrite(file, buffer, count) == int64_t(count) ? kFltSuccess : kFltErrWrite;
}

int32_t SeekTo(int32_t file, uint64_t offset) {
    if (offset > uint64_t(INT64_MAX)) return kFltErrSeek;
    return kernFileSeek(file, int64_t(offset), kKernSeekSet) == int64_t(offset) ? kFltSuccess
                                                                                 : kFltErrSeek;
}

int32_t SeekBy(int32_t file, int64_t delta) {
    return kernFileSeek(file, delta, kKernSeekCurrent) >= 0 ? kFltSuccess : kFltErrSeek;
}

int64_t CurrentPosition(int32_t file) { return kernFileSeek(file, 0, kKernSeekCurrent); }

int32_t FileLength(int32_t file, uint64_t* length) {
    const int64_t end = kernFileSeek(file, 0, kKernSeekEnd);
    if (end < 0) return kFltErrSeek;
    *length = uint64_t(end);
    return kFltSuccess;
}

int32_t ReadFlicHeader(int32_t file, FlicHeader* header) {
    int32_t result = SeekTo(file, 0);
    if (result != kFltSuccess) return result;
    return ReadExact(file, header, sizeof(FlicHeader));
}

int32_t GetRow(const BitmapRecord* bitmap, void* buffer, int32_t row, int32_t bytes) {
    int32_t count = kernBitmapGetRow(bitmap, buffer, row, bytes);
    if (count == bytes) return kFltSuccess;
    return count < 0 ? count : kFltErrRead;
}

int32_t PutRow(BitmapRecord* bitmap, const void* buffer, int32_t row, int32_t bytes) {
    int32_t count = kernBitmapPutRow(bitmap, buffer, row, bytes);
    if (count == bytes) return kFltSuccess;
    return count < 0 ? count : kFltErrWrite;
}

void FreeBitmapRecord(BitmapRecord* bitmap, int32_t line, const char* tag) {
    if (!bitmap) return;
    if (bitmap->flags & kBitmapStorageAllocated) kernBitmapFree(bitmap);
    kernMemFree(bitmap, line, tag);
}
