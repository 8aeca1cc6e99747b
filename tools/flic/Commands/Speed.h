// flic speed FILE MS: the delay between pages in the file's header, the
// pages left as they are.
#pragma once

#include "flic/Commands/Invocation.h"
#include "flic/ModuleBridge/ModuleLoader.h"

int RunSpeed(const FilterModule& module, const Invocation& invocation);
