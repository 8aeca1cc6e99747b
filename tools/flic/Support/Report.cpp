/*
 * Builds the lines flic writes to standard error and hands back the exit status that goes with
 * them. ReportResult and ReportBrokenPage compose their text through ResultMessage, and they and
 * ReportNote all end in ReportError, the one place that prints. The progress line is cleared there
 * before anything is written.
 */
#include "flic/Support/Report.h"

#include <cstdio>
#include <cstring>

#include "flic/Filter.h"
#include "flic/Support/Progress.h"
#include "flic/Support/Text.h"
#include "kern/Kernel.h"

namespace {

// Page numbers as --pages names them, in their order: a run of pages one
// after another, forwards or backwards, as "first-last" ("1-14", "9-6"),
// each other page alone, the parts joined by commas ("1,3,5-7").
std::string PageListText(const std::vector<int32_t>& pages) {
    std::string text;
    for (size_t at = 0; at < pages.size();) {
        size_t last = at;
        // The first two pages fix the direction of a run, and the loop extends it while the step
        // stays the same. For 1,3,5,6,7 the step from 1 is 2, so 1 stands alone, as does 3; 5 then
        // runs to 7, giving "1,3,5-7".
        if (at + 1 < pages.size()) {
            const int32_t step = pages[at + 1] - pages[at];
            if (step == 1 || step == -1)
                while (last + 1 < pages.size() && pages[last + 1] - pages[last] == step) ++last;
        }
        text += (text.empty() ? "" : ",") + std::to_string(pages[at]) +
                (last > at ? "-" + std::to_string(pages[last]) : "");
        at = last + 1;
    }
    return text;
}

} // namespace

std::string InputName(const std::string& argument) {
    return argument == "-" ? kStandardInputName : argument;
}

std::string OutputName(const std::string& argument) {
    return argument == "-" ? kStandardOutputName : argument;
}

std::string PageNote(int32_t page) { return "(page " + std::to_string(page) + ")"; }

std::string ResultMessage(int32_t code, const std::string& note) {
    std::string message = fltResultMeaning(code);
    // Zero means no system error is recorded, and the parentheses are then left out.
    if (int cause = kernLastSystemError(); cause != 0)
        message += std::string(" (") + std::strerror(cause) + ")";
    if (!note.empty()) message += " " + note;
    return message;
}

int ReportResult(const std::string& file, int32_t code, const std::string& note) {
    return ReportError(file, std::to_string(code) + ": " + ResultMessage(code, note));
}

int ReportBrokenPage(const std::string& file, int32_t page, int32_t pages, int32_t code,
                     const std::vector<int32_t>& written) {
    // Stays empty when no page was written, so the message ends after the decode failure.
    std::string said;
    if (written.size() == 1) said = "; page " + std::to_string(written[0]) + " is written";
    if (written.size() > 1) said = "; pages " + PageListText(written) + " are written";
    return ReportError(file, "page " + std::to_string(page) + " of " + std::to_string(pages) +
                                 " fails to decode (" + std::to_string(code) + ": " +
                                 ResultMessage(code) + ")" + said);
}

int ReportError(const std::string& file, const std::string& message) {
    Progress::ClearShown();
    // Escaping the message as well as the name keeps the report on one line even if either holds a
    // newline.
    std::fprintf(stderr, "flic: %s: %s\n", PrintableName(file).c_str(),
                 PrintableName(message).c_str());
    return kExitFailure;
}

void ReportNote(const std::string& file, const std::string& message) {
    // The failure status from ReportError is dropped, so a note leaves the command's own status
    // alone.
    if (!Progress::Quiet()) ReportError(file, message);
}
