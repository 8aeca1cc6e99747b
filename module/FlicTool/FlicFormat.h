// The FLIC container (flic/Format.h) with what the module adds to it: the
// sizes of the frames it writes, its allocation tags, and the decoding state
// that the reading and writing routines share.
#pragma once

#include <bit>
#include <cstdint>

#include "flic/Filter.h"
#include "flic/Format.h"
#include "kern/Kernel.h"

static_assert(std::endian::native == std::endian::little,
              "on-disk records are read and written as little-endian memory images");

// Allocation tags.
#define FLIC_TAG "Common\\Flic"
#define FLIC_TOOL_TAG "Common\\FlicTool"

// Sizes of the frames and stamps this module writes.
constexpr uint32_t kPaletteChunkSize = 778;   // 6 + 2 + 1 + 1 + 768
constexpr uint32_t kFullFrameOverhead = 800;  // frame header + palette chunk + image chunk header
constexpr uint32_t kDeltaFrameOverhead = 794; // frame header + palette chunk
constexpr uint32_t kStampPaletteEntries = 216;
constexpr uint32_t kStampMaxWidth = 100;
constexpr uint32_t kStampMaxHeight = 63;
constexpr uint32_t kStampChunkOverhead = 18; // chunk header + stamp header + data chunk header

// The largest offset a file may reach; saves that would pass it are refused.
constexpr uint64_t kMaxFileOffset = 0xFFFFFFFFull;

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
