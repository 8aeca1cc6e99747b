// flic sheet FILE OUT.png: pages in a grid, row by row, as one picture for
// game engines, and with --data the JSON that tells where each page lies
// and how long it shows (see SheetData.h).
#pragma once

#include <string>

#include "flic/Commands/Invocation.h"
#include "flic/ModuleBridge/ModuleLoader.h"

int RunSheet(const FilterModule& module, const Invocation& invocation);

// --data against the picture: another file, and one the JSON can name.
// "" or the usage error.
std::string CheckSheetOptions(const Invocation& invocation);
