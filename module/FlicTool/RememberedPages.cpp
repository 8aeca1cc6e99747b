// What a save remembers of the file it wrote, for the next append into it:
// page 1 and the last page, what the file looked like right after that
// save, and the file itself, kept open. The edit hands the record back; it
// lives in the decoding state of the FilterData the caller names with
// kSaveOptionRemember, and nowhere else.
#include <cstring>

#include "FlicTool/Decoding.h"
#include "FlicTool/Edits.h"

namespace {

// Pages of at most 16 Mpixels: two pages of 16 MiB each at most.
constexpr uint64_t kMaxPagePixels = uint64_t(1) << 24;

// A record of the file as the edit wrote it, its pages to be filled; null
// when memory is short or the pages are too large to keep.
RememberedPages* NewRecord(const FlicHeader& written, uint64_t ringAt) {
    const uint64_t pixels = uint64_t(written.width) * written.height;
    if (pixels == 0 || pixels > kMaxPagePixels) return nullptr;
    auto* pages = static_cast<RememberedPages*>(
        kernMemAlloc(sizeof(RememberedPages), 1, __LINE__, FLIC_TOOL_TAG));
    if (!pages) return nullptr;
    pages->header = written;
    pages->file = -1;
    pages->ringOffset = ringAt;
    return pages;
}

} // namespace

RememberedPages* TakeRememberedPages(DecodeState* state, const char* name) {
    if (!state || !state->remembered) return nullptr;
    RememberedPages* pages = state->remembered;
    state->remembered = nullptr;
    // The name must still name the version of the file the record was
    // sealed on: one look at the name tells. Without an identity nothing
    // can be trusted, and the frames are replayed.
    KernFileIdentity now{};
    if (pages->file < 0 || kernFileNameIdentity(name, &now) != kFltSuccess ||
        !SameIdentity(pages->identity, now)) {
        ReleaseRememberedPages(pages);
        return nullptr;
    }
    return pages;
}

int32_t HandBackPages(PageEdit& edit, const FlicHeader& written, uint64_t ringAt,
                      bool pageOneSaved) {
    const EditGiven& given = edit.given;
    if (!given.remember) return kFltSuccess;
    // Pages too large to keep, or memory too short, make no record: the
    // next append replays the file.
    RememberedPages* pages = NewRecord(written, ringAt);
    if (!pages) return kFltSuccess;
    const uint16_t width = written.width, height = written.height;
    const size_t pixels = size_t(width) * height;
    int32_t result = kFltSuccess;
    // Page 1, unless the record the edit was given holds it: the ring frame
    // left it on the state.
    if (pageOneSaved || !given.known) {
        if (!(pages->firstPage = NewPicture(&pages->header))) {
            ReleaseRememberedPages(pages);
            return kFltSuccess;
        }
        result = CopyStatePicture(given.state, pages->firstPage);
        kernMemCopy(pages->firstPalette, given.state->palette, kPaletteBytes);
    }
    // The last page is the page saved.
    if (result == kFltSuccess && pageOneSaved) {
        if ((pages->lastPage = NewPicture(&pages->header))) {
            kernMemCopy(pages->lastPage, pages->firstPage, pixels);
            kernMemCopy(pages->lastPalette, pages->firstPalette, kPaletteBytes);
        }
    } else if (result == kFltSuccess) {
        if (edit.owned.newPage) {
            pages->lastPage = edit.owned.newPage;
            edit.owned.newPage = nullptr;
        } else if ((pages->lastPage = NewPicture(&pages->header))) {
            result = PullPagePicture(SavedPageRows(given), width, height, pages->lastPage);
        }
        SavedPagePalette(given, pages->lastPalette);
    }
    if (result != kFltSuccess || !pages->lastPage) {
        ReleaseRememberedPages(pages);
        return result;
    }
    // The ring frame of a compact append, which knew the lines the page
    // changed, brought its memo up to date: it leads from the page saved
    // now, and goes with the record.
    if (given.ringLines && edit.owned.changedLines) {
        pages->ringLines = *given.ringLines;
        *given.ringLines = nullptr;
    }
    edit.handedBack = pages;
    return kFltSuccess;
}

bool InheritFirstPage(RememberedPages* pages, RememberedPages* before) {
    if (pages->firstPage) return true;
    if (!before || !before->firstPage) return false;
    pages->firstPage = before->firstPage;
    before->firstPage = nullptr;
    kernMemCopy(pages->firstPalette, before->firstPalette, kPaletteBytes);
    return true;
}

bool SealRememberedPages(RememberedPages* pages, int32_t file) {
    // The identity flushes every buffered write: closing the file later
    // loses nothing.
    if (kernFileIdentity(file, &pages->identity) != kFltSuccess) return false;
    pages->file = file;
    return true;
}

void KeepRememberedPages(FilterData* filterData, RememberedPages* pages) {
    DecodeState* state = RememberingState(filterData);
    if (!state) {
        // No state to keep it in: the next append replays the file.
        ReleaseRememberedPages(pages);
        return;
    }
    ReleaseRememberedPages(state->remembered);
    state->remembered = pages;
}

void ReleaseRememberedPages(RememberedPages* pages) {
    if (!pages) return;
    // A sealed record's file holds no unwritten bytes: a failed close loses
    // nothing.
    if (pages->file >= 0) (void)kernFileClose(pages->file);
    ReleaseLineMemo(pages->ringLines);
    if (pages->firstPage) FreePicture(pages->firstPage);
    if (pages->lastPage) FreePicture(pages->lastPage);
    kernMemFree(pages, __LINE__, FLIC_TOOL_TAG);
}
