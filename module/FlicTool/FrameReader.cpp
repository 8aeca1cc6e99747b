// Frames as the file lays them out: the rules every reader of frames
// applies, written once. A frame-level chunk is stepped over by its size,
// which must cover its own header; a prefix chunk is one only where frame
// 0 starts; each subchunk's header lies inside its frame, and its body is
// lent to its reader, never read past the frame's end.
//
// Real writers slip on chunk sizes. A 1989 writer counts a pad byte its
// frame leaves out, so the last subchunk ends a byte past its frame; others
// write a FLI_COPY size a few bytes short of the image the frame holds. So
// a last subchunk that runs past its frame is read as ending with it, and
// an image chunk's body reaches to the frame's end: the decoders read the
// bytes their image needs, whatever the chunk's size says, and an image
// whose bytes are not in the frame stays a short read (-7). Palette and
// stamp chunks are read within their size, as their readers stop at the
// chunk's end.
#include "FlicTool/Frames.h"

namespace {

// The chunks whose bodies the image decoders read.
bool IsImageChunk(uint16_t type) {
    switch (type) {
    case kChunkDeltaFlc:
    case kChunkDeltaFli:
    case kChunkBlack:
    case kChunkByteRun:
    case kChunkFliCopy: return true;
    default: return false;
    }
}

int32_t ReadHeaderAt(int32_t file, uint64_t at, FrameReader* frame) {
    *frame = FrameReader{};
    frame->file = file;
    frame->start = at;
    int32_t result = ReadAt(file, at, &frame->header, sizeof frame->header);
    if (result != kFltSuccess) return result;
    frame->end = at + frame->header.size;
    frame->next = frame->end;
    frame->isFrame = frame->header.type == kFrameTypeFrame;
    frame->chunkStart = at + kFrameHeaderSize;
    frame->atChunk = true;
    return kFltSuccess;
}

} // namespace

int32_t OpenFrame(int32_t file, uint64_t at, uint64_t firstFrame, FrameReader* frame) {
    int32_t result = ReadHeaderAt(file, at, frame);
    if (result != kFltSuccess) return result;
    if (frame->header.size < kFrameHeaderSize) return kFltErrFormat;
    // A prefix chunk lies directly after the file header. Elsewhere the type
    // is a foreign chunk's, stepped over like any other.
    frame->prefix = frame->header.type == kFrameTypePrefix && at == firstFrame;
    if (frame->prefix) frame->next = uint64_t(kFlicHeaderSize) + frame->header.size;
    return kFltSuccess;
}

int32_t PeekFrame(int32_t file, uint64_t at, FrameReader* frame) {
    return ReadHeaderAt(file, at, frame);
}

int32_t NextSubchunk(FrameReader* frame, bool knownTypes, ChunkHeader* chunk, BodyReader* body) {
    if (frame->taken >= frame->header.subchunks) return 0;
    // A subchunk count that runs past the frame's size.
    if (frame->chunkStart + kChunkHeaderSize > frame->end) return kFltErrFormat;
    int32_t result = kFltSuccess;
    if (!frame->atChunk && (result = SeekTo(frame->file, frame->chunkStart)) != kFltSuccess)
        return result;
    if ((result = ReadExact(frame->file, chunk, sizeof *chunk)) != kFltSuccess) return result;
    // One shorter than its own header would send the walk backwards.
    if (chunk->size < kChunkHeaderSize) return kFltErrFormat;
    const uint64_t room = frame->end - frame->chunkStart;
    if (chunk->size > room) {
        // Only the last may end past the frame: the one after it would
        // start outside the frame.
        if (frame->taken + 1 < frame->header.subchunks) return kFltErrFormat;
        chunk->size = uint32_t(room);
    }
    if (knownTypes && !IsPlayableSubchunk(chunk->type)) return kFltErrFormat;
    OpenBody(body, frame->file,
             (IsImageChunk(chunk->type) ? room : chunk->size) - kChunkHeaderSize);
    ++frame->taken;
    frame->chunkStart += chunk->size;
    frame->atChunk = false;
    return 1;
}
