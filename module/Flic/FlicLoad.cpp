// fltLoad: decodes one page onto the file's decoding state and hands it to
// the host row by row; fltFreeData releases the state.
#include "FlicTool.h"

namespace {

// FLI speeds count 1/70 seconds; FLC speeds are milliseconds.
uint32_t FrameDelay(const FlicHeader* header) {
    if (header->magic == kMagicFlc) return header->speed;
    return uint32_t(header->speed * 1000u) / 70u;
}

// Reads the header, sets the frame delay and plays the frames up to the
// wanted page onto the state in `filterData` (created when missing).
int32_t DecodePage(LoadRequest* request, int32_t file, FilterData* filterData,
                   FlicHeader* header) {
    int32_t result = ReadFlicHeader(file, header);
    if (result != kFltSuccess) return result;

    int32_t page = request->loadOptions->requestedPage;
    if (page < 1 || page > int32_t(header->frames)) page = header->frames;

    if (header->magic != kMagicFlc && header->magic != kMagicFli) return kFltErrFormat;
    request->bitmap->frameDelay = FrameDelay(header);

    if ((result = ValidateHeader(header, nullptr, 2)) != kFltSuccess) return result;
    // A file without pages has nothing to show.
    if (header->frames == 0) return kFltErrFormat;
    if ((result = CreateDecodeState(header, filterData)) != kFltSuccess) return result;

    DecodeState* state = filterData->decodeState;
    int32_t decoded = int16_t(state->framesDecoded);
    if (decoded > 0 && decoded < page)
        return PlayFrames(header, file, state, uint16_t(page - decoded), decoded);
    return PlayFrames(header, file, state, uint16_t(page), 0);
}

uint32_t RowFlags(int32_t row, int32_t height) {
    uint32_t flags = kRowFlagsEvery;
    if (row == 0) flags |= kRowFlagFirst;
    if (row == height - 1) flags |= kRowFlagLast;
    return flags;
}

// Gives the host the decoded image's description and every row.
int32_t DeliverRows(LoadRequest* request, const FlicHeader* header, BitmapRecord* decoded) {
    int32_t result = kernBitmapAccess(decoded, 0);
    if (result != kFltSuccess) return kernBitmapRelease(decoded, 1, result);

    BitmapRecord* host = request->bitmap;
    if ((result = kernBitmapCopyInfo(host, decoded)) != kFltSuccess) return result;
    host->viewPerspective = kViewTopDown;
    host->order = 1;

    const int32_t width = header->width;
    const int32_t height = header->height;
    auto* buffer = static_cast<uint8_t*>(kernMemAlloc(size_t(width), 1, __LINE__, FLIC_TAG));
    if (!buffer) return kFltErrMemory;
    kernMemSet(buffer, 0, size_t(width));

    for (int32_t row = 0; row < height; ++row) {
        if ((result = GetRow(decoded, buffer, row, width)) != kFltSuccess) break;
        result = request->rowCallback(request->callbackContext, host, buffer,
                                      RowFlags(row, height), row, 1, request->callbackData);
        if (result != kFltSuccess) {
            // The host stopped: end the access; the callback's result stands.
            kernBitmapRelease(decoded, 1, result);
            break;
        }
    }
    kernMemFree(buffer, __LINE__, FLIC_TAG);
    return result;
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
