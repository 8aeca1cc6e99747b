// The record a command runs with: the command's arguments and the values of
// the options given, parsed and checked by the command line against the
// option table (CommandLine/Options.cpp), which names the field each option
// fills. An option that is not given leaves its field as it stands here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flic/Pictures/PictureOptions.h"
#include "flic/Support/PixelBudget.h"

// The delay between pages that create records unless --speed says otherwise:
// 70 ms, about 14 pages a second.
constexpr uint32_t kDefaultSpeedMs = 70;

// The picture options (--dither, --no-dither, --resize, --transparent,
// --palette, --raw, --keep-partial) are fields of the base, so that the
// commands hand them to PictureInput as they are.
struct Invocation : PictureOptions {
    std::string command;
    std::vector<std::string> arguments;
    int32_t page = 0;       // the PAGE argument of insert, replace and delete
    int32_t firstPage = 1;  // --pages A-B
    int32_t lastPage = 0;   // 0: up to the last page
    int32_t loopCount = 0;  // --loop N: plays in all; 0: for ever
    uint32_t speedMs = kDefaultSpeedMs; // --speed MS of create, MS of speed
    bool speedGiven = false; // --speed given (a GIF's frames are counted in it)
    std::string output;     // -o OUT; empty: standard output
    uint32_t gifDelayMs = 0; // --delay MS of gif; 0: the delays the file records
    uint32_t gifFps = 0;     // --fps N of gif; 0: not given
    int32_t scale = 1;       // --scale N of gif
    uint32_t jobs = 0;       // --jobs N; 0: one worker per processor
    bool json = false;
    bool stamp = false;
    bool force = false;
    bool bottomUp = false;
    bool noWait = false;    // --no-wait: fail at once on a file another flic is changing
    bool noStamp = false;   // --no-stamp: a page-1 edit drops the postage stamp
    uint64_t pixelBudget = kDefaultPixelBudget; // --max-pixels N
};
