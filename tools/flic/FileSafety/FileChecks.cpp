#include "flic/FileSafety/FileChecks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "flic/FileSafety/SafeEdit.h"
#include "flic/Support/FileKinds.h"
#include "flic/Support/Report.h"

namespace {

// What the first bytes of a file say it holds; an Adobe colour table, told
// only by its length, is kOther.
enum class Content { kEmpty, kFlic, kPng, kGif, kPaletteText, kJson, kOther };

Content ContentOf(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Content::kOther;
    uint8_t start[kKindStartBytes] = {};
    ssize_t got = read(fd, start, sizeof start);
    close(fd);
    if (got == 0) return Content::kEmpty;
    const size_t count = got > 0 ? size_t(got) : 0;
    if (StartsAsPng(start, count)) return Content::kPng;
    if (StartsAsGif(start, count)) return Content::kGif;
    if (StartsAsFlic(start, count)) return Content::kFlic;
    if (StartsAsPaletteText(start, count)) return Content::kPaletteText;
    if (StartsAsJson(start, count)) return Content::kJson;
    return Content::kOther;
}

// Whether a file of `size` bytes and `content` has the length of an Adobe
// colour table: 256 colours, or 256 and a count and a transparent index.
bool IsColourTableSized(Content content, off_t size) {
    return content == Content::kOther && (size == 768 || size == 772);
}

const char* PictureKind(Content content) { return content == Content::kPng ? "a PNG" : "a GIF"; }

// What a file of `content` is called in messages.
std::string ContentName(Content content) {
    switch (content) {
    case Content::kFlic: return "a FLIC file";
    case Content::kPaletteText: return "a palette file";
    case Content::kJson: return "JSON";
    default: return std::string(PictureKind(content)) + " picture";
    }
}

// What an output of `kind` is called in messages.
const char* OutputKindName(OutputKind kind) {
    switch (kind) {
    case OutputKind::kFlic: return "a FLIC file";
    case OutputKind::kPng: return "a PNG picture";
    case OutputKind::kGif: return "a GIF";
    case OutputKind::kPalette: return "a palette file";
    case OutputKind::kJson: return "JSON";
    case OutputKind::kRawPages: break;
    }
    return "raw pages";
}

// The last dot's part of a file name, in lower case: ".png".
std::string Extension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

std::string FolderOf(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

// Checks that files can be made in `folder`; an error, or "".
std::string CheckWritableFolder(const std::string& folder) {
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0)
        return errno == ENOENT ? "its folder " + folder + " does not exist"
                               : "its folder " + folder + " cannot be reached (" +
                                     std::strerror(errno) + ")";
    if (!S_ISDIR(status.st_mode)) return folder + " is not a folder";
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return "its folder " + folder + " is not writable (" + std::strerror(errno) + ")";
    return "";
}

// A file that the command reads: it must exist, be no folder and be readable;
// `status` is what stat says of it.
std::string CheckInput(const std::string& path, struct stat& status) {
    if (stat(path.c_str(), &status) != 0) return std::strerror(errno);
    if (S_ISDIR(status.st_mode)) return "is a directory";
    if (access(path.c_str(), R_OK) != 0) return std::strerror(errno);
    return "";
}

// A file that the command makes, built beside it and renamed into place:
// its folder must take new files, and a folder must not stand at its name.
// A pipe or device there is written into instead.
std::string CheckOutput(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) return "is a directory";
        if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) return "";
    }
    return CheckWritableFolder(FolderOf(path));
}

// A folder that pictures go into: an existing one must take new files, a
// missing one is made in the nearest folder that exists.
std::string CheckOutputFolder(const std::string& path) {
    std::filesystem::path folder(path);
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode)) return "is not a folder";
        if (access(path.c_str(), W_OK | X_OK) != 0)
            return std::string("is not writable (") + std::strerror(errno) + ")";
        return "";
    }
    if (errno != ENOENT) return std::strerror(errno);
    // The nearest folder above that exists must take the new ones.
    for (std::filesystem::path above = folder.parent_path();; above = above.parent_path()) {
        std::string shown = above.empty() ? "." : above.string();
        if (stat(shown.c_str(), &status) == 0) {
            if (!S_ISDIR(status.st_mode)) return shown + " is not a folder";
            if (access(shown.c_str(), W_OK | X_OK) != 0)
                return "cannot be made in " + shown + " (" + std::strerror(errno) + ")";
            return "";
        }
        if (errno != ENOENT) return "cannot be made (" + shown + ": " + std::strerror(errno) + ")";
        if (above.empty() || above == above.parent_path()) return "cannot be made";
    }
}

// What a new FLIC file's name promises that create and convert do not
// write; "" for a name they may use.
std::string CheckFlicName(const std::string& command, const std::string& path) {
    const std::string extension = Extension(path);
    if (extension == ".gif")
        return command + " writes FLIC files: flic gif FILE OUT.gif makes a GIF animation";
    if (extension == ".png")
        return command +
               " writes FLIC files: flic export makes PNG pictures of the pages, flic stamp "
               "of the postage stamp";
    return "";
}

// A new FLIC file over an existing one: without --force nothing is
// replaced; with it, only a FLIC file (or an empty file) that this user may
// change. A picture is never replaced: its name was most likely meant as an
// input. A symbolic link is replaced, not followed, so what it points to
// does not count.
std::string CheckReplacedFlic(const std::string& path, bool force) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return "";
    if (S_ISDIR(status.st_mode)) return "is a directory";
    const Content content = S_ISREG(status.st_mode) ? ContentOf(path) : Content::kOther;
    if (content == Content::kPng || content == Content::kGif)
        return std::string("is ") + PictureKind(content) +
               " picture, not a FLIC file: it is not replaced, even with --force";
    if (!force) return "already exists (use --force to replace it)";
    if (S_ISLNK(status.st_mode)) return "";
    if (!S_ISREG(status.st_mode)) return "is not a regular file";
    if (content != Content::kFlic && content != Content::kEmpty)
        return "is not a FLIC file: --force replaces FLIC files only";
    if (access(path.c_str(), W_OK) != 0)
        return std::string("this user may not change it, so --force does not replace it (") +
               std::strerror(errno) + ")";
    return "";
}

// An output other than a new FLIC file over what stands at `path` (see
// CheckReplacedOutput).
std::string CheckReplacedFile(const std::string& path, OutputKind kind, bool force) {
    struct stat status {};
    if (force || lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return "";
    const Content content = ContentOf(path);
    const bool palette = content == Content::kPaletteText || content == Content::kPng ||
                         IsColourTableSized(content, status.st_size);
    const bool sameKind = content == Content::kEmpty ||
                          (kind == OutputKind::kPng && content == Content::kPng) ||
                          (kind == OutputKind::kGif && content == Content::kGif) ||
                          (kind == OutputKind::kPalette && palette) ||
                          (kind == OutputKind::kJson && content == Content::kJson) ||
                          (kind == OutputKind::kRawPages && content == Content::kOther);
    if (sameKind) return "";
    const std::string what =
        content == Content::kOther ? "is not " : "is " + ContentName(content) + ", not ";
    return what + OutputKindName(kind) + " (use --force to replace it)";
}

// A file the command changes in place must be a FLIC file; a picture there
// is most likely an argument put in the wrong place.
std::string CheckEdited(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return std::strerror(errno);
    if (S_ISDIR(status.st_mode)) return "is a directory";
    const Content content = S_ISREG(status.st_mode) ? ContentOf(path) : Content::kOther;
    if (content == Content::kPng || content == Content::kGif)
        return std::string("is ") + PictureKind(content) + " picture, not a FLIC file";
    return "";
}

struct Input {
    struct stat status;
    std::string name;
};

} // namespace

std::string CheckReplacedOutput(const std::string& path, OutputKind kind, bool force) {
    return kind == OutputKind::kFlic ? CheckReplacedFlic(path, force)
                                     : CheckReplacedFile(path, kind, force);
}

bool NamesFliFile(const std::string& output) { return Extension(output) == ".fli"; }

bool NamesOnePicture(const std::string& argument) {
    if (argument == "-") return true;
    std::error_code failed;
    return Extension(argument) == ".png" && !std::filesystem::is_directory(argument, failed);
}

int CheckFilesBeforeWork(const NamedFiles& files) {
    std::vector<Input> inputs;
    struct Output {
        std::string path;
        bool followsLinks; // an edit changes what a link points to
        std::optional<OutputKind> kind = std::nullopt; // what it may replace, when not checked yet
    };
    std::vector<Output> outputs;
    for (size_t i = 0; i < files.arguments.size(); ++i) {
        const std::string& argument = files.arguments[i];
        if (argument == "-") continue;
        std::string problem;
        int status = kExitFailure;
        switch (files.roles[i]) {
        case ArgumentRole::kReadPicture:
        case ArgumentRole::kReadFlic: {
            // A FLIC file is opened first thing, and what keeps it from
            // being read is told then (info goes on with the next file).
            struct stat found {};
            const bool picture = files.roles[i] == ArgumentRole::kReadPicture;
            if (picture) problem = CheckInput(argument, found);
            if (problem.empty() && (picture || stat(argument.c_str(), &found) == 0))
                inputs.push_back({found, argument});
            break;
        }
        case ArgumentRole::kNewFlic:
            problem = CheckFlicName(files.command, argument);
            if (!problem.empty()) {
                status = kExitUsage;
                break;
            }
            problem = CheckReplacedFlic(argument, files.force);
            if (problem.empty()) problem = CheckWritableFolder(FolderOf(argument));
            outputs.push_back({argument, false});
            break;
        case ArgumentRole::kFolder: problem = CheckOutputFolder(argument); break;
        case ArgumentRole::kPictures:
            if (!NamesOnePicture(argument)) {
                problem = CheckOutputFolder(argument);
                break;
            }
            [[fallthrough]];
        case ArgumentRole::kWrittenPng:
        case ArgumentRole::kWrittenGif:
        case ArgumentRole::kWrittenPalette:
            problem = CheckOutput(argument);
            outputs.push_back({argument, false,
                               files.roles[i] == ArgumentRole::kWrittenGif ? OutputKind::kGif
                               : files.roles[i] == ArgumentRole::kWrittenPalette
                                   ? OutputKind::kPalette
                                   : OutputKind::kPng});
            break;
        case ArgumentRole::kEditedFlic:
            problem = CheckEdited(argument);
            outputs.push_back({argument, true});
            break;
        case ArgumentRole::kPage:
        case ArgumentRole::kDelay: break;
        }
        if (!problem.empty()) {
            ReportError(argument, problem);
            return status;
        }
    }
    for (const OptionOutput& output : files.optionOutputs) {
        if (output.path.empty() || output.path == "-") continue;
        if (std::string problem = CheckOutput(output.path); !problem.empty())
            return ReportError(output.path, problem);
        outputs.push_back({output.path, false, output.kind});
    }
    // An output that is one of the inputs would be gone before, or while,
    // the input is read.
    for (const Output& output : outputs) {
        struct stat status {};
        int found = output.followsLinks ? stat(output.path.c_str(), &status)
                                        : lstat(output.path.c_str(), &status);
        if (found != 0) continue;
        for (const Input& input : inputs)
            if (SameFile(input.status, status))
                return ReportError(output.path, "is the same file as the input " + input.name +
                                                    ": name another file to write");
    }
    // Then what an output would replace (a new FLIC file's was checked above).
    for (const Output& output : outputs)
        if (output.kind) {
            std::string problem = CheckReplacedFile(output.path, *output.kind, files.force);
            if (!problem.empty()) return ReportError(output.path, problem);
        }
    return kExitSuccess;
}
