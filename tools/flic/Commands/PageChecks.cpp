/*
 * Compares page counts, ranges and sizes with what a file holds, and says through ReportError why
 * one does not fit. Each check returns true without a message when all fits, so a caller only has
 * to stop on false.
 */
#include "flic/Commands/PageChecks.h"

#include "flic/Support/Report.h"

bool CheckPageLimit(const std::string& name, int64_t pagesNow, int64_t pagesAdded) {
    if (pagesNow + pagesAdded <= kFltMostPages) return true;
    std::string counts = pagesNow > 0 ? "it has " + std::to_string(pagesNow) + " and would get " +
                                            std::to_string(pagesAdded) + " more"
                                      : "this would make " + std::to_string(pagesAdded);
    ReportError(name, "a FLIC file holds at most " + std::to_string(kFltMostPages) + " pages (" +
                          counts + ")");
    return false;
}

bool ResolvePageRange(const std::string& name, int32_t pages, int32_t firstPage,
                      int32_t& lastPage) {
    // Both are read before lastPage becomes the page count, after which an open end looks like a
    // typed one.
    const bool wholeFile = firstPage == 1 && lastPage == 0;
    const bool toTheEnd = lastPage == 0; // --pages A-
    if (lastPage == 0) lastPage = pages;
    // A file without pages passes only when the range is 1 to the end; lastPage then stays 0 and
    // the range is empty. With 5 pages, 4- becomes 4-5, while 7- is refused as page 7.
    if ((pages == 0 && wholeFile) || (firstPage <= pages && lastPage <= pages)) return true;
    if (pages == 0) {
        ReportError(name, "has no pages, so --pages names none of them");
    } else if (toTheEnd || firstPage == lastPage) {
        ReportError(name, "page " + std::to_string(firstPage) + " is not within 1-" +
                              std::to_string(pages));
    } else {
        ReportError(name, "pages " + std::to_string(firstPage) + "-" + std::to_string(lastPage) +
                              " are not all within 1-" + std::to_string(pages));
    }
    return false;
}

bool CheckPageSize(const std::string& name, const FileInfo& info, const char* format) {
    if (info.imageWidth > 0 && info.imageHeight > 0) return true;
    ReportError(name, "has pages of " + std::to_string(info.imageWidth) + " x " +
                          std::to_string(info.imageHeight) + " pixels, which " + format +
                          " cannot show");
    return false;
}
