// On-disk records and constants of the FLIC container, and the decoding
// state that the reading and writing routines share.
#pragma once

#include <bit>
#include <cstdint>

#include "flic/Filter.h"
#include "kern/Kernel.h"

static_assert(std::endian::native == std::endian::little,
              "on-disk records are read and written as little-endian memory images");

// Allocation tags.
#define FLIC_TAG "Common\\Flic"
#define FLIC_TOOL_TAG "Common\\FlicTool"

enum : uint16_t {
    kMagicFli = 0xAF11,
    kMagicFlc = 0xAF12,
    kFrameTypeFrame = 0xF1FA,
    kFrameTypePrefix = 0xF100,
};

// Subchunk types.
enum : uint16_t {
    kChunkColor256 = 4,
    kChunkDeltaFlc = 7,
    kChunkColor64 = 11,
    kChunkDeltaFli = 12,
    kChunkBlack = 13,
    kChunkByteRun = 15,
    kChunkFliCopy = 16,
    kChunkStamp = 18,
};

// The subchunk types the frame player handles; any other makes a frame
// unplayable.
constexpr bool IsPlayableSubchunk(uint16_t type) {
    switch (type) {
    case kChunkColor256:
    case kChunkDeltaFlc:
    case kChunkColor64:
    case kChunkDeltaFli:
    case kChunkBlack:
    case kChunkByteRun:
    case kChunkFliCopy:
    case kChunkStamp: return true;
    default: return false;
    }
}

// Stamp data kinds.
enum : uint16_t { kStampByteRun = 15, kStampFliCopy = 16, kStampTranslated = 18 };

enum : uint32_t {
    kFlicHeaderSize = 128,
    kFrameHeaderSize = 16,
    kChunkHeaderSize = 6,
    kPaletteBytes = 768,
    kPaletteChunkSize = 778,      // 6 + 2 + 1 + 1 + 768
    kFullFrameOverhead = 800,     // frame header + palette chunk + image chunk header
    kDeltaFrameOverhead = 794,    // frame header + palette chunk
    kStampPaletteEntries = 216,
    kStampMaxWidth = 100,
    kStampMaxHeight = 63,
    kStampChunkOverhead = 18,     // chunk header + stamp header + data chunk header
};

// The largest offset a file may reach; saves that would pass it are refused.
constexpr uint64_t kMaxFileOffset = 0xFFFFFFFFull;

// Packet limits of the image chunk bodies.
// A DELTA_FLC or DELTA_FLI packet: a skip byte of up to 255 columns, then
// a signed count byte: 1 to 127 units of literal data (words or bytes), or
// -1 to -128 for a run of that many copies of one unit.
constexpr int32_t kMaxPacketSkip = 255;
constexpr int32_t kMaxLiteralUnits = 127;
constexpr int32_t kMaxRunUnits = 128;
// A DELTA_FLC line's packet count is a word below 0x4000: words from 0x4000
// up are opcodes. One line-skip word (its negation) passes up to 0x4000
// rows; a word of 0x8000 | byte puts the last byte of an odd width.
constexpr int32_t kMaxWordLinePackets = 0x3FFF;
constexpr int32_t kMaxRowsPerSkipWord = 0x4000;
constexpr uint16_t kLastByteOpcode = 0x8000;
// A DELTA_FLI line's packet count is one byte.
constexpr int32_t kMaxByteLinePackets = 255;
// A BYTE_RUN packet: a run of 1 to 127 copies of a byte (positive count)
// or a literal (negative count). Our writers keep literals to 127 bytes
// too, so that no packet is longer than 127 pixels.
constexpr int32_t kMaxByteRunPacket = 127;

#pragma pack(push, 1)
struct FlicHeader {
    uint32_t size;
    uint16_t magic;
    uint16_t frames;
    uint16_t width;
    uint16_t height;
    uint16_t depth;
    uint16_t flags;
    uint32_t speed;
    uint16_t reserved;
    uint8_t standardFields[58]; // creation, update, aspect and extension fields
    uint32_t firstFrameOffset;
    uint32_t secondFrameOffset;
    uint8_t reserved2[40];
};

struct FrameHeader {
    uint32_t size;
    uint16_t type;
    uint16_t subchunks;
    uint8_t reserved[8];
};

struct ChunkHeader {
    uint32_t size;
    uint16_t type;
};

// What a PSTAMP chunk's body starts with; the stamp's data chunk follows.
struct StampHeader {
    uint16_t height;
    uint16_t width;
    uint16_t translationKind;
    uint32_t dataChunkSize;
    uint16_t dataKind;
};

struct HeaderUpdate {
    uint16_t frames;
    uint16_t width;
    uint16_t height;
    uint32_t speed;
    uint32_t firstFrameOffset;
    uint32_t secondFrameOffset;
};
#pragma pack(pop)

static_assert(sizeof(FlicHeader) == 128);
static_assert(sizeof(FrameHeader) == 16);
static_assert(sizeof(ChunkHeader) == 6);
static_assert(sizeof(StampHeader) == 12);
static_assert(sizeof(HeaderUpdate) == 18);

struct RememberedPages; // what a save keeps for the next append (RememberedPages.cpp)

// The version of a file that a decoding state was played from: its
// identity, and its header as checked when it was read. fltLoad trusts the
// header, and the position of the next frame, only while the file it opens
// still has that identity.
struct FileVersion {
    bool known;
    KernFileIdentity identity;
    FlicHeader header;
};

// The working image of one file: an 8-bit bitmap at the file's size, the
// palette in force (red, green, blue) and the frames played so far. A
// zero-filled state with only a bitmap set is a fresh state. It also holds
// what the caller asked to keep between calls; fltFreeData releases it.
struct DecodeState {
    BitmapRecord* bitmap;
    uint8_t palette[kPaletteBytes];
    uint16_t framesDecoded;
    // Where frame framesDecoded starts in the file the state was last played
    // from (0: not known). The player uses it to continue a play, sets it
    // after every play that succeeds and clears it after one that fails; a
    // caller that plays the state from another file, or from a file that may
    // have changed since, clears it first.
    uint64_t nextFrame;
    FileVersion played;       // the file of nextFrame, as fltLoad knows it
    bool fileKept;            // kLoadOptionKeepFile: keptFile is open on played's file
    int32_t keptFile;
    RememberedPages* remembered; // kSaveOptionRemember: the pages of the file last saved
};
