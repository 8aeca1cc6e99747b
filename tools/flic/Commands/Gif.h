// flic gif FILE OUT.gif: the pages as an animated GIF (see GifExport.h).
#pragma once

#include "flic/Commands/Invocation.h"
#include "flic/ModuleBridge/ModuleLoader.h"

int RunGif(const FilterModule& module, const Invocation& invocation);
