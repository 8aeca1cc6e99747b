#include "flic/Commands/Info.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "flic/FileSafety/InputFlic.h"
#include "flic/ModuleBridge/FrameTiming.h"
#include "flic/ModuleBridge/FrameWalk.h"
#include "flic/ModuleBridge/LoadHost.h"
#include "flic/Support/Progress.h"
#include "flic/Support/Report.h"
#include "flic/Support/Text.h"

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
        // The pages that can be read are the pages that load: every page is
        // loaded once, each continuing from the one before, so that a page
        // whose frame headers hold but whose chunks do not decode is told.
        int32_t loaded = 1;
        LentPage page;
        Progress progress("reading page", facts.info.totalPages);
        for (; loaded < facts.info.totalPages; ++loaded) {
            progress.Update(loaded + 1);
            if ((result = reader.Lend(loaded + 1, page)) != kFltSuccess) break;
        }
        SettleByLoads(facts.walk, loaded, result,
                      std::to_string(result) + ": " + ResultMessage(result));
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
    std::string readable = "; no page can be read";
    if (walk.readablePages == 1) readable = "; page 1 can be read";
    if (walk.readablePages > 1)
        readable = "; pages 1-" + std::to_string(walk.readablePages) + " can be read";
    return ReportError(name, walk.damage + readable);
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
