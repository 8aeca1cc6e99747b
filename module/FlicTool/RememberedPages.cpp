// What a save remembers of the file it wrote, for the next append into it:
// page 1 and the last page, and what the file looked like right after that
// save. The record lives in the decoding state of the FilterData the caller
// names with kSaveOptionRemember, and nowhere else.
#include <cstring>

#include "FlicTool.h"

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

RememberedPages* NewRememberedPages(uint16_t width, uint16_t height) {
    const uint64_t pixels = uint64_t(width) * height;
    if (pixels == 0 || pixels > kMaxPagePixels) return nullptr;
    auto* pages = static_cast<RememberedPages*>(
        kernMemAlloc(sizeof(RememberedPages), 1, __LINE__, FLIC_TOOL_TAG));
    if (!pages) return nullptr;
    pages->width = width;
    pages->height = height;
    pages->firstPage = static_cast<uint8_t*>(kernMemAlloc(pixels, 1, __LINE__, FLIC_TOOL_TAG));
    pages->lastPage = static_cast<uint8_t*>(kernMemAlloc(pixels, 1, __LINE__, FLIC_TOOL_TAG));
    if (!pages->firstPage || !pages->lastPage) {
        ReleaseRememberedPages(pages);
        return nullptr;
    }
    return pages;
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
    if (pages->firstPage) kernMemFree(pages->firstPage, __LINE__, FLIC_TOOL_TAG);
    if (pages->lastPage) kernMemFree(pages->lastPage, __LINE__, FLIC_TOOL_TAG);
    kernMemFree(pages, __LINE__, FLIC_TOOL_TAG);
}
