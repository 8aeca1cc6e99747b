// Creation of the per-file decoding state: a zeroed DecodeState and an
// 8-bit working bitmap at the file's size, kept under access; and the
// parts of it that the caller asked the module to keep between calls.
#include "FlicTool/Decoding.h"

namespace {

// A zeroed state in the slot; null when memory is short. The record holds
// pointers, so it is sized by the compiler rather than by the 32-bit
// layout's 774 bytes.
DecodeState* NewState(FilterData* filterData) {
    auto* state = static_cast<DecodeState*>(
        kernDataAlloc(1, sizeof(DecodeState), __LINE__, FLIC_TOOL_TAG));
    if (!state) return nullptr;
    kernMemSet(state, 0, sizeof(DecodeState));
    filterData->decodeState = state;
    return state;
}

} // namespace

int32_t InitStateBitmap(BitmapRecord* bitmap, const FlicHeader* header) {
    const int32_t result =
        kernBitmapInit(bitmap, sizeof(BitmapRecord), header->width, header->height, 8);
    return result == kFltSuccess ? kernBitmapAllocate(bitmap, 1) : result;
}

int32_t CreateDecodeState(const FlicHeader* header, FilterData* filterData) {
    if (!filterData) return kFltSuccess;
    DecodeState* state = filterData->decodeState;
    // A state that a save made to remember pages in has no bitmap yet.
    if (state && state->bitmap) return kFltSuccess;
    const bool made = !state;
    if (made && !(state = NewState(filterData))) return kFltErrMemory;

    auto* bitmap = static_cast<BitmapRecord*>(
        kernMemAlloc(sizeof(BitmapRecord), 1, __LINE__, FLIC_TOOL_TAG));
    const int32_t result = bitmap ? InitStateBitmap(bitmap, header) : kFltErrMemory;
    if (result != kFltSuccess) {
        FreeBitmapRecord(bitmap, __LINE__, FLIC_TOOL_TAG);
        if (made) {
            kernDataFree(state, __LINE__, FLIC_TOOL_TAG);
            filterData->decodeState = nullptr;
        }
        return result;
    }

    state->bitmap = bitmap;
    // The state stays in the slot whatever the access gives; fltFreeData
    // releases it.
    return kernBitmapAccess(bitmap, 0);
}

DecodeState* RememberingState(FilterData* filterData) {
    return filterData->decodeState ? filterData->decodeState : NewState(filterData);
}

void CloseKeptFile(DecodeState* state) {
    if (!state || !state->fileKept) return;
    // Nothing is written through a read-only handle: a failed close loses nothing.
    (void)kernFileClose(state->keptFile);
    state->fileKept = false;
    state->keptFile = 0;
}
