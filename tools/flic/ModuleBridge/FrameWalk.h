// A walk over a FLIC file's frame and chunk headers, with no page decoded:
// what `info` tells of a file beyond the module's header check. It finds a
// file cut short or a broken frame chain before an export runs into it, and
// what the module forgives in a file a real writer slipped on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FrameWalk {
    // The pages the frames hold up to the first one that cannot be read:
    // all of the header's pages when nothing is wrong.
    int32_t readablePages = 0;
    // "" or what stops the pages at readablePages + 1: "cut short at page
    // 36 of 48", "broken frame chain at page 36 of 48".
    std::string damage;
    // What the module reads although the file breaks the format's rules:
    // "depth 0 read as 8", "palette packets past the end of their chunk at
    // page 2", "FLI file of 640 x 480 pixels, larger than 320 x 200".
    std::vector<std::string> repairs;
};

// Walks the FLIC file at `path`, whose header the module has accepted.
// False, with a reason in `error`, when the file cannot be read.
bool WalkFrames(const std::string& path, FrameWalk& walk, std::string& error);
