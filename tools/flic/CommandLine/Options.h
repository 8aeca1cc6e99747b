// The options of flic, one row each: the option's names, its kind and range,
// where its value goes in the record of parsed values, its argument's name
// and where it is shown. Parsing, range checks, the usage lines, the options
// part of the help and the bash completion are all made from the rows;
// which command takes which option is said by the command table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "flic/Commands/Invocation.h"

// A command line as it is parsed: the invocation the command runs with, and
// what flic itself takes from the line.
struct ParsedLine : Invocation {
    std::vector<std::string> positional; // the command and its arguments
    std::string module;                  // --module PATH; empty: the default
    bool help = false;
    bool version = false;
    bool quiet = false;
    bool bashCompletion = false; // print the completion script made from the tables
    // The value of every option given, by row (the last one given counts);
    // "" for a flag.
    std::vector<std::optional<std::string>> given;
};

enum class OptionKind {
    kFlag,   // no value: stores `flagValue`, or `parse` applies it
    kNumber, // a whole number from `least` to `largest`
    kText,   // any text
    kParsed, // a value that `parse` reads
    // No value, or one of `words`, which `parse` reads ("" for none): the
    // next argument is its value only when it is one of them.
    kFlagOrWord,
};

// Where an option shows besides being parsed.
enum OptionShown : unsigned {
    kShownInUsage = 1u << 0, // in the usage of each command that takes it
    kShownInHelp = 1u << 1,  // with its help line in flic --help
    kCompleted = 1u << 2,    // offered by the bash completion
    kShownEverywhere = kShownInUsage | kShownInHelp | kCompleted,
};

// The field of the parsed record that an option fills.
using OptionField = std::variant<std::monostate, bool ParsedLine::*, int32_t ParsedLine::*,
                                 uint32_t ParsedLine::*, uint64_t ParsedLine::*,
                                 std::string ParsedLine::*>;

struct OptionRow {
    const char* name;     // --name
    char shortName = 0;   // -c; 0: none
    OptionKind kind = OptionKind::kFlag;
    OptionField field{};  // where the value goes (kParsed: `parse` puts it)
    const char* argument = ""; // the value's name in usage and help: "N", "LIST"
    const char* help = "";     // the line flic --help shows, with kShownInHelp
    unsigned shown = kCompleted | kShownInUsage;
    bool everyCommand = false; // taken by every command, and with none
    bool flagValue = true;
    // A number: its range, and the words of a value out of it: "bad WHAT
    // 'TEXT' (UNIT, LEAST to LARGEST, or WORD)".
    uint64_t least = 0;
    uint64_t largest = 0;
    const char* what = "";
    const char* unit = "";
    const char* word = ""; // a word that stands for `least`
    bool ParsedLine::* marksGiven = nullptr; // set to true when the option is given
    // kParsed, kFlagOrWord (and a kFlag without a field): puts the value
    // where it goes; returns the usage error, or "".
    std::string (*parse)(std::string_view text, ParsedLine& line) = nullptr;
    // What the completion offers as the value: these words, and file names
    // when `files`.
    const char* words = "";
    bool files = false;
    const char* needs = "a value"; // "option --NAME needs a value"
};

std::span<const OptionRow> OptionRows();

// The row whose long name is `name`, or whose short name it is when it is
// one letter; null when none.
const OptionRow* FindOption(std::string_view name);

// Whether the option of `row` is given on the line.
bool IsGiven(const ParsedLine& line, const OptionRow& row);

// Splits the arguments into options and positional arguments, keeping each
// option's text in line.given and storing the values of the options every
// command takes; false with `problem` set for an unknown or incomplete
// option.
bool SplitArguments(int argc, char** argv, ParsedLine& line, std::string& problem);

// Checks the text given for the number option `row`; the number, or the
// usage error in `problem`.
std::optional<uint64_t> ReadNumber(const OptionRow& row, std::string_view text,
                                   std::string& problem);

// Stores the value of each option given into its field, checked against its
// range, then checks the options given against each other; "" or the first
// usage error.
std::string ApplyOptionValues(ParsedLine& line);

// A page number: decimal digits, 1 or more.
bool ParsePage(std::string_view text, int32_t& page);

// How the usage and the help spell an option: "--pages LIST", "-o OUT".
std::string OptionSpelling(const OptionRow& row, std::string_view spelled);
