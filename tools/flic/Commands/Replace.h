// flic replace FILE PAGE IMG.png: page PAGE of FILE becomes the picture.
#pragma once

#include "flic/Commands/Invocation.h"
#include "flic/ModuleBridge/ModuleLoader.h"

int RunReplace(const FilterModule& module, const Invocation& invocation);
