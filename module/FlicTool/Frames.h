// The file's frames: the header check, frame lookup by walking frame sizes,
// the check of the frame chain an edit relies on, and moving a file's tail
// in place. Each gives 1 or a negative result code.
#pragma once

#include <cstdint>

#include "FlicTool/FileAccess.h"

// --- Header check (HeaderCheck.cpp) -------------------------------------------
// ValidateHeader's modes.
enum HeaderCheck : int32_t {
    kCheckAndDescribe = 1, // also describe the file in the request's FileInfo
    kCheckOnly = 2,
};
// Validates the 128-byte header as read (magic, page count, FLC depth, FLI
// size): 1 or -9. kCheckAndDescribe with a request also fills its FileInfo
// and brings its requested page into range.
int32_t ValidateHeader(const FlicHeader* header, InfoRequest* request, int32_t mode);
// Frame 0 starts at or behind offset 128. Edits in place move and rewrite
// frames, so a frame inside the header would cut or overwrite it.
bool FramesStartBehindHeader(const FlicHeader* header);

// --- Frame index and in-file shifting (FrameIndex.cpp) -------------------------
// Reads the 16-byte frame header at `at`: 1, -4, -7, or -9 when its size is
// below the header's own. Such a frame cannot be stepped over: the walk would
// stand still or go backwards (failed saves leave size-0 placeholders).
int32_t ReadFrameHeaderAt(int32_t file, uint64_t at, FrameHeader* frame);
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
