// A walk over a FLIC file's frame and chunk headers, with no page decoded:
// what `info` tells of a file beyond the module's header check. It finds a
// file cut short or a broken frame chain, and what the module forgives in
// a file a real writer slipped on; the pages loaded through the module
// then settle which pages can be read.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Numbers from `first` to `second`, both included: palette entries or rows.
using Span = std::pair<uint32_t, uint32_t>;

// One subchunk of a frame, as the frame reader reads it: `size` is the size
// the reader goes by (clamped to the frame's end for a last subchunk that
// runs past it). Its type is one the module plays, so flicChunkName names it.
struct ChunkRecord {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint16_t type = 0;
};

// One frame of the file, as info --frames tells it, and what it changes,
// found from its chunks' bodies without decoding a pixel: the palette
// entries its palette chunks carry, and the rows its image chunks write (a
// delta's rows from its line structure, every row for a full image).
struct FrameRecord {
    int32_t page = 0; // the page it shows (1 ...); 0 for the ring frame
    uint64_t offset = 0;
    uint32_t size = 0;
    uint16_t type = 0; // 0xF1FA; a prefix or a foreign chunk holds no subchunks
    std::vector<ChunkRecord> chunks;
    std::vector<Span> paletteEntries;
    std::vector<Span> rows;
};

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
    // With `recordFrames`: every page frame whose headers hold, in file
    // order, and the ring frame after the last page when the file has one.
    std::vector<FrameRecord> frames;
};

// Walks the FLIC file at `path`, whose header the module has accepted;
// with `recordFrames`, records each frame in walk.frames. False, with a
// reason in `error`, when the file cannot be read.
bool WalkFrames(const std::string& path, FrameWalk& walk, std::string& error,
                bool recordFrames = false);

// Makes the walk say what loads: pages 1 to `loaded` loaded through the
// module and, when that is fewer than the header's count, the next failed
// with `code`, which `reason` tells ("-9: not an FLI or FLC file, or
// limits exceeded"). The walk's own damage stands when it is at that page.
void SettleByLoads(FrameWalk& walk, int32_t loaded, int32_t code, const std::string& reason);
