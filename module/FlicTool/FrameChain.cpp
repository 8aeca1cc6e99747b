// The frame chain an edit relies on, checked from the headers alone before
// anything in the file changes. Edits find frames by walking frame sizes,
// move the bytes behind them and replay them; a chain that the walk and the
// player read differently, or whose headers lie outside the file, would
// have an edit fail half-way or write where no page shows it. Nothing is
// decoded here, so the check costs a few header reads a frame.
//
// A chain is sound when, for each page frame the edit relies on (all the
// header counts, or all but the last when the edit removes or replaces the
// last page without reading its frame, so that a damaged last page can
// still be deleted or replaced):
// - its 16-byte header lies inside the file, with a size of at least that
//   header;
// - the subchunk headers its count names lie inside the file and inside
//   the frame, each at least a chunk header long, none but the last runs
//   past the frame (the last is read as ending with it, as the player
//   reads it), and each is of a type the player knows;
// - it is a prefix chunk only directly after the header: elsewhere the walk
//   would go on behind it and the player behind offset 128 + its size.
// So only the last page frame may run past the end of the file: real
// files end a byte short (hopper.fli's only frame), and a page whose
// chunks the file holds still loads. Edits that write a ring frame or a
// page behind it (of page 1, appends) refuse it when it ends 16 bytes or
// more past the end (CheckRingFrameStart). What stands behind the last page is
// not part of the chain: no edit reads the ring frame there, each writes
// it again, writes over it or carries its bytes as they stand, so a ring
// frame that runs past the end (hd.flc's) or was cut short does not count.
// The header's size field is not held against the walk: no reader looks at
// it, other programs and older edits leave it off, and every edit sets it
// to the file's length. The frame count is consistent when its frames are
// found as above (each page frame's header is inside the file).
#include "FlicTool/Frames.h"

int32_t CheckFrameChain(int32_t file, const FlicHeader* header, uint32_t pages) {
    uint64_t length = 0;
    int32_t result = FileLength(file, &length);
    if (result != kFltSuccess) return result;
    uint64_t firstFrame = 0;
    if ((result = FrameOffset(file, header, 0, &firstFrame)) != kFltSuccess) return result;

    uint64_t at = firstFrame;
    for (uint32_t page = 0; page < pages && page < header->frames; ++page) {
        if (at + kFrameHeaderSize > length) return kFltErrRead;
        FrameReader frame;
        if ((result = OpenFrame(file, at, firstFrame, &frame)) != kFltSuccess) return result;
        // Elsewhere than directly after the header the walk would go on
        // behind a prefix chunk, and the player behind offset 128 + its size.
        if (frame.prefix && at != kFlicHeaderSize) return kFltErrFormat;
        if (frame.isFrame) {
            ChunkHeader chunk;
            BodyReader body;
            // Reading each subchunk's header checks it.
            while ((result = NextSubchunk(&frame, true, &chunk, &body)) == 1) continue;
            if (result != 0) return result;
        }
        at = frame.end;
    }
    return kFltSuccess;
}
