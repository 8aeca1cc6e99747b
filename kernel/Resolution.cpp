// The default resolution a host sets for files that carry none.
#include <atomic>

#include "KernelInternal.h"

namespace {
std::atomic<int32_t> gResolutionX{0};
std::atomic<int32_t> gResolutionY{0};
} // namespace

extern "C" {

KERN_API int32_t kernDefaultResolutionX(void) { return gResolutionX.load(std::memory_order_relaxed); }

KERN_API int32_t kernDefaultResolutionY(void) { return gResolutionY.load(std::memory_order_relaxed); }

KERN_API void kernSetDefaultResolution(int32_t x, int32_t y) {
    gResolutionX.store(x, std::memory_order_relaxed);
    gResolutionY.store(y, std::memory_order_relaxed);
}

} // extern "C"
