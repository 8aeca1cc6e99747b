#include "flic/CommandLine/Help.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "flic/Support/Report.h"
#include "flic/Support/Text.h"

namespace {

// Usage lines hold at most 80 columns, the option list of flic --help 76.
constexpr size_t kColumns = 80;
constexpr size_t kHelpColumns = 76;
// Where the help line of an option starts in flic --help.
constexpr size_t kHelpIndent = 18;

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

// A group of a command's table row as the usage shows it: each option
// followed by its argument; "" when the group holds no option shown in
// usages.
std::string ShownGroup(const std::string& group) {
    std::string shown;
    bool anyShown = false;
    size_t copied = 0;
    for (std::string_view spelled : OptionSpellings(group)) {
        const OptionRow* row = FindOption(spelled.substr(spelled.find_first_not_of('-')));
        if (!row) continue;
        anyShown = anyShown || (row->shown & kShownInUsage);
        const size_t at = size_t(spelled.data() - group.data());
        shown += group.substr(copied, at - copied) + OptionSpelling(*row, spelled);
        copied = at + spelled.size();
    }
    return anyShown ? shown + group.substr(copied) : "";
}

// The usage on lines of at most 80 columns, the first one starting after
// `indent` columns: the synopsis, then the option groups, further lines
// lined up under the command's first argument.
std::string WrappedUsage(const CommandDefinition& command, size_t indent) {
    std::string text = command.synopsis;
    const size_t hanging = indent + std::strlen("flic ") + std::strlen(command.name) + 1;
    size_t column = indent + text.size();
    for (const std::string& group : OptionGroups(ShownOptions(command))) {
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
    std::string options = ShownOptions(command);
    return options.empty() ? command.synopsis : std::string(command.synopsis) + " " + options;
}

// The commands that take the option of `row`: "(create, convert, speed)",
// or "(all but create and demo)" when at most two do not.
std::string CommandsTaking(const OptionRow& row) {
    std::vector<std::string> taking, others;
    for (const CommandDefinition& command : CommandTable())
        (TakesOption(command, row) ? taking : others).push_back(command.name);
    std::string list;
    if (others.size() <= 2 && others.size() < taking.size()) {
        for (size_t i = 0; i < others.size(); ++i)
            list += (i == 0 ? "" : i + 1 == others.size() ? " and " : ", ") + others[i];
        return "(all but " + list + ")";
    }
    for (const std::string& name : taking) list += (list.empty() ? "" : ", ") + name;
    return "(" + list + ")";
}

// One option of flic --help: "  -q, --quiet     no progress line ...", the
// words wrapped under the first one.
void PrintOptionHelp(const OptionRow& row) {
    std::string spelling = row.shortName ? std::string("-") + row.shortName + ", " : "";
    spelling = OptionSpelling(row, spelling + "--" + row.name);
    std::string text = row.everyCommand ? row.help : CommandsTaking(row) + " " + row.help;
    std::string line = "  " + spelling;
    line += std::string(std::max(kHelpIndent, line.size() + 2) - line.size(), ' ');
    bool lineStarted = false;
    for (size_t at = 0; at < text.size();) {
        size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        if (lineStarted && line.size() + 1 + word.size() > kHelpColumns) {
            std::printf("%s\n", line.c_str());
            line = std::string(kHelpIndent, ' ');
            lineStarted = false;
        }
        line += (lineStarted ? " " : "") + word;
        lineStarted = true;
    }
    std::printf("%s\n", line.c_str());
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

} // namespace

std::string ShownOptions(const CommandDefinition& command) {
    std::string shown;
    for (const std::string& group : OptionGroups(command.options))
        if (std::string text = ShownGroup(group); !text.empty())
            shown += (shown.empty() ? "" : " ") + text;
    return shown;
}

void PrintGeneralHelp() {
    std::printf("%s: reads, creates and edits FLIC animations (FLI and FLC files)\n\n", kVersion);
    std::printf("Usage:\n");
    for (const CommandDefinition& command : CommandTable())
        std::printf("  %s\n", WrappedUsage(command, 2).c_str());
    std::printf("\nOptions for every command:\n");
    for (const OptionRow& row : OptionRows())
        if ((row.shown & kShownInHelp) && row.everyCommand) PrintOptionHelp(row);
    std::printf("\nOptions of the commands that read or change FLIC files:\n");
    for (const OptionRow& row : OptionRows())
        if ((row.shown & kShownInHelp) && !row.everyCommand) PrintOptionHelp(row);
    std::printf("\nA command that changes a file locks it (flock) from copy to rename, so that\n"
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

std::string UnknownCommand(const std::string& name) {
    const CommandDefinition* nearest = nullptr;
    size_t best = 3, starting = 0;
    const CommandDefinition* startsWith = nullptr;
    for (const CommandDefinition& command : CommandTable()) {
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
