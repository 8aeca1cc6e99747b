// Changing an existing FLC file in place: replacing, inserting and
// appending a page. Each writer writes the new page as a whole frame (or, when
// appended, as a delta from the last page), keeps the page after it
// decodable, moves the rest of the file and records the change in the
// header, whose size field ends equal to the file's length. Whenever page 1
// or the last page changes, the ring frame is written again, so that a
// looping player still returns to the right first page.
#include <algorithm>

#include "FlicTool.h"

namespace {


// Which picture the new page is: the work bitmap (the image at the file's
// size) when there is one, else the host's image.
const BitmapRecord* NewPicture(const BitmapRecord* image, const BitmapRecord* work) {
    return work ? work : image;
}

uint64_t PixelCount(const BitmapRecord* bitmap) {
    return uint64_t(uint32_t(bitmap->width)) * uint32_t(bitmap->height);
}

// Offsets in the header are 32-bit: a file that could pass that is refused
// before anything is written.
int32_t CheckFileLength(uint64_t worstLength) {
    return worstLength > kMaxFileOffset ? kFltErrFormat : kFltSuccess;
}

// Gives the file's length; -7 when the frames located run past it.
int32_t LengthReaching(int32_t file, uint64_t offset, uint64_t* length) {
    int32_t result = FileLength(file, length);
    if (result != kFltSuccess) return result;
    return offset > *length ? kFltErrRead : kFltSuccess;
}

int32_t MakeStamp(PageEdit& edit) {
    edit.stamp = static_cast<BitmapRecord*>(
        kernMemAlloc(sizeof(BitmapRecord), 1, __LINE__, FLIC_TOOL_TAG));
    if (!edit.stamp) return kFltErrMemory;
    int32_t result = PrepareStamp(edit.request, edit.stamp, &edit.stampChunkSize);
    if (edit.compact) edit.stampChunkSize = uint32_t(EvenSize(edit.stampChunkSize));
    return result;
}

void ReleaseStamp(PageEdit& edit) {
    FreeBitmapRecord(edit.stamp, __LINE__, FLIC_TOOL_TAG);
    edit.stamp = nullptr;
}

// The most bytes a whole frame of a page can take without a stamp: the
// page uncompressed, or in a compact save the largest image it may store.
uint64_t WholeFrameBound(const PageEdit& edit) {
    const FlicHeader* header = edit.header;
    const uint64_t image = edit.compact
                               ? CompactImageChunkBound(header->width, header->height)
                               : uint64_t(header->width) * header->height + kChunkHeaderSize;
    return kDeltaFrameOverhead + image;
}

uint64_t NewFrameSize(const PageEdit& edit) {
    if (edit.pageImage) return kDeltaFrameOverhead + edit.stampChunkSize + edit.pageImageSize;
    return PixelCount(NewPicture(edit.image, edit.work)) + edit.stampChunkSize +
           kFullFrameOverhead;
}

// A compact save stores a whole page as the smaller of a BYTE_RUN and a
// FLI_COPY: made once, before the frame's room is opened.
int32_t MakePageImage(PageEdit& edit) {
    if (!edit.compact) return kFltSuccess;
    const FlicHeader* header = edit.header;
    auto* picture = static_cast<uint8_t*>(kernMemAlloc(
        size_t(PixelCount(NewPicture(edit.image, edit.work))) + 1, 1, __LINE__, FLIC_TOOL_TAG));
    if (!picture) return kFltErrMemory;
    int32_t result = PullPagePicture(edit, picture);
    if (result == kFltSuccess)
        result = EncodeWholeImage(picture, header->width, header->height, &edit.pageImage,
                                  &edit.pageImageSize);
    kernMemFree(picture, __LINE__, FLIC_TOOL_TAG);
    return result;
}

// What an edit made on its way: the page image, the stamp, the last page.
// Gives `result` back.
int32_t ReleaseEditBuffers(PageEdit& edit, int32_t result) {
    kernMemFree(edit.pageImage, __LINE__, FLIC_TOOL_TAG);
    edit.pageImage = nullptr;
    kernMemFree(edit.lastPage, __LINE__, FLIC_TOOL_TAG);
    edit.lastPage = nullptr;
    ReleaseStamp(edit);
    return result;
}

// The page on the state as a whole frame with its whole palette: a
// compact save's image is the smaller of a BYTE_RUN and a FLI_COPY.
int32_t WriteStatePage(PageEdit& edit, const uint8_t* image, uint32_t imageSize) {
    const FlicHeader* header = edit.header;
    if (!image) return WriteFullFrame(edit.file, header->width, edit.state, header->height);
    int32_t result = WriteFrameHeader(kDeltaFrameOverhead + imageSize, 2, edit.file);
    if (result == kFltSuccess) result = WritePaletteChunk(edit.file, edit.state->palette);
    if (result == kFltSuccess) result = WriteExact(edit.file, image, imageSize);
    return result;
}

// The state's page encoded for WriteStatePage, in compact saves only.
int32_t EncodeStatePage(PageEdit& edit, uint8_t** image, uint32_t* imageSize) {
    *image = nullptr;
    *imageSize = 0;
    if (!edit.compact) return kFltSuccess;
    const FlicHeader* header = edit.header;
    auto* picture = static_cast<uint8_t*>(kernMemAlloc(
        size_t(header->width) * header->height + 1, 1, __LINE__, FLIC_TOOL_TAG));
    if (!picture) return kFltErrMemory;
    int32_t result = CopyStatePicture(edit.state, picture);
    if (result == kFltSuccess)
        result = EncodeWholeImage(picture, header->width, header->height, image, imageSize);
    kernMemFree(picture, __LINE__, FLIC_TOOL_TAG);
    return result;
}

// Writes a whole page frame at `offset`: stamp (when the edit has one),
// palette and FLI_COPY image from the work bitmap. The stamp is released
// once written.
int32_t WriteNewPageFrame(PageEdit& edit, uint64_t offset) {
    const uint64_t pixels = PixelCount(NewPicture(edit.image, edit.work));
    const uint64_t frameSize = NewFrameSize(edit);
    if (frameSize > kMaxFileOffset) return kFltErrFormat;

    const int32_t file = edit.file;
    int32_t result = SeekTo(file, offset);
    if (result != kFltSuccess) return result;
    const bool stamped = edit.stampChunkSize > 0;
    if ((result = WriteFrameHeader(uint32_t(frameSize), stamped ? 3 : 2, file)) != kFltSuccess)
        return result;
    if (stamped && (result = WriteStampChunk(edit.stamp, file, edit.compact)) != kFltSuccess)
        return result;
    ReleaseStamp(edit);

    uint8_t palette[kPaletteBytes];
    BeginPaletteToTriplets(edit.beginRecord, palette);
    if ((result = WritePaletteChunk(file, palette)) != kFltSuccess) return result;
    if (edit.pageImage) return WriteExact(file, edit.pageImage, edit.pageImageSize);
    const ChunkHeader literal{uint32_t(pixels + kChunkHeaderSize), kChunkFliCopy};
    if ((result = WriteExact(file, &literal, sizeof literal)) != kFltSuccess) return result;
    return WriteLiteralBody(edit.request, edit.work, edit.beginRecord, edit.image, file);
}

// The last page's frame and the ring frame behind it go; the new page
// takes their place and the ring frame is written again behind it.
int32_t ReplaceLastPage(PageEdit& edit) {
    const FlicHeader* header = edit.header;
    const uint16_t frames = header->frames;
    uint64_t start = 0;
    int32_t result = FrameOffset(edit.file, header, frames - 1, &start);
    // The ring frame leads to page 1, which is played after the cut: played
    // first, a page 1 that does not play fails the edit before it writes.
    if (result == kFltSuccess && frames > 1 && !edit.saved)
        result = PlayFrames(header, edit.file, edit.state, 1, 0);
    if (result == kFltSuccess) result = MakePageImage(edit);
    if (result != kFltSuccess) return result;
    const uint64_t newFrame = NewFrameSize(edit);
    uint64_t length = 0;
    if ((result = LengthReaching(edit.file, start, &length)) != kFltSuccess) return result;
    if ((result = CheckFileLength(start + newFrame + RingFrameBound(header))) != kFltSuccess)
        return result;

    if ((result = CutFileAt(edit.file, start)) != kFltSuccess) return result;
    if ((result = WriteNewPageFrame(edit, start)) != kFltSuccess) return result;
    if ((result = WriteRingFrame(edit, frames, start + newFrame, nullptr)) != kFltSuccess)
        return result;
    HeaderUpdate update = UpdateFrom(header, frames);
    if (frames == 1) update.secondFrameOffset = uint32_t(start + newFrame);
    return RecordInHeader(edit.file, update);
}

// Writes the new page at `start` over the frames up to `rest`, followed by
// the state's image (the page that follows) as a full frame; then records the
// change and, when the new page is page 1, writes the ring frame again.
int32_t WritePageAndFollowing(PageEdit& edit, int32_t page, uint16_t frames, uint64_t start,
                              uint64_t rest) {
    const FlicHeader* header = edit.header;
    uint64_t length = 0;
    int32_t result = FileLength(edit.file, &length);
    if (result != kFltSuccess) return result;
    // Only the chain's last frame may run past the end (the chain check
    // holds that): then nothing stands behind it to move.
    rest = std::min(rest, length);
    // The most the two frames can take: each page whole.
    const uint64_t wholeFrame = uint64_t(header->width) * header->height + kFullFrameOverhead;
    const uint64_t ringGrowth = page == 1 ? RingFrameBound(header) : 0;
    if ((result = CheckFileLength(length - (rest - start) + 2 * WholeFrameBound(edit) +
                                  edit.stampChunkSize + ringGrowth)) != kFltSuccess)
        return result;

    uint8_t* following = nullptr; // the following page's image chunk, in compact saves
    uint32_t followingSize = 0;
    result = MakePageImage(edit);
    if (result == kFltSuccess) result = EncodeStatePage(edit, &following, &followingSize);
    const uint64_t newFrame = NewFrameSize(edit);
    const uint64_t followingFrame = following ? kDeltaFrameOverhead + followingSize : wholeFrame;
    if (result == kFltSuccess)
        result = ShiftTail(edit.file, rest, start + newFrame + followingFrame);
    if (result == kFltSuccess) result = WriteNewPageFrame(edit, start);
    // Page p's frame moved: seek behind the new frame for the one that follows.
    if (result == kFltSuccess) result = SeekTo(edit.file, start + newFrame);
    if (result == kFltSuccess) result = WriteStatePage(edit, following, followingSize);
    if (following) kernMemFree(following, __LINE__, FLIC_TOOL_TAG);
    if (result != kFltSuccess) return result;

    HeaderUpdate update = UpdateFrom(header, frames);
    if (page == 1) {
        // The second-frame offset follows from where frame 0 was found.
        update.secondFrameOffset = uint32_t(start + newFrame);
        if ((result = WriteRingFrame(edit, frames, 0, edit.work)) != kFltSuccess) return result;
    }
    return RecordInHeader(edit.file, update);
}

// Page 1 changes: the ring frame will be written again behind the last
// page, which it leads from. Where it goes is checked and the last page is
// played before anything is written.
int32_t PrepareFirstPageEdit(PageEdit& edit) {
    uint64_t ringStart = 0, length = 0;
    int32_t result = FrameOffset(edit.file, edit.header, edit.header->frames, &ringStart);
    if (result == kFltSuccess) result = FileLength(edit.file, &length);
    if (result == kFltSuccess) result = CheckRingFrameStart(ringStart, length, edit.header->frames);
    if (result == kFltSuccess) result = MakeStamp(edit);
    return result == kFltSuccess
               ? PlayLastPageAhead(edit.header, edit.file, edit.state, &edit.lastPage)
               : result;
}

int32_t Replace(PageEdit& edit) {
    const FlicHeader* header = edit.header;
    const uint16_t frames = header->frames;
    if (frames == 0) return kFltErrFormat; // no page to replace
    int32_t page = edit.request->saveOptions->page;
    if (page < 1) page = 1;
    if (page > int32_t(frames)) page = frames;

    if (page == int32_t(frames)) {
        int32_t result = page == 1 ? MakeStamp(edit) : kFltSuccess;
        return result == kFltSuccess ? ReplaceLastPage(edit) : result;
    }
    int32_t result = page == 1 ? PrepareFirstPageEdit(edit) : kFltSuccess;
    if (result != kFltSuccess) return result;

    // The walk to the frame after the next one meets every frame header the
    // play needs; the replaced frame's offset comes from the play.
    uint64_t start = 0, rest = 0;
    if ((result = FrameOffset(edit.file, header, page + 1, &rest)) != kFltSuccess) return result;
    // The state holds page p + 1, which follows the new page as a full frame.
    if ((result = PlayFramesNoting(header, edit.file, edit.state, uint16_t(page + 1),
                                   uint16_t(page - 1), &start)) != kFltSuccess)
        return result;
    return WritePageAndFollowing(edit, page, frames, start, rest);
}

int32_t Insert(PageEdit& edit) {
    const FlicHeader* header = edit.header;
    const uint16_t frames = header->frames;
    if (frames == 0) return kFltErrFormat; // nothing to insert before
    int32_t page = edit.request->saveOptions->page;
    if (page > int32_t(frames)) return AppendPageEdit(edit);
    if (page < 1) page = 1;

    int32_t result = page == 1 ? PrepareFirstPageEdit(edit) : kFltSuccess;
    if (result != kFltSuccess) return result;
    // The old page p's frame gives way to the new page and to the old page p
    // written whole; an old first frame's stamp goes with it.
    uint64_t start = 0, rest = 0;
    if ((result = FrameOffset(edit.file, header, page, &rest)) != kFltSuccess) return result;
    if ((result = PlayFramesNoting(header, edit.file, edit.state, uint16_t(page),
                                   uint16_t(page - 1), &start)) != kFltSuccess)
        return result;
    return WritePageAndFollowing(edit, page, uint16_t(frames + 1), start, rest);
}

// The classic appended frame at `start`: the whole palette, then the page
// as a delta from the last page (on the state) when that is small enough,
// else whole.
int32_t WriteAppendedFrame(PageEdit& edit, uint64_t start, uint32_t* frameSize) {
    const int32_t file = edit.file;
    return WriteFrameAround(file, start, 2, frameSize, [&]() -> int32_t {
        uint8_t palette[kPaletteBytes];
        BeginPaletteToTriplets(edit.beginRecord, palette);
        int32_t result = WritePaletteChunk(file, palette);
        const ChunkHeader placeholder{0, kChunkDeltaFlc};
        if (result == kFltSuccess) result = WriteExact(file, &placeholder, sizeof placeholder);
        const uint64_t imageChunk = start + kDeltaFrameOverhead;
        if (result == kFltSuccess) result = SeekTo(file, imageChunk);
        if (result != kFltSuccess) return result;
        uint32_t chunkSize = 0;
        result = WriteDeltaBody(edit.request, edit.beginRecord, edit.image, edit.work, edit.state,
                                kDeltaFromState, true, file, &chunkSize);
        if (result != kDeltaTooLarge) return result;
        // Too large as a delta: the page is stored whole over it.
        const uint64_t pixels = PixelCount(NewPicture(edit.image, edit.work));
        const ChunkHeader literal{uint32_t(pixels + kChunkHeaderSize), kChunkFliCopy};
        if ((result = SeekTo(file, imageChunk)) != kFltSuccess) return result;
        if ((result = WriteExact(file, &literal, sizeof literal)) != kFltSuccess) return result;
        return WriteLiteralBody(edit.request, edit.work, edit.beginRecord, edit.image, file);
    });
}

// The last page's picture and palette: the record's, or played from the
// file into `picture` (when the caller needs it as a picture).
int32_t LastPage(PageEdit& edit, uint8_t* picture, const uint8_t** pixels,
                 const uint8_t** palette) {
    if (edit.saved) {
        *pixels = edit.saved->lastPage;
        *palette = edit.saved->lastPalette;
        return picture ? kFltSuccess
                       : RestoreStatePicture(edit.state, edit.saved->lastPage,
                                             edit.saved->lastPalette);
    }
    int32_t result = PlayFrames(edit.header, edit.file, edit.state, edit.header->frames, 0);
    if (result == kFltSuccess && picture) result = CopyStatePicture(edit.state, picture);
    *pixels = picture;
    *palette = edit.state->palette;
    return result;
}

// Stores the new page at `start` as the change from the last page: the
// record's, or the file's played onto the state. A last frame that ends
// short of `start` (the file's `length`) gets its missing bytes first.
int32_t StorePageAfterLast(PageEdit& edit, uint64_t start, uint64_t length,
                           FrameHeader* appended) {
    const FlicHeader* header = edit.header;
    const int32_t file = edit.file;
    const uint64_t pixels = PixelCount(NewPicture(edit.image, edit.work));
    const size_t pictureBytes = size_t(pixels > 0 ? pixels : 1);
    uint8_t* page = nullptr;     // the new page, in compact saves
    uint8_t* replayed = nullptr; // the last page played from the file, in compact saves
    int32_t result = kFltSuccess;
    if (edit.compact) {
        page = static_cast<uint8_t*>(kernMemAlloc(pictureBytes, 1, __LINE__, FLIC_TOOL_TAG));
        if (!edit.saved)
            replayed = static_cast<uint8_t*>(kernMemAlloc(pictureBytes, 1, __LINE__, FLIC_TOOL_TAG));
        if (!page || (!edit.saved && !replayed)) result = kFltErrMemory;
    }
    const uint8_t* last = nullptr;
    const uint8_t* lastPalette = nullptr;
    if (result == kFltSuccess) result = LastPage(edit, replayed, &last, &lastPalette);
    if (result == kFltSuccess && start > length) {
        // The page played from what the file holds: supply the rest.
        const uint8_t zeros[kTolerableShortfall] = {};
        result = SeekTo(file, length);
        if (result == kFltSuccess) result = WriteExact(file, zeros, uint32_t(start - length));
    }
    if (result == kFltSuccess && edit.compact) {
        uint8_t palette[kPaletteBytes];
        BeginPaletteToTriplets(edit.beginRecord, palette);
        result = PullPagePicture(edit, page);
        if (result == kFltSuccess) result = SeekTo(file, start);
        if (result == kFltSuccess)
            result = WriteSmallestFrame(file, last, lastPalette, page, palette, header->width,
                                        header->height, appended);
    } else if (result == kFltSuccess) {
        result = WriteAppendedFrame(edit, start, &appended->size);
    }
    if (result == kFltSuccess && edit.kept) {
        // The record now describes the new last page.
        if (page) {
            kernMemCopy(edit.kept->lastPage, page, size_t(pixels));
        } else {
            result = PullPagePicture(edit, edit.kept->lastPage);
        }
        BeginPaletteToTriplets(edit.beginRecord, edit.kept->lastPalette);
    }
    if (replayed) kernMemFree(replayed, __LINE__, FLIC_TOOL_TAG);
    if (page) kernMemFree(page, __LINE__, FLIC_TOOL_TAG);
    return result;
}

int32_t Append(PageEdit& edit) {
    const FlicHeader* header = edit.header;
    const uint16_t frames = header->frames;
    const int32_t file = edit.file;
    uint64_t start = 0; // the old ring frame, where the new page goes
    int32_t result = kFltSuccess;
    if (edit.saved) {
        start = edit.saved->ringOffset;
    } else if ((result = FrameOffset(file, header, frames, &start)) != kFltSuccess) {
        return result;
    }
    uint64_t length = 0;
    if ((result = FileLength(file, &length)) != kFltSuccess ||
        (result = CheckRingFrameStart(start, length, frames)) != kFltSuccess)
        return result;
    // The record goes on from the one this save started from, or is new.
    if (edit.remember && !edit.kept)
        edit.kept = edit.saved ? edit.saved : NewRememberedPages(header->width, header->height);

    FrameHeader appended{0, kFrameTypeFrame, 2, {}};
    if (frames == 0) {
        // No page to make a delta from: page 1 is stored whole.
        if ((result = MakeStamp(edit)) != kFltSuccess ||
            (result = MakePageImage(edit)) != kFltSuccess)
            return result;
        const uint64_t newFrame = NewFrameSize(edit);
        if ((result = CheckFileLength(start + newFrame + RingFrameBound(header))) != kFltSuccess)
            return result;
        if ((result = WriteNewPageFrame(edit, start)) != kFltSuccess) return result;
        appended.size = uint32_t(newFrame);
        if (edit.kept && (result = PullPagePicture(edit, edit.kept->lastPage)) != kFltSuccess)
            return result;
        if (edit.kept) BeginPaletteToTriplets(edit.beginRecord, edit.kept->lastPalette);
    } else {
        // The stored frame is never larger than the page stored whole.
        if ((result = CheckFileLength(start + WholeFrameBound(edit) + RingFrameBound(header))) !=
                kFltSuccess ||
            (result = StorePageAfterLast(edit, start, length, &appended)) != kFltSuccess)
            return result;
    }

    const uint64_t ring = start + appended.size;
    if ((result = WriteRingFrame(edit, uint16_t(frames + 1), ring, nullptr)) != kFltSuccess)
        return result;
    HeaderUpdate update = UpdateFrom(header, uint16_t(frames + 1));
    if (frames == 0) update.secondFrameOffset = uint32_t(ring);
    return RecordInHeader(file, update, edit.kept ? &edit.kept->header : nullptr);
}

} // namespace

PageEdit MakePageEdit(SaveRequest* request, SaveBeginRecord* beginRecord, BitmapRecord* image,
                      BitmapRecord* work, FlicHeader* header, DecodeState* state, int32_t file) {
    PageEdit edit{};
    edit.request = request;
    edit.beginRecord = beginRecord;
    edit.image = image;
    edit.work = work;
    edit.header = header;
    edit.state = state;
    edit.file = file;
    const SaveOptions* options = request ? request->saveOptions : nullptr;
    edit.compact = options && (options->flags & kSaveOptionCompact);
    return edit;
}

int32_t ReplacePageEdit(PageEdit& edit) { return ReleaseEditBuffers(edit, Replace(edit)); }

int32_t InsertPageEdit(PageEdit& edit) { return ReleaseEditBuffers(edit, Insert(edit)); }

int32_t AppendPageEdit(PageEdit& edit) { return ReleaseEditBuffers(edit, Append(edit)); }

int32_t ReplacePage(SaveBeginRecord* beginRecord, BitmapRecord* image, BitmapRecord* work,
                    SaveRequest* request, FlicHeader* header, DecodeState* state, int32_t file) {
    PageEdit edit = MakePageEdit(request, beginRecord, image, work, header, state, file);
    return ReplacePageEdit(edit);
}

int32_t InsertPage(SaveBeginRecord* beginRecord, BitmapRecord* image, BitmapRecord* work,
                   SaveRequest* request, FlicHeader* header, DecodeState* state, int32_t file) {
    PageEdit edit = MakePageEdit(request, beginRecord, image, work, header, state, file);
    return InsertPageEdit(edit);
}

int32_t AppendPage(SaveRequest* request, SaveBeginRecord* beginRecord, BitmapRecord* work,
                   FlicHeader* header, BitmapRecord* image, DecodeState* state, int32_t file) {
    PageEdit edit = MakePageEdit(request, beginRecord, image, work, header, state, file);
    return AppendPageEdit(edit);
}

int32_t PullPagePicture(PageEdit& edit, uint8_t* pixels) {
    const BitmapRecord* source = edit.work;
    const BitmapRecord* order = source ? source : edit.request->bitmap;
    const BitmapRecord* rows = source ? source : edit.image;
    const int32_t width = edit.header->width, height = edit.header->height;
    if (rows->width != width || rows->height != height) return kFltErrFormat;
    edit.request->flags |= kSaveFlagRowsPulled;
    // A row at the bitmap's bytes per line, which may be wider than the page.
    const size_t rowBytes = size_t(rows->bytesPerLine > width ? rows->bytesPerLine : width);
    auto* row = static_cast<uint8_t*>(
        kernMemAlloc(rowBytes > 0 ? rowBytes : 1, 1, __LINE__, FLIC_TOOL_TAG));
    if (!row) return kFltErrMemory;
    const bool bottomUp = order->viewPerspective == kViewBottomUp;
    SaveRequest* request = edit.request;
    int32_t result = kFltSuccess;
    for (int32_t i = 0; i < height && result == kFltSuccess; ++i) {
        const int32_t y = bottomUp ? height - 1 - i : i;
        result = source ? GetRow(source, row, y, source->bytesPerLine)
                        : request->getRow(request->bitmap, edit.image, row, y, 1, request->flags,
                                          request->callbackValue1, request->callbackValue2,
                                          edit.beginRecord);
        if (result == kFltSuccess)
            kernMemCopy(pixels + size_t(i) * size_t(width), row, size_t(width));
    }
    kernMemFree(row, __LINE__, FLIC_TOOL_TAG);
    return result;
}

int32_t CopyStatePicture(const DecodeState* state, uint8_t* pixels) {
    const BitmapRecord* bitmap = state->bitmap;
    int32_t result = kFltSuccess;
    for (int32_t y = 0; y < bitmap->height && result == kFltSuccess; ++y)
        result = GetRow(bitmap, pixels + size_t(y) * size_t(bitmap->width), y, bitmap->width);
    return result;
}

int32_t CheckRingFrameStart(uint64_t start, uint64_t length, uint16_t frames) {
    const bool tolerable = start <= length || (frames > 0 && start - length < kTolerableShortfall);
    return tolerable ? kFltSuccess : kFltErrRead;
}

int32_t PlayLastPageAhead(const FlicHeader* header, int32_t file, DecodeState* state,
                          uint8_t** lastPage) {
    const size_t pixels = size_t(header->width) * header->height;
    auto* block = static_cast<uint8_t*>(kernMemAlloc(pixels + kPaletteBytes, 1, __LINE__,
                                                     FLIC_TOOL_TAG));
    if (!block) return kFltErrMemory;
    int32_t result = PlayFrames(header, file, state, header->frames, 0);
    if (result == kFltSuccess) result = CopyStatePicture(state, block);
    if (result != kFltSuccess) {
        kernMemFree(block, __LINE__, FLIC_TOOL_TAG);
        return result;
    }
    kernMemCopy(block + pixels, state->palette, kPaletteBytes);
    *lastPage = block;
    return kFltSuccess;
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
