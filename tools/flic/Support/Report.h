// What flic says to people when a command fails or has something to note:
// one line on standard error, "flic: FILE: message", and the exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum ExitStatus : int { kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2 };

// How messages name a file argument: "-" is standard input or output.
constexpr const char* kStandardInputName = "(standard input)";
constexpr const char* kStandardOutputName = "(standard output)";
std::string InputName(const std::string& argument);
std::string OutputName(const std::string& argument);
// "(page N)": the note that says which page a result code is about.
std::string PageNote(int32_t page);

// "flic: FILE: CODE: meaning" and, where known, the cause: the system error
// behind a failed file operation of the kernel ("(No space left on device)")
// or the page size behind a refusal of the pixel budget; then the note, when
// given. Returns kExitFailure.
int ReportResult(const std::string& file, int32_t code, const std::string& note = "");
// What ReportResult says after the code.
std::string ResultMessage(int32_t code, const std::string& note = "");
// "flic: FILE: page N of M fails to decode (CODE: meaning)", as info tells
// of a page that does not load, then the pages `written` before it, in
// their order as --pages names pages: "; page 3 is written", "; pages 1-14
// are written", "; pages 1,3,5-7 are written", "; pages 9-6 are written".
// Returns kExitFailure.
int ReportBrokenPage(const std::string& file, int32_t page, int32_t pages, int32_t code,
                     const std::vector<int32_t>& written);
// "flic: FILE: message"; returns kExitFailure.
int ReportError(const std::string& file, const std::string& message);
// "flic: FILE: message" for something the user should know of a command
// that succeeds; nothing under -q.
void ReportNote(const std::string& file, const std::string& message);
