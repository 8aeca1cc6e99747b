/*
 * Estimates the bytes one picture takes while in work and, given such a figure, cuts the workers
 * asked for and the memory budget down to what the process's limits still leave.
 */
#include "flic/Pictures/PictureMemory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "flic/Pictures/PictureInput.h"
#include "flic/Pictures/Quantize.h"

uint64_t PictureCost(uint64_t sourcePixels, uint64_t pagePixels, bool keepsIndices) {
    if (keepsIndices) return sourcePixels;
    constexpr uint64_t kCountedColours = ColourHistogram::kMostColours * 72;
    // Scaling 100 pixels to 25 costs 400 + 100 + 125 bytes, besides the counted colours.
    const uint64_t scaled = sourcePixels != pagePixels ? 4 * pagePixels : 0;
    return 4 * sourcePixels + scaled + 5 * pagePixels + kCountedColours;
}

WorkPlan PlanWork(unsigned jobs, uint64_t pictureCost, uint64_t heldAside) {
    constexpr uint64_t kMemory = PictureInput::kPictureMemory;
    // 1, not 0, where nothing is left: a budget of 0 would bound nothing.
    WorkPlan plan{jobs, kMemory > heldAside ? kMemory - heldAside : 1};
    long pageSize = sysconf(_SC_PAGESIZE);
    uint64_t size = 0, resident = 0, shared = 0, text = 0, library = 0, data = 0;
    FILE* statm = std::fopen("/proc/self/statm", "re");
    const bool known = statm && std::fscanf(statm, "%lu %lu %lu %lu %lu %lu", &size, &resident,
                                            &shared, &text, &library, &data) == 6;
    if (statm) std::fclose(statm);
    // Without these figures the limits go unapplied.
    if (!known || pageSize <= 0) return plan;
    constexpr uint64_t kRestOfCommand = uint64_t(32) << 20;
    constexpr uint64_t kArena = uint64_t(64) << 20;
    rlimit stack{};
    // RLIM_INFINITY taken as a number would wrap the sum per worker below, so 8 MiB stands in.
    const uint64_t stackBytes = getrlimit(RLIMIT_STACK, &stack) == 0 &&
                                        stack.rlim_cur != RLIM_INFINITY
                                    ? uint64_t(stack.rlim_cur)
                                    : uint64_t(8) << 20;
    const struct {
        int resource;
        uint64_t held;
        uint64_t perWorker;
    } limits[] = {{RLIMIT_AS, size * uint64_t(pageSize), stackBytes + kArena + pictureCost},
                  {RLIMIT_DATA, data * uint64_t(pageSize), pictureCost}};
    // Each pass can only lower the plan, so the tighter limit wins.
    for (const auto& limit : limits) {
        rlimit bound{};
        if (getrlimit(limit.resource, &bound) != 0 || bound.rlim_cur == RLIM_INFINITY) continue;
        const uint64_t needed = limit.held + kRestOfCommand + pictureCost + heldAside;
        // Compared first, because the unsigned subtraction would wrap.
        const uint64_t left = uint64_t(bound.rlim_cur) > needed ? bound.rlim_cur - needed : 0;
        // With 300 MiB left and 8 + 64 + 28 MiB a worker, three fit; it can come to 0.
        plan.workers = unsigned(std::min<uint64_t>(plan.workers, left / limit.perWorker));
        // The picture's cost, already taken off within `needed`, counts towards the budget again.
        plan.memory = std::max<uint64_t>(1, std::min(plan.memory, left + pictureCost));
    }
    return plan;
}
