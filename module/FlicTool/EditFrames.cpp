// The frames an edit writes into the file: page 1 of a new file, the page
// saved whole or as the change from the last page, and the page on the
// state (the page after the new or deleted one) whole or as a change; and
// what each needs made before the file changes (the stamp, compact image
// chunks).
#include "FlicTool/Decoding.h"
#include "FlicTool/Edits.h"

namespace {

// The page saved as a bitmap: the work bitmap (the image at the file's
// size) when there is one, else the host's image.
const BitmapRecord* SavedPageBitmap(const EditGiven& given) {
    return given.work ? given.work : given.image;
}

uint64_t PixelCount(const BitmapRecord* bitmap) {
    return uint64_t(uint32_t(bitmap->width)) * uint32_t(bitmap->height);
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

// The page saved, uncompressed, as a FLI_COPY chunk at the current position.
int32_t WriteLiteralChunk(const EditGiven& given) {
    const uint64_t pixels = PixelCount(SavedPageBitmap(given));
    const ChunkHeader literal{uint32_t(pixels + kChunkHeaderSize), kChunkFliCopy};
    int32_t result = WriteExact(given.file, &literal, sizeof literal);
    return result == kFltSuccess ? WriteLiteralBody(SavedPageRows(given), given.file) : result;
}

// The page saved as a whole frame: stamp (when the edit has one), palette
// and FLI_COPY image from the work bitmap, or a compact save's image chunk.
int32_t WriteSavedPage(const PageEdit& edit) {
    const EditGiven& given = edit.given;
    const EditOwned& owned = edit.owned;
    const int32_t file = given.file;
    const uint64_t frameSize = SavedPageFrameSize(edit);
    if (frameSize > kMaxFileOffset) return kFltErrFormat;
    const bool stamped = owned.stampChunkSize > 0;
    int32_t result = WriteFrameHeader(uint32_t(frameSize), stamped ? 3 : 2, file);
    if (result != kFltSuccess) return result;
    if (stamped && (result = WriteStampChunk(owned.stamp, file, given.compact)) != kFltSuccess)
        return result;

    uint8_t palette[kPaletteBytes];
    SavedPagePalette(given, palette);
    result = WritePaletteChunk(file, palette, PaletteChunkType(given.header->magic, palette));
    if (result != kFltSuccess) return result;
    if (owned.pageImage) return WriteExact(file, owned.pageImage, owned.pageImageSize);
    return WriteLiteralChunk(given);
}

// The page on the state: the frame made before the file changed, or a
// whole frame of its palette (in a chunk of the file's kind) and image.
int32_t WriteStatePage(const PageEdit& edit) {
    const EditGiven& given = edit.given;
    const EditOwned& owned = edit.owned;
    const FlicHeader* header = given.header;
    const int32_t file = given.file;
    if (owned.stateFrame) return WriteExact(file, owned.stateFrame, owned.stateFrameSize);
    const uint16_t paletteType = PaletteChunkType(header->magic, given.state->palette);
    if (!owned.stateImage)
        return WriteFullFrame(file, header->width, given.state, header->height, paletteType);
    int32_t result = WriteFrameHeader(kDeltaFrameOverhead + owned.stateImageSize, 2, file);
    if (result == kFltSuccess) result = WritePaletteChunk(file, given.state->palette, paletteType);
    if (result == kFltSuccess) result = WriteExact(file, owned.stateImage, owned.stateImageSize);
    return result;
}

// The page saved as the change from the last page. Compact: the smallest
// frame from the last page (the caller's record's, or played ahead) to the
// page's pixels. Classic: the whole palette, then the page as a delta from
// the last page on the state when that is small enough, else whole.
int32_t WriteAppendedPage(const PageEdit& edit, uint64_t start, uint64_t* size) {
    const EditGiven& given = edit.given;
    const FlicHeader* header = given.header;
    const int32_t file = given.file;
    uint8_t palette[kPaletteBytes];
    SavedPagePalette(given, palette);
    if (given.compact) {
        const size_t pixels = size_t(header->width) * header->height;
        const uint8_t* last = given.known ? given.known->lastPage : edit.owned.lastPage;
        const uint8_t* lastPalette =
            given.known ? given.known->lastPalette : edit.owned.lastPage + pixels;
        FrameHeader frame{};
        const FrameLines lines{edit.owned.changedLines, nullptr, nullptr};
        const int32_t result =
            WriteSmallestFrame(file, last, lastPalette, edit.owned.newPage, palette,
                               header->width, header->height, FrameChunksOf(header->magic),
                               given.workers, &frame, &lines);
        *size = frame.size;
        return result;
    }
    uint32_t frameSize = 0;
    const int32_t result = WriteFrameAround(file, start, 2, &frameSize, [&]() -> int32_t {
        int32_t written = WritePaletteChunk(file, palette);
        const ChunkHeader placeholder{0, kChunkDeltaFlc};
        if (written == kFltSuccess) written = WriteExact(file, &placeholder, sizeof placeholder);
        const uint64_t imageChunk = start + kDeltaFrameOverhead;
        if (written == kFltSuccess) written = SeekTo(file, imageChunk);
        if (written != kFltSuccess) return written;
        uint32_t chunkSize = 0;
        written = WriteDeltaBody(SavedPageRows(given), given.state, kDeltaFromState, true, file,
                                 &chunkSize);
        if (written != kDeltaTooLarge) return written;
        // Too large as a delta: the page is stored whole over it.
        if ((written = SeekTo(file, imageChunk)) != kFltSuccess) return written;
        return WriteLiteralChunk(given);
    });
    *size = frameSize;
    return result;
}

// Page 1 of a new file: the stamp, the palette and the page's BYTE_RUN
// image, its rows pulled from the host.
int32_t WriteFirstPage(const PageEdit& edit, uint64_t start, uint64_t* size) {
    const EditGiven& given = edit.given;
    const EditOwned& owned = edit.owned;
    const int32_t file = given.file;
    const uint32_t stampSize = owned.stampChunkSize;
    uint32_t frameSize = 0;
    const int32_t result =
        WriteFrameAround(file, start, stampSize != 0 ? 3 : 2, &frameSize, [&]() -> int32_t {
            int32_t written =
                stampSize != 0 ? WriteStampChunk(owned.stamp, file, given.compact) : kFltSuccess;
            if (written != kFltSuccess) return written;

            uint8_t palette[kPaletteBytes];
            SavedPagePalette(given, palette);
            if ((written = WritePaletteChunk(file, palette)) != kFltSuccess) return written;
            const int64_t imageChunk = CurrentPosition(file);
            if (imageChunk < 0) return kFltErrSeek;
            uint32_t chunkSize = 0;
            return WriteBackPatched(
                file, uint64_t(imageChunk), &chunkSize,
                [&](uint32_t chunk) {
                    const ChunkHeader image{chunk, kChunkByteRun};
                    return WriteExact(file, &image, sizeof image);
                },
                [&] {
                    uint32_t bodySize = 0;
                    int32_t body = WriteByteRunBody(given.request, given.beginRecord, given.image,
                                                    &bodySize, file);
                    // A compact save pads the chunk to an even size.
                    const uint8_t pad = 0;
                    if (body == kFltSuccess && given.compact && (bodySize & 1))
                        body = WriteExact(file, &pad, 1);
                    return body;
                });
        });
    *size = frameSize;
    return result;
}

} // namespace

void SavedPagePalette(const EditGiven& given, uint8_t* palette) {
    BeginPaletteToTriplets(given.beginRecord, palette);
    if (given.header->magic == kMagicFli) ToSixBitColours(palette);
}

int32_t MakeStamp(PageEdit& edit) {
    // FLI files hold none: PSTAMP is a chunk of FLC files, which programs
    // that read only FLI may refuse.
    if (edit.given.header->magic == kMagicFli) return kFltSuccess;
    EditOwned& owned = edit.owned;
    owned.stamp = static_cast<BitmapRecord*>(
        kernMemAlloc(sizeof(BitmapRecord), 1, __LINE__, FLIC_TOOL_TAG));
    if (!owned.stamp) return kFltErrMemory;
    int32_t result = PrepareStamp(edit.given.request, owned.stamp, &owned.stampChunkSize);
    if (edit.given.compact) owned.stampChunkSize = uint32_t(EvenSize(owned.stampChunkSize));
    return result;
}

uint64_t WholeFrameBound(const EditGiven& given) {
    const FlicHeader* header = given.header;
    const uint64_t image = given.compact
                               ? CompactImageChunkBound(header->width, header->height)
                               : uint64_t(header->width) * header->height + kChunkHeaderSize;
    return kDeltaFrameOverhead + image;
}

uint64_t SavedPageFrameSize(const PageEdit& edit) {
    const EditOwned& owned = edit.owned;
    if (owned.pageImage) return kDeltaFrameOverhead + owned.stampChunkSize + owned.pageImageSize;
    return PixelCount(SavedPageBitmap(edit.given)) + owned.stampChunkSize + kFullFrameOverhead;
}

uint64_t StatePageFrameSize(const PageEdit& edit) {
    const EditOwned& owned = edit.owned;
    if (owned.stateFrame) return owned.stateFrameSize;
    if (owned.stateImage) return kDeltaFrameOverhead + owned.stateImageSize;
    const FlicHeader* header = edit.given.header;
    return uint64_t(header->width) * header->height + kFullFrameOverhead;
}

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

int32_t MakeStateImage(PageEdit& edit) {
    const EditGiven& given = edit.given;
    if (!given.compact) return kFltSuccess;
    return EncodePicture(
        given.header, [&](uint8_t* picture) { return CopyStatePicture(given.state, picture); },
        &edit.owned.stateImage, &edit.owned.stateImageSize);
}

int32_t WriteEditFrame(PageEdit& edit, FrameSource source, uint64_t at, uint64_t* size) {
    int32_t result = SeekTo(edit.given.file, at);
    if (result != kFltSuccess) return result;
    switch (source) {
    case FrameSource::kFirstPage: return WriteFirstPage(edit, at, size);
    case FrameSource::kAppendedPage: return WriteAppendedPage(edit, at, size);
    case FrameSource::kSavedPage:
        *size = SavedPageFrameSize(edit);
        return WriteSavedPage(edit);
    case FrameSource::kStatePage:
        *size = StatePageFrameSize(edit);
        return WriteStatePage(edit);
    }
    return kFltErrFormat;
}
