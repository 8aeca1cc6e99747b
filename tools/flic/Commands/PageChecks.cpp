#include "flic/Commands/PageChecks.h"

#include <cstdlib>

#include "flic/Support/Report.h"

bool CheckPageLimit(const std::string& name, int64_t pagesNow, int64_t pagesAdded,
                    const std::string& advice) {
    if (pagesNow + pagesAdded <= kFltMostPages) return true;
    std::string counts = pagesNow > 0 ? "it has " + std::to_string(pagesNow) + " and would get " +
                                            std::to_string(pagesAdded) + " more"
                                      : "this would make " + std::to_string(pagesAdded);
    ReportError(name, "a FLIC file holds at most " + std::to_string(kFltMostPages) + " pages (" +
                          counts + ")" + advice);
    return false;
}

bool ResolvePages(const std::string& name, int32_t pages, const std::vector<PageRange>& list,
                  std::vector<int32_t>& chosen) {
    chosen.clear();
    if (list.empty()) {
        for (int32_t p = 1; p <= pages; ++p) chosen.push_back(p);
        return true;
    }
    if (pages == 0) {
        ReportError(name, "has no pages, so --pages names none of them");
        return false;
    }
    for (const PageRange& range : list) {
        const int32_t last = range.last == 0 ? pages : range.last;
        if (range.first > pages || last > pages) {
            if (range.last == 0 || range.first == range.last)
                ReportError(name, "page " + std::to_string(range.first) + " is not within 1-" +
                                      std::to_string(pages));
            else
                ReportError(name, "pages " + std::to_string(range.first) + "-" +
                                      std::to_string(last) + " are not all within 1-" +
                                      std::to_string(pages));
            return false;
        }
        const size_t count = size_t(std::abs(last - range.first)) + 1;
        if (chosen.size() + count > kMostChosenPages) {
            ReportError(name, "--pages chooses more than the " +
                                  std::to_string(kMostChosenPages) + " pages flic takes");
            return false;
        }
        const int32_t step = last >= range.first ? 1 : -1;
        for (int32_t p = range.first;; p += step) {
            chosen.push_back(p);
            if (p == last) break;
        }
    }
    return true;
}

bool CheckPageSize(const std::string& name, const FileInfo& info, const char* format) {
    if (info.imageWidth > 0 && info.imageHeight > 0) return true;
    ReportError(name, "has pages of " + std::to_string(info.imageWidth) + " x " +
                          std::to_string(info.imageHeight) + " pixels, which " + format +
                          " cannot show");
    return false;
}
