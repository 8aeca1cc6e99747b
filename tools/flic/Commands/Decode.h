// flic decode FILE [-o OUT]: every page raw, its indices and then its
// palette, page after page.
#pragma once

#include "flic/Commands/Invocation.h"
#include "flic/ModuleBridge/ModuleLoader.h"

int RunDecode(const FilterModule& module, const Invocation& invocation);
