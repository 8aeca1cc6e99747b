// The FLIC reading and writing routines that the entry points call.
// Every routine returns 1 on success or a negative result code; the word
// encoders also return 0 (nothing to write) and the delta writer
// kDeltaTooLarge (2: fall back to a full frame). Offsets are 64-bit so that no sum can
// wrap; files never pass kMaxFileOffset.
#pragma once

#include <cstdint>

#include "FlicTool/BodyReader.h"
#include "FlicTool/FlicFormat.h"

// --- File access helpers (FileAccess.cpp) --------------------------------
// 1, or -7 when fewer bytes arrive.
int32_t ReadExact(int32_t file, void* buffer, uint32_t count);
// 1, or -5 when fewer bytes are written.
int32_t WriteExact(int32_t file, const void* buffer, uint32_t count);
// 1, or -4 when the seek fails.
int32_t SeekTo(int32_t file, uint64_t offset);
int32_t SeekBy(int32_t file, int64_t delta);
// The current position, or -1.
int64_t CurrentPosition(int32_t file);
// Seeks to the end and gives the file's length: 1 or -4.
int32_t FileLength(int32_t file, uint64_t* length);
// Seeks to `offset` and reads `count` bytes: 1, -4 or -7.
int32_t ReadAt(int32_t file, uint64_t offset, void* buffer, uint32_t count);
// Seeks to 0 and reads the 128-byte header: 1, -4 or -7.
int32_t ReadFlicHeader(int32_t file, FlicHeader* header);
// Reads the 16-byte frame header at `at`: 1, -4, -7, or -9 when its size is
// below the header's own. Such a frame cannot be stepped over: the walk would
// stand still or go backwards (failed saves leave size-0 placeholders).
int32_t ReadFrameHeaderAt(int32_t file, uint64_t at, FrameHeader* frame);
// Row transfer with the kernel's count turned into a result code: 1 when the
// count equals `bytes`, the kernel's code when negative, else -7 (get) or
// -5 (put).
int32_t GetRow(const BitmapRecord* bitmap, void* buffer, int32_t row, int32_t bytes);
int32_t PutRow(BitmapRecord* bitmap, const void* buffer, int32_t row, int32_t bytes);
// Whether two identities name the same version of a file.
bool SameIdentity(const KernFileIdentity& a, const KernFileIdentity& b);
// Frees a bitmap record: its storage when allocated, then the record memory.
void FreeBitmapRecord(BitmapRecord* bitmap, int32_t line, const char* tag);

// --- Header validation and decoding state (HeaderCheck.cpp, DecodeState.cpp)
// mode 1: validate and fill the request's FileInfo; mode 2: validate only.
int32_t ValidateHeader(const FlicHeader* header, InfoRequest* request, int32_t mode);
int32_t CreateDecodeState(const FlicHeader* header, FilterData* filterData);
// The state in the slot, made without a bitmap when there is none (for a
// save that remembers pages); null when memory is short.
DecodeState* RememberingState(FilterData* filterData);
// Closes the file a state keeps open (kLoadOptionKeepFile), if any.
void CloseKeptFile(DecodeState* state);
// Frame 0 starts at or behind offset 128. Edits in place move and rewrite
// frames, so a frame inside the header would cut or overwrite it.
bool FramesStartBehindHeader(const FlicHeader* header);

// --- Frame index and in-file shifting (FrameIndex.cpp) ---------------------
int32_t FrameOffset(int32_t file, const FlicHeader* header, int32_t n, uint64_t* offset);
// Moves the bytes from source to the end of the file so that they begin at
// destination, in blocks of up to 1 MiB. 1, -1, -7 or -5; the file is cut
// only after a complete move.
int32_t ShiftTail(int32_t file, uint64_t source, uint64_t destination);
// Ends the file at `end` when it is longer, so that nothing stale stays
// behind the frame that ends there.
int32_t CutFileAt(int32_t file, uint64_t end);

// --- Frame chain check (FrameChain.cpp) -----------------------------------
// Whether the first `pages` page frames form a chain an edit may rely on:
// each frame and subchunk header inside the file, each subchunk inside its
// frame (FrameChain.cpp says exactly what holds). 1; -7 where the file is
// cut short of a header; -9 for a chain the walk and the player would read
// apart, or a frame the player cannot play. Reads headers only; the file
// position is left anywhere.
int32_t CheckFrameChain(int32_t file, const FlicHeader* header, uint32_t pages);

// --- Frame player (FramePlayer.cpp) ----------------------------------------
// Playing from frame 0 starts from a blank image and palette, as a fresh
// state does; playing on from framesDecoded uses state->nextFrame.
int32_t PlayFrames(const FlicHeader* header, int32_t file, DecodeState* state, uint16_t count,
                   int32_t first);
// Plays the first `count` frames as PlayFrames does from frame 0, and gives
// where frame `noted` (at most `count`) starts, as FrameOffset would: from
// the play itself, which passes it, when the frames start at the header's
// end (elsewhere a prefix chunk moves the play and the walk apart).
int32_t PlayFramesNoting(const FlicHeader* header, int32_t file, DecodeState* state,
                         uint16_t count, uint16_t noted, uint64_t* offset);
// componentShift is 0 for COLOR_256 and 2 for COLOR_64 (components × 4).
int32_t ReadPalettePackets(BodyReader* body, uint8_t* palette, uint16_t packets,
                           uint32_t componentShift);
int32_t ApplyPalette(const uint8_t* palette, BitmapRecord* bitmap);

// --- Image chunk decoders (ChunkDecoders.cpp) ------------------------------
// Each applies a body to the bitmap's rows in place, reading no further than
// the body reader allows: a body that needs more bytes than it holds gives
// -7, and bytes left over are not read.
int32_t DecodeDeltaFlc(const FlicHeader* header, BitmapRecord* bitmap, BodyReader* body);
int32_t DecodeDeltaFli(const FlicHeader* header, BitmapRecord* bitmap, BodyReader* body);
int32_t DecodeBlack(const FlicHeader* header, BitmapRecord* bitmap);
int32_t DecodeByteRun(uint16_t width, uint16_t height, BitmapRecord* bitmap, BodyReader* body);
int32_t DecodeFliCopy(uint16_t width, uint16_t height, BitmapRecord* bitmap, BodyReader* body);
// The same for a body that starts at the file's position and whose chunk
// size is not at hand: it is read up to the file's end at most, and the file
// is left right after the last byte used.
int32_t DecodeDeltaFlc(const FlicHeader* header, BitmapRecord* bitmap, int32_t file);
int32_t DecodeDeltaFli(const FlicHeader* header, BitmapRecord* bitmap, int32_t file);
int32_t DecodeByteRun(uint16_t width, uint16_t height, BitmapRecord* bitmap, int32_t file);
int32_t DecodeFliCopy(uint16_t width, uint16_t height, BitmapRecord* bitmap, int32_t file);

// --- Stamp reader (StampReader.cpp) ----------------------------------------
// `stampBody` holds the PSTAMP chunk's body, from the stamp header on.
int32_t ReadStamp(const FlicHeader* header, BodyReader* stampBody, uint8_t* table,
                  BitmapRecord* stamp);
// Fills count entries (blue, green, red, 0); the colours the stamp writer
// converts against.
int32_t BuildStampPalette(int32_t count, uint8_t* palette);

// --- Byte-run and literal writers (ByteRunWriter.cpp) ----------------------
// Output must hold 1 + 2 × length bytes: a lone byte between pairs costs two.
int32_t EncodeByteRunLine(uint8_t* output, const uint8_t* row, int32_t length,
                          int32_t* lineLength);
int32_t WriteByteRunBody(SaveRequest* request, SaveBeginRecord* beginRecord, BitmapRecord* image,
                         uint32_t* bodySize, int32_t file);
// Rows from `source` when given, else through the get-row callback.
int32_t WriteLiteralBody(SaveRequest* request, const BitmapRecord* source,
                         SaveBeginRecord* beginRecord, BitmapRecord* image, int32_t file);

// --- Word-delta writer (DeltaWriter.cpp) -----------------------------------
// 0 when no word differs; 1 with the packets at the start of output (which
// holds 10 × length bytes). The reference row becomes the difference mask.
int32_t EncodeDeltaLine(uint8_t* reference, const uint8_t* target, int32_t length,
                        uint8_t* output, uint16_t* packetCount, int32_t* packetBytes);

// Which picture a delta starts from.
enum DeltaReference : int32_t {
    kDeltaFromState = 0, // the state's bitmap is the reference, the host's image the target
    kDeltaFromImage = 1, // the host's image is the reference, the state's bitmap the target
};

// WriteDeltaBody's result when fall-back is allowed and the delta has grown
// larger than the page: the caller stores the page whole instead.
constexpr int32_t kDeltaTooLarge = 2;

// Writes a whole DELTA_FLC chunk at the current position. The host's picture
// is `source` when given (top row first by its own view perspective, as the
// literal writer takes it), else the image pulled through the get-row
// callback. 1, kDeltaTooLarge, or a failure.
int32_t WriteDeltaBody(SaveRequest* request, SaveBeginRecord* beginRecord, BitmapRecord* image,
                       const BitmapRecord* source, DecodeState* state, DeltaReference reference,
                       bool allowFallBack, int32_t file, uint32_t* chunkSize);

// --- Compact encoding (CompactWriter.cpp) ----------------------------------
// Pictures here are width × height bytes, line 0 (the file's top line) first.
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
// Writes, at the current position, the frame that turns `from` into `to`
// in the fewest bytes: a COLOR_256 chunk of the entries that changed when
// the palettes differ, then the smallest of a word delta, a byte delta, a
// BYTE_RUN and (for widths that are a multiple of 4) a FLI_COPY image, of at
// least 10 bytes. Gives the frame header it wrote.
int32_t WriteSmallestFrame(int32_t file, const uint8_t* from, const uint8_t* fromPalette,
                           const uint8_t* to, const uint8_t* toPalette, uint16_t width,
                           uint16_t height, FrameHeader* frame);

// A whole page's image chunk, the smaller of a BYTE_RUN and a FLI_COPY, in
// a block of its own that the caller releases with kernMemFree. FLI_COPY is
// written only for widths that are a multiple of 4, where every player
// reads its rows alike; other widths take the BYTE_RUN.
int32_t EncodeWholeImage(const uint8_t* picture, uint16_t width, uint16_t height,
                         uint8_t** chunk, uint32_t* chunkSize);
// The largest image chunk that WriteSmallestFrame or EncodeWholeImage writes
// at that size.
uint64_t CompactImageChunkBound(uint16_t width, uint16_t height);
// The image chunk WriteSmallestFrame stores for the change from `from` to
// `to`, copied into `chunk` (CompactImageChunkBound bytes), with its size.
// It builds only the candidates that bounds leave in reach;
// SmallestImageChunkByTrial, its plain reference, builds each in turn and
// must choose the same bytes.
int32_t SmallestImageChunk(const uint8_t* from, const uint8_t* to, uint16_t width,
                           uint16_t height, uint8_t* chunk, uint32_t* chunkSize);
int32_t SmallestImageChunkByTrial(const uint8_t* from, const uint8_t* to, uint16_t width,
                                  uint16_t height, uint8_t* chunk, uint32_t* chunkSize);

// --- Header and frame writers (HeaderWriter.cpp) ---------------------------
// The header of a file without pages, for a page of that size and frame
// delay: FLC, depth 8, flags 3, frames at 128.
FlicHeader FreshHeader(uint16_t width, uint16_t height, uint32_t speed);
int32_t WriteNewHeader(int32_t file, const SaveRequest* request);

// UpdateHeader's modes, by what they do to the size field and frame count;
// the update, when given, is applied by every mode but kHeaderKeep and
// kHeaderGrow, and its frame count replaces the adjusted one.
enum HeaderMode : int32_t {
    kHeaderKeep = 3,             // nothing
    kHeaderGrowOneFrame = 4,     // size plus the change, one frame more
    kHeaderGrowOneFrameToo = 5,  // the same as kHeaderGrowOneFrame
    kHeaderShrinkOneFrame = 6,   // size minus the change, one frame less
    kHeaderGrow = 7,             // size plus the change
};
int32_t UpdateHeader(int32_t file, uint32_t sizeChange, const HeaderUpdate* update, int32_t mode);
// The header's own fields, with `frames` as the frame count.
HeaderUpdate UpdateFrom(const FlicHeader* header, uint16_t frames);
// Applies the update and brings the size field to the file's length;
// gives the header as written when `written` is not null.
int32_t RecordInHeader(int32_t file, const HeaderUpdate& update, FlicHeader* written = nullptr);
int32_t WriteFrameHeader(uint32_t size, uint16_t subchunks, int32_t file);
int32_t WritePaletteBody(int32_t file, const uint8_t* palette);
// Chunk header (778, COLOR_256), packet count 1 and the palette body.
int32_t WritePaletteChunk(int32_t file, const uint8_t* palette);
int32_t WriteFullFrame(int32_t file, uint16_t width, DecodeState* state, uint16_t height);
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

// --- Stamp writer (StampWriter.cpp) ----------------------------------------
int32_t PrepareStamp(SaveRequest* request, BitmapRecord* stamp, uint32_t* stampChunkSize);
// With `evenSize`, a stamp of an odd number of pixels ends in a pad byte
// that both its chunk sizes count (compact saves).
int32_t WriteStampChunk(BitmapRecord* stamp, int32_t file, bool evenSize = false);

// --- Remembered pages (RememberedPages.cpp) --------------------------------
// What a save keeps of a file it has just written, when its caller asks
// for it (kSaveOptionRemember), so that the next append into it starts from
// the pages it already knows instead of replaying every frame. A record is
// trusted only while the file is provably the one the save left: the same
// identity (device, inode, length, modification and change times), header
// bytes and ring frame header. It lives in the decoding state of the
// caller's FilterData; a save takes it out while it works and puts it back
// only after it has succeeded and closed the file.
struct RememberedPages {
    KernFileIdentity identity;
    FlicHeader header;
    FrameHeader ringFrame;
    uint64_t ringOffset;                 // where the ring frame starts
    uint16_t width;
    uint16_t height;
    uint8_t* firstPage;                  // page 1
    uint8_t firstPalette[kPaletteBytes];
    uint8_t* lastPage;                   // the last page
    uint8_t lastPalette[kPaletteBytes];
};
// Takes the record out of the state, when it still describes the file open
// as `file` (whose header is `header`); null otherwise. A record that no
// longer matches is released.
RememberedPages* TakeRememberedPages(DecodeState* state, int32_t file, const FlicHeader* header);
// A record whose pages are yet to be filled; null when memory is short or
// the pages are too large to keep.
RememberedPages* NewRememberedPages(uint16_t width, uint16_t height);
// Completes the record from the file as it now stands: call after the last
// write and before the close. False when the file cannot be examined.
bool SealRememberedPages(RememberedPages* pages, int32_t file);
// Puts a sealed record into the decoding state of the caller's FilterData
// (made when it has none), releasing the one it held.
void KeepRememberedPages(FilterData* filterData, RememberedPages* pages);
void ReleaseRememberedPages(RememberedPages* pages);

// --- Page writers (FirstPage.cpp, PageWriters.cpp) -------------------------
// Everything a page writer works with, gathered once by fltSave.
struct PageEdit {
    SaveRequest* request;
    SaveBeginRecord* beginRecord;
    BitmapRecord* image;        // the host's image, as begin named it
    BitmapRecord* work;         // the image at the file's size; null for a new file
    FlicHeader* header;         // the file's header (a new file's: its size)
    DecodeState* state;         // the local decoding state at the header's size
    int32_t file;
    BitmapRecord* stamp;        // the stamp record while page 1 is written, else null
    uint32_t stampChunkSize;
    bool compact;               // kSaveOptionCompact: the smallest encoding
    uint8_t* pageImage;         // compact: the new page's image chunk, once made
    uint32_t pageImageSize;
    RememberedPages* saved;     // what the last save into this file left; null: replay
    bool remember;              // a first page or an append: keep a record for the next save
    RememberedPages* kept;      // the record of the pages as this save leaves them
    // An edit of page 1 plays the last page before it writes: its pixels,
    // then its palette. The ring frame comes from them. Null: played when
    // the ring frame is written. Freed with the edit's other buffers.
    uint8_t* lastPage;
};

// A PageEdit for the writers' classic entry points: no stamp, no record.
PageEdit MakePageEdit(SaveRequest* request, SaveBeginRecord* beginRecord, BitmapRecord* image,
                      BitmapRecord* work, FlicHeader* header, DecodeState* state, int32_t file);

int32_t SaveFirstPage(DecodeState* state, BitmapRecord* image, SaveRequest* request,
                      SaveBeginRecord* beginRecord, int32_t file);
int32_t SaveFirstPageEdit(PageEdit& edit);
// Writes the ring frame at `ringStart`, behind the last of `frames` pages,
// leading to `firstPage` (the page just saved as page 1, at the file's
// size) from the last page played onto the state; without `firstPage`,
// from the page just saved as the last page to page 1 played from the
// file (or taken from the edit's record). The file ends behind it.
int32_t WriteRingFrame(PageEdit& edit, uint16_t frames, uint64_t ringStart,
                       const BitmapRecord* firstPage);
// The most bytes a ring frame can take at the header's size.
uint64_t RingFrameBound(const FlicHeader* header);

int32_t ReplacePage(SaveBeginRecord* beginRecord, BitmapRecord* image, BitmapRecord* work,
                    SaveRequest* request, FlicHeader* header, DecodeState* state, int32_t file);
int32_t InsertPage(SaveBeginRecord* beginRecord, BitmapRecord* image, BitmapRecord* work,
                   SaveRequest* request, FlicHeader* header, DecodeState* state, int32_t file);
int32_t AppendPage(SaveRequest* request, SaveBeginRecord* beginRecord, BitmapRecord* work,
                   FlicHeader* header, BitmapRecord* image, DecodeState* state, int32_t file);
int32_t ReplacePageEdit(PageEdit& edit);
int32_t InsertPageEdit(PageEdit& edit);
int32_t AppendPageEdit(PageEdit& edit);

// The page's pixels as the file stores them (line 0 first): the work
// bitmap's rows when there is one, else the host's through get-row.
int32_t PullPagePicture(PageEdit& edit, uint8_t* pixels);
// The state's bitmap rows into `pixels`, and back.
int32_t CopyStatePicture(const DecodeState* state, uint8_t* pixels);
int32_t RestoreStatePicture(DecodeState* state, const uint8_t* pixels, const uint8_t* palette);
// A file whose last page frame runs past its end by less than this still
// takes a ring frame behind it (and appended pages): the missing bytes are
// supplied as zeros, so that the frames meet again. Some real files end one
// byte short.
constexpr uint64_t kTolerableShortfall = kFrameHeaderSize;
// 1 when a ring frame or appended page may go at `start`, where the last of
// `frames` page frames ends, in a file of `length` bytes; else -7.
int32_t CheckRingFrameStart(uint64_t start, uint64_t length, uint16_t frames);
// Plays every page and gives the last in a new block (its pixels, then its
// palette; freed with kernMemFree) for PageEdit::lastPage. An edit of page 1
// calls it before writing, so that a frame that does not play fails the edit
// while the file is unchanged, not when the ring frame is written.
int32_t PlayLastPageAhead(const FlicHeader* header, int32_t file, DecodeState* state,
                          uint8_t** lastPage);

// --- Page deletion (PageDeletion.cpp) --------------------------------------
int32_t DeleteInnerPage(int32_t file, const DeletePageRequest* request, DecodeState* state);
