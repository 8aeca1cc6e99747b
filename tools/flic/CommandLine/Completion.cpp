/*
 * Turns the command table and option rows into a bash script on standard output.
 * PrintBashCompletion first gathers the word lists and the case arms for option values in strings,
 * then prints the script from top to bottom, with OfferedOptions filling one case arm per command.
 * The script repeats at completion time what was gathered here, so a changed table shows up only
 * once the script is printed again.
 */
#include "flic/CommandLine/Completion.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "flic/CommandLine/CommandTable.h"

namespace {

// The spellings of `row` that the completion knows: "--output|-o".
std::string Spellings(const OptionRow& row) {
    std::string spellings = std::string("--") + row.name;
    if (row.shortName) spellings += std::string("|-") + row.shortName;
    return spellings;
}

// The options the completion offers for `command`: each option's long name,
// and the name its usage shows when that is another ("-o").
std::string OfferedOptions(const CommandDefinition& command) {
    std::string offered;
    for (std::string_view spelled : OptionSpellings(command.options)) {
        // Dashes are stripped for the lookup, so a spelling must hold something besides dashes:
        // with none, find_first_not_of gives npos and substr throws.
        const OptionRow* row = FindOption(spelled.substr(spelled.find_first_not_of('-')));
        if (!row || !(row->shown & kCompleted)) continue;
        const std::string name = std::string("--") + row->name;
        // For an option named "output", the spelling "-o" adds "-o --output", while "--output"
        // adds just itself.
        if (spelled != name) offered += (offered.empty() ? "" : " ") + std::string(spelled);
        offered += (offered.empty() ? "" : " ") + name;
    }
    return offered;
}

} // namespace

void PrintBashCompletion() {
    std::string commands;
    for (const CommandDefinition& command : CommandTable())
        commands += command.name + std::string(" ");
    // The options of every command; the options that take a value; what the
    // completion offers after each of them: its words, file names, or
    // nothing (those share one case).
    std::string everywhere, valued, values, nothingOffered;
    auto add = [](std::string& list, const std::string& item, const char* separator) {
        list += (list.empty() ? "" : separator) + item;
    };
    for (const OptionRow& row : OptionRows()) {
        if (!(row.shown & kCompleted)) continue;
        if (row.everyCommand) add(everywhere, std::string("--") + row.name, " ");
        // Flags stay out of `valued`, or the script would skip the word after them as their value.
        if (row.kind == OptionKind::kFlag) continue;
        add(valued, std::string("--") + row.name, " ");
        if (row.shortName) add(valued, std::string("-") + row.shortName, " ");
        const std::string spellings = Spellings(row);
        std::string offer;
        if (*row.words)
            add(offer, "$(compgen -W \"" + std::string(row.words) + "\" -- \"$cur\")", " ");
        if (row.files) add(offer, "$(compgen -f -- \"$cur\")", " ");
        // These options still need an arm: its bare return leaves COMPREPLY empty instead of
        // falling through to commands or files.
        if (offer.empty()) {
            add(nothingOffered, spellings, "|");
            continue;
        }
        // The "|" from Spellings separates alternative patterns in a bash case arm, so
        // "--output|-o)" matches either form.
        values += "        " + spellings + ")\n";
        if (row.files) values += "            compopt -o filenames 2>/dev/null\n";
        values += "            COMPREPLY=(" + offer + "); return ;;\n";
    }
    // Without this check an empty list would print an arm with no pattern, a bash syntax error.
    if (!nothingOffered.empty()) values += "        " + nothingOffered + ") return ;;\n";
    std::printf("# Bash completion for flic: the commands, each command's options, the values\n"
                "# of the options that take a few, and file names. flic --bash-completion\n"
                "# prints it from its command and option tables; `make install` puts it where\n"
                "# bash-completion finds it (share/bash-completion/completions/flic).\n\n");
    std::printf("_flic_options() {\n    case $1 in\n");
    for (const CommandDefinition& command : CommandTable())
        if (std::string offered = OfferedOptions(command); !offered.empty())
            std::printf("        %s) echo \"%s\" ;;\n", command.name, offered.c_str());
    std::printf("    esac\n}\n\n");
    // The arguments must keep the order of the four %s. "%shelp" relies on the space after each
    // command name: "gif info " becomes "gif info help".
    std::printf("_flic() {\n"
                "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
                "    local commands=\"%shelp\"\n"
                "    local everywhere=\"%s\"\n"
                "    # Options followed by a value.\n"
                "    local valued=\"%s\"\n"
                "    COMPREPLY=()\n"
                "    case $prev in\n"
                "%s"
                "    esac\n",
                commands.c_str(), everywhere.c_str(), valued.c_str(), values.c_str());
    // The spaces around $valued and $word make the match cover whole words, so "-o" is not found
    // inside "--output". In "flic --delay 5 gif", the extra i++ steps over 5 and gif becomes the
    // command.
    std::printf("    # The command is the first word that is neither an option nor its value.\n"
                "    local command=\"\" i\n"
                "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
                "        local word=${COMP_WORDS[i]}\n"
                "        if [[ \" $valued \" == *\" $word \"* ]]; then\n"
                "            ((i++))\n"
                "        elif [[ $word != -* ]]; then\n"
                "            command=$word\n"
                "            break\n"
                "        fi\n"
                "    done\n"
                "    if [[ $cur == -* ]]; then\n"
                "        COMPREPLY=($(compgen -W \"$(_flic_options \"$command\") $everywhere\" -- "
                "\"$cur\"))\n"
                "    elif [[ -z $command || $command == help ]]; then\n"
                "        COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))\n"
                "    else\n"
                "        compopt -o filenames 2>/dev/null\n"
                "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
                "    fi\n"
                "}\n\n"
                "complete -F _flic flic\n");
}
