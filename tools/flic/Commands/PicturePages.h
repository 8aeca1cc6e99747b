// Pictures that become pages of a FLIC file: made the size of its pages as
// --resize says, and put into an existing file by append, insert and
// replace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flic/Commands/Invocation.h"
#include "flic/ModuleBridge/ModuleLoader.h"
#include "flic/Pictures/Resize.h"

// Makes the picture `name` `width` x `height` as --resize says; reports and
// returns false when it cannot.
bool FitImage(const std::string& name, PaletteImage& image, int32_t width, int32_t height,
              ResizeMode mode);

// The pages of `pictures` go into the file invocation.arguments[0] after its
// last page (`option` 0, append), at invocation.page and after it
// (kSaveOptionInsert) or in place of invocation.page (kSaveOptionReplace, one
// picture), as an edit (see Editing.h). Returns the exit status.
int EditWithPictures(const FilterModule& module, const Invocation& invocation, uint32_t option,
                     const std::vector<std::string>& pictures);
