// flic palette FILE OUT: a page's palette as a palette file of the kind
// OUT's ending names (see PaletteOutput.h), for --palette FILE and for
// other programs.
#pragma once

#include <string>

#include "flic/Commands/Invocation.h"
#include "flic/ModuleBridge/ModuleLoader.h"

int RunPalette(const FilterModule& module, const Invocation& invocation);

// OUT must end in a palette file's ending. "" or the usage error.
std::string CheckPaletteOptions(const Invocation& invocation);
