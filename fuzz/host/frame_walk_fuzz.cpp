// Fuzz target: the host's walk over a FLIC file's frame and chunk headers,
// which info runs on every file the module accepts. The walk must end, say
// where the pages stop when they stop short of the header's count, and
// nothing else; any sanitizer report or leak aborts too. Walked again
// recording every frame, as info --frames walks it (reading the bodies of
// palette and delta chunks), it must find the same, and record only chunks
// inside their frames and rows inside the page.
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
    FrameWalk recorded;
    if (!WalkFrames(path, recorded, error, true) || recorded.readablePages != walk.readablePages ||
        recorded.damage != walk.damage || recorded.repairs != walk.repairs ||
        recorded.frames.size() > size_t(walk.readablePages) + 1)
        std::abort();
    const uint32_t height = size >= 12 ? uint32_t(data[10] | data[11] << 8) : 0;
    for (const FrameRecord& frame : recorded.frames) {
        for (const ChunkRecord& chunk : frame.chunks)
            if (chunk.offset < frame.offset || chunk.offset + chunk.size > frame.offset + frame.size)
                std::abort();
        for (const Span& rows : frame.rows)
            if (rows.first > rows.second || rows.second >= height) std::abort();
        for (const Span& entries : frame.paletteEntries)
            if (entries.first > entries.second || entries.second > 255) std::abort();
    }
    return 0;
}
