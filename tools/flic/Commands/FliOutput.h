// What create and convert do for an output named OUT.fli, and edits of an
// FLI file: FLI pages, for players and programs that read only FLI, made by
// the module (kSaveOptionFli): new files of 320 x 200, 6-bit palettes, the
// delay in 1/70 s and no postage stamp.
#pragma once

#include <cstdint>
#include <string>

#include "flic/Pictures/Resize.h"
#include "flic/Support/PaletteImage.h"

// Why --stamp is refused for an FLI file.
constexpr const char* kFliStampRefusal =
    "FLI files hold no postage stamp: --stamp goes with an FLC file";

// Why a picture or page of `width` x `height` cannot be a page of an FLI
// file as it stands: it is not 320 x 200, and --resize says what to do.
std::string FliSizeRefusal(int64_t width, int64_t height);

// Makes the page `image` 320 x 200 as --resize says, through `fitting`
// (stretch: the module scales it, by the nearest pixel as pages are
// scaled); reports the page `name` and returns false when it is another
// size and --resize is not given.
bool FitFliPage(const std::string& name, PaletteImage& image, const Fitting& fitting);

// Says, for the file `name`, what a delay of `delaySevenths` (sevenths of a
// millisecond) becomes in an FLI file, when it is not a whole number of
// 1/70 s: "70 ms is 4.9 of them, so pages are 5/70 s apart (71.4 ms)".
void NoteFliSpeed(const std::string& name, uint64_t delaySevenths);
