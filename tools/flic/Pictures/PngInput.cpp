#include "flic/Pictures/PngInput.h"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "flic/Pictures/Picture.h"
#include "flic/Support/PngFile.h"

namespace {

// The largest side a FLIC page can have: the header keeps 16-bit sizes.
constexpr uint32_t kMaxSide = 65535;
// Deflate packs at most 1032 bytes into one, so a PNG file of n bytes holds
// at most 1032 × n bytes of filtered rows.
constexpr uint64_t kDeflateMostRatio = 1032;

// What libpng found when reading failed: the file's end, after `length`
// bytes, and where it came when `ended`, or else libpng's own message.
std::string ReadFailure(const PngErrorSink& sink, bool ended, int64_t length) {
    const png_uint_32 where = sink.ioState & PNG_IO_MASK_LOC;
    if (!ended) {
        if (where == PNG_IO_SIGNATURE) return "not a PNG image: libpng found no PNG signature";
        return std::string("not a readable PNG image: ") + sink.message;
    }
    if (length == 0) return "is empty, not a PNG image";
    std::string part = "its signature";
    if (where != PNG_IO_SIGNATURE) {
        char type[5] = {};
        for (int i = 0; i < 4; ++i) type[i] = char((sink.chunkType >> (24 - 8 * i)) & 0x7F);
        bool named = std::all_of(type, type + 4, [](char c) { return std::isalpha(c); });
        part = named ? std::string("its ") + type + " chunk" : "a chunk header";
    }
    return "not a readable PNG image: libpng found the file's end after " +
           std::to_string(length) + " bytes, in " + part;
}

struct ReadStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadStructs() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// What libpng delivers: palette indices, or 8-bit RGBA for every other kind.
struct DecodedPng {
    uint32_t width = 0;
    uint32_t height = 0;
    bool paletted = false;
    std::vector<uint8_t> samples;
    std::vector<png_bytep> rows;
    std::vector<uint8_t> palette = std::vector<uint8_t>(768, 0);
    std::array<uint8_t, 256> alpha = SourcePicture::FullyOpaque();
    int paletteCount = 0;
};

enum class DecodeResult { kDone, kTooLarge, kOverBudget, kTooLittleData, kPngError };

// Everything between reading the header and the end of the image runs here.
// A libpng error jumps back to the setjmp below; every C++ object it could
// cross lives in the caller, so nothing is skipped that needs destroying.
// `fileBytes` is the file's length, 0 when not known (a pipe): an image that
// a file of that length cannot hold, or of more than `mostPixels` pixels, is
// refused before its rows are allocated.
DecodeResult DecodeRows(png_structp png, png_infop info, uint64_t fileBytes, uint64_t mostPixels,
                        DecodedPng& out) {
    if (setjmp(png_jmpbuf(png))) return DecodeResult::kPngError;
    png_read_info(png, info);
    int bitDepth = 0, colourType = 0;
    png_get_IHDR(png, info, &out.width, &out.height, &bitDepth, &colourType, nullptr, nullptr,
                 nullptr);
    if (out.width > kMaxSide || out.height > kMaxSide) return DecodeResult::kTooLarge;
    // Each row is stored with a filter byte in front; interlacing only adds.
    const uint64_t rowBits = uint64_t(out.width) * uint64_t(bitDepth) * png_get_channels(png, info);
    const uint64_t storedBytes = uint64_t(out.height) * (1 + (rowBits + 7) / 8);
    if (fileBytes > 0 && storedBytes > kDeflateMostRatio * fileBytes)
        return DecodeResult::kTooLittleData;
    if (uint64_t(out.width) * out.height > mostPixels) return DecodeResult::kOverBudget;

    out.paletted = colourType == PNG_COLOR_TYPE_PALETTE;
    if (out.paletted) {
        // Indices stay as stored; a tRNS chunk gives the entries' alpha.
        if (bitDepth < 8) png_set_packing(png);
        png_colorp colours = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &colours, &count) == PNG_INFO_PLTE) {
            out.paletteCount = std::min(count, 256);
            for (int c = 0; c < count && c < 256; ++c) {
                out.palette[3 * c] = colours[c].red;
                out.palette[3 * c + 1] = colours[c].green;
                out.palette[3 * c + 2] = colours[c].blue;
            }
        }
        png_bytep alpha = nullptr;
        int alphaCount = 0;
        if (png_get_tRNS(png, info, &alpha, &alphaCount, nullptr) == PNG_INFO_tRNS && alpha)
            for (int c = 0; c < alphaCount && c < 256; ++c) out.alpha[size_t(c)] = alpha[c];
    } else {
        if (bitDepth == 16) png_set_strip_16(png);
        if (!(colourType & PNG_COLOR_MASK_COLOR)) {
            if (bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
            png_set_gray_to_rgb(png);
        }
        bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
        if (transparency) png_set_tRNS_to_alpha(png);
        if (!(colourType & PNG_COLOR_MASK_ALPHA) && !transparency)
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    size_t rowBytes = png_get_rowbytes(png, info);
    size_t expected = size_t(out.width) * (out.paletted ? 1 : 4);
    if (rowBytes != expected) png_error(png, "unexpected row layout after conversion");
    out.samples.resize(rowBytes * out.height);
    out.rows.resize(out.height);
    for (uint32_t y = 0; y < out.height; ++y) out.rows[y] = out.samples.data() + rowBytes * y;
    png_read_image(png, out.rows.data());
    png_read_end(png, nullptr);
    return DecodeResult::kDone;
}

// Makes libpng's read structures, its errors going to `sink`.
bool CreateReadStructs(PngErrorSink& sink, ReadStructs& structs, std::string& error) {
    structs.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, OnPngError, OnPngWarning);
    if (structs.png) structs.info = png_create_info_struct(structs.png);
    if (structs.info) return true;
    error = "out of memory";
    return false;
}

// A whole PNG file in memory, read by libpng as its stdio reader reads a
// file: a read that passes the end fails, and the end is noted.
struct FileBytes {
    const uint8_t* bytes;
    size_t size;
    size_t taken = 0;
    bool ended = false;
};

void ReadFileBytes(png_structp png, png_bytep out, size_t count) {
    auto& file = *static_cast<FileBytes*>(png_get_io_ptr(png));
    const size_t given = std::min(count, file.size - file.taken);
    std::memcpy(out, file.bytes + file.taken, given);
    file.taken += given;
    if (given < count) {
        file.ended = true;
        png_error(png, "Read Error");
    }
}

// Decodes the PNG that `structs` are set up to read into `picture`;
// `readFailure` says what went wrong when libpng gave up.
template <typename ReadFailure>
bool DecodeInto(ReadStructs& structs, uint64_t inputBytes, uint64_t mostPixels,
                SourcePicture& picture, std::string& error, ReadFailure readFailure) {
    DecodedPng decoded;
    // The picture's own buffer, when it has one, takes the samples.
    decoded.samples = std::move(picture.samples);
    switch (DecodeRows(structs.png, structs.info, inputBytes, mostPixels, decoded)) {
    case DecodeResult::kDone: break;
    case DecodeResult::kTooLarge:
        error = std::to_string(decoded.width) + " x " + std::to_string(decoded.height) +
                " pixels is larger than a FLIC page can be (65535 x 65535)";
        return false;
    case DecodeResult::kOverBudget:
        error = OverPixelBudget("a picture", decoded.width, decoded.height, mostPixels);
        return false;
    case DecodeResult::kTooLittleData:
        error = "not a readable PNG image: the file is too short for " +
                std::to_string(decoded.width) + " x " + std::to_string(decoded.height) + " pixels";
        return false;
    case DecodeResult::kPngError:
        error = readFailure();
        return false;
    }
    if (decoded.width == 0 || decoded.height == 0) {
        error = "the image has no pixels";
        return false;
    }
    picture.width = int32_t(decoded.width);
    picture.height = int32_t(decoded.height);
    picture.channels = decoded.paletted ? 1 : 4;
    picture.samples = std::move(decoded.samples);
    picture.palette = std::move(decoded.palette);
    picture.alpha = decoded.alpha;
    picture.paletteCount = decoded.paletteCount;
    return true;
}

} // namespace

bool DecodePng(const std::string& path, SourcePicture& picture, std::string& error,
               uint64_t mostPixels) {
    StdioFile file(path, false);
    if (!file.get()) {
        error = std::strerror(errno);
        return false;
    }
    PngErrorSink sink;
    ReadStructs structs;
    if (!CreateReadStructs(sink, structs, error)) return false;
    png_init_io(structs.png, file.get());
    struct stat status;
    const uint64_t fileBytes =
        fstat(fileno(file.get()), &status) == 0 && S_ISREG(status.st_mode) ? status.st_size : 0;
    return DecodeInto(structs, fileBytes, mostPixels, picture, error,
                      [&] {
                          return ReadFailure(sink, std::feof(file.get()) != 0,
                                             int64_t(std::ftell(file.get())));
                      });
}

bool DecodePngBytes(const uint8_t* bytes, size_t size, SourcePicture& picture, std::string& error,
                    uint64_t mostPixels) {
    PngErrorSink sink;
    ReadStructs structs;
    if (!CreateReadStructs(sink, structs, error)) return false;
    FileBytes file{bytes, size};
    png_set_read_fn(structs.png, &file, ReadFileBytes);
    return DecodeInto(structs, size, mostPixels, picture, error,
                      [&] { return ReadFailure(sink, file.ended, int64_t(file.taken)); });
}

bool DecodePngStream(png_rw_ptr read, void* io, uint64_t inputBytes, uint64_t mostPixels,
                     SourcePicture& picture, std::string& error) {
    PngErrorSink sink;
    ReadStructs structs;
    if (!CreateReadStructs(sink, structs, error)) return false;
    png_set_read_fn(structs.png, io, read);
    return DecodeInto(structs, inputBytes, mostPixels, picture, error, [&] {
        return std::string("not a readable PNG image: ") + sink.message;
    });
}

bool ReadPng(const std::string& path, PaletteImage& image, std::string& error, bool dither) {
    SourcePicture picture;
    if (!DecodePng(path, picture, error)) return false;
    Colouring colouring;
    colouring.dithering = dither ? Dithering::kDiffusion : Dithering::kNone;
    MadePage page;
    if (!MakePage(picture, colouring, page, error)) return false;
    image = std::move(page.image);
    return true;
}
