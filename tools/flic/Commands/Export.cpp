#include "flic/Commands/Export.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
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
std::string ExportedPagePath(const std::string& directory, const PageNamePattern& names,
                             int32_t pageNumber) {
    return (std::filesystem::path(directory) / PageName(names, pageNumber)).string();
}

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
    ReportError(name, "pages of " + std::to_string(info.imageWidth) + " x " +
                          std::to_string(info.imageHeight) + " pixels scaled " +
                          std::to_string(scale) + " times would be " + std::to_string(width) +
                          " x " + std::to_string(height) + ", over the budget of " +
                          std::to_string(pixelBudget) + " pixels (--max-pixels raises it)");
    return false;
}

// Writes one exported page through a temporary file beside it, enlarged
// `scale` times; runs on the export's worker threads, several pages at once.
bool WriteExportedPage(const std::string& target, Page& page, int32_t scale,
                       int transparentIndex, std::string& error) {
    if (scale > 1) ScalePage(page, scale);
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

// What an export writes its pages as.
struct ExportStyle {
    PageNamePattern names;
    int32_t scale = 1;
    int transparentIndex = -1;
};

// The pages of `chosen` (ascending) of the open reader into `directory`:
// decoded in order here and compressed on every core; the results come back
// in page order, so the first failure is reported.
int WritePages(FlicReader& reader, const std::string& name, const std::string& directory,
               const std::vector<int32_t>& chosen, const ExportStyle& style, ExportUndo& undo) {
    int status = kExitSuccess;
    OrderedWork<ExportJob, ExportResult> work(
        [&directory, &style, &undo](ExportJob& job) {
            ExportResult result{ExportedPagePath(directory, style.names, job.pageNumber), {}};
            if (WriteExportedPage(result.target, job.page, style.scale, style.transparentIndex,
                                  result.error))
                undo.Written(result.target);
            return result;
        },
        [&status](ExportResult& result) {
            if (result.error.empty()) return true;
            status = ReportError(result.target, result.error);
            return false;
        });
    Progress progress("exporting page", int(chosen.size()));
    for (size_t i = 0; i < chosen.size(); ++i) {
        progress.Update(int(i + 1));
        ExportJob job{chosen[i], {}};
        int32_t loaded = reader.Load(job.pageNumber, job.page);
        if (loaded != kFltSuccess) {
            // The pages before are written (or the first of them that fails
            // is reported) before this failure.
            if (!work.Finish()) return status;
            return ReportResult(name, loaded, PageNote(job.pageNumber));
        }
        if (!work.Submit(std::move(job))) return status;
    }
    return work.Finish() ? kExitSuccess : status;
}

// The pages of --pages as DIR/page-NNNN.png (or the names of --name). Each
// file is named by its page, so the list's order and repeats change nothing
// of what is written: each page chosen is decoded once, in page order, and
// written once.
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
    if (pages > 0 && !CheckScaledSize(name, reader.info(), invocation.scale,
                                      invocation.pixelBudget))
        return kExitFailure;
    ExportStyle style;
    ReadPageNamePattern(invocation.namePattern.empty() ? kDefaultPageNames
                                                       : invocation.namePattern,
                        style.names);
    style.scale = invocation.scale;
    style.transparentIndex = invocation.transparent;
    // A page written over the file being read would destroy it.
    struct stat input {};
    if (stat(path.c_str(), &input) == 0)
        for (int32_t p : chosen) {
            struct stat target {};
            const std::string page = ExportedPagePath(directory, style.names, p);
            if (lstat(page.c_str(), &target) == 0 && SameFile(target, input))
                return ReportError(page, "is the same file as the input " + name +
                                             ": name another folder");
        }
    // A failed export takes back what it made: no half export is left.
    ExportUndo undo;
    std::string error;
    if (!undo.MakeFolders(directory, error)) return ReportError(directory, error);
    int status = WritePages(reader, name, directory, chosen, style, undo);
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
    Page page;
    int32_t loaded = reader.Load(chosen[0], page);
    if (loaded != kFltSuccess) return ReportResult(input.name(), loaded, PageNote(chosen[0]));
    std::string error;
    if (!WriteExportedPage(output, page, invocation.scale, invocation.transparent, error))
        return ReportError(shown, error);
    return kExitSuccess;
}

} // namespace

std::string ReadPageNamePattern(std::string_view text, PageNamePattern& pattern) {
    const std::string shown = "--name '" + std::string(text) + "'";
    pattern = PageNamePattern{};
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
