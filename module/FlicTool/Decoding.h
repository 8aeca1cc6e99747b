// Turning frames into pages: the decoding state, the frame player, the
// image chunk decoders and the stamp reader. Routines of type int32_t give
// 1 on success and anything else on failure: a code of the module's
// (negative), or a kernel or host callback result passed on unchanged.
#pragma once

#include <cstdint>

#include "FlicTool/FileAccess.h"

// --- Decoding state (DecodeState.cpp) --------------------------------------------
// Makes sure the slot holds a state with an 8-bit bitmap of the header's
// size, kept under access. A null FilterData gives 1 and makes nothing.
int32_t CreateDecodeState(const FlicHeader* header, FilterData* filterData);
// The state in the slot, made without a bitmap when there is none (for a
// save that remembers pages); null when memory is short.
DecodeState* RememberingState(FilterData* filterData);
// Closes the file a state keeps open (kLoadOptionKeepFile), if any.
void CloseKeptFile(DecodeState* state);

// --- Frame player (FramePlayer.cpp) ----------------------------------------------
// Applies `count` frames from frame `first` onto the state. Playing from
// frame 0 starts from a blank image and palette, as a fresh state does;
// playing on from framesDecoded uses state->nextFrame. A failed play makes
// the next one restart.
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

// --- Image chunk decoders (ChunkDecoders.cpp) -----------------------------------
// Each applies a body, lent by the frame reader, to the bitmap's rows in
// place, reading no further than the body reader allows (for frames, the
// frame's end): a body that needs more bytes than it holds gives -7, and
// bytes left over are not read. A
// line below the image gives -9 in both delta decoders.
int32_t DecodeDeltaFlc(const FlicHeader* header, BitmapRecord* bitmap, BodyReader* body);
int32_t DecodeDeltaFli(const FlicHeader* header, BitmapRecord* bitmap, BodyReader* body);
int32_t DecodeBlack(const FlicHeader* header, BitmapRecord* bitmap);
int32_t DecodeByteRun(uint16_t width, uint16_t height, BitmapRecord* bitmap, BodyReader* body);
int32_t DecodeFliCopy(uint16_t width, uint16_t height, BitmapRecord* bitmap, BodyReader* body);

// --- Stamp reader (StampReader.cpp) ------------------------------------------------
// `stampBody` holds the PSTAMP chunk's body, from the stamp header on; a
// stamp made from a frame's image (data kind 18) searches the frames of
// `file` for it.
int32_t ReadStamp(const FlicHeader* header, int32_t file, BodyReader* stampBody, uint8_t* table,
                  BitmapRecord* stamp);
// Fills count entries (blue, green, red, 0); the colours the stamp writer
// converts against.
int32_t BuildStampPalette(int32_t count, uint8_t* palette);
