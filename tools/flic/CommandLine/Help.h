// What flic says about how it is used: the usage of each command, made from
// the command table and the option rows, flic --help and flic COMMAND
// --help, and the one line of a usage error.
#pragma once

#include <string>

#include "flic/CommandLine/CommandTable.h"

constexpr const char* kVersion = "flic 1.0.0";

// The options of `command` as its usage shows them: "[--pages A-B] [--loop
// N] [--delay MS | --fps N]".
std::string ShownOptions(const CommandDefinition& command);

void PrintGeneralHelp();
void PrintCommandHelp(const CommandDefinition& command);

// "flic: PROBLEM; usage: ..." for a command, "flic: PROBLEM; see flic
// --help" without one; returns kExitUsage.
int UsageError(const std::string& problem, const CommandDefinition* command);

// "unknown command 'x'", with the command meant when one is near enough:
// the only one that starts with it, or the closest within two typing slips.
std::string UnknownCommand(const std::string& name);
