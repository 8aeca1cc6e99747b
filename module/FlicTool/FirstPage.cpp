// Page 1 of a file written afresh behind its header, and the ring frame
// that leads from the last page back to page 1.
#include "FlicTool.h"

namespace {

// One page of the header's size, line 0 first.
uint8_t* NewPicture(const FlicHeader* header) {
    const size_t pixels = size_t(header->width) * header->height;
    return static_cast<uint8_t*>(
        kernMemAlloc(pixels > 0 ? pixels : 1, 1, __LINE__, FLIC_TOOL_TAG));
}

void FreePicture(uint8_t* picture) { kernMemFree(picture, __LINE__, FLIC_TOOL_TAG); }

// Page 1 onto the state: from the record when the edit has one, else
// played from the file.
int32_t FirstPageOntoState(PageEdit& edit, const FlicHeader* header) {
    if (edit.saved)
        return RestoreStatePicture(edit.state, edit.saved->firstPage, edit.saved->firstPalette);
    return PlayFrames(header, edit.file, edit.state, 1, 0);
}

// The last page onto the state: as the edit played it before writing, else
// played from the file.
int32_t LastPageOntoState(PageEdit& edit, const FlicHeader* header) {
    if (edit.lastPage) {
        const size_t pixels = size_t(header->width) * header->height;
        return RestoreStatePicture(edit.state, edit.lastPage, edit.lastPage + pixels);
    }
    return PlayFrames(header, edit.file, edit.state, header->frames, 0);
}

// The DELTA_FLC ring frame of the classic layout.
int32_t WriteDeltaRing(PageEdit& edit, const FlicHeader* now, uint64_t ringStart,
                       const BitmapRecord* firstPage, FrameHeader* frame) {
    *frame = FrameHeader{0, kFrameTypeFrame, 1, {}};
    return WriteFrameAround(edit.file, ringStart, 1, &frame->size, [&]() -> int32_t {
        const ChunkHeader placeholder{0, kChunkDeltaFlc};
        int32_t result = WriteExact(edit.file, &placeholder, sizeof placeholder);
        if (result == kFltSuccess)
            result = firstPage ? LastPageOntoState(edit, now) : FirstPageOntoState(edit, now);
        if (result == kFltSuccess) result = SeekTo(edit.file, ringStart + kFrameHeaderSize);
        uint32_t chunkSize = 0;
        if (result == kFltSuccess && firstPage)
            result = WriteDeltaBody(edit.request, edit.beginRecord, edit.image, firstPage,
                                    edit.state, kDeltaFromState, false, edit.file, &chunkSize);
        else if (result == kFltSuccess)
            result = WriteDeltaBody(edit.request, edit.beginRecord, edit.image, edit.work,
                                    edit.state, kDeltaFromImage, false, edit.file, &chunkSize);
        return result;
    });
}

// The compact ring frame: the two pages as pictures, then the smallest
// frame from the last to the first.
int32_t WriteCompactRing(PageEdit& edit, const FlicHeader* now, uint64_t ringStart,
                         const BitmapRecord* firstPage, FrameHeader* frame) {
    if (!firstPage && edit.saved && edit.kept == edit.saved) {
        // An append that went on from its record: the record holds both
        // pages, the new last one included.
        const RememberedPages* saved = edit.saved;
        int32_t result = SeekTo(edit.file, ringStart);
        if (result != kFltSuccess) return result;
        return WriteSmallestFrame(edit.file, saved->lastPage, saved->lastPalette,
                                  saved->firstPage, saved->firstPalette, now->width, now->height,
                                  frame);
    }
    uint8_t* last = NewPicture(now);
    uint8_t* first = NewPicture(now);
    int32_t result = last && first ? kFltSuccess : kFltErrMemory;
    uint8_t lastPalette[kPaletteBytes], firstPalette[kPaletteBytes];
    if (result == kFltSuccess && firstPage) {
        // The page just saved is page 1; the last page comes from the file.
        BeginPaletteToTriplets(edit.beginRecord, firstPalette);
        result = LastPageOntoState(edit, now);
        if (result == kFltSuccess) result = CopyStatePicture(edit.state, last);
        kernMemCopy(lastPalette, edit.state->palette, kPaletteBytes);
        PageEdit firstEdit = edit;
        firstEdit.work = const_cast<BitmapRecord*>(firstPage);
        if (result == kFltSuccess) result = PullPagePicture(firstEdit, first);
    } else if (result == kFltSuccess) {
        // The page just saved is the last; page 1 comes from the file.
        BeginPaletteToTriplets(edit.beginRecord, lastPalette);
        result = PullPagePicture(edit, last);
        if (result == kFltSuccess) result = FirstPageOntoState(edit, now);
        if (result == kFltSuccess) result = CopyStatePicture(edit.state, first);
        kernMemCopy(firstPalette, edit.state->palette, kPaletteBytes);
    }
    if (result == kFltSuccess) result = SeekTo(edit.file, ringStart);
    if (result == kFltSuccess)
        result = WriteSmallestFrame(edit.file, last, lastPalette, first, firstPalette, now->width,
                                    now->height, frame);
    if (first) FreePicture(first);
    if (last) FreePicture(last);
    return result;
}

} // namespace

// The fresh header is written only once the stamp is made, the last step
// that can fail before anything is written: until then an existing file
// keeps every page it had.
int32_t SaveFirstPageEdit(PageEdit& edit) {
    SaveRequest* request = edit.request;
    const int32_t file = edit.file;
    auto* stamp =
        static_cast<BitmapRecord*>(kernMemAlloc(sizeof(BitmapRecord), 1, __LINE__, FLIC_TOOL_TAG));
    if (!stamp) return kFltErrMemory;
    uint32_t stampSize = 0;
    int32_t result = PrepareStamp(request, stamp, &stampSize);
    if (result == kFltSuccess) result = WriteNewHeader(file, request);
    if (result != kFltSuccess) {
        FreeBitmapRecord(stamp, __LINE__, FLIC_TOOL_TAG);
        return result;
    }

    const uint64_t frameStart = kFlicHeaderSize;
    uint32_t frameSize = 0;
    result = WriteFrameAround(file, frameStart, stampSize != 0 ? 3 : 2, &frameSize, [&]() -> int32_t {
        int32_t written =
            stampSize != 0 ? WriteStampChunk(stamp, file, edit.compact) : kFltSuccess;
        FreeBitmapRecord(stamp, __LINE__, FLIC_TOOL_TAG);
        stamp = nullptr;
        if (written != kFltSuccess) return written;

        uint8_t palette[kPaletteBytes];
        BeginPaletteToTriplets(edit.beginRecord, palette);
        if ((written = WritePaletteChunk(file, palette)) != kFltSuccess) return written;
        const int64_t imageChunk = CurrentPosition(file);
        if (imageChunk < 0) return kFltErrSeek;
        uint32_t chunkSize = 0;
        return WriteBackPatched(
            file, uint64_t(imageChunk), &chunkSize,
            [&](uint32_t size) {
                const ChunkHeader image{size, kChunkByteRun};
                return WriteExact(file, &image, sizeof image);
            },
            [&] {
                uint32_t bodySize = 0;
                int32_t body =
                    WriteByteRunBody(request, edit.beginRecord, edit.image, &bodySize, file);
                // A compact save pads the chunk to an even size.
                const uint8_t pad = 0;
                if (body == kFltSuccess && edit.compact && (bodySize & 1))
                    body = WriteExact(file, &pad, 1);
                return body;
            });
    });
    if (stamp) FreeBitmapRecord(stamp, __LINE__, FLIC_TOOL_TAG);
    if (result != kFltSuccess) return result;

    const uint64_t frameEnd = frameStart + frameSize;
    FlicHeader header = FreshHeader(uint16_t(request->bitmap->width),
                                    uint16_t(request->bitmap->height), request->bitmap->frameDelay);
    header.frames = 1;
    *edit.header = header;
    // A record made now learns page 1 as the ring frame plays it; the last
    // page is the same.
    if (edit.remember) edit.kept = NewRememberedPages(header.width, header.height);
    if ((result = WriteRingFrame(edit, 1, frameEnd, nullptr)) != kFltSuccess) return result;
    if (RememberedPages* kept = edit.kept) {
        kernMemCopy(kept->lastPage, kept->firstPage, size_t(header.width) * header.height);
        kernMemCopy(kept->lastPalette, kept->firstPalette, kPaletteBytes);
    }

    HeaderUpdate update = UpdateFrom(&header, 1);
    update.width = uint16_t(edit.image->width);
    update.height = uint16_t(edit.image->height);
    update.secondFrameOffset = uint32_t(frameEnd);
    return RecordInHeader(file, update, edit.kept ? &edit.kept->header : nullptr);
}

int32_t SaveFirstPage(DecodeState* state, BitmapRecord* image, SaveRequest* request,
                      SaveBeginRecord* beginRecord, int32_t file) {
    FlicHeader header{};
    PageEdit edit = MakePageEdit(request, beginRecord, image, nullptr, &header, state, file);
    return SaveFirstPageEdit(edit);
}

// One packet of one word for every two pixels, and skip, last-byte and count
// words on every line; a compact ring frame may also carry a palette chunk.
uint64_t RingFrameBound(const FlicHeader* header) {
    return kFrameHeaderSize + kPaletteChunkSize + 8 +
           uint64_t(header->height) * (2 * uint64_t(header->width) + 8);
}

int32_t WriteRingFrame(PageEdit& edit, uint16_t frames, uint64_t ringStart,
                       const BitmapRecord* firstPage) {
    FlicHeader now = *edit.header;
    now.frames = frames;
    int32_t result = kFltSuccess;
    if (ringStart == 0) {
        // Behind the last page, wherever the frames put it.
        if ((result = FrameOffset(edit.file, &now, frames, &ringStart)) != kFltSuccess)
            return result;
    }
    FrameHeader frame{};
    result = edit.compact ? WriteCompactRing(edit, &now, ringStart, firstPage, &frame)
                          : WriteDeltaRing(edit, &now, ringStart, firstPage, &frame);
    if (result != kFltSuccess) return result;
    if (RememberedPages* kept = edit.kept) {
        kept->ringOffset = ringStart;
        kept->ringFrame = frame;
        // A record new to this save learns page 1 from the state, where the
        // ring frame left it.
        if (kept != edit.saved && !firstPage) {
            if ((result = CopyStatePicture(edit.state, kept->firstPage)) != kFltSuccess)
                return result;
            kernMemCopy(kept->firstPalette, edit.state->palette, kPaletteBytes);
        }
    }
    return CutFileAt(edit.file, ringStart + frame.size);
}
