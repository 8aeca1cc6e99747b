#include "flic/Support/FileKinds.h"

#include <cstring>

bool StartsAsFlic(const uint8_t* bytes, size_t count) {
    return count >= 6 && bytes[5] == 0xAF && (bytes[4] == 0x11 || bytes[4] == 0x12);
}

bool StartsAsPng(const uint8_t* bytes, size_t count) {
    return count >= 8 && std::memcmp(bytes, "\x89PNG\r\n\x1a\n", 8) == 0;
}

bool StartsAsGif(const uint8_t* bytes, size_t count) {
    return count >= 6 &&
           (std::memcmp(bytes, "GIF87a", 6) == 0 || std::memcmp(bytes, "GIF89a", 6) == 0);
}
