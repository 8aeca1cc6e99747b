#include "flic/Support/Report.h"

#include <cstdio>
#include <cstring>

#include "flic/Filter.h"
#include "flic/Support/Progress.h"
#include "flic/Support/Text.h"
#include "kern/Kernel.h"

std::string InputName(const std::string& argument) {
    return argument == "-" ? kStandardInputName : argument;
}

std::string OutputName(const std::string& argument) {
    return argument == "-" ? kStandardOutputName : argument;
}

std::string PageNote(int32_t page) { return "(page " + std::to_string(page) + ")"; }

std::string ResultMessage(int32_t code, const std::string& note) {
    std::string message = fltResultMeaning(code);
    if (int cause = kernLastSystemError(); cause != 0)
        message += std::string(" (") + std::strerror(cause) + ")";
    if (!note.empty()) message += " " + note;
    return message;
}

int ReportResult(const std::string& file, int32_t code, const std::string& note) {
    return ReportError(file, std::to_string(code) + ": " + ResultMessage(code, note));
}

int ReportBrokenPage(const std::string& file, int32_t page, int32_t pages, int32_t code,
                     int32_t firstWritten) {
    std::string written;
    if (firstWritten == page - 1)
        written = "; page " + std::to_string(firstWritten) + " is written";
    if (firstWritten < page - 1)
        written = "; pages " + std::to_string(firstWritten) + "-" + std::to_string(page - 1) +
                  " are written";
    return ReportError(file, "page " + std::to_string(page) + " of " + std::to_string(pages) +
                                 " fails to decode (" + std::to_string(code) + ": " +
                                 ResultMessage(code) + ")" + written);
}

int ReportError(const std::string& file, const std::string& message) {
    Progress::ClearShown();
    std::fprintf(stderr, "flic: %s: %s\n", PrintableName(file).c_str(),
                 PrintableName(message).c_str());
    return kExitFailure;
}

void ReportNote(const std::string& file, const std::string& message) {
    if (!Progress::Quiet()) ReportError(file, message);
}
