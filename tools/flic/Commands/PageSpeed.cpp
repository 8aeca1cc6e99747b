/*
 * Works out the delay between pages from --speed or --fps, explains rounded rates and the timing
 * of raw frames, and refuses pictures that would overfill a file. A delay given outright wins over
 * a rate. NoteSpeed asks AskedSpeed whether either was given, so at most one of its two notes
 * appears.
 */
#include "flic/Commands/PageSpeed.h"

#include <cstdio>

#include "flic/Commands/PageChecks.h"
#include "flic/Filter.h"
#include "flic/Pictures/PictureInput.h"
#include "flic/Support/PageDelay.h"
#include "flic/Support/Report.h"

namespace {

// `value` with two decimals: "33.33".
std::string TwoDecimals(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Adding half the divisor first rounds halves up: 16 gives 2016 / 32 = 63. A rate of 0 would
// divide by zero; AskedSpeed returns before that.
uint32_t DelayOfRate(uint32_t framesPerSecond) {
    return (2000 + framesPerSecond) / (2 * framesPerSecond);
}

} // namespace

std::optional<uint32_t> AskedSpeed(const Invocation& invocation) {
    if (invocation.speedGiven) return invocation.speedMs;
    if (invocation.framesPerSecond == 0) return std::nullopt;
    return DelayOfRate(invocation.framesPerSecond);
}

void NoteSpeed(const std::string& name, const Invocation& invocation, uint32_t speedMs,
               const std::string& whose) {
    const uint32_t rate = invocation.framesPerSecond;
    if (rate > 0 && 1000 % rate != 0)
        ReportNote(name, "--fps " + std::to_string(rate) + " is a page every " +
                             TwoDecimals(1000.0 / rate) +
                             " ms; FLIC files count whole milliseconds, so " +
                             std::to_string(speedMs) + " ms is recorded (" +
                             TwoDecimals(1000.0 / speedMs) + " pages a second)");
    // The test of speedMs also guards the integer division below: at 70 ms, 4035 / 70 gives 57 %,
    // 40 ms being one frame at 25 fps.
    if (invocation.raw.channels > 0 && !AskedSpeed(invocation) && speedMs > 0)
        ReportNote(name, "raw frames carry no rate: they play at " + whose + " " +
                             std::to_string(speedMs) + " ms between pages (" +
                             TwoDecimals(1000.0 / speedMs) + " a second), a 25 fps video at " +
                             std::to_string((40 * 100 + speedMs / 2) / speedMs) +
                             " % of its speed; --fps N gives its rate");
}

bool CheckPicturePages(const std::string& name, int64_t pagesNow, const PictureInput& input) {
    const int64_t room = kFltMostPages - pagesNow;
    if (input.pageCount() <= room) return true;
    const int64_t slowest = input.PageCountAt(kLongestSpeedMs);
    // A longer delay is no help when it leaves the count as it is or still exceeds the room, so
    // the refusal then suggests none.
    if (input.PageCountAt(input.speedMs()) == slowest || slowest > room)
        return CheckPageLimit(name, pagesNow, input.pageCount());
    // Fewer pages the longer the delay: the shortest delay that fits.
    uint32_t fits = kLongestSpeedMs, tooShort = input.speedMs();
    // Throughout, fits is a delay that fits and tooShort one that does not. From 70 and 74, if 72
    // fits and 71 does not, the search ends at 72.
    while (fits - tooShort > 1) {
        const uint32_t middle = tooShort + (fits - tooShort) / 2;
        (input.PageCountAt(middle) <= room ? fits : tooShort) = middle;
    }
    return CheckPageLimit(name, pagesNow, input.pageCount(),
                          "; --speed " + std::to_string(fits) + " fits the animation frames in " +
                              std::to_string(input.PageCountAt(fits)) + " pages");
}
