// Exact page delays. FLC files count the delay between pages in
// milliseconds, FLI files in 1/70 s; the module reports both in whole
// milliseconds, FLI delays rounded down (5/70 s = 71.43 ms becomes 71). A
// seventh of a millisecond holds both units whole (1/70 s is 100 of them),
// so times added up in it are exact.
#pragma once

#include <cstdint>

constexpr uint64_t kSeventhsPerMillisecond = 7;

// A page's delay in sevenths of a millisecond, from the delay the module
// reports for it in a file of `format` (kFormatFli or kFormatFlc).
uint64_t ExactDelaySevenths(int32_t format, uint32_t reportedMilliseconds);

// Sevenths of a millisecond as whole milliseconds, rounded to the nearest.
uint64_t RoundedMilliseconds(uint64_t sevenths);
