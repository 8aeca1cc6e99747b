// flic: reads, creates and edits FLIC animations through the filter module.
// The command line is read against the option rows and the command table,
// the files it names are checked, and the command runs with the module.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>

#include "flic/CommandLine/CommandTable.h"
#include "flic/CommandLine/Completion.h"
#include "flic/CommandLine/Help.h"
#include "flic/CommandLine/Options.h"
#include "flic/FileSafety/FileChecks.h"
#include "flic/FileSafety/SafeEdit.h"
#include "flic/ModuleBridge/ModuleLoader.h"
#include "flic/Support/Progress.h"
#include "flic/Support/Report.h"

namespace {

// Checks the arguments of `command` and the options given, and fills the
// invocation part of `line`; the exit status of the usage error, or
// kExitSuccess.
int ReadInvocation(const CommandDefinition& command, ParsedLine& line,
                   std::vector<ArgumentRole>& roles) {
    line.command = command.name;
    line.arguments.assign(line.positional.begin() + 1, line.positional.end());
    int count = int(line.arguments.size());
    if (count < command.minimumArguments) return UsageError("missing argument", &command);
    if (command.maximumArguments >= 0 && count > command.maximumArguments)
        return UsageError("too many arguments", &command);
    for (size_t i = 0; i < line.arguments.size(); ++i) roles.push_back(RoleOf(command, i));
    for (const OptionRow& row : OptionRows())
        if (IsGiven(line, row) && !row.everyCommand && !TakesOption(command, row))
            return UsageError("--" + std::string(row.name) + " does not apply to " + command.name,
                              &command);
    int fromStdin = 0;
    for (size_t i = 0; i < line.arguments.size(); ++i) {
        const std::string& argument = line.arguments[i];
        switch (roles[i]) {
        case ArgumentRole::kEditedFlic:
            if (argument == "-")
                return UsageError("a file edited in place cannot be standard input", &command);
            break;
        case ArgumentRole::kPage:
            if (!ParsePage(argument, line.page))
                return UsageError("bad page number '" + argument + "'", &command);
            break;
        case ArgumentRole::kDelay: {
            // The speed command's MS takes what --speed takes.
            std::string problem;
            const std::optional<uint64_t> delay =
                ReadNumber(*FindOption("speed"), argument, problem);
            if (!delay) return UsageError(problem, &command);
            line.speedMs = uint32_t(*delay);
            break;
        }
        case ArgumentRole::kFolder:
            if (argument == "-") return UsageError("DIR must be a folder", &command);
            break;
        default: fromStdin += argument == "-" && ReadsArgument(roles[i]); break;
        }
    }
    if (fromStdin > 1) return UsageError("standard input can be read only once", &command);
    if (IsGiven(line, *FindOption("raw")) && fromStdin == 0)
        return UsageError("--raw reads frames from standard input: name it -", &command);
    if (std::string problem = ApplyOptionValues(line); !problem.empty())
        return UsageError(problem, &command);
    return kExitSuccess;
}

// Whether the command would write binary data (images, animations, raw
// pages) to standard output: an output named "-", or decode without -o.
bool WritesBinaryToStandardOutput(const CommandDefinition& command, const Invocation& invocation,
                                  const std::vector<ArgumentRole>& roles) {
    const bool toStandardOutput = invocation.output.empty() || invocation.output == "-";
    if (TakesOption(command, *FindOption("output")) && toStandardOutput) return true;
    for (size_t i = 0; i < invocation.arguments.size(); ++i)
        if (invocation.arguments[i] == "-" && WritesArgument(roles[i])) return true;
    return false;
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
    ParsedLine line;
    std::string problem;
    if (!SplitArguments(argc, argv, line, problem)) {
        const CommandDefinition* command =
            line.positional.empty() ? nullptr : FindCommand(line.positional[0]);
        return UsageError(problem, command);
    }
    Progress::SetQuiet(line.quiet);
    if (line.bashCompletion) {
        PrintBashCompletion();
        return std::fflush(stdout) == 0 ? kExitSuccess
                                        : ReportError(kStandardOutputName, "cannot write");
    }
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

    std::vector<ArgumentRole> roles;
    if (int status = ReadInvocation(*command, line, roles); status != kExitSuccess)
        return status;
    // Binary data would fill the terminal with noise, and could change its state.
    if (WritesBinaryToStandardOutput(*command, line, roles) && isatty(STDOUT_FILENO) == 1) {
        std::fprintf(stderr, "flic: standard output is a terminal: %s\n",
                     TakesOption(*command, *FindOption("output")) ? "use -o FILE or redirect"
                                                                   : "redirect it or name a file");
        return kExitUsage;
    }
    const NamedFiles files{line.command, line.arguments, roles, line.output, line.force};
    if (int checked = CheckFilesBeforeWork(files); checked != kExitSuccess) return checked;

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
        return command->run(loader.module(), line);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "flic: out of memory\n");
        return kExitFailure;
    } catch (const std::system_error& failure) {
        std::fprintf(stderr, "flic: %s\n", failure.what());
        return kExitFailure;
    }
}
