// File and row access for the FLIC routines: the kernel's file and row
// operations with short transfers turned into the module's result codes,
// and the body reader that lends a chunk's body in place.
//
// Routines of type int32_t give 1 on success and anything else on
// failure: a code of the module's (negative), or a kernel or host callback
// result passed on unchanged. Offsets are 64-bit so that no sum can wrap;
// files never pass kMaxFileOffset.
#pragma once

#include <cstdint>

#include "FlicTool/FlicFormat.h"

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
// Row transfer with the kernel's count turned into a result code: 1 when the
// count equals `bytes`, the kernel's code when negative, else -7 (get) or
// -5 (put).
int32_t GetRow(const BitmapRecord* bitmap, void* buffer, int32_t row, int32_t bytes);
int32_t PutRow(BitmapRecord* bitmap, const void* buffer, int32_t row, int32_t bytes);
// Whether two identities name the same version of a file.
bool SameIdentity(const KernFileIdentity& a, const KernFileIdentity& b);
// Frees a bitmap record: its storage when allocated, then the record memory.
void FreeBitmapRecord(BitmapRecord* bitmap, int32_t line, const char* tag);

// --- Body reader ------------------------------------------------------------
// A chunk body read in place from the kernel's file window, never past the
// size it was opened with (the frame reader's bound). A decoder asks for
// the bytes that a field or a packet needs (Need), then takes them from
// `at`: one kernel call lends a whole window, and every bound check is a
// comparison in memory. Only the reader's own
// routines below reach the file.
struct BodyReader {
    const uint8_t* at;  // the next byte of the body
    const uint8_t* end; // the end of the bytes lent so far
    uint64_t unlent;    // bytes of the body not lent yet
    int32_t file;
    bool cut;           // the file ended (or could not be read) inside the body
};

// Reads `size` body bytes from the file's current position on. The file is
// not touched until the first Need.
inline void OpenBody(BodyReader* body, int32_t file, uint64_t size) {
    *body = BodyReader{nullptr, nullptr, size, file, false};
}

// Lends the next window, keeping the bytes of the current one not taken yet:
// 1 when `count` bytes are then at `at`; -7 when the body holds fewer or the
// file ends first; -4 when the file cannot be repositioned.
int32_t LendMore(BodyReader* body, uint32_t count);

// Makes `count` bytes readable at body->at: 1, or LendMore's failure.
inline int32_t Need(BodyReader* body, uint32_t count) {
    return uint64_t(body->end - body->at) >= count ? kFltSuccess : LendMore(body, count);
}

// Take after a Need that covered the bytes.
inline uint8_t Take8(BodyReader* body) { return *body->at++; }

inline uint16_t Take16(BodyReader* body) {
    uint16_t value = uint16_t(body->at[0] | (body->at[1] << 8));
    body->at += 2;
    return value;
}

// Bytes of the body not taken yet, lent or not: as many as it was opened
// with, until a lend finds the file ending first (body->cut).
inline uint64_t BodyLeft(const BodyReader* body) {
    return uint64_t(body->end - body->at) + body->unlent;
}

// Puts the file position right after the last byte taken, for callers that
// go on reading the file themselves: 1 or -4.
int32_t CloseBody(BodyReader* body);
