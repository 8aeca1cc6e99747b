// The commands of flic, one row each: how the command is called, the
// options it takes, its help, what each of its arguments is, and the
// function that runs it. The dispatcher knows no command's insides.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "flic/CommandLine/Options.h"
#include "flic/Commands/Invocation.h"
#include "flic/FileSafety/FileChecks.h"
#include "flic/ModuleBridge/ModuleLoader.h"

struct CommandDefinition {
    const char* name;
    const char* synopsis; // the command and its arguments: "flic gif FILE OUT.gif"
    // The options the command takes, in its usage's order and shape
    // ("[--delay | --fps]"), each spelled as the usage shows it; the option
    // rows add their arguments, and leave out of the usage what they say is
    // not shown there.
    const char* options;
    const char* help;
    int minimumArguments;
    int maximumArguments; // -1: any number, the last role repeating
    std::vector<ArgumentRole> roles; // what each argument is, in order
    int (*run)(const FilterModule&, const Invocation&);
};

std::span<const CommandDefinition> CommandTable();

const CommandDefinition* FindCommand(std::string_view name);

// The role of argument `index` of `command`.
ArgumentRole RoleOf(const CommandDefinition& command, size_t index);

// The options of a command's table row as they are spelled there, in order:
// "--pages", "-o".
std::vector<std::string_view> OptionSpellings(std::string_view options);

// Whether `command` takes the option of `row`.
bool TakesOption(const CommandDefinition& command, const OptionRow& row);
