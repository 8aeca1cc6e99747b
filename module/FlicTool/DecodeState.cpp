// Creation of the per-file decoding state: a zeroed DecodeState and an
// 8-bit working bitmap at the file's size, kept under access.
#include "FlicTool.h"

int32_t CreateDecodeState(const FlicHeader* header, FilterData* filterData) {
    if (!filterData || filterData->decodeState) return kFltSuccess;

    // The record holds a pointer, so it is sized by the compiler rather
    // than by the 32-bit layout's 774 bytes.
    auto* state = static_cast<DecodeState*>(
        kernDataAlloc(1, sizeof(DecodeState), __LINE__, FLIC_TOOL_TAG));
    if (!state) return kFltErrMemory;
    kernMemSet(state, 0, sizeof(DecodeState));

    auto* bitmap = static_cast<BitmapRecord*>(
        kernMemAlloc(sizeof(BitmapRecord), 1, __LINE__, FLIC_TOOL_TAG));
    if (!bitmap) {
        kernDataFree(state, __LINE__, FLIC_TOOL_TAG);
        return kFltErrMemory;
    }

    int32_t result = kernBitmapInit(bitmap, sizeof(BitmapRecord), header->width,
                                    header->height, 8);
    if (result == kFltSuccess) result = kernBitmapAllocate(bitmap, 1);
    if (result != kFltSuccess) {
        FreeBitmapRecord(bitmap, __LINE__, FLIC_TOOL_TAG);
        kernDataFree(state, __LINE__, FLIC_TOOL_TAG);
        return result;
    }

    state->bitmap = bitmap;
    filterData->decodeState = state;
    // The state stays in the slot whatever the access gives; fltFreeData
    // releases it.
    return kernBitmapAccess(bitmap, 0);
}
