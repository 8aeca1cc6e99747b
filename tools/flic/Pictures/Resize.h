// Pictures of another size than the file's pages, made to fit as --resize
// says.
#pragma once

#include <cstdint>
#include <string>

#include "flic/Support/PaletteImage.h"

// What a picture whose size differs from the file's becomes.
enum class ResizeMode {
    kRefuse,  // nothing: the picture is refused
    kFit,     // scaled to fit inside, aspect kept, the rest colour 0
    kFill,    // scaled to cover, aspect kept, the overhang cut off evenly
    kStretch, // scaled to the file's size each way (by the module)
};

// Makes `image` `width` x `height` as `mode` says: fit and fill scale it
// here (nearest neighbour); stretch leaves it to the module, which scales a
// page to the file's size. False, with a reason naming both sizes in
// `error`, when the sizes differ and `mode` is kRefuse.
bool FitPicture(PaletteImage& image, int32_t width, int32_t height, ResizeMode mode,
                std::string& error);
