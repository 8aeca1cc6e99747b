#include "flic/Commands/Create.h"

#include <algorithm>
#include <string>
#include <vector>

#include "flic/Commands/PageChecks.h"
#include "flic/FileSafety/OutputFile.h"
#include "flic/ModuleBridge/SaveHost.h"
#include "flic/Pictures/PictureInput.h"
#include "flic/Support/Progress.h"
#include "flic/Support/Report.h"

int RunCreate(const FilterModule& module, const Invocation& invocation) {
    const std::string& output = invocation.arguments[0];
    const std::string name = OutputName(output);
    // Each picture makes a page at least.
    if (!CheckPageLimit(name, 0, int64_t(invocation.arguments.size()) - 1)) return kExitFailure;
    FlicOutput file;
    std::string error;
    if (!file.Begin(output, invocation.force, !invocation.noWait, error))
        return ReportError(name, error);
    PictureInput input;
    const std::vector<std::string> pictures(invocation.arguments.begin() + 1,
                                            invocation.arguments.end());
    if (!input.Prepare(pictures, invocation, invocation.speedMs, invocation.speedGiven))
        return kExitFailure;
    if (!CheckPageLimit(name, 0, input.pageCount())) return kExitFailure;
    const uint32_t speedMs = input.speedMs() > 0 || invocation.speedGiven ? input.speedMs()
                                                                           : kDefaultSpeedMs;

    Progress progress("adding page", int(std::max<int64_t>(input.pageCount(), 0)));
    RememberedSaves remembered(module);
    int32_t pages = 0;
    // Page 1 sets the file's size: PictureInput fits the others to it.
    auto save = [&](ReadyPage& ready) {
        for (int32_t r = 0; r < ready.repeats; ++r) {
            if (!CheckPageLimit(name, pages, 1)) return false;
            progress.Update(++pages);
            SaveParameters parameters;
            parameters.requestFlags = pages == 1 ? 0u : uint32_t(kSaveFlagAppend);
            parameters.page = pages;
            parameters.withStamp = invocation.stamp && pages == 1;
            parameters.bottomUp = invocation.bottomUp;
            parameters.frameDelayMs = speedMs;
            parameters.remember = remembered.get();
            int32_t result = SavePage(module, file.path(), ready.image, parameters);
            if (result != kFltSuccess) {
                ReportResult(name, result,
                             "(page " + std::to_string(pages) + ", " + ready.source + ")");
                return false;
            }
        }
        return true;
    };
    const bool complete = input.Run(invocation.jobs, save);
    if (!complete && !(input.keepWhatWasDelivered() && pages > 0)) return kExitFailure;
    if (pages == 0) return ReportError(name, "no picture to make a page of");
    if (!file.Deliver(error)) return ReportError(name, error);
    return complete ? kExitSuccess : kExitFailure;
}
