// A chunk body read in place from the kernel's file window, never past the
// chunk's end. A decoder asks for the bytes that a field or a packet needs
// (Need), then takes them from `at`: one kernel call lends a whole window,
// and every bound check is a comparison in memory.
#pragma once

#include <cstdint>

#include "FlicTool/FlicFormat.h"

struct BodyReader {
    const uint8_t* at;  // the next byte of the body
    const uint8_t* end; // the end of the bytes lent so far
    uint64_t unlent;    // bytes of the body not lent yet
    int32_t file;
};

// A bound for bodies whose chunk size is not known: the file's end ends them.
constexpr uint64_t kBodyToFileEnd = uint64_t(INT64_MAX);

// Reads `size` body bytes from the file's current position on. The file is
// not touched until the first Need.
inline void OpenBody(BodyReader* body, int32_t file, uint64_t size) {
    *body = BodyReader{nullptr, nullptr, size, file};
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

// Puts the file position right after the last byte taken, for callers that
// go on reading the file themselves: 1 or -4.
int32_t CloseBody(BodyReader* body);
