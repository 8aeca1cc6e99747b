// flic: reads, creates and edits FLIC animations through the filter module.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "flic/Commands/Commands.h"
#include "flic/ModuleBridge/LoadHost.h"
#include "flic/Pictures/PictureInput.h"
#include "flic/Support/Progress.h"
#include "flic/Support/Text.h"

namespace {

constexpr const char* kVersion = "flic 1.0.0";

enum Option : unsigned {
    kOptionJson = 1u << 0,
    kOptionOutput = 1u << 1,
    kOptionPages = 1u << 2,
    kOptionStamp = 1u << 3,
    kOptionForce = 1u << 4,
    kOptionBottomUp = 1u << 5,
    kOptionLoop = 1u << 6,
    kOptionSpeed = 1u << 7,
    kOptionNoWait = 1u << 8,
    kOptionMaxPixels = 1u << 9,
    kOptionDelay = 1u << 10,
    kOptionFps = 1u << 11,
    kOptionScale = 1u << 12,
    kOptionJobs = 1u << 13,
    kOptionDither = 1u << 14,
    kOptionNoDither = 1u << 15,
    kOptionResize = 1u << 16,
    kOptionTransparent = 1u << 17,
    kOptionPalette = 1u << 18,
    kOptionRaw = 1u << 19,
    kOptionKeepPartial = 1u << 20,
    kOptionNoStamp = 1u << 21,
};

// The options of every command that takes pictures.
constexpr unsigned kPictureOptions = kOptionDither | kOptionNoDither | kOptionResize |
                                     kOptionTransparent | kOptionPalette | kOptionJobs;
// Raw frames on standard input, for the commands that add pages after the last.
constexpr unsigned kStreamOptions = kOptionRaw | kOptionKeepPartial;

// The commands that change a file wait for its lock unless told not to; the
// commands that read FLIC files keep to the pixel budget.
constexpr unsigned kChanges = kOptionNoWait | kOptionMaxPixels;
constexpr unsigned kReads = kOptionMaxPixels;

struct CommandDefinition {
    const char* name;
    const char* synopsis; // the command and its arguments: "flic gif FILE OUT.gif"
    const char* shownOptions; // the options its usage lists (hidden ones left out)
    const char* help;
    int minimumArguments;
    int maximumArguments; // -1: any number, the last role repeating
    unsigned options;
    std::vector<ArgumentRole> roles; // what each argument is, in order
    int (*run)(const FilterModule&, const Invocation&);
};

const CommandDefinition kCommands[] = {
    {"info", "flic info FILE...", "[--json]",
     "Prints what the module reports about each FILE, a block per file headed by\n"
     "'file: NAME', one 'name: value' a line: format and code, width, height, bits\n"
     "per pixel, byte size, compression, pages, page, resolution, flags, image size,\n"
     "the frame delay of page 1, the duration (pages x delay), the file's length in\n"
     "bytes and whether it holds a postage stamp. The frame headers are walked too,\n"
     "without decoding: a file cut short or with a broken frame chain is told with\n"
     "the pages that can be read (exit 1), and what the module forgives in a file\n"
     "(a depth of 0, palette packets past their chunk) on a line 'repairs'. --json\n"
     "prints one JSON object a line instead; a file that cannot be read gives an\n"
     "object with its file, code and message. FILE may be - for standard input.\n\n"
     "Example: flic info clip.flc other.fli --json",
     1, -1, kOptionJson | kReads, {ArgumentRole::kReadFlic}, RunInfo},
    {"decode", "flic decode FILE", "[-o OUT]",
     "Writes every page raw: width x height palette indices (top row first), then 768\n"
     "bytes of palette (red, green, blue), page after page, to OUT or standard output.\n\n"
     "Example: flic decode clip.flc -o clip.raw",
     1, 1, kOptionOutput | kReads, {ArgumentRole::kReadFlic}, RunDecode},
    {"export", "flic export FILE DIR", "[--pages A-B] [--transparent N]",
     "Writes every page, or pages A to B, as 8-bit palette PNG images DIR/page-0001.png,\n"
     "DIR/page-0002.png, ... DIR is created when missing. --transparent N makes\n"
     "index N fully transparent. A DIR ending in .png that is no folder, or -\n"
     "(standard output), is one picture: the page --pages N names, or the file's\n"
     "only page.\n\n"
     "Example: flic export clip.flc frames --pages 10-20",
     2, 2, kOptionPages | kOptionTransparent | kReads,
     {ArgumentRole::kReadFlic, ArgumentRole::kPictures}, RunExport},
    {"gif", "flic gif FILE OUT.gif",
     "[--pages A-B] [--loop N] [--delay MS | --fps N] [--scale N] [--transparent N] [--jobs N]",
     "Writes every page, or pages A to B, as an animated GIF. Each page shows for its\n"
     "frame delay: a delay of 0 (none recorded) becomes 100 ms, delays under 20 ms\n"
     "become 20 ms (the shortest that browsers show as given), delays above 655.35 s\n"
     "become 655.35 s. GIF delays count 1/100 s: each frame ends at the page's end\n"
     "time rounded to 1/100 s, so the whole plays within 10 ms of its exact time.\n"
     "--delay MS (20 to 65535) or --fps N (1 to 50) gives every page the same delay\n"
     "instead. Consecutive identical pages become one frame. Colours get one\n"
     "colour table while they fit in 256 entries. After the first frame only the\n"
     "rectangle that changed is stored, its unchanged pixels transparent when that\n"
     "is smaller. --scale N enlarges every page N times (1 to 64), each pixel an\n"
     "N x N square. --loop N plays the animation N times in all (1 to 65535);\n"
     "--loop 0 or --loop forever, the default, loops for ever. Frames are\n"
     "compressed on every processor, or on N with --jobs N; the GIF is the same.\n"
     "--transparent N shows index N as transparent: where it grows, the frame before\n"
     "is cleared once it has shown.\n"
     "An existing OUT.gif is replaced once the new one is complete. FILE may be -\n"
     "for standard input, OUT.gif - for standard output.\n"
     "\n"
     "Example: flic gif clip.flc clip.gif --pages 1-24 --loop 3",
     2, 2,
     kOptionPages | kOptionLoop | kOptionDelay | kOptionFps | kOptionScale | kOptionJobs |
         kOptionTransparent | kReads,
     {ArgumentRole::kReadFlic, ArgumentRole::kWrittenFile}, RunGif},
    {"stamp", "flic stamp FILE OUT.png", "",
     "Writes the postage stamp stored in FILE as an 8-bit palette PNG of the stamp's\n"
     "size with its 216-colour palette. OUT.png may be - for standard output.\n\n"
     "Example: flic stamp clip.flc thumb.png",
     2, 2, kReads, {ArgumentRole::kReadFlic, ArgumentRole::kWrittenFile}, RunStamp},
    {"create", "flic create OUT.flc IMG.png...",
     "[--speed MS] [--stamp] [--force] [--resize HOW] [--dither | --no-dither] "
     "[--transparent N] [--palette page|shared|FILE] [--raw WxH[:rgba] [--keep-partial]] "
     "[--jobs N] [--no-wait]",
     "Makes a new FLC file: the first image is page 1 and sets the file's size;\n"
     "every further image is appended. Images are PNG files or animated GIFs, whose\n"
     "every frame is shown as a browser shows it for as many pages as its delay lasts\n"
     "(without --speed the delay between pages is the one that fits the frames best).\n"
     "- with --raw WxH reads raw frames (W x H x 3 bytes, :rgba for 4) from standard\n"
     "input to its end, each a page; a short last frame is an error, and the pages\n"
     "before it are kept only with --keep-partial. Palette PNGs keep their indices and\n"
     "palette; other images are reduced to 256 colours, dithered (--dither, the\n"
     "default) unless --no-dither is given: each its own palette (--palette page, the\n"
     "default), one palette for all (--palette shared), or the colours of a palette\n"
     "file (--palette FILE: a palette PNG, GIMP .gpl, JASC or RIFF .pal, or .act).\n"
     "--transparent N makes pixels of alpha below 128 index N (and no other pixel).\n"
     "Pictures are read and reduced on every processor, or on N with --jobs N; the\n"
     "file is the same. An image of another size than page 1 is refused unless\n"
     "--resize fit (scaled to fit, aspect kept, the rest colour 0), fill (scaled to\n"
     "cover, the overhang cut off) or stretch (scaled to the size) says what to do.\n"
     "--speed records MS milliseconds (0 to 65535) as the delay between pages;\n"
     "without it the delay is 70 ms, about 14 pages a second. --stamp gives the file\n"
     "a postage stamp made from page 1. An existing OUT.flc is replaced only with\n"
     "--force, and only when it is a FLIC file (or empty), once the new file is\n"
     "complete; edits of it wait for the new one (--no-wait: create fails at once\n"
     "while another flic is changing OUT.flc). A FLIC file holds at most 4000\n"
     "pages: more images are refused before any is read.\n\n"
     "Example: flic create clip.flc a.png b.png c.png --speed 40 --stamp",
     2, -1,
     kOptionSpeed | kOptionStamp | kOptionForce | kOptionBottomUp | kOptionNoWait |
         kPictureOptions | kStreamOptions,
     {ArgumentRole::kNewFlic, ArgumentRole::kReadPicture}, RunCreate},
    {"convert", "flic convert IN OUT.flc",
     "[--palette page|shared|FILE] [--dither | --no-dither] [--jobs N] [--force] [--no-wait]",
     "Writes the pages of IN, an FLI or FLC file, as a new FLC file OUT.flc, with the\n"
     "same timing and postage stamp, in the smallest encoding: FLI files become FLC\n"
     "files that can be edited, FLC files are re-encoded. FLI delays count 1/70 s;\n"
     "OUT.flc records the nearest whole millisecond. OUT.flc must be another file\n"
     "than IN; an existing one is replaced only with --force, as create replaces it\n"
     "(--no-wait as for create). IN may be - for standard input, OUT.flc - for\n"
     "standard output. --palette shared maps every page to one palette made from\n"
     "the colours of all of them, --palette FILE to the colours of a palette file\n"
     "(as for create, dithered unless --no-dither), on every processor or on N with\n"
     "--jobs N; the file is the same.\n\n"
     "Example: flic convert old.fli new.flc",
     2, 2,
     kOptionForce | kChanges | kOptionPalette | kOptionDither | kOptionNoDither | kOptionJobs,
     {ArgumentRole::kReadFlic, ArgumentRole::kNewFlic}, RunConvert},
    {"append", "flic append FILE IMG.png",
     "[--resize HOW] [--dither | --no-dither] [--transparent N] [--palette page|shared|FILE] "
     "[--raw WxH[:rgba] [--keep-partial]] [--jobs N] [--no-wait]",
     "Adds IMG.png after the last page of FILE: a PNG, every frame of a GIF, or with\n"
     "--raw the raw frames of standard input (-). An image of another size than the\n"
     "file's pages is refused unless --resize fit, fill or stretch says what to do;\n"
     "--dither, --no-dither, --transparent, --palette and --jobs as for create, where\n"
     "--palette shared maps the pages to the palette of the file's last page. A file\n"
     "of 4000 pages, the most a FLIC file holds, takes no more.\n\n"
     "Example: flic append clip.flc d.png",
     2, 2, kOptionBottomUp | kChanges | kPictureOptions | kStreamOptions,
     {ArgumentRole::kEditedFlic, ArgumentRole::kReadPicture}, RunAppend},
    {"insert", "flic insert FILE PAGE IMG.png",
     "[--stamp | --no-stamp] [--resize HOW] [--dither | --no-dither] [--transparent N] "
     "[--palette page|shared|FILE] [--jobs N] [--no-wait]",
     "Inserts IMG.png as page PAGE of FILE (a GIF: its frames from PAGE on); the\n"
     "pages from PAGE on move later. PAGE may be one past the last page. An image\n"
     "inserted as page 1 also becomes the postage stamp with --stamp, or when the\n"
     "file has a stamp, unless --no-stamp drops it. --resize, --dither, --no-dither,\n"
     "--transparent, --palette and --jobs as for create, where --palette shared maps\n"
     "the pages to the palette of the page before. A file of 4000 pages, the most a\n"
     "FLIC file holds, takes no more.\n\n"
     "Example: flic insert clip.flc 2 b2.png",
     3, 3, kOptionStamp | kOptionNoStamp | kOptionBottomUp | kChanges | kPictureOptions,
     {ArgumentRole::kEditedFlic, ArgumentRole::kPage, ArgumentRole::kReadPicture}, RunInsert},
    {"replace", "flic replace FILE PAGE IMG.png",
     "[--stamp | --no-stamp] [--resize HOW] [--dither | --no-dither] [--transparent N] "
     "[--palette page|shared|FILE] [--jobs N] [--no-wait]",
     "Replaces page PAGE of FILE with IMG.png. A new page 1 also becomes the\n"
     "postage stamp with --stamp, or when the file has a stamp, unless --no-stamp\n"
     "drops it. --resize, --dither, --no-dither, --transparent, --palette and\n"
     "--jobs as for create, where --palette shared maps the page to the palette of\n"
     "the page it replaces.\n\n"
     "Example: flic replace clip.flc 3 c2.png",
     3, 3, kOptionStamp | kOptionNoStamp | kOptionBottomUp | kChanges | kPictureOptions,
     {ArgumentRole::kEditedFlic, ArgumentRole::kPage, ArgumentRole::kReadPicture}, RunReplace},
    {"delete", "flic delete FILE PAGE", "[--no-stamp] [--force] [--no-wait]",
     "Removes page PAGE from FILE. When page 1 goes and the file has a postage\n"
     "stamp, the new page 1 gets a stamp of its own, unless --no-stamp drops it.\n"
     "The only page of a file is deleted only with --force: a file of no pages is\n"
     "left, which other programs refuse.\n\n"
     "Example: flic delete clip.flc 4",
     2, 2, kOptionNoStamp | kOptionForce | kChanges,
     {ArgumentRole::kEditedFlic, ArgumentRole::kPage}, RunDelete},
    {"speed", "flic speed FILE MS", "[--no-wait]",
     "Records MS milliseconds (0 to 65535) as the delay between pages in the header\n"
     "of FILE; the pages stay as they are. 0 records no delay, leaving the pace to\n"
     "the player. FLI files count the delay in 1/70 s: MS becomes the nearest\n"
     "count, at least 1 for MS above 0, and flic info then shows the delay that\n"
     "count gives (42 ms for 40).\n\n"
     "Example: flic speed clip.flc 40",
     2, 2, kChanges, {ArgumentRole::kEditedFlic, ArgumentRole::kDelay}, RunSpeed},
    {"demo", "flic demo [DIR]", "",
     "Makes a sample animation of 48 pages, 70 ms apart, with a postage stamp in DIR\n"
     "(default ./flic-demo), edits it (insert, replace, delete), checks every page,\n"
     "exports the pages and the stamp as PNG and the animation as DIR/demo.gif, and\n"
     "prints the file information.\n\n"
     "Example: flic demo /tmp/flic-demo",
     0, 1, 0, {ArgumentRole::kFolder}, RunDemo},
};

// The role of argument `index` of `command`.
ArgumentRole RoleOf(const CommandDefinition& command, size_t index) {
    return command.roles[std::min(index, command.roles.size() - 1)];
}

struct OptionDefinition {
    const char* longName;
    char shortName;
    Option option;
    bool takesValue;
};

const OptionDefinition kOptions[] = {
    {"json", 0, kOptionJson, false},
    {"output", 'o', kOptionOutput, true},
    {"pages", 0, kOptionPages, true},
    {"stamp", 0, kOptionStamp, false},
    {"force", 0, kOptionForce, false},
    {"bottom-up", 0, kOptionBottomUp, false},
    {"loop", 0, kOptionLoop, true},
    {"no-stamp", 0, kOptionNoStamp, false},
    {"speed", 0, kOptionSpeed, true},
    {"no-wait", 0, kOptionNoWait, false},
    {"max-pixels", 0, kOptionMaxPixels, true},
    {"delay", 0, kOptionDelay, true},
    {"fps", 0, kOptionFps, true},
    {"scale", 0, kOptionScale, true},
    {"jobs", 'j', kOptionJobs, true},
    {"dither", 0, kOptionDither, false},
    {"no-dither", 0, kOptionNoDither, false},
    {"resize", 0, kOptionResize, true},
    {"transparent", 0, kOptionTransparent, true},
    {"palette", 0, kOptionPalette, true},
    {"raw", 0, kOptionRaw, true},
    {"keep-partial", 0, kOptionKeepPartial, false},
};

const CommandDefinition* FindCommand(std::string_view name) {
    for (const CommandDefinition& command : kCommands)
        if (name == command.name) return &command;
    return nullptr;
}

// The options of a command's usage, a bracketed group ("[--delay MS |
// --fps N]") in one piece.
std::vector<std::string> OptionGroups(std::string_view options) {
    std::vector<std::string> groups;
    std::string group;
    int depth = 0;
    for (char c : options) {
        if (c == ' ' && depth == 0) {
            if (!group.empty()) groups.push_back(group);
            group.clear();
            continue;
        }
        depth += c == '[' ? 1 : c == ']' ? -1 : 0;
        group += c;
    }
    if (!group.empty()) groups.push_back(group);
    return groups;
}

// The usage on lines of at most 80 columns, the first one starting after
// `indent` columns: the synopsis, then the option groups, further lines
// lined up under the command's first argument.
std::string WrappedUsage(const CommandDefinition& command, size_t indent) {
    constexpr size_t kColumns = 80;
    std::string text = command.synopsis;
    const size_t hanging = indent + std::strlen("flic ") + std::strlen(command.name) + 1;
    size_t column = indent + text.size();
    for (const std::string& group : OptionGroups(command.shownOptions)) {
        if (column + 1 + group.size() > kColumns) {
            text += "\n" + std::string(hanging, ' ');
            column = hanging;
        } else {
            text += ' ';
            ++column;
        }
        text += group;
        column += group.size();
    }
    return text;
}

// The usage on one line, for a usage error.
std::string OneLineUsage(const CommandDefinition& command) {
    std::string options = command.shownOptions;
    return options.empty() ? command.synopsis : std::string(command.synopsis) + " " + options;
}

void PrintGeneralHelp() {
    std::printf("%s: reads, creates and edits FLIC animations (FLI and FLC files)\n\n", kVersion);
    std::printf("Usage:\n");
    for (const CommandDefinition& command : kCommands)
        std::printf("  %s\n", WrappedUsage(command, 2).c_str());
    std::printf("\nOptions for every command:\n"
                "  --module PATH   the filter module to load (also FLIC_MODULE; default:\n"
                "                  ../lib/libfltflic.so beside the program)\n"
                "  -q, --quiet     no progress line and no notes, only errors\n"
                "  -h, --help      this text, or with a command the command's own\n"
                "  -V, --version   the program's version\n\n"
                "Options of the commands that read or change FLIC files:\n"
                "  --max-pixels N  (all but create and demo) refuse files whose pages have\n"
                "                  more than N pixels (width x height; default 268435456,\n"
                "                  16384 x 16384)\n"
                "  --no-wait       (create, convert, append, insert, replace, delete, speed)\n"
                "                  fail at once when another flic is changing the file\n\n"
                "A command that changes a file locks it (flock) from copy to rename, so that\n"
                "edits of one file run one after the other; the next one waits, saying so\n"
                "on a terminal. Readers take no lock. An edit replaces the file by a new\n"
                "one: other hard links to it keep the old contents.\n\n"
                "Options may stand anywhere on the line; -- ends them. Exit status: 0 done,\n"
                "1 failed (one line: file, result code, meaning), 2 usage error.\n\n"
                "Example: flic create clip.flc a.png b.png --stamp && flic info clip.flc\n");
}

void PrintCommandHelp(const CommandDefinition& command) {
    std::printf("Usage: %s\n\n%s\n", WrappedUsage(command, std::strlen("Usage: ")).c_str(),
                command.help);
}

int UsageError(const std::string& problem, const CommandDefinition* command) {
    if (command)
        std::fprintf(stderr, "flic: %s; usage: %s\n", PrintableName(problem).c_str(),
                     OneLineUsage(*command).c_str());
    else
        std::fprintf(stderr, "flic: %s; see flic --help\n", PrintableName(problem).c_str());
    return kExitUsage;
}

// The number of single-character insertions, deletions and substitutions
// that turn `a` into `b`.
size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "unknown command 'x'", with the command meant when one is near enough:
// the only one that starts with it, or the closest within two typing slips.
std::string UnknownCommand(const std::string& name) {
    const CommandDefinition* nearest = nullptr;
    size_t best = 3, starting = 0;
    const CommandDefinition* startsWith = nullptr;
    for (const CommandDefinition& command : kCommands) {
        std::string_view candidate = command.name;
        if (!name.empty() && candidate.substr(0, name.size()) == name) {
            startsWith = &command;
            ++starting;
        }
        size_t distance = EditDistance(name, candidate);
        if (distance < best && distance < candidate.size()) {
            best = distance;
            nearest = &command;
        }
    }
    if (starting == 1) nearest = startsWith;
    std::string problem = "unknown command '" + name + "'";
    if (nearest) problem += " (did you mean '" + std::string(nearest->name) + "'?)";
    return problem;
}

// A whole number from 0 to `largest`: decimal digits only.
bool ParseCount(std::string_view text, uint64_t largest, uint64_t& number) {
    if (text.empty() || text.size() > 18) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + uint64_t(c - '0');
    }
    number = value;
    return value <= largest;
}

bool ParseNumber(std::string_view text, uint32_t largest, uint32_t& number) {
    uint64_t value = 0;
    if (!ParseCount(text, largest, value)) return false;
    number = uint32_t(value);
    return true;
}

// The usage error of a delay between pages (the speed command's MS,
// --speed) that is not 0 to kLongestSpeedMs milliseconds.
std::string BadDelay(const std::string& text) {
    return "bad delay '" + text + "' (milliseconds, 0 to " + std::to_string(kLongestSpeedMs) + ")";
}

// A page number: decimal digits, 1 or more.
bool ParsePage(std::string_view text, int32_t& page) {
    uint32_t value = 0;
    if (!ParseNumber(text, 999999999, value) || value < 1) return false;
    page = int32_t(value);
    return true;
}

// "A-B", "A", "A-" (A to the last page) or "-B" (1 to B); `last` 0 stands
// for the last page.
bool ParseRange(std::string_view text, int32_t& first, int32_t& last) {
    size_t dash = text.find('-');
    if (dash == std::string_view::npos) {
        if (!ParsePage(text, first)) return false;
        last = first;
        return true;
    }
    std::string_view from = text.substr(0, dash), to = text.substr(dash + 1);
    if (from.empty() && to.empty()) return false;
    first = 1;
    last = 0;
    return (from.empty() || ParsePage(from, first)) && (to.empty() || ParsePage(to, last)) &&
           (to.empty() || first <= last);
}

ResizeMode ParseResize(std::string_view text, bool& known) {
    known = true;
    if (text == "fit") return ResizeMode::kFit;
    if (text == "fill") return ResizeMode::kFill;
    if (text == "stretch") return ResizeMode::kStretch;
    known = false;
    return ResizeMode::kRefuse;
}

// "WxH" (red, green, blue) or "WxH:rgba" (and alpha), within what a page
// can be and what flic reads by default.
bool ParseRawFormat(std::string_view text, RawFormat& raw) {
    raw.channels = 3;
    if (size_t colon = text.find(':'); colon != std::string_view::npos) {
        std::string_view kind = text.substr(colon + 1);
        if (kind == "rgba")
            raw.channels = 4;
        else if (kind != "rgb")
            return false;
        text = text.substr(0, colon);
    }
    size_t cross = text.find('x');
    uint32_t width = 0, height = 0;
    if (cross == std::string_view::npos || !ParseNumber(text.substr(0, cross), 65535, width) ||
        !ParseNumber(text.substr(cross + 1), 65535, height) || width == 0 || height == 0 ||
        uint64_t(width) * height > kDefaultPixelBudget)
        return false;
    raw.width = int32_t(width);
    raw.height = int32_t(height);
    return true;
}

struct CommandLine {
    std::vector<std::string> positional;
    unsigned options = 0;
    std::string module;
    std::string output;
    std::string pages;
    std::string loop;
    std::string speed;
    std::string maxPixels;
    std::string delay;
    std::string fps;
    std::string scale;
    std::string jobs;
    std::string resize;
    std::string transparent;
    std::string palette;
    std::string raw;
    bool help = false;
    bool version = false;
    bool quiet = false;
};

// Where the value of an option that takes one is kept.
std::string& OptionValue(CommandLine& line, Option option) {
    switch (option) {
    case kOptionOutput: return line.output;
    case kOptionLoop: return line.loop;
    case kOptionSpeed: return line.speed;
    case kOptionMaxPixels: return line.maxPixels;
    case kOptionDelay: return line.delay;
    case kOptionFps: return line.fps;
    case kOptionScale: return line.scale;
    case kOptionJobs: return line.jobs;
    case kOptionResize: return line.resize;
    case kOptionTransparent: return line.transparent;
    case kOptionPalette: return line.palette;
    case kOptionRaw: return line.raw;
    default: return line.pages;
    }
}

// Splits the arguments into options and positional arguments; false with
// `problem` set for an unknown or incomplete option.
bool SplitArguments(int argc, char** argv, CommandLine& line, std::string& problem) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
            line.positional.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        std::string_view name;
        std::string_view value;
        bool hasValue = false;
        if (argument.substr(0, 2) == "--") {
            name = argument.substr(2);
            size_t equals = name.find('=');
            if (equals != std::string_view::npos) {
                value = name.substr(equals + 1);
                name = name.substr(0, equals);
                hasValue = true;
            }
        } else {
            name = argument.substr(1);
            if (name.size() > 1) {
                value = name.substr(1);
                name = name.substr(0, 1);
                hasValue = true;
            }
        }
        auto takeValue = [&](std::string& into) {
            if (!hasValue) {
                if (i + 1 >= argc) return false;
                value = argv[++i];
            }
            into = std::string(value);
            return true;
        };
        if (name == "help" || name == "h") {
            line.help = true;
        } else if (name == "version" || name == "V") {
            line.version = true;
        } else if (name == "quiet" || name == "q") {
            line.quiet = true;
        } else if (name == "module") {
            if (!takeValue(line.module)) {
                problem = "option --module needs a path";
                return false;
            }
        } else {
            const OptionDefinition* found = nullptr;
            for (const OptionDefinition& option : kOptions)
                if (name == option.longName || (name.size() == 1 && name[0] == option.shortName))
                    found = &option;
            if (!found) {
                problem = "unknown option '" + std::string(argument) + "'";
                return false;
            }
            if (found->takesValue) {
                if (!takeValue(OptionValue(line, found->option))) {
                    problem = "option --" + std::string(found->longName) + " needs a value";
                    return false;
                }
            } else if (hasValue) {
                problem = "option --" + std::string(found->longName) + " takes no value";
                return false;
            }
            line.options |= found->option;
        }
    }
    return true;
}

// Whether the command would write binary data (images, animations, raw
// pages) to standard output: an output named "-", or decode without -o.
bool WritesBinaryToStandardOutput(const CommandDefinition& command,
                                  const Invocation& invocation) {
    const bool toStandardOutput = invocation.output.empty() || invocation.output == "-";
    if ((command.options & kOptionOutput) && toStandardOutput) return true;
    for (size_t i = 0; i < invocation.arguments.size(); ++i)
        if (invocation.arguments[i] == "-" && WritesArgument(invocation.roles[i])) return true;
    return false;
}

// Reads the values of the options given into `invocation`; false with the
// usage error reported (in `status`) for a value out of range.
bool ReadOptionValues(const CommandLine& line, const CommandDefinition* command,
                      Invocation& invocation, int& status) {
    auto refuse = [&](const std::string& problem) {
        status = UsageError(problem, command);
        return false;
    };
    // Options that take a whole number within a range.
    struct NumberOption {
        Option option;
        const std::string& text;
        const char* what;
        uint32_t least, largest;
        uint32_t& into;
        const char* otherwise = ""; // a word the option takes too
    };
    uint32_t loops = 0, scale = 1, jobs = 0, transparent = 0;
    // "forever" is what 0 plays, as other programs' -loop 0 does.
    const std::string loop = line.loop == "forever" ? "0" : line.loop;
    // GIF frames shorter than 20 ms play slower in browsers, and --fps 50
    // is the most that plays as asked: neither option takes a value that
    // would be changed.
    const NumberOption numbers[] = {
        {kOptionTransparent, line.transparent, "transparent index", 0, 255, transparent},
        {kOptionLoop, loop, "play count", 0, uint32_t(kMostLoops), loops, ", or forever"},
        {kOptionDelay, line.delay, "delay", kShortestGifDelayMs, kLongestSpeedMs,
         invocation.gifDelayMs},
        {kOptionFps, line.fps, "pages a second", 1, kMostFramesPerSecond, invocation.gifFps},
        {kOptionScale, line.scale, "scale", 1, uint32_t(kLargestScale), scale},
        {kOptionJobs, line.jobs, "job count", 1, 1024, jobs},
    };
    for (const NumberOption& number : numbers) {
        if (!(line.options & number.option)) continue;
        if (!ParseNumber(number.text, number.largest, number.into) || number.into < number.least)
            return refuse("bad " + std::string(number.what) + " '" +
                          (number.option == kOptionLoop ? line.loop : number.text) + "' (" +
                          std::to_string(number.least) + " to " + std::to_string(number.largest) +
                          number.otherwise + ")");
    }
    if (line.options & kOptionLoop) invocation.loopCount = int32_t(loops);
    invocation.scale = int32_t(scale);
    invocation.jobs = jobs;
    if ((line.options & kOptionDelay) && (line.options & kOptionFps))
        return refuse("--delay and --fps both set the delay: give one");
    if ((line.options & kOptionDither) && (line.options & kOptionNoDither))
        return refuse("--dither and --no-dither contradict each other");
    if ((line.options & kOptionStamp) && (line.options & kOptionNoStamp))
        return refuse("--stamp and --no-stamp contradict each other");
    invocation.picture.dithering =
        line.options & kOptionNoDither ? Dithering::kNone : Dithering::kDiffusion;
    if (line.options & kOptionResize) {
        bool known = false;
        invocation.picture.resize = ParseResize(line.resize, known);
        if (!known) return refuse("bad --resize '" + line.resize + "' (fit, fill or stretch)");
    }
    if (line.options & kOptionTransparent) invocation.picture.transparent = int(transparent);
    if (line.options & kOptionPalette) {
        if (line.palette == "page") {
            invocation.picture.palette = PaletteChoice::kPage;
        } else if (line.palette == "shared") {
            invocation.picture.palette = PaletteChoice::kShared;
        } else if (line.palette.empty()) {
            return refuse("--palette needs page, shared or a palette file");
        } else {
            invocation.picture.palette = PaletteChoice::kFile;
            invocation.picture.paletteFile = line.palette;
        }
    }
    if ((line.options & kOptionRaw) && !ParseRawFormat(line.raw, invocation.picture.raw))
        return refuse("bad --raw '" + line.raw +
                      "' (WxH or WxH:rgba, each side 1 to 65535, at most 2^28 pixels)");
    invocation.picture.keepPartial = line.options & kOptionKeepPartial;
    if ((line.options & kOptionKeepPartial) && !(line.options & kOptionRaw))
        return refuse("--keep-partial goes with --raw");
    if ((line.options & kOptionPages) &&
        !ParseRange(line.pages, invocation.firstPage, invocation.lastPage))
        return refuse("bad page range '" + line.pages + "' (use A-B, A, A- or -B)");
    return true;
}

// Every page read or written allocates and frees page-sized blocks. Left
// to its defaults, the allocator hands such blocks back to the system on
// every free and faults them in again on the next page (a third of a
// 2,000-page HD convert). Kept in the heap, they are paid for once, and
// the heap stays a few pages deep however many pages go by: each block of a
// page's size that is freed holds the next one (the kernel carves aligned
// storage from ordinary blocks for that reason). Where the allocator
// refuses the settings, only that saving is lost.
void KeepPageBlocksInTheHeap() {
    constexpr int kLargestHeapBlock = 32 << 20; // the allocator's limit for this setting
    constexpr int kKeptFreeMemory = 256 << 20;
    mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
    mallopt(M_TRIM_THRESHOLD, kKeptFreeMemory);
}

} // namespace

int main(int argc, char** argv) {
    // Before any thread: reading the umask sets it for a moment.
    NewFilePermissions();
    KeepPageBlocksInTheHeap();
    InstallCleanupHandlers();
    CommandLine line;
    std::string problem;
    if (!SplitArguments(argc, argv, line, problem)) {
        const CommandDefinition* command =
            line.positional.empty() ? nullptr : FindCommand(line.positional[0]);
        return UsageError(problem, command);
    }
    Progress::SetQuiet(line.quiet);
    if (line.version) {
        std::printf("%s\n", kVersion);
        return kExitSuccess;
    }
    if (line.positional.empty() || line.positional[0] == "help") {
        const CommandDefinition* about =
            line.positional.size() > 1 ? FindCommand(line.positional[1]) : nullptr;
        if (about) {
            PrintCommandHelp(*about);
            return kExitSuccess;
        }
        if (line.help || !line.positional.empty()) {
            PrintGeneralHelp();
            return kExitSuccess;
        }
        return UsageError("no command given", nullptr);
    }
    const CommandDefinition* command = FindCommand(line.positional[0]);
    if (!command) return UsageError(UnknownCommand(line.positional[0]), nullptr);
    if (line.help) {
        PrintCommandHelp(*command);
        return kExitSuccess;
    }

    Invocation invocation;
    invocation.command = command->name;
    invocation.arguments.assign(line.positional.begin() + 1, line.positional.end());
    int count = int(invocation.arguments.size());
    if (count < command->minimumArguments) return UsageError("missing argument", command);
    if (command->maximumArguments >= 0 && count > command->maximumArguments)
        return UsageError("too many arguments", command);
    for (size_t i = 0; i < invocation.arguments.size(); ++i)
        invocation.roles.push_back(RoleOf(*command, i));
    for (const OptionDefinition& option : kOptions)
        if ((line.options & option.option) && !(command->options & option.option))
            return UsageError("--" + std::string(option.longName) + " does not apply to " +
                                  command->name,
                              command);
    int fromStdin = 0;
    for (size_t i = 0; i < invocation.arguments.size(); ++i) {
        const std::string& argument = invocation.arguments[i];
        switch (invocation.roles[i]) {
        case ArgumentRole::kEditedFlic:
            if (argument == "-")
                return UsageError("a file edited in place cannot be standard input", command);
            break;
        case ArgumentRole::kPage:
            if (!ParsePage(argument, invocation.page))
                return UsageError("bad page number '" + argument + "'", command);
            break;
        case ArgumentRole::kDelay:
            if (!ParseNumber(argument, kLongestSpeedMs, invocation.speedMs))
                return UsageError(BadDelay(argument), command);
            break;
        case ArgumentRole::kFolder:
            if (argument == "-") return UsageError("DIR must be a folder", command);
            break;
        default: fromStdin += argument == "-" && ReadsArgument(invocation.roles[i]); break;
        }
    }
    if (fromStdin > 1) return UsageError("standard input can be read only once", command);
    if ((line.options & kOptionRaw) && fromStdin == 0)
        return UsageError("--raw reads frames from standard input: name it -", command);
    invocation.speedGiven = line.options & kOptionSpeed;
    if ((line.options & kOptionSpeed) &&
        !ParseNumber(line.speed, kLongestSpeedMs, invocation.speedMs))
        return UsageError(BadDelay(line.speed), command);
    int status = kExitSuccess;
    if (!ReadOptionValues(line, command, invocation, status)) return status;
    if (line.options & kOptionMaxPixels) {
        // No page can hold more than 65535 x 65535 pixels.
        constexpr uint64_t kLargestPage = uint64_t(65535) * 65535;
        uint64_t budget = 0;
        if (!ParseCount(line.maxPixels, kLargestPage, budget) || budget == 0)
            return UsageError("bad pixel budget '" + line.maxPixels +
                                  "' (pixels a page may have, 1 to " +
                                  std::to_string(kLargestPage) + ")",
                              command);
        invocation.pixelBudget = budget;
    }
    invocation.output = line.output;
    invocation.json = line.options & kOptionJson;
    invocation.stamp = line.options & kOptionStamp;
    invocation.force = line.options & kOptionForce;
    invocation.bottomUp = line.options & kOptionBottomUp;
    invocation.noWait = line.options & kOptionNoWait;
    invocation.noStamp = line.options & kOptionNoStamp;
    // Binary data would fill the terminal with noise, and could change its state.
    if (WritesBinaryToStandardOutput(*command, invocation) && isatty(STDOUT_FILENO) == 1) {
        std::fprintf(stderr, "flic: standard output is a terminal: %s\n",
                     command->options & kOptionOutput ? "use -o FILE or redirect"
                                                      : "redirect it or name a file");
        return kExitUsage;
    }
    if (int checked = CheckFilesBeforeWork(invocation); checked != kExitSuccess) return checked;

    std::string modulePath = line.module;
    if (modulePath.empty()) {
        const char* fromEnvironment = std::getenv("FLIC_MODULE");
        modulePath =
            fromEnvironment && *fromEnvironment ? fromEnvironment : ModuleLoader::DefaultPath();
    }
    ModuleLoader loader;
    std::string error;
    if (!loader.Load(modulePath, error)) {
        std::fprintf(stderr, "flic: %s\n", error.c_str());
        return kExitFailure;
    }
    try {
        return command->run(loader.module(), invocation);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "flic: out of memory\n");
        return kExitFailure;
    } catch (const std::system_error& failure) {
        std::fprintf(stderr, "flic: %s\n", failure.what());
        return kExitFailure;
    }
}
