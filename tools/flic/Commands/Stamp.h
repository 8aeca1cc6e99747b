// flic stamp FILE OUT.png: the file's postage stamp as an 8-bit palette
// PNG of its own size and palette.
#pragma once

#include "flic/Commands/Invocation.h"
#include "flic/ModuleBridge/ModuleLoader.h"

int RunStamp(const FilterModule& module, const Invocation& invocation);
