// Page 1 of a file written afresh behind its header, and the ring frame
// that leads from the last page back to page 1.
#include "FlicTool.h"

// The fresh header is written only once the stamp is made, the last step
// that can fail before anything is written: until then an existing file
// keeps every page it had.
int32_t SaveFirstPage(DecodeState* state, BitmapRecord* image, SaveRequest* request,
                      SaveBeginRecord* beginRecord, int32_t file) {
    auto* stamp =
        static_cast<BitmapRecord*>(kernMemAlloc(sizeof(BitmapRecord), 1, __LINE__, FLIC_TOOL_TAG));
    if (!stamp) return kFltErrMemory;
    uint32_t stampSize = 0;
    int32_t result = PrepareStamp(request, stamp, &stampSize);
    if (result == kFltSuccess) result = WriteNewHeader(file, request);
    const uint64_t frameStart = kFlicHeaderSize;
    const uint16_t subchunks = stampSize != 0 ? 3 : 2;
    if (result == kFltSuccess) result = WriteFrameHeader(0, subchunks, file);
    if (result == kFltSuccess && stampSize != 0) result = WriteStampChunk(stamp, file);
    FreeBitmapRecord(stamp, __LINE__, FLIC_TOOL_TAG);
    if (result != kFltSuccess) return result;

    uint8_t palette[kPaletteBytes];
    BeginPaletteToTriplets(beginRecord, palette);
    if ((result = WritePaletteChunk(file, palette)) != kFltSuccess) return result;

    const int64_t imageChunk = CurrentPosition(file);
    if (imageChunk < 0) return kFltErrSeek;
    const ChunkHeader placeholder{0, kChunkByteRun};
    if ((result = WriteExact(file, &placeholder, sizeof placeholder)) != kFltSuccess) return result;
    uint32_t bodySize = 0;
    if ((result = WriteByteRunBody(request, beginRecord, image, &bodySize, file)) != kFltSuccess)
        return result;
    const int64_t frameEnd = CurrentPosition(file);
    if (frameEnd < 0) return kFltErrSeek;

    const uint64_t frameSize = uint64_t(bodySize) + stampSize + kFullFrameOverhead;
    if (frameSize > kMaxFileOffset || uint64_t(frameEnd) > kMaxFileOffset) return kFltErrFormat;
    if ((result = SeekTo(file, frameStart)) != kFltSuccess) return result;
    if ((result = WriteFrameHeader(uint32_t(frameSize), subchunks, file)) != kFltSuccess)
        return result;
    if ((result = SeekTo(file, uint64_t(imageChunk))) != kFltSuccess) return result;
    const ChunkHeader imageHeader{bodySize + kChunkHeaderSize, kChunkByteRun};
    if ((result = WriteExact(file, &imageHeader, sizeof imageHeader)) != kFltSuccess) return result;

    HeaderUpdate update{};
    update.frames = 1;
    update.width = uint16_t(image->width);
    update.height = uint16_t(image->height);
    update.firstFrameOffset = uint32_t(frameStart);
    update.secondFrameOffset = uint32_t(frameEnd);
    if ((result = UpdateHeader(file, uint32_t(frameSize), &update, 4)) != kFltSuccess)
        return result;

    FlicHeader header{};
    header.size = kFlicHeaderSize;
    header.magic = kMagicFlc;
    header.frames = 1;
    header.width = uint16_t(request->bitmap->width);
    header.height = uint16_t(request->bitmap->height);
    header.depth = 8;
    header.flags = 3;
    header.firstFrameOffset = uint32_t(frameStart);
    if ((result = SeekTo(file, uint64_t(frameEnd))) != kFltSuccess) return result;
    if ((result = WriteRingFrame(beginRecord, image, nullptr, request, state, &header, file)) !=
        kFltSuccess)
        return result;

    // Whatever an older file held behind the new ring frame goes: the size
    // field, which counts the header and both frames, is the file's length.
    FlicHeader written;
    if ((result = ReadFlicHeader(file, &written)) != kFltSuccess) return result;
    if ((result = SeekTo(file, written.size)) != kFltSuccess) return result;
    return kernFileWrite(file, &written, 0) == 0 ? kFltSuccess : kFltErrWrite;
}

int32_t WriteRingFrame(SaveBeginRecord* beginRecord, BitmapRecord* image, const BitmapRecord* work,
                       SaveRequest* request, DecodeState* state, const FlicHeader* header,
                       int32_t file) {
    uint64_t ringStart = 0;
    int32_t result = FrameOffset(file, header, header->frames, &ringStart);
    if (result != kFltSuccess) return result;
    if ((result = SeekTo(file, ringStart)) != kFltSuccess) return result;
    if ((result = WriteFrameHeader(kFrameHeaderSize, 1, file)) != kFltSuccess) return result;
    const ChunkHeader placeholder{0, kChunkDeltaFlc};
    if ((result = WriteExact(file, &placeholder, sizeof placeholder)) != kFltSuccess) return result;

    // Page 1 from the file, as the frame must produce it.
    if ((result = PlayFrames(header, file, state, 1, 0)) != kFltSuccess) return result;
    if ((result = SeekTo(file, ringStart + kFrameHeaderSize)) != kFltSuccess) return result;
    uint32_t chunkSize = 0;
    if ((result = WriteDeltaBody(request, beginRecord, image, work, state, kDeltaFromImage, false,
                                 file, &chunkSize)) != kFltSuccess)
        return result;
    const uint64_t frameSize = uint64_t(chunkSize) + kFrameHeaderSize;
    if (ringStart + frameSize > kMaxFileOffset) return kFltErrFormat;
    if ((result = SeekTo(file, ringStart)) != kFltSuccess) return result;
    if ((result = WriteFrameHeader(uint32_t(frameSize), 1, file)) != kFltSuccess) return result;
    return UpdateHeader(file, uint32_t(frameSize), nullptr, 7);
}
