#include "flic/CommandLine/Options.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "flic/Commands/Export.h"
#include "flic/Outputs/GifExport.h"

namespace {

// The largest delay --speed and the speed command take, and the most plays
// --loop asks for (both fit 16 bits, as GIF's loop count does).
constexpr uint64_t kLongestSpeedMs = 65535;
constexpr uint64_t kMostLoops = 65535;
// The most worker threads --jobs asks for.
constexpr uint64_t kMostJobs = 1024;
// The fastest --fps: a FLIC file records its speed in whole milliseconds.
// (flic gif holds it to the 50 a second that browsers play.)
constexpr uint64_t kMostPagesPerSecond = 1000;
// A FLIC file counts its pages in 16 bits.
constexpr uint64_t kLargestPageNumber = 65535;
// No page can hold more than 65535 x 65535 pixels.
constexpr uint64_t kLargestPage = uint64_t(65535) * 65535;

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

// One item of --pages: "A-B" (backwards when B is below A), "A", "A-" (A to
// the last page) or "-B" (1 to B).
bool ParsePageRange(std::string_view text, PageRange& range) {
    size_t dash = text.find('-');
    if (dash == std::string_view::npos) {
        if (!ParsePage(text, range.first)) return false;
        range.last = range.first;
        return true;
    }
    std::string_view from = text.substr(0, dash), to = text.substr(dash + 1);
    if (from.empty() && to.empty()) return false;
    range = PageRange{};
    return (from.empty() || ParsePage(from, range.first)) && (to.empty() || ParsePage(to, range.last));
}

// --pages: items parted by commas ("1,3,5-9", "9-1", "25-"), each read by
// ParsePageRange, spaces around them allowed.
std::string ParsePages(std::string_view text, ParsedLine& line) {
    const std::string problem = "bad page list '" + std::string(text) +
                                "' (pages and ranges parted by commas: 1,3,5-9, 9-1, 25- or -5)";
    line.pages.clear();
    for (size_t start = 0;;) {
        const size_t comma = std::min(text.find(',', start), text.size());
        std::string_view item = text.substr(start, comma - start);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        PageRange range;
        if (!ParsePageRange(item, range)) return problem;
        line.pages.push_back(range);
        if (comma == text.size()) break;
        start = comma + 1;
    }
    // Ranges to the last page are counted when the file's count is known.
    uint64_t chosen = 0;
    for (const PageRange& range : line.pages)
        if (range.last > 0)
            chosen += uint64_t(std::abs(int64_t(range.last) - range.first)) + 1;
    if (chosen > kMostChosenPages)
        return "--pages '" + std::string(text) + "' chooses " + std::to_string(chosen) +
               " pages, more than the " + std::to_string(kMostChosenPages) + " flic takes";
    return "";
}

std::string ParseNamePattern(std::string_view text, ParsedLine& line) {
    PageNamePattern pattern;
    if (std::string problem = ReadPageNamePattern(text, pattern); !problem.empty())
        return problem;
    line.namePattern = text;
    return "";
}

// An option's value that is one of a few words, each standing for a value:
// stores the value of `text` into `field`, or returns the usage error
// ("bad --OPTION 'TEXT' (A, B or C)").
template <typename Value>
std::string ParseWord(std::string_view text, const char* option,
                      std::initializer_list<std::pair<std::string_view, Value>> words,
                      Value& field) {
    std::vector<std::string_view> named;
    for (const auto& [word, value] : words) {
        if (text == word) {
            field = value;
            return "";
        }
        if (!word.empty()) named.push_back(word);
    }
    std::string listed;
    for (size_t i = 0; i < named.size(); ++i)
        listed += (i == 0 ? "" : i + 1 < named.size() ? ", " : " or ") + std::string(named[i]);
    return "bad --" + std::string(option) + " '" + std::string(text) + "' (" + listed + ")";
}

std::string ParseResize(std::string_view text, ParsedLine& line) {
    return ParseWord(text, "resize",
                     {std::pair{std::string_view("fit"), ResizeMode::kFit},
                      {"fill", ResizeMode::kFill},
                      {"stretch", ResizeMode::kStretch}},
                     line.resize);
}

// --dither (error diffusion), --dither diffusion or --dither ordered.
std::string ParseDither(std::string_view text, ParsedLine& line) {
    return ParseWord(text, "dither",
                     {std::pair{std::string_view("diffusion"), Dithering::kDiffusion},
                      {"ordered", Dithering::kOrdered},
                      {"", Dithering::kDiffusion}},
                     line.dithering);
}

std::string ParseNoDither(std::string_view, ParsedLine& line) {
    line.dithering = Dithering::kNone;
    return "";
}

std::string ParseFilter(std::string_view text, ParsedLine& line) {
    return ParseWord(text, "filter",
                     {std::pair{std::string_view("auto"), ResizeFilter::kAuto},
                      {"area", ResizeFilter::kArea},
                      {"lanczos", ResizeFilter::kLanczos},
                      {"nearest", ResizeFilter::kNearest}},
                     line.filter);
}

// --background: #RRGGBB, RRGGBB, #RGB or the name of a colour.
std::string ParseBackground(std::string_view text, ParsedLine& line) {
    struct Named {
        std::string_view name;
        uint32_t colour;
    };
    // The web's names for these colours, and their values.
    constexpr Named kNames[] = {{"black", 0x000000},   {"white", 0xFFFFFF}, {"gray", 0x808080},
                                {"grey", 0x808080},    {"red", 0xFF0000},   {"green", 0x008000},
                                {"lime", 0x00FF00},    {"blue", 0x0000FF},  {"yellow", 0xFFFF00},
                                {"cyan", 0x00FFFF},    {"magenta", 0xFF00FF}};
    for (const Named& named : kNames)
        if (text == named.name) {
            line.background = named.colour;
            return "";
        }
    std::string_view digits = text.substr(!text.empty() && text[0] == '#' ? 1 : 0);
    const bool hex = std::all_of(digits.begin(), digits.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    if (!hex || (digits.size() != 6 && !(digits.size() == 3 && text[0] == '#')))
        return "bad --background '" + std::string(text) +
               "' (#RRGGBB, RRGGBB, #RGB, or black, white, gray, red, green, lime, blue, "
               "yellow, cyan, magenta)";
    uint32_t colour = 0;
    for (char c : digits) {
        const uint32_t value = uint32_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        // #RGB stands for #RRGGBB.
        colour = digits.size() == 3 ? colour << 8 | value << 4 | value : colour << 4 | value;
    }
    line.background = colour;
    return "";
}

std::string ParsePalette(std::string_view text, ParsedLine& line) {
    if (text == "page") {
        line.palette = PaletteChoice::kPage;
    } else if (text == "shared") {
        line.palette = PaletteChoice::kShared;
    } else if (text.empty()) {
        return "--palette needs page, shared or a palette file";
    } else {
        line.palette = PaletteChoice::kFile;
        line.paletteFile = text;
    }
    return "";
}

// --raw: "WxH" (red, green, blue) or "WxH:rgba" (and alpha), within what a
// page can be and what flic reads by default.
std::string ParseRaw(std::string_view text, ParsedLine& line) {
    const std::string problem = "bad --raw '" + std::string(text) +
                                "' (WxH or WxH:rgba, each side 1 to 65535, at most 2^28 pixels)";
    RawFormat raw;
    raw.channels = 3;
    if (size_t colon = text.find(':'); colon != std::string_view::npos) {
        std::string_view kind = text.substr(colon + 1);
        if (kind == "rgba")
            raw.channels = 4;
        else if (kind != "rgb")
            return problem;
        text = text.substr(0, colon);
    }
    size_t cross = text.find('x');
    uint64_t width = 0, height = 0;
    if (cross == std::string_view::npos || !ParseCount(text.substr(0, cross), 65535, width) ||
        !ParseCount(text.substr(cross + 1), 65535, height) || width == 0 || height == 0 ||
        width * height > kDefaultPixelBudget)
        return problem;
    raw.width = int32_t(width);
    raw.height = int32_t(height);
    line.raw = raw;
    return "";
}

// The rows. Their order is the order in which the values given are checked,
// and the order of the options in flic --help.
const OptionRow kOptionRows[] = {
    // Every command takes these, and flic without one.
    {.name = "module", .kind = OptionKind::kText, .field = &ParsedLine::module,
     .argument = "PATH",
     .help = "the filter module to load (also FLIC_MODULE; default: ../lib/libfltflic.so "
             "beside the program)",
     .shown = kShownInHelp | kCompleted, .everyCommand = true, .files = true,
     .needs = "a path"},
    {.name = "quiet", .shortName = 'q', .field = &ParsedLine::quiet,
     .help = "no progress line and no notes, only errors", .shown = kShownInHelp | kCompleted,
     .everyCommand = true},
    {.name = "help", .shortName = 'h', .field = &ParsedLine::help,
     .help = "this text, or with a command the command's own",
     .shown = kShownInHelp | kCompleted, .everyCommand = true},
    {.name = "version", .shortName = 'V', .field = &ParsedLine::version,
     .help = "the program's version", .shown = kShownInHelp | kCompleted, .everyCommand = true},
    // Prints the bash completion that the build installs.
    {.name = "bash-completion", .field = &ParsedLine::bashCompletion, .shown = 0,
     .everyCommand = true},

    // The options of the commands that take them (the command table says
    // which), with a value.
    {.name = "speed", .kind = OptionKind::kNumber, .field = &Invocation::speedMs,
     .argument = "MS", .least = 0, .largest = kLongestSpeedMs, .what = "delay",
     .unit = "milliseconds", .marksGiven = &Invocation::speedGiven},
    {.name = "transparent", .kind = OptionKind::kNumber, .field = &PictureOptions::transparent,
     .argument = "N", .least = 0, .largest = 255, .what = "transparent index"},
    // "forever" is what 0 plays, as other programs' -loop 0 does.
    {.name = "loop", .kind = OptionKind::kNumber, .field = &Invocation::loopCount,
     .argument = "N", .least = 0, .largest = kMostLoops, .what = "play count",
     .word = "forever"},
    // GIF frames shorter than 20 ms play slower in browsers, and --fps 50 is
    // the most that plays as asked: neither option takes a value that would
    // be changed.
    {.name = "delay", .kind = OptionKind::kNumber, .field = &Invocation::gifDelayMs,
     .argument = "MS", .least = kShortestGifDelayMs, .largest = kLongestSpeedMs,
     .what = "delay"},
    {.name = "fps", .kind = OptionKind::kNumber, .field = &Invocation::framesPerSecond,
     .argument = "N", .least = 1, .largest = kMostPagesPerSecond, .what = "pages a second"},
    {.name = "scale", .kind = OptionKind::kNumber, .field = &Invocation::scale, .argument = "N",
     .least = 1, .largest = uint64_t(kLargestScale), .what = "scale"},
    {.name = "jobs", .shortName = 'j', .kind = OptionKind::kNumber, .field = &Invocation::jobs,
     .argument = "N", .least = 1, .largest = kMostJobs, .what = "job count"},
    {.name = "resize", .kind = OptionKind::kParsed, .argument = "HOW", .parse = ParseResize,
     .words = "fit fill stretch"},
    {.name = "filter", .kind = OptionKind::kParsed, .argument = "HOW", .parse = ParseFilter,
     .words = "auto area lanczos nearest"},
    {.name = "background", .kind = OptionKind::kParsed, .argument = "COLOR",
     .parse = ParseBackground, .words = "black white gray red green blue"},
    {.name = "colors", .kind = OptionKind::kNumber, .field = &PictureOptions::colours,
     .argument = "N", .least = 2, .largest = 256, .what = "colour count"},
    {.name = "palette", .kind = OptionKind::kParsed, .argument = "page|shared|FILE",
     .parse = ParsePalette, .words = "page shared", .files = true},
    {.name = "raw", .kind = OptionKind::kParsed, .argument = "WxH[:rgba]", .parse = ParseRaw},
    {.name = "pages", .kind = OptionKind::kParsed, .argument = "LIST", .parse = ParsePages},
    {.name = "page", .kind = OptionKind::kNumber, .field = &Invocation::page, .argument = "N",
     .least = 1, .largest = kLargestPageNumber, .what = "page number"},
    {.name = "name", .kind = OptionKind::kParsed, .argument = "PATTERN",
     .parse = ParseNamePattern, .needs = "a pattern"},
    {.name = "columns", .kind = OptionKind::kNumber, .field = &Invocation::columns,
     .argument = "N", .least = 1, .largest = kLargestPageNumber, .what = "column count"},
    {.name = "data", .kind = OptionKind::kText, .field = &Invocation::dataOutput,
     .argument = "OUT.json", .files = true, .needs = "a file name"},
    {.name = "max-pixels", .kind = OptionKind::kNumber, .field = &Invocation::pixelBudget,
     .argument = "N",
     .help = "refuse FLIC files whose pages, and pictures (a PNG, a GIF's screen, an "
             "APNG's canvas) that have more than N pixels (width x height; default "
             "268435456, 16384 x 16384)",
     .shown = kShownInHelp | kCompleted, .least = 1, .largest = kLargestPage,
     .what = "pixel budget", .unit = "pixels a page may have"},
    {.name = "output", .shortName = 'o', .kind = OptionKind::kText, .field = &Invocation::output,
     .argument = "OUT", .files = true},

    // Flags.
    {.name = "json", .field = &Invocation::json},
    {.name = "frames", .field = &Invocation::showFrames},
    {.name = "stamp", .field = &Invocation::stamp},
    {.name = "no-stamp", .field = &Invocation::noStamp},
    {.name = "force", .field = &Invocation::force},
    {.name = "dither", .kind = OptionKind::kFlagOrWord, .argument = "[ordered]",
     .parse = ParseDither, .words = "ordered diffusion", .files = true},
    {.name = "no-dither", .parse = ParseNoDither},
    {.name = "keep-partial", .field = &PictureOptions::keepPartial},
    {.name = "keep-palette", .field = &Invocation::keepPalette},
    {.name = "no-wait", .field = &Invocation::noWait,
     .help = "fail at once when another flic is changing the file", .shown = kShownEverywhere},
    // Saves rows bottom-up, for the tests of the module's other row order.
    {.name = "bottom-up", .field = &Invocation::bottomUp, .shown = 0},
};

// Options that may not be given together, or only together.
struct OptionRule {
    const char* first;
    const char* second;
    bool together; // false: never together; true: `first` only with `second`
    const char* problem;
};

const OptionRule kOptionRules[] = {
    {"delay", "fps", false, "--delay and --fps both set the delay: give one"},
    {"speed", "fps", false, "--speed and --fps both set the delay: give one"},
    {"dither", "no-dither", false, "--dither and --no-dither contradict each other"},
    {"stamp", "no-stamp", false, "--stamp and --no-stamp contradict each other"},
    {"keep-partial", "raw", true, "--keep-partial goes with --raw"},
    {"filter", "resize", true, "--filter goes with --resize"},
    {"background", "resize", true, "--background goes with --resize"},
};

size_t RowIndex(const OptionRow& row) { return size_t(&row - kOptionRows); }

// Whether `text` is one of the space-separated `words`.
bool IsOneOf(std::string_view text, std::string_view words) {
    for (size_t at = 0; at < words.size();) {
        const size_t end = std::min(words.find(' ', at), words.size());
        if (words.substr(at, end - at) == text) return true;
        at = end + 1;
    }
    return false;
}

bool Given(const ParsedLine& line, std::string_view name) {
    const OptionRow* row = FindOption(name);
    return row && IsGiven(line, *row);
}

// Stores `text`, the value given for `row`, where it goes; "" or the usage
// error.
std::string StoreValue(const OptionRow& row, const std::string& text, ParsedLine& line) {
    if (row.marksGiven) line.*row.marksGiven = true;
    switch (row.kind) {
    case OptionKind::kFlag:
        if (row.parse) return row.parse(text, line);
        line.*std::get<bool ParsedLine::*>(row.field) = row.flagValue;
        return "";
    case OptionKind::kText:
        line.*std::get<std::string ParsedLine::*>(row.field) = text;
        return "";
    case OptionKind::kParsed:
    case OptionKind::kFlagOrWord: return row.parse(text, line);
    case OptionKind::kNumber: break;
    }
    std::string problem;
    const std::optional<uint64_t> number = ReadNumber(row, text, problem);
    if (!number) return problem;
    std::visit(
        [&](auto field) {
            using Field = decltype(field);
            if constexpr (std::is_same_v<Field, int32_t ParsedLine::*> ||
                          std::is_same_v<Field, uint32_t ParsedLine::*> ||
                          std::is_same_v<Field, uint64_t ParsedLine::*>)
                line.*field = std::remove_reference_t<decltype(line.*field)>(*number);
        },
        row.field);
    return "";
}

} // namespace

std::span<const OptionRow> OptionRows() { return kOptionRows; }

bool IsGiven(const ParsedLine& line, const OptionRow& row) {
    return line.given[RowIndex(row)].has_value();
}

const OptionRow* FindOption(std::string_view name) {
    for (const OptionRow& row : kOptionRows)
        if (name == row.name || (name.size() == 1 && name[0] == row.shortName)) return &row;
    return nullptr;
}

bool SplitArguments(int argc, char** argv, ParsedLine& line, std::string& problem) {
    line.given.assign(std::size(kOptionRows), std::nullopt);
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
        const OptionRow* row = FindOption(name);
        if (!row) {
            problem = "unknown option '" + std::string(argument) + "'";
            return false;
        }
        if (row->kind == OptionKind::kFlagOrWord) {
            if (!hasValue && i + 1 < argc && IsOneOf(argv[i + 1], row->words)) value = argv[++i];
        } else if (row->kind != OptionKind::kFlag) {
            if (!hasValue) {
                if (i + 1 >= argc) {
                    problem = "option --" + std::string(row->name) + " needs " + row->needs;
                    return false;
                }
                value = argv[++i];
            }
        } else if (hasValue) {
            problem = "option --" + std::string(row->name) + " takes no value";
            return false;
        }
        std::optional<std::string>& given = line.given[RowIndex(*row)];
        given = std::string(value);
        // What every command takes is wanted before the command is known.
        if (row->everyCommand) StoreValue(*row, *given, line);
    }
    return true;
}

std::optional<uint64_t> ReadNumber(const OptionRow& row, std::string_view text,
                                   std::string& problem) {
    if (*row.word && text == row.word) return row.least;
    uint64_t number = 0;
    if (ParseCount(text, row.largest, number) && number >= row.least) return number;
    problem = "bad " + std::string(row.what) + " '" + std::string(text) + "' (" +
              (*row.unit ? std::string(row.unit) + ", " : "") + std::to_string(row.least) +
              " to " + std::to_string(row.largest) +
              (*row.word ? std::string(", or ") + row.word : "") + ")";
    return std::nullopt;
}

std::string ApplyOptionValues(ParsedLine& line) {
    for (const OptionRow& row : kOptionRows) {
        const std::optional<std::string>& text = line.given[RowIndex(row)];
        if (!text || row.everyCommand) continue;
        if (std::string problem = StoreValue(row, *text, line); !problem.empty()) return problem;
    }
    for (const OptionRule& rule : kOptionRules)
        if (Given(line, rule.first) && Given(line, rule.second) != rule.together)
            return rule.problem;
    // --colors sizes the palettes made for the pictures: a palette file has
    // its own, and convert makes one only for --palette shared.
    if (Given(line, "colors") && line.palette == PaletteChoice::kFile)
        return "--colors and --palette FILE both choose the colours: give one";
    if (Given(line, "colors") && line.command == "convert" &&
        line.palette != PaletteChoice::kShared)
        return "convert keeps the pages' own colours: --colors goes with --palette shared";
    return "";
}

bool ParsePage(std::string_view text, int32_t& page) {
    uint64_t value = 0;
    if (!ParseCount(text, 999999999, value) || value < 1) return false;
    page = int32_t(value);
    return true;
}

std::string OptionSpelling(const OptionRow& row, std::string_view spelled) {
    std::string spelling(spelled);
    if (*row.argument) spelling += std::string(" ") + row.argument;
    return spelling;
}
