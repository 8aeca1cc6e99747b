// fltGetStamp: the postage stamp of a FLIC file, read from frame 0 without
// decoding any page.
#include "FlicTool/Decoding.h"
#include "FlicTool/Frames.h"

namespace {

// Looks among frame 0's subchunks for the first PSTAMP chunk and, when
// there is one, copies the stamp it holds into the destination.
int32_t FindStamp(int32_t file, BitmapRecord* stamp, BitmapRecord* destination) {
    FlicHeader header;
    int32_t result = ReadFlicHeader(file, &header);
    if (result != kFltSuccess) return result;

    uint64_t frameStart = 0;
    if ((result = FrameOffset(file, &header, 0, &frameStart)) != kFltSuccess) return result;
    // Frame 0 is only looked into, never stepped over.
    FrameReader frame;
    if ((result = PeekFrame(file, frameStart, &frame)) != kFltSuccess) return result;

    uint8_t table[256];
    ChunkHeader chunk;
    BodyReader body;
    while ((result = NextSubchunk(&frame, false, &chunk, &body)) == 1) {
        if (chunk.type != kChunkStamp) continue;
        if ((result = ReadStamp(&header, file, &body, table, stamp)) != kFltSuccess) return result;
        // The destination is written only by a copy that succeeds.
        return kernBitmapCopy(destination, stamp, destination->recordSize);
    }
    return result == 0 ? kFltErrNoStamp : result;
}

} // namespace

extern "C" FLT_API int32_t fltGetStamp(StampRequest* request) {
    auto* stamp = static_cast<BitmapRecord*>(
        kernMemAlloc(sizeof(BitmapRecord), 1, __LINE__, FLIC_TAG));
    if (!stamp) return kFltErrMemory;

    // Opened for reading and writing, although only read: a file that can
    // only be read gives -14.
    int32_t file = kernFileOpen(request->fileName, kKernOpenReadWrite, kKernPermitWrite);
    if (file < 0) {
        kernMemFree(stamp, __LINE__, FLIC_TAG);
        return kFltErrOpen;
    }

    int32_t result = FindStamp(file, stamp, request->destination);
    FreeBitmapRecord(stamp, __LINE__, FLIC_TAG);
    kernFileClose(file);
    return result;
}
