#include "flic/Outputs/PaletteOutput.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "flic/FileSafety/OutputFile.h"
#include "flic/Outputs/PngPicture.h"

namespace {

constexpr int kEntries = 256;
// A palette PNG holds its entries as a square of pixels, 16 a row.
constexpr int kSwatchesAcross = 16;

std::string Text(const char* format, int a, int b, int c, int d = 0) {
    char line[64];
    std::snprintf(line, sizeof line, format, a, b, c, d);
    return line;
}

// The file's bytes for the text and table kinds.
std::vector<uint8_t> PaletteBytes(PaletteFormat format, const uint8_t* palette,
                                  const std::string& title) {
    std::string text;
    switch (format) {
    case PaletteFormat::kGimp:
        // GIMP's own layout: a colour a line, red, green and blue in columns
        // of three, then the colour's name.
        text = "GIMP Palette\nName: " + title + "\nColumns: 16\n#\n";
        for (int c = 0; c < kEntries; ++c)
            text += Text("%3d %3d %3d\tIndex %d\n", palette[3 * c], palette[3 * c + 1],
                         palette[3 * c + 2], c);
        break;
    case PaletteFormat::kJasc:
        // Paint Shop Pro wrote these on Windows, with its line ends.
        text = "JASC-PAL\r\n0100\r\n256\r\n";
        for (int c = 0; c < kEntries; ++c)
            text += Text("%d %d %d\r\n", palette[3 * c], palette[3 * c + 1], palette[3 * c + 2]);
        break;
    case PaletteFormat::kHex:
        for (int c = 0; c < kEntries; ++c)
            text += Text("%02x%02x%02x\n", palette[3 * c], palette[3 * c + 1], palette[3 * c + 2]);
        break;
    case PaletteFormat::kAct: return std::vector<uint8_t>(palette, palette + 3 * kEntries);
    case PaletteFormat::kPng: break;
    }
    return std::vector<uint8_t>(text.begin(), text.end());
}

} // namespace

std::optional<PaletteFormat> PaletteFormatOf(const std::string& path) {
    std::string ending = std::filesystem::path(path).extension().string();
    for (char& c : ending) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ending == ".gpl") return PaletteFormat::kGimp;
    if (ending == ".pal") return PaletteFormat::kJasc;
    if (ending == ".act") return PaletteFormat::kAct;
    if (ending == ".hex") return PaletteFormat::kHex;
    if (ending == ".png") return PaletteFormat::kPng;
    return std::nullopt;
}

bool WritePaletteFile(const std::string& output, PaletteFormat format, const uint8_t* palette,
                      const std::string& title, std::string& error) {
    if (format == PaletteFormat::kPng) {
        std::vector<uint8_t> swatches(kEntries);
        for (int c = 0; c < kEntries; ++c) swatches[size_t(c)] = uint8_t(c);
        // Every entry, duplicates too, at its own index: PNG output would
        // otherwise keep only the colours shown, once each.
        return WritePngOutput(output, kSwatchesAcross, kEntries / kSwatchesAcross,
                              swatches.data(), palette, kEntries, error, -1,
                              PngPalette::kAsGiven);
    }
    const std::vector<uint8_t> bytes = PaletteBytes(format, palette, title);
    TempFile file;
    return CreateOutputFile(output, file, error) && file.Append(bytes.data(), bytes.size(), error) &&
           DeliverOutputFile(file, output, true, error);
}
