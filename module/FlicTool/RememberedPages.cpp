// What a save remembers of the file it wrote, for the next append into it:
// page 1 and the last page, and what the file looked like right after that
// save. The edit hands the record back; it lives in the decoding state of
// the FilterData the caller names with kSaveOptionRemember, and nowhere
// else.
#include <cstring>

#include "FlicTool/Decoding.h"
#include "FlicTool/Edits.h"

namespace {

// Pages of at most 16 Mpixels: two pages of 16 MiB each at most.
constexpr uint64_t kMaxPagePixels = uint64_t(1) << 24;

// The file is the one the record was sealed on, as far as anything cheap
// can tell: its identity, its header bytes and the ring frame's header.
bool StillDescribes(const RememberedPages* pages, int32_t file, const KernFileIdentity& identity,
                    const FlicHeader* header) {
    if (!SameIdentity(pages->identity, identity)) return false;
    if (std::memcmp(&pages->header, header, sizeof *header) != 0) return false;
    const int64_t position = CurrentPosition(file);
    FrameHeader ring;
    const bool read = position >= 0 && SeekTo(file, pages->ringOffset) == kFltSuccess &&
                      ReadExact(file, &ring, sizeof ring) == kFltSuccess;
    if (position >= 0) SeekTo(file, uint64_t(position));
    return read && std::memcmp(&ring, &pages->ringFrame, sizeof ring) == 0;
}

// A record of the file as the edit wrote it, its pages to be filled; null
// when memory is short or the pages are too large to keep.
RememberedPages* NewRecord(const FlicHeader& written, uint64_t ringAt, const FrameHeader& ring) {
    const uint64_t pixels = uint64_t(written.width) * written.height;
    if (pixels == 0 || pixels > kMaxPagePixels) return nullptr;
    auto* pages = static_cast<RememberedPages*>(
        kernMemAlloc(sizeof(RememberedPages), 1, __LINE__, FLIC_TOOL_TAG));
    if (!pages) return nullptr;
    pages->header = written;
    pages->ringOffset = ringAt;
    pages->ringFrame = ring;
    return pages;
}

} // namespace

RememberedPages* TakeRememberedPages(DecodeState* state, int32_t file, const FlicHeader* header) {
    if (!state || !state->remembered) return nullptr;
    RememberedPages* pages = state->remembered;
    state->remembered = nullptr;
    // Without an identity nothing can be trusted: the frames are replayed.
    KernFileIdentity identity{};
    if (kernFileIdentity(file, &identity) != kFltSuccess ||
        !StillDescribes(pages, file, identity, header)) {
        ReleaseRememberedPages(pages);
        return nullptr;
    }
    return pages;
}

int32_t HandBackPages(PageEdit& edit, const FlicHeader& written, uint64_t ringAt,
                      const FrameHeader& ring, bool pageOneSaved) {
    const EditGiven& given = edit.given;
    if (!given.remember) return kFltSuccess;
    // Pages too large to keep, or memory too short, make no record: the
    // next append replays the file.
    RememberedPages* pages = NewRecord(written, ringAt, ring);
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
    return kernFileIdentity(file, &pages->identity) == kFltSuccess;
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
    if (pages->firstPage) FreePicture(pages->firstPage);
    if (pages->lastPage) FreePicture(pages->lastPage);
    kernMemFree(pages, __LINE__, FLIC_TOOL_TAG);
}
