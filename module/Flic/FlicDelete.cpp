// fltDeletePage: removes one page from a FLIC file in place.
#include "FlicTool/Edits.h"
#include "FlicTool/Frames.h"

namespace {

// Cuts the file at `cut` and records the change in the header. The size
// field is set from the file's new length, not lowered from what it said:
// other writers leave it wrong, and lowering a size below the bytes
// removed would wrap it.
int32_t CutFile(int32_t file, uint64_t cut, const HeaderUpdate& update) {
    uint64_t length = 0;
    int32_t result = FileLength(file, &length);
    if (result != kFltSuccess) return result;
    if (cut > length) return kFltErrRead; // the file ends before the frame
    if ((result = ShiftTail(file, length, cut)) != kFltSuccess) return result;
    return RecordInHeader(file, update);
}

// The only page goes: every frame, the ring frame included.
int32_t DeleteOnlyPage(int32_t file, const FlicHeader& header) {
    uint64_t firstFrame = 0;
    int32_t result = FrameOffset(file, &header, 0, &firstFrame);
    if (result != kFltSuccess) return result;
    HeaderUpdate update = UpdateFrom(&header, 0);
    update.secondFrameOffset = header.firstFrameOffset;
    return CutFile(file, firstFrame, update);
}

// The last page goes, and the ring frame behind it.
int32_t DeleteLastPage(int32_t file, const FlicHeader& header) {
    uint64_t lastFrame = 0;
    int32_t result = FrameOffset(file, &header, header.frames - 1, &lastFrame);
    if (result != kFltSuccess) return result;
    return CutFile(file, lastFrame, UpdateFrom(&header, uint16_t(header.frames - 1)));
}

// Replays the file onto a local state whose bitmap is `bitmap`, so that the
// page after the deleted one can be written whole.
int32_t DeleteWithReplay(int32_t file, const FlicHeader& header,
                         const DeletePageRequest* request, BitmapRecord* bitmap) {
    int32_t result = kernBitmapInit(bitmap, sizeof(BitmapRecord), header.width, header.height, 8);
    if (result != kFltSuccess) return result;
    if ((result = kernBitmapAllocate(bitmap, 1)) != kFltSuccess) return result;
    if ((result = kernBitmapAccess(bitmap, 0)) != kFltSuccess) return result;

    DecodeState state{};
    state.bitmap = bitmap;
    result = DeleteInnerPage(file, request, &state);
    int32_t released = kernBitmapRelease(bitmap, 1, result);
    // A failing release changes nothing on disk: a finished delete stays one.
    return result == kFltSuccess ? result : released;
}

int32_t DeleteFromFile(int32_t file, const DeletePageRequest* request, BitmapRecord* bitmap) {
    FlicHeader header;
    int32_t result = ReadFlicHeader(file, &header);
    if (result != kFltSuccess) return result;
    // Checked as a load checks it, the page must exist and the frames the
    // delete relies on must form a sound chain, before the file is touched.
    // The last page's frame goes unread, so a damaged one can be deleted.
    if ((result = ValidateHeader(&header, nullptr, kCheckOnly)) != kFltSuccess) return result;
    if (!FramesStartBehindHeader(&header)) return kFltErrFormat;
    const int32_t page = request->page;
    if (page < 1 || page > int32_t(header.frames)) return kFltErrFormat;
    const uint32_t reliedOn = page == int32_t(header.frames) ? page - 1 : header.frames;
    if ((result = CheckFrameChain(file, &header, reliedOn)) != kFltSuccess) return result;

    if (header.frames == 1) return DeleteOnlyPage(file, header);
    if (page == int32_t(header.frames)) return DeleteLastPage(file, header);
    return DeleteWithReplay(file, header, request, bitmap);
}

} // namespace

extern "C" FLT_API int32_t fltDeletePage(DeletePageRequest* request) {
    auto* bitmap = static_cast<BitmapRecord*>(
        kernMemAlloc(sizeof(BitmapRecord), 1, __LINE__, FLIC_TAG));
    if (!bitmap) return kFltErrMemory;

    int32_t file = kernFileOpen(request->fileName, kKernOpenReadWrite, kKernPermitWrite);
    if (file < 0) {
        kernMemFree(bitmap, __LINE__, FLIC_TAG);
        return kFltErrOpen;
    }

    int32_t result = DeleteFromFile(file, request, bitmap);
    FreeBitmapRecord(bitmap, __LINE__, FLIC_TAG);
    // The last buffered writes reach the file only when it is closed.
    if (kernFileClose(file) != 0 && result == kFltSuccess) result = kFltErrWrite;
    return result;
}
