// Operation counters and fault injection for the test controls.
#include <atomic>

#include "KernelInternal.h"

namespace {

// Operations of the kinds not counted on file handles, since the library
// was loaded, and every kind's total at the last reset.
std::atomic<int64_t> gOperationCounts[kKernOpCount];
// A reset stores totals here instead of zeroing the counters, since those for reads, writes and
// seeks are kept in File.cpp.
std::atomic<int64_t> gCountsAtReset[kKernOpCount];

bool IsKind(KernOperation kind) { return kind >= 0 && kind < kKernOpCount; }

int64_t OperationsSinceLoad(KernOperation kind) {
    return kern::IsFileOperation(kind) ? kern::FileOperations(kind)
                                       : gOperationCounts[kind].load(std::memory_order_relaxed);
}

} // namespace

namespace kern {

PendingFault gFaults[kKernOpCount];

bool OperationFails(KernOperation kind, int32_t* code) {
    // Counted before the fault is asked for, so an operation made to fail is included in the
    // total.
    gOperationCounts[kind].fetch_add(1, std::memory_order_relaxed);
    return FaultFires(kind, code);
}

// Lets exactly one operation fail per injected fault. With remaining at 3, two calls take it to 2
// and 1 and return false; the third takes it to 0, delivers the code and returns true.
bool CountDownFault(KernOperation kind, int32_t* code) {
    PendingFault& fault = gFaults[kind];
    int64_t remaining = fault.remaining.load(std::memory_order_relaxed);
    while (remaining > 0) {
        // A failed exchange reloads `remaining`, so the loop retries with the current value and
        // ends if other threads have used the count up.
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
    if (!IsKind(kind)) return 0;
    return OperationsSinceLoad(kind) - gCountsAtReset[kind].load(std::memory_order_relaxed);
}

KERN_API void kernTestResetCounts(void) {
    for (int kind = 0; kind < kKernOpCount; ++kind)
        gCountsAtReset[kind].store(OperationsSinceLoad(KernOperation(kind)), std::memory_order_relaxed);
}

KERN_API void kernTestInjectFault(KernOperation kind, int64_t nth, int32_t code) {
    if (!IsKind(kind)) return;
    // The code is stored before the count is released, so the thread whose exchange takes the last
    // step also sees this code.
    kern::gFaults[kind].code.store(code, std::memory_order_relaxed);
    // An nth of 1 hits the next operation of the kind; zero or less disarms it.
    kern::gFaults[kind].remaining.store(nth > 0 ? nth : 0, std::memory_order_release);
}

KERN_API void kernTestClearFaults(void) {
    for (auto& fault : kern::gFaults) fault.remaining.store(0, std::memory_order_release);
}

} // extern "C"
