// flic export FILE DIR: pages as palette PNG pictures, DIR/page-0001.png and
// on (or the names of --name), or one page as one picture.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "flic/Commands/Invocation.h"
#include "flic/ModuleBridge/ModuleLoader.h"

// The names of exported pages, --name PATTERN: the text before and after one
// printf conversion of the page number, "%d", "%4d" or "%04d" (zeros or
// spaces in front up to the width); "%%" stands for "%". Made without
// --name, it is the default one, page-%04d.png.
struct PageNamePattern {
    std::string before = "page-";
    std::string after = ".png";
    int width = 4;
    bool zeros = true;
};

// Reads --name `text` into `pattern`; "" or why it cannot name the pages:
// more or fewer than one page number, another conversion, a '/' (the names
// stay in DIR) or a name that does not end in .png.
std::string ReadPageNamePattern(std::string_view text, PageNamePattern& pattern);

// The name of page `page` under `pattern`.
std::string PageName(const PageNamePattern& pattern, int32_t page);

int RunExport(const FilterModule& module, const Invocation& invocation);

// The checks of export's options against its arguments: --name names the
// pictures of a folder, not one picture. "" or the usage error.
std::string CheckExportOptions(const Invocation& invocation);

// Where export writes page `pageNumber` in `directory`, named by `names`
// (DIR/page-0001.png by default).
std::string ExportedPagePath(const std::string& directory, int32_t pageNumber,
                             const PageNamePattern& names = PageNamePattern{});
