// The data file of a sprite sheet: the JSON that Aseprite and TexturePacker
// write in their "json-array" form, which game engines' importers (Phaser's
// atlas and Aseprite loaders, Godot's and Unity's sprite-sheet importers)
// read as it is: a `frames` array, a cell each in the sheet's order, and a
// `meta` object with the picture's name, format, size and scale.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SheetCell {
    std::string filename; // the cell's name: "clip 5"
    int32_t x = 0;        // where it lies in the sheet, in the sheet's pixels
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t durationMs = 0;
};

struct SheetDescription {
    std::vector<SheetCell> cells;
    std::string image;  // the sheet picture's file name
    std::string format; // "I8" (palette), "RGB888" or "RGBA8888"
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t scale = 1;
    std::string animation; // the name of the one frame tag, which runs over every cell
};

// The JSON text, ending with a line break.
std::string SheetJson(const SheetDescription& sheet);
