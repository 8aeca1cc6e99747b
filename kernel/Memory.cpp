// Tagged memory: every live block is recorded with its tag, line and size so
// that tests can count and list what is still held.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "KernelInternal.h"

namespace {

struct BlockInfo {
    void* start; // what the allocator returned, where an aligned block lies inside it
    size_t size;
    int32_t line;
    kern::BlockKind kind;
    std::string tag;
};

std::mutex gBlocksMutex;
std::unordered_map<void*, BlockInfo>& Blocks() {
    static auto* blocks = new std::unordered_map<void*, BlockInfo>; // outlives static destructors
    return *blocks;
}

const char* KindName(kern::BlockKind kind) {
    switch (kind) {
    case kern::BlockKind::kMemory: return "memory";
    case kern::BlockKind::kData: return "data";
    case kern::BlockKind::kBitmap: return "bitmap";
    }
    return "?";
}

void* CountedAllocate(size_t elementSize, size_t count, int32_t line, const char* tag,
                      kern::BlockKind kind) {
    if (kern::OperationFails(kKernOpAllocate)) return nullptr;
    size_t bytes = 0;
    if (__builtin_mul_overflow(elementSize, count, &bytes)) return nullptr;
    return kern::AllocateTracked(bytes, line, tag, kind);
}

} // namespace

namespace kern {

void* AllocateTracked(size_t bytes, int32_t line, const char* tag, BlockKind kind,
                      size_t alignment) {
    // No block can be larger than the largest pointer difference.
    if (bytes > size_t(PTRDIFF_MAX) - alignment) return nullptr;
    // An aligned block lies inside an ordinary one of `alignment` more
    // bytes, rather than coming from aligned_alloc: the allocator trims
    // aligned blocks to their size, so a freed one never holds the next
    // request of the same size and alignment, and blocks of a page or more
    // allocated and freed again and again would each take new memory.
    const size_t slack = alignment > alignof(std::max_align_t) ? alignment : 0;
    void* start = std::calloc(1, std::max<size_t>(bytes + slack, 1));
    if (!start) return nullptr;
    void* block = start;
    if (slack) {
        const auto address = reinterpret_cast<uintptr_t>(start);
        block = static_cast<uint8_t*>(start) + ((alignment - address % alignment) % alignment);
    }
    try {
        std::lock_guard<std::mutex> lock(gBlocksMutex);
        Blocks().emplace(block, BlockInfo{start, bytes, line, kind, tag ? tag : ""});
    } catch (const std::bad_alloc&) {
        std::free(start);
        return nullptr;
    }
    return block;
}

void FreeTracked(void* block, int32_t line, const char* tag) {
    if (!block) return;
    void* start = nullptr;
    {
        std::lock_guard<std::mutex> lock(gBlocksMutex);
        auto found = Blocks().find(block);
        if (found == Blocks().end()) {
            // Not ours: freeing it could corrupt the heap, so leave it alone.
            std::fprintf(stderr, "kern: free of an unknown block %p (%s, line %d)\n", block,
                         tag ? tag : "", int(line));
            return;
        }
        start = found->second.start;
        Blocks().erase(found);
    }
    std::free(start);
}

int64_t LiveBlocks(const char* tag) {
    std::lock_guard<std::mutex> lock(gBlocksMutex);
    if (!tag) return int64_t(Blocks().size());
    int64_t live = 0;
    for (const auto& [block, info] : Blocks())
        if (info.tag == tag) ++live;
    return live;
}

void ListBlocks(FILE* stream) {
    if (!stream) return;
    std::lock_guard<std::mutex> lock(gBlocksMutex);
    for (const auto& [block, info] : Blocks())
        std::fprintf(stream, "%s line %d: %zu bytes (%s)\n", info.tag.c_str(), int(info.line),
                     info.size, KindName(info.kind));
}

} // namespace kern

extern "C" {

KERN_API void* kernMemAlloc(size_t elementSize, size_t count, int32_t line, const char* tag) {
    return CountedAllocate(elementSize, count, line, tag, kern::BlockKind::kMemory);
}

KERN_API void kernMemFree(void* block, int32_t line, const char* tag) {
    kern::FreeTracked(block, line, tag);
}

KERN_API void* kernDataAlloc(size_t elementSize, size_t count, int32_t line, const char* tag) {
    return CountedAllocate(elementSize, count, line, tag, kern::BlockKind::kData);
}

KERN_API void kernDataFree(void* block, int32_t line, const char* tag) {
    kern::FreeTracked(block, line, tag);
}

KERN_API void kernMemSet(void* block, int32_t value, size_t count) {
    if (count) std::memset(block, value, count);
}

KERN_API void kernMemCopy(void* destination, const void* source, size_t count) {
    if (count) std::memmove(destination, source, count);
}

} // extern "C"
