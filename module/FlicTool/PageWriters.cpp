// Changing an existing FLC file in place: replacing, inserting and
// appending a page. Each writer writes the new page as a whole frame (or,
// when appended, as a delta from the last page), keeps the page after it
// decodable, moves the rest of the file and records the change in the
// header, whose size field ends equal to the file's length. Whenever page 1
// or the last page changes, the ring frame is written again, so that a
// looping player still returns to the right first page.
#include <algorithm>

#include "FlicTool/Decoding.h"
#include "FlicTool/Edits.h"
#include "FlicTool/Frames.h"

namespace {

// The page saved as a bitmap: the work bitmap (the image at the file's
// size) when there is one, else the host's image.
const BitmapRecord* SavedPageBitmap(const EditGiven& given) {
    return given.work ? given.work : given.image;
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

// The file's header with `frames` pages, as the ring frame sees the file.
FlicHeader WithFrames(const FlicHeader* header, uint16_t frames) {
    FlicHeader now = *header;
    now.frames = frames;
    return now;
}

int32_t MakeStamp(PageEdit& edit) {
    EditOwned& owned = edit.owned;
    owned.stamp = static_cast<BitmapRecord*>(
        kernMemAlloc(sizeof(BitmapRecord), 1, __LINE__, FLIC_TOOL_TAG));
    if (!owned.stamp) return kFltErrMemory;
    int32_t result = PrepareStamp(edit.given.request, owned.stamp, &owned.stampChunkSize);
    if (edit.given.compact) owned.stampChunkSize = uint32_t(EvenSize(owned.stampChunkSize));
    return result;
}

// The most bytes a whole frame of a page can take without a stamp: the
// page uncompressed, or in a compact save the largest image it may store.
uint64_t WholeFrameBound(const EditGiven& given) {
    const FlicHeader* header = given.header;
    const uint64_t image = given.compact
                               ? CompactImageChunkBound(header->width, header->height)
                               : uint64_t(header->width) * header->height + kChunkHeaderSize;
    return kDeltaFrameOverhead + image;
}

uint64_t NewFrameSize(const PageEdit& edit) {
    const EditOwned& owned = edit.owned;
    if (owned.pageImage) return kDeltaFrameOverhead + owned.stampChunkSize + owned.pageImageSize;
    return PixelCount(SavedPageBitmap(edit.given)) + owned.stampChunkSize + kFullFrameOverhead;
}

// A whole page's image chunk in a compact save, a BYTE_RUN, of the
// picture at the header's size that `fill` puts into the block it is given.
template <typename Fill>
int32_t EncodePicture(const FlicHeader* header, Fill&& fill, uint8_t** image,
                      uint32_t* imageSize) {
    uint8_t* picture = NewPicture(header);
    if (!picture) return kFltErrMemory;
    int32_t result = fill(picture);
    if (result == kFltSuccess)
        result = EncodeWholeImage(picture, header->width, header->height, image, imageSize);
    FreePicture(picture);
    return result;
}

// A compact save stores a whole page as a BYTE_RUN: made once, before the
// frame's room is opened.
int32_t MakePageImage(PageEdit& edit) {
    const EditGiven& given = edit.given;
    if (!given.compact) return kFltSuccess;
    const FlicHeader* header = given.header;
    return EncodePicture(
        header,
        [&](uint8_t* picture) {
            return PullPagePicture(SavedPageRows(given), header->width, header->height, picture);
        },
        &edit.owned.pageImage, &edit.owned.pageImageSize);
}

// The page on the state as a whole frame with its whole palette: a
// compact save's image is a BYTE_RUN.
int32_t WriteStatePage(const EditGiven& given, const uint8_t* image, uint32_t imageSize) {
    const FlicHeader* header = given.header;
    if (!image) return WriteFullFrame(given.file, header->width, given.state, header->height);
    int32_t result = WriteFrameHeader(kDeltaFrameOverhead + imageSize, 2, given.file);
    if (result == kFltSuccess) result = WritePaletteChunk(given.file, given.state->palette);
    if (result == kFltSuccess) result = WriteExact(given.file, image, imageSize);
    return result;
}

// The state's page encoded for WriteStatePage, in compact saves only.
int32_t EncodeStatePage(const EditGiven& given, uint8_t** image, uint32_t* imageSize) {
    *image = nullptr;
    *imageSize = 0;
    if (!given.compact) return kFltSuccess;
    return EncodePicture(
        given.header, [&](uint8_t* picture) { return CopyStatePicture(given.state, picture); },
        image, imageSize);
}

// The page saved, uncompressed, as a FLI_COPY chunk at the current position.
int32_t WriteLiteralChunk(const EditGiven& given) {
    const uint64_t pixels = PixelCount(SavedPageBitmap(given));
    const ChunkHeader literal{uint32_t(pixels + kChunkHeaderSize), kChunkFliCopy};
    int32_t result = WriteExact(given.file, &literal, sizeof literal);
    return result == kFltSuccess ? WriteLiteralBody(SavedPageRows(given), given.file) : result;
}

// Writes a whole page frame at `offset`: stamp (when the edit has one),
// palette and FLI_COPY image from the work bitmap, or a compact save's
// image chunk.
int32_t WriteNewPageFrame(PageEdit& edit, uint64_t offset) {
    const EditGiven& given = edit.given;
    const EditOwned& owned = edit.owned;
    const uint64_t frameSize = NewFrameSize(edit);
    if (frameSize > kMaxFileOffset) return kFltErrFormat;

    const int32_t file = given.file;
    int32_t result = SeekTo(file, offset);
    if (result != kFltSuccess) return result;
    const bool stamped = owned.stampChunkSize > 0;
    if ((result = WriteFrameHeader(uint32_t(frameSize), stamped ? 3 : 2, file)) != kFltSuccess)
        return result;
    if (stamped && (result = WriteStampChunk(owned.stamp, file, given.compact)) != kFltSuccess)
        return result;

    uint8_t palette[kPaletteBytes];
    BeginPaletteToTriplets(given.beginRecord, palette);
    if ((result = WritePaletteChunk(file, palette)) != kFltSuccess) return result;
    if (owned.pageImage) return WriteExact(file, owned.pageImage, owned.pageImageSize);
    return WriteLiteralChunk(given);
}

// The ring frame behind the last of `frames` pages at `ringStart` (0:
// found), when the page saved is the last page: it leads to page 1, which
// the caller's record holds or the file gives.
int32_t WriteRingAfterLastPage(PageEdit& edit, uint16_t frames, uint64_t ringStart,
                               uint64_t* ringAt, FrameHeader* ring) {
    const EditGiven& given = edit.given;
    uint8_t savedPalette[kPaletteBytes];
    BeginPaletteToTriplets(given.beginRecord, savedPalette);
    const RememberedPages* known = given.known;
    const RingPages pages{false,
                          SavedPageRows(given),
                          edit.owned.newPage,
                          savedPalette,
                          known ? known->firstPage : nullptr,
                          known ? known->firstPalette : nullptr};
    const FlicHeader now = WithFrames(given.header, frames);
    return WriteRingFrame(given.file, &now, given.state, given.compact, pages, ringStart, ringAt,
                          ring, given.workers);
}

// The last page's frame and the ring frame behind it go; the new page
// takes their place and the ring frame is written again behind it.
int32_t ReplaceLastPage(PageEdit& edit) {
    const EditGiven& given = edit.given;
    const FlicHeader* header = given.header;
    const uint16_t frames = header->frames;
    uint64_t start = 0;
    int32_t result = FrameOffset(given.file, header, frames - 1, &start);
    // The ring frame leads to page 1, which is played after the cut: played
    // first, a page 1 that does not play fails the edit before it writes.
    if (result == kFltSuccess && frames > 1)
        result = PlayFrames(header, given.file, given.state, 1, 0);
    if (result == kFltSuccess) result = MakePageImage(edit);
    if (result != kFltSuccess) return result;
    const uint64_t newFrame = NewFrameSize(edit);
    uint64_t length = 0;
    if ((result = LengthReaching(given.file, start, &length)) != kFltSuccess) return result;
    if ((result = CheckFileLength(start + newFrame + RingFrameBound(header))) != kFltSuccess)
        return result;

    if ((result = CutFileAt(given.file, start)) != kFltSuccess) return result;
    if ((result = WriteNewPageFrame(edit, start)) != kFltSuccess) return result;
    uint64_t ringAt = 0;
    FrameHeader ring{};
    if ((result = WriteRingAfterLastPage(edit, frames, start + newFrame, &ringAt, &ring)) !=
        kFltSuccess)
        return result;
    HeaderUpdate update = UpdateFrom(header, frames);
    if (frames == 1) update.secondFrameOffset = uint32_t(start + newFrame);
    return RecordInHeader(given.file, update);
}

// Writes the new page at `start` over the frames up to `rest`, followed by
// the state's image (the page that follows) as a full frame; then records the
// change and, when the new page is page 1, writes the ring frame again.
int32_t WritePageAndFollowing(PageEdit& edit, int32_t page, uint16_t frames, uint64_t start,
                              uint64_t rest) {
    const EditGiven& given = edit.given;
    const FlicHeader* header = given.header;
    uint64_t length = 0;
    int32_t result = FileLength(given.file, &length);
    if (result != kFltSuccess) return result;
    // Only the chain's last frame may run past the end (the chain check
    // holds that): then nothing stands behind it to move.
    rest = std::min(rest, length);
    // The most the two frames can take: each page whole.
    const uint64_t wholeFrame = uint64_t(header->width) * header->height + kFullFrameOverhead;
    const uint64_t ringGrowth = page == 1 ? RingFrameBound(header) : 0;
    if ((result = CheckFileLength(length - (rest - start) + 2 * WholeFrameBound(given) +
                                  edit.owned.stampChunkSize + ringGrowth)) != kFltSuccess)
        return result;

    uint8_t* following = nullptr; // the following page's image chunk, in compact saves
    uint32_t followingSize = 0;
    result = MakePageImage(edit);
    if (result == kFltSuccess) result = EncodeStatePage(given, &following, &followingSize);
    const uint64_t newFrame = NewFrameSize(edit);
    const uint64_t followingFrame = following ? kDeltaFrameOverhead + followingSize : wholeFrame;
    if (result == kFltSuccess)
        result = ShiftTail(given.file, rest, start + newFrame + followingFrame);
    if (result == kFltSuccess) result = WriteNewPageFrame(edit, start);
    // Page p's frame moved: seek behind the new frame for the one that follows.
    if (result == kFltSuccess) result = SeekTo(given.file, start + newFrame);
    if (result == kFltSuccess) result = WriteStatePage(given, following, followingSize);
    if (following) kernMemFree(following, __LINE__, FLIC_TOOL_TAG);
    if (result != kFltSuccess) return result;

    HeaderUpdate update = UpdateFrom(header, frames);
    if (page == 1) {
        // The second-frame offset follows from where frame 0 was found.
        update.secondFrameOffset = uint32_t(start + newFrame);
        // The new page 1 leads on from the last page, played before writing.
        uint8_t savedPalette[kPaletteBytes];
        BeginPaletteToTriplets(given.beginRecord, savedPalette);
        const uint8_t* lastPage = edit.owned.lastPage;
        const RingPages pages{true,     SavedPageRows(given),
                              nullptr,  savedPalette,
                              lastPage, lastPage + size_t(header->width) * header->height};
        const FlicHeader now = WithFrames(header, frames);
        uint64_t ringAt = 0;
        FrameHeader ring{};
        if ((result = WriteRingFrame(given.file, &now, given.state, given.compact, pages, 0,
                                     &ringAt, &ring, given.workers)) != kFltSuccess)
            return result;
    }
    return RecordInHeader(given.file, update);
}

// Page 1 changes: the ring frame will be written again behind the last
// page, which it leads from. Where it goes is checked and the last page is
// played before anything is written.
int32_t PrepareFirstPageEdit(PageEdit& edit) {
    const EditGiven& given = edit.given;
    uint64_t ringStart = 0, length = 0;
    int32_t result = FrameOffset(given.file, given.header, given.header->frames, &ringStart);
    if (result == kFltSuccess) result = FileLength(given.file, &length);
    if (result == kFltSuccess)
        result = CheckRingFrameStart(ringStart, length, given.header->frames);
    if (result == kFltSuccess) result = MakeStamp(edit);
    return result == kFltSuccess
               ? PlayLastPageAhead(given.header, given.file, given.state, &edit.owned.lastPage)
               : result;
}

// The classic appended frame at `start`: the whole palette, then the page
// as a delta from the last page (on the state) when that is small enough,
// else whole.
int32_t WriteAppendedFrame(const EditGiven& given, uint64_t start, uint32_t* frameSize) {
    const int32_t file = given.file;
    return WriteFrameAround(file, start, 2, frameSize, [&]() -> int32_t {
        uint8_t palette[kPaletteBytes];
        BeginPaletteToTriplets(given.beginRecord, palette);
        int32_t result = WritePaletteChunk(file, palette);
        const ChunkHeader placeholder{0, kChunkDeltaFlc};
        if (result == kFltSuccess) result = WriteExact(file, &placeholder, sizeof placeholder);
        const uint64_t imageChunk = start + kDeltaFrameOverhead;
        if (result == kFltSuccess) result = SeekTo(file, imageChunk);
        if (result != kFltSuccess) return result;
        uint32_t chunkSize = 0;
        result = WriteDeltaBody(SavedPageRows(given), given.state, kDeltaFromState, true, file,
                                &chunkSize);
        if (result != kDeltaTooLarge) return result;
        // Too large as a delta: the page is stored whole over it.
        if ((result = SeekTo(file, imageChunk)) != kFltSuccess) return result;
        return WriteLiteralChunk(given);
    });
}

// The last page's picture and palette: the caller's record's, or played
// from the file into `picture` (when the caller needs it as a picture; the
// classic delta starts from the state).
int32_t LastPage(const EditGiven& given, uint8_t* picture, const uint8_t** pixels,
                 const uint8_t** palette) {
    if (const RememberedPages* known = given.known) {
        *pixels = known->lastPage;
        *palette = known->lastPalette;
        return picture ? kFltSuccess
                       : RestoreStatePicture(given.state, known->lastPage, known->lastPalette);
    }
    int32_t result = PlayFrames(given.header, given.file, given.state, given.header->frames, 0);
    if (result == kFltSuccess && picture) result = CopyStatePicture(given.state, picture);
    *pixels = picture;
    *palette = given.state->palette;
    return result;
}

// Stores the new page at `start` as the change from the last page: the
// record's, or the file's played onto the state. A last frame that ends
// short of `start` (the file's `length`) gets its missing bytes first. A
// compact save keeps the new page's pixels (EditOwned::newPage).
int32_t StorePageAfterLast(PageEdit& edit, uint64_t start, uint64_t length,
                           FrameHeader* appended) {
    const EditGiven& given = edit.given;
    const FlicHeader* header = given.header;
    const int32_t file = given.file;
    uint8_t* replayed = nullptr; // the last page played from the file, in compact saves
    int32_t result = kFltSuccess;
    if (given.compact) {
        edit.owned.newPage = NewPicture(header);
        if (!given.known) replayed = NewPicture(header);
        if (!edit.owned.newPage || (!given.known && !replayed)) result = kFltErrMemory;
    }
    const uint8_t* last = nullptr;
    const uint8_t* lastPalette = nullptr;
    if (result == kFltSuccess) result = LastPage(given, replayed, &last, &lastPalette);
    if (result == kFltSuccess && start > length) {
        // The page played from what the file holds: supply the rest.
        const uint8_t zeros[kTolerableShortfall] = {};
        result = SeekTo(file, length);
        if (result == kFltSuccess) result = WriteExact(file, zeros, uint32_t(start - length));
    }
    if (result == kFltSuccess && given.compact) {
        uint8_t palette[kPaletteBytes];
        BeginPaletteToTriplets(given.beginRecord, palette);
        uint8_t* page = edit.owned.newPage;
        result = PullPagePicture(SavedPageRows(given), header->width, header->height, page);
        if (result == kFltSuccess) result = SeekTo(file, start);
        if (result == kFltSuccess)
            result = WriteSmallestFrame(file, last, lastPalette, page, palette, header->width,
                                        header->height, appended, FrameChunks::kFlc,
                                        given.workers);
    } else if (result == kFltSuccess) {
        result = WriteAppendedFrame(given, start, &appended->size);
    }
    if (replayed) FreePicture(replayed);
    return result;
}

} // namespace

int32_t ReplacePage(PageEdit& edit) {
    const EditGiven& given = edit.given;
    const FlicHeader* header = given.header;
    const uint16_t frames = header->frames;
    if (frames == 0) return kFltErrFormat; // no page to replace
    int32_t page = given.request->saveOptions->page;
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
    if ((result = FrameOffset(given.file, header, page + 1, &rest)) != kFltSuccess) return result;
    // The state holds page p + 1, which follows the new page as a full frame.
    if ((result = PlayFramesNoting(header, given.file, given.state, uint16_t(page + 1),
                                   uint16_t(page - 1), &start)) != kFltSuccess)
        return result;
    return WritePageAndFollowing(edit, page, frames, start, rest);
}

int32_t InsertPage(PageEdit& edit) {
    const EditGiven& given = edit.given;
    const FlicHeader* header = given.header;
    const uint16_t frames = header->frames;
    if (frames == 0) return kFltErrFormat; // nothing to insert before
    int32_t page = given.request->saveOptions->page;
    if (page > int32_t(frames)) return AppendPage(edit);
    if (page < 1) page = 1;

    int32_t result = page == 1 ? PrepareFirstPageEdit(edit) : kFltSuccess;
    if (result != kFltSuccess) return result;
    // The old page p's frame gives way to the new page and to the old page p
    // written whole; an old first frame's stamp goes with it.
    uint64_t start = 0, rest = 0;
    if ((result = FrameOffset(given.file, header, page, &rest)) != kFltSuccess) return result;
    if ((result = PlayFramesNoting(header, given.file, given.state, uint16_t(page),
                                   uint16_t(page - 1), &start)) != kFltSuccess)
        return result;
    return WritePageAndFollowing(edit, page, uint16_t(frames + 1), start, rest);
}

int32_t AppendPage(PageEdit& edit) {
    const EditGiven& given = edit.given;
    const FlicHeader* header = given.header;
    const uint16_t frames = header->frames;
    const int32_t file = given.file;
    uint64_t start = 0; // the old ring frame, where the new page goes
    int32_t result = kFltSuccess;
    if (given.known) {
        start = given.known->ringOffset;
    } else if ((result = FrameOffset(file, header, frames, &start)) != kFltSuccess) {
        return result;
    }
    uint64_t length = 0;
    if ((result = FileLength(file, &length)) != kFltSuccess ||
        (result = CheckRingFrameStart(start, length, frames)) != kFltSuccess)
        return result;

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
    } else {
        // The stored frame is never larger than the page stored whole.
        if ((result = CheckFileLength(start + WholeFrameBound(given) + RingFrameBound(header))) !=
                kFltSuccess ||
            (result = StorePageAfterLast(edit, start, length, &appended)) != kFltSuccess)
            return result;
    }

    uint64_t ringAt = 0;
    FrameHeader ring{};
    if ((result = WriteRingAfterLastPage(edit, uint16_t(frames + 1), start + appended.size,
                                         &ringAt, &ring)) != kFltSuccess)
        return result;
    HeaderUpdate update = UpdateFrom(header, uint16_t(frames + 1));
    if (frames == 0) update.secondFrameOffset = uint32_t(ringAt);
    FlicHeader written;
    if ((result = RecordInHeader(file, update, &written)) != kFltSuccess) return result;
    return HandBackPages(edit, written, ringAt, ring, false);
}
