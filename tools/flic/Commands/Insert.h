// flic insert FILE PAGE IMG.png: the pages of a picture from page PAGE on,
// the pages there moving later.
#pragma once

#include "flic/Commands/Invocation.h"
#include "flic/ModuleBridge/ModuleLoader.h"

int RunInsert(const FilterModule& module, const Invocation& invocation);
