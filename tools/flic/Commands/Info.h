// flic info FILE...: what the module reports of each file, and what a walk
// over its frame headers finds, as text blocks or JSON objects.
#pragma once

#include "flic/Commands/Invocation.h"
#include "flic/ModuleBridge/ModuleLoader.h"

int RunInfo(const FilterModule& module, const Invocation& invocation);
