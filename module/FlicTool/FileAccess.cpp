// Thin wrappers over the kernel's file and row operations that turn short
// transfers into the module's result codes.
#include <algorithm>

#include "FlicTool/FileAccess.h"

// A failed transfer and a short one both miss the equality, so the kernel's own error code is not
// passed on.
int32_t ReadExact(int32_t file, void* buffer, uint32_t count) {
    return kernFileRead(file, buffer, count) == int64_t(count) ? kFltSuccess : kFltErrRead;
}

int32_t WriteExact(int32_t file, const void* buffer, uint32_t count) {
    return kernFileWrite(file, buffer, count) == int64_t(count) ? kFltSuccess : kFltErrWrite;
}

int32_t SeekTo(int32_t file, uint64_t offset) {
    // Past INT64_MAX the cast below would turn the offset negative.
    if (offset > uint64_t(INT64_MAX)) return kFltErrSeek;
    return kernFileSeek(file, int64_t(offset), kKernSeekSet) == int64_t(offset) ? kFltSuccess
                                                                                 : kFltErrSeek;
}

int32_t SeekBy(int32_t file, int64_t delta) {
    return kernFileSeek(file, delta, kKernSeekCurrent) >= 0 ? kFltSuccess : kFltErrSeek;
}

int64_t CurrentPosition(int32_t file) { return kernFileSeek(file, 0, kKernSeekCurrent); }

// Leaves the position at the end of the file; ShiftTowardEnd appends its gap there without a seek
// of its own. On failure `length` is not written.
int32_t FileLength(int32_t file, uint64_t* length) {
    const int64_t end = kernFileSeek(file, 0, kKernSeekEnd);
    if (end < 0) return kFltErrSeek;
    *length = uint64_t(end);
    return kFltSuccess;
}

int32_t ReadAt(int32_t file, uint64_t offset, void* buffer, uint32_t count) {
    int32_t result = SeekTo(file, offset);
    return result == kFltSuccess ? ReadExact(file, buffer, count) : result;
}

int32_t ReadFlicHeader(int32_t file, FlicHeader* header) {
    return ReadAt(file, 0, header, sizeof(FlicHeader));
}

int32_t GetRow(const BitmapRecord* bitmap, void* buffer, int32_t row, int32_t bytes) {
    int32_t count = kernBitmapGetRow(bitmap, buffer, row, bytes);
    if (count == bytes) return kFltSuccess;
    // A negative count is the kernel's own code and goes up unchanged; a short but non-negative
    // one becomes the read error.
    return count < 0 ? count : kFltErrRead;
}

int32_t PutRow(BitmapRecord* bitmap, const void* buffer, int32_t row, int32_t bytes) {
    int32_t count = kernBitmapPutRow(bitmap, buffer, row, bytes);
    if (count == bytes) return kFltSuccess;
    return count < 0 ? count : kFltErrWrite;
}

void FreeBitmapRecord(BitmapRecord* bitmap, int32_t line, const char* tag) {
    if (!bitmap) return;
    // Storage goes first, since the flags and the storage are reached through the record freed
    // next.
    if (bitmap->flags & kBitmapStorageAllocated) kernBitmapFree(bitmap);
    kernMemFree(bitmap, line, tag);
}

int32_t LendMore(BodyReader* body, uint32_t count) {
    const uint64_t kept = uint64_t(body->end - body->at);
    if (kept + body->unlent < count) return kFltErrRead;
    // The bytes not taken yet are lent again, at the start of the new span.
    if (kept > 0) {
        // The file stands at the end of the last span, so stepping back by `kept` makes the new
        // span start at the byte at `at`.
        int32_t result = SeekBy(body->file, -int64_t(kept));
        if (result != kFltSuccess) return result;
    }
    const uint64_t wanted = std::min<uint64_t>(kept + body->unlent, kKernLendLimit);
    const uint8_t* span = nullptr;
    int64_t lent = kernFileLend(body->file, int64_t(wanted), &span);
    // A failed lend counts as an empty one, so it marks the body cut below.
    if (lent < 0) lent = 0;
    body->at = span;
    body->end = span + lent;
    // A short lend means the file ends (or cannot be read) inside the body:
    // the bytes lent are all there is.
    const bool cut = uint64_t(lent) != wanted;
    // With 3 bytes kept, 500 unlent and `wanted` capped at 400, 103 stay unlent. After a cut
    // nothing more can come, so BodyLeft counts just the bytes in hand.
    body->unlent = cut ? 0 : kept + body->unlent - wanted;
    body->cut = body->cut || cut;
    return uint64_t(lent) >= count ? kFltSuccess : kFltErrRead;
}

int32_t CloseBody(BodyReader* body) {
    // Before the first Need both pointers are null, so this is 0 and the file is not touched.
    const int64_t untaken = int64_t(body->end - body->at);
    return untaken > 0 ? SeekBy(body->file, -untaken) : kFltSuccess;
}

bool SameIdentity(const KernFileIdentity& a, const KernFileIdentity& b) {
    // Device and inode alone would still match after a rewrite in place; size and times tell the
    // versions apart.
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modifiedNs == b.modifiedNs && a.changedNs == b.changedNs;
}
