// The checks of the pages a command names or makes against what a FLIC
// file has and holds; each reports what does not fit.
#pragma once

#include <cstdint>
#include <string>

#include "flic/Filter.h"

// A FLIC file holds at most kFltMostPages pages. Checks, before the work,
// that `pagesNow` pages and `pagesAdded` more fit; reports and returns
// false when they do not.
bool CheckPageLimit(const std::string& name, int64_t pagesNow, int64_t pagesAdded);

// Checks pages first … last (0: to the end, set on return) against the
// `pages` of the file; reports and returns false (a usage error) when they
// do not fit.
bool ResolvePageRange(const std::string& name, int32_t pages, int32_t firstPage,
                      int32_t& lastPage);

// Pages of 0 pixels across or down cannot be images: reports that they
// cannot be shown in `format` ("a PNG image") and returns false.
bool CheckPageSize(const std::string& name, const FileInfo& info, const char* format);
