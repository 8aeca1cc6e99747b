#include "flic/Commands/Export.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "flic/Commands/PageChecks.h"
#include "flic/FileSafety/FileChecks.h"
#include "flic/FileSafety/InputFlic.h"
#include "flic/FileSafety/MadeFiles.h"
#include "flic/FileSafety/SafeEdit.h"
#include "flic/ModuleBridge/LoadHost.h"
#include "flic/Outputs/PngPicture.h"
#include "flic/Support/OrderedWork.h"
#include "flic/Support/Progress.h"
#include "flic/Support/Report.h"

std::string ExportedPagePath(const std::string& directory, int32_t pageNumber) {
    char file[32];
    std::snprintf(file, sizeof file, "page-%04d.png", int(pageNumber));
    return (std::filesystem::path(directory) / file).string();
}

namespace {

// Writes one exported page through a temporary file beside it, entry
// --transparent N fully transparent, with the colours it shows or, with
// --keep-palette, the file's palette; runs on the export's worker threads,
// several pages at once.
bool WriteExportedPage(const std::string& target, const Page& page,
                       const Invocation& invocation, std::string& error) {
    return WritePngOutput(target, page.width, page.height, page.pixels.data(),
                          page.palette.data(), 256, error, invocation.transparent,
                          invocation.keepPalette ? PngPalette::kAsGiven
                                                 : PngPalette::kShownColours);
}

struct ExportJob {
    int32_t pageNumber = 0;
    Page page;
};

struct ExportResult {
    std::string target;
    std::string error; // empty: written
};

// Pages first … last (within `pages`) of the open reader into `directory`:
// decoded in order here and compressed on every core (or on --jobs N); the
// results come back in page order, so the first failure is reported. Every
// page written is
// noted in `made` as it is put in place; they are kept when all are written,
// and when a page that fails to load comes after some of them.
int WritePages(FlicReader& reader, const std::string& name, const std::string& directory,
               int32_t firstPage, int32_t lastPage, int32_t pages, const Invocation& invocation,
               MadeFiles& made) {
    using Work = OrderedWork<ExportJob, ExportResult>;
    int status = kExitSuccess;
    Work work(
        [&directory, &invocation](ExportJob& job) {
            ExportResult result{ExportedPagePath(directory, job.pageNumber), {}};
            WriteExportedPage(result.target, job.page, invocation, result.error);
            return result;
        },
        [&status](ExportResult& result) {
            if (result.error.empty()) return true;
            status = ReportError(result.target, result.error);
            return false;
        },
        invocation.jobs > 0 ? invocation.jobs : Work::DefaultWorkers());
    Progress progress("exporting page", lastPage - firstPage + 1);
    for (int32_t p = firstPage; p <= lastPage && p <= pages; ++p) {
        progress.Update(p - firstPage + 1);
        ExportJob job{p, {}};
        int32_t loaded = reader.Load(p, job.page);
        if (loaded != kFltSuccess) {
            // The pages before are written (or the first of them that fails
            // is reported) before this failure, and kept when the page is
            // damaged: it loses none of the good ones before it. With none
            // before it, nothing is made; out of memory, nothing is kept.
            if (!work.Finish()) return status;
            if (!IsDamagedPage(loaded)) return ReportResult(name, loaded, PageNote(p));
            if (p > firstPage) made.Keep();
            return ReportBrokenPage(name, p, pages, loaded, firstPage);
        }
        if (!work.Submit(std::move(job))) return status;
    }
    if (!work.Finish()) return status;
    made.Keep();
    return kExitSuccess;
}

// Pages first … last (0: to the end) as DIR/page-NNNN.png; a file there
// that is no PNG picture is replaced only with --force.
int ExportPages(const FilterModule& module, const std::string& path, const std::string& name,
                const std::string& directory, const Invocation& invocation) {
    int32_t firstPage = invocation.firstPage, lastPage = invocation.lastPage;
    FlicReader reader(module, path, invocation.pixelBudget);
    int32_t opened = reader.Open();
    if (opened != kFltSuccess) return ReportResult(name, opened, reader.budgetNote());
    int32_t pages = reader.info().totalPages;
    if (!ResolvePageRange(name, pages, firstPage, lastPage)) return kExitUsage;
    if (pages > 0 && !CheckPageSize(name, reader.info(), "a PNG image")) return kExitFailure;
    // A page written over the file being read would destroy it, and one
    // over a file of another kind most likely destroys something else.
    struct stat input {};
    const bool inputFound = stat(path.c_str(), &input) == 0;
    for (int32_t p = firstPage; p <= lastPage; ++p) {
        struct stat target {};
        const std::string page = ExportedPagePath(directory, p);
        if (lstat(page.c_str(), &target) != 0) continue;
        if (inputFound && SameFile(target, input))
            return ReportError(page, "is the same file as the input " + name +
                                         ": name another folder");
        if (std::string problem = CheckReplacedOutput(page, OutputKind::kPng, invocation.force);
            !problem.empty())
            return ReportError(page, problem);
    }
    // An export that fails, or that an exception or a signal ends, takes
    // back what it made: no half export is left.
    MadeFiles made;
    std::string error;
    if (!made.MakeFolders(directory, error)) return ReportError(directory, error);
    return WritePages(reader, name, directory, firstPage, lastPage, pages, invocation, made);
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
    if (loaded != kFltSuccess)
        return IsDamagedPage(loaded) ? ReportBrokenPage(input.name(), first, pages, loaded, first)
                                     : ReportResult(input.name(), loaded, PageNote(first));
    std::string error;
    if (!WriteExportedPage(output, page, invocation, error))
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
    return ExportPages(module, input.path(), input.name(), invocation.arguments[1], invocation);
}
