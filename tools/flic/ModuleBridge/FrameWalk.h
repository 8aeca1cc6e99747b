// A walk over a FLIC file's frame and chunk headers, with no page decoded:
// what `info` tells of a file beyond the module's header check. It finds a
// file cut short or a broken frame chain, and what the module forgives in
// a file a real writer slipped on; the pages loaded through the module
// then settle which pages can be read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FrameWalk {
    int32_t pages = 0; // the header's count
    // The pages up to the first one that cannot be read: all of the
    // header's pages when nothing is wrong. The walk counts the pages whose
    // headers hold; SettleByLoads makes it the pages that load.
    int32_t readablePages = 0;
    // "" or what stops the pages at readablePages + 1: "cut short at page
    // 36 of 48", "broken frame chain at page 36 of 48", "page 15 of 58
    // fails to decode (-9: ...)".
    std::string damage;
    // What the module reads although the file breaks the format's rules:
    // "depth 0 read as 8", "palette packets past the end of their chunk at
    // page 2", "FLI file of 640 x 480 pixels, larger than 320 x 200".
    std::vector<std::string> repairs;
    // The first page whose frame reaches past the end of the file; 0 when
    // none does. Such a page loads when its chunks need none of the bytes
    // missing.
    int32_t firstPastEnd = 0;
};

// Walks the FLIC file at `path`, whose header the module has accepted.
// False, with a reason in `error`, when the file cannot be read.
bool WalkFrames(const std::string& path, FrameWalk& walk, std::string& error);

// Makes the walk say what loads: pages 1 to `loaded` loaded through the
// module and, when that is fewer than the header's count, the next failed
// with `code`, which `reason` tells ("-9: not an FLI or FLC file, or
// limits exceeded"). The walk's own damage stands when it is at that page.
void SettleByLoads(FrameWalk& walk, int32_t loaded, int32_t code, const std::string& reason);
