#include "flic/Outputs/PngOutput.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "flic/Support/PngFile.h"

namespace {

// The palette a PNG carries and how the picture's indices map to it.
struct PngEntries {
    uint8_t index[256] = {};   // for each entry the pixels use, its PNG entry
    uint8_t colours[768] = {}; // red, green, blue of each PNG entry
    int count = 0;
    int transparent = -1; // the PNG entry that is transparent, or -1
    int bitDepth = 8;
};

uint64_t LoadWord(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

void StoreWord(uint8_t* bytes, uint64_t word) { std::memcpy(bytes, &word, sizeof word); }

constexpr uint64_t kLowSevenBits = 0x7F7F7F7F7F7F7F7Full;
constexpr uint64_t kTopBits = ~kLowSevenBits;
constexpr uint64_t kEveryByte = 0x0101010101010101ull;

// Whether the eight bytes of `word` are all one value: the runs that pages
// are mostly made of, which the loops below take eight pixels at a time.
bool OneByteRepeated(uint64_t word) { return word == (word & 0xFF) * kEveryByte; }

// How many of the eight bytes of `word` are not 0: adding 0x7F to a byte's
// low seven bits and or-ing the byte in sets its top bit just then, and no
// carry crosses into the next byte; the multiplication adds the eight top
// bits up in the highest byte.
int NonZeroBytes(uint64_t word) {
    const uint64_t nonZero = (((word & kLowSevenBits) + kLowSevenBits) | word) & kTopBits;
    return int(((nonZero >> 7) * kEveryByte) >> 56);
}

// Which palette entries the pixels name.
void FindUsedEntries(const uint8_t* pixels, size_t count, bool used[256]) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint64_t word = LoadWord(pixels + i);
        if (OneByteRepeated(word)) {
            used[word & 0xFF] = true;
        } else {
            for (size_t k = i; k < i + 8; ++k) used[pixels[k]] = true;
        }
    }
    for (; i < count; ++i) used[pixels[i]] = true;
}

// The fewest bits a pixel (1, 2, 4 or 8) that number `entries` entries.
int BitDepthFor(int entries) { return entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8; }

// The PNG palette of a picture whose pixels name the entries `used` of
// `palette`. False, with the first such entry in `outside`, when a pixel
// names an entry past the palette.
bool ChooseEntries(const bool used[256], const uint8_t* palette, int32_t paletteEntries,
                   int transparentIndex, PngPalette layout, PngEntries& png, int& outside) {
    for (int entry = paletteEntries; entry < 256; ++entry)
        if (used[entry]) {
            outside = entry;
            return false;
        }
    if (layout == PngPalette::kAsGiven) {
        png.count = paletteEntries;
        for (int entry = 0; entry < paletteEntries; ++entry) png.index[entry] = uint8_t(entry);
        std::memcpy(png.colours, palette, size_t(3 * paletteEntries));
        png.transparent = transparentIndex < paletteEntries ? transparentIndex : -1;
        png.bitDepth = BitDepthFor(png.count);
        return true;
    }
    // One PNG entry for each colour shown, in the order of the entries; the
    // transparent entry is a colour of its own, whatever its red, green and
    // blue.
    uint32_t colourOf[256];
    for (int entry = 0; entry < paletteEntries; ++entry) {
        if (!used[entry]) continue;
        const uint8_t* rgb = palette + 3 * entry;
        const uint32_t colour = entry == transparentIndex
                                    ? 1u << 24
                                    : uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
        int same = 0;
        while (same < png.count && colourOf[same] != colour) ++same;
        if (same == png.count) {
            colourOf[same] = colour;
            std::memcpy(png.colours + 3 * same, rgb, 3);
            if (entry == transparentIndex) png.transparent = same;
            ++png.count;
        }
        png.index[entry] = uint8_t(same);
    }
    png.bitDepth = BitDepthFor(png.count);
    return true;
}

// One row of PNG indices at `bitDepth` bits a pixel, the first pixel in the
// high bits of the first byte; the last byte's unused low bits are 0.
void PackRow(const uint8_t* pixels, int32_t width, const uint8_t* pngIndex, int bitDepth,
             uint8_t* packed) {
    if (bitDepth == 8) {
        int32_t x = 0;
        for (; x + 8 <= width; x += 8) {
            const uint64_t word = LoadWord(pixels + x);
            if (OneByteRepeated(word)) {
                StoreWord(packed + x, pngIndex[word & 0xFF] * kEveryByte);
            } else {
                for (int32_t k = x; k < x + 8; ++k) packed[k] = pngIndex[pixels[k]];
            }
        }
        for (; x < width; ++x) packed[x] = pngIndex[pixels[x]];
        return;
    }
    const int perByte = 8 / bitDepth;
    unsigned byte = 0;
    int held = 0;
    for (int32_t x = 0; x < width; ++x) {
        byte = byte << bitDepth | pngIndex[pixels[x]];
        if (++held == perByte) {
            *packed++ = uint8_t(byte);
            byte = 0;
            held = 0;
        }
    }
    if (held > 0) *packed = uint8_t(byte << (bitDepth * (perByte - held)));
}

// How many runs of equal bytes `bytes` holds, eight bytes a step.
size_t Runs(const uint8_t* bytes, size_t count) {
    if (count == 0) return 0;
    size_t runs = 1, i = 1;
    for (; i + 8 <= count; i += 8)
        runs += size_t(NonZeroBytes(LoadWord(bytes + i) ^ LoadWord(bytes + i - 1)));
    for (; i < count; ++i) runs += bytes[i] != bytes[i - 1];
    return runs;
}

// `difference` = `row` - `above`, byte by byte (modulo 256), eight bytes a
// step: the top bits are subtracted apart, so that no borrow crosses bytes.
void SubtractRow(const uint8_t* row, const uint8_t* above, uint8_t* difference, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint64_t a = LoadWord(row + i), b = LoadWord(above + i);
        StoreWord(difference + i, ((a | kTopBits) - (b & kLowSevenBits)) ^ ((a ^ ~b) & kTopBits));
    }
    for (; i < count; ++i) difference[i] = uint8_t(row[i] - above[i]);
}

constexpr uint8_t kFilterNone = 0;
constexpr uint8_t kFilterUp = 2;

// The image data before compression: each row's filter type, then the row.
// A row goes as it stands (palette indices are no quantities that the
// arithmetic filters could predict) unless it mostly repeats the row above:
// then as its difference from that row (Up), whose runs of zeros deflate
// codes in fewer bits than the matches that reach a row back. Null when
// there is no memory for it.
std::unique_ptr<uint8_t[]> FilteredRows(const uint8_t* pixels, int32_t width, int32_t height,
                                        const PngEntries& png, size_t rowBytes) {
    const size_t stride = rowBytes + 1;
    std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[stride * size_t(height)]);
    std::unique_ptr<uint8_t[]> difference(new (std::nothrow) uint8_t[rowBytes]);
    if (!rows || !difference) return nullptr;
    size_t runsAsTheyStand = 0, runsOfDifferences = 0;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* out = rows.get() + size_t(y) * stride;
        out[0] = kFilterNone;
        PackRow(pixels + size_t(y) * size_t(width), width, png.index, png.bitDepth, out + 1);
        const size_t runs = Runs(out + 1, rowBytes);
        runsAsTheyStand += runs;
        if (y == 0) {
            runsOfDifferences += runs;
            continue;
        }
        SubtractRow(out + 1, out + 1 - stride, difference.get(), rowBytes);
        runsOfDifferences += Runs(difference.get(), rowBytes);
    }
    if (2 * runsOfDifferences < runsAsTheyStand)
        for (int32_t y = height - 1; y > 0; --y) {
            uint8_t* out = rows.get() + size_t(y) * stride;
            out[0] = kFilterUp;
            SubtractRow(out + 1, out + 1 - stride, out + 1, rowBytes);
        }
    return rows;
}

void PutBigEndian(uint8_t* at, uint32_t value) {
    at[0] = uint8_t(value >> 24);
    at[1] = uint8_t(value >> 16);
    at[2] = uint8_t(value >> 8);
    at[3] = uint8_t(value);
}

// Writes one chunk: its length, type, data and the CRC of type and data.
bool WriteChunk(FILE* file, const char* type, const uint8_t* data, size_t size) {
    uint8_t head[8];
    PutBigEndian(head, uint32_t(size));
    std::memcpy(head + 4, type, 4);
    // libdeflate_crc32 given no data returns the CRC's starting value, as
    // zlib's crc32 does, not the one it was passed.
    uint32_t sum = libdeflate_crc32(0, head + 4, 4);
    if (size > 0) sum = libdeflate_crc32(sum, data, size);
    uint8_t crc[4];
    PutBigEndian(crc, sum);
    return std::fwrite(head, 1, 8, file) == 8 &&
           (size == 0 || std::fwrite(data, 1, size, file) == size) &&
           std::fwrite(crc, 1, 4, file) == 4;
}

// A chunk holds at most 2^31 - 1 bytes; the image data is split well below.
constexpr size_t kMostImageDataInAChunk = size_t(1) << 30;

// The deflate effort for image data of `size` bytes: libdeflate's levels
// run from 1 (fastest) to 12 (smallest). Sprites and icons get the smallest
// encoding, which costs little at their size; pages the levels that are
// still faster than zlib's default on the long runs and repeated rows of
// animations, and smaller.
int CompressionLevel(size_t size) {
    if (size <= 16384) return 12;
    if (size <= 262144) return 7;
    return 6;
}

struct CompressorDeleter {
    void operator()(libdeflate_compressor* compressor) const {
        libdeflate_free_compressor(compressor);
    }
};

// The image data deflated as one zlib stream, its size in `size`; null when
// there is no memory for it.
std::unique_ptr<uint8_t[]> Compress(const uint8_t* data, size_t dataSize, size_t& size) {
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(CompressionLevel(dataSize)));
    if (!compressor) return nullptr;
    const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), dataSize);
    // Left uninitialised: only the memory pages that the compressed data
    // reaches are ever touched.
    std::unique_ptr<uint8_t[]> compressed(new (std::nothrow) uint8_t[bound]);
    if (!compressed) return nullptr;
    size = libdeflate_zlib_compress(compressor.get(), data, dataSize, compressed.get(), bound);
    // The bound always suffices.
    if (size == 0) return nullptr;
    return compressed;
}

// Signature, header, palette, transparency, image data, end. False, with
// the reason in `error`, when memory runs out or the file cannot be written.
bool WritePng(FILE* file, int32_t width, int32_t height, const uint8_t* pixels,
              const PngEntries& png, std::string& error) {
    const size_t rowBytes = (size_t(width) * size_t(png.bitDepth) + 7) / 8;
    size_t compressedSize = 0;
    std::unique_ptr<uint8_t[]> compressed;
    if (std::unique_ptr<uint8_t[]> filtered = FilteredRows(pixels, width, height, png, rowBytes))
        compressed = Compress(filtered.get(), (rowBytes + 1) * size_t(height), compressedSize);
    if (!compressed) {
        error = "out of memory";
        return false;
    }

    uint8_t header[13];
    PutBigEndian(header, uint32_t(width));
    PutBigEndian(header + 4, uint32_t(height));
    header[8] = uint8_t(png.bitDepth);
    header[9] = 3; // palette colour
    header[10] = header[11] = header[12] = 0; // deflate, adaptive filters, not interlaced
    // The entries up to the transparent one get an alpha; the rest are opaque.
    uint8_t alpha[256];
    std::memset(alpha, 255, sizeof alpha);
    if (png.transparent >= 0) alpha[png.transparent] = 0;
    bool written = std::fwrite(kPngSignature, 1, sizeof kPngSignature, file) == sizeof kPngSignature &&
                   WriteChunk(file, "IHDR", header, sizeof header) &&
                   WriteChunk(file, "PLTE", png.colours, size_t(3 * png.count)) &&
                   (png.transparent < 0 ||
                    WriteChunk(file, "tRNS", alpha, size_t(png.transparent + 1)));
    for (size_t at = 0; written && at < compressedSize; at += kMostImageDataInAChunk)
        written = WriteChunk(file, "IDAT", compressed.get() + at,
                             std::min(kMostImageDataInAChunk, compressedSize - at));
    if (!written || !WriteChunk(file, "IEND", nullptr, 0)) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

bool WritePalettePng(const std::string& path, int32_t width, int32_t height,
                     const uint8_t* pixels, const uint8_t* palette, int32_t paletteEntries,
                     std::string& error, int transparentIndex, PngPalette layout) {
    if (width <= 0 || height <= 0 || paletteEntries < 1 || paletteEntries > 256) {
        error = "a palette PNG has at least one pixel and 1 to 256 colours";
        return false;
    }
    bool used[256] = {};
    FindUsedEntries(pixels, size_t(width) * size_t(height), used);
    PngEntries png;
    int outside = 0;
    if (!ChooseEntries(used, palette, paletteEntries, transparentIndex, layout, png, outside)) {
        error = "a pixel names palette entry " + std::to_string(outside) + " of " +
                std::to_string(paletteEntries);
        return false;
    }
    StdioFile file(path, true);
    if (!file.get()) {
        error = std::strerror(errno);
        return false;
    }
    bool written = WritePng(file.get(), width, height, pixels, png, error);
    if (written && !file.Finish()) {
        error = std::strerror(errno);
        written = false;
    }
    if (!written && path != "-") {
        file.Finish();
        std::remove(path.c_str());
    }
    return written;
}
