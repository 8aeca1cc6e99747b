// Page 1 of a file written afresh behind a new header, and its ring frame.
#include "FlicTool/Edits.h"

// The fresh header is written only once the stamp (an FLC file's) or the
// image chunk (an FLI file's) is made, the last steps that can fail before
// anything is written: until then an existing file keeps every page it
// had. Then every frame the file held gives way to page 1, which is the
// last page too. The size of the frame and of the file were checked before
// the save began.
int32_t SaveFirstPage(PageEdit& edit) {
    const EditGiven& given = edit.given;
    // An FLI file's page 1 is the image at 320 x 200 (the work bitmap) as a
    // BYTE_RUN, in a whole frame of its palette and image; an FLC file's is
    // encoded as its rows come from the host.
    const bool fli = given.header->magic == kMagicFli;
    int32_t result = MakeStamp(edit);
    if (result == kFltSuccess && fli) result = MakePageImage(edit);
    if (result == kFltSuccess) result = WriteNewHeader(given.file, given.request);
    if (result != kFltSuccess) return result;

    Splice splice{};
    splice.first = 0;
    splice.end = uint32_t(given.header->frames) + 1;
    splice.pages = 1;
    splice.frames[0] = fli ? NewFrame{FrameSource::kSavedPage, SavedPageFrameSize(edit), 0}
                           : NewFrame{FrameSource::kFirstPage, 0, 0};
    splice.count = 1;
    splice.firstPageChanged = splice.lastPageChanged = true;
    splice.sizeChecked = true;
    SplicedFile spliced;
    if ((result = ApplySplice(edit, splice, &spliced)) != kFltSuccess) return result;
    return HandBackPages(edit, spliced.header, spliced.ringAt, true);
}
