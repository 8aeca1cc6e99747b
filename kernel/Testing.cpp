// The testing kernel's controls (KernelTesting.h): operation counts, injected
// faults and the record of live blocks. Built into the testing kernel only.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "KernelInternal.h"

namespace {

struct PendingFault {
    std::atomic<int64_t> remaining{0}; // operations until the fault fires; 0: none
    std::atomic<int32_t> code{0};
};

// Operations of each kind since the last reset, and each kind's fault.
std::atomic<int64_t> gOperationCounts[kKernOpCount];
PendingFault gFaults[kKernOpCount];

bool IsKind(KernOperation kind) { return kind >= 0 && kind < kKernOpCount; }

// Whether this operation is the one the pending fault of its kind waits
// for; counts the fault down.
bool FaultFires(KernOperation kind, int32_t* code) {
    PendingFault& fault = gFaults[kind];
    int64_t remaining = fault.remaining.load(std::memory_order_relaxed);
    while (remaining > 0) {
        if (fault.remaining.compare_exchange_weak(remaining, remaining - 1,
                                                  std::memory_order_acq_rel)) {
            if (remaining != 1) return false;
            if (code) *code = fault.code.load(std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

struct BlockInfo {
    size_t bytes;
    int32_t line;
    kern::BlockKind kind;
    std::string tag;
};

std::mutex gBlocksMutex;
std::unordered_map<const void*, BlockInfo>& Blocks() {
    static auto* blocks = new std::unordered_map<const void*, BlockInfo>; // outlives static destructors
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

} // namespace

namespace kern {

bool OperationFails(KernOperation kind, int32_t* code) {
    // Counted before the fault is asked for, so an operation made to fail is included in the
    // total.
    gOperationCounts[kind].fetch_add(1, std::memory_order_relaxed);
    return FaultFires(kind, code);
}

bool RecordBlock(const void* block, size_t bytes, int32_t line, const char* tag, BlockKind kind) {
    try {
        std::lock_guard<std::mutex> lock(gBlocksMutex);
        Blocks().emplace(block, BlockInfo{bytes, line, kind, tag ? tag : ""});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool ForgetBlock(const void* block, int32_t line, const char* tag) {
    std::lock_guard<std::mutex> lock(gBlocksMutex);
    if (Blocks().erase(block) == 1) return true;
    // Not ours: freeing it could corrupt the heap, so leave it alone.
    std::fprintf(stderr, "kern: free of an unknown block %p (%s, line %d)\n", block,
                 tag ? tag : "", int(line));
    return false;
}

} // namespace kern

extern "C" {

KERN_API int64_t kernTestLiveBlocks(const char* tag) {
    std::lock_guard<std::mutex> lock(gBlocksMutex);
    if (!tag) return int64_t(Blocks().size());
    int64_t live = 0;
    for (const auto& [block, info] : Blocks())
        if (info.tag == tag) ++live;
    return live;
}

KERN_API void kernTestListBlocks(FILE* stream) {
    if (!stream) return;
    std::lock_guard<std::mutex> lock(gBlocksMutex);
    for (const auto& [block, info] : Blocks())
        std::fprintf(stream, "%s line %d: %zu bytes (%s)\n", info.tag.c_str(), int(info.line),
                     info.bytes, KindName(info.kind));
}

KERN_API int32_t kernTestOpenHandles(void) { return kern::OpenHandles(); }

KERN_API int64_t kernTestOperationCount(KernOperation kind) {
    return IsKind(kind) ? gOperationCounts[kind].load(std::memory_order_relaxed) : 0;
}

KERN_API void kernTestResetCounts(void) {
    for (auto& count : gOperationCounts) count.store(0, std::memory_order_relaxed);
}

KERN_API void kernTestInjectFault(KernOperation kind, int64_t nth, int32_t code) {
    if (!IsKind(kind)) return;
    gFaults[kind].code.store(code, std::memory_order_relaxed);
    gFaults[kind].remaining.store(nth > 0 ? nth : 0, std::memory_order_release);
}

KERN_API void kernTestClearFaults(void) {
    for (auto& fault : gFaults) fault.remaining.store(0, std::memory_order_release);
}

} // extern "C"
