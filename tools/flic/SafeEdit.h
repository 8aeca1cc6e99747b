// Files changed safely: temporary files that are removed on every way out
// (their owner going away, or SIGINT, SIGTERM, SIGHUP, SIGPIPE), and edits
// done on a copy beside the file that replaces it only when all went well.
#pragma once

#include <sys/stat.h>

#include <string>

// Installs the signal handlers that remove every live temporary file and
// then end the program as the signal would have, and ignores SIGXFSZ so
// that a file grown past the size limit is a failed write.
void InstallCleanupHandlers();

class TempFile {
public:
    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Creates a new empty file named `<directory>/<stem>XXXXXX` (a unique
    // suffix) with the given permissions; false with a reason in `error`.
    bool Create(const std::string& directory, const std::string& stem, unsigned permissions,
                std::string& error);
    // Fills the file from an open descriptor.
    bool CopyFrom(int source, std::string& error);
    // Flushes the file to disk and renames it to `target`; when `replace` is
    // false an existing target is left alone and the move fails.
    bool MoveTo(const std::string& target, bool replace, std::string& error);
    const std::string& path() const { return path_; }

private:
    void Remove();
    std::string path_;
    int slot_ = -1;
};

// One edit of an existing file, done on a copy in the same folder that
// takes the file's permissions (and owner, where allowed) when it replaces it.
class SafeEdit {
public:
    // Makes the copy; false with a reason in `error`.
    bool Begin(const std::string& path, std::string& error);
    // The copy the module works on.
    const std::string& workPath() const { return copy_.path(); }
    // Renames the copy over the file. Without a commit the copy is removed
    // and the file is as it was.
    bool Commit(std::string& error);

private:
    std::string target_;
    struct stat original_ {};
    TempFile copy_;
};

// Permissions a newly created file gets: 0666 less the umask.
unsigned NewFilePermissions();

// A folder for temporary files: $TMPDIR or /tmp.
std::string TempDirectory();
