// FLIC files built chunk by chunk in memory, pictures to put in them, and
// temporary folders and files: shared by the tests and the benchmarks, so
// nothing here depends on the test framework.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flictest {

using Bytes = std::vector<uint8_t>;

// --- Little-endian building blocks ------------------------------------------
void Put8(Bytes& out, uint8_t value);
void Put16(Bytes& out, uint16_t value);
void Put32(Bytes& out, uint32_t value);
void Append(Bytes& out, const Bytes& more);
uint16_t Get16(const Bytes& in, size_t offset);
uint32_t Get32(const Bytes& in, size_t offset);
// Overwrite the value at `offset` in place, as a test spoils a field.
void Set16(Bytes& bytes, size_t offset, uint16_t value);
void Set32(Bytes& bytes, size_t offset, uint32_t value);

// A subchunk: 6-byte header (size, type) and the body.
Bytes Chunk(uint16_t type, const Bytes& body);
// A frame-level chunk: 16-byte header (size, type, subchunk count) and the
// subchunks one after another.
Bytes Frame(const std::vector<Bytes>& chunks, uint16_t type = 0xF1FA);
// A frame-level chunk of any type with a raw body and a subchunk count of 0.
Bytes RawFrame(uint16_t type, const Bytes& body);

struct HeaderFields {
    uint16_t magic = 0xAF12;
    uint16_t width = 8;
    uint16_t height = 4;
    uint16_t depth = 8;
    int32_t frames = -1;            // -1: the number of frames given
    uint32_t speed = 0;
    uint32_t firstFrameOffset = 128;
    uint32_t secondFrameOffset = 0;
    int32_t size = -1;              // -1: the file's length
};
Bytes Header(const HeaderFields& fields, uint32_t fileSize, uint16_t frameCount);
// Header followed by the frames (and any prefix bytes placed among them).
Bytes Flic(const HeaderFields& fields, const std::vector<Bytes>& frames);

// --- Chunk bodies -------------------------------------------------------------
// COLOR_256 / COLOR_64 body: packet count, then (skip, count, colours).
struct PalettePacket {
    uint8_t skip;
    Bytes colours; // 3 bytes per colour; 256 colours are written with count 0
};
Bytes PaletteBody(const std::vector<PalettePacket>& packets);
Bytes FullPaletteBody(const Bytes& rgb768);
// BYTE_RUN body of a width × height image, literal runs only.
Bytes ByteRunBody(const Bytes& pixels, int width, int height);
// DELTA_FLC body that writes every row of `to` in full (odd widths through
// the last-byte word); `from` is unused except to size the image.
Bytes FullDeltaFlcBody(const Bytes& to, int width, int height);

// --- Pictures -----------------------------------------------------------------
struct TestImage {
    int32_t width = 0;
    int32_t height = 0;
    Bytes pixels;  // top row first, width bytes per row
    Bytes palette; // 768 bytes: red, green, blue
};
// A picture whose pixels and palette depend on `seed`.
TestImage PatternImage(int width, int height, uint32_t seed);
// A valid FLC file: each page a full frame (COLOR_256 + BYTE_RUN), then a
// ring frame that writes page 1 again as a DELTA_FLC.
Bytes SimpleFlc(const std::vector<TestImage>& pages, uint32_t speed = 0);

// --- Files --------------------------------------------------------------------
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string Path(const std::string& name) const;
    const std::string& Root() const { return root_; }

private:
    std::string root_;
};
void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// The shared sample folder, or "" when it is absent (tests then skip).
std::string SamplesDir();
// The count the environment variable `variable` gives, a whole number above
// 0, or `fallback`: rounds of a test at full size, for runs by hand.
int CountFromEnvironment(const char* variable, int fallback);

} // namespace flictest
