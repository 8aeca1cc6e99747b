// The FLIC file format as the module reads and writes it, for the module
// and for hosts that look into files themselves: the on-disk records, their
// sizes and field offsets, the magic numbers, the frame and chunk types,
// and which subchunks a player plays.
//
// Every multi-byte value is little-endian, and every record is packed, so
// that a record read whole from a file on a little-endian machine holds the
// file's fields. A subchunk type is one line of FLIC_CHUNK_TYPES below: its
// constant, number, name, kind and whether frames that hold it play; the
// enumeration and the look-ups are made from that list.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Constants with a fixed type in C++; plain enumerations in C.
#ifdef __cplusplus
#define FLT_ENUM(type) enum : type
#else
#define FLT_ENUM(type) enum
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The header's magic: FLI (palettes of 6-bit components, a speed in 1/70 s)
// and FLC (8-bit components, a speed in milliseconds).
FLT_ENUM(uint16_t) { kMagicFli = 0xAF11, kMagicFlc = 0xAF12 };

// The largest page of FLI files as the format was first made, and the size
// of the FLI files the module writes; the module reads larger ones.
FLT_ENUM(uint16_t) { kFliMostWidth = 320, kFliMostHeight = 200 };

// Frame-level chunk types. A prefix chunk may stand where frame 0 starts,
// directly after the file header; any other type is a foreign chunk,
// stepped over by its size.
FLT_ENUM(uint16_t) { kFrameTypeFrame = 0xF1FA, kFrameTypePrefix = 0xF100 };

FLT_ENUM(uint32_t) {
    kFlicHeaderSize = 128,
    kFrameHeaderSize = 16,
    kChunkHeaderSize = 6,
    kPaletteBytes = 768, // 256 colours of red, green, blue
};

// What a subchunk holds.
FLT_ENUM(uint16_t) {
    kChunkKindPalette = 1, // palette packets (COLOR_256: 8-bit components, COLOR_64: 6-bit)
    kChunkKindImage = 2,   // pixels: a whole page, or the change from the page before
    kChunkKindStamp = 3,   // the postage stamp of frame 0; passed over when frames play
};

// Subchunk types, one a line: X(constant, number, name, kind, played). A
// frame that holds a type that does not play is refused by the player.
#define FLIC_CHUNK_TYPES(X)                                      \
    X(kChunkColor256, 4, "COLOR_256", kChunkKindPalette, 1)      \
    X(kChunkDeltaFlc, 7, "DELTA_FLC", kChunkKindImage, 1)        \
    X(kChunkColor64, 11, "COLOR_64", kChunkKindPalette, 1)       \
    X(kChunkDeltaFli, 12, "DELTA_FLI", kChunkKindImage, 1)       \
    X(kChunkBlack, 13, "BLACK", kChunkKindImage, 1)              \
    X(kChunkByteRun, 15, "BYTE_RUN", kChunkKindImage, 1)         \
    X(kChunkFliCopy, 16, "FLI_COPY", kChunkKindImage, 1)         \
    X(kChunkStamp, 18, "PSTAMP", kChunkKindStamp, 1)

#define FLIC_CHUNK_CONSTANT(constant, number, name, kind, played) constant = number,
FLT_ENUM(uint16_t) { FLIC_CHUNK_TYPES(FLIC_CHUNK_CONSTANT) };
#undef FLIC_CHUNK_CONSTANT

// The data kinds of a PSTAMP chunk: a BYTE_RUN or FLI_COPY body at stamp
// size, or a colour table for frame 0's BYTE_RUN image.
FLT_ENUM(uint16_t) { kStampByteRun = 15, kStampFliCopy = 16, kStampTranslated = 18 };

// The packets of the image chunks, and how far each reaches.
FLT_ENUM(int32_t) {
    // A DELTA_FLC or DELTA_FLI packet: a skip byte of up to 255 columns,
    // then a signed count byte: 1 to 127 units of literal data (words or
    // bytes), or -1 to -128 for a run of that many copies of one unit.
    kMaxPacketSkip = 255,
    kMaxLiteralUnits = 127,
    kMaxRunUnits = 128,
    // A DELTA_FLC line opens with words whose top two bits say what each
    // is: 00 the line's packet count, so at most 0x3FFF; 11 a skip of as
    // many lines as its negation, at most 0x4000; 10 the last byte of an
    // odd width in its low byte (kLastByteOpcode); 01 means nothing.
    kMaxWordLinePackets = 0x3FFF,
    kMaxRowsPerSkipWord = 0x4000,
    // A DELTA_FLI line's packet count is one byte.
    kMaxByteLinePackets = 255,
    // A BYTE_RUN packet: a signed count byte, positive for a run of that
    // many copies of the byte after it, negative for that many literal
    // bytes. 127 is the most that both kinds can carry (a literal may
    // carry 128).
    kMaxByteRunPacket = 127
};
FLT_ENUM(uint16_t) { kLastByteOpcode = 0x8000 };

#pragma pack(push, 1)
// The file header, at offset 0.
typedef struct FlicHeader FlicHeader;
struct FlicHeader {
    uint32_t size;              // the file's length
    uint16_t magic;             // kMagicFli or kMagicFlc
    uint16_t frames;            // pages, the ring frame not counted
    uint16_t width;
    uint16_t height;
    uint16_t depth;             // bits per pixel: 8 (FLC headers written by some programs: 0)
    uint16_t flags;
    uint32_t speed;             // the delay between pages: FLC milliseconds, FLI 1/70 s
    uint16_t reserved;
    uint8_t standardFields[58]; // creation, update, aspect and extension fields
    uint32_t firstFrameOffset;  // where frame 0 starts; 0 (FLI headers) reads as 128
    uint32_t secondFrameOffset; // where frame 1 starts
    uint8_t reserved2[40];
};

// The header of every frame-level chunk.
typedef struct FrameHeader FrameHeader;
struct FrameHeader {
    uint32_t size;      // the whole chunk, this header included
    uint16_t type;      // kFrameTypeFrame, kFrameTypePrefix or a foreign type
    uint16_t subchunks; // frames: the subchunks that follow
    uint8_t reserved[8];
};

// The header of every subchunk inside a frame.
typedef struct ChunkHeader ChunkHeader;
struct ChunkHeader {
    uint32_t size; // the whole subchunk, this header included
    uint16_t type;
};

// What a PSTAMP chunk's body starts with; the stamp's data chunk follows.
typedef struct StampHeader StampHeader;
struct StampHeader {
    uint16_t height;
    uint16_t width;
    uint16_t translationKind;
    uint32_t dataChunkSize;
    uint16_t dataKind; // kStampByteRun, kStampFliCopy or kStampTranslated
};

// The header fields an edit records when it has changed the file.
typedef struct HeaderUpdate HeaderUpdate;
struct HeaderUpdate {
    uint16_t frames;
    uint16_t width;
    uint16_t height;
    uint32_t speed;
    uint32_t firstFrameOffset;
    uint32_t secondFrameOffset;
};
#pragma pack(pop)

// The layout, checked where the language can (C99 has no static assertion).
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#ifdef __cplusplus
#define FLIC_FORMAT_ASSERT static_assert
#else
#define FLIC_FORMAT_ASSERT _Static_assert
#endif
FLIC_FORMAT_ASSERT(sizeof(FlicHeader) == 128, "the file header is 128 bytes");
FLIC_FORMAT_ASSERT(offsetof(FlicHeader, speed) == 16, "the speed field is at byte 16");
FLIC_FORMAT_ASSERT(offsetof(FlicHeader, firstFrameOffset) == 80, "frame 0's offset at 80");
FLIC_FORMAT_ASSERT(sizeof(FrameHeader) == 16, "a frame header is 16 bytes");
FLIC_FORMAT_ASSERT(sizeof(ChunkHeader) == 6, "a chunk header is 6 bytes");
FLIC_FORMAT_ASSERT(sizeof(StampHeader) == 12, "a stamp header is 12 bytes");
FLIC_FORMAT_ASSERT(sizeof(HeaderUpdate) == 18, "a header update is 18 bytes");
#undef FLIC_FORMAT_ASSERT
#endif

// An FLI header's speed for a delay of `milliseconds`: the nearest count of
// 1/70 s (half a count rounds up), and at least 1 for a delay above 0, so
// that a delay never turns into none. 70 ms, 4.9 counts, becomes 5.
static inline uint32_t flicFliSpeed(uint32_t milliseconds) {
    const uint32_t ticks = (uint32_t)(((uint64_t)milliseconds * 70 + 500) / 1000);
    return milliseconds > 0 && ticks == 0 ? 1 : ticks;
}

#define FLIC_CHUNK_NAME(constant, number, name, kind, played) \
    case number: return name;
#define FLIC_CHUNK_KIND(constant, number, name, kind, played) \
    case number: return kind;
#define FLIC_CHUNK_PLAYED(constant, number, name, kind, played) \
    case number: return played;

// The type's name ("COLOR_256", "BYTE_RUN" ...), or null for a type not in
// the list.
static inline const char* flicChunkName(uint16_t type) {
    switch (type) {
        FLIC_CHUNK_TYPES(FLIC_CHUNK_NAME)
    default: return NULL;
    }
}

// The type's kind, or 0 for a type not in the list.
static inline uint16_t flicChunkKind(uint16_t type) {
    switch (type) {
        FLIC_CHUNK_TYPES(FLIC_CHUNK_KIND)
    default: return 0;
    }
}

// 1 when frames holding the type play, else 0.
static inline int flicChunkPlayed(uint16_t type) {
    switch (type) {
        FLIC_CHUNK_TYPES(FLIC_CHUNK_PLAYED)
    default: return 0;
    }
}

#undef FLIC_CHUNK_NAME
#undef FLIC_CHUNK_KIND
#undef FLIC_CHUNK_PLAYED

#ifdef __cplusplus
} // extern "C"
#endif
