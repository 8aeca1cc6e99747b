// Declarations shared by the kernel's source files; not part of the interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kern/Kernel.h"
#include "kern/KernelTesting.h" // KernOperation, the kinds of counted operation

namespace kern {

// --- Test controls (Testing.cpp) ----------------------------------------------
// The testing kernel, built with KERN_TESTING, counts every operation, fails
// one when a test asks (KernelTesting.h) and records every live block with
// its tag and line. The release kernel does none of this: there the calls
// below are empty and the compiler drops them from every path.
enum class BlockKind : int32_t { kMemory, kData, kBitmap };

#if defined(KERN_TESTING)
// Counts one operation of the kind and says whether an injected fault makes
// it fail; for a failing bitmap operation, `code` receives the result to
// return.
bool OperationFails(KernOperation kind, int32_t* code = nullptr);
// Records a new block; false when the record cannot be made, and the block
// must then be given back.
bool RecordBlock(const void* block, size_t bytes, int32_t line, const char* tag, BlockKind kind);
// Forgets a block before it is freed; false, with a message, for one that is
// not live (not the kernel's, or freed already), which must not be freed.
bool ForgetBlock(const void* block, int32_t line, const char* tag);
// Handles open now (File.cpp).
int32_t OpenHandles();
#else
inline bool OperationFails(KernOperation, int32_t* = nullptr) { return false; }
inline bool RecordBlock(const void*, size_t, int32_t, const char*, BlockKind) { return true; }
inline bool ForgetBlock(const void*, int32_t, const char*) { return true; }
#endif

// --- Memory blocks (Memory.cpp) ------------------------------------------------
// A zero-filled block of at least one byte, and its release.
void* AllocateBlock(size_t bytes, int32_t line, const char* tag, BlockKind kind);
void FreeBlock(void* block, int32_t line, const char* tag);
// The same for a block that starts on `alignment` (a power of two, at
// least alignof(std::max_align_t)); released by FreeAlignedBlock only.
void* AllocateAlignedBlock(size_t bytes, size_t alignment, int32_t line, const char* tag,
                           BlockKind kind);
void FreeAlignedBlock(void* block, int32_t line, const char* tag);

// --- Bitmap storage (Bitmap.cpp) -------------------------------------------------
constexpr int64_t kMaxPixelStorage = int64_t(1) << 30;

inline bool IsRecord(const BitmapRecord* bitmap) {
    return bitmap && bitmap->recordSize == sizeof(BitmapRecord);
}
inline bool HasStorage(const BitmapRecord* bitmap) {
    return (bitmap->flags & kBitmapStorageAllocated) && bitmap->pixels;
}
inline uint8_t* RowAt(const BitmapRecord* bitmap, int64_t row) {
    return bitmap->pixels + row * bitmap->bytesPerLine;
}
// Bytes per line of a bitmap of that size and depth, or kKernBadArgument
// for a negative size, an unknown depth or storage above the limit.
int32_t DescribeRows(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t* bytesPerLine);
// Zero-filled pixel storage of bytesPerLine × height bytes (at least one).
uint8_t* AllocatePixels(int32_t bytesPerLine, int32_t height);
void FreePixels(uint8_t* pixels);
// Releases the record's storage, when allocated, and installs `pixels`.
void ReplacePixels(BitmapRecord* bitmap, uint8_t* pixels);

} // namespace kern
