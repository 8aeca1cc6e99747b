// fltLoad: decodes one page onto the file's decoding state and hands it to
// the host row by row; fltFreeData releases the state.
#include "FlicTool/Decoding.h"
#include "FlicTool/Edits.h"
#include "FlicTool/Frames.h"

namespace {

// FLI speeds count 1/70 seconds; FLC speeds are milliseconds.
uint32_t FrameDelay(const FlicHeader* header) {
    if (header->magic == kMagicFlc) return header->speed;
    return uint32_t(header->speed * 1000u) / 70u;
}

// The file a load reads, and its identity when known.
struct LoadFile {
    int32_t handle = -1;
    bool kept = false; // the state's kept file, taken over
    bool identified = false;
    KernFileIdentity identity{};
};

// The file the state keeps open, while the name still names that version of
// it; a kept file the name no longer names is closed.
bool TakeKeptFile(const char* name, DecodeState* state, LoadFile* file) {
    if (!state || !state->fileKept) return false;
    KernFileIdentity now{};
    if (kernFileNameIdentity(name, &now) == 1 && state->played.known &&
        SameIdentity(now, state->played.identity)) {
        file->handle = state->keptFile;
        file->kept = true;
        file->identified = true;
        file->identity = now;
        return true;
    }
    CloseKeptFile(state);
    return false;
}

// Reads and validates the header, or takes the one the state holds while
// the file is the version it was read from. Sets the frame delay on the way.
int32_t ObtainHeader(LoadRequest* request, const LoadFile& file, bool sameVersion,
                     const DecodeState* state, FlicHeader* header) {
    if (sameVersion) {
        *header = state->played.header;
        request->bitmap->frameDelay = FrameDelay(header);
        return kFltSuccess;
    }
    int32_t result = ReadFlicHeader(file.handle, header);
    if (result != kFltSuccess) return result;
    // A file of neither kind has no frame delay to give; any other header
    // gives its delay before it is checked.
    if (header->magic != kMagicFlc && header->magic != kMagicFli) return kFltErrFormat;
    request->bitmap->frameDelay = FrameDelay(header);
    return ValidateHeader(header, nullptr, kCheckOnly);
}

// Plays the frames up to the wanted page onto the state in `filterData`
// (created when missing), continuing from the frames played before when the
// page lies ahead of them and the file is the version they were played from.
int32_t DecodePage(LoadRequest* request, const LoadFile& file, FilterData* filterData,
                   FlicHeader* header) {
    // Without an identity nothing the state holds of the file can be
    // trusted: the header is read and the frames walked.
    const DecodeState* held = filterData->decodeState;
    const bool sameVersion = held && held->played.known && file.identified &&
                             SameIdentity(held->played.identity, file.identity);
    int32_t result = ObtainHeader(request, file, sameVersion, held, header);
    if (result != kFltSuccess) return result;
    // A file without pages has nothing to show.
    if (header->frames == 0) return kFltErrFormat;
    if ((result = CreateDecodeState(header, filterData)) != kFltSuccess) return result;

    DecodeState* state = filterData->decodeState;
    if (!sameVersion) {
        // What the state remembers belongs to another version of the file.
        state->played = FileVersion{};
        state->nextFrame = 0;
    }
    int32_t page = request->loadOptions->requestedPage;
    if (page < 1 || page > int32_t(header->frames)) page = header->frames;
    int32_t decoded = int16_t(state->framesDecoded);
    result = decoded > 0 && decoded < page
                 ? PlayFrames(header, file.handle, state, uint16_t(page - decoded), decoded)
                 : PlayFrames(header, file.handle, state, uint16_t(page), 0);
    if (result == kFltSuccess && file.identified) {
        state->played = FileVersion{true, file.identity, *header};
    } else if (result != kFltSuccess) {
        // A failed play is no version to go on from: the header is read again.
        state->played.known = false;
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
// bitmap's own rows, with nothing copied. The bitmap is the state's, so
// the rows stay valid until the host's next call with its FilterData (or
// until this call ends, for a state of the call alone).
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

    // Without a host record the state lives only for this call.
    FilterData callState{};
    FilterData* filterData = request->filterData ? request->filterData : &callState;
    const bool keepFile =
        request->filterData && (request->loadOptions->flags & kLoadOptionKeepFile);

    LoadFile file;
    if (!TakeKeptFile(request->fileName, filterData->decodeState, &file)) {
        file.handle = kernFileOpen(request->fileName, kKernOpenRead, kKernPermitRead);
        if (file.handle < 0) return kFltErrOpenLoad;
        file.identified = kernFileIdentity(file.handle, &file.identity) == kFltSuccess;
    }

    int32_t result = DecodePage(request, file, filterData, &header);
    DecodeState* state = filterData->decodeState;
    // The file stays open with the state only for a version it was played
    // from. Nothing is written through a read-only handle, so a failed
    // close loses nothing.
    if (result == kFltSuccess && keepFile && file.identified) {
        state->fileKept = true;
        state->keptFile = file.handle;
    } else if (file.kept) {
        CloseKeptFile(state);
    } else {
        (void)kernFileClose(file.handle);
    }
    if (result == kFltSuccess) result = DeliverRows(request, &header, state->bitmap);

    if (callState.decodeState) fltFreeData(callState.decodeState, nullptr);
    return result;
}

int32_t fltFreeData(DecodeState* state, void* /*unused*/) {
    if (!state) return kFltSuccess;
    CloseKeptFile(state);
    ReleaseRememberedPages(state->remembered);
    state->remembered = nullptr;
    if (BitmapRecord* bitmap = state->bitmap) {
        if (bitmap->flags & kBitmapStorageAllocated) kernBitmapRelease(bitmap, 1, 1);
        FreeBitmapRecord(bitmap, __LINE__, FLIC_TAG);
        state->bitmap = nullptr;
    }
    kernDataFree(state, __LINE__, FLIC_TAG);
    return kFltSuccess;
}
