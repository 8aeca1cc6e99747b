// Fixtures shared by the writer and decoder tests: a get-row host over a
// kernel bitmap, a kernel file in a temporary folder, bitmaps of given
// pixels, and decoding a written body back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FlicTool/Encoders.h"
#include "support/TestSupport.h"

namespace writertest {

using flictest::Bytes;
using flictest::TestImage;

// A picture behind a SaveRequest whose get-row callback copies rows out of
// a kernel bitmap. The begin record comes first so that the callback finds
// the host from the record it is handed.
struct RowHost {
    SaveBeginRecord beginRecord{};
    BitmapRecord image{};
    BitmapRecord requestBitmap{};
    SaveRequest request{};
    std::vector<int32_t> rowsAsked;
    int32_t failAt = -1; // the get-row call (from 0) that fails
    int32_t failure = 0;

    explicit RowHost(const TestImage& picture, int32_t view = kViewTopDown) {
        image = flictest::MakeTestBitmap(picture, view);
        requestBitmap = image;
        requestBitmap.pixels = nullptr;
        requestBitmap.flags = 0;
        beginRecord.recordSize = sizeof beginRecord;
        std::memcpy(beginRecord.palette, image.palette, sizeof beginRecord.palette);
        request.bitmap = &requestBitmap;
        request.bitsPerPixel = 8;
        request.format = kFormatFlc;
        request.getRow = GetRow;
    }
    ~RowHost() { flictest::FreeTestBitmap(image); }
    RowHost(const RowHost&) = delete;
    RowHost& operator=(const RowHost&) = delete;

    static int32_t GetRow(BitmapRecord*, BitmapRecord* bitmap, uint8_t* buffer, int32_t row,
                          int32_t, uint32_t, int32_t, int32_t, SaveBeginRecord* record) {
        auto* host = reinterpret_cast<RowHost*>(record);
        int32_t call = int32_t(host->rowsAsked.size());
        host->rowsAsked.push_back(row);
        if (call == host->failAt) return host->failure;
        int32_t copied = kernBitmapGetRow(bitmap, buffer, row, bitmap->bytesPerLine);
        return copied == bitmap->bytesPerLine ? 1 : -7;
    }
};

// The host's picture behind a RowHost as a writer takes it: through get-row,
// or from `bitmap` (the image at the file's size) when given.
inline PageRows RowsOf(RowHost& host, const BitmapRecord* bitmap = nullptr) {
    return PageRows{bitmap, &host.request, &host.image, &host.beginRecord};
}

// Decodes the body that runs from the file's position to its end with
// `decode`, through a body reader as the frame player lends chunk bodies.
template <typename Decode>
int32_t DecodeRestOfFile(int32_t handle, Decode decode) {
    const int64_t at = kernFileSeek(handle, 0, kKernSeekCurrent);
    const int64_t end = kernFileSeek(handle, 0, kKernSeekEnd);
    kernFileSeek(handle, at, kKernSeekSet);
    BodyReader body;
    OpenBody(&body, handle, uint64_t(end > at ? end - at : 0));
    return decode(&body);
}

// A kernel file handle on a fresh file, closed at the end of the scope.
struct KernelFile {
    flictest::TempDir dir;
    std::string path = dir.Path("body.bin");
    int32_t handle =
        kernFileOpen(path.c_str(), kKernOpenReadWrite | kKernOpenCreate, kKernPermitWrite);
    KernelFile() { EXPECT_GE(handle, 0); }
    ~KernelFile() {
        if (handle >= 0) kernFileClose(handle);
    }
    KernelFile(const KernelFile&) = delete;
    KernelFile& operator=(const KernelFile&) = delete;
    Bytes Contents() {
        int64_t at = kernFileSeek(handle, 0, kKernSeekCurrent);
        int64_t length = kernFileSeek(handle, 0, kKernSeekEnd);
        Bytes bytes(size_t(length > 0 ? length : 0));
        kernFileSeek(handle, 0, kKernSeekSet);
        if (!bytes.empty()) {
            EXPECT_EQ(kernFileRead(handle, bytes.data(), length), length);
        }
        kernFileSeek(handle, at, kKernSeekSet);
        return bytes;
    }
    void Rewind(int64_t offset = 0) { kernFileSeek(handle, offset, kKernSeekSet); }
};

// An 8-bit kernel bitmap of width × height holding `pixels` (top row first).
inline BitmapRecord PixelBitmap(int32_t width, int32_t height, const Bytes& pixels) {
    TestImage picture;
    picture.width = width;
    picture.height = height;
    picture.pixels = pixels;
    return flictest::MakeTestBitmap(picture);
}

inline Bytes BitmapPixels(const BitmapRecord& bitmap) {
    Bytes pixels(size_t(bitmap.width) * size_t(bitmap.height));
    for (int32_t y = 0; y < bitmap.height; ++y)
        EXPECT_EQ(
            kernBitmapGetRow(&bitmap, pixels.data() + size_t(y) * bitmap.width, y, bitmap.width),
            bitmap.width);
    return pixels;
}

inline FlicHeader HeaderOfSize(int32_t width, int32_t height) {
    FlicHeader header{};
    header.magic = kMagicFlc;
    header.width = uint16_t(width);
    header.height = uint16_t(height);
    header.depth = 8;
    return header;
}

// Random bytes from a small generator, so failures reproduce.
struct Random {
    uint32_t state;
    explicit Random(uint32_t seed) : state(seed * 2654435761u + 1u) {}
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    uint32_t Below(uint32_t bound) { return Next() % bound; }
};

// The 64-bit FNV-1a hash of `bytes`: a short stand-in for a whole file.
inline uint64_t Fnv1a(const Bytes& bytes, uint64_t hash = 1469598103934665603ull) {
    for (uint8_t byte : bytes) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace writertest
