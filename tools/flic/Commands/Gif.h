// flic gif FILE OUT.gif: the pages as an animated GIF (see GifExport.h).
#pragma once

#include <string>

#include "flic/Commands/Invocation.h"
#include "flic/ModuleBridge/ModuleLoader.h"

int RunGif(const FilterModule& module, const Invocation& invocation);

// gif's own limit of --fps: 50 pages a second, the most a GIF plays as
// asked. "" or the usage error.
std::string CheckGifOptions(const Invocation& invocation);
