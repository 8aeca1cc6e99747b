// The program's version, as -V prints it and as the files flic writes name
// their maker.
#pragma once

#define FLIC_VERSION_NUMBER "1.0.0"

constexpr const char* kVersionNumber = FLIC_VERSION_NUMBER;
constexpr const char* kVersion = "flic " FLIC_VERSION_NUMBER;
