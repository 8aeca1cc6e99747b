// flic: reads, creates and edits FLIC animations through the filter module.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "flic/Commands.h"

namespace {

constexpr const char* kVersion = "flic 1.0.0";

// One bit for each option, so that a command's accepted options and the options given on the line
// can be compared as masks. main walks the bits from the first to kOptionBottomUp, so a bit added
// above that one escapes its check unless the loop's end moves too.
enum Option : unsigned {
    kOptionJson = 1u << 0,
    kOptionOutput = 1u << 1,
    kOptionPages = 1u << 2,
    kOptionStamp = 1u << 3,
    kOptionForce = 1u << 4,
    kOptionBottomUp = 1u << 5,
};

// One row of the command table. main checks the line against these fields before it loads the
// module, so run starts with a permitted number of arguments and only options that the command
// accepts.
struct CommandDefinition {
    const char* name;
    const char* usage;
    const char* help;
    // Both limits count the arguments after the command name.
    int minimumArguments;
    int maximumArguments; // -1: any number
    // Mask of the Option bits the command accepts; any other option given is a usage error.
    unsigned options;
    bool editsFile;       // the first argument is changed in place
    bool takesPage;       // the second argument is a page number
    // The value returned becomes the exit status of the program.
    int (*run)(const FilterModule&, const Invocation&);
};

// The general help lists the usage lines in this order. ReadsArgument compares some of these names
// as text, and main does so for export, so renaming a command means changing those places too.
const CommandDefinition kCommands[] = {
    {"info", "flic info FILE [--json]",
     "Prints what the module reports about FILE, one 'name: value' a line: format and\n"
     "code, width, height, bits per pixel, byte size, compression, pages, page,\n"
     "resolution, flags, image size and the frame delay of page 1. --json prints one\n"
     "JSON object instead. FILE may be - for standard input.\n\n"
     "Example: flic info clip.flc --json",
     1, 1, kOptionJson, false, false, RunInfo},
    {"decode", "flic decode FILE [-o OUT]",
     "Writes every page raw: width x height palette indices (top row first), then 768\n"
     "bytes of palette (red, green, blue), page after page, to OUT or standard output.\n\n"
     "Example: flic decode clip.flc -o clip.raw",
     1, 1, kOptionOutput, false, false, RunDecode},
    {"export", "flic export FILE DIR [--pages A-B]",
     "Writes every page, or pages A to B, as 8-bit palette PNG images DIR/page-0001.png,\n"
     "DIR/page-0002.png, ... DIR is created when missing.\n\n"
     "Example: flic export clip.flc frames --pages 10-20",
     2, 2, kOptionPages, false, false, RunExport},
    {"stamp", "flic stamp FILE OUT.png",
     "Writes the postage stamp stored in FILE as an 8-bit palette PNG of the stamp's\n"
     "size with its 216-colour palette. OUT.png may be - for standard output.\n\n"
     "Example: flic stamp clip.flc thumb.png",
     2, 2, 0, false, false, RunStamp},
    {"create", "flic create OUT.flc IMG.png... [--stamp] [--force] [--bottom-up]",
     "Makes a new FLC file: the first image is page 1, every further image is appended.\n"
     "Palette PNGs keep their indices and palette; other PNGs are reduced to 256\n"
     "colours. --stamp gives the file a postage stamp made from page 1. An existing\n"
     "OUT.flc is replaced only with --force. --bottom-up hands rows to the module\n"
     "bottom-up (for testing).\n\n"
     "Example: flic create clip.flc a.png b.png c.png --stamp",
     2, -1, kOptionStamp | kOptionForce | kOptionBottomUp, false, false, RunCreate},
    {"append", "flic append FILE IMG.png [--bottom-up]",
     "Adds IMG.png after the last page of FILE.\n\n"
     "Example: flic append clip.flc d.png",
     2, 2, kOptionBottomUp, true, false, RunAppend},
    {"insert", "flic insert FILE PAGE IMG.png [--stamp] [--bottom-up]",
     "Inserts IMG.png as page PAGE of FILE; the pages from PAGE on move one later.\n"
     "PAGE may be one past the last page. With --stamp, an image inserted as page 1\n"
     "also becomes the postage stamp.\n\n"
     "Example: flic insert clip.flc 2 b2.png",
     3, 3, kOptionStamp | kOptionBottomUp, true, true, RunInsert},
    {"replace", "flic replace FILE PAGE IMG.png [--stamp] [--bottom-up]",
     "Replaces page PAGE of FILE with IMG.png. With --stamp, a new page 1 also\n"
     "becomes the postage stamp.\n\n"
     "Example: flic replace clip.flc 3 c2.png",
     3, 3, kOptionStamp | kOptionBottomUp, true, true, RunReplace},
    {"delete", "flic delete FILE PAGE",
     "Removes page PAGE from FILE.\n\n"
     "Example: flic delete clip.flc 4",
     2, 2, 0, true, true, RunDelete},
    {"demo", "flic demo [DIR]",
     "Makes a sample animation of 48 pages with a postage stamp in DIR (default\n"
     "./flic-demo), edits it (insert, replace, delete), checks every page, exports\n"
     "the pages and the stamp as PNG and prints the file information.\n\n"
     "Example: flic demo /tmp/flic-demo",
     0, 1, 0, false, false, RunDemo},
};

struct OptionDefinition {
    const char* longName;
    // 0 when there is no short form. A one-letter name from the command line cannot match it,
    // because an argument holds no NUL character.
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
};

// Needs the exact name; an abbreviation gives null. The pointer refers to the static table, so it
// stays valid for the whole run.
const CommandDefinition* FindCommand(std::string_view name) {
    for (const CommandDefinition& command : kCommands)
        if (name == command.name) return &command;
    return nullptr;
}

void PrintGeneralHelp() {
    std::printf("%s: reads, creates and edits FLIC animations (FLI and FLC files)\n\n", kVersion);
    std::printf("Usage:\n");
    for (const CommandDefinition& command : kCommands) std::printf("  %s\n", command.usage);
    std::printf("\nOptions for every command:\n"
                "  --module PATH   the filter module to load (also FLIC_MODULE; default:\n"
                "                  ../lib/libfltflic.so beside the program)\n"
                "  --help          this text, or with a command the command's own\n"
                "  --version       the program's version\n\n"
                "Options may stand anywhere on the line; -- ends them. Exit status: 0 done,\n"
                "1 failed (one line: file, result code, meaning), 2 usage error.\n\n"
                "Example: flic create clip.flc a.png b.png --stamp && flic info clip.flc\n");
}

void PrintCommandHelp(const CommandDefinition& command) {
    std::printf("Usage: %s\n\n%s\n", command.usage, command.help);
}

// Shows the usage of the command when it is known and points to the general help otherwise. It
// returns the status, so a caller can report and leave in one statement.
int UsageError(const std::string& problem, const CommandDefinition* command) {
    if (command)
        std::fprintf(stderr, "flic: %s; usage: %s\n", problem.c_str(), command->usage);
    else
        std::fprintf(stderr, "flic: %s; see flic --help\n", problem.c_str());
    return kExitUsage;
}

// A page number: decimal digits, 1 or more.
bool ParsePage(std::string_view text, int32_t& page) {
    // Nine digits at most keep the sum within int32_t: 999999999 fits, while a tenth digit could
    // overflow it. Leading zeros count towards the nine.
    if (text.empty() || text.size() > 9) return false;
    int32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    // Stored before the test for zero, so `page` is meaningful only when the result is true.
    page = value;
    return value >= 1;
}

// "A-B" or "A".
bool ParseRange(std::string_view text, int32_t& first, int32_t& last) {
    // Splits at the first dash. "10-20" gives 10 and 20; "3-" and "-3" fail because one side is
    // empty, and "1-2-3" fails because "2-3" is not all digits.
    size_t dash = text.find('-');
    if (dash == std::string_view::npos) {
        if (!ParsePage(text, first)) return false;
        last = first;
        return true;
    }
    // A backward range such as "20-10" is refused here, so callers can rely on first <= last.
    return ParsePage(text.substr(0, dash), first) && ParsePage(text.substr(dash + 1), last) &&
           first <= last;
}

// The line as split, before anything is checked against a command. positional[0], when present, is
// the command name; options holds the bits of the table options seen.
struct CommandLine {
    std::vector<std::string> positional;
    unsigned options = 0;
    std::string module;
    std::string output;
    std::string pages;
    bool help = false;
    bool version = false;
};

// Splits the arguments into options and positional arguments; false with
// `problem` set for an unknown or incomplete option.
bool SplitArguments(int argc, char** argv, CommandLine& line, std::string& problem) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        // A lone "-" is an argument, since it names a standard stream, and so is an empty string.
        // The test for empty has to come before argument[0] is looked at.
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
            // Only the first "=" separates, so a value may itself contain one: "--output=a=b"
            // gives the value "a=b".
            size_t equals = name.find('=');
            if (equals != std::string_view::npos) {
                value = name.substr(equals + 1);
                name = name.substr(0, equals);
                hasValue = true;
            }
        } else {
            // The first letter is the name and the rest is its value, so "-oclip.raw" means the
            // same as "-o clip.raw". Short flags therefore cannot be bundled.
            name = argument.substr(1);
            if (name.size() > 1) {
                value = name.substr(1);
                name = name.substr(0, 1);
                hasValue = true;
            }
        }
        // Uses the value attached to the option, or else consumes the next argument by advancing
        // the loop's own index. That argument is taken even if it starts with a dash, which lets
        // "-o -" work. It fails only when the line ends.
        auto takeValue = [&](std::string& into) {
            if (!hasValue) {
                if (i + 1 >= argc) return false;
                value = argv[++i];
            }
            into = std::string(value);
            return true;
        };
        // These three are handled ahead of the table, so they set no option bit and are accepted
        // with every command.
        if (name == "help" || name == "h") {
            line.help = true;
        } else if (name == "version") {
            line.version = true;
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
                // Only two table options take a value, and whatever is not the output goes to
                // pages. A further option with a value needs its own target here.
                std::string& into = found->option == kOptionOutput ? line.output : line.pages;
                if (!takeValue(into)) {
                    problem = "option --" + std::string(found->longName) + " needs a value";
                    return false;
                }
            } else if (hasValue) {
                problem = "option --" + std::string(found->longName) + " takes no value";
                return false;
            }
            // Repeating an option is harmless: the bit is already set, and a later value replaces
            // the earlier one.
            line.options |= found->option;
        }
    }
    return true;
}

// Whether argument `index` is read as an input, so that "-" means standard
// input there (elsewhere it is standard output).
bool ReadsArgument(const CommandDefinition& command, size_t index) {
    std::string_view name = command.name;
    // The first argument of create is the file to be written; the images after it are read.
    if (name == "create") return index > 0;
    if (name == "stamp" || name == "export") return index == 0;
    // For the remaining commands the first argument counts as an input unless it is the file
    // edited in place, where only the later ones do.
    return !command.editsFile || index > 0;
}

std::string OptionName(unsigned option) {
    for (const OptionDefinition& definition : kOptions)
        if (definition.option == option) return std::string("--") + definition.longName;
    return "?";
}

} // namespace

int main(int argc, char** argv) {
    InstallCleanupHandlers();
    CommandLine line;
    std::string problem;
    if (!SplitArguments(argc, argv, line, problem)) {
        // Only arguments before the faulty option have been collected. "flic info --bad" thus
        // shows the usage of info, while "flic --bad info" points to the general help.
        const CommandDefinition* command =
            line.positional.empty() ? nullptr : FindCommand(line.positional[0]);
        return UsageError(problem, command);
    }
    // Comes before any look at the command, so --version works alone and wins over --help.
    if (line.version) {
        std::printf("%s\n", kVersion);
        return kExitSuccess;
    }
    if (line.positional.empty() || line.positional[0] == "help") {
        // "flic help create" shows the help of create; an unknown name after help falls through to
        // the general help, with success as the status.
        const CommandDefinition* about =
            line.positional.size() > 1 ? FindCommand(line.positional[1]) : nullptr;
        if (about) {
            PrintCommandHelp(*about);
            return kExitSuccess;
        }
        // A bare "flic" gets past this test and is a usage error, unlike "flic --help" and "flic
        // help".
        if (line.help || !line.positional.empty()) {
            PrintGeneralHelp();
            return kExitSuccess;
        }
        return UsageError("no command given", nullptr);
    }
    const CommandDefinition* command = FindCommand(line.positional[0]);
    if (!command) return UsageError("unknown command '" + line.positional[0] + "'", nullptr);
    // Tested before the arguments are counted, so "flic insert --help" works without a file.
    if (line.help) {
        PrintCommandHelp(*command);
        return kExitSuccess;
    }

    Invocation invocation;
    invocation.command = command->name;
    invocation.arguments.assign(line.positional.begin() + 1, line.positional.end());
    int count = int(invocation.arguments.size());
    // Has to precede the checks below, which index arguments[0] and arguments[1] without testing
    // the size.
    if (count < command->minimumArguments) return UsageError("missing argument", command);
    if (command->maximumArguments >= 0 && count > command->maximumArguments)
        return UsageError("too many arguments", command);
    // Reports the lowest bit that was given but is not accepted: for "flic delete clip.flc 4
    // --json" it is kOptionJson, and the message reads "--json does not apply to delete".
    for (unsigned bit = 1; bit <= kOptionBottomUp; bit <<= 1)
        if ((line.options & bit) && !(command->options & bit))
            return UsageError(OptionName(bit) + " does not apply to " + command->name, command);
    if (command->editsFile && invocation.arguments[0] == "-")
        return UsageError("a file edited in place cannot be standard input", command);
    if (command->takesPage && !ParsePage(invocation.arguments[1], invocation.page))
        return UsageError("bad page number '" + invocation.arguments[1] + "'", command);
    if ((line.options & kOptionPages) &&
        !ParseRange(line.pages, invocation.firstPage, invocation.lastPage))
        return UsageError("bad page range '" + line.pages + "' (use A-B or A)", command);
    int fromStdin = 0;
    // Counts the "-" arguments that mean standard input. "flic create out.flc - -" counts two and
    // is refused, while "flic stamp - -" counts one, because its second "-" is standard output.
    for (size_t i = 0; i < invocation.arguments.size(); ++i)
        fromStdin += invocation.arguments[i] == "-" && ReadsArgument(*command, i);
    if (fromStdin > 1) return UsageError("standard input can be read only once", command);
    if (invocation.command == "export" && invocation.arguments[1] == "-")
        return UsageError("DIR must be a folder", command);
    invocation.output = line.output;
    invocation.json = line.options & kOptionJson;
    invocation.stamp = line.options & kOptionStamp;
    invocation.force = line.options & kOptionForce;
    invocation.bottomUp = line.options & kOptionBottomUp;

    // The --module option goes first, then FLIC_MODULE, then the default path. An empty value
    // counts as not given at either step.
    std::string modulePath = line.module;
    if (modulePath.empty()) {
        const char* fromEnvironment = std::getenv("FLIC_MODULE");
        modulePath =
            fromEnvironment && *fromEnvironment ? fromEnvironment : ModuleLoader::DefaultPath();
    }
    // Declared outside the try block so that it outlives the command, which works through the
    // reference that module() returns.
    ModuleLoader loader;
    std::string error;
    if (!loader.Load(modulePath, error)) {
        std::fprintf(stderr, "flic: %s\n", error.c_str());
        return kExitFailure;
    }
    // Turns memory running out inside a command into one line and the failure status; other
    // exceptions are not caught here.
    try {
        return command->run(loader.module(), invocation);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "flic: out of memory\n");
        return kExitFailure;
    }
}
