#include "flic/ModuleBridge/FrameTiming.h"

#include "flic/Filter.h"

uint64_t ExactDelaySevenths(int32_t format, uint32_t reportedMilliseconds) {
    if (format != kFormatFli) return kSeventhsPerMillisecond * reportedMilliseconds;
    // The module reports floor(ticks × 1000 / 70) ms. A tick is more than a
    // millisecond, so each count gives a different report, and the count
    // is the smallest one whose delay reaches the report: ceil(ms × 70 / 1000).
    const uint64_t ticks = (uint64_t(reportedMilliseconds) * 70 + 999) / 1000;
    return ticks * 1000 * kSeventhsPerMillisecond / 70;
}

uint64_t RoundedMilliseconds(uint64_t sevenths) {
    return (sevenths + kSeventhsPerMillisecond / 2) / kSeventhsPerMillisecond;
}
