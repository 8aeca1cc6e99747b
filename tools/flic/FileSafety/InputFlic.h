// A FLIC file named on the command line, held open for the whole command:
// the module is given a name that stands for the descriptor flic holds
// (DescriptorPath), so that every page comes from the file as it was when
// the command opened it, whatever an edit renames over its name meanwhile.
// "-" (standard input), a pipe or a device is read into a private copy
// first, as the module opens files by name; so is a file where no name can
// stand for the descriptor.
#pragma once

#include <string>

#include "flic/FileSafety/SafeEdit.h"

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
