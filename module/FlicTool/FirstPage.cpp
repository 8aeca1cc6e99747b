// Page 1 of a file written afresh behind a new header, and its ring frame.
#include "FlicTool/Edits.h"

// The fresh header is written only once the stamp is made, the last step
// that can fail before anything is written: until then an existing file
// keeps every page it had. Then every frame the file held gives way to
// page 1, which is the last page too. The size of the frame and of the file
// were checked before the save began.
int32_t SaveFirstPage(PageEdit& edit) {
    const EditGiven& given = edit.given;
    int32_t result = MakeStamp(edit);
    if (result == kFltSuccess) result = WriteNewHeader(given.file, given.request);
    if (result != kFltSuccess) return result;

    Splice splice{};
    splice.first = 0;
    splice.end = uint32_t(given.header->frames) + 1;
    splice.pages = 1;
    splice.frames[0] = NewFrame{FrameSource::kFirstPage, 0, 0};
    splice.count = 1;
    splice.firstPageChanged = splice.lastPageChanged = true;
    splice.sizeChecked = true;
    SplicedFile spliced;
    if ((result = ApplySplice(edit, splice, &spliced)) != kFltSuccess) return result;
    return HandBackPages(edit, spliced.header, spliced.ringAt, spliced.ring, true);
}
