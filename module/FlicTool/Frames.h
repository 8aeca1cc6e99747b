// The file's frames: the header check, frame lookup by walking frame sizes,
// the check of the frame chain an edit relies on, and moving a file's tail
// in place. Routines of type int32_t give 1 on success and anything else
// on failure: a code of the module's (negative), or a kernel result passed
// on unchanged; NextSubchunk also gives 0 when a frame has no more
// subchunks.
#pragma once

#include <cstdint>

#include "FlicTool/FileAccess.h"

// --- Header check (HeaderCheck.cpp) -------------------------------------------
// ValidateHeader's modes.
enum HeaderCheck : int32_t {
    kCheckAndDescribe = 1, // also describe the file in the request's FileInfo
    kCheckOnly = 2,
};
// Validates the 128-byte header as read (magic, page count of at most
// kFltMostPages, FLC depth 8, or 0 read as 8): 1 or -9. kCheckAndDescribe
// with a request also fills its FileInfo and brings its requested page
// into range.
int32_t ValidateHeader(const FlicHeader* header, InfoRequest* request, int32_t mode);
// Frame 0 starts at or behind offset 128. Edits in place move and rewrite
// frames, so a frame inside the header would cut or overwrite it.
bool FramesStartBehindHeader(const FlicHeader* header);

// --- Frame reader (FrameReader.cpp) -----------------------------------------------
// The one place that reads frames as the file lays them out: a frame-level
// chunk's header, where the next one starts, and the subchunks inside it,
// each checked against its frame and lent to its reader as a body.
struct FrameReader {
    int32_t file;
    uint64_t start;     // where the frame-level chunk starts
    FrameHeader header;
    uint64_t end;       // start + its size
    // Where a play goes on: the end, or for a prefix chunk (type 0xF100,
    // directly after the file header where frame 0 starts) 128 + its size.
    uint64_t next;
    bool prefix;
    bool isFrame;       // type 0xF1FA: subchunks follow
    uint32_t taken;     // subchunks read so far
    uint64_t chunkStart;
    bool atChunk;       // the file stands at chunkStart
};
// Reads the header of the frame-level chunk at `at`: 1, -4 or -7 when it
// cannot be read, -9 when its size is below the header's own: such a chunk
// cannot be stepped over, as the walk would stand still or go backwards
// (failed saves leave size-0 placeholders). `firstFrame` is where frame 0
// starts: only a chunk there is a prefix chunk.
int32_t OpenFrame(int32_t file, uint64_t at, uint64_t firstFrame, FrameReader* frame);
// The same for a chunk that is only looked into, never stepped over (the
// stamp in frame 0): its size is not held to its header's.
int32_t PeekFrame(int32_t file, uint64_t at, FrameReader* frame);
// The next subchunk as the header's count names them, whatever the chunk's
// type: 1 with its header and its body lent to `body` (the file is then
// the body's), 0 when the count is used up. The body of an image chunk
// reaches to the frame's end, any other ends with its chunk; a last
// subchunk whose size runs past the frame is given as ending with it.
// -9 when the subchunk's header would not lie inside the frame, a subchunk
// before the last runs past it or its size is below its header's, and with
// `knownTypes` for a type the player does not know; -4 or -7 when its
// header cannot be read.
int32_t NextSubchunk(FrameReader* frame, bool knownTypes, ChunkHeader* chunk, BodyReader* body);

// --- Frame index and in-file shifting (FrameIndex.cpp) -------------------------
// Where frame n starts (n = the page count: the ring frame), by walking the
// frame sizes from the header's first-frame offset (0 reads as 128). The
// file position is left as it was.
int32_t FrameOffset(int32_t file, const FlicHeader* header, int32_t n, uint64_t* offset);
// Moves the bytes from source to the end of the file so that they begin at
// destination, in blocks of up to 1 MiB. 1, -1, -7 or -5; the file is cut
// only after a complete move.
int32_t ShiftTail(int32_t file, uint64_t source, uint64_t destination);
// Ends the file at `end` when it is longer, so that nothing stale stays
// behind the frame that ends there.
int32_t CutFileAt(int32_t file, uint64_t end);

// --- Frame chain check (FrameChain.cpp) ----------------------------------------
// Whether the first `pages` page frames form a chain an edit may rely on:
// each frame and subchunk header inside the file, each subchunk inside its
// frame (FrameChain.cpp says exactly what holds). 1; -7 where the file is
// cut short of a header; -9 for a chain the walk and the player would read
// apart, or a frame the player cannot play. Reads headers only; the file
// position is left anywhere.
int32_t CheckFrameChain(int32_t file, const FlicHeader* header, uint32_t pages);
