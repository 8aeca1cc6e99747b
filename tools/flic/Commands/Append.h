// flic append FILE IMG.png: the pages of a picture after the last page of
// FILE.
#pragma once

#include "flic/Commands/Invocation.h"
#include "flic/ModuleBridge/ModuleLoader.h"

int RunAppend(const FilterModule& module, const Invocation& invocation);
