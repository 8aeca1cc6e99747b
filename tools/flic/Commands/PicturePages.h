// Pictures that become pages of an existing FLIC file, put in by append,
// insert and replace; PictureInput makes them the size of its pages as
// --resize says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flic/Commands/Invocation.h"
#include "flic/ModuleBridge/ModuleLoader.h"

// The pages of `pictures` go into the file invocation.arguments[0] after its
// last page (`option` 0, append), at invocation.page and after it
// (kSaveOptionInsert) or in place of invocation.page (kSaveOptionReplace, one
// picture), as an edit (see Editing.h). Returns the exit status.
int EditWithPictures(const FilterModule& module, const Invocation& invocation, uint32_t option,
                     const std::vector<std::string>& pictures);
