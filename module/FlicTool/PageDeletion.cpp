// Removal of a page as a splice. The last page goes with the ring frame
// behind it, and nothing is played. A page with one after it goes with
// that page's frame, which is written again as a full frame (its palette
// and uncompressed image), so that the page keeps its image without the
// removed frame before it.
#include "FlicTool/Decoding.h"
#include "FlicTool/Edits.h"

namespace {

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

// Plays the file so that the state holds the page after the one deleted.
int32_t PrepareFollowingPage(PageEdit& edit) {
    const EditGiven& given = edit.given;
    const FlicHeader* header = given.header;
    const int32_t page = given.page;
    if (page > 1) return PlayFrames(header, given.file, given.state, uint16_t(page + 1), 0);
    int32_t result = PrepareRingAhead(edit);
    if (result == kFltSuccess) result = PlayFrames(header, given.file, given.state, 2, 0);
    return result == kFltSuccess ? KeepStatePage(edit) : result;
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
