// The checks of the pages a command names or makes against what a FLIC
// file has and holds; each reports what does not fit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flic/Commands/Invocation.h"
#include "flic/Filter.h"

// A FLIC file holds at most kFltMostPages pages. Checks, before the work,
// that `pagesNow` pages and `pagesAdded` more fit; reports, with `advice`
// after the counts, and returns false when they do not.
bool CheckPageLimit(const std::string& name, int64_t pagesNow, int64_t pagesAdded,
                    const std::string& advice = "");

// The pages that --pages `list` chooses from a file of `pages` pages, in the
// list's order (every page when the list is empty); reports and returns
// false (a usage error) when the list names a page the file does not have,
// or chooses more pages than flic takes.
bool ResolvePages(const std::string& name, int32_t pages, const std::vector<PageRange>& list,
                  std::vector<int32_t>& chosen);

// Pages of 0 pixels across or down cannot be images: reports that they
// cannot be shown in `format` ("a PNG image") and returns false.
bool CheckPageSize(const std::string& name, const FileInfo& info, const char* format);
