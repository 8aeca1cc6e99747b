// Fuzz target: the host's walk over a FLIC file's frame and chunk headers,
// which info runs on every file the module accepts. The walk must end, say
// where the pages stop when they stop short of the header's count, and
// nothing else; any sanitizer report or leak aborts too.
#include <cstdlib>
#include <string>

#include "../FuzzInput.h"
#include "flic/ModuleBridge/FrameWalk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = fuzzsupport::WriteInput("frame_walk_fuzz", data, size);
    FrameWalk walk;
    std::string error;
    if (!WalkFrames(path, walk, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    const int32_t pages = size >= 8 ? int32_t(data[6] | data[7] << 8) : 0;
    if (walk.readablePages < 0 || walk.readablePages > pages ||
        walk.damage.empty() != (walk.readablePages == pages))
        std::abort();
    return 0;
}
