// Writing chunks and frames: the byte-run and literal writers, the word-delta
// writer, the compact encoding, the header and frame writers and the stamp
// writer. Routines of type int32_t give 1 on success and anything else on
// failure: a code of the module's (negative), or a kernel or host callback
// result passed on unchanged (a get-row may stop a save with 0 or 2). The
// line encoders also give 0 (nothing to write), and the delta writer
// kDeltaTooLarge.
#pragma once

#include <cstdint>

#include "FlicTool/FileAccess.h"

// Where a writer takes a page's rows from: a bitmap of the module's (the
// host's image at the file's size) when `bitmap` is set, else the host's
// image through the request's get-row callback. Whenever there is a
// request, its flags word is marked kSaveFlagRowsPulled, as hosts are told.
struct PageRows {
    const BitmapRecord* bitmap;
    SaveRequest* request;
    BitmapRecord* image;         // the image begin named
    SaveBeginRecord* beginRecord;
};

// The page's pixels as the file stores them (line 0 first, `width` ×
// `height`, top row first by the rows' own view perspective); -9 when the
// rows are of another size.
int32_t PullPagePicture(const PageRows& rows, uint16_t width, uint16_t height, uint8_t* pixels);

// --- Byte-run and literal writers (ByteRunWriter.cpp) ---------------------------
// Output must hold 1 + 2 × length bytes: a lone byte between pairs costs two.
int32_t EncodeByteRunLine(uint8_t* output, const uint8_t* row, int32_t length,
                          int32_t* lineLength);
int32_t WriteByteRunBody(SaveRequest* request, SaveBeginRecord* beginRecord, BitmapRecord* image,
                         uint32_t* bodySize, int32_t file);
int32_t WriteLiteralBody(const PageRows& rows, int32_t file);

// --- Word-delta writer (DeltaWriter.cpp) -----------------------------------------
// 0 when no word differs; 1 with the packets at the start of output (which
// holds 10 × length bytes). The reference row becomes the difference mask.
int32_t EncodeDeltaLine(uint8_t* reference, const uint8_t* target, int32_t length,
                        uint8_t* output, uint16_t* packetCount, int32_t* packetBytes);

// Which picture a delta starts from.
enum DeltaReference : int32_t {
    kDeltaFromState = 0, // the state's bitmap is the reference, the host's picture the target
    kDeltaFromImage = 1, // the host's picture is the reference, the state's bitmap the target
};

// WriteDeltaBody's result when fall-back is allowed and the delta has grown
// larger than the page: the caller stores the page whole instead.
constexpr int32_t kDeltaTooLarge = 2;

// Writes a whole DELTA_FLC chunk at the current position between the host's
// picture (`rows`) and the state's bitmap. 1, kDeltaTooLarge, or a failure.
int32_t WriteDeltaBody(const PageRows& rows, DecodeState* state, DeltaReference reference,
                       bool allowFallBack, int32_t file, uint32_t* chunkSize);

// --- Compact encoding (CompactWriter.cpp; its parts: CompactEncoding.h) ----------
// Pictures here are width × height bytes, line 0 (the file's top line) first.
//
// Every chunk a compact save writes, and so every frame, has an even size:
// a chunk of an odd length ends in a pad byte of 0 that its size counts, as
// other writers lay them out (some players read no chunk shorter than that
// rule makes it, and readers skip what a chunk holds past its data).
constexpr uint64_t EvenSize(uint64_t size) { return size + (size & 1u); }
//
// The fewest bytes of packets for one line of a DELTA_FLC (unit 2, words)
// or DELTA_FLI (unit 1, bytes) body turning `from` into `to`; `length` is
// the line's units. Unchanged units are skipped whatever their value. Gives
// 0 when no unit differs, else 1 with the packets at the start of output
// (room for 3 × length units + 8 bytes) and their count.
int32_t EncodeCompactLine(int32_t unit, const uint8_t* from, const uint8_t* to, int32_t length,
                          uint8_t* output, uint32_t* packetCount, uint32_t* packetBytes);
// The chunk types a compact frame may hold: an FLC file's (COLOR_256, and
// either delta), or an FLI file's (COLOR_64 with 6-bit components and
// DELTA_FLI), which FLI readers know. BYTE_RUN belongs to both.
enum class FrameChunks : int32_t { kFlc, kFli };
// The chunk types of the frames written into a file with that magic.
constexpr FrameChunks FrameChunksOf(uint16_t magic) {
    return magic == kMagicFli ? FrameChunks::kFli : FrameChunks::kFlc;
}
// What the frames into one picture keep of its lines from one frame to the
// next (CompactLineMemo.cpp): each line's survey and the packets made for it,
// for the lines of `from` that the next frame finds unchanged, and the
// BYTE_RUN of `to`. A ring frame leads from the last page, which each append
// changes in a few lines, to page 1, which stays: its memo spares the next
// ring frame the lines that stayed. Freed with ReleaseLineMemo.
struct LineMemo;
void ReleaseLineMemo(LineMemo* memo);
// What a frame shares with the frames around it, when its caller keeps
// them (every pointer may be null).
struct FrameLines {
    // Out: a byte a line, nonzero for each line of `to` that differs from
    // `from`.
    uint8_t* changed;
    // The memo of the frames into `to`: in, the one the frame before left
    // (null: none yet, one is made); out, the one this frame leaves (null
    // when it could keep none). Null: the frame keeps no memo.
    LineMemo** memo;
    // Which lines of `from` differ from the `from` of the frame that left
    // the memo (nonzero), a byte a line; null: any line may.
    const uint8_t* fromChanged;
};

// Writes, at the current position, the frame that turns `from` into `to`
// in the fewest bytes: when the palettes differ, a palette chunk of one
// packet from the first changed entry to the last (for an FLI file
// COLOR_64 of 6-bit components when every colour of `toPalette` has 6
// bits, else COLOR_256); then the smallest of a word delta (FLC files
// only), a byte delta and a BYTE_RUN image, of at least 10 bytes. With
// workers (null: none) a large page's lines are worked out in bands on
// them, to the same bytes. With `lines`, learns or reuses what it says.
// Gives the frame header it wrote.
int32_t WriteSmallestFrame(int32_t file, const uint8_t* from, const uint8_t* fromPalette,
                           const uint8_t* to, const uint8_t* toPalette, uint16_t width,
                           uint16_t height, FrameChunks chunks, KernWorkers* workers,
                           FrameHeader* frame, const FrameLines* lines = nullptr);
// The same frame in a block of its own (freed with kernMemFree), for a
// frame whose size must be known before the file changes.
int32_t EncodeSmallestFrame(const uint8_t* from, const uint8_t* fromPalette, const uint8_t* to,
                            const uint8_t* toPalette, uint16_t width, uint16_t height,
                            FrameChunks chunks, KernWorkers* workers, uint8_t** frame,
                            uint32_t* frameSize);

// A whole page's image chunk, a BYTE_RUN, in a block of its own that the
// caller releases with kernMemFree.
int32_t EncodeWholeImage(const uint8_t* picture, uint16_t width, uint16_t height,
                         uint8_t** chunk, uint32_t* chunkSize);
// The largest image chunk that WriteSmallestFrame or EncodeWholeImage writes
// at that size.
uint64_t CompactImageChunkBound(uint16_t width, uint16_t height);
// The image chunk WriteSmallestFrame stores for the change from `from` to
// `to`, copied into `chunk` (CompactImageChunkBound bytes), with its size.
// It builds only the candidates that bounds leave in reach, in bands of
// lines on the workers when there are any (`bands` of them; 0: as many as
// the page is worth, as WriteSmallestFrame takes); SmallestImageChunkByTrial,
// its plain reference, builds each in turn on this thread and must choose
// the same bytes.
int32_t SmallestImageChunk(const uint8_t* from, const uint8_t* to, uint16_t width,
                           uint16_t height, uint8_t* chunk, uint32_t* chunkSize,
                           KernWorkers* workers = nullptr, int32_t bands = 0,
                           const FrameLines* lines = nullptr);
int32_t SmallestImageChunkByTrial(const uint8_t* from, const uint8_t* to, uint16_t width,
                                  uint16_t height, uint8_t* chunk, uint32_t* chunkSize);

// --- Header and frame writers (HeaderWriter.cpp) --------------------------------
// Whether the request asks for an FLI file (kSaveOptionFli).
bool WritesFli(const SaveRequest* request);
// The header of the new file a request makes, without pages: FLC at the
// request bitmap's size and frame delay (milliseconds), or with
// kSaveOptionFli FLI at 320 x 200 and the delay in 1/70 s; frames at 128.
FlicHeader NewFileHeader(const SaveRequest* request);
// Writes NewFileHeader at offset 0.
int32_t WriteNewHeader(int32_t file, const SaveRequest* request);
// The header's own fields, with `frames` as the frame count.
HeaderUpdate UpdateFrom(const FlicHeader* header, uint16_t frames);
// Records a change in the header: applies the update (frame count, size,
// speed, frame offsets) and sets the size field to the file's length;
// gives the header as written when `written` is not null. The header is
// read from the file, unless the caller knows what it holds (`current`).
// -9 when the file has passed the 32-bit offsets.
int32_t RecordInHeader(int32_t file, const HeaderUpdate& update, FlicHeader* written = nullptr,
                       const FlicHeader* current = nullptr);
int32_t WriteFrameHeader(uint32_t size, uint16_t subchunks, int32_t file);
int32_t WritePaletteBody(int32_t file, const uint8_t* palette);
// Whether every component of the 256 colours is a multiple of 4, as the
// colours of COLOR_64 chunks are once read: 6 bits hold them.
bool HoldsSixBitColours(const uint8_t* palette);
// Reduces the 256 colours to 6-bit components, for an FLI file: each
// becomes the 6-bit value whose readings (v << 2, and v << 2 | v >> 4) lie
// nearest it, stored as a COLOR_64 chunk's colours read back (times 4).
void ToSixBitColours(uint8_t* palette);
// The chunk type of a whole palette in a file with that magic: COLOR_256;
// in an FLI file COLOR_64, whose 6-bit components FLI readers scale, when
// the colours have 6 bits. Colours of 8 bits (an FLI's own COLOR_256
// chunks give them) stay COLOR_256, which FLI readers show unscaled as
// before.
uint16_t PaletteChunkType(uint16_t magic, const uint8_t* palette);
// Chunk header (778, COLOR_256 or COLOR_64), packet count 1 and the palette
// body, of 6-bit components for COLOR_64.
int32_t WritePaletteChunk(int32_t file, const uint8_t* palette, uint16_t type = kChunkColor256);
// A frame of the state's palette (in a chunk of `paletteType`) and image
// (FLI_COPY).
int32_t WriteFullFrame(int32_t file, uint16_t width, DecodeState* state, uint16_t height,
                       uint16_t paletteType = kChunkColor256);
// The begin record's 4-byte entries as 256 red, green, blue triplets.
void BeginPaletteToTriplets(const SaveBeginRecord* beginRecord, uint8_t* palette);

// Writes a header whose size field is known only once what follows it is
// written: `writeHeader(0)` as a placeholder at `start`, then `writeBody()`,
// then `writeHeader(size)` over the placeholder, size counting the header
// too. Both return result codes. The position is left at the end; -9 when
// the end would pass the 32-bit offsets.
template <typename WriteHeader, typename WriteBody>
int32_t WriteBackPatched(int32_t file, uint64_t start, uint32_t* size, WriteHeader&& writeHeader,
                         WriteBody&& writeBody) {
    int32_t result = SeekTo(file, start);
    if (result == kFltSuccess) result = writeHeader(0u);
    if (result == kFltSuccess) result = writeBody();
    if (result != kFltSuccess) return result;
    const int64_t end = CurrentPosition(file);
    if (end < 0) return kFltErrSeek;
    if (uint64_t(end) > kMaxFileOffset || uint64_t(end) < start) return kFltErrFormat;
    *size = uint32_t(uint64_t(end) - start);
    if ((result = SeekTo(file, start)) != kFltSuccess) return result;
    if ((result = writeHeader(*size)) != kFltSuccess) return result;
    return SeekTo(file, uint64_t(end));
}

// A frame chunk around the subchunks `writeBody()` writes.
template <typename WriteBody>
int32_t WriteFrameAround(int32_t file, uint64_t start, uint16_t subchunks, uint32_t* frameSize,
                         WriteBody&& writeBody) {
    return WriteBackPatched(
        file, start, frameSize,
        [&](uint32_t size) { return WriteFrameHeader(size, subchunks, file); }, writeBody);
}

// --- Stamp writer (StampWriter.cpp) ------------------------------------------------
// A copy of the request's stamp source, fitted and mapped to the stamp
// palette; gives the PSTAMP chunk's size, 0 without a stamp source. The fit
// keeps the stamp at most 63 pixels high and 199 wide: it weighs the
// width's whole hundreds against the height's whole 63s, so the stamp is
// 100 wide when the width's count is the larger, and otherwise 63 high and
// as wide as the source's shape makes it (a source of 199 x 63 keeps its
// size).
int32_t PrepareStamp(SaveRequest* request, BitmapRecord* stamp, uint32_t* stampChunkSize);
// With `evenSize`, a stamp of an odd number of pixels ends in a pad byte
// that both its chunk sizes count (compact saves).
int32_t WriteStampChunk(BitmapRecord* stamp, int32_t file, bool evenSize = false);
