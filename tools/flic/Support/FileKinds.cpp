/*
 * Tells kinds of file apart from a buffer of leading bytes, keeping no state. Each test checks the
 * count before it reads, so a short buffer is refused instead of being read past its end. The PNG,
 * GIF and FLIC tests compare fixed bytes; the palette text and JSON tests also skip white space
 * and judge the first characters, so a match there does not prove the rest is well formed. The
 * size reader relies on the PNG and GIF tests.
 */
#include "flic/Support/FileKinds.h"

#include <cstddef>
#include <cstring>
#include <string_view>

#include "flic/Format.h"
#include "flic/Support/PngFile.h"

bool StartsAsFlic(const uint8_t* bytes, size_t count) {
    constexpr size_t at = offsetof(FlicHeader, magic);
    if (count < at + 2) return false;
    // Low byte first: 0x12 then 0xAF gives 0xAF12.
    const uint16_t magic = uint16_t(bytes[at] | bytes[at + 1] << 8);
    return magic == kMagicFli || magic == kMagicFlc;
}

bool StartsAsPng(const uint8_t* bytes, size_t count) {
    return count >= sizeof kPngSignature &&
           std::memcmp(bytes, kPngSignature, sizeof kPngSignature) == 0;
}

bool StartsAsGif(const uint8_t* bytes, size_t count) {
    return count >= 6 &&
           (std::memcmp(bytes, "GIF87a", 6) == 0 || std::memcmp(bytes, "GIF89a", 6) == 0);
}

namespace {

bool IsBlank(uint8_t byte) { return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n'; }

bool IsHexDigit(uint8_t byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f') ||
           (byte >= 'A' && byte <= 'F');
}

// The first of `count` bytes from `at` that is not white space.
size_t SkipBlanks(const uint8_t* bytes, size_t count, size_t at) {
    while (at < count && IsBlank(bytes[at])) ++at;
    return at;
}

} // namespace

bool StartsAsPaletteText(const uint8_t* bytes, size_t count) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), count);
    if (text.starts_with("GIMP Palette") || text.starts_with("JASC-PAL")) return true;
    // Bytes 4 to 7 hold the RIFF length and are not compared; 12 bytes are needed to reach the
    // form type.
    if (count >= 12 && text.starts_with("RIFF") && text.substr(8, 4) == "PAL ") return true;
    size_t at = SkipBlanks(bytes, count, 0);
    if (at < count && bytes[at] == '#') ++at;
    for (int digit = 0; digit < 6; ++digit, ++at)
        if (at >= count || !IsHexDigit(bytes[at])) return false;
    while (at < count && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\r')) ++at;
    // The six digits must stand alone on their line: "#FF8000" passes, while "FF80001" stops at
    // its seventh digit and fails.
    return at == count || bytes[at] == '\n';
}

bool StartsAsJson(const uint8_t* bytes, size_t count) {
    // Steps over a UTF-8 byte order mark.
    size_t at = count >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    at = SkipBlanks(bytes, count, at);
    if (at >= count || (bytes[at] != '{' && bytes[at] != '[')) return false;
    const bool object = bytes[at] == '{';
    at = SkipBlanks(bytes, count, at + 1);
    if (at >= count) return false;
    // An object goes on with a key's quote or its end, an array with a value's first character or
    // its end, so "[Palette]" is refused at 'P'.
    const std::string_view follows = object ? "\"}" : "{[\"]-0123456789tfn";
    return follows.find(char(bytes[at])) != std::string_view::npos;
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
    // Here width and height are left as the caller set them.
    return false;
}
