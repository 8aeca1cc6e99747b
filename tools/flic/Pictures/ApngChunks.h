// The chunk walk of a PNG file, as the APNG reader needs it: each chunk's
// header checked before anything of it is read, bodies read whole with
// their CRCs checked, and the chunks that come before the image data (the
// PNG's header, palette and transparency, and the animation's and first
// frame's control chunks) read and checked.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "flic/Support/PngFile.h"

namespace apng {

// The animation's chunks, beside a still PNG's (PngFile.h).
constexpr uint32_t kActl = ChunkType("acTL"), kFctl = ChunkType("fcTL"), kFdat = ChunkType("fdAT");

// The lengths of the chunks read whole, and of a sequence number.
constexpr uint32_t kHeaderBytes = 13, kAnimationControlBytes = 8, kFrameControlBytes = 26;
constexpr uint32_t kSequenceBytes = 4;
constexpr uint8_t kColourTypePalette = 3;

enum : uint8_t { kDisposeNone = 0, kDisposeBackground = 1, kDisposePrevious = 2 };
enum : uint8_t { kBlendSource = 0, kBlendOver = 1 };

inline uint16_t Get16(const uint8_t* bytes) { return uint16_t(bytes[0] << 8 | bytes[1]); }

void Put32(std::vector<uint8_t>& out, uint32_t value);
// The CRC of `count` more bytes, going on from `crc`.
uint32_t Crc(uint32_t crc, const uint8_t* bytes, size_t count);
// Adds a whole chunk, CRC included, to `out`.
void PutChunk(std::vector<uint8_t>& out, uint32_t type, const std::vector<uint8_t>& data);
// The chunk type's four letters.
std::string TypeName(uint32_t type);

inline constexpr const char* kUnreadable = "not a readable PNG image: ";

// A chunk's length and type, and where it starts in the file.
struct Chunk {
    uint32_t length = 0;
    uint32_t type = 0;
    uint64_t at = 0;
};

// What the header of a chunk says of it.
enum class ChunkHeading { kSound, kDamaged, kCutShort };

// Checks the header of the chunk at byte `at` of a file of `fileBytes`
// bytes (0: not known), whose eight bytes are `header`: a length PNG
// allows, a type of four letters, and its data and CRC within the file, so
// that a file cut short is told at the header of the chunk it cuts.
ChunkHeading CheckChunkHeader(const uint8_t* header, uint64_t at, uint64_t fileBytes,
                              Chunk& chunk, std::string& error);

// The chunks of a PNG file, one after another, each header checked before
// anything of its chunk is read (CheckChunkHeader; the file's length is
// known in a regular file).
class ChunkReader {
public:
    ChunkReader() = default;
    ~ChunkReader();
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    // Opens the file and reads its PNG signature.
    bool Open(const std::string& path, std::string& error);

    // The next chunk's header; false at the file's end (ended() is then
    // true, and `chunk.type` 0 unless the file ends within the chunk) or on
    // a damaged header.
    bool Next(Chunk& chunk, std::string& error);

    // The whole data of `chunk`, which may hold at most `most` bytes, with
    // its CRC checked.
    bool ReadBody(const Chunk& chunk, uint32_t most, std::vector<uint8_t>& body,
                  std::string& error);

    // Reads the CRC that ends `chunk` and compares it with `crc`.
    bool CheckCrc(const Chunk& chunk, uint32_t crc, std::string& error);

    // Goes past the rest of `chunk`, its CRC included, unread.
    bool Skip(const Chunk& chunk, std::string& error);

    // Reads `count` bytes; false when fewer are there.
    bool Read(uint8_t* bytes, size_t count, std::string& error);

    bool ended() const { return ended_; }
    // The file's length; 0 when it is not a regular file.
    uint64_t fileBytes() const { return fileBytes_; }

private:
    FILE* file_ = nullptr;
    uint64_t fileBytes_ = 0;
    uint64_t position_ = 0;
    bool ended_ = false;
};

// Checks a chunk's sequence number against the one due, and counts it.
bool CheckSequence(const Chunk& chunk, uint32_t found, uint32_t& due, std::string& error);

// Where a frame lies on the canvas, how long it shows, and what is done
// with it.
struct FrameControl {
    uint32_t width = 0, height = 0, left = 0, top = 0;
    uint32_t delayMs = 0;
    uint8_t dispose = kDisposeNone, blend = kBlendSource;
};

// What comes before the image data.
struct PngHeader {
    std::vector<uint8_t> ihdr; // its 13 bytes
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> palette, transparency; // PLTE and tRNS as stored
    bool animated = false;                      // an acTL chunk
    uint32_t frameCount = 0;                    // its count
    bool imageIsFrame = false; // an fcTL chunk before the image: it is frame 1
    FrameControl first;
    Chunk image; // the first IDAT chunk
};

// Reads fcTL chunk `chunk`, frame `frame` (from 1): its sequence number is
// the one due, its rectangle within the canvas, its operations known.
bool ReadFrameControl(ChunkReader& chunks, const Chunk& chunk, const PngHeader& header,
                      size_t frame, uint32_t& sequence, FrameControl& control,
                      std::string& error);

// Reads everything before the image data: IHDR, and the acTL, fcTL, PLTE
// and tRNS chunks; the first IDAT chunk's header is in `header.image`.
bool ReadHeader(ChunkReader& chunks, PngHeader& header, uint32_t& sequence, std::string& error);

} // namespace apng
