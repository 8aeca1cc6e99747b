// Removal of a page as a splice. The last page goes with the ring frame
// behind it, and nothing is played. A page with one after it goes with
// that page's frame, which is written again so that the page keeps its
// image without the removed frame before it: whole (its palette and
// uncompressed image), or in a compact delete as every other edit stores a
// page, the smallest change from the page before the one deleted (a new
// page 1 is stored whole, as compact edits store whole pages). An FLI
// file gets frames of FLI chunk types, so that FLI readers show every page
// as before.
#include "FlicTool/Decoding.h"
#include "FlicTool/Edits.h"

namespace {

// A page after page 1 is deleted: the state's page (the one after it) as
// the change from the page before the one deleted, played ahead as
// `before` (its pixels, then its palette).
int32_t MakeChangeFromBefore(PageEdit& edit, const uint8_t* before) {
    const EditGiven& given = edit.given;
    const FlicHeader* header = given.header;
    uint8_t* picture = NewPicture(header);
    if (!picture) return kFltErrMemory;
    int32_t result = CopyStatePicture(given.state, picture);
    const size_t pixels = size_t(header->width) * header->height;
    if (result == kFltSuccess)
        result = EncodeSmallestFrame(before, before + pixels, picture, given.state->palette,
                                     header->width, header->height, FrameChunksOf(header->magic),
                                     given.workers, &edit.owned.stateFrame,
                                     &edit.owned.stateFrameSize);
    FreePicture(picture);
    return result;
}

// Deleting page 1 makes the state's page page 1, which the ring frame is
// written again to lead to: a copy of it, as the ring frame plays the last
// page onto the state.
int32_t KeepStatePage(PageEdit& edit) {
    const EditGiven& given = edit.given;
    EditOwned& owned = edit.owned;
    owned.statePage = static_cast<BitmapRecord*>(
        kernMemAlloc(sizeof(BitmapRecord), 1, __LINE__, FLIC_TOOL_TAG));
    if (!owned.statePage) return kFltErrMemory;
    kernMemCopy(owned.statePalette, given.state->palette, kPaletteBytes);
    return kernBitmapCopy(owned.statePage, given.state->bitmap, sizeof(BitmapRecord));
}

// Plays the file so that the state holds the page after the one deleted,
// and makes what the frame written for it needs.
int32_t PrepareFollowingPage(PageEdit& edit) {
    const EditGiven& given = edit.given;
    const FlicHeader* header = given.header;
    const int32_t page = given.page;
    if (page == 1) {
        int32_t result = PrepareRingAhead(edit);
        if (result == kFltSuccess) result = PlayFrames(header, given.file, given.state, 2, 0);
        if (result == kFltSuccess) result = MakeStateImage(edit);
        return result == kFltSuccess ? KeepStatePage(edit) : result;
    }
    if (!given.compact) return PlayFrames(header, given.file, given.state, uint16_t(page + 1), 0);
    uint8_t* before = nullptr;
    int32_t result = PlayPageAhead(header, given.file, given.state, uint16_t(page - 1), &before);
    if (result == kFltSuccess)
        result = PlayFrames(header, given.file, given.state, 2, page - 1);
    if (result == kFltSuccess) result = MakeChangeFromBefore(edit, before);
    kernMemFree(before, __LINE__, FLIC_TOOL_TAG);
    return result;
}

} // namespace

int32_t DeletePage(PageEdit& edit) {
    const EditGiven& given = edit.given;
    const uint16_t frames = given.header->frames;
    const int32_t page = given.page;
    Splice splice{};
    splice.first = uint32_t(page - 1);
    splice.pages = uint16_t(frames - 1);
    if (page == int32_t(frames)) {
        // The ring frame goes with the last page, and none is written: no
        // frame is played or written (the only page: every frame goes).
        splice.end = frames + 1u;
        SplicedFile spliced;
        return ApplySplice(edit, splice, &spliced);
    }
    int32_t result = PrepareFollowingPage(edit);
    if (result != kFltSuccess) return result;
    splice.end = uint32_t(page) + 1;
    splice.frames[0] =
        NewFrame{FrameSource::kStatePage, StatePageFrameSize(edit), WholeFrameBound(given)};
    splice.count = 1;
    splice.firstPageChanged = page == 1;
    SplicedFile spliced;
    return ApplySplice(edit, splice, &spliced);
}
