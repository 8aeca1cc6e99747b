// create, append, insert, replace and delete. Every change is made on a copy
// beside the file and renamed over it only after the module returned 1.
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
    status = ReportError(path, "page " + std::to_string(page) +
                                   (last > 0 ? " is not within 1-" + std::to_string(last)
                                             : " does not exist: the file has no pages"));
    return false;
}

bool CopyFileToStdout(const std::string& path, std::string& error) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) {
        error = std::strerror(errno);
        return false;
    }
    char block[1 << 16];
    bool copied = true;
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, in)) > 0)
        if (std::fwrite(block, 1, got, stdout) != got) copied = false;
    if (std::ferror(in) || std::fflush(stdout) != 0) copied = false;
    if (!copied) error = std::strerror(errno);
    std::fclose(in);
    return copied;
}

} // namespace

int EditWithImage(const FilterModule& module, const std::string& path, const PaletteImage& image,
                  const SaveParameters& parameters) {
    SafeEdit edit;
    std::string error;
    if (!edit.Begin(path, error)) return ReportError(path, error);
    int32_t result = SavePage(module, edit.workPath(), image, parameters);
    if (result != kFltSuccess) return ReportResult(path, result);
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

    // The whole file is built under a temporary name and appears only when
    // every page is in.
    std::filesystem::path target(output);
    std::string directory = toStdout ? TempDirectory() : target.parent_path().string();
    std::string stem = toStdout ? "flic-output-" : "." + target.filename().string() + ".flic-";
    TempFile file;
    std::string error;
    if (!file.Create(directory.empty() ? "." : directory, stem, NewFilePermissions(), error))
        return ReportError(name, error);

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
        int32_t result = SavePage(module, file.path(), image, parameters);
        if (result != kFltSuccess)
            return ReportResult(name, result,
                                "(page " + std::to_string(p) + ", " + ImageName(source) + ")");
    }
    bool delivered = toStdout ? CopyFileToStdout(file.path(), error)
                              : file.MoveTo(output, invocation.force, error);
    return delivered ? kExitSuccess : ReportError(name, error);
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

int RunInsert(const FilterModule& module, const Invocation& invocation) {
    PaletteImage image;
    if (!LoadImage(invocation.arguments[2], image)) return kExitFailure;
    int status = kExitSuccess;
    if (!CheckPage(module, invocation.arguments[0], invocation.page, 1, status)) return status;
    SaveParameters parameters;
    parameters.optionFlags = kSaveOptionInsert;
    parameters.page = invocation.page;
    parameters.withStamp = invocation.stamp;
    parameters.bottomUp = invocation.bottomUp;
    return EditWithImage(module, invocation.arguments[0], image, parameters);
}

int RunReplace(const FilterModule& module, const Invocation& invocation) {
    PaletteImage image;
    if (!LoadImage(invocation.arguments[2], image)) return kExitFailure;
    int status = kExitSuccess;
    if (!CheckPage(module, invocation.arguments[0], invocation.page, 0, status)) return status;
    SaveParameters parameters;
    parameters.optionFlags = kSaveOptionReplace;
    parameters.page = invocation.page;
    parameters.withStamp = invocation.stamp;
    parameters.bottomUp = invocation.bottomUp;
    return EditWithImage(module, invocation.arguments[0], image, parameters);
}

int RunDelete(const FilterModule& module, const Invocation& invocation) {
    int status = kExitSuccess;
    if (!CheckPage(module, invocation.arguments[0], invocation.page, 0, status)) return status;
    return DeletePage(module, invocation.arguments[0], invocation.page);
}
