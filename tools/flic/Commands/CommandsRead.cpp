// info, decode, export and stamp: reading through fltInfo, fltLoad and
// fltGetStamp.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "flic/Commands/Commands.h"
#include "flic/ModuleBridge/FrameTiming.h"
#include "flic/ModuleBridge/FrameWalk.h"
#include "flic/ModuleBridge/LoadHost.h"
#include "flic/Outputs/RawPages.h"
#include "flic/Support/OrderedWork.h"
#include "flic/Support/Progress.h"

namespace {

std::string FormatName(int32_t format) {
    switch (format) {
    case kFormatFlc: return "FLC";
    case kFormatFli: return "FLI";
    default: return "unknown";
    }
}

// The module's wide compression text as UTF-8.
std::string Narrow(const wchar_t* text, size_t capacity) {
    std::string out;
    for (size_t i = 0; i < capacity && text[i] != 0; ++i) {
        auto c = uint32_t(text[i]);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += "?";
        }
    }
    return out;
}

// What info shows of one file.
struct FileFacts {
    FileInfo info{};
    bool delayKnown = false; // the file has a page 1 to report it
    uint32_t frameDelayMs = 0;
    uint64_t durationMs = 0;
    uintmax_t fileBytes = 0;
    bool stamp = false;
    std::string stampDamage; // why a stamp the file holds cannot be read
    FrameWalk walk;
};

// A failure to read a file: the module's result code (0 with `hostError`
// for a failure of the host's own) and what to say.
struct InfoFailure {
    int32_t code = 0;
    bool hostError = false;
    std::string note;
};

bool GatherFacts(const FilterModule& module, const std::string& path, uint64_t pixelBudget,
                 FileFacts& facts, InfoFailure& failure) {
    FlicReader reader(module, path, pixelBudget);
    int32_t result = reader.Open();
    if (result != kFltSuccess) {
        failure.code = result;
        failure.note = reader.budgetNote();
        return false;
    }
    facts.info = reader.info();
    std::string error;
    if (!WalkFrames(path, facts.walk, error)) {
        failure.hostError = true;
        failure.note = error;
        return false;
    }
    // The frame delay comes with a page: load page 1 when there is one.
    if (facts.info.totalPages > 0) {
        LentPage first;
        if ((result = reader.Lend(1, first)) != kFltSuccess) {
            failure.code = result;
            failure.note = PageNote(1);
            return false;
        }
        facts.delayKnown = true;
        facts.frameDelayMs = first.frameDelay;
        facts.durationMs = RoundedMilliseconds(uint64_t(facts.info.totalPages) *
                                               ExactDelaySevenths(facts.info.format,
                                                                  first.frameDelay));
    }
    // The stamp is part of page 1's frame: a file without pages has none. A
    // stamp that cannot be read is told, but the pages are fine.
    if (facts.info.totalPages > 0) {
        StoredStamp stamp;
        result = stamp.Read(module, path);
        facts.stamp = result == kFltSuccess;
        if (result != kFltSuccess && result != kFltErrNoStamp)
            facts.stampDamage = std::to_string(result) + ": " + ResultMessage(result);
    }
    std::error_code failed;
    facts.fileBytes = std::filesystem::file_size(path, failed);
    if (failed) {
        failure.hostError = true;
        failure.note = failed.message();
        return false;
    }
    return true;
}

std::string JsonBoolean(bool value) { return value ? "true" : "false"; }

// The "file" field, and the name's bytes as well when it is not UTF-8.
std::string JsonFileField(const std::string& name) {
    std::string field = "\"file\": " + JsonString(name);
    if (!IsValidUtf8(name)) field += ", \"fileNameBytes\": " + JsonBytes(name);
    return field;
}

void PrintFacts(const std::string& name, const FileFacts& facts, bool json) {
    const FileInfo& info = facts.info;
    const FrameWalk& walk = facts.walk;
    std::string compression = Narrow(info.compression, std::size(info.compression));
    if (json) {
        std::string repairs;
        for (const std::string& repair : walk.repairs)
            repairs += (repairs.empty() ? "" : ", ") + JsonString(repair);
        std::printf("{%s, \"format\": %s, \"formatCode\": %d, \"width\": %d, "
                    "\"height\": %d, \"bitsPerPixel\": %d, \"byteSize\": %u, "
                    "\"compression\": %s, \"palettized\": %s, \"animated\": %s, \"pages\": %d, "
                    "\"page\": %d, \"resolutionX\": %d, \"resolutionY\": %d, \"flags\": %u, "
                    "\"alpha\": %s, \"imageWidth\": %d, \"imageHeight\": %d",
                    JsonFileField(name).c_str(), JsonString(FormatName(info.format)).c_str(),
                    info.format, info.width, info.height, info.bitsPerPixel, info.byteSize,
                    JsonString(compression).c_str(), JsonBoolean(info.palettized).c_str(),
                    JsonBoolean(info.animated).c_str(), info.totalPages, info.page,
                    info.resolutionX, info.resolutionY, info.flags,
                    JsonBoolean(info.hasAlpha).c_str(), info.imageWidth, info.imageHeight);
        if (facts.delayKnown) std::printf(", \"frameDelayMs\": %u", facts.frameDelayMs);
        std::printf(", \"durationMs\": %llu, \"fileBytes\": %llu, \"stamp\": %s, "
                    "\"stampDamage\": %s, \"readablePages\": %d, \"damage\": %s, "
                    "\"repairs\": [%s]}\n",
                    static_cast<unsigned long long>(facts.durationMs),
                    static_cast<unsigned long long>(facts.fileBytes),
                    JsonBoolean(facts.stamp).c_str(),
                    facts.stampDamage.empty() ? "null" : JsonString(facts.stampDamage).c_str(),
                    walk.readablePages,
                    walk.damage.empty() ? "null" : JsonString(walk.damage).c_str(),
                    repairs.c_str());
        return;
    }
    std::printf("file: %s\n", PrintableName(name).c_str());
    std::printf("format: %s (%d)\n", FormatName(info.format).c_str(), info.format);
    std::printf("width: %d\nheight: %d\n", info.width, info.height);
    std::printf("bits per pixel: %d\n", info.bitsPerPixel);
    std::printf("byte size: %u\n", info.byteSize);
    std::printf("compression: %s\n", compression.c_str());
    std::printf("palettized: %d\nanimated: %d\n", info.palettized, info.animated);
    std::printf("pages: %d\npage: %d\n", info.totalPages, info.page);
    std::printf("resolution: %d x %d dpi\n", info.resolutionX, info.resolutionY);
    std::printf("flags: 0x%x\n", info.flags);
    std::printf("alpha: %d\n", info.hasAlpha);
    std::printf("image width: %d\nimage height: %d\n", info.imageWidth, info.imageHeight);
    if (facts.delayKnown) std::printf("frame delay: %u ms\n", facts.frameDelayMs);
    std::printf("duration: %llu ms\n", static_cast<unsigned long long>(facts.durationMs));
    std::printf("file size: %llu bytes\n", static_cast<unsigned long long>(facts.fileBytes));
    std::printf("stamp: %s\n", facts.stamp ? "yes" : facts.stampDamage.empty() ? "no" : "damaged");
    if (!walk.damage.empty())
        std::printf("readable pages: %d\ndamage: %s\n", walk.readablePages, walk.damage.c_str());
    if (!walk.repairs.empty()) {
        std::string repairs;
        for (const std::string& repair : walk.repairs)
            repairs += (repairs.empty() ? "" : "; ") + repair;
        std::printf("repairs: %s\n", repairs.c_str());
    }
}

// Says on standard error what of a readable file is wrong: a damaged stamp
// in a note, damage to the pages in an error line. Returns the exit status.
int ReportDamage(const std::string& name, const FileFacts& facts) {
    if (!facts.stampDamage.empty())
        ReportNote(name, "its postage stamp cannot be read (" + facts.stampDamage +
                             "); the pages are not affected");
    const FrameWalk& walk = facts.walk;
    if (walk.damage.empty()) return kExitSuccess;
    return ReportError(name, walk.damage + (walk.readablePages == 0
                                                ? "; no page can be read"
                                                : "; pages 1-" +
                                                      std::to_string(walk.readablePages) +
                                                      " can be read"));
}

// The one-line error, and with --json the error object on standard output,
// whose message is the line's.
int ReportInfoFailure(const std::string& name, const InfoFailure& failure, bool json) {
    const std::string message =
        failure.hostError ? failure.note : ResultMessage(failure.code, failure.note);
    if (json)
        std::printf("{%s, \"code\": %s, \"message\": %s}\n", JsonFileField(name).c_str(),
                    failure.hostError ? "null" : std::to_string(failure.code).c_str(),
                    JsonString(message).c_str());
    return ReportError(name, failure.hostError ? message
                                               : std::to_string(failure.code) + ": " + message);
}

} // namespace

int PrintInfo(const FilterModule& module, const std::string& path, const std::string& name,
              bool json, uint64_t pixelBudget) {
    FileFacts facts;
    InfoFailure failure;
    if (!GatherFacts(module, path, pixelBudget, facts, failure))
        return ReportInfoFailure(name, failure, json);
    PrintFacts(name, facts, json);
    if (std::fflush(stdout) != 0) return ReportError(kStandardOutputName, "cannot write");
    return ReportDamage(name, facts);
}

int RunInfo(const FilterModule& module, const Invocation& invocation) {
    int status = kExitSuccess;
    bool printed = false;
    for (const std::string& argument : invocation.arguments) {
        InputFlic input;
        std::string error;
        FileFacts facts;
        InfoFailure failure;
        // fltGetStamp opens its file for writing too.
        if (!input.Prepare(argument, error, true)) {
            status = ReportInfoFailure(input.name(), InfoFailure{0, true, error}, invocation.json);
        } else if (!GatherFacts(module, input.path(), invocation.pixelBudget, facts, failure)) {
            status = ReportInfoFailure(input.name(), failure, invocation.json);
        } else {
            // Blocks of text stand apart by an empty line; JSON objects take a line each.
            if (printed && !invocation.json) std::printf("\n");
            PrintFacts(input.name(), facts, invocation.json);
            printed = true;
            if (std::fflush(stdout) != 0) return ReportError(kStandardOutputName, "cannot write");
            if (ReportDamage(input.name(), facts) != kExitSuccess) status = kExitFailure;
        }
        if (std::fflush(stdout) != 0) return ReportError(kStandardOutputName, "cannot write");
    }
    return status;
}

int RunDecode(const FilterModule& module, const Invocation& invocation) {
    InputFlic input;
    std::string error;
    if (!input.Prepare(invocation.arguments[0], error)) return ReportError(input.name(), error);
    FlicReader reader(module, input.path(), invocation.pixelBudget);
    int32_t opened = reader.Open();
    if (opened != kFltSuccess) return ReportResult(input.name(), opened, reader.budgetNote());

    bool toStdout = invocation.output.empty() || invocation.output == "-";
    std::string outputName = toStdout ? kStandardOutputName : invocation.output;
    // The pages are read from the file while the output is written.
    std::error_code failed;
    if (!toStdout && std::filesystem::equivalent(input.path(), invocation.output, failed))
        return ReportError(outputName, "is the file being decoded");
    // A file is built beside OUT and renamed over it when complete, so that
    // a failure leaves an existing OUT as it was and no partial one behind;
    // a device or pipe (/dev/null) is written directly, a link never.
    const bool direct = toStdout || WrittenInPlace(invocation.output);
    TempFile built;
    if (!direct && !CreateOutputFile(invocation.output, built, error))
        return ReportError(outputName, error);
    const std::string& written = direct ? invocation.output : built.path();
    FILE* out = toStdout ? stdout : std::fopen(written.c_str(), "wb");
    if (!out) return ReportError(outputName, std::strerror(errno));
    auto finish = [&](int status) {
        if (!toStdout) std::fclose(out);
        return status;
    };

    // Each page goes out from the rows the module lends, in gathered writes
    // to the descriptor: nothing passes through the stream's buffer.
    std::setvbuf(out, nullptr, _IONBF, 0);
    RawPageWriter writer(fileno(out));
    LentPage page;
    const FileInfo& info = reader.info();
    int32_t pages = info.totalPages;
    if (!direct)
        writer.Reserve(uint64_t(pages) *
                       (uint64_t(info.imageWidth) * uint64_t(info.imageHeight) + 768));
    Progress progress("decoding page", pages);
    for (int32_t p = 1; p <= pages; ++p) {
        progress.Update(p);
        int32_t loaded = reader.Lend(p, page);
        if (loaded != kFltSuccess) return finish(ReportResult(input.name(), loaded, PageNote(p)));
        if (!writer.Write(page)) return finish(ReportError(outputName, std::strerror(errno)));
    }
    bool flushed = std::fflush(out) == 0;
    if (!toStdout) flushed = std::fclose(out) == 0 && flushed;
    if (!flushed) return ReportError(outputName, std::strerror(errno));
    // Raw pages can be decoded again: like exported pages, they are not
    // waited for on the disk.
    if (!direct && !built.MoveTo(invocation.output, true, error, TempFile::Sync::kNone))
        return ReportError(outputName, error);
    return kExitSuccess;
}

bool ResolvePageRange(const std::string& name, int32_t pages, int32_t firstPage,
                      int32_t& lastPage) {
    const bool wholeFile = firstPage == 1 && lastPage == 0;
    const bool toTheEnd = lastPage == 0; // --pages A-
    if (lastPage == 0) lastPage = pages;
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

} // namespace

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

namespace {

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
    if (!WriteExportedPage(output, page, invocation.picture.transparent, error))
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
                       invocation.firstPage, invocation.lastPage, invocation.picture.transparent,
                       invocation.pixelBudget);
}

int ExportStamp(const FilterModule& module, const std::string& path, const std::string& name,
                const std::string& output, uint64_t pixelBudget) {
    // The stamp may be made from page 1 at the file's size.
    FlicReader reader(module, path, pixelBudget);
    int32_t checked = reader.ReadHeader();
    if (checked != kFltSuccess) return ReportResult(name, checked, reader.budgetNote());
    StoredStamp stored;
    int32_t result = stored.Read(module, path);
    if (result != kFltSuccess) return ReportResult(name, result);
    const BitmapRecord& stamp = *stored.bitmap();
    if (stamp.bitsPerPixel != 8 || stamp.width <= 0 || stamp.height <= 0)
        return ReportError(name, "the module returned a stamp that is not an 8-bit image");

    std::vector<uint8_t> pixels(size_t(stamp.width) * size_t(stamp.height));
    for (int32_t y = 0; y < stamp.height; ++y) {
        int32_t row = stamp.viewPerspective == kViewBottomUp ? stamp.height - 1 - y : y;
        int32_t copied = kernBitmapGetRow(&stamp, pixels.data() + size_t(y) * size_t(stamp.width),
                                          row, stamp.width);
        if (copied != stamp.width) return ReportResult(name, copied < 0 ? copied : kFltErrRead);
    }
    int32_t entries =
        stamp.paletteCount > 0 && stamp.paletteCount <= 256 ? stamp.paletteCount : 216;
    // A PNG pixel must name a palette entry; a stamp translated through a
    // table may use indices past the stamp palette.
    entries = std::max(entries, int32_t(*std::max_element(pixels.begin(), pixels.end())) + 1);
    std::vector<uint8_t> palette(size_t(entries) * 3);
    for (int32_t c = 0; c < entries; ++c) {
        palette[size_t(3 * c)] = stamp.palette[c][2];
        palette[size_t(3 * c + 1)] = stamp.palette[c][1];
        palette[size_t(3 * c + 2)] = stamp.palette[c][0];
    }
    std::string error;
    if (!WritePngOutput(output, stamp.width, stamp.height, pixels.data(), palette.data(), entries,
                        error))
        return ReportError(OutputName(output), error);
    return kExitSuccess;
}

int RunStamp(const FilterModule& module, const Invocation& invocation) {
    InputFlic input;
    std::string error;
    if (!input.Prepare(invocation.arguments[0], error, true))
        return ReportError(input.name(), error);
    return ExportStamp(module, input.path(), input.name(), invocation.arguments[1],
                       invocation.pixelBudget);
}
