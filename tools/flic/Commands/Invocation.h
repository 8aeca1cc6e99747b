// The record a command runs with: the command's arguments and the values of
// the options given, parsed and checked by the command line against the
// option table (CommandLine/Options.cpp), which names the field each option
// fills. An option that is not given leaves its field as it stands here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "flic/Pictures/PictureOptions.h"

// The delay between pages that create records unless --speed or --fps says
// otherwise: 70 ms, about 14 pages a second.
constexpr uint32_t kDefaultSpeedMs = 70;

// One item of --pages: pages `first` to `last`, both included, backwards
// when `last` is below `first`; `last` 0 runs to the file's last page.
struct PageRange {
    int32_t first = 1;
    int32_t last = 0;
};
// The most pages --pages may choose in all, a page named twice counting
// twice: far more than any animation shows, and few enough that the list of
// them stays small.
constexpr size_t kMostChosenPages = size_t(1) << 20;

// The picture options (--dither, --no-dither, --resize, --transparent,
// --palette, --raw, --keep-partial) and the pixel budget (--max-pixels, for
// FLIC files and pictures alike) are fields of the base, so that the
// commands hand them to PictureInput as they are.
struct Invocation : PictureOptions {
    std::string command;
    std::vector<std::string> arguments;
    int32_t page = 0;       // the PAGE argument of insert, replace and delete; --page N
    std::vector<PageRange> pages; // --pages LIST, in its order; empty: every page
    int32_t loopCount = 0;  // --loop N: plays in all; 0: for ever
    uint32_t speedMs = kDefaultSpeedMs; // --speed MS of create, MS of speed
    bool speedGiven = false; // --speed given (a GIF's frames are counted in it)
    std::string output;     // -o OUT; empty: standard output
    uint32_t gifDelayMs = 0; // --delay MS of gif; 0: the delays the file records
    uint32_t framesPerSecond = 0; // --fps N; 0: not given
    int32_t scale = 1;       // --scale N of gif, export and sheet
    std::string namePattern; // --name PATTERN of export; empty: page-%04d.png
    int32_t columns = 0;     // --columns N of sheet; 0: a near-square grid
    std::string dataOutput;  // --data OUT.json of sheet; empty: none
    uint32_t jobs = 0;       // --jobs N; 0: one worker per processor
    bool keepPalette = false; // --keep-palette: exported pages with the file's palette
    bool json = false;
    bool showFrames = false; // --frames of info: every frame's chunks and what they change
    bool stamp = false;
    bool force = false;
    bool bottomUp = false;
    bool noWait = false;    // --no-wait: fail at once on a file another flic is changing
    bool noStamp = false;   // --no-stamp: a page-1 edit drops the postage stamp
};
