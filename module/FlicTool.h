// The FLIC reading and writing routines that the entry points call.
// Every routine returns 1 on success or a negative result code; the word
// encoders also return 0 (nothing to write) and the delta writer 2 (too
// large, fall back to a full frame). Offsets are 64-bit so that no sum can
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
// Seeks to 0 and reads the 128-byte header: 1, -4 or -7.
int32_t ReadFlicHeader(int32_t file, FlicHeader* header);
// Row transfer with the kernel's count turned into a result code: 1 when the
// count equals `bytes`, the kernel's code when negative, else -7 (get) or
// -5 (put).
int32_t GetRow(const BitmapRecord* bitmap, void* buffer, int32_t row, int32_t bytes);
int32_t PutRow(BitmapRecord* bitmap, const void* buffer, int32_t row, int32_t bytes);
// Frees a bitmap record: its storage when allocated, then the record memory.
void FreeBitmapRecord(BitmapRecord* bitmap, int32_t line, const char* tag);

// --- Header validation and decoding state (HeaderCheck.cpp, DecodeState.cpp)
// mode 1: validate and fill the request's FileInfo; mode 2: validate only.
int32_t ValidateHeader(const FlicHeader* header, InfoRequest* request, int32_t mode);
int32_t CreateDecodeState(const FlicHeader* header, FilterData* filterData);
// Frame 0 starts at or behind offset 128. Edits in place move and rewrite
// frames, so a frame inside the header would cut or overwrite it.
bool FramesStartBehindHeader(const FlicHeader* header);

// --- Frame index and in-file shifting (FrameIndex.cpp) ---------------------
int32_t FrameOffset(int32_t file, const FlicHeader* header, int32_t n, uint64_t* offset);
// Moves the bytes from source to the end of the file so that they begin at
// destination. 1, -7 or -5; the file is cut only after a complete move.
int32_t ShiftTail(int32_t file, uint64_t source, uint64_t destination);

// --- Frame player (FramePlayer.cpp) ----------------------------------------
// Playing from frame 0 starts from a blank image and palette, as a fresh
// state does; playing on from framesDecoded uses state->nextFrame.
int32_t PlayFrames(const FlicHeader* header, int32_t file, DecodeState* state, uint16_t count,
                   int32_t first);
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

// Writes a whole DELTA_FLC chunk at the current position. The host's picture
// is `source` when given (top row first by its own view perspective, as the
// literal writer takes it), else the image pulled through the get-row
// callback. 1, 2 (fall-back), or a failure.
int32_t WriteDeltaBody(SaveRequest* request, SaveBeginRecord* beginRecord, BitmapRecord* image,
                       const BitmapRecord* source, DecodeState* state, DeltaReference reference,
                       bool allowFallBack, int32_t file, uint32_t* chunkSize);

// --- Header and frame writers (HeaderWriter.cpp) ---------------------------
int32_t WriteNewHeader(int32_t file, const SaveRequest* request);
// Modes: 3 nothing, 4 and 5 size plus and one frame more, 6 size minus and
// one frame less, 7 size plus; the update, when given, is applied by 4 to 6
// and every mode not listed.
int32_t UpdateHeader(int32_t file, uint32_t sizeChange, const HeaderUpdate* update, int32_t mode);
int32_t WriteFrameHeader(uint32_t size, uint16_t subchunks, int32_t file);
int32_t WritePaletteBody(int32_t file, const uint8_t* palette);
// Chunk header (778, COLOR_256), packet count 1 and the palette body.
int32_t WritePaletteChunk(int32_t file, const uint8_t* palette);
int32_t WriteFullFrame(int32_t file, uint16_t width, DecodeState* state, uint16_t height);
// The begin record's 4-byte entries as 256 red, green, blue triplets.
void BeginPaletteToTriplets(const SaveBeginRecord* beginRecord, uint8_t* palette);

// --- Stamp writer (StampWriter.cpp) ----------------------------------------
int32_t PrepareStamp(SaveRequest* request, BitmapRecord* stamp, uint32_t* stampChunkSize);
int32_t WriteStampChunk(BitmapRecord* stamp, int32_t file);

// --- New-file save and ring frame (FirstPage.cpp) --------------------------
int32_t SaveFirstPage(DecodeState* state, BitmapRecord* image, SaveRequest* request,
                      SaveBeginRecord* beginRecord, int32_t file);
// `work` is the image at the file's size when the file existed, else null.
int32_t WriteRingFrame(SaveBeginRecord* beginRecord, BitmapRecord* image,
                       const BitmapRecord* work, SaveRequest* request, DecodeState* state,
                       const FlicHeader* header, int32_t file);

// --- Replacing, inserting and appending pages (PageWriters.cpp) ------------
int32_t ReplacePage(SaveBeginRecord* beginRecord, BitmapRecord* image, BitmapRecord* work,
                    SaveRequest* request, FlicHeader* header, DecodeState* state, int32_t file);
int32_t InsertPage(SaveBeginRecord* beginRecord, BitmapRecord* image, BitmapRecord* work,
                   SaveRequest* request, FlicHeader* header, DecodeState* state, int32_t file);
int32_t AppendPage(SaveRequest* request, SaveBeginRecord* beginRecord, BitmapRecord* work,
                   FlicHeader* header, BitmapRecord* image, DecodeState* state, int32_t file);
// Writes a whole page frame at `offset`: stamp (when stampChunkSize > 0),
// palette and FLI_COPY image from the work bitmap.
int32_t WriteNewPageFrame(SaveRequest* request, SaveBeginRecord* beginRecord,
                          BitmapRecord* image, BitmapRecord* work, BitmapRecord* stamp,
                          uint32_t stampChunkSize, uint64_t offset, int32_t file);
// Writes the ring frame behind the last of `frames` pages as a DELTA_FLC from
// the last page, played onto the state, to page 1: `firstPage` at the file's
// size (null: the host's image through get-row). The file ends behind it.
int32_t RebuildRingFrame(SaveBeginRecord* beginRecord, BitmapRecord* image,
                         const BitmapRecord* firstPage, SaveRequest* request,
                         const FlicHeader* header, uint16_t frames, DecodeState* state,
                         int32_t file);
// The most bytes a ring frame can take at the header's size.
uint64_t RingFrameBound(const FlicHeader* header);

// --- Page deletion (PageDeletion.cpp) --------------------------------------
int32_t DeleteInnerPage(int32_t file, const DeletePageRequest* request, DecodeState* state);
