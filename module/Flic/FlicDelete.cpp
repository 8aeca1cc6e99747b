// fltDeletePage: removes one page from a FLIC file in place.
#include "FlicTool/Decoding.h"
#include "FlicTool/Edits.h"
#include "FlicTool/Frames.h"

namespace {

// Runs the delete on the checked file. A page with one after it is written
// again from the file played onto the local state, whose bitmap is made
// for it; the last page goes without a play.
int32_t RunDelete(const EditGiven& given) {
    RememberedPages* handedBack = nullptr;
    if (given.page == int32_t(given.header->frames))
        return RunEdit(given, EditKind::kDelete, &handedBack);
    BitmapRecord* bitmap = given.state->bitmap;
    int32_t result = InitStateBitmap(bitmap, given.header);
    if (result != kFltSuccess) return result;
    if ((result = kernBitmapAccess(bitmap, 0)) != kFltSuccess) return result;
    result = RunEdit(given, EditKind::kDelete, &handedBack);
    const int32_t released = kernBitmapRelease(bitmap, 1, result);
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
    FrameIndex index{};
    DecodeState state{};
    state.bitmap = bitmap;
    if ((result = CheckFrameChain(file, &header, reliedOn, &index)) == kFltSuccess) {
        const EditGiven given{nullptr, nullptr, nullptr, nullptr, &header, &state, file, page,
                              (request->flags & kSaveOptionCompact) != 0, &index, nullptr, false,
                              nullptr, nullptr};
        result = RunDelete(given);
    }
    ReleaseFrameIndex(&index);
    return result;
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
