#include "flic/PngIo.h"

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

#include "flic/Picture.h"

namespace {

// The largest side a FLIC page can have: the header keeps 16-bit sizes.
constexpr uint32_t kMaxSide = 65535;
// Deflate packs at most 1032 bytes into one, so a PNG file of n bytes holds
// at most 1032 × n bytes of filtered rows.
constexpr uint64_t kDeflateMostRatio = 1032;

struct PngErrorSink {
    char message[200] = "";
    // Where libpng was reading when it failed (PNG_IO_* bits), and in
    // which chunk.
    png_uint_32 ioState = 0;
    png_uint_32 chunkType = 0;
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngErrorSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", message);
    sink->ioState = png_get_io_state(png);
    sink->chunkType = png_get_io_chunk_type(png);
    png_longjmp(png, 1);
}

// What libpng found when reading failed: the file's end and where it came,
// or libpng's own message.
std::string ReadFailure(const PngErrorSink& sink, FILE* file) {
    const png_uint_32 where = sink.ioState & PNG_IO_MASK_LOC;
    if (!std::feof(file)) {
        if (where == PNG_IO_SIGNATURE) return "not a PNG image: libpng found no PNG signature";
        return std::string("not a readable PNG image: ") + sink.message;
    }
    const long length = std::ftell(file);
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

void OnPngWarning(png_structp, png_const_charp) {}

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

struct ReadStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadStructs() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct WriteStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteStructs() { png_destroy_write_struct(&png, info ? &info : nullptr); }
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

enum class DecodeResult { kDone, kTooLarge, kTooLittleData, kPngError };

// Everything between reading the header and the end of the image runs here.
// A libpng error jumps back to the setjmp below; every C++ object it could
// cross lives in the caller, so nothing is skipped that needs destroying.
// `fileBytes` is the file's length, 0 when not known (a pipe): an image that
// a file of that length cannot hold is refused before its rows are allocated.
DecodeResult DecodeRows(png_structp png, png_infop info, uint64_t fileBytes, DecodedPng& out) {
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

// Writes header, palette and rows; a libpng error jumps back here (see
// DecodeRows for why no C++ object is crossed).
bool EncodeRows(png_structp png, png_infop info, FILE* file, int32_t width, int32_t height,
                png_bytep const* rows, const png_color* colours, int32_t paletteEntries,
                int transparentIndex) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, colours, paletteEntries);
    // The entries up to the transparent one get an alpha; the rest are opaque.
    if (transparentIndex >= 0 && transparentIndex < paletteEntries) {
        png_byte alpha[256];
        std::fill(alpha, alpha + 256, png_byte(255));
        alpha[transparentIndex] = 0;
        png_set_tRNS(png, info, alpha, transparentIndex + 1, nullptr);
    }
    // Palette images compress best, and fastest, without row filters.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows));
    png_write_end(png, nullptr);
    return true;
}

// A part of a picture, or of the page it goes into.
struct Area {
    int64_t left, top, width, height;
};

// The largest area of `outer`'s size that has the aspect `aspectWidth` :
// `aspectHeight`, centred in it: at least one pixel each way.
Area CentredArea(int64_t outerWidth, int64_t outerHeight, int64_t aspectWidth,
                 int64_t aspectHeight) {
    int64_t width = outerWidth, height = outerHeight;
    // Rounded to the nearest pixel: a × b / c + 1/2.
    if (aspectWidth * outerHeight > outerWidth * aspectHeight)
        height = std::max<int64_t>(1, (2 * outerWidth * aspectHeight + aspectWidth) /
                                          (2 * aspectWidth));
    else
        width = std::max<int64_t>(1, (2 * outerHeight * aspectWidth + aspectHeight) /
                                         (2 * aspectHeight));
    return {(outerWidth - width) / 2, (outerHeight - height) / 2, width, height};
}

// Copies `from` of `source` scaled into `to` of `target` (both `width`
// bytes a row), each target pixel taking the source pixel under its centre.
void ScaleNearest(const PaletteImage& source, const Area& from, PaletteImage& target,
                  const Area& to) {
    std::vector<int64_t> columns(size_t(to.width));
    for (int64_t x = 0; x < to.width; ++x)
        columns[size_t(x)] = from.left + (2 * x + 1) * from.width / (2 * to.width);
    for (int64_t y = 0; y < to.height; ++y) {
        int64_t sourceRow = from.top + (2 * y + 1) * from.height / (2 * to.height);
        const uint8_t* in = source.pixels.data() + size_t(sourceRow) * size_t(source.width);
        uint8_t* out = target.pixels.data() + size_t(to.top + y) * size_t(target.width) +
                       size_t(to.left);
        for (int64_t x = 0; x < to.width; ++x) out[x] = in[columns[size_t(x)]];
    }
}

} // namespace

bool FitPicture(PaletteImage& image, int32_t width, int32_t height, ResizeMode mode,
                std::string& error) {
    if (image.width == width && image.height == height) return true;
    switch (mode) {
    case ResizeMode::kRefuse:
        error = std::to_string(image.width) + " x " + std::to_string(image.height) +
                " pixels, but the pages are " + std::to_string(width) + " x " +
                std::to_string(height) + " (--resize fit, fill or stretch makes it fit)";
        return false;
    case ResizeMode::kStretch: return true;
    case ResizeMode::kFit:
    case ResizeMode::kFill: break;
    }
    PaletteImage fitted;
    fitted.width = width;
    fitted.height = height;
    fitted.palette = image.palette;
    fitted.pixels.assign(size_t(width) * size_t(height), 0);
    const Area whole{0, 0, image.width, image.height};
    const Area page{0, 0, width, height};
    if (mode == ResizeMode::kFit)
        ScaleNearest(image, whole, fitted, CentredArea(width, height, image.width, image.height));
    else
        ScaleNearest(image, CentredArea(image.width, image.height, width, height), fitted, page);
    image = std::move(fitted);
    return true;
}

bool DecodePng(const std::string& path, SourcePicture& picture, std::string& error) {
    StdioFile file(path, false);
    if (!file.get()) {
        error = std::strerror(errno);
        return false;
    }
    PngErrorSink sink;
    ReadStructs structs;
    structs.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, OnPngError, OnPngWarning);
    if (structs.png) structs.info = png_create_info_struct(structs.png);
    if (!structs.info) {
        error = "out of memory";
        return false;
    }
    png_init_io(structs.png, file.get());

    struct stat status;
    const uint64_t fileBytes =
        fstat(fileno(file.get()), &status) == 0 && S_ISREG(status.st_mode) ? status.st_size : 0;
    DecodedPng decoded;
    // The picture's own buffer, when it has one, takes the samples.
    decoded.samples = std::move(picture.samples);
    switch (DecodeRows(structs.png, structs.info, fileBytes, decoded)) {
    case DecodeResult::kDone: break;
    case DecodeResult::kTooLarge:
        error = std::to_string(decoded.width) + " x " + std::to_string(decoded.height) +
                " pixels is larger than a FLIC page can be (65535 x 65535)";
        return false;
    case DecodeResult::kTooLittleData:
        error = "not a readable PNG image: the file is too short for " +
                std::to_string(decoded.width) + " x " + std::to_string(decoded.height) + " pixels";
        return false;
    case DecodeResult::kPngError:
        error = ReadFailure(sink, file.get());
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

bool ReadPng(const std::string& path, PaletteImage& image, std::string& error, bool dither) {
    SourcePicture picture;
    if (!DecodePng(path, picture, error)) return false;
    Colouring colouring;
    colouring.dither = dither;
    MadePage page;
    if (!MakePage(picture, colouring, page, error)) return false;
    image = std::move(page.image);
    return true;
}



bool WritePalettePng(const std::string& path, int32_t width, int32_t height,
                     const uint8_t* pixels, const uint8_t* palette, int32_t paletteEntries,
                     std::string& error, int transparentIndex) {
    std::vector<png_color> colours(static_cast<size_t>(paletteEntries));
    for (int32_t c = 0; c < paletteEntries; ++c)
        colours[size_t(c)] = {palette[3 * c], palette[3 * c + 1], palette[3 * c + 2]};
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y)
        rows[size_t(y)] = const_cast<png_bytep>(pixels + size_t(y) * size_t(width));

    StdioFile file(path, true);
    if (!file.get()) {
        error = std::strerror(errno);
        return false;
    }
    PngErrorSink sink;
    WriteStructs structs;
    structs.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, OnPngError, OnPngWarning);
    if (structs.png) structs.info = png_create_info_struct(structs.png);
    bool written = structs.info && EncodeRows(structs.png, structs.info, file.get(), width, height,
                                              rows.data(), colours.data(), paletteEntries,
                                              transparentIndex);
    if (!written) {
        error = structs.info ? std::string("cannot write PNG: ") + sink.message : "out of memory";
    } else if (!file.Finish()) {
        error = std::strerror(errno);
        written = false;
    }
    if (!written && path != "-") {
        file.Finish();
        std::remove(path.c_str());
    }
    return written;
}
