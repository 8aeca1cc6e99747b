// Every edit as one splice of the file's frames: the frames it replaces go,
// the frames behind them move once, the frames it writes take their place,
// the ring frame is written again when page 1 or the last page changed,
// and the header records the change. Edits describe their splice; this is
// the one place that carries splices out.
#include <algorithm>

#include "FlicTool/Decoding.h"
#include "FlicTool/Edits.h"

namespace {

// Offsets in the header are 32-bit: a file that could pass that is refused
// before anything is written.
int32_t CheckFileLength(uint64_t worstLength) {
    return worstLength > kMaxFileOffset ? kFltErrFormat : kFltSuccess;
}

// The ring frame leads between the page the edit wrote and the other end
// of the file. The page written is the page saved, or in a delete the
// state's page, copied before the ring frame plays onto the state. When
// both page 1 and the last page changed (a file of one page), page 1 is
// played from the file, where the edit has just written it.
RingPages RingPagesFor(const PageEdit& edit, const Splice& splice, uint8_t* savedPalette) {
    const EditGiven& given = edit.given;
    const EditOwned& owned = edit.owned;
    const bool savedIsFirst = splice.firstPageChanged && !splice.lastPageChanged;
    PageRows saved = SavedPageRows(given);
    if (owned.statePage) {
        saved = PageRows{owned.statePage, nullptr, nullptr, nullptr};
        kernMemCopy(savedPalette, owned.statePalette, kPaletteBytes);
    } else {
        SavedPagePalette(given, savedPalette);
    }
    if (savedIsFirst) {
        const FlicHeader* header = given.header;
        const uint8_t* last = owned.lastPage;
        return RingPages{true, saved, nullptr, savedPalette,
                         last, last + size_t(header->width) * header->height, FrameLines{}};
    }
    const RememberedPages* known = given.known;
    // The ring frame from the new last page reuses its memo only while it
    // knows which lines the appended page changed.
    const bool memo = known && given.ringLines && owned.changedLines;
    return RingPages{false,
                     saved,
                     owned.newPage,
                     savedPalette,
                     known ? known->firstPage : nullptr,
                     known ? known->firstPalette : nullptr,
                     FrameLines{nullptr, memo ? given.ringLines : nullptr,
                                memo ? owned.changedLines : nullptr}};
}

} // namespace

int32_t EditFrameStart(const EditGiven& given, uint32_t n, uint64_t* start) {
    if (given.known && n == given.header->frames) {
        *start = given.known->ringOffset;
        return kFltSuccess;
    }
    if (given.frames) return IndexedFrameStart(given.frames, n, start);
    // Page 1 afresh: frame 0 starts behind the new header.
    if (n != 0) return kFltErrFormat;
    return FrameOffset(given.file, given.header, 0, start);
}

int32_t PrepareRingAhead(PageEdit& edit) {
    const EditGiven& given = edit.given;
    const FlicHeader* header = given.header;
    uint64_t ringStart = 0, length = 0;
    int32_t result = EditFrameStart(given, header->frames, &ringStart);
    if (result == kFltSuccess) result = FileLength(given.file, &length);
    if (result == kFltSuccess) result = CheckRingFrameStart(ringStart, length, header->frames);
    return result == kFltSuccess ? PlayPageAhead(header, given.file, given.state, header->frames,
                                                 &edit.owned.lastPage)
                                 : result;
}

int32_t ApplySplice(PageEdit& edit, const Splice& splice, SplicedFile* spliced) {
    const EditGiven& given = edit.given;
    const FlicHeader* header = given.header;
    const int32_t file = given.file;
    const bool movesTail = splice.end <= header->frames;
    const bool writesRing = (splice.firstPageChanged || splice.lastPageChanged) && splice.pages > 0;
    *spliced = SplicedFile{};

    uint64_t start = 0, length = 0;
    int32_t result = EditFrameStart(given, splice.first, &start);
    if (result == kFltSuccess) result = FileLength(file, &length);
    if (result != kFltSuccess) return result;
    // Only the chain's last frame may run past the end (the chain check
    // holds that): then nothing stands behind it to move.
    uint64_t tailStart = length;
    if (movesTail && (result = EditFrameStart(given, splice.end, &tailStart)) != kFltSuccess)
        return result;
    const uint64_t rest = std::min(tailStart, length);
    // The frames replaced lie in the file; behind the last page, a few
    // missing bytes are supplied below.
    if (start > length && splice.first < header->frames) return kFltErrRead;
    if (start > length && (result = CheckRingFrameStart(start, length, header->frames)) !=
                              kFltSuccess)
        return result;

    uint64_t written = 0, worst = 0;
    for (uint32_t k = 0; k < splice.count; ++k) {
        written += splice.frames[k].size;
        worst += splice.frames[k].bound;
    }
    const uint64_t kept = movesTail ? length - (rest - start) : start;
    if (!splice.sizeChecked &&
        (result = CheckFileLength(kept + worst + (writesRing ? RingFrameBound(header) : 0))) !=
            kFltSuccess)
        return result;

    // The tail moves once, to where the frames written end; frames whose
    // size is known only once written stand last, with no tail behind them.
    if (movesTail) {
        if ((result = ShiftTail(file, rest, start + written)) != kFltSuccess) return result;
    } else if (start > length) {
        // The page played from what the file holds: supply the rest.
        const uint8_t zeros[kTolerableShortfall] = {};
        result = SeekTo(file, length);
        if (result == kFltSuccess) result = WriteExact(file, zeros, uint32_t(start - length));
        if (result != kFltSuccess) return result;
    }
    uint64_t at = start, frameZeroSize = 0;
    for (uint32_t k = 0; k < splice.count; ++k) {
        uint64_t size = 0;
        if ((result = WriteEditFrame(edit, splice.frames[k].source, at, &size)) != kFltSuccess)
            return result;
        if (k == 0) frameZeroSize = size;
        at += size;
    }

    if (writesRing) {
        // Behind the last page: behind the frames written, or behind the
        // page frames of the tail, which moved by the same bytes as the tail.
        uint64_t ringStart = at;
        if (movesTail) {
            uint64_t oldRing = 0;
            if ((result = EditFrameStart(given, header->frames, &oldRing)) != kFltSuccess)
                return result;
            ringStart = oldRing - tailStart + at;
        }
        FlicHeader now = *header;
        now.frames = splice.pages;
        uint8_t savedPalette[kPaletteBytes];
        const RingPages pages = RingPagesFor(edit, splice, savedPalette);
        FrameHeader ring;
        if ((result = WriteRingFrame(file, &now, given.state, given.compact, pages, ringStart,
                                     given.workers, &ring)) != kFltSuccess)
            return result;
        spliced->ringAt = ringStart;
    } else if (!movesTail && (result = CutFileAt(file, at)) != kFltSuccess) {
        return result;
    }

    HeaderUpdate update = UpdateFrom(header, splice.pages);
    // Frame 1 starts behind a new frame 0; with no frames left, where frame
    // 0 would start, as the header's field says it.
    if (splice.first == 0)
        update.secondFrameOffset =
            splice.count > 0 ? uint32_t(start + frameZeroSize) : header->firstFrameOffset;
    // A splice writes behind the header. An append that goes on from the
    // caller's record knows the header, which the file held when it began.
    return RecordInHeader(file, update, &spliced->header,
                          given.known ? &given.known->header : nullptr);
}

int32_t RunEdit(const EditGiven& given, EditKind kind, RememberedPages** handedBack) {
    PageEdit edit{given, EditOwned{}, nullptr};
    int32_t result = kFltErrFormat;
    switch (kind) {
    case EditKind::kFirstPage: result = SaveFirstPage(edit); break;
    case EditKind::kReplace: result = ReplacePage(edit); break;
    case EditKind::kInsert: result = InsertPage(edit); break;
    case EditKind::kAppend: result = AppendPage(edit); break;
    case EditKind::kDelete: result = DeletePage(edit); break;
    }
    ReleaseEditOwned(&edit.owned);
    *handedBack = edit.handedBack;
    return result;
}
