// Memory: zero-filled blocks for callers, and the pixel storage of bitmaps,
// which starts on a boundary. The testing kernel records every live block
// (RecordBlock), so that tests can count and list what is still held.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "KernelInternal.h"

namespace {

void* CountedAllocate(size_t elementSize, size_t count, int32_t line, const char* tag,
                      kern::BlockKind kind) {
    if (kern::OperationFails(kKernOpAllocate)) return nullptr;
    size_t bytes = 0;
    if (__builtin_mul_overflow(elementSize, count, &bytes)) return nullptr;
    return kern::AllocateBlock(bytes, line, tag, kind);
}

} // namespace

namespace kern {

void* AllocateBlock(size_t bytes, int32_t line, const char* tag, BlockKind kind) {
    // No block can be larger than the largest pointer difference.
    if (bytes > size_t(PTRDIFF_MAX)) return nullptr;
    void* block = std::calloc(1, std::max<size_t>(bytes, 1));
    if (!block) return nullptr;
    if (!RecordBlock(block, bytes, line, tag, kind)) {
        std::free(block);
        return nullptr;
    }
    return block;
}

void FreeBlock(void* block, int32_t line, const char* tag) {
    if (block && ForgetBlock(block, line, tag)) std::free(block);
}

void* AllocateAlignedBlock(size_t bytes, size_t alignment, int32_t line, const char* tag,
                           BlockKind kind) {
    if (bytes > size_t(PTRDIFF_MAX) - alignment) return nullptr;
    // The block lies inside an ordinary one of `alignment` more bytes, whose
    // start is kept in the word before the block, rather than coming from
    // aligned_alloc: the allocator trims aligned blocks to their size, so a
    // freed one never holds the next request of the same size and
    // alignment, and blocks of a page or more allocated and freed again and
    // again would each take new memory. The ordinary block starts on
    // alignof(std::max_align_t), so the first boundary past that word lies at
    // most `alignment` bytes in.
    auto* start = static_cast<uint8_t*>(std::calloc(1, bytes + alignment));
    if (!start) return nullptr;
    const uintptr_t past = reinterpret_cast<uintptr_t>(start) + sizeof start;
    uint8_t* block = start + sizeof start + (alignment - past % alignment) % alignment;
    std::memcpy(block - sizeof start, &start, sizeof start);
    if (!RecordBlock(block, bytes, line, tag, kind)) {
        std::free(start);
        return nullptr;
    }
    return block;
}

void FreeAlignedBlock(void* block, int32_t line, const char* tag) {
    if (!block || !ForgetBlock(block, line, tag)) return;
    void* start = nullptr;
    std::memcpy(&start, static_cast<uint8_t*>(block) - sizeof start, sizeof start);
    std::free(start);
}

} // namespace kern

extern "C" {

KERN_API void* kernMemAlloc(size_t elementSize, size_t count, int32_t line, const char* tag) {
    return CountedAllocate(elementSize, count, line, tag, kern::BlockKind::kMemory);
}

KERN_API void kernMemFree(void* block, int32_t line, const char* tag) {
    kern::FreeBlock(block, line, tag);
}

KERN_API void* kernDataAlloc(size_t elementSize, size_t count, int32_t line, const char* tag) {
    return CountedAllocate(elementSize, count, line, tag, kern::BlockKind::kData);
}

KERN_API void kernDataFree(void* block, int32_t line, const char* tag) {
    kern::FreeBlock(block, line, tag);
}

KERN_API void kernMemSet(void* block, int32_t value, size_t count) {
    if (count) std::memset(block, value, count);
}

KERN_API void kernMemCopy(void* destination, const void* source, size_t count) {
    // memmove, so the two ranges may overlap.
    if (count) std::memmove(destination, source, count);
}

} // extern "C"
