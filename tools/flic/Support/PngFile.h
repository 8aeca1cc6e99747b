// What PNG input and output share: a stdio file opened by name, or standard
// input or output for "-"; and, for reading through libpng, the record that
// its error handler fills in before libpng jumps back to the caller.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>

// A chunk type as the four bytes of its name read as a big-endian number.
constexpr uint32_t ChunkType(const char (&name)[5]) {
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 |
           uint32_t(uint8_t(name[2])) << 8 | uint32_t(uint8_t(name[3]));
}

// The eight bytes every PNG file starts with.
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The chunks of a still PNG that flic reads and writes.
constexpr uint32_t kIhdr = ChunkType("IHDR"), kPlte = ChunkType("PLTE"),
                   kTrns = ChunkType("tRNS"), kIdat = ChunkType("IDAT"),
                   kIend = ChunkType("IEND");
// A chunk's length, a PNG's width and height have 31 bits.
constexpr uint32_t kLongestPngChunk = 0x7FFFFFFF;

// The big-endian 32-bit number at `bytes`, as PNG stores lengths and sizes.
inline uint32_t Get32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

struct PngErrorSink {
    char message[200] = "";
    // Where libpng was reading when it failed (PNG_IO_* bits), and in
    // which chunk.
    png_uint_32 ioState = 0;
    png_uint_32 chunkType = 0;
};

// libpng's error handler: keeps the message and where libpng was reading
// in the PngErrorSink given as the error pointer, then jumps back.
[[noreturn]] void OnPngError(png_structp png, png_const_charp message);
// libpng's warnings are not shown.
void OnPngWarning(png_structp, png_const_charp);

// A FILE opened by name, or standard input or output for "-".
class StdioFile {
public:
    StdioFile(const std::string& path, bool write)
        : file_(path == "-" ? (write ? stdout : stdin)
                            : std::fopen(path.c_str(), write ? "wb" : "rb")),
          owned_(path != "-") {}
    ~StdioFile() {
        if (owned_ && file_) std::fclose(file_);
    }
    StdioFile(const StdioFile&) = delete;
    StdioFile& operator=(const StdioFile&) = delete;
    FILE* get() const { return file_; }
    // Flushes and, for a named file, closes; false when data was lost.
    bool Finish() {
        if (!file_) return false;
        bool good = std::fflush(file_) == 0 && !std::ferror(file_);
        if (owned_) {
            good = std::fclose(file_) == 0 && good;
            file_ = nullptr;
        }
        return good;
    }

private:
    FILE* file_;
    bool owned_;
};
