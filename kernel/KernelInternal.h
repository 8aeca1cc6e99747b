// Declarations shared by the kernel's source files; not part of the interface.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "kern/Kernel.h"
#include "kern/KernelTesting.h"

namespace kern {

// --- Operation counting and injected faults (Testing.cpp) --------------------
struct PendingFault {
    std::atomic<int64_t> remaining{0}; // operations until the fault fires; 0: none
    std::atomic<int32_t> code{0};
};
extern PendingFault gFaults[kKernOpCount] __attribute__((visibility("hidden")));
bool CountDownFault(KernOperation kind, int32_t* code);

// Whether an injected fault makes this operation fail; for a failing bitmap
// operation, `code` receives the result to return. Inline, as it sits on
// the path of every one-byte read.
inline bool FaultFires(KernOperation kind, int32_t* code = nullptr) {
    return gFaults[kind].remaining.load(std::memory_order_relaxed) > 0 && CountDownFault(kind, code);
}
// Counts one operation of the kind, then asks FaultFires. Reads, writes and
// seeks are counted on their handle instead (File.cpp).
bool OperationFails(KernOperation kind, int32_t* code = nullptr);
inline bool IsFileOperation(KernOperation kind) {
    return kind == kKernOpRead || kind == kKernOpWrite || kind == kKernOpSeek;
}

// --- Tracked memory (Memory.cpp) ----------------------------------------------
enum class BlockKind : int32_t { kMemory, kData, kBitmap };
// A zero-filled block of at least one byte, recorded with its tag and line.
// `alignment` (a power of two) is where the block starts.
void* AllocateTracked(size_t bytes, int32_t line, const char* tag, BlockKind kind,
                      size_t alignment = alignof(std::max_align_t));
void FreeTracked(void* block, int32_t line, const char* tag);
int64_t LiveBlocks(const char* tag);
void ListBlocks(FILE* stream);

// --- Files (File.cpp) -------------------------------------------------------------
int32_t OpenHandles();
// Reads, writes or seeks made since the library was loaded.
int64_t FileOperations(KernOperation kind);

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
