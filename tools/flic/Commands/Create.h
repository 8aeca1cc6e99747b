// flic create OUT.flc IMG.png...: a new FLC file, page 1 from the first
// picture and every further picture appended.
#pragma once

#include "flic/Commands/Invocation.h"
#include "flic/ModuleBridge/ModuleLoader.h"

int RunCreate(const FilterModule& module, const Invocation& invocation);
