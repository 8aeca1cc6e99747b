// Operation counters and fault injection for the test controls.
#include <atomic>

#include "KernelInternal.h"

namespace {

struct PendingFault {
    std::atomic<int64_t> remaining{0}; // operations until the fault fires; 0: none
    std::atomic<int32_t> code{0};
};

std::atomic<int64_t> gOperationCounts[kKernOpCount];
PendingFault gFaults[kKernOpCount];

bool IsKind(KernOperation kind) { return kind >= 0 && kind < kKernOpCount; }

} // namespace

namespace kern {

bool OperationFails(KernOperation kind, int32_t* code) {
    gOperationCounts[kind].fetch_add(1, std::memory_order_relaxed);
    PendingFault& fault = gFaults[kind];
    int64_t remaining = fault.remaining.load(std::memory_order_acquire);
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

} // namespace kern

extern "C" {

KERN_API int64_t kernTestLiveBlocks(const char* tag) { return kern::LiveBlocks(tag); }

KERN_API void kernTestListBlocks(FILE* stream) { kern::ListBlocks(stream); }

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
