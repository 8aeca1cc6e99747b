#include "flic/Commands/Decode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "flic/FileSafety/InputFlic.h"
#include "flic/FileSafety/OutputFile.h"
#include "flic/ModuleBridge/LoadHost.h"
#include "flic/Outputs/RawPages.h"
#include "flic/Support/Progress.h"
#include "flic/Support/Report.h"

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
