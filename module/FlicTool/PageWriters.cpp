// Changing an existing FLC file in place: replacing, inserting and
// appending a page. Each writer writes the new page as a whole frame (or, when
// appended, as a delta from the last page), keeps the page after it
// decodable, moves the rest of the file and records the change in the
// header, whose size field ends equal to the file's length. Whenever page 1
// or the last page changes, the ring frame is written again, so that a
// looping player still returns to the right first page.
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

int32_t FileLength(int32_t file, uint64_t* length) {
    int64_t end = kernFileSeek(file, 0, kKernSeekEnd);
    if (end < 0) return kFltErrSeek;
    *length = uint64_t(end);
    return kFltSuccess;
}

// Gives the file's length; -7 when the frames located run past it.
int32_t LengthReaching(int32_t file, uint64_t offset, uint64_t* length) {
    int32_t result = FileLength(file, length);
    if (result != kFltSuccess) return result;
    return offset > *length ? kFltErrRead : kFltSuccess;
}

// Ends the file at `end` when it is longer, so that nothing stale stays
// behind the frame that ends there.
int32_t CutFileAt(int32_t file, uint64_t end) {
    uint64_t length = 0;
    int32_t result = FileLength(file, &length);
    if (result != kFltSuccess) return result;
    return length > end ? ShiftTail(file, length, end) : kFltSuccess;
}

HeaderUpdate UpdateFrom(const FlicHeader* header, uint16_t frames) {
    HeaderUpdate update{};
    update.frames = frames;
    update.width = header->width;
    update.height = header->height;
    update.speed = header->speed;
    update.firstFrameOffset = header->firstFrameOffset;
    update.secondFrameOffset = header->secondFrameOffset;
    return update;
}

// Applies the update and brings the size field to the file's length: the
// size change is the difference from the field as it stands, added or
// subtracted (the update's frame count replaces the adjusted one).
int32_t RecordInHeader(int32_t file, const HeaderUpdate& update) {
    uint64_t length = 0;
    int32_t result = FileLength(file, &length);
    if (result != kFltSuccess) return result;
    FlicHeader current;
    if ((result = ReadFlicHeader(file, &current)) != kFltSuccess) return result;
    if (length >= current.size)
        return UpdateHeader(file, uint32_t(length - current.size), &update, 4);
    return UpdateHeader(file, uint32_t(current.size - length), &update, 6);
}

// The stamp record of a writer that writes page 1; null elsewhere.
struct PageStamp {
    BitmapRecord* record = nullptr;
    uint32_t chunkSize = 0;
};

int32_t MakeStamp(SaveRequest* request, PageStamp* stamp) {
    stamp->record = static_cast<BitmapRecord*>(
        kernMemAlloc(sizeof(BitmapRecord), 1, __LINE__, FLIC_TOOL_TAG));
    if (!stamp->record) return kFltErrMemory;
    return PrepareStamp(request, stamp->record, &stamp->chunkSize);
}

void ReleaseStamp(PageStamp* stamp) {
    FreeBitmapRecord(stamp->record, __LINE__, FLIC_TOOL_TAG);
    stamp->record = nullptr;
}

// Replaces the last page: the old frame and the ring frame go, the new page
// takes their place and the ring frame is written again behind it.
int32_t ReplaceLastPage(SaveBeginRecord* beginRecord, BitmapRecord* image, BitmapRecord* work,
                        SaveRequest* request, FlicHeader* header, DecodeState* state,
                        int32_t file, PageStamp* stamp) {
    const uint16_t frames = header->frames;
    uint64_t start = 0;
    int32_t result = FrameOffset(file, header, frames - 1, &start);
    if (result != kFltSuccess) return result;
    const uint64_t newFrame = PixelCount(NewPicture(image, work)) + stamp->chunkSize +
                              kFullFrameOverhead;
    uint64_t length = 0;
    if ((result = LengthReaching(file, start, &length)) != kFltSuccess) return result;
    if ((result = CheckFileLength(start + newFrame + RingFrameBound(header))) != kFltSuccess)
        return result;

    if ((result = CutFileAt(file, start)) != kFltSuccess) return result;
    if ((result = WriteNewPageFrame(request, beginRecord, image, work, stamp->record,
                                    stamp->chunkSize, start, file)) != kFltSuccess)
        return result;
    ReleaseStamp(stamp);

    HeaderUpdate update = UpdateFrom(header, frames);
    if (frames == 1) update.secondFrameOffset = uint32_t(start + newFrame);
    if ((result = RecordInHeader(file, update)) != kFltSuccess) return result;
    if ((result = SeekTo(file, start + newFrame)) != kFltSuccess) return result;
    return WriteRingFrame(beginRecord, image, work, request, state, header, file);
}

// Writes the new page at `start` over the frames up to `rest`, followed by
// the state's image (the page that follows) as a full frame; then records the
// change and, when the new page is page 1, writes the ring frame again.
int32_t WritePageAndFollowing(SaveBeginRecord* beginRecord, BitmapRecord* image,
                              BitmapRecord* work, SaveRequest* request, FlicHeader* header,
                              DecodeState* state, int32_t file, PageStamp* stamp, int32_t page,
                              uint16_t frames, uint64_t start, uint64_t rest) {
    const uint64_t newFrame = PixelCount(NewPicture(image, work)) + stamp->chunkSize +
                              kFullFrameOverhead;
    const uint64_t fullFrame = uint64_t(header->width) * header->height + kFullFrameOverhead;
    uint64_t length = 0;
    int32_t result = LengthReaching(file, rest, &length);
    if (result != kFltSuccess) return result;
    const uint64_t ringGrowth = page == 1 ? RingFrameBound(header) : 0;
    if ((result = CheckFileLength(length - (rest - start) + newFrame + fullFrame + ringGrowth)) !=
        kFltSuccess)
        return result;

    if ((result = ShiftTail(file, rest, start + newFrame + fullFrame)) != kFltSuccess)
        return result;
    if ((result = WriteNewPageFrame(request, beginRecord, image, work, stamp->record,
                                    stamp->chunkSize, start, file)) != kFltSuccess)
        return result;
    ReleaseStamp(stamp);
    // Page p's frame moved: seek behind the new frame for the one that follows.
    if ((result = SeekTo(file, start + newFrame)) != kFltSuccess) return result;
    if ((result = WriteFullFrame(file, header->width, state, header->height)) != kFltSuccess)
        return result;

    HeaderUpdate update = UpdateFrom(header, frames);
    if (page == 1) {
        // The second-frame offset follows from where frame 0 was found.
        update.secondFrameOffset = uint32_t(start + newFrame);
        result = RebuildRingFrame(beginRecord, image, work, request, header, frames, state, file);
        if (result != kFltSuccess) return result;
    }
    return RecordInHeader(file, update);
}

int32_t Replace(SaveBeginRecord* beginRecord, BitmapRecord* image, BitmapRecord* work,
                SaveRequest* request, FlicHeader* header, DecodeState* state, int32_t file,
                PageStamp* stamp) {
    const uint16_t frames = header->frames;
    if (frames == 0) return kFltErrFormat; // no page to replace
    int32_t page = request->saveOptions->page;
    if (page < 1) page = 1;
    if (page > int32_t(frames)) page = frames;

    int32_t result = page == 1 ? MakeStamp(request, stamp) : kFltSuccess;
    if (result != kFltSuccess) return result;
    if (page == int32_t(frames))
        return ReplaceLastPage(beginRecord, image, work, request, header, state, file, stamp);

    uint64_t start = 0, rest = 0;
    if ((result = FrameOffset(file, header, page - 1, &start)) != kFltSuccess) return result;
    if ((result = FrameOffset(file, header, page + 1, &rest)) != kFltSuccess) return result;
    // The state holds page p + 1, which follows the new page as a full frame.
    if ((result = PlayFrames(header, file, state, uint16_t(page + 1), 0)) != kFltSuccess)
        return result;
    return WritePageAndFollowing(beginRecord, image, work, request, header, state, file, stamp,
                                 page, frames, start, rest);
}

int32_t Insert(SaveBeginRecord* beginRecord, BitmapRecord* image, BitmapRecord* work,
               SaveRequest* request, FlicHeader* header, DecodeState* state, int32_t file,
               PageStamp* stamp) {
    const uint16_t frames = header->frames;
    if (frames == 0) return kFltErrFormat; // nothing to insert before
    int32_t page = request->saveOptions->page;
    if (page > int32_t(frames))
        return AppendPage(request, beginRecord, work, header, image, state, file);
    if (page < 1) page = 1;

    int32_t result = page == 1 ? MakeStamp(request, stamp) : kFltSuccess;
    if (result != kFltSuccess) return result;
    // The old page p's frame gives way to the new page and to the old page p
    // written whole; an old first frame's stamp goes with it.
    uint64_t start = 0, rest = 0;
    if ((result = FrameOffset(file, header, page - 1, &start)) != kFltSuccess) return result;
    if ((result = FrameOffset(file, header, page, &rest)) != kFltSuccess) return result;
    if ((result = PlayFrames(header, file, state, uint16_t(page), 0)) != kFltSuccess)
        return result;
    return WritePageAndFollowing(beginRecord, image, work, request, header, state, file, stamp,
                                 page, uint16_t(frames + 1), start, rest);
}

// Writes the appended page at `start`: as a delta from the last page when
// that is small enough, else whole. Gives the frame's size.
int32_t WriteAppendedFrame(SaveRequest* request, SaveBeginRecord* beginRecord,
                           BitmapRecord* work, BitmapRecord* image, DecodeState* state,
                           int32_t file, uint64_t start, uint32_t* frameSize) {
    uint8_t palette[kPaletteBytes];
    BeginPaletteToTriplets(beginRecord, palette);
    const uint64_t imageChunk = kFrameHeaderSize + kPaletteChunkSize;
    const ChunkHeader placeholder{0, kChunkDeltaFlc};
    int32_t result = SeekTo(file, start);
    if (result != kFltSuccess) return result;
    if ((result = WriteFrameHeader(0, 2, file)) != kFltSuccess) return result;
    if ((result = WritePaletteChunk(file, palette)) != kFltSuccess) return result;
    if ((result = WriteExact(file, &placeholder, sizeof placeholder)) != kFltSuccess) return result;
    if ((result = SeekTo(file, start + imageChunk)) != kFltSuccess) return result;

    uint32_t chunkSize = 0;
    result = WriteDeltaBody(request, beginRecord, image, work, state, kDeltaFromState, true, file,
                            &chunkSize);
    if (result == kFltSuccess) {
        *frameSize = kDeltaFrameOverhead + chunkSize;
    } else if (result == 2) {
        // Too large as a delta: the page is stored whole over it.
        const uint64_t pixels = PixelCount(NewPicture(image, work));
        const ChunkHeader literal{uint32_t(pixels + kChunkHeaderSize), kChunkFliCopy};
        if ((result = SeekTo(file, start + imageChunk)) != kFltSuccess) return result;
        if ((result = WriteExact(file, &literal, sizeof literal)) != kFltSuccess) return result;
        if ((result = WriteLiteralBody(request, work, beginRecord, image, file)) != kFltSuccess)
            return result;
        *frameSize = uint32_t(pixels + kFullFrameOverhead);
    } else {
        return result;
    }
    if ((result = SeekTo(file, start)) != kFltSuccess) return result;
    return WriteFrameHeader(*frameSize, 2, file);
}

int32_t Append(SaveRequest* request, SaveBeginRecord* beginRecord, BitmapRecord* work,
               FlicHeader* header, BitmapRecord* image, DecodeState* state, int32_t file,
               PageStamp* stamp) {
    const uint16_t frames = header->frames;
    uint64_t start = 0; // the old ring frame, where the new page goes
    int32_t result = FrameOffset(file, header, frames, &start);
    if (result != kFltSuccess) return result;
    uint64_t length = 0;
    if ((result = LengthReaching(file, start, &length)) != kFltSuccess) return result;
    const uint64_t pixels = PixelCount(NewPicture(image, work));

    uint32_t frameSize = 0;
    if (frames == 0) {
        // No page to make a delta from: page 1 is stored whole.
        if ((result = MakeStamp(request, stamp)) != kFltSuccess) return result;
        const uint64_t newFrame = pixels + stamp->chunkSize + kFullFrameOverhead;
        if ((result = CheckFileLength(start + newFrame + RingFrameBound(header))) != kFltSuccess)
            return result;
        if ((result = WriteNewPageFrame(request, beginRecord, image, work, stamp->record,
                                        stamp->chunkSize, start, file)) != kFltSuccess)
            return result;
        ReleaseStamp(stamp);
        frameSize = uint32_t(newFrame);
    } else {
        // A kept delta is never larger than the whole page.
        if ((result = CheckFileLength(start + pixels + kFullFrameOverhead +
                                      RingFrameBound(header))) != kFltSuccess)
            return result;
        // The state holds the last page, which the delta starts from.
        if ((result = PlayFrames(header, file, state, frames, 0)) != kFltSuccess) return result;
        if ((result = WriteAppendedFrame(request, beginRecord, work, image, state, file, start,
                                         &frameSize)) != kFltSuccess)
            return result;
    }
    // The old ring frame may have been longer than what now stands there.
    const uint64_t ring = start + frameSize;
    if ((result = CutFileAt(file, ring)) != kFltSuccess) return result;

    HeaderUpdate update = UpdateFrom(header, uint16_t(frames + 1));
    if (frames == 0) update.secondFrameOffset = uint32_t(ring);
    if ((result = RecordInHeader(file, update)) != kFltSuccess) return result;
    FlicHeader now = *header;
    now.frames = uint16_t(frames + 1);
    if ((result = SeekTo(file, ring)) != kFltSuccess) return result;
    return WriteRingFrame(beginRecord, image, work, request, state, &now, file);
}

} // namespace

// One packet of one word for every two pixels, and skip, last-byte and count
// words on every line.
uint64_t RingFrameBound(const FlicHeader* header) {
    return kFrameHeaderSize + 8 + uint64_t(header->height) * (2 * uint64_t(header->width) + 8);
}

int32_t RebuildRingFrame(SaveBeginRecord* beginRecord, BitmapRecord* image,
                         const BitmapRecord* firstPage, SaveRequest* request,
                         const FlicHeader* header, uint16_t frames, DecodeState* state,
                         int32_t file) {
    FlicHeader now = *header;
    now.frames = frames;
    int32_t result = PlayFrames(&now, file, state, frames, 0);
    if (result != kFltSuccess) return result;
    uint64_t ring = 0;
    if ((result = FrameOffset(file, &now, frames, &ring)) != kFltSuccess) return result;
    if ((result = CutFileAt(file, ring)) != kFltSuccess) return result;

    const ChunkHeader placeholder{0, kChunkDeltaFlc};
    if ((result = SeekTo(file, ring)) != kFltSuccess) return result;
    if ((result = WriteFrameHeader(kFrameHeaderSize, 1, file)) != kFltSuccess) return result;
    if ((result = WriteExact(file, &placeholder, sizeof placeholder)) != kFltSuccess) return result;
    if ((result = SeekTo(file, ring + kFrameHeaderSize)) != kFltSuccess) return result;
    uint32_t chunkSize = 0;
    result = WriteDeltaBody(request, beginRecord, image, firstPage, state, kDeltaFromState, false,
                            file, &chunkSize);
    if (result != kFltSuccess) return result;
    if ((result = SeekTo(file, ring)) != kFltSuccess) return result;
    return WriteFrameHeader(kFrameHeaderSize + chunkSize, 1, file);
}

int32_t ReplacePage(SaveBeginRecord* beginRecord, BitmapRecord* image, BitmapRecord* work,
                    SaveRequest* request, FlicHeader* header, DecodeState* state, int32_t file) {
    PageStamp stamp;
    int32_t result = Replace(beginRecord, image, work, request, header, state, file, &stamp);
    ReleaseStamp(&stamp);
    return result;
}

int32_t InsertPage(SaveBeginRecord* beginRecord, BitmapRecord* image, BitmapRecord* work,
                   SaveRequest* request, FlicHeader* header, DecodeState* state, int32_t file) {
    PageStamp stamp;
    int32_t result = Insert(beginRecord, image, work, request, header, state, file, &stamp);
    ReleaseStamp(&stamp);
    return result;
}

int32_t AppendPage(SaveRequest* request, SaveBeginRecord* beginRecord, BitmapRecord* work,
                   FlicHeader* header, BitmapRecord* image, DecodeState* state, int32_t file) {
    PageStamp stamp;
    int32_t result = Append(request, beginRecord, work, header, image, state, file, &stamp);
    ReleaseStamp(&stamp);
    return result;
}

int32_t WriteNewPageFrame(SaveRequest* request, SaveBeginRecord* beginRecord,
                          BitmapRecord* image, BitmapRecord* work, BitmapRecord* stamp,
                          uint32_t stampChunkSize, uint64_t offset, int32_t file) {
    const uint64_t pixels = PixelCount(NewPicture(image, work));
    const uint64_t frameSize = pixels + stampChunkSize + kFullFrameOverhead;
    if (frameSize > kMaxFileOffset) return kFltErrFormat;

    int32_t result = SeekTo(file, offset);
    if (result != kFltSuccess) return result;
    if ((result = WriteFrameHeader(uint32_t(frameSize), stampChunkSize > 0 ? 3 : 2, file)) !=
        kFltSuccess)
        return result;
    if (stampChunkSize > 0 && (result = WriteStampChunk(stamp, file)) != kFltSuccess)
        return result;

    uint8_t palette[kPaletteBytes];
    BeginPaletteToTriplets(beginRecord, palette);
    if ((result = WritePaletteChunk(file, palette)) != kFltSuccess) return result;
    const ChunkHeader literal{uint32_t(pixels + kChunkHeaderSize), kChunkFliCopy};
    if ((result = WriteExact(file, &literal, sizeof literal)) != kFltSuccess) return result;
    return WriteLiteralBody(request, work, beginRecord, image, file);
}
