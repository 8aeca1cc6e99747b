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
    kWrittenPng,  // a PNG picture written; "-": standard output
    kWrittenGif,  // a GIF written; "-": standard output
    kWrittenPalette, // a palette file written, of the kind its name's ending says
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
    return role == ArgumentRole::kNewFlic || role == ArgumentRole::kWrittenPng ||
           role == ArgumentRole::kWrittenGif || role == ArgumentRole::kWrittenPalette ||
           role == ArgumentRole::kFolder || role == ArgumentRole::kPictures;
}

// What an output holds, for the file it would replace.
enum class OutputKind { kFlic, kPng, kGif, kRawPages, kPalette, kJson };

// An output that an option names: -o OUT (raw pages), --data OUT.json.
struct OptionOutput {
    std::string path; // empty: the option is not given; "-": standard output
    OutputKind kind;
};

// The files a command line names.
struct NamedFiles {
    std::string command; // named in the refusal of a name it does not write
    std::vector<std::string> arguments;
    std::vector<ArgumentRole> roles; // one for each argument
    std::vector<OptionOutput> optionOutputs;
    bool force = false; // --force: see CheckReplacedOutput
};

// Checks the files that the command names before it does any work:
// pictures to read exist, may be read and are no folders (what keeps a FLIC
// file from being read is told when it is opened); an output can be made in
// its folder, is no folder, is none of the inputs (the same file whatever
// the spelling), and replaces only what CheckReplacedOutput allows; an
// output name of a new FLIC file ending in .gif or .png is refused with the
// command that makes such a file. Reports the first problem and returns its
// exit status, or kExitSuccess.
int CheckFilesBeforeWork(const NamedFiles& files);

// Whether an output of `kind` may replace what stands at `path`; "" when it
// may, or why not. Nothing there, a link (replaced, never followed), a pipe
// or a device (written into) and an empty file are no obstacle. A regular
// file is replaced when its first bytes say it is of the output's kind: a
// PNG picture for a PNG, a GIF for a GIF; for a palette file a palette file
// that --palette FILE reads (a GIMP, JASC, RIFF or Lospec palette, a PNG, or
// a file of an Adobe table's 768 or 772 bytes); for JSON a JSON text (an
// object or an array); for raw pages anything but a FLIC file, a PNG, a
// GIF, a palette text or JSON; with `force`, whatever it holds. A new FLIC file
// replaces only a FLIC file, and only with `force` and a file this user may
// change; never a picture, whose name was most likely meant as an input.
std::string CheckReplacedOutput(const std::string& path, OutputKind kind, bool force);

// Whether the name of a new FLIC file asks for an FLI file: it ends in
// .fli (in any case). Any other name, and "-", makes an FLC file.
bool NamesFliFile(const std::string& output);

// Whether export's DIR names one picture instead of a folder: "-"
// (standard output), or a name ending in .png that is no folder.
bool NamesOnePicture(const std::string& argument);
