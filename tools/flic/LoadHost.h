// Reading a FLIC file through the module: fltInfo on a kernel file handle,
// then fltLoad page after page on one FilterData, so that walking the pages
// in order costs one frame each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flic/ModuleLoader.h"

struct Page {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // top row first, width bytes per row
    std::vector<uint8_t> palette; // 256 × red, green, blue
    uint32_t frameDelay = 0;      // milliseconds
};

class FlicReader {
public:
    FlicReader(const FilterModule& module, std::string path);
    ~FlicReader();
    FlicReader(const FlicReader&) = delete;
    FlicReader& operator=(const FlicReader&) = delete;

    // fltInfo; 1 or a result code.
    int32_t Open();
    const FileInfo& info() const { return info_; }
    // fltLoad of one page (1-based) into `page`; 1 or a result code.
    int32_t Load(int32_t pageNumber, Page& page);
    // The same into memory of the caller's: `pixels` takes width × height
    // bytes (top row first), `palette` 768 (red, green, blue).
    int32_t LoadInto(int32_t pageNumber, uint8_t* pixels, uint8_t* palette,
                     uint32_t* frameDelay);

private:
    const FilterModule& module_;
    std::string path_;
    FileInfo info_{};
    FilterData filterData_{};
    LoadOptions options_{};
};
