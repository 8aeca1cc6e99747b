// flic convert IN OUT.flc: every page of an FLI or FLC file, with its timing
// and postage stamp, saved anew as an FLC file in the compact encoding.
#pragma once

#include "flic/Commands/Invocation.h"
#include "flic/ModuleBridge/ModuleLoader.h"

int RunConvert(const FilterModule& module, const Invocation& invocation);
