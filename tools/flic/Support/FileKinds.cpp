#include "flic/Support/FileKinds.h"

#include <cstddef>
#include <cstring>

#include "flic/Format.h"

bool StartsAsFlic(const uint8_t* bytes, size_t count) {
    constexpr size_t at = offsetof(FlicHeader, magic);
    if (count < at + 2) return false;
    const uint16_t magic = uint16_t(bytes[at] | bytes[at + 1] << 8);
    return magic == kMagicFli || magic == kMagicFlc;
}

bool StartsAsPng(const uint8_t* bytes, size_t count) {
    return count >= 8 && std::memcmp(bytes, "\x89PNG\r\n\x1a\n", 8) == 0;
}

bool StartsAsGif(const uint8_t* bytes, size_t count) {
    return count >= 6 &&
           (std::memcmp(bytes, "GIF87a", 6) == 0 || std::memcmp(bytes, "GIF89a", 6) == 0);
}

bool PictureSizeAtStart(const uint8_t* bytes, size_t count, uint32_t& width, uint32_t& height) {
    // A PNG: the signature, then the IHDR chunk's length and type, then
    // width and height, big-endian.
    if (StartsAsPng(bytes, count) && count >= 24 && std::memcmp(bytes + 12, "IHDR", 4) == 0) {
        auto big32 = [&](size_t at) {
            return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
                   uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
        };
        width = big32(16);
        height = big32(20);
        return true;
    }
    // A GIF: the signature, then the screen's width and height, little-endian.
    if (StartsAsGif(bytes, count) && count >= 10) {
        width = uint32_t(bytes[6]) | uint32_t(bytes[7]) << 8;
        height = uint32_t(bytes[8]) | uint32_t(bytes[9]) << 8;
        return true;
    }
    return false;
}
