#include "flic/Pictures/PaletteFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "flic/Pictures/Picture.h"
#include "flic/Pictures/PngInput.h"

namespace {

// No palette file is larger than a PNG of 256 colours needs to be; a
// larger file is not read whole.
constexpr std::streamsize kLargestTextPalette = 1 << 20;

constexpr const char* kNotAPalette =
    "not a palette file (a palette PNG, a GIMP .gpl, a JASC or RIFF .pal, a 768-byte .act, or "
    "a Lospec .hex)";

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

uint32_t Little32(const std::string& bytes, size_t at) {
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}

// Adds one colour; false (with the reason) past 256 of them.
bool AddColour(std::vector<uint8_t>& palette, int& count, long r, long g, long b,
               std::string& error) {
    if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255) {
        error = "a colour of the palette is not red, green and blue from 0 to 255";
        return false;
    }
    if (count == 256) {
        error = "holds more than 256 colours, the most a FLIC palette has";
        return false;
    }
    palette[size_t(3 * count)] = uint8_t(r);
    palette[size_t(3 * count + 1)] = uint8_t(g);
    palette[size_t(3 * count + 2)] = uint8_t(b);
    ++count;
    return true;
}

// GIMP: "GIMP Palette", then "Name:" and "Columns:" lines, comments (#) and
// one "red green blue [name]" line a colour.
bool ReadGimp(const std::string& text, std::vector<uint8_t>& palette, int& count,
              std::string& error) {
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#' || StartsWith(line, "Name:") ||
            StartsWith(line, "Columns:"))
            continue;
        std::istringstream fields(line);
        long r = -1, g = -1, b = -1;
        if (!(fields >> r >> g >> b)) {
            error = "a line of the GIMP palette is not a colour: '" + line + "'";
            return false;
        }
        if (!AddColour(palette, count, r, g, b, error)) return false;
    }
    return true;
}

// JASC: "JASC-PAL", "0100", the count, then one "red green blue" line a colour.
bool ReadJasc(const std::string& text, std::vector<uint8_t>& palette, int& count,
              std::string& error) {
    std::istringstream fields(text);
    std::string magic, version;
    long entries = -1;
    if (!(fields >> magic >> version >> entries) || entries < 1 || entries > 256) {
        error = "a JASC palette whose header does not give 1 to 256 colours";
        return false;
    }
    for (long c = 0; c < entries; ++c) {
        long r = -1, g = -1, b = -1;
        if (!(fields >> r >> g >> b)) {
            error = "the JASC palette holds " + std::to_string(c) + " of its " +
                    std::to_string(entries) + " colours";
            return false;
        }
        if (!AddColour(palette, count, r, g, b, error)) return false;
    }
    return true;
}

// Microsoft: a RIFF "PAL " form whose "data" chunk is a LOGPALETTE: version
// (0x0300), count, then red, green, blue and flags for each entry.
bool ReadRiff(const std::string& bytes, std::vector<uint8_t>& palette, int& count,
              std::string& error) {
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t length = Little32(bytes, at + 4);
        if (bytes.compare(at, 4, "data") == 0) {
            if (length < 4 || at + 8 + length > bytes.size()) break;
            const size_t body = at + 8;
            const size_t entries = uint8_t(bytes[body + 2]) | size_t(uint8_t(bytes[body + 3])) << 8;
            if (entries < 1 || entries > 256 || 4 + 4 * entries > length) break;
            for (size_t c = 0; c < entries; ++c) {
                const size_t entry = body + 4 + 4 * c;
                if (!AddColour(palette, count, uint8_t(bytes[entry]), uint8_t(bytes[entry + 1]),
                               uint8_t(bytes[entry + 2]), error))
                    return false;
            }
            return true;
        }
        // Summed in size_t: in 32 bits a length near 4 GiB wraps the step
        // to nothing, and the walk would never end.
        at += 8 + size_t(length) + (length & 1);
    }
    error = "a RIFF palette without a readable data chunk of 1 to 256 colours";
    return false;
}

// One line of a Lospec palette: "RRGGBB", or "#RRGGBB", spaces and a
// carriage return around it allowed. False when it is no colour.
bool ReadHexLine(std::string line, long& r, long& g, long& b) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    line.erase(0, start == std::string::npos ? line.size() : start);
    if (!line.empty() && line[0] == '#') line.erase(0, 1);
    if (line.size() != 6 || line.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    const unsigned long value = std::stoul(line, nullptr, 16);
    r = long(value >> 16);
    g = long(value >> 8 & 0xFF);
    b = long(value & 0xFF);
    return true;
}

bool IsBlank(const std::string& line) {
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

// Lospec: one colour a line, as six hexadecimal digits, blank lines
// passed over. Whether `text` holds such lines only (and at least one), and
// whether its first line that is not blank is one.
void LookAtHex(const std::string& text, bool& whole, bool& starts) {
    std::istringstream lines(text);
    std::string line;
    bool first = true;
    long r, g, b;
    whole = false;
    starts = false;
    while (std::getline(lines, line)) {
        if (IsBlank(line)) continue;
        const bool colour = ReadHexLine(line, r, g, b);
        if (first) starts = colour;
        first = false;
        if (!colour) return;
    }
    whole = !first;
}

bool ReadHex(const std::string& text, std::vector<uint8_t>& palette, int& count,
             std::string& error) {
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        if (IsBlank(line)) continue;
        long r = -1, g = -1, b = -1;
        if (!ReadHexLine(line, r, g, b)) {
            error = "line " + std::to_string(number) + " of the hex palette is not RRGGBB: '" +
                    line + "'";
            return false;
        }
        if (!AddColour(palette, count, r, g, b, error)) return false;
    }
    return true;
}

} // namespace

bool ReadPaletteFile(const std::string& path, std::vector<uint8_t>& palette, int& count,
                     std::string& error) {
    palette.assign(768, 0);
    count = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    std::string bytes;
    bytes.resize(size_t(kLargestTextPalette) + 1);
    file.read(bytes.data(), kLargestTextPalette + 1);
    bytes.resize(size_t(file.gcount()));
    if (file.bad()) {
        error = std::strerror(errno);
        return false;
    }

    if (StartsWith(bytes, "\x89PNG")) {
        SourcePicture picture;
        if (!DecodePng(path, picture, error)) return false;
        if (picture.channels != 1 || picture.paletteCount < 1) {
            error = "is not a palette PNG, so it holds no palette";
            return false;
        }
        palette = picture.palette;
        count = picture.paletteCount;
        return true;
    }
    if (bytes.size() > size_t(kLargestTextPalette)) {
        error = kNotAPalette;
        return false;
    }
    bool read = false;
    // A file of hexadecimal colour lines could have the length of an Adobe
    // table; one whose lines are all colours is a Lospec palette.
    bool hexWhole = false, hexStarts = false;
    LookAtHex(bytes, hexWhole, hexStarts);
    if (StartsWith(bytes, "GIMP Palette")) {
        read = ReadGimp(bytes, palette, count, error);
    } else if (StartsWith(bytes, "JASC-PAL")) {
        read = ReadJasc(bytes, palette, count, error);
    } else if (bytes.size() >= 12 && StartsWith(bytes, "RIFF") &&
               bytes.compare(8, 4, "PAL ") == 0) {
        read = ReadRiff(bytes, palette, count, error);
    } else if (hexWhole) {
        read = ReadHex(bytes, palette, count, error);
    } else if (bytes.size() == 768 || bytes.size() == 772) {
        // An Adobe table: 256 colours, or as many as its count says.
        int entries = 256;
        if (bytes.size() == 772) {
            int given = uint8_t(bytes[768]) << 8 | uint8_t(bytes[769]);
            if (given >= 1 && given <= 256) entries = given;
        }
        for (int c = 0; c < entries; ++c)
            AddColour(palette, count, uint8_t(bytes[size_t(3 * c)]),
                      uint8_t(bytes[size_t(3 * c + 1)]), uint8_t(bytes[size_t(3 * c + 2)]), error);
        read = true;
    } else if (hexStarts) {
        read = ReadHex(bytes, palette, count, error); // says which line is no colour
    } else {
        error = kNotAPalette;
    }
    if (read && count == 0) {
        error = "the palette holds no colour";
        read = false;
    }
    return read;
}
