// create, append, insert, replace, delete and speed. Every change is made on
// a copy beside the file and renamed over it only after all went well.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "flic/Commands.h"
#include "flic/LoadHost.h"
#include "flic/Progress.h"

namespace {

std::string ImageName(const std::string& argument) {
    return argument == "-" ? "(standard input)" : argument;
}

// Reads a PNG argument; reports and returns false when it cannot be used.
bool LoadImage(const std::string& argument, PaletteImage& image) {
    std::string error;
    if (ReadPng(argument, image, error)) return true;
    ReportError(ImageName(argument), error);
    return false;
}

// Checks that `page` lies within 1 … pages of the file (+ `beyond`), so that
// the module never silently moves an edit to another page.
bool CheckPage(const FilterModule& module, const std::string& path, int32_t page, int32_t beyond,
               int& status) {
    FlicReader reader(module, path);
    int32_t opened = reader.Open();
    if (opened != kFltSuccess) {
        status = ReportResult(path, opened);
        return false;
    }
    int32_t last = reader.info().totalPages + beyond;
    if (page <= last) return true;
    // A page the file does not have is a bad argument, like an unreadable one.
    ReportError(path, "page " + std::to_string(page) +
                          (last > 0 ? " is not within 1-" + std::to_string(last)
                                    : " does not exist: the file has no pages"));
    status = kExitUsage;
    return false;
}

// The header's speed field: the delay between frames, 32 bits little-endian
// (milliseconds in FLC files, 1/70 s in FLI files).
constexpr int64_t kSpeedOffset = 16;

// FLI files count the delay in 1/70 s: the nearest count, and at least 1 for
// a delay above 0, so that a delay never turns into none.
uint32_t FliSpeed(uint32_t milliseconds) {
    auto ticks = uint32_t((uint64_t(milliseconds) * 70 + 500) / 1000);
    return milliseconds > 0 && ticks == 0 ? 1 : ticks;
}

// The note for a refused save into an FLI file: the module writes FLC only,
// and its -9 alone reads as if the file were no FLIC file at all.
std::string SaveRefusalNote(const FilterModule& module, const std::string& path,
                            int32_t result) {
    if (result != kFltErrFormat) return "";
    FlicReader reader(module, path);
    bool fli = reader.Open() == kFltSuccess && reader.info().format == kFormatFli;
    return fli ? "(FLI files are read, not written)" : "";
}

} // namespace

int32_t WriteSpeedField(const std::string& path, uint32_t speed) {
    int32_t handle = kernFileOpen(path.c_str(), kKernOpenReadWrite, kKernPermitWrite);
    if (handle < 0) return kFltErrOpen;
    const uint8_t field[4] = {uint8_t(speed), uint8_t(speed >> 8), uint8_t(speed >> 16),
                              uint8_t(speed >> 24)};
    bool written = kernFileSeek(handle, kSpeedOffset, kKernSeekSet) == kSpeedOffset &&
                   kernFileWrite(handle, field, sizeof field) == int64_t(sizeof field);
    // The close flushes the write, so its failure is a failed write too.
    bool closed = kernFileClose(handle) == 0;
    return written && closed ? kFltSuccess : kFltErrWrite;
}

int EditWithImage(const FilterModule& module, const std::string& path, const PaletteImage& image,
                  const SaveParameters& parameters) {
    SafeEdit edit;
    std::string error;
    if (!edit.Begin(path, error)) return ReportError(path, error);
    int32_t result = SavePage(module, edit.workPath(), image, parameters);
    if (result != kFltSuccess) return ReportResult(path, result, SaveRefusalNote(module, path, result));
    if (!edit.Commit(error)) return ReportError(path, error);
    return kExitSuccess;
}

int DeletePage(const FilterModule& module, const std::string& path, int32_t page) {
    SafeEdit edit;
    std::string error;
    if (!edit.Begin(path, error)) return ReportError(path, error);
    DeletePageRequest request{edit.workPath().c_str(), page};
    int32_t result = module.deletePage(&request);
    if (result != kFltSuccess) return ReportResult(path, result);
    if (!edit.Commit(error)) return ReportError(path, error);
    return kExitSuccess;
}

int RunCreate(const FilterModule& module, const Invocation& invocation) {
    const std::string& output = invocation.arguments[0];
    bool toStdout = output == "-";
    std::string name = toStdout ? "(standard output)" : output;
    std::error_code failed;
    if (!toStdout && !invocation.force && std::filesystem::exists(output, failed))
        return ReportError(output, "already exists (use --force to replace it)");

    TempFile file;
    std::string error;
    if (!CreateOutputFile(output, file, error)) return ReportError(name, error);

    int32_t pages = int32_t(invocation.arguments.size() - 1);
    Progress progress("adding page", pages);
    PaletteImage image;
    for (int32_t p = 1; p <= pages; ++p) {
        progress.Update(p);
        const std::string& source = invocation.arguments[size_t(p)];
        if (!LoadImage(source, image)) return kExitFailure;
        SaveParameters parameters;
        parameters.requestFlags = p == 1 ? 0u : uint32_t(kSaveFlagAppend);
        parameters.page = p;
        parameters.withStamp = invocation.stamp && p == 1;
        parameters.bottomUp = invocation.bottomUp;
        parameters.frameDelayMs = invocation.speedMs;
        int32_t result = SavePage(module, file.path(), image, parameters);
        if (result != kFltSuccess)
            return ReportResult(name, result,
                                "(page " + std::to_string(p) + ", " + ImageName(source) + ")");
    }
    return DeliverOutputFile(file, output, invocation.force, error) ? kExitSuccess
                                                                    : ReportError(name, error);
}

int RunAppend(const FilterModule& module, const Invocation& invocation) {
    PaletteImage image;
    if (!LoadImage(invocation.arguments[1], image)) return kExitFailure;
    SaveParameters parameters;
    parameters.requestFlags = kSaveFlagAppend;
    parameters.page = 0;
    parameters.bottomUp = invocation.bottomUp;
    return EditWithImage(module, invocation.arguments[0], image, parameters);
}

// Insert and replace: the image goes in at a page the file has (replace) or
// at one past its last page too (insert).
int EditAtPage(const FilterModule& module, const Invocation& invocation, uint32_t option,
               int32_t pagesPastEnd) {
    PaletteImage image;
    if (!LoadImage(invocation.arguments[2], image)) return kExitFailure;
    int status = kExitSuccess;
    if (!CheckPage(module, invocation.arguments[0], invocation.page, pagesPastEnd, status))
        return status;
    SaveParameters parameters;
    parameters.optionFlags = option;
    parameters.page = invocation.page;
    parameters.withStamp = invocation.stamp;
    parameters.bottomUp = invocation.bottomUp;
    return EditWithImage(module, invocation.arguments[0], image, parameters);
}

int RunInsert(const FilterModule& module, const Invocation& invocation) {
    return EditAtPage(module, invocation, kSaveOptionInsert, 1);
}

int RunReplace(const FilterModule& module, const Invocation& invocation) {
    return EditAtPage(module, invocation, kSaveOptionReplace, 0);
}

int RunDelete(const FilterModule& module, const Invocation& invocation) {
    int status = kExitSuccess;
    if (!CheckPage(module, invocation.arguments[0], invocation.page, 0, status)) return status;
    return DeletePage(module, invocation.arguments[0], invocation.page);
}

int RunSpeed(const FilterModule& module, const Invocation& invocation) {
    const std::string& path = invocation.arguments[0];
    SafeEdit edit;
    std::string error;
    if (!edit.Begin(path, error)) return ReportError(path, error);
    int32_t format = 0;
    {
        FlicReader reader(module, edit.workPath());
        int32_t opened = reader.Open();
        if (opened != kFltSuccess) return ReportResult(path, opened);
        format = reader.info().format;
    }
    if (format != kFormatFlc && format != kFormatFli)
        return ReportError(path, "the module reports format " + std::to_string(format) +
                                     ", neither FLC nor FLI");
    uint32_t speed = format == kFormatFli ? FliSpeed(invocation.speedMs) : invocation.speedMs;
    int32_t written = WriteSpeedField(edit.workPath(), speed);
    if (written != kFltSuccess) return ReportResult(path, written);
    if (!edit.Commit(error)) return ReportError(path, error);
    return kExitSuccess;
}
