// The ring frame: the frame behind the last page that turns it back into
// page 1, so that a looping player returns to the first page. Edits that
// change page 1 or the last page write it again.
#include "FlicTool/Decoding.h"
#include "FlicTool/Edits.h"
#include "FlicTool/Frames.h"

namespace {

// The page that is not the one saved, onto the state: from its picture when
// the caller has it, else played from the file (page 1 from frame 0, the
// last page from every frame).
int32_t OtherPageOntoState(const FlicHeader* header, int32_t file, DecodeState* state,
                           const RingPages& pages) {
    if (pages.otherPicture)
        return RestoreStatePicture(state, pages.otherPicture, pages.otherPalette);
    return pages.savedIsFirst ? PlayFrames(header, file, state, header->frames, 0)
                              : PlayFrames(header, file, state, 1, 0);
}

// The DELTA_FLC ring frame of the classic layout: the other page onto the
// state, then the delta between it and the page saved, from the last page
// to page 1.
int32_t WriteDeltaRing(int32_t file, const FlicHeader* header, DecodeState* state,
                       const RingPages& pages, uint64_t ringStart, FrameHeader* frame) {
    *frame = FrameHeader{0, kFrameTypeFrame, 1, {}};
    return WriteFrameAround(file, ringStart, 1, &frame->size, [&]() -> int32_t {
        const ChunkHeader placeholder{0, kChunkDeltaFlc};
        int32_t result = WriteExact(file, &placeholder, sizeof placeholder);
        if (result == kFltSuccess) result = OtherPageOntoState(header, file, state, pages);
        if (result == kFltSuccess) result = SeekTo(file, ringStart + kFrameHeaderSize);
        uint32_t chunkSize = 0;
        if (result == kFltSuccess)
            result = WriteDeltaBody(pages.saved, state,
                                    pages.savedIsFirst ? kDeltaFromState : kDeltaFromImage, false,
                                    file, &chunkSize);
        return result;
    });
}

// The compact ring frame, and every ring frame of an FLI file: both pages
// as pictures, then the smallest frame from the last to page 1. A page the
// caller does not have is pulled (the page saved) or played from the file.
int32_t WriteSmallestRing(int32_t file, const FlicHeader* header, DecodeState* state,
                          const RingPages& pages, uint64_t ringStart, KernWorkers* workers,
                          FrameHeader* frame) {
    const uint8_t* saved = pages.savedPicture;
    const uint8_t* other = pages.otherPicture;
    const uint8_t* otherPalette = pages.otherPalette;
    uint8_t* pulled = saved ? nullptr : NewPicture(header);
    uint8_t* played = other ? nullptr : NewPicture(header);
    int32_t result = (!saved && !pulled) || (!other && !played) ? kFltErrMemory : kFltSuccess;
    auto play = [&] {
        if (result != kFltSuccess || other) return;
        result = OtherPageOntoState(header, file, state, pages);
        if (result == kFltSuccess) result = CopyStatePicture(state, played);
        other = played;
        otherPalette = state->palette;
    };
    auto pull = [&] {
        if (result != kFltSuccess || saved) return;
        result = PullPagePicture(pages.saved, header->width, header->height, pulled);
        saved = pulled;
    };
    // In the order the ring frame runs: the last page, then page 1.
    if (pages.savedIsFirst) {
        play();
        pull();
    } else {
        pull();
        play();
    }
    if (result == kFltSuccess) result = SeekTo(file, ringStart);
    if (result == kFltSuccess) {
        // In the chunk types of the file's kind: FLI files take FLI chunks.
        const FrameChunks chunks = FrameChunksOf(header->magic);
        result = pages.savedIsFirst
                     ? WriteSmallestFrame(file, other, otherPalette, saved, pages.savedPalette,
                                          header->width, header->height, chunks, workers, frame)
                     : WriteSmallestFrame(file, saved, pages.savedPalette, other, otherPalette,
                                          header->width, header->height, chunks, workers, frame,
                                          &pages.lines);
    }
    if (played) FreePicture(played);
    if (pulled) FreePicture(pulled);
    return result;
}

} // namespace

// One packet of one word for every two pixels, and skip, last-byte and count
// words on every line; a compact ring frame may also carry a palette chunk.
uint64_t RingFrameBound(const FlicHeader* header) {
    return uint64_t(kFrameHeaderSize) + kPaletteChunkSize + 8 +
           uint64_t(header->height) * (2 * uint64_t(header->width) + 8);
}

int32_t CheckRingFrameStart(uint64_t start, uint64_t length, uint16_t frames) {
    const bool tolerable = start <= length || (frames > 0 && start - length < kTolerableShortfall);
    return tolerable ? kFltSuccess : kFltErrRead;
}

int32_t WriteRingFrame(int32_t file, const FlicHeader* header, DecodeState* state, bool compact,
                       const RingPages& pages, uint64_t ringStart, KernWorkers* workers,
                       FrameHeader* frame) {
    // DELTA_FLC is an FLC chunk type: FLI files take the chunks FLI readers know.
    const int32_t result =
        compact || header->magic == kMagicFli
            ? WriteSmallestRing(file, header, state, pages, ringStart, workers, frame)
            : WriteDeltaRing(file, header, state, pages, ringStart, frame);
    return result == kFltSuccess ? CutFileAt(file, ringStart + frame->size) : result;
}
