// flic delete FILE PAGE: page PAGE goes; a postage stamp that showed page 1
// is made anew from the new page 1.
#pragma once

#include "flic/Commands/Invocation.h"
#include "flic/ModuleBridge/ModuleLoader.h"

int RunDelete(const FilterModule& module, const Invocation& invocation);
