// flic demo [DIR]: a sample animation made, edited, checked and exported by
// the commands themselves.
#pragma once

#include "flic/Commands/Invocation.h"
#include "flic/ModuleBridge/ModuleLoader.h"

int RunDemo(const FilterModule& module, const Invocation& invocation);
