/*
 * Turns a range of a FLIC file's pages into an animated GIF. The input is prepared, the output
 * compared with it and the reader opened; then page count, page size and range are checked, and
 * the first failure returns its exit status. Only after that are the options gathered into a
 * GifJob, which WriteGif carries out with the open reader.
 */
#include "flic/Commands/Gif.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "flic/Commands/PageChecks.h"
#include "flic/FileSafety/InputFlic.h"
#include "flic/ModuleBridge/LoadHost.h"
#include "flic/Outputs/GifExport.h"
#include "flic/Support/Report.h"

int RunGif(const FilterModule& module, const Invocation& invocation) {
    InputFlic input;
    std::string error;
    if (!input.Prepare(invocation.arguments[0], error)) return ReportError(input.name(), error);
    const std::string& output = invocation.arguments[1];
    // Renaming over the file being read would lose it.
    std::error_code failed;
    // With an error code given, equivalent returns false when it fails, so an output that does not
    // exist yet passes.
    if (output != "-" && std::filesystem::equivalent(input.path(), output, failed))
        return ReportError(output, "is the file being converted");
    FlicReader reader(module, input.path(), invocation.pixelBudget);
    int32_t opened = reader.Open();
    if (opened != kFltSuccess) return ReportResult(input.name(), opened, reader.budgetNote());
    const FileInfo& info = reader.info();
    const int32_t pages = info.totalPages;
    if (pages == 0) return ReportError(input.name(), "has no pages to animate");
    if (!CheckPageSize(input.name(), info, "a GIF")) return kExitFailure;
    // A copy, as the invocation is const; the job takes its value after ResolvePageRange has run.
    int32_t lastPage = invocation.lastPage;
    if (!ResolvePageRange(input.name(), pages, invocation.firstPage, lastPage)) return kExitUsage;
    GifJob job;
    job.inputName = input.name();
    job.output = output;
    job.firstPage = invocation.firstPage;
    job.lastPage = lastPage;
    job.loopCount = invocation.loopCount;
    job.delayMs = invocation.gifDelayMs;
    job.framesPerSecond = invocation.gifFps;
    job.scale = invocation.scale;
    job.workers = invocation.jobs;
    job.key = invocation.transparent;
    return WriteGif(reader, job);
}
