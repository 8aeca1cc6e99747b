/*
 * Builds the JSON text by joining strings in one pass over the cells, then adds the meta object.
 * Names go through JsonString, numbers are written directly.
 */
#include "flic/Outputs/SheetData.h"

#include "flic/Support/Version.h"
#include "flic/Support/Text.h"

namespace {

std::string Size(uint32_t width, uint32_t height) {
    return "{\"w\": " + std::to_string(width) + ", \"h\": " + std::to_string(height) + "}";
}

} // namespace

std::string SheetJson(const SheetDescription& sheet) {
    std::string json = "{\"frames\": [\n";
    for (size_t i = 0; i < sheet.cells.size(); ++i) {
        const SheetCell& cell = sheet.cells[i];
        const std::string place = "\"x\": " + std::to_string(cell.x) +
                                  ", \"y\": " + std::to_string(cell.y) + ", ";
        // The uses of substr(1) drop the opening brace, so that the size continues an object
        // already begun with x and y: {"w": 64, "h": 48} becomes "w": 64, "h": 48}, which also
        // closes that object.
        const std::string size = Size(uint32_t(cell.width), uint32_t(cell.height));
        // Cells are never rotated or trimmed: each is the whole page.
        json += "  {\"filename\": " + JsonString(cell.filename) + ", \"frame\": {" + place +
                size.substr(1) + ", \"rotated\": false, \"trimmed\": false, " +
                "\"spriteSourceSize\": {\"x\": 0, \"y\": 0, " + size.substr(1) +
                ", \"sourceSize\": " + size + ", \"duration\": " +
                std::to_string(cell.durationMs) + "}" +
                (i + 1 < sheet.cells.size() ? ",\n" : "\n");
    }
    // The tag's range includes its end: 12 cells run from 0 to 11. With no cells, size() - 1 would
    // wrap around to a huge number.
    const std::string last = std::to_string(sheet.cells.empty() ? 0 : sheet.cells.size() - 1);
    json += "], \"meta\": {\"app\": \"flic\", \"version\": \"" + std::string(kVersionNumber) + "\"" +
            ", \"image\": " + JsonString(sheet.image) + ", \"format\": " +
            JsonString(sheet.format) + ", \"size\": " + Size(sheet.width, sheet.height) +
            ", \"scale\": \"" + std::to_string(sheet.scale) + "\", \"frameTags\": [{\"name\": " +
            JsonString(sheet.animation) + ", \"from\": 0, \"to\": " + last +
            ", \"direction\": \"forward\"}], \"layers\": [], \"slices\": []}}\n";
    return json;
}
