// flic export FILE DIR: pages as palette PNG pictures, DIR/page-0001.png and
// on, or one page as one picture.
#pragma once

#include <cstdint>
#include <string>

#include "flic/Commands/Invocation.h"
#include "flic/ModuleBridge/ModuleLoader.h"

int RunExport(const FilterModule& module, const Invocation& invocation);

// Where export writes page `pageNumber` in `directory`: DIR/page-0001.png.
std::string ExportedPagePath(const std::string& directory, int32_t pageNumber);
