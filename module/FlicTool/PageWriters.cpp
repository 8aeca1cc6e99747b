// Changing an existing FLC file in place: replacing, inserting and
// appending a page, each a splice of the file's frames. Replace and insert
// write the new page as a whole frame followed by the page after it, also
// whole, so that it keeps its image; append stores the page as the change
// from the last page. Whatever can fail because of the file's contents is
// played or made before the splice writes.
#include "FlicTool/Decoding.h"
#include "FlicTool/Edits.h"

namespace {

// The page saved as a whole frame, whose size `bound` stands for in the
// check against the 32-bit offsets.
NewFrame SavedPageFrame(const PageEdit& edit, uint64_t bound) {
    return NewFrame{FrameSource::kSavedPage, SavedPageFrameSize(edit), bound};
}

// Page 1 changes: its stamp is made, and the ring frame is prepared.
int32_t PrepareFirstPageEdit(PageEdit& edit) {
    int32_t result = PrepareRingAhead(edit);
    return result == kFltSuccess ? MakeStamp(edit) : result;
}

// The page saved goes in at `page` (counted from 1) in place of `replaced`
// frames (1: the page replaced; 0: an insert), followed by the page after
// it written whole, played onto the state, so that it keeps its image.
int32_t WritePageAndFollowing(PageEdit& edit, int32_t page, uint32_t replaced, uint16_t pages) {
    const EditGiven& given = edit.given;
    int32_t result = page == 1 ? PrepareFirstPageEdit(edit) : kFltSuccess;
    if (result == kFltSuccess)
        result = PlayFrames(given.header, given.file, given.state, uint16_t(page + replaced), 0);
    if (result == kFltSuccess) result = MakePageImage(edit);
    if (result == kFltSuccess) result = MakeStateImage(edit);
    if (result != kFltSuccess) return result;
    // The most the two frames can take: each page whole.
    const uint64_t whole = WholeFrameBound(given);
    Splice splice{};
    splice.first = uint32_t(page - 1);
    splice.end = uint32_t(page) + replaced;
    splice.pages = pages;
    splice.frames[0] = SavedPageFrame(edit, whole + edit.owned.stampChunkSize);
    splice.frames[1] = NewFrame{FrameSource::kStatePage, StatePageFrameSize(edit), whole};
    splice.count = 2;
    splice.firstPageChanged = page == 1;
    SplicedFile spliced;
    return ApplySplice(edit, splice, &spliced);
}

// The last page's frame and the ring frame behind it give way to the new
// page; the ring frame is written again behind it.
int32_t ReplaceLastPage(PageEdit& edit) {
    const EditGiven& given = edit.given;
    const FlicHeader* header = given.header;
    const uint16_t frames = header->frames;
    int32_t result = frames == 1 ? MakeStamp(edit) : kFltSuccess;
    // The ring frame leads to page 1, which is played after the frames are
    // written: played first, a page 1 that does not play fails the edit
    // before it writes.
    if (result == kFltSuccess && frames > 1)
        result = PlayFrames(header, given.file, given.state, 1, 0);
    if (result == kFltSuccess) result = MakePageImage(edit);
    if (result != kFltSuccess) return result;
    Splice splice{};
    splice.first = frames - 1u;
    splice.end = frames + 1u;
    splice.pages = frames;
    splice.frames[0] = SavedPageFrame(edit, SavedPageFrameSize(edit));
    splice.count = 1;
    splice.firstPageChanged = frames == 1;
    splice.lastPageChanged = true;
    SplicedFile spliced;
    return ApplySplice(edit, splice, &spliced);
}

// The last page, from which the page appended is stored as a change: the
// caller's record's, or played from the file, onto the state for the
// classic delta and as a picture for the compact frame. A compact save
// also takes the page's own pixels (EditOwned::newPage).
int32_t PrepareChangeFromLast(PageEdit& edit) {
    const EditGiven& given = edit.given;
    const FlicHeader* header = given.header;
    const RememberedPages* known = given.known;
    if (!given.compact) {
        return known ? RestoreStatePicture(given.state, known->lastPage, known->lastPalette)
                     : PlayFrames(header, given.file, given.state, header->frames, 0);
    }
    EditOwned& owned = edit.owned;
    if (!(owned.newPage = NewPicture(header))) return kFltErrMemory;
    // Without room to say which lines changed, the ring frame cannot keep
    // its memo up to date: it goes.
    if (given.ringLines &&
        !(owned.changedLines = static_cast<uint8_t*>(
              kernMemAlloc(header->height, 1, __LINE__, FLIC_TOOL_TAG)))) {
        ReleaseLineMemo(*given.ringLines);
        *given.ringLines = nullptr;
    }
    int32_t result = known ? kFltSuccess
                           : PlayPageAhead(header, given.file, given.state, header->frames,
                                           &owned.lastPage);
    if (result == kFltSuccess)
        result =
            PullPagePicture(SavedPageRows(given), header->width, header->height, owned.newPage);
    return result;
}

} // namespace

int32_t ReplacePage(PageEdit& edit) {
    const uint16_t frames = edit.given.header->frames;
    if (frames == 0) return kFltErrFormat; // no page to replace
    int32_t page = edit.given.page;
    if (page < 1) page = 1;
    if (page > int32_t(frames)) page = frames;
    return page == int32_t(frames) ? ReplaceLastPage(edit)
                                   : WritePageAndFollowing(edit, page, 1, frames);
}

int32_t InsertPage(PageEdit& edit) {
    const uint16_t frames = edit.given.header->frames;
    if (frames == 0) return kFltErrFormat; // nothing to insert before
    int32_t page = edit.given.page;
    if (page > int32_t(frames)) return AppendPage(edit);
    if (page < 1) page = 1;
    // The old page p follows the new page, whole; an old first frame's stamp
    // goes with its frame.
    return WritePageAndFollowing(edit, page, 0, uint16_t(frames + 1));
}

int32_t AppendPage(PageEdit& edit) {
    const EditGiven& given = edit.given;
    const uint16_t frames = given.header->frames;
    Splice splice{};
    int32_t result = kFltSuccess;
    if (frames == 0) {
        // No page to make a delta from: page 1 is stored whole.
        if ((result = MakeStamp(edit)) != kFltSuccess ||
            (result = MakePageImage(edit)) != kFltSuccess)
            return result;
        splice.frames[0] = SavedPageFrame(edit, SavedPageFrameSize(edit));
    } else {
        if ((result = PrepareChangeFromLast(edit)) != kFltSuccess) return result;
        // The stored frame is never larger than the page stored whole.
        splice.frames[0] = NewFrame{FrameSource::kAppendedPage, 0, WholeFrameBound(given)};
    }
    // The old ring frame gives way to the page.
    splice.first = frames;
    splice.end = frames + 1u;
    splice.pages = uint16_t(frames + 1);
    splice.count = 1;
    splice.firstPageChanged = frames == 0;
    splice.lastPageChanged = true;
    SplicedFile spliced;
    if ((result = ApplySplice(edit, splice, &spliced)) != kFltSuccess) return result;
    return HandBackPages(edit, spliced.header, spliced.ringAt, false);
}
