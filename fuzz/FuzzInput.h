// What every fuzz target does first: write the input to a file of this
// process, for the reader under test to open by name as it opens the
// user's files.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzzsupport {

// The file that holds the input, /tmp/<target>-<pid>.input, removed at
// exit. Kept in static storage without a destructor so that it is still
// there when the exit handler runs.
inline const char* InputPath(const char* target) {
    static char path[256];
    if (!path[0]) {
        std::snprintf(path, sizeof path, "/tmp/%s-%ld.input", target, long(getpid()));
        std::atexit([] { std::remove(path); });
    }
    return path;
}

// Writes the input to InputPath(target) and returns that path; aborts when
// the file cannot be written, since the run would then test nothing.
inline const char* WriteInput(const char* target, const uint8_t* data, size_t size) {
    const char* path = InputPath(target);
    FILE* file = std::fopen(path, "wb");
    if (!file) std::abort();
    bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) std::abort();
    return path;
}

} // namespace fuzzsupport
