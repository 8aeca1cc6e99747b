// Pages as pictures for the edits: a picture's block, the state's image
// copied out and back, a page played ahead of an edit, the page saved as
// rows, and the release of what an edit owns.
#include "FlicTool/Decoding.h"
#include "FlicTool/Edits.h"

uint8_t* NewPicture(const FlicHeader* header) {
    const size_t pixels = size_t(header->width) * header->height;
    return static_cast<uint8_t*>(
        kernMemAlloc(pixels > 0 ? pixels : 1, 1, __LINE__, FLIC_TOOL_TAG));
}

void FreePicture(uint8_t* picture) { kernMemFree(picture, __LINE__, FLIC_TOOL_TAG); }

PageRows SavedPageRows(const EditGiven& given) {
    return PageRows{given.work, given.request, given.image, given.beginRecord};
}

int32_t CopyStatePicture(const DecodeState* state, uint8_t* pixels) {
    const BitmapRecord* bitmap = state->bitmap;
    int32_t result = kFltSuccess;
    for (int32_t y = 0; y < bitmap->height && result == kFltSuccess; ++y)
        result = GetRow(bitmap, pixels + size_t(y) * size_t(bitmap->width), y, bitmap->width);
    return result;
}

int32_t RestoreStatePicture(DecodeState* state, const uint8_t* pixels, const uint8_t* palette) {
    BitmapRecord* bitmap = state->bitmap;
    int32_t result = kFltSuccess;
    for (int32_t y = 0; y < bitmap->height && result == kFltSuccess; ++y)
        result = PutRow(bitmap, pixels + size_t(y) * size_t(bitmap->width), y, bitmap->width);
    if (result != kFltSuccess) return result;
    kernMemCopy(state->palette, palette, kPaletteBytes);
    // The state no longer holds frames played from the file.
    state->framesDecoded = 0;
    return ApplyPalette(palette, bitmap);
}

int32_t PlayPageAhead(const FlicHeader* header, int32_t file, DecodeState* state,
                      uint16_t pages, uint8_t** page) {
    const size_t pixels = size_t(header->width) * header->height;
    auto* block = static_cast<uint8_t*>(kernMemAlloc(pixels + kPaletteBytes, 1, __LINE__,
                                                     FLIC_TOOL_TAG));
    if (!block) return kFltErrMemory;
    int32_t result = PlayFrames(header, file, state, pages, 0);
    if (result == kFltSuccess) result = CopyStatePicture(state, block);
    if (result != kFltSuccess) {
        kernMemFree(block, __LINE__, FLIC_TOOL_TAG);
        return result;
    }
    kernMemCopy(block + pixels, state->palette, kPaletteBytes);
    *page = block;
    return kFltSuccess;
}

// Taken in this order: the stamp (page 1 edits), the last page played
// ahead, the new page's image chunk or pixels, then what is made of the
// state's page.
void ReleaseEditOwned(EditOwned* owned) {
    FreeBitmapRecord(owned->statePage, __LINE__, FLIC_TOOL_TAG);
    kernMemFree(owned->stateFrame, __LINE__, FLIC_TOOL_TAG);
    kernMemFree(owned->stateImage, __LINE__, FLIC_TOOL_TAG);
    kernMemFree(owned->changedLines, __LINE__, FLIC_TOOL_TAG);
    kernMemFree(owned->newPage, __LINE__, FLIC_TOOL_TAG);
    kernMemFree(owned->pageImage, __LINE__, FLIC_TOOL_TAG);
    kernMemFree(owned->lastPage, __LINE__, FLIC_TOOL_TAG);
    FreeBitmapRecord(owned->stamp, __LINE__, FLIC_TOOL_TAG);
    *owned = EditOwned{};
}
