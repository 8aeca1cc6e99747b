// Reading a FLIC file through the module: fltInfo on a kernel file handle,
// then fltLoad page after page on one FilterData, so that walking the pages
// in order costs one frame each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flic/ModuleBridge/ModuleLoader.h"
#include "flic/Support/PixelBudget.h"

struct Page {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // top row first, width bytes per row
    std::vector<uint8_t> palette; // 256 × red, green, blue
    uint32_t frameDelay = 0;      // milliseconds
};

// A page as the module lends it: the rows are the module's own, in the
// decoding state the reader holds, and stay valid until the reader's next
// load or its end; nothing of them is copied.
struct LentPage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<const uint8_t*> rows; // top row first, width bytes each
    const uint8_t* palette = nullptr; // 256 × red, green, blue, held by the reader
    uint32_t frameDelay = 0;          // milliseconds
};

// Calls `take(bytes, count)` for each run of rows that lie one after
// another in memory, top row first: once for a page whose rows are packed,
// as the module's are when the width is a multiple of 4.
template <typename Take>
void ForEachRowRun(const LentPage& page, Take take) {
    const auto width = size_t(page.width);
    if (width == 0) return;
    const uint8_t* start = nullptr;
    size_t length = 0;
    for (const uint8_t* row : page.rows) {
        if (start && uintptr_t(row) == uintptr_t(start) + length) {
            length += width;
            continue;
        }
        if (start) take(start, length);
        start = row;
        length = width;
    }
    if (start) take(start, length);
}

// A file's postage stamp, read through fltGetStamp into a kernel bitmap
// whose storage is released with it.
class StoredStamp {
public:
    StoredStamp() { bitmap_.recordSize = sizeof(BitmapRecord); }
    ~StoredStamp();
    StoredStamp(const StoredStamp&) = delete;
    StoredStamp& operator=(const StoredStamp&) = delete;

    // fltGetStamp of the file at `path`; 1, kFltErrNoStamp or another result
    // code.
    int32_t Read(const FilterModule& module, const std::string& path);
    BitmapRecord* bitmap() { return &bitmap_; }

private:
    BitmapRecord bitmap_{};
};

class FlicReader {
public:
    // Pages of more than `pixelBudget` pixels are refused (see Open).
    FlicReader(const FilterModule& module, std::string path,
               uint64_t pixelBudget = kDefaultPixelBudget);
    ~FlicReader();
    FlicReader(const FlicReader&) = delete;
    FlicReader& operator=(const FlicReader&) = delete;

    // fltInfo; 1 or a result code. A page larger than the pixel budget is
    // refused with -9 before the module makes its decoding state.
    int32_t Open();
    // Open without the decoding state: the header's description and the
    // pixel budget only, for work that loads no page.
    int32_t ReadHeader();
    const FileInfo& info() const { return info_; }
    // Why the last Open or ReadHeader gave -9 for a header the module
    // accepted (its pages are over the budget), in parentheses, as a note
    // for ReportResult; "" when it did not.
    const std::string& budgetNote() const { return budgetNote_; }
    // fltLoad of one page (1-based), lent (see LentPage); 1 or a result
    // code. The module keeps the file open between loads
    // (kLoadOptionKeepFile) until the reader goes.
    int32_t Lend(int32_t pageNumber, LentPage& page);
    // The same, copied into `page`, for work that keeps a page past the
    // next load.
    int32_t Load(int32_t pageNumber, Page& page);

private:
    int32_t Inspect(bool withDecodingState);
    bool WithinBudget();
    const FilterModule& module_;
    std::string path_;
    uint64_t pixelBudget_;
    std::string budgetNote_;
    FileInfo info_{};
    FilterData filterData_{};
    // Pages are mostly loaded one after another: the file stays open.
    LoadOptions options_{1, kLoadOptionKeepFile};
    // The page Load copies from.
    LentPage lent_;
    // The last page's palette, as the module gave it and as triplets.
    uint8_t entries_[256][4] = {};
    uint8_t triplets_[768] = {};
    bool tripletsKnown_ = false;
};
