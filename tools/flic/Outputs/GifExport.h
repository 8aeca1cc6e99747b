// flic gif's animation: pages of a FLIC file as an animated GIF that plays
// at the file's own pace, or at the one asked for.
#pragma once

#include <cstdint>
#include <string>

#include "flic/ModuleBridge/LoadHost.h"

// The fastest --fps and the shortest --delay: GIF delays count 1/100 s and
// browsers show delays under 2/100 s as 1/10 s, so 50 pages a second is the
// most a GIF plays as asked.
constexpr uint32_t kMostFramesPerSecond = 50;
constexpr uint32_t kShortestGifDelayMs = 20;
// The largest --scale factor.
constexpr int32_t kLargestScale = 64;
// The play count that loops for ever (--loop 0 or forever).
constexpr int32_t kLoopForever = 0;

struct GifJob {
    std::string inputName;  // the FLIC file in messages
    std::string output;     // OUT.gif, "-" for standard output
    int32_t firstPage = 1;  // the pages animated, first … last, within the file
    int32_t lastPage = 1;
    int32_t loopCount = kLoopForever; // plays in all
    uint32_t delayMs = 0;   // 0: the file's delays
    uint32_t framesPerSecond = 0;
    int32_t scale = 1;
    unsigned workers = 0;   // 0: one per processor
    int key = -1;           // --transparent N: the index that shows nothing
};

// Writes the pages of `job` from `reader`, which is open on a file whose
// pages have pixels, as the GIF at job.output. Reports a failure and returns
// the exit status.
int WriteGif(FlicReader& reader, const GifJob& job);
