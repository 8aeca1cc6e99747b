// What a command that makes several files has made (export's folders and
// pages; the demo's folder, animation, pictures and GIF), so that a command
// that fails, that ends by an exception (out of memory) or that a signal
// ends (the cleanup signals, see InstallCleanupHandlers) takes it back and
// leaves no half output; one that succeeds keeps it.
//
// The record is the process's own: while a MadeFiles is live, every output
// put in place (PutInPlace, which DeliverOutputFile calls) is noted in it,
// from any thread, with the file's identity, so that taking back removes a name only while it still
// holds the file this command made. A MadeFiles made while another is live
// (the export that the demo runs) is a part of the outer one: when it fails
// it takes back what was made since it began, and when it succeeds it
// leaves that to the outer one.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

struct MadeEntry;

class MadeFiles {
public:
    MadeFiles();
    // Takes back what was made since this one began, unless kept.
    ~MadeFiles();
    MadeFiles(const MadeFiles&) = delete;
    MadeFiles& operator=(const MadeFiles&) = delete;

    // Creates `directory` and every folder above it that is missing, noting
    // each; false with the reason in `error`. Call it while the command runs
    // on one thread: a signal cannot then come between making a folder and
    // noting it.
    bool MakeFolders(const std::string& directory, std::string& error);

    // Keeps what was made: the outermost MadeFiles forgets it, an inner one
    // leaves it to the outer one.
    void Keep();

private:
    MadeEntry* mark_; // the newest entry when this one began
    bool outermost_;
    bool kept_ = false;
};

// Puts a file (open at `fd`) in place at `target` through `move`, noted
// first while a MadeFiles is live: a new output (`replaced` null) always; a
// file that takes the place of `replaced` (an edit) only when `replaced` is
// a file the command made (the demo editing its own animation), so that an
// edit of a file the user had is never taken back. Noting and moving are one
// NamingStep: a signal finds the file either not yet in place or noted.
// Returns what `move` returns; false with `error` set when a cleanup handler
// has begun.
bool PutInPlace(const std::string& target, int fd, const struct stat* replaced,
                std::string& error, const std::function<bool()>& move);

// Removes every file and folder noted, newest first, with only the system
// calls a signal handler may make; for the cleanup handlers, as the process
// ends.
void TakeBackMadeFilesOnSignal();
