#include "flic/Commands.h"

#include <unistd.h>

#include <cstdio>

int ReportResult(const std::string& file, int32_t code, const std::string& note) {
    std::fprintf(stderr, "flic: %s: %d: %s%s%s\n", file.c_str(), int(code), fltResultMeaning(code),
                 note.empty() ? "" : " ", note.c_str());
    return kExitFailure;
}

int ReportError(const std::string& file, const std::string& message) {
    std::fprintf(stderr, "flic: %s: %s\n", file.c_str(), message.c_str());
    return kExitFailure;
}

bool InputFlic::Prepare(const std::string& argument, std::string& error) {
    if (argument != "-") {
        path_ = name_ = argument;
        return true;
    }
    name_ = "(standard input)";
    if (!copy_.Create(TempDirectory(), "flic-input-", 0600, error) ||
        !copy_.CopyFrom(STDIN_FILENO, error))
        return false;
    path_ = copy_.path();
    return true;
}
