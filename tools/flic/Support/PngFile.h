// What reading and writing PNG files through libpng share: the record that
// the error handler fills in before libpng jumps back to the caller, and a
// stdio file opened by name, or standard input or output for "-".
#pragma once

#include <png.h>

#include <cstdio>
#include <string>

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
