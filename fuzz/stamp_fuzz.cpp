// Fuzz target: fltGetStamp on the input written to a file. Any block or
// handle left behind aborts.
#include "FuzzSupport.h"
#include "flic/Filter.h"

namespace {

uint32_t Read16(const uint8_t* data, size_t size, size_t at) {
    return at + 2 <= size ? uint32_t(data[at] | (data[at + 1] << 8)) : 0;
}

uint32_t Read32(const uint8_t* data, size_t size, size_t at) {
    return Read16(data, size, at) | (Read16(data, size, at + 2) << 16);
}

// The stamp the module would read: the first PSTAMP chunk of frame 0. Its
// size and the file's must both stay within the harness's limit.
bool WithinLimits(const uint8_t* data, size_t size) {
    if (fuzzsupport::HeaderPixels(data, size) > fuzzsupport::kMaxPixels) return false;
    size_t frame = Read32(data, size, 80) ? Read32(data, size, 80) : 128;
    uint32_t subchunks = Read16(data, size, frame + 6);
    size_t chunk = frame + 16;
    for (uint32_t i = 0; i < subchunks && chunk + 6 <= size; ++i) {
        if (Read16(data, size, chunk + 4) == 18)
            return uint64_t(Read16(data, size, chunk + 6)) * Read16(data, size, chunk + 8) <=
                   fuzzsupport::kMaxPixels;
        uint32_t chunkSize = Read32(data, size, chunk);
        if (chunkSize < 6) break;
        chunk += chunkSize;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!WithinLimits(data, size)) return 0;
    const char* path = fuzzsupport::WriteInput("stamp_fuzz", data, size);

    BitmapRecord destination{};
    destination.recordSize = sizeof destination;
    StampRequest request{path, &destination};
    fltGetStamp(&request);
    if (destination.flags & kBitmapStorageAllocated) kernBitmapFree(&destination);

    fuzzsupport::RequireNothingLeft();
    return 0;
}
