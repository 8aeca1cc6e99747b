// fltSave: checks the request, opens the file or creates it, obtains the
// image through begin, chooses the save mode and runs its writer. Every
// path calls end once begin has run and releases what the call acquired.
#include <algorithm>
#include <iterator>

#include "FlicTool/Decoding.h"
#include "FlicTool/Edits.h"
#include "FlicTool/Frames.h"

namespace {

enum SaveMode : int32_t { kModeFirstPage = 0, kModeReplace = 1, kModeInsert = 2, kModeAppend = 3 };

constexpr int32_t kMaxDimension = 0xFFFF;
// The widest stamp the fit keeps is 199 × 63.
constexpr uint64_t kMaxStampChunk = 199 * 63 + kStampChunkOverhead;

// What one call holds, and begin's outputs.
struct SaveCall {
    SaveRequest* request;
    BitmapRecord* stateBitmap = nullptr;
    BitmapRecord* work = nullptr;
    bool workBuilt = false; // the work bitmap holds the host's image at the file's size
    int32_t file = -1;
    bool begun = false;
    BitmapRecord* image = nullptr;
    uint32_t flags = 0;
    uint8_t* rowBuffer = nullptr;
    SaveBeginRecord* beginRecord = nullptr;
    // kSaveOptionRemember: the caller's record that keeps what this save
    // leaves for the next one.
    FilterData* remember = nullptr;
    RememberedPages* saved = nullptr;      // what the last save into this file left
    RememberedPages* handedBack = nullptr; // what the writer left for the next one
    FrameIndex frames{};                   // where the frames start, as the chain check found them
};

SaveMode ChooseMode(uint32_t flags, const SaveOptions* options) {
    if (flags & kSaveFlagAppend) return kModeAppend;
    const uint32_t change = options->flags & kSaveOptionMask;
    if (change == kSaveOptionReplace) return kModeReplace;
    if (change == kSaveOptionInsert) return kModeInsert;
    return options->page > 1 ? kModeAppend : kModeFirstPage;
}

// Refuses a save that would leave more than 4000 pages, an edit of a file
// whose frames start inside its header, or a save whose frames could pass
// the 32-bit offsets. Page 1 of a new file needs room for its byte runs at
// their longest (1 + 2 × width bytes a line, at the new header's size) and
// its ring frame, which leads from the page to itself: one delta chunk
// holding only a line count of 0. An edit needs room for two whole frames
// of the page (what replace and insert open; their writers check the exact
// worst case again before writing). Both may add a stamp.
int32_t CheckLimits(SaveMode mode, const FlicHeader* header, const SaveRequest* request,
                    uint64_t fileLength) {
    if ((mode == kModeInsert || mode == kModeAppend) && header->frames >= kFltMostPages)
        return kFltErrFormat;
    if (mode != kModeFirstPage && !FramesStartBehindHeader(header)) return kFltErrFormat;
    const uint64_t stamp = request->stampSource ? kMaxStampChunk : 0;
    if (mode == kModeFirstPage) {
        const FlicHeader fresh = NewFileHeader(request);
        const uint64_t width = fresh.width, height = fresh.height;
        const uint64_t firstFrame = height * (1 + 2 * width) + kFullFrameOverhead + stamp;
        const uint64_t ringFrame = kFrameHeaderSize + kChunkHeaderSize + 2;
        const uint64_t end = kFlicHeaderSize + firstFrame + ringFrame;
        return end > kMaxFileOffset ? kFltErrFormat : kFltSuccess;
    }
    const uint64_t pixels = uint64_t(header->width) * header->height;
    const uint64_t room = 2 * (pixels + kFullFrameOverhead) + stamp;
    return fileLength + room > kMaxFileOffset ? kFltErrFormat : kFltSuccess;
}

// An edit relies on the frames the file holds, so a broken chain is
// refused before anything changes, and before begin. Replacing the last
// page does not read its frame, so a damaged one can be replaced. An
// append that goes on from its record relies on what the record proves
// instead: the file is still the one the last successful save left, which
// checked or wrote every frame of it. `checkedPages` counts the page
// frames checked so far (-1: none), since begin may change the mode.
int32_t CheckChainFor(SaveCall& call, SaveMode mode, const FlicHeader* header,
                      int32_t* checkedPages) {
    if (mode == kModeFirstPage || (mode == kModeAppend && call.saved)) return kFltSuccess;
    const bool replacesLast = mode == kModeReplace && header->frames > 0 &&
                              call.request->saveOptions->page >= int32_t(header->frames);
    const int32_t pages = int32_t(header->frames) - (replacesLast ? 1 : 0);
    if (pages <= *checkedPages) return kFltSuccess;
    *checkedPages = pages;
    return CheckFrameChain(call.file, header, uint32_t(pages), &call.frames);
}

int32_t CallBegin(SaveCall& call) {
    SaveRequest* request = call.request;
    call.flags = request->flags;
    call.begun = true;
    const int32_t result =
        request->begin(request->bitmap, &call.image, 8, &call.flags, &call.rowBuffer, 1,
                       request->callbackValue1, request->callbackValue2, &call.beginRecord);
    request->flags = call.flags;
    return result;
}

// The image begin named must be an 8-bit page; mode 0 writes an FLC
// file's page 1 under a header made from the request bitmap, so the two
// must agree in size (an FLI file's is scaled to its size).
int32_t CheckImage(const SaveCall& call, SaveMode mode) {
    if (call.image->bitsPerPixel != 8) return kFltErrDepth;
    const BitmapRecord* page = call.request->bitmap;
    if (mode == kModeFirstPage && !WritesFli(call.request) &&
        (call.image->width != page->width || call.image->height != page->height))
        return kFltErrFormat;
    return kFltSuccess;
}

void CallEnd(SaveCall& call) {
    if (!call.begun) return;
    call.begun = false;
    call.request->end(call.request->bitmap, &call.image, &call.flags, &call.rowBuffer,
                      &call.beginRecord);
}

void FreeWork(SaveCall& call) {
    FreeBitmapRecord(call.work, __LINE__, FLIC_TAG);
    call.work = nullptr;
}

void FreeState(SaveCall& call) {
    FreeBitmapRecord(call.stateBitmap, __LINE__, FLIC_TAG);
    call.stateBitmap = nullptr;
}

// How a call ends, which decides the order in which it gives back what it
// holds.
enum class Ending : int32_t { kEarly, kAccessFailed, kWriterFailed, kWriterSucceeded };

// What a call gives back, a step at a time; each step acts only on what
// the call acquired.
enum class Step : int32_t { kReleaseAccess, kFreeWork, kCallEnd, kFreeState, kCloseFile };

// The orders, one for each ending. They are not the reverse of acquisition:
// each is what hosts see of where end falls, kept as it has always been.
// - The writer succeeded: the page is stored, so the state bitmap's access
//   ends first and its result is not looked at (a failing release changes
//   nothing on disk); then end, so the host may release its image while the
//   module's bitmaps are freed; the file is closed last, once the record of
//   what the save left is sealed on it.
// - The writer failed: the work bitmap goes and end is called first; the
//   file is closed before the state bitmap's access ends with the writer's
//   result, and that release's result is what the save returns.
// - The call failed before a writer ran: the work bitmap, end (once begin
//   has run), the state bitmap, then the file.
// - Only the state bitmap's access failed: as after a writer that
//   succeeded, without an access to end.
constexpr Step kAfterSuccess[] = {Step::kReleaseAccess, Step::kCallEnd, Step::kFreeState,
                                  Step::kFreeWork, Step::kCloseFile};
constexpr Step kAfterFailure[] = {Step::kFreeWork, Step::kCallEnd, Step::kCloseFile,
                                  Step::kReleaseAccess, Step::kFreeState};
constexpr Step kBeforeWriter[] = {Step::kFreeWork, Step::kCallEnd, Step::kFreeState,
                                  Step::kCloseFile};
constexpr Step kAfterFailedAccess[] = {Step::kCallEnd, Step::kFreeState, Step::kFreeWork,
                                       Step::kCloseFile};

// Gives back everything the call holds in the order its ending names, and
// gives the call's result: `result` (the writer's, or the failure before
// it), a failed writer's release result, or -5 when closing the file after
// a successful writer failed (the last buffered writes reach the file only
// then). A record the writer handed back is kept in the caller's FilterData
// only after all went well.
int32_t Finish(SaveCall& call, Ending ending, int32_t result) {
    const bool succeeded = ending == Ending::kWriterSucceeded;
    RememberedPages* record = succeeded ? call.handedBack : nullptr;
    if (!succeeded) ReleaseRememberedPages(call.handedBack);
    call.handedBack = nullptr;
    // An append that went on from the record before keeps its page 1.
    if (record && !InheritFirstPage(record, call.saved)) {
        ReleaseRememberedPages(record);
        record = nullptr;
    }
    ReleaseRememberedPages(call.saved);
    call.saved = nullptr;
    ReleaseFrameIndex(&call.frames);

    const Step* order = kBeforeWriter;
    size_t steps = std::size(kBeforeWriter);
    switch (ending) {
    case Ending::kEarly: break;
    case Ending::kAccessFailed:
        order = kAfterFailedAccess;
        steps = std::size(kAfterFailedAccess);
        break;
    case Ending::kWriterFailed:
        order = kAfterFailure;
        steps = std::size(kAfterFailure);
        break;
    case Ending::kWriterSucceeded:
        order = kAfterSuccess;
        steps = std::size(kAfterSuccess);
        break;
    }
    bool sealed = false, closed = true;
    for (size_t i = 0; i < steps; ++i) {
        switch (order[i]) {
        case Step::kReleaseAccess: {
            const int32_t released = kernBitmapRelease(call.stateBitmap, 1, result);
            if (!succeeded) result = released;
            break;
        }
        case Step::kFreeWork: FreeWork(call); break;
        case Step::kCallEnd: CallEnd(call); break;
        case Step::kFreeState: FreeState(call); break;
        case Step::kCloseFile:
            // A sealed record keeps the file open for the next append.
            sealed = record && call.file >= 0 && SealRememberedPages(record, call.file);
            closed = sealed || call.file < 0 || kernFileClose(call.file) == 0;
            call.file = -1;
            break;
        }
    }
    if (!succeeded) return result;
    if (sealed && closed) {
        KeepRememberedPages(call.remember, record);
    } else {
        ReleaseRememberedPages(record);
    }
    return closed ? kFltSuccess : kFltErrWrite;
}

int32_t EndEarly(SaveCall& call, int32_t result) { return Finish(call, Ending::kEarly, result); }

// The host's image, row by row in index order, converted to the file's size.
int32_t BuildWorkBitmap(SaveCall& call, const FlicHeader* header) {
    SaveRequest* request = call.request;
    BitmapRecord* work = call.work;
    const BitmapRecord* image = call.image;
    int32_t result = kernBitmapInit(work, sizeof(BitmapRecord), 1, 1, 8);
    if (result < 1) return result;
    result = kernBitmapCreate(work, sizeof(BitmapRecord), 1, image->width, image->height,
                              image->bitsPerPixel, image->order, &call.beginRecord->palette[0][0],
                              request->bitmap->viewPerspective, 0, 0);
    if (result != kFltSuccess) return result;
    // The host's row buffer holds a row at the image's bytes per line, which
    // may be unpadded and so shorter than the work bitmap's.
    const int32_t rowBytes = std::min(work->bytesPerLine, image->bytesPerLine);
    for (int32_t row = 0; row < work->height; ++row) {
        result =
            request->getRow(request->bitmap, call.image, call.rowBuffer, row, 1, request->flags,
                            request->callbackValue1, request->callbackValue2, call.beginRecord);
        if (result != kFltSuccess) return result;
        if ((result = PutRow(work, call.rowBuffer, row, rowBytes)) != kFltSuccess) return result;
    }
    result = kernBitmapResize(work, header->width, header->height, 2);
    call.workBuilt = result == kFltSuccess;
    return result;
}

// The work bitmap's record, unless the call has it.
int32_t AllocateWork(SaveCall& call) {
    if (!call.work)
        call.work =
            static_cast<BitmapRecord*>(kernMemAlloc(sizeof(BitmapRecord), 1, __LINE__, FLIC_TAG));
    return call.work ? kFltSuccess : kFltErrMemory;
}

// The header page 1 afresh is written under: a file of no pages. An FLI
// file's page 1 comes from the image at its size, built before anything is
// written.
int32_t DescribeNewFile(SaveCall& call, FlicHeader* header) {
    *header = NewFileHeader(call.request);
    if (!WritesFli(call.request)) return kFltSuccess;
    const int32_t result = AllocateWork(call);
    return result == kFltSuccess ? BuildWorkBitmap(call, header) : result;
}

// Runs the mode's writer. When the caller asks for it, a first page or an
// append hands back what it leaves for the next save into the file; only an
// append goes on from the record the last save left.
int32_t RunWriter(SaveCall& call, SaveMode mode, const FlicHeader* header, DecodeState* state) {
    if (mode != kModeAppend) {
        ReleaseRememberedPages(call.saved);
        call.saved = nullptr;
    }
    const SaveOptions* options = call.request->saveOptions;
    // Page 1 afresh is written from the host's image: the file's old size
    // and frames no longer count.
    const bool firstPage = mode == kModeFirstPage;
    const EditGiven given{call.request,
                          call.beginRecord,
                          call.image,
                          call.workBuilt ? call.work : nullptr,
                          header,
                          state,
                          call.file,
                          options ? options->page : 1,
                          (options && (options->flags & kSaveOptionCompact)) ||
                              header->magic == kMagicFli,
                          firstPage || call.saved ? nullptr : &call.frames,
                          call.saved,
                          call.remember && (firstPage || mode == kModeAppend),
                          options && (options->flags & kSaveOptionWorkers) ? options->workers
                                                                            : nullptr,
                          call.saved ? &call.saved->ringLines : nullptr};
    EditKind kind = EditKind::kFirstPage;
    switch (mode) {
    case kModeFirstPage: break;
    case kModeReplace: kind = EditKind::kReplace; break;
    case kModeInsert: kind = EditKind::kInsert; break;
    case kModeAppend: kind = EditKind::kAppend; break;
    }
    return RunEdit(given, kind, &call.handedBack);
}

} // namespace

int32_t fltSave(SaveRequest* request) {
    if (request->bitsPerPixel != 8) return kFltErrDepth;
    if (request->format != kFormatFlc) return kFltErrFormat;
    const BitmapRecord* page = request->bitmap;
    if (page->width > kMaxDimension || page->height > kMaxDimension) return kFltErrFormat;
    // The variant the save writes; an existing file must be of it.
    const uint16_t magic = WritesFli(request) ? kMagicFli : kMagicFlc;

    SaveCall call{request};
    FlicHeader header{};
    call.stateBitmap =
        static_cast<BitmapRecord*>(kernMemAlloc(sizeof(BitmapRecord), 1, __LINE__, FLIC_TAG));
    if (!call.stateBitmap) return kFltErrMemory;

    // The record of the last save into this file, while the file is the
    // version it left: the file is open already and its header known.
    const SaveOptions* options = request->saveOptions;
    if (options && (options->flags & kSaveOptionRemember) && options->remember) {
        call.remember = options->remember;
        call.saved = TakeRememberedPages(call.remember->decodeState, request->fileName);
    }
    int64_t fileLength = -1;
    if (call.saved) {
        call.file = call.saved->file;
        call.saved->file = -1;
        fileLength = int64_t(call.saved->identity.size);
        header = call.saved->header;
    } else {
        // A file shorter than a header is written afresh, as if it were absent.
        call.file = kernFileOpen(request->fileName, kKernOpenReadWrite, kKernPermitWrite);
        if (call.file >= 0) {
            fileLength = kernFileSeek(call.file, 0, kKernSeekEnd);
            if (fileLength < 0) return EndEarly(call, kFltErrSeek);
            if (fileLength < int64_t(kFlicHeaderSize)) {
                // Nothing was written through it: a failed close loses nothing.
                (void)kernFileClose(call.file);
                call.file = -1;
            }
        }
    }

    SaveMode mode = kModeFirstPage;
    int32_t result = kFltSuccess;
    if (call.file >= 0) {
        if (!call.saved && (result = ReadFlicHeader(call.file, &header)) != kFltSuccess)
            return EndEarly(call, result);
        // Only files of that variant are written to; the header must load as
        // it stands.
        if (header.magic != magic) return EndEarly(call, kFltErrFormat);
        if ((result = ValidateHeader(&header, nullptr, kCheckOnly)) != kFltSuccess)
            return EndEarly(call, result);
        if (!options) return EndEarly(call, kFltErrFormat);
        mode = ChooseMode(request->flags, request->saveOptions);
        int32_t checkedPages = -1;
        if ((result = CheckLimits(mode, &header, request, uint64_t(fileLength))) != kFltSuccess ||
            (result = CheckChainFor(call, mode, &header, &checkedPages)) != kFltSuccess)
            return EndEarly(call, result);

        if ((result = AllocateWork(call)) != kFltSuccess) return EndEarly(call, result);
        if ((result = CallBegin(call)) < 1) return EndEarly(call, result);
        // Begin may have turned the save into an append.
        mode = ChooseMode(request->flags, request->saveOptions);
        if ((result = CheckLimits(mode, &header, request, uint64_t(fileLength))) != kFltSuccess ||
            (result = CheckChainFor(call, mode, &header, &checkedPages)) != kFltSuccess ||
            (result = CheckImage(call, mode)) != kFltSuccess)
            return EndEarly(call, result);

        // Page 1 afresh: the writer puts a new header over the old one.
        result = mode == kModeFirstPage ? DescribeNewFile(call, &header)
                                        : BuildWorkBitmap(call, &header);
        if (result != kFltSuccess) return EndEarly(call, result);
    } else {
        if ((result = CheckLimits(mode, &header, request, 0)) != kFltSuccess)
            return EndEarly(call, result);
        if ((result = CallBegin(call)) < 1) return EndEarly(call, result);
        if ((result = CheckImage(call, mode)) != kFltSuccess ||
            (result = DescribeNewFile(call, &header)) != kFltSuccess)
            return EndEarly(call, result);
        call.file =
            kernFileOpen(request->fileName, kKernOpenReadWrite | kKernOpenCreate, kKernPermitWrite);
        if (call.file < 0) return EndEarly(call, kFltErrOpen);
    }

    BitmapRecord* stateBitmap = call.stateBitmap;
    if ((result = InitStateBitmap(stateBitmap, &header)) != kFltSuccess)
        return EndEarly(call, result);
    if ((result = kernBitmapAccess(stateBitmap, 0)) != kFltSuccess)
        return Finish(call, Ending::kAccessFailed, result);

    DecodeState state{};
    state.bitmap = stateBitmap;
    result = RunWriter(call, mode, &header, &state);
    return Finish(call, result == kFltSuccess ? Ending::kWriterSucceeded : Ending::kWriterFailed,
                  result);
}
