// Page 1 of a file written afresh behind a new header, and its ring frame.
#include "FlicTool/Edits.h"

// The fresh header is written only once the stamp is made, the last step
// that can fail before anything is written: until then an existing file
// keeps every page it had.
int32_t SaveFirstPage(PageEdit& edit) {
    const EditGiven& given = edit.given;
    SaveRequest* request = given.request;
    const int32_t file = given.file;
    EditOwned& owned = edit.owned;
    owned.stamp =
        static_cast<BitmapRecord*>(kernMemAlloc(sizeof(BitmapRecord), 1, __LINE__, FLIC_TOOL_TAG));
    if (!owned.stamp) return kFltErrMemory;
    int32_t result = PrepareStamp(request, owned.stamp, &owned.stampChunkSize);
    if (result == kFltSuccess) result = WriteNewHeader(file, request);
    if (result != kFltSuccess) return result;

    const uint32_t stampSize = owned.stampChunkSize;
    const uint64_t frameStart = kFlicHeaderSize;
    uint32_t frameSize = 0;
    result = WriteFrameAround(file, frameStart, stampSize != 0 ? 3 : 2, &frameSize, [&]() -> int32_t {
        int32_t written =
            stampSize != 0 ? WriteStampChunk(owned.stamp, file, given.compact) : kFltSuccess;
        if (written != kFltSuccess) return written;

        uint8_t palette[kPaletteBytes];
        BeginPaletteToTriplets(given.beginRecord, palette);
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
                    WriteByteRunBody(request, given.beginRecord, given.image, &bodySize, file);
                // A compact save pads the chunk to an even size.
                const uint8_t pad = 0;
                if (body == kFltSuccess && given.compact && (bodySize & 1))
                    body = WriteExact(file, &pad, 1);
                return body;
            });
    });
    if (result != kFltSuccess) return result;

    // The file as it now stands: one page, the ring frame behind it.
    const uint64_t frameEnd = frameStart + frameSize;
    FlicHeader now = FreshHeader(uint16_t(request->bitmap->width),
                                 uint16_t(request->bitmap->height), request->bitmap->frameDelay);
    now.frames = 1;
    // Page 1 is the last page too: the ring frame plays it from the file.
    uint8_t savedPalette[kPaletteBytes];
    BeginPaletteToTriplets(given.beginRecord, savedPalette);
    const RingPages pages{false, SavedPageRows(given), nullptr, savedPalette, nullptr, nullptr};
    uint64_t ringAt = 0;
    FrameHeader ring{};
    if ((result = WriteRingFrame(file, &now, given.state, given.compact, pages, frameEnd, &ringAt,
                                 &ring)) != kFltSuccess)
        return result;

    HeaderUpdate update = UpdateFrom(&now, 1);
    update.width = uint16_t(given.image->width);
    update.height = uint16_t(given.image->height);
    update.secondFrameOffset = uint32_t(frameEnd);
    FlicHeader written;
    if ((result = RecordInHeader(file, update, &written)) != kFltSuccess) return result;
    return HandBackPages(edit, written, ringAt, ring, true);
}
