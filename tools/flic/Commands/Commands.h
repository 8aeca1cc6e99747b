// The commands of the flic program and the pieces they share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flic/FileSafety/SafeEdit.h"
#include "flic/ModuleBridge/LoadHost.h"
#include "flic/ModuleBridge/ModuleLoader.h"
#include "flic/ModuleBridge/SaveHost.h"
#include "flic/Outputs/PngOutput.h"
#include "flic/Pictures/PictureInput.h"
#include "flic/Pictures/Resize.h"
#include "flic/Support/Report.h"
#include "flic/Support/Text.h"

// The delay between pages that create records unless --speed says otherwise:
// 70 ms, about 14 pages a second.
constexpr uint32_t kDefaultSpeedMs = 70;
// The largest delay --speed and the speed command take, and the most plays
// --loop asks for (both fit 16 bits, as GIF's loop count does).
constexpr uint32_t kLongestSpeedMs = 65535;
constexpr int32_t kMostLoops = 65535;
// --loop 0 (or forever), the default: the GIF plays forever.
constexpr int32_t kLoopForever = 0;
// The fastest --fps and the shortest --delay: GIF delays count 1/100 s and
// browsers show delays under 2/100 s as 1/10 s, so 50 pages a second is the
// most a GIF plays as asked.
constexpr uint32_t kMostFramesPerSecond = 50;
constexpr uint32_t kShortestGifDelayMs = 20;
// The largest --scale factor.
constexpr int32_t kLargestScale = 64;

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

// A command line after parsing: the command's arguments in order and the
// options given, already checked against what the command takes.
struct Invocation {
    std::string command;
    std::vector<std::string> arguments;
    std::vector<ArgumentRole> roles; // one for each argument
    int32_t page = 0;       // the PAGE argument of insert, replace and delete
    int32_t firstPage = 1;  // --pages A-B
    int32_t lastPage = 0;   // 0: up to the last page
    int32_t loopCount = kLoopForever; // --loop N: plays in all
    uint32_t speedMs = kDefaultSpeedMs; // --speed MS of create, MS of speed
    bool speedGiven = false; // --speed given (a GIF's frames are counted in it)
    std::string output;     // -o OUT; empty: standard output
    uint32_t gifDelayMs = 0; // --delay MS of gif; 0: the delays the file records
    uint32_t gifFps = 0;     // --fps N of gif; 0: not given
    int32_t scale = 1;       // --scale N of gif
    unsigned jobs = 0;       // --jobs N; 0: one worker per processor
    PictureOptions picture;  // --dither, --no-dither, --resize, --transparent, --palette, --raw
    bool json = false;
    bool stamp = false;
    bool force = false;
    bool bottomUp = false;
    bool noWait = false;    // --no-wait: fail at once on a file another flic is changing
    bool noStamp = false;   // --no-stamp: a page-1 edit drops the postage stamp
    uint64_t pixelBudget = kDefaultPixelBudget; // --max-pixels N
};

// Says on a terminal, unless -q, that flic waits for another flic that is
// changing `shownName`: for FileLock::Acquire and SafeEdit::Begin.
FileLock::WaitNotice WaitingNotice(const std::string& shownName);

// Checks the files that the command names before it does any work:
// pictures to read exist, may be read and are no folders (what keeps a FLIC
// file from being read is told when it is opened); an output can be made in
// its folder, is no folder, and is none of the inputs (the same file
// whatever the spelling); a new FLIC file replaces no picture, and with
// --force only a FLIC file the user could edit; an output name ending in
// .gif, .png or .fli is refused with the command that makes such a file.
// Reports the first problem and returns its exit status, or kExitSuccess.
int CheckFilesBeforeWork(const Invocation& invocation);

// Whether export's DIR names one picture instead of a folder: "-"
// (standard output), or a name ending in .png that is no folder.
bool NamesOnePicture(const std::string& argument);

// Whether the first `count` bytes at `bytes` start as a FLIC file does: the
// magic number of FLI (0xAF11) or FLC (0xAF12) files, little-endian, at
// offset 4.
bool StartsAsFlic(const uint8_t* bytes, size_t count);

// A FLIC file holds at most kFltMostPages pages. Checks, before the work,
// that `pagesNow` pages and `pagesAdded` more fit; reports and returns
// false when they do not.
bool CheckPageLimit(const std::string& name, int64_t pagesNow, int64_t pagesAdded);

// Whether OUT is standard output ("-") or a pipe or device (a FIFO,
// /dev/null): written into, never replaced by a new file.
bool WrittenInPlace(const std::string& output);

// A new output file is built beside OUT (in the temporary folder when OUT
// is "-", standard output, or a pipe or device) and appears only when
// complete: Deliver renames it to OUT, or copies it to standard output or
// into the pipe or device, which is never replaced. A symbolic link at OUT
// is replaced, never followed, and a failure leaves an existing OUT as it
// was.
bool CreateOutputFile(const std::string& output, TempFile& file, std::string& error);
bool DeliverOutputFile(TempFile& file, const std::string& output, bool replace,
                       std::string& error, TempFile::Sync sync = TempFile::Sync::kToDisk);
// An 8-bit palette PNG at OUT ("-": standard output), put in place as above
// but not waited for on the disk: an export may write thousands of them.
bool WritePngOutput(const std::string& output, int32_t width, int32_t height,
                    const uint8_t* pixels, const uint8_t* palette, int32_t paletteEntries,
                    std::string& error, int transparentIndex = -1);

// A FLIC file made anew at OUT ("-": standard output), as create makes it:
// built beside OUT and put in place only when complete. With `replace`, a
// regular file at OUT is locked as edits lock it for the whole build, so
// that an edit of it waits and then changes the new file instead of being
// lost under it; a link at OUT is replaced, never followed. The new file
// takes the replaced one's mode, owner and group, as an edit does, and a
// file this user may not change is refused. Without `replace` an existing
// OUT is refused, at the start and at the end.
class FlicOutput {
public:
    bool Begin(const std::string& output, bool replace, bool waitForLock, std::string& error);
    // The file to build.
    const std::string& path() const { return file_.path(); }
    bool Deliver(std::string& error);

private:
    std::string output_;
    bool replace_ = false;
    bool replacesFile_ = false; // a regular file at OUT, locked
    FileLock lock_;
    TempFile file_;
};

// The largest FLIC file: the header's size field has 32 bits.
constexpr uint64_t kLargestFlicBytes = 0xFFFFFFFFu;

// A FLIC file named on the command line, held open for the whole command:
// the module is given a name that stands for the descriptor flic holds
// (DescriptorPath), so that every page comes from the file as it was when
// the command opened it, whatever an edit renames over its name meanwhile.
// "-" (standard input), a pipe or a device is read into a private copy
// first, as the module opens files by name; so is a file where no name can
// stand for the descriptor.
class InputFlic {
public:
    InputFlic() = default;
    ~InputFlic();
    InputFlic(const InputFlic&) = delete;
    InputFlic& operator=(const InputFlic&) = delete;

    // With `needsWriteAccess`, a file the user may not write is copied too:
    // fltGetStamp opens its file for reading and writing, though it only reads.
    bool Prepare(const std::string& argument, std::string& error, bool needsWriteAccess = false);
    // The name to hand to the module.
    const std::string& path() const { return path_; }
    // The name used in messages.
    const std::string& name() const { return name_; }

private:
    bool CopyStream(int source, std::string& error);
    TempFile copy_;
    int fd_ = -1;
    std::string path_;
    std::string name_;
};

// Reading (CommandsRead.cpp).
int PrintInfo(const FilterModule& module, const std::string& path, const std::string& name,
              bool json, uint64_t pixelBudget = kDefaultPixelBudget);
// Checks pages first … last (0: to the end, set on return) against the
// `pages` of the file; reports and returns false (a usage error) when they
// do not fit.
bool ResolvePageRange(const std::string& name, int32_t pages, int32_t firstPage,
                      int32_t& lastPage);
// Pages of 0 pixels across or down cannot be images: reports that they
// cannot be shown in `format` ("a PNG image") and returns false.
bool CheckPageSize(const std::string& name, const FileInfo& info, const char* format);
// Pages first … last (0: to the end) as DIR/page-NNNN.png, entry
// `transparentIndex` (when 0 or more) fully transparent.
int ExportPages(const FilterModule& module, const std::string& path, const std::string& name,
                const std::string& directory, int32_t firstPage, int32_t lastPage,
                int transparentIndex = -1, uint64_t pixelBudget = kDefaultPixelBudget);
int ExportStamp(const FilterModule& module, const std::string& path, const std::string& name,
                const std::string& output, uint64_t pixelBudget = kDefaultPixelBudget);
int RunInfo(const FilterModule& module, const Invocation& invocation);
int RunDecode(const FilterModule& module, const Invocation& invocation);
int RunExport(const FilterModule& module, const Invocation& invocation);
int RunStamp(const FilterModule& module, const Invocation& invocation);

// The animated GIF (GifExport.cpp).
int RunGif(const FilterModule& module, const Invocation& invocation);

// A FLIC file written anew as a compact FLC file (Convert.cpp).
int RunConvert(const FilterModule& module, const Invocation& invocation);

// Editing (CommandsEdit.cpp). Every edit locks the file, waiting while
// another flic is changing it (--no-wait: failing at once), and works on a
// copy beside it (see SafeEdit).
// Saves `image`, a picture drawn at the size of the file's pages, into the
// existing file, as the demonstration edits it: appended, or inserted or
// replaced at a page the file has (insert: or one past its last). A picture
// of another size is refused.
int EditWithImage(const FilterModule& module, const std::string& path, const PaletteImage& image,
                  const SaveParameters& parameters);
// What a page deletion does beyond removing the page.
struct DeleteChoices {
    bool waitForLock = true; // false: fail at once while another flic changes the file
    bool newStamp = true;    // page 1 of a file with a postage stamp: the new page 1 gets one
    bool force = false;      // the only page of a file goes too
    uint64_t pixelBudget = kDefaultPixelBudget;
};
int DeletePage(const FilterModule& module, const std::string& path, int32_t page,
               const DeleteChoices& choices = {});
// Writes the delay between frames into the header of a FLIC file (in the
// file's own unit: milliseconds for FLC, 1/70 s for FLI) through the
// kernel's file calls; 1, -14 when the file cannot be opened for writing,
// -5 when the field cannot be written.
int32_t WriteSpeedField(const std::string& path, uint32_t speed);
int RunCreate(const FilterModule& module, const Invocation& invocation);
int RunAppend(const FilterModule& module, const Invocation& invocation);
int RunInsert(const FilterModule& module, const Invocation& invocation);
int RunReplace(const FilterModule& module, const Invocation& invocation);
int RunDelete(const FilterModule& module, const Invocation& invocation);
int RunSpeed(const FilterModule& module, const Invocation& invocation);

// The demonstration (Demo.cpp).
int RunDemo(const FilterModule& module, const Invocation& invocation);
