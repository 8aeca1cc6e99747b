// flic decode's output: each page raw, its rows as the module lends them and
// then its palette, gathered into writev calls, so that the host copies no
// byte of a page on the way out.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <vector>

#include "flic/ModuleBridge/LoadHost.h"

class RawPageWriter {
public:
    explicit RawPageWriter(int fd);

    // Reserves the blocks of the next `bytes` of a regular file that is
    // about to be written whole (and removed if it is not), so that the file
    // system places them in one go rather than page by page; the file's size
    // and contents stay as they are. Where the file system cannot, nothing.
    void Reserve(uint64_t bytes);

    // Writes the page's width × height indices, top row first, then its 768
    // palette bytes (red, green, blue): true, or false with errno set.
    bool Write(const LentPage& page);

private:
    int fd_;
    std::vector<iovec> pieces_; // one page's, rebuilt for each
};
