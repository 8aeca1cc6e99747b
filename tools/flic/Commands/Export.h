// flic export FILE DIR: pages as 8-bit palette PNG pictures, DIR/page-0001.png
// and on, or one page as one picture.
#pragma once

#include "flic/Commands/Invocation.h"
#include "flic/ModuleBridge/ModuleLoader.h"

int RunExport(const FilterModule& module, const Invocation& invocation);
