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
