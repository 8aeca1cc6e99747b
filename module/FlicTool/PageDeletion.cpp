// Removal of a page that has a page after it: the page's frame goes and the
// following frame is written again as a full frame, so the following page
// keeps its image without the removed frame before it.
#include <algorithm>

#include "FlicTool/Decoding.h"
#include "FlicTool/Edits.h"
#include "FlicTool/Frames.h"

namespace {

// Deleting page 1 leaves a ring frame that leads to the deleted page. With
// the state holding the new page 1, the ring frame is written again to lead
// from the last page (played before the deletion began) to it.
int32_t LeadRingToNewFirstPage(int32_t file, const FlicHeader* header, DecodeState* state,
                               const uint8_t* lastPage) {
    auto* firstPage = static_cast<BitmapRecord*>(
        kernMemAlloc(sizeof(BitmapRecord), 1, __LINE__, FLIC_TOOL_TAG));
    if (!firstPage) return kFltErrMemory;
    int32_t result = kernBitmapCopy(firstPage, state->bitmap, sizeof(BitmapRecord));
    if (result == kFltSuccess) {
        // No host takes part: the new page 1 is a copy of the state, which
        // the last page is played onto.
        const RingPages pages{true,    PageRows{firstPage, nullptr, nullptr, nullptr},
                              nullptr, nullptr,
                              lastPage, lastPage + size_t(header->width) * header->height};
        FlicHeader now = *header;
        now.frames = uint16_t(header->frames - 1);
        uint64_t ringAt = 0;
        FrameHeader ring{};
        result = WriteRingFrame(file, &now, state, false, pages, 0, &ringAt, &ring);
    }
    FreeBitmapRecord(firstPage, __LINE__, FLIC_TOOL_TAG);
    return result;
}

int32_t DeleteInner(int32_t file, const DeletePageRequest* request, DecodeState* state,
                    uint8_t** lastPage) {
    FlicHeader header;
    int32_t result = ReadFlicHeader(file, &header);
    if (result != kFltSuccess) return result;

    // The caller has checked that 1 <= page < frame count. The frame to
    // delete (A) and the one after it (B, rewritten as a full frame) lie
    // on the walk to the frame after that (C).
    const int32_t page = request->page;
    uint64_t deleted = 0; // A
    uint64_t rest = 0;    // C
    if ((result = FrameOffset(file, &header, page + 1, &rest)) != kFltSuccess) return result;

    uint64_t length = 0;
    if ((result = FileLength(file, &length)) != kFltSuccess) return result;
    // Only the chain's last frame may run past the end (the chain check
    // holds that): then nothing stands behind it to move.
    rest = std::min(rest, length);
    const uint64_t fullFrame = uint64_t(header.width) * header.height + kFullFrameOverhead;
    const uint64_t ringGrowth = page == 1 ? RingFrameBound(&header) : 0;
    // D: the net change of the file's length (below fullFrame), and at most
    // a new ring frame. It depends on A, which the play gives; only a file
    // that could pass the 32-bit offsets needs A first, from a walk.
    if (uint64_t(length) + fullFrame + ringGrowth > kMaxFileOffset) {
        if ((result = FrameOffset(file, &header, page - 1, &deleted)) != kFltSuccess) return result;
        const int64_t change = int64_t(fullFrame) - int64_t(rest - deleted);
        if (int64_t(length) + change + int64_t(ringGrowth) > int64_t(kMaxFileOffset))
            return kFltErrFormat;
    }

    // Deleting page 1 writes the ring frame again, from the last page:
    // played first, a frame that does not play fails the deletion before
    // it moves anything.
    if (page == 1) {
        // The ring frame goes behind the last page frame, which stays.
        uint64_t ringStart = 0;
        if ((result = FrameOffset(file, &header, header.frames, &ringStart)) != kFltSuccess ||
            (result = CheckRingFrameStart(ringStart, length, header.frames)) != kFltSuccess ||
            (result = PlayLastPageAhead(&header, file, state, lastPage)) != kFltSuccess)
            return result;
    }
    // The state now holds the page that follows the deleted one.
    if ((result = PlayFramesNoting(&header, file, state, uint16_t(page + 1), uint16_t(page - 1),
                                   &deleted)) != kFltSuccess)
        return result;
    const uint64_t restAt = deleted + fullFrame; // E: where frame page + 1 will start

    // One move: the frames from C on go to E, behind the room for the full
    // frame that replaces the deleted frame and the one after it.
    if ((result = ShiftTail(file, rest, restAt)) != kFltSuccess) return result;
    if ((result = SeekTo(file, deleted)) != kFltSuccess) return result;
    if ((result = WriteFullFrame(file, header.width, state, header.height)) != kFltSuccess)
        return result;
    if (page == 1 &&
        (result = LeadRingToNewFirstPage(file, &header, state, *lastPage)) != kFltSuccess)
        return result;

    HeaderUpdate update = UpdateFrom(&header, uint16_t(header.frames - 1));
    // Deleting page 1 makes the full frame frame 0, and frame 1 starts at E.
    if (page == 1) update.secondFrameOffset = uint32_t(restAt);
    return RecordInHeader(file, update);
}

} // namespace

int32_t DeleteInnerPage(int32_t file, const DeletePageRequest* request, DecodeState* state) {
    uint8_t* lastPage = nullptr;
    int32_t result = DeleteInner(file, request, state, &lastPage);
    kernMemFree(lastPage, __LINE__, FLIC_TOOL_TAG);
    return result;
}
