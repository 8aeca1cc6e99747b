#include "flic/Pictures/PngInput.h"

#include <libdeflate.h>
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
#include <new>
#include <vector>

#include "flic/Pictures/Picture.h"
#include "flic/Support/PixelBudget.h"
#include "flic/Support/PngFile.h"

namespace {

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
    if (out.width > kLargestPageSide || out.height > kLargestPageSide) return DecodeResult::kTooLarge;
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

// --- Plain palette PNGs without libpng ----------------------------------------
// Most pages come as the simplest PNG there is: 8-bit palette indices, not
// interlaced, in the chunks IHDR, PLTE, maybe tRNS, IDAT and IEND and no
// other. For those, libdeflate inflates and checks the image data in one
// call, several times faster than zlib, and the rows are unfiltered here.
// Anything else, and anything that is not exactly right (a checksum, a
// length, the data's size), goes to libpng, which reads it or says what is
// wrong in its own words.

// A chunk's length, type and CRC take 12 bytes.
constexpr size_t kChunkFrame = 12;
// The end of a plain IHDR chunk's body: 8-bit palette indices; compression,
// filter method and interlacing 0.
constexpr uint8_t kPlainHeader[5] = {8, 3, 0, 0, 0};

// The chunks of a plain palette PNG, each checked against its CRC.
struct PlainPalettePng {
    uint32_t width = 0;
    uint32_t height = 0;
    const uint8_t* palette = nullptr;
    uint32_t paletteBytes = 0;
    const uint8_t* alpha = nullptr;
    uint32_t alphaCount = 0;
    std::vector<std::pair<const uint8_t*, uint32_t>> data; // the IDAT chunks' bodies
};

bool FindPlainPaletteChunks(const uint8_t* bytes, size_t size, PlainPalettePng& png) {
    if (size < sizeof kPngSignature || std::memcmp(bytes, kPngSignature, sizeof kPngSignature) != 0)
        return false;
    size_t at = sizeof kPngSignature;
    uint32_t last = 0; // the type of the chunk before
    while (size - at >= kChunkFrame) {
        const uint32_t length = Get32(bytes + at);
        const uint32_t type = Get32(bytes + at + 4);
        if (length > kLongestPngChunk || length > size - at - kChunkFrame) return false;
        const uint8_t* body = bytes + at + 8;
        const uint32_t crc = libdeflate_crc32(libdeflate_crc32(0, bytes + at + 4, 4), body, length);
        if (crc != Get32(body + length)) return false;
        at += kChunkFrame + length;
        if (type == kIhdr && last == 0 && length == 13) {
            png.width = Get32(body);
            png.height = Get32(body + 4);
            if (std::memcmp(body + 8, kPlainHeader, sizeof kPlainHeader) != 0) return false;
        } else if (type == kPlte && last == kIhdr && length > 0 && length <= 768 &&
                   length % 3 == 0) {
            png.palette = body;
            png.paletteBytes = length;
        } else if (type == kTrns && last == kPlte && length > 0 &&
                   length <= png.paletteBytes / 3) {
            png.alpha = body;
            png.alphaCount = length;
        } else if (type == kIdat && (last == kPlte || last == kTrns || last == kIdat)) {
            png.data.emplace_back(body, length);
        } else if (type == kIend && last == kIdat && length == 0) {
            return png.width > 0 && png.height > 0;
        } else {
            return false;
        }
        last = type;
    }
    return false;
}

// Paeth's predictor of a byte from its left, upper and upper-left neighbours.
inline uint8_t Paeth(int left, int up, int upLeft) {
    const int p = left + up - upLeft;
    const int toLeft = std::abs(p - left), toUp = std::abs(p - up), toUpLeft = std::abs(p - upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft) return uint8_t(left);
    return uint8_t(toUp <= toUpLeft ? up : upLeft);
}

// Undoes the filter of each row of one-byte pixels, from `filtered` (a filter
// byte, then the row) into `rows`: false for an unknown filter.
bool Unfilter(const uint8_t* filtered, uint32_t width, uint32_t height, uint8_t* rows) {
    const std::vector<uint8_t> none(width, 0);
    const uint8_t* prior = none.data();
    for (uint32_t y = 0; y < height; ++y, filtered += width + 1) {
        const uint8_t* in = filtered + 1;
        uint8_t* out = rows + size_t(y) * width;
        switch (filtered[0]) {
        case 0: std::memcpy(out, in, width); break;
        case 1:
            out[0] = in[0];
            for (uint32_t x = 1; x < width; ++x) out[x] = uint8_t(in[x] + out[x - 1]);
            break;
        case 2:
            for (uint32_t x = 0; x < width; ++x) out[x] = uint8_t(in[x] + prior[x]);
            break;
        case 3:
            out[0] = uint8_t(in[0] + (prior[0] >> 1));
            for (uint32_t x = 1; x < width; ++x)
                out[x] = uint8_t(in[x] + ((out[x - 1] + prior[x]) >> 1));
            break;
        case 4:
            out[0] = uint8_t(in[0] + prior[0]);
            for (uint32_t x = 1; x < width; ++x)
                out[x] = uint8_t(in[x] + Paeth(out[x - 1], prior[x], prior[x - 1]));
            break;
        default: return false;
        }
        prior = out;
    }
    return true;
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* decompressor) const {
        libdeflate_free_decompressor(decompressor);
    }
};

// Decodes a plain palette PNG that fits the limits DecodeRows checks into
// `picture`; false, with `picture` as it was but for its samples' bytes,
// when libpng is to read it instead.
bool DecodePlainPalettePng(const uint8_t* bytes, size_t size, uint64_t mostPixels,
                           SourcePicture& picture) {
    PlainPalettePng png;
    if (!FindPlainPaletteChunks(bytes, size, png)) return false;
    const uint64_t pixels = uint64_t(png.width) * png.height;
    const uint64_t storedBytes = uint64_t(png.height) * (1 + uint64_t(png.width));
    if (png.width > kLargestPageSide || png.height > kLargestPageSide || pixels > mostPixels ||
        storedBytes > kDeflateMostRatio * size)
        return false;
    std::vector<uint8_t> joined;
    const uint8_t* data = png.data.front().first;
    size_t dataBytes = png.data.front().second;
    if (png.data.size() > 1) {
        for (const auto& [body, length] : png.data) joined.insert(joined.end(), body, body + length);
        data = joined.data();
        dataBytes = joined.size();
    }
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor) return false;
    // Left uncleared: the stream fills every byte of it or is refused.
    std::unique_ptr<uint8_t[]> filtered(new (std::nothrow) uint8_t[storedBytes]);
    if (!filtered) return false;
    size_t taken = 0;
    // The stream must fill the rows exactly and end where the data ends.
    if (libdeflate_zlib_decompress_ex(decompressor.get(), data, dataBytes, filtered.get(),
                                      storedBytes, &taken, nullptr) != LIBDEFLATE_SUCCESS ||
        taken != dataBytes)
        return false;
    picture.samples.resize(pixels);
    if (!Unfilter(filtered.get(), png.width, png.height, picture.samples.data())) return false;
    picture.width = int32_t(png.width);
    picture.height = int32_t(png.height);
    picture.channels = 1;
    picture.palette.assign(768, 0);
    std::copy(png.palette, png.palette + png.paletteBytes, picture.palette.begin());
    picture.alpha = SourcePicture::FullyOpaque();
    std::copy(png.alpha, png.alpha + png.alphaCount, picture.alpha.begin());
    picture.paletteCount = int(png.paletteBytes / 3);
    return true;
}

// The signature and the IHDR chunk up to its interlace byte.
constexpr size_t kPlainHeaderBytes = 29;
// Room for the chunks around the image data of a plain palette PNG (the
// signature, IHDR, PLTE, tRNS, IEND and the frames of its IDAT chunks).
constexpr uint64_t kPlainChunkBytes = 4096;

// Whether a plain palette PNG of `width` x `height` pixels, within the
// budget of `mostPixels`, can be `fileBytes` long: its image data, as
// deflate stores or codes it, takes less than twice its rows' bytes. A
// longer file (or another picture) goes to libpng, which streams it, so
// that a file is held whole only as long as its picture can make it.
bool FitsPlainPicture(uint64_t width, uint64_t height, uint64_t mostPixels, uint64_t fileBytes) {
    if (width > kLargestPageSide || height > kLargestPageSide || width * height > mostPixels) return false;
    return fileBytes <= 2 * height * (1 + width) + kPlainChunkBytes;
}

// DecodePlainPalettePng for a regular file of `fileBytes` bytes read from
// its start; false, with the file back at its start, when libpng is to
// read it instead.
bool DecodePlainPaletteFile(FILE* file, uint64_t fileBytes, uint64_t mostPixels,
                            SourcePicture& picture) {
    if (fileBytes <= kPlainHeaderBytes) return false;
    uint8_t header[kPlainHeaderBytes];
    bool decoded = std::fread(header, 1, sizeof header, file) == sizeof header &&
                   std::memcmp(header + 24, kPlainHeader, sizeof kPlainHeader) == 0 &&
                   FitsPlainPicture(Get32(header + 16), Get32(header + 20), mostPixels, fileBytes);
    if (decoded) {
        std::vector<uint8_t> bytes(fileBytes);
        std::memcpy(bytes.data(), header, sizeof header);
        decoded = std::fread(bytes.data() + sizeof header, 1, bytes.size() - sizeof header,
                             file) == bytes.size() - sizeof header &&
                  DecodePlainPalettePng(bytes.data(), bytes.size(), mostPixels, picture);
    }
    if (!decoded) std::rewind(file);
    return decoded;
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
        error = LargerThanAPage(decoded.width, decoded.height);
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
    struct stat status;
    const uint64_t fileBytes =
        fstat(fileno(file.get()), &status) == 0 && S_ISREG(status.st_mode) ? status.st_size : 0;
    if (DecodePlainPaletteFile(file.get(), fileBytes, mostPixels, picture)) return true;
    PngErrorSink sink;
    ReadStructs structs;
    if (!CreateReadStructs(sink, structs, error)) return false;
    png_init_io(structs.png, file.get());
    return DecodeInto(structs, fileBytes, mostPixels, picture, error,
                      [&] {
                          return ReadFailure(sink, std::feof(file.get()) != 0,
                                             int64_t(std::ftell(file.get())));
                      });
}

bool DecodePngBytes(const uint8_t* bytes, size_t size, SourcePicture& picture, std::string& error,
                    uint64_t mostPixels) {
    if (DecodePlainPalettePng(bytes, size, mostPixels, picture)) return true;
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
