#include "flic/Commands/Export.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "flic/Commands/PageChecks.h"
#include "flic/FileSafety/FileChecks.h"
#include "flic/FileSafety/InputFlic.h"
#include "flic/FileSafety/MadeFiles.h"
#include "flic/FileSafety/SafeEdit.h"
#include "flic/ModuleBridge/ChosenPages.h"
#include "flic/ModuleBridge/LoadHost.h"
#include "flic/Outputs/PngPicture.h"
#include "flic/Support/OrderedWork.h"
#include "flic/Support/PixelBudget.h"
#include "flic/Support/Progress.h"
#include "flic/Support/Report.h"

std::string ExportedPagePath(const std::string& directory, int32_t pageNumber,
                             const PageNamePattern& names) {
    return (std::filesystem::path(directory) / PageName(names, pageNumber)).string();
}

namespace {

// `page` enlarged `scale` times, each pixel a square of scale x scale.
void ScalePage(Page& page, int32_t scale) {
    const size_t width = size_t(page.width), height = size_t(page.height);
    const size_t factor = size_t(scale), scaledWidth = width * factor;
    std::vector<uint8_t> scaled(scaledWidth * height * factor);
    for (size_t y = 0; y < height; ++y) {
        uint8_t* row = scaled.data() + y * factor * scaledWidth;
        const uint8_t* from = page.pixels.data() + y * width;
        for (size_t x = 0; x < width; ++x) std::memset(row + x * factor, from[x], factor);
        for (size_t copy = 1; copy < factor; ++copy)
            std::memcpy(row + copy * scaledWidth, row, scaledWidth);
    }
    page.pixels.swap(scaled);
    page.width *= scale;
    page.height *= scale;
}

// Checks that pages scaled `scale` times stay within the pixel budget;
// reports and returns false when they do not.
bool CheckScaledSize(const std::string& name, const FileInfo& info, int32_t scale,
                     uint64_t pixelBudget) {
    const uint64_t width = uint64_t(info.imageWidth) * uint64_t(scale);
    const uint64_t height = uint64_t(info.imageHeight) * uint64_t(scale);
    if (width * height <= pixelBudget) return true;
    ReportError(name, "--scale " + std::to_string(scale) + " makes " +
                          OverPixelBudget("pages", width, height, pixelBudget));
    return false;
}

// Writes one exported page through a temporary file beside it, enlarged
// --scale times, entry --transparent N fully transparent, with the colours
// it shows or, with --keep-palette, the file's palette; runs on the
// export's worker threads, several pages at once.
bool WriteExportedPage(const std::string& target, Page& page, const Invocation& invocation,
                       std::string& error) {
    if (invocation.scale > 1) ScalePage(page, invocation.scale);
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

// The pages of `chosen` (ascending) of the open reader into `directory`,
// named by `names`: decoded in order here and compressed on every core (or
// on --jobs N); the results come back in page order, so the first failure
// is reported. Every page written is noted in `made` as it is put in place;
// they are kept when all are written, and when a page that fails to load
// comes after some of them.
int WritePages(FlicReader& reader, const std::string& name, const std::string& directory,
               const PageNamePattern& names, const std::vector<int32_t>& chosen,
               const Invocation& invocation, MadeFiles& made) {
    using Work = OrderedWork<ExportJob, ExportResult>;
    int status = kExitSuccess;
    Work work(
        [&directory, &names, &invocation](ExportJob& job) {
            ExportResult result{ExportedPagePath(directory, job.pageNumber, names), {}};
            WriteExportedPage(result.target, job.page, invocation, result.error);
            return result;
        },
        [&status](ExportResult& result) {
            if (result.error.empty()) return true;
            status = ReportError(result.target, result.error);
            return false;
        },
        invocation.jobs > 0 ? invocation.jobs : Work::DefaultWorkers());
    ChosenPages pages(reader, chosen);
    Progress progress("exporting page", int(pages.count()));
    for (size_t i = 0; i < pages.count(); ++i) {
        progress.Update(int(i + 1));
        ExportJob job{chosen[i], {}};
        int32_t loaded = pages.Next(job.page);
        if (loaded != kFltSuccess) {
            // The pages before are written (or the first of them that fails
            // is reported) before this failure, and kept when the page is
            // damaged: it loses none of the good ones before it. With none
            // before it, nothing is made; out of memory, nothing is kept.
            if (!work.Finish()) return status;
            if (pages.KeepsPagesGiven(loaded)) made.Keep();
            return pages.Report(name, loaded);
        }
        if (!work.Submit(std::move(job))) return status;
    }
    if (!work.Finish()) return status;
    made.Keep();
    return kExitSuccess;
}

// The pages of --pages as DIR/page-NNNN.png (or the names of --name). Each
// file is named by its page, so the list's order and repeats change nothing
// of what is written: each page chosen is decoded once, in page order, and
// written once. A file there that is no PNG picture is replaced only with
// --force.
int ExportPages(const FilterModule& module, const std::string& path, const std::string& name,
                const std::string& directory, const Invocation& invocation) {
    FlicReader reader(module, path, invocation.pixelBudget);
    int32_t opened = reader.Open();
    if (opened != kFltSuccess) return ReportResult(name, opened, reader.budgetNote());
    const int32_t pages = reader.info().totalPages;
    std::vector<int32_t> chosen;
    if (!ResolvePages(name, pages, invocation.pages, chosen)) return kExitUsage;
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    if (pages > 0 && !CheckPageSize(name, reader.info(), "a PNG image")) return kExitFailure;
    if (pages > 0 &&
        !CheckScaledSize(name, reader.info(), invocation.scale, invocation.pixelBudget))
        return kExitFailure;
    PageNamePattern names;
    if (!invocation.namePattern.empty()) ReadPageNamePattern(invocation.namePattern, names);
    // A page written over the file being read would destroy it, and one
    // over a file of another kind most likely destroys something else.
    struct stat input {};
    const bool inputFound = stat(path.c_str(), &input) == 0;
    for (int32_t p : chosen) {
        struct stat target {};
        const std::string page = ExportedPagePath(directory, p, names);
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
    return WritePages(reader, name, directory, names, chosen, invocation, made);
}

// export FILE OUT.png: the one page that --pages names, or the file's only
// page, as the picture OUT.png ("-": standard output).
int ExportOnePage(const FilterModule& module, const InputFlic& input, const std::string& output,
                  const Invocation& invocation) {
    FlicReader reader(module, input.path(), invocation.pixelBudget);
    int32_t opened = reader.Open();
    if (opened != kFltSuccess) return ReportResult(input.name(), opened, reader.budgetNote());
    const int32_t pages = reader.info().totalPages;
    const std::string shown = OutputName(output);
    if (invocation.pages.empty() && pages != 1) {
        ReportError(shown, "is one picture, and " + input.name() + " has " +
                               std::to_string(pages) + " pages: --pages N says which");
        return kExitUsage;
    }
    std::vector<int32_t> chosen;
    if (!ResolvePages(input.name(), pages, invocation.pages, chosen)) return kExitUsage;
    if (chosen.size() != 1) {
        ReportError(shown, "is one picture: --pages N names one page, not " +
                               std::to_string(chosen.size()));
        return kExitUsage;
    }
    if (!CheckPageSize(input.name(), reader.info(), "a PNG image") ||
        !CheckScaledSize(input.name(), reader.info(), invocation.scale, invocation.pixelBudget))
        return kExitFailure;
    ChosenPages one(reader, std::move(chosen));
    Page page;
    if (int32_t loaded = one.Next(page); loaded != kFltSuccess)
        return one.Report(input.name(), loaded);
    std::string error;
    if (!WriteExportedPage(output, page, invocation, error)) return ReportError(shown, error);
    return kExitSuccess;
}

} // namespace

std::string ReadPageNamePattern(std::string_view text, PageNamePattern& pattern) {
    const std::string shown = "--name '" + std::string(text) + "'";
    pattern = PageNamePattern{"", "", 0, false};
    if (text.find('/') != std::string_view::npos)
        return shown + " holds a '/': the pictures are named in DIR, not in another folder";
    std::string* part = &pattern.before;
    bool numbered = false;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            *part += text[at];
            continue;
        }
        if (at + 1 < text.size() && text[at + 1] == '%') {
            *part += '%';
            ++at;
            continue;
        }
        size_t end = at + 1;
        const bool zeros = end < text.size() && text[end] == '0';
        if (zeros) ++end;
        int width = 0;
        if (end < text.size() && text[end] >= '1' && text[end] <= '9') width = text[end++] - '0';
        if (end >= text.size() || text[end] != 'd' || (zeros && width == 0))
            return shown + ": only %d, %Nd or %0Nd (N from 1 to 9) and %% may follow a %";
        if (numbered) return shown + " has more than one %d: each page has one number";
        numbered = true;
        pattern.width = width;
        pattern.zeros = zeros;
        part = &pattern.after;
        at = end;
    }
    if (!numbered) return shown + " has no %d for the page number (walk-%03d.png, say)";
    std::string ending = pattern.after.substr(pattern.after.size() - std::min<size_t>(
                                                                        4, pattern.after.size()));
    for (char& c : ending) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ending != ".png") return shown + " must end in .png: export writes PNG pictures";
    return "";
}

std::string PageName(const PageNamePattern& pattern, int32_t page) {
    std::string number = std::to_string(page);
    if (int(number.size()) < pattern.width)
        number.insert(0, size_t(pattern.width) - number.size(), pattern.zeros ? '0' : ' ');
    return pattern.before + number + pattern.after;
}

std::string CheckExportOptions(const Invocation& invocation) {
    if (!invocation.namePattern.empty() && NamesOnePicture(invocation.arguments[1]))
        return "--name names the pictures of a folder; " + invocation.arguments[1] +
               " is one picture";
    return "";
}

int RunExport(const FilterModule& module, const Invocation& invocation) {
    InputFlic input;
    std::string error;
    if (!input.Prepare(invocation.arguments[0], error)) return ReportError(input.name(), error);
    if (NamesOnePicture(invocation.arguments[1]))
        return ExportOnePage(module, input, invocation.arguments[1], invocation);
    return ExportPages(module, input.path(), input.name(), invocation.arguments[1], invocation);
}
