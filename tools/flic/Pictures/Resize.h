// Pictures of another size than the file's pages, made to fit as --resize
// says, before they get their colours: true-colour pictures are resampled
// (area averaging in linear light when they shrink, Lanczos when they
// grow, through libswscale), palette pictures keep their indices, the
// nearest pixel's.
#pragma once

#include <cstdint>
#include <string>

#include "flic/Pictures/Picture.h"

// What a picture whose size differs from the file's becomes.
enum class ResizeMode {
    kRefuse,  // nothing: the picture is refused
    kFit,     // scaled to fit inside, aspect kept, the rest the background colour
    kFill,    // scaled to cover, aspect kept, the overhang cut off evenly
    kStretch, // scaled to the file's size each way
};

// How true-colour pictures are scaled; palette pictures always take the
// nearest pixel's index.
enum class ResizeFilter {
    kAuto,    // area averaging when no side grows, Lanczos when one does
    kNearest, // each pixel the source pixel under its centre
    kArea,    // each pixel the average of the source area it covers, in linear light
    kLanczos, // Lanczos (3 lobes), in the pictures' own sRGB values
};

struct Fitting {
    ResizeMode mode = ResizeMode::kRefuse;
    ResizeFilter filter = ResizeFilter::kAuto;
    uint32_t background = 0x000000; // the bars of kFit: 0xRRGGBB
};

// Why a picture of `width` x `height` pixels is refused for pages of
// `pageWidth` x `pageHeight` without --resize: both sizes, and the option.
std::string OtherSizeRefusal(int64_t width, int64_t height, int64_t pageWidth,
                             int64_t pageHeight);

// Makes `picture` `width` x `height` as `fitting` says. Palette pictures are
// left to the module to stretch, which scales a page to the file's size by
// the nearest pixel too. False, with a reason naming both sizes in `error`,
// when the sizes differ and the mode is kRefuse; out of memory throws
// std::bad_alloc.
bool FitSource(SourcePicture& picture, int32_t width, int32_t height, const Fitting& fitting,
               std::string& error);

// The bars of kFit in a palette picture: an opaque entry of exactly the
// `background` colour (0xRRGGBB) where there is one, else an entry that no
// pixel shows, given that colour (the picture's entries grow to hold it),
// else the opaque entry nearest to it.
uint8_t BackgroundEntry(SourcePicture& picture, uint32_t background);
