// Bitmap records: description, pixel storage, rows, palettes, access counts.
#include <algorithm>
#include <cstring>

#include "KernelInternal.h"

namespace {

constexpr const char* kBitmapTag = "kern\\Bitmap";
constexpr size_t kPixelPage = 4096;

// A depth outside this list, such as 16, makes DescribeRows give kKernBadArgument, so neither Init
// nor Allocate accepts it.
bool KnownDepth(int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1: case 4: case 8: case 24: case 32: return true;
    default: return false;
    }
}

// True when an injected fault is due, with its result in `code`. Entry points call this before
// they look at their arguments, so a faulted call leaves the record as it was.
bool BitmapFault(int32_t* code) { return kern::OperationFails(kKernOpBitmap, code); }

// Writes nothing until the size and depth have passed DescribeRows, so a refused call keeps the
// old description. The frame delay is the one field left untouched.
int32_t Describe(BitmapRecord* bitmap, int32_t width, int32_t height, int32_t bitsPerPixel) {
    int32_t bytesPerLine = 0;
    int32_t described = kern::DescribeRows(width, height, bitsPerPixel, &bytesPerLine);
    if (described != 1) return described;
    bitmap->recordSize = sizeof(BitmapRecord);
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bitsPerPixel = bitsPerPixel;
    bitmap->bytesPerLine = bytesPerLine;
    // Clearing the flag here and the pointer below forgets storage without freeing it, so callers
    // must first make sure that the record holds none.
    bitmap->flags = 0;
    bitmap->viewPerspective = kViewTopDown;
    bitmap->order = 1;
    bitmap->pixels = nullptr;
    std::memset(bitmap->palette, 0, sizeof(bitmap->palette));
    // Gives 2, 16 or 256 entries for 1, 4 or 8 bits; 24 and 32-bit bitmaps have no palette.
    bitmap->paletteCount = bitsPerPixel <= 8 ? 1 << bitsPerPixel : 0;
    bitmap->accessCount = 0;
    bitmap->memoryKind = 0;
    return 1;
}

// A record whose storage must not be overwritten without being released.
bool HoldsStorage(const BitmapRecord* bitmap) {
    return kern::IsRecord(bitmap) && (bitmap->flags & kBitmapStorageAllocated);
}

int32_t Init(BitmapRecord* bitmap, uint32_t recordSize, int32_t width, int32_t height,
             int32_t bitsPerPixel) {
    if (!bitmap || recordSize != sizeof(BitmapRecord)) return kKernBadArgument;
    // Must come before Describe, which would drop the only pointer to the pixels. A record passes
    // again after kernBitmapFree, since that clears the flag.
    if (HoldsStorage(bitmap)) return kKernStorageInUse;
    return Describe(bitmap, width, height, bitsPerPixel);
}

int32_t Allocate(BitmapRecord* bitmap, int32_t memoryKind) {
    if (!kern::IsRecord(bitmap)) return kKernBadArgument;
    int32_t bytesPerLine = 0;
    // The fields are open to the host, so the row size is worked out again and must match the
    // stored one; otherwise row operations, which trust bytesPerLine, could run past the block.
    int32_t described =
        kern::DescribeRows(bitmap->width, bitmap->height, bitmap->bitsPerPixel, &bytesPerLine);
    if (described != 1) return described;
    if (bitmap->bytesPerLine != bytesPerLine) return kKernBadArgument;
    uint8_t* pixels = kern::AllocatePixels(bytesPerLine, bitmap->height);
    if (!pixels) return kKernOutOfMemory;
    // Old storage goes only now that the new block exists, so running out of memory leaves the
    // previous pixels in place.
    kern::ReplacePixels(bitmap, pixels);
    bitmap->memoryKind = memoryKind;
    return 1;
}

// Entries from `count` to 255 end up zero. The caller has checked that count lies in 0 to 256.
void SetPalette(BitmapRecord* bitmap, const uint8_t* entries, int32_t count) {
    std::memset(bitmap->palette, 0, sizeof(bitmap->palette));
    if (count > 0) std::memcpy(bitmap->palette, entries, size_t(count) * 4);
    bitmap->paletteCount = count;
}

// Checks shared by row reads and writes.
int32_t CheckRow(const BitmapRecord* bitmap, const void* buffer, int32_t row, int32_t bytes) {
    if (!kern::IsRecord(bitmap)) return kKernBadArgument;
    if (!kern::HasStorage(bitmap)) return kKernNoStorage;
    if (row < 0 || row >= bitmap->height) return kKernRowOutOfRange;
    // A row may be moved with its padding, up to bytesPerLine. A null buffer is accepted only for
    // 0 bytes, and the row operation then returns 0.
    if (bytes < 0 || bytes > bitmap->bytesPerLine || (bytes > 0 && !buffer))
        return kKernBadArgument;
    return 1;
}

} // namespace

namespace kern {

int32_t DescribeRows(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t* bytesPerLine) {
    if (width < 0 || height < 0 || !KnownDepth(bitsPerPixel)) return kKernBadArgument;
    // Rounds the row's bits up to whole 32-bit words. At 24 bits and width 5 that is 120 + 31 =
    // 151, 151 / 32 = 4 words, so 16 bytes: 15 of pixels and 1 of padding.
    int64_t rowBytes = (int64_t(bitsPerPixel) * width + 31) / 32 * 4;
    // The row is bounded before it is multiplied: a row can reach about 2^33 bytes, and that times
    // a height near 2^31 would overflow 64 bits. The first test also holds the row to the limit
    // when the height is 0.
    if (rowBytes > kMaxPixelStorage || rowBytes * height > kMaxPixelStorage)
        return kKernBadArgument;
    *bytesPerLine = int32_t(rowBytes);
    return 1;
}

uint8_t* AllocatePixels(int32_t bytesPerLine, int32_t height) {
    size_t bytes = size_t(bytesPerLine) * size_t(height);
    // Storage of a page or more starts on a page, so that where its rows
    // fall against other buffers (the file window, a host's page) is the
    // same whatever was allocated before it: copies between them run at
    // one speed.
    const size_t alignment = bytes >= kPixelPage ? kPixelPage : 64;
    return static_cast<uint8_t*>(
        AllocateAlignedBlock(bytes, alignment, __LINE__, kBitmapTag, BlockKind::kBitmap));
}

void FreePixels(uint8_t* pixels) { FreeAlignedBlock(pixels, __LINE__, kBitmapTag); }

// Takes ownership of `pixels`; null just releases the old storage. The flag, not the pointer,
// decides whether there is something to free. Size and depth stay, so a freed record can be
// allocated again.
void ReplacePixels(BitmapRecord* bitmap, uint8_t* pixels) {
    if (bitmap->flags & kBitmapStorageAllocated) FreePixels(bitmap->pixels);
    bitmap->pixels = pixels;
    if (pixels)
        bitmap->flags |= kBitmapStorageAllocated;
    else
        bitmap->flags &= ~kBitmapStorageAllocated;
}

} // namespace kern

extern "C" {

KERN_API int32_t kernBitmapInit(BitmapRecord* bitmap, uint32_t recordSize, int32_t width,
                                int32_t height, int32_t bitsPerPixel) {
    if (int32_t fault; BitmapFault(&fault)) return fault;
    return Init(bitmap, recordSize, width, height, bitsPerPixel);
}

KERN_API int32_t kernBitmapAllocate(BitmapRecord* bitmap, int32_t memoryKind) {
    if (int32_t fault; BitmapFault(&fault)) return fault;
    return Allocate(bitmap, memoryKind);
}

// Releasing storage is never a fault point: a free that could fail would
// leave storage that no caller can recover.
KERN_API int32_t kernBitmapFree(BitmapRecord* bitmap) {
    if (!kern::IsRecord(bitmap)) return kKernBadArgument;
    kern::ReplacePixels(bitmap, nullptr);
    return 1;
}

KERN_API int32_t kernBitmapCreate(BitmapRecord* bitmap, uint32_t recordSize, int32_t memoryKind,
                                  int32_t width, int32_t height, int32_t bitsPerPixel,
                                  int32_t order, const uint8_t* palette, int32_t viewPerspective,
                                  int32_t, int32_t) {
    if (int32_t fault; BitmapFault(&fault)) return fault;
    // Uses the internal steps rather than kernBitmapInit and kernBitmapAllocate, so that one
    // create passes a single fault point.
    int32_t result = Init(bitmap, recordSize, width, height, bitsPerPixel);
    if (result != 1) return result;
    result = Allocate(bitmap, memoryKind);
    // The record stays described but without storage, so a later allocate or init can still use
    // it.
    if (result != 1) return result;
    // All 256 entries are taken whatever the depth, and paletteCount becomes 256 even for a 4-bit
    // bitmap.
    if (palette) SetPalette(bitmap, palette, 256);
    // Set last because Describe resets the order to 1 and the view to top-down.
    bitmap->order = order;
    bitmap->viewPerspective = viewPerspective;
    return 1;
}

KERN_API int32_t kernBitmapCopy(BitmapRecord* destination, const BitmapRecord* source,
                                uint32_t recordSize) {
    if (int32_t fault; BitmapFault(&fault)) return fault;
    if (!destination || recordSize != sizeof(BitmapRecord) || !kern::IsRecord(source))
        return kKernBadArgument;
    if (!kern::HasStorage(source)) return kKernNoStorage;
    if (destination == source) return 1;
    // The new block is allocated and filled before the destination is touched, so a failure leaves
    // the destination intact.
    uint8_t* pixels = kern::AllocatePixels(source->bytesPerLine, source->height);
    if (!pixels) return kKernOutOfMemory;
    std::memcpy(pixels, source->pixels, size_t(source->bytesPerLine) * size_t(source->height));
    // The assignment below overwrites the destination's pointer, so its old storage has to be
    // released first.
    if (HoldsStorage(destination)) kern::ReplacePixels(destination, nullptr);
    uint32_t frameDelay = destination->frameDelay;
    // Accesses open on the destination stay counted, so their releases still match; a destination
    // that was not yet a record starts at 0.
    int32_t accessCount = kern::IsRecord(destination) ? destination->accessCount : 0;
    *destination = *source;
    destination->frameDelay = frameDelay;
    destination->accessCount = accessCount;
    // The assignment also copied the source's flag and pixel pointer. Without this reset,
    // ReplacePixels would free the source's storage.
    destination->flags = 0;
    kern::ReplacePixels(destination, pixels);
    return 1;
}

KERN_API int32_t kernBitmapCopyInfo(BitmapRecord* destination, const BitmapRecord* source) {
    if (int32_t fault; BitmapFault(&fault)) return fault;
    if (!kern::IsRecord(destination) || !kern::IsRecord(source)) return kKernBadArgument;
    // Storage sized for the old description must not be read as a larger one.
    if (HoldsStorage(destination) &&
        int64_t(source->bytesPerLine) * source->height >
            int64_t(destination->bytesPerLine) * destination->height)
        return kKernStorageInUse;
    // Storage, flags and access count stay as they are. The size check above goes by the current
    // description: 100 × 50 at 8 bits (5000 bytes) can become 40 × 100 (4000 bytes), but is then
    // held to 4000.
    destination->width = source->width;
    destination->height = source->height;
    destination->bitsPerPixel = source->bitsPerPixel;
    destination->bytesPerLine = source->bytesPerLine;
    destination->order = source->order;
    destination->viewPerspective = source->viewPerspective;
    std::memcpy(destination->palette, source->palette, sizeof(destination->palette));
    destination->paletteCount = source->paletteCount;
    return 1;
}

KERN_API int32_t kernBitmapAccess(BitmapRecord* bitmap, int32_t) {
    if (int32_t fault; BitmapFault(&fault)) return fault;
    if (!kern::IsRecord(bitmap)) return kKernBadArgument;
    if (!kern::HasStorage(bitmap)) return kKernNoStorage;
    // Accesses nest, and each needs its own release. The mode is ignored.
    ++bitmap->accessCount;
    return 1;
}

KERN_API int32_t kernBitmapRelease(BitmapRecord* bitmap, int32_t, int32_t status) {
    if (int32_t fault; BitmapFault(&fault)) return fault;
    if (!kern::IsRecord(bitmap)) return kKernBadArgument;
    if (bitmap->accessCount <= 0) return kKernNotAccessed;
    --bitmap->accessCount;
    // Handing the status back lets a caller end its access and return its own result in one step.
    // Storage is not required, so an access can still be ended after kernBitmapFree.
    return status;
}

KERN_API int32_t kernBitmapGetRow(const BitmapRecord* bitmap, void* buffer, int32_t row,
                                  int32_t bytes) {
    if (int32_t fault; BitmapFault(&fault)) return fault;
    int32_t checked = CheckRow(bitmap, buffer, row, bytes);
    if (checked != 1) return checked;
    // Rows are in storage order; the view perspective is not applied, so row 0 of a bottom-up
    // bitmap is its lowest line.
    if (bytes > 0) std::memcpy(buffer, kern::RowAt(bitmap, row), size_t(bytes));
    return bytes;
}

KERN_API int32_t kernBitmapPutRow(BitmapRecord* bitmap, const void* buffer, int32_t row,
                                  int32_t bytes) {
    if (int32_t fault; BitmapFault(&fault)) return fault;
    int32_t checked = CheckRow(bitmap, buffer, row, bytes);
    if (checked != 1) return checked;
    // Bytes of the row beyond `bytes` keep their earlier contents.
    if (bytes > 0) std::memcpy(kern::RowAt(bitmap, row), buffer, size_t(bytes));
    return bytes;
}

KERN_API int32_t kernBitmapRows(BitmapRecord* bitmap, int32_t bytes, KernBitmapRows* rows) {
    if (int32_t fault; BitmapFault(&fault)) return fault;
    if (!kern::IsRecord(bitmap) || !rows) return kKernBadArgument;
    if (!kern::HasStorage(bitmap)) return kKernNoStorage;
    if (bytes < 0 || bytes > bitmap->bytesPerLine) return kKernBadArgument;
    *rows = KernBitmapRows{bitmap->pixels, bitmap->bytesPerLine, bitmap->height, bytes};
    return 1;
}

KERN_API int32_t kernBitmapSetPalette(BitmapRecord* bitmap, const uint8_t* entries,
                                      int32_t count) {
    if (int32_t fault; BitmapFault(&fault)) return fault;
    if (!kern::IsRecord(bitmap) || count < 0 || count > 256 || (count > 0 && !entries))
        return kKernBadArgument;
    // A count of 0 is valid and clears the whole table.
    SetPalette(bitmap, entries, count);
    return 1;
}

KERN_API int32_t kernBitmapFinishStamp(BitmapRecord* bitmap) {
    if (int32_t fault; BitmapFault(&fault)) return fault;
    if (!kern::IsRecord(bitmap)) return kKernBadArgument;
    if (!kern::HasStorage(bitmap)) return kKernNoStorage;
    if (bitmap->viewPerspective != kViewBottomUp) return 1;
    // Swaps whole rows, padding included, from both ends inwards. With height 5 it swaps 0 with 4
    // and 1 with 3, and row 2 stays; with height 0 bottom starts at -1 and nothing runs.
    for (int64_t top = 0, bottom = bitmap->height - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(kern::RowAt(bitmap, top), kern::RowAt(bitmap, top) + bitmap->bytesPerLine,
                         kern::RowAt(bitmap, bottom));
    // Recording the new direction makes a second call return without flipping the rows back.
    bitmap->viewPerspective = kViewTopDown;
    return 1;
}

} // extern "C"
