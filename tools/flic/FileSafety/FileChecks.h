// The checks of the files a command names, made before any work: a command
// that would fail on a missing input, an output it cannot write or an
// output that is one of its inputs says so at once, instead of after it has
// decoded or encoded every page, and never destroys an input.
#pragma once

#include <string>
#include <vector>

// What a positional argument of a command is: it tells the checks made
// before any work what is read and what is written, and what "-" means.
enum class ArgumentRole {
    kReadFlic,    // a FLIC file read; "-": standard input
    kReadPicture, // a picture read; "-": standard input
    kNewFlic,     // a FLIC file made anew; "-": standard output
    kWrittenFile, // a picture, an animation or raw pages written; "-": standard output
    kFolder,      // a folder that pictures are written into
    kPictures,    // a folder of pictures, or one picture (NamesOnePicture)
    kEditedFlic,  // a FLIC file changed in place
    kPage,        // a page number
    kDelay,       // milliseconds
};

inline bool ReadsArgument(ArgumentRole role) {
    return role == ArgumentRole::kReadFlic || role == ArgumentRole::kReadPicture;
}

inline bool WritesArgument(ArgumentRole role) {
    return role == ArgumentRole::kNewFlic || role == ArgumentRole::kWrittenFile ||
           role == ArgumentRole::kFolder || role == ArgumentRole::kPictures;
}

// The files a command line names.
struct NamedFiles {
    std::string command; // named in the refusal of a name it does not write
    std::vector<std::string> arguments;
    std::vector<ArgumentRole> roles; // one for each argument
    std::string output;              // -o OUT; empty: none
    bool force = false;              // --force: a new FLIC file may replace a FLIC file
};

// Checks the files that the command names before it does any work:
// pictures to read exist, may be read and are no folders (what keeps a FLIC
// file from being read is told when it is opened); an output can be made in
// its folder, is no folder, and is none of the inputs (the same file
// whatever the spelling); a new FLIC file replaces no picture, and with
// --force only a FLIC file the user could edit; an output name ending in
// .gif, .png or .fli is refused with the command that makes such a file.
// Reports the first problem and returns its exit status, or kExitSuccess.
int CheckFilesBeforeWork(const NamedFiles& files);

// Whether export's DIR names one picture instead of a folder: "-"
// (standard output), or a name ending in .png that is no folder.
bool NamesOnePicture(const std::string& argument);
