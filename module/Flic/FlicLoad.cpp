// fltLoad: decodes one page onto the file's decoding state and hands it to
// the host row by row; fltFreeData releases the state.
#include "FlicTool.h"

namespace {

// FLI speeds count 1/70 seconds; FLC speeds are milliseconds.
uint32_t FrameDelay(const FlicHeader* header) {
    if (header->magic == kMagicFlc) return header->speed;
    return uint32_t(header->speed * 1000u) / 70u;
}

bool SameIdentity(const KernFileIdentity& a, const KernFileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modifiedNs == b.modifiedNs && a.changedNs == b.changedNs;
}

// Reads and validates the header, or takes the one remembered with the
// state while the file is the version it was found in (`now`, when the
// file's identity is known). Sets the frame delay on the way.
int32_t ObtainHeader(LoadRequest* request, int32_t file, const DecodeState* state,
                     const KernFileIdentity* now, FlicHeader* header) {
    if (state && now && state->nextFrame.identified &&
        SameIdentity(state->nextFrame.identity, *now)) {
        *header = state->nextFrame.header;
        request->bitmap->frameDelay = FrameDelay(header);
        return kFltSuccess;
    }
    int32_t result = ReadFlicHeader(file, header);
    if (result != kFltSuccess) return result;
    if (header->magic != kMagicFlc && header->magic != kMagicFli) return kFltErrFormat;
    request->bitmap->frameDelay = FrameDelay(header);
    return ValidateHeader(header, nullptr, 2);
}

// Plays the frames up to the wanted page onto the state in `filterData`
// (created when missing), continuing from the frames played before when the
// page lies ahead of them.
int32_t DecodePage(LoadRequest* request, int32_t file, FilterData* filterData,
                   FlicHeader* header) {
    // The identity only tells whether what the state remembers of the file
    // still holds: without one, the header is read and the frames walked.
    KernFileIdentity identity{};
    const KernFileIdentity* now = kernFileIdentity(file, &identity) == 1 ? &identity : nullptr;
    int32_t result = ObtainHeader(request, file, filterData->decodeState, now, header);
    if (result != kFltSuccess) return result;
    // A file without pages has nothing to show.
    if (header->frames == 0) return kFltErrFormat;
    if ((result = CreateDecodeState(header, filterData)) != kFltSuccess) return result;

    DecodeState* state = filterData->decodeState;
    FramePosition& position = state->nextFrame;
    if (!now || !position.identified || !SameIdentity(position.identity, *now)) {
        // The remembered position belongs to another version of the file.
        position = FramePosition{};
    }

    int32_t page = request->loadOptions->requestedPage;
    if (page < 1 || page > int32_t(header->frames)) page = header->frames;
    int32_t decoded = int16_t(state->framesDecoded);
    result = decoded > 0 && decoded < page
                 ? PlayFrames(header, file, state, uint16_t(page - decoded), decoded)
                 : PlayFrames(header, file, state, uint16_t(page), 0);
    if (result == kFltSuccess && now) {
        position.identified = true;
        position.identity = *now;
        position.header = *header;
    }
    return result;
}

uint32_t RowFlags(int32_t row, int32_t height) {
    uint32_t flags = kRowFlagsEvery;
    if (row == 0) flags |= kRowFlagFirst;
    if (row == height - 1) flags |= kRowFlagLast;
    return flags;
}

// Gives the host the decoded image's description and every row: the
// bitmap's own rows, lent for the call, with nothing copied.
int32_t DeliverRows(LoadRequest* request, const FlicHeader* header, BitmapRecord* decoded) {
    int32_t result = kernBitmapAccess(decoded, 0);
    if (result != kFltSuccess) return kernBitmapRelease(decoded, 1, result);

    BitmapRecord* host = request->bitmap;
    if ((result = kernBitmapCopyInfo(host, decoded)) != kFltSuccess) return result;
    host->viewPerspective = kViewTopDown;
    host->order = 1;

    const int32_t height = header->height;
    KernBitmapRows rows;
    if ((result = kernBitmapRows(decoded, header->width, &rows)) != kFltSuccess) return result;
    if (rows.count < height) return kKernRowOutOfRange;
    for (int32_t row = 0; row < height; ++row) {
        result = request->rowCallback(request->callbackContext, host,
                                      rows.first + int64_t(row) * rows.stride,
                                      RowFlags(row, height), row, 1, request->callbackData);
        if (result != kFltSuccess) {
            // The host stopped: end the access; the callback's result stands.
            kernBitmapRelease(decoded, 1, result);
            return result;
        }
    }
    return kFltSuccess;
}

} // namespace

int32_t fltLoad(LoadRequest* request) {
    FlicHeader header;
    kernMemSet(&header, 0, sizeof header);
    if (!request->fileName) return kFltErrNoName;

    int32_t file = kernFileOpen(request->fileName, kKernOpenRead, kKernPermitRead);
    if (file < 0) return kFltErrOpenLoad;

    // Without a host record the state lives only for this call.
    FilterData callState{};
    FilterData* filterData = request->filterData ? request->filterData : &callState;

    int32_t result = DecodePage(request, file, filterData, &header);
    kernFileClose(file);
    if (result == kFltSuccess)
        result = DeliverRows(request, &header, filterData->decodeState->bitmap);

    if (callState.decodeState) fltFreeData(callState.decodeState, nullptr);
    return result;
}

int32_t fltFreeData(DecodeState* state, void* /*unused*/) {
    if (!state) return kFltSuccess;
    if (BitmapRecord* bitmap = state->bitmap) {
        if (bitmap->flags & kBitmapStorageAllocated) kernBitmapRelease(bitmap, 1, 1);
        FreeBitmapRecord(bitmap, __LINE__, FLIC_TAG);
        state->bitmap = nullptr;
    }
    kernDataFree(state, __LINE__, FLIC_TAG);
    return kFltSuccess;
}
