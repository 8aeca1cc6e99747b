#include "flic/Commands/Export.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "flic/Commands/PageChecks.h"
#include "flic/FileSafety/FileChecks.h"
#include "flic/FileSafety/InputFlic.h"
#include "flic/FileSafety/SafeEdit.h"
#include "flic/ModuleBridge/LoadHost.h"
#include "flic/Outputs/PngPicture.h"
#include "flic/Support/OrderedWork.h"
#include "flic/Support/Progress.h"
#include "flic/Support/Report.h"

namespace {

// The file an exported page goes to.
std::string ExportedPagePath(const std::string& directory, int32_t pageNumber) {
    char file[32];
    std::snprintf(file, sizeof file, "page-%04d.png", int(pageNumber));
    return (std::filesystem::path(directory) / file).string();
}

// Writes one exported page through a temporary file beside it; runs on the
// export's worker threads, several pages at once.
bool WriteExportedPage(const std::string& target, const Page& page, int transparentIndex,
                       std::string& error) {
    return WritePngOutput(target, page.width, page.height, page.pixels.data(),
                          page.palette.data(), 256, error, transparentIndex);
}

struct ExportJob {
    int32_t pageNumber = 0;
    Page page;
};

struct ExportResult {
    std::string target;
    std::string error; // empty: written
};

// What an export has made, so that one that fails takes it back: the
// folders it created and the pages it wrote (from its worker threads).
class ExportUndo {
public:
    // Creates `directory` and every folder above it that is missing.
    bool MakeFolders(const std::string& directory, std::string& error) {
        std::vector<std::filesystem::path> missing;
        std::error_code failed;
        for (std::filesystem::path at = directory;
             !at.empty() && !std::filesystem::exists(at, failed); at = at.parent_path()) {
            missing.push_back(at);
            if (at == at.parent_path()) break;
        }
        for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
            if (!std::filesystem::create_directory(*folder, failed) && failed) {
                error = failed.message();
                TakeBack();
                return false;
            }
            folders_.push_back(*folder);
        }
        return true;
    }
    void Written(const std::string& page) {
        std::lock_guard<std::mutex> lock(mutex_);
        pages_.push_back(page);
    }
    // Removes the pages written, then the folders made, deepest first.
    void TakeBack() {
        std::error_code ignored;
        for (const std::string& page : pages_) std::filesystem::remove(page, ignored);
        for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder)
            std::filesystem::remove(*folder, ignored);
    }

private:
    std::vector<std::filesystem::path> folders_;
    std::mutex mutex_;
    std::vector<std::string> pages_;
};

// Pages first … last (within `pages`) of the open reader into `directory`:
// decoded in order here and compressed on every core; the results come back
// in page order, so the first failure is reported.
int WritePages(FlicReader& reader, const std::string& name, const std::string& directory,
               int32_t firstPage, int32_t lastPage, int32_t pages, int transparentIndex,
               ExportUndo& undo) {
    int status = kExitSuccess;
    OrderedWork<ExportJob, ExportResult> work(
        [&directory, transparentIndex, &undo](ExportJob& job) {
            ExportResult result{ExportedPagePath(directory, job.pageNumber), {}};
            if (WriteExportedPage(result.target, job.page, transparentIndex, result.error))
                undo.Written(result.target);
            return result;
        },
        [&status](ExportResult& result) {
            if (result.error.empty()) return true;
            status = ReportError(result.target, result.error);
            return false;
        });
    Progress progress("exporting page", lastPage - firstPage + 1);
    for (int32_t p = firstPage; p <= lastPage && p <= pages; ++p) {
        progress.Update(p - firstPage + 1);
        ExportJob job{p, {}};
        int32_t loaded = reader.Load(p, job.page);
        if (loaded != kFltSuccess) {
            // The pages before are written (or the first of them that fails
            // is reported) before this failure.
            if (!work.Finish()) return status;
            return ReportResult(name, loaded, PageNote(p));
        }
        if (!work.Submit(std::move(job))) return status;
    }
    return work.Finish() ? kExitSuccess : status;
}

// Pages first … last (0: to the end) as DIR/page-NNNN.png, entry
// `transparentIndex` (when 0 or more) fully transparent.
int ExportPages(const FilterModule& module, const std::string& path, const std::string& name,
                const std::string& directory, int32_t firstPage, int32_t lastPage,
                int transparentIndex, uint64_t pixelBudget) {
    FlicReader reader(module, path, pixelBudget);
    int32_t opened = reader.Open();
    if (opened != kFltSuccess) return ReportResult(name, opened, reader.budgetNote());
    int32_t pages = reader.info().totalPages;
    if (!ResolvePageRange(name, pages, firstPage, lastPage)) return kExitUsage;
    if (pages > 0 && !CheckPageSize(name, reader.info(), "a PNG image")) return kExitFailure;
    // A page written over the file being read would destroy it.
    struct stat input {};
    if (stat(path.c_str(), &input) == 0)
        for (int32_t p = firstPage; p <= lastPage; ++p) {
            struct stat target {};
            const std::string page = ExportedPagePath(directory, p);
            if (lstat(page.c_str(), &target) == 0 && SameFile(target, input))
                return ReportError(page, "is the same file as the input " + name +
                                             ": name another folder");
        }
    // A failed export takes back what it made: no half export is left.
    ExportUndo undo;
    std::string error;
    if (!undo.MakeFolders(directory, error)) return ReportError(directory, error);
    int status = WritePages(reader, name, directory, firstPage, lastPage, pages, transparentIndex,
                            undo);
    if (status != kExitSuccess) undo.TakeBack();
    return status;
}

// export FILE OUT.png: the one page that --pages names, or the file's only
// page, as the picture OUT.png ("-": standard output).
int ExportOnePage(const FilterModule& module, const InputFlic& input, const std::string& output,
                  const Invocation& invocation) {
    FlicReader reader(module, input.path(), invocation.pixelBudget);
    int32_t opened = reader.Open();
    if (opened != kFltSuccess) return ReportResult(input.name(), opened, reader.budgetNote());
    const int32_t pages = reader.info().totalPages;
    int32_t first = invocation.firstPage, last = invocation.lastPage;
    const std::string shown = OutputName(output);
    const bool chosen = first != 1 || last != 0;
    if (!chosen && pages != 1) {
        ReportError(shown, "is one picture, and " + input.name() + " has " +
                               std::to_string(pages) + " pages: --pages N says which");
        return kExitUsage;
    }
    if (!ResolvePageRange(input.name(), pages, first, last)) return kExitUsage;
    if (first != last) {
        ReportError(shown, "is one picture: --pages N names one page, not " +
                               std::to_string(last - first + 1));
        return kExitUsage;
    }
    if (!CheckPageSize(input.name(), reader.info(), "a PNG image")) return kExitFailure;
    Page page;
    int32_t loaded = reader.Load(first, page);
    if (loaded != kFltSuccess) return ReportResult(input.name(), loaded, PageNote(first));
    std::string error;
    if (!WriteExportedPage(output, page, invocation.transparent, error))
        return ReportError(shown, error);
    return kExitSuccess;
}

} // namespace

int RunExport(const FilterModule& module, const Invocation& invocation) {
    InputFlic input;
    std::string error;
    if (!input.Prepare(invocation.arguments[0], error)) return ReportError(input.name(), error);
    if (NamesOnePicture(invocation.arguments[1]))
        return ExportOnePage(module, input, invocation.arguments[1], invocation);
    return ExportPages(module, input.path(), input.name(), invocation.arguments[1],
                       invocation.firstPage, invocation.lastPage, invocation.transparent,
                       invocation.pixelBudget);
}
