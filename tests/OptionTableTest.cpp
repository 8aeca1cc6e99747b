// The option rows and the command table against what users read: every
// option a command takes, and no other, stands in its --help and in its
// synopsis of the manual page, with the argument the row names; every option
// the manual describes names the commands that take it, and the range of a
// number ends where the row's does.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "HostRun.h"
#include "flic/CommandLine/CommandTable.h"
#include "flic/CommandLine/Help.h"

namespace {

using namespace hosttest;

const std::string kManual = FLIC_SOURCE_DIR "/doc/flic.1";

// The options `command` takes that its usage shows, by their rows' names.
std::set<std::string> ShownOptionNames(const CommandDefinition& command) {
    std::set<std::string> names;
    for (const OptionRow& row : OptionRows())
        if ((row.shown & kShownInUsage) && TakesOption(command, row)) names.insert(row.name);
    return names;
}

// The options that `text` names ("--pages", "-o"), by their rows' names, and
// the names that no row has.
std::set<std::string> NamedOptions(const std::string& text, std::set<std::string>& unknown) {
    std::set<std::string> names;
    static const std::regex option("(^|[^A-Za-z0-9-])(--[a-z][a-z-]*[a-z]|-[a-zA-Z])(?![A-Za-z])");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
         it != std::sregex_iterator(); ++it) {
        const std::string spelled = (*it)[2];
        if (const OptionRow* row = FindOption(spelled.substr(spelled.find_first_not_of('-'))))
            names.insert(row->name);
        else
            unknown.insert(spelled);
    }
    return names;
}

// A line of roff as plain text: a font macro's arguments joined as they are
// set, escapes for dashes and fonts taken out.
std::string PlainText(const std::string& line) {
    std::string text;
    if (!line.empty() && line[0] == '.') {
        std::stringstream words(line.substr(line.find(' ') == std::string::npos
                                                ? line.size()
                                                : line.find(' ') + 1));
        const std::string macro = line.substr(1, line.find(' ') - 1);
        const bool alternating = macro.size() == 2; // .BR, .IR, .RB, .BI, .RI, .IB
        std::string word;
        while (words >> std::ws && !words.eof()) {
            if (words.peek() == '"') {
                words.get();
                std::getline(words, word, '"');
            } else {
                words >> word;
            }
            text += (text.empty() || alternating ? "" : " ") + word;
        }
    } else {
        text = line;
    }
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            plain += text[i];
        } else if (text.compare(i, 2, "\\f") == 0) {
            ++i; // and the font's letter
            ++i;
        } else if (text.compare(i, 2, "\\-") == 0) {
            plain += '-';
            ++i;
        } else if (text.compare(i, 2, "\\&") == 0) {
            ++i;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The lines of the manual's section `name`, without its heading.
std::vector<std::string> Section(const std::string& name) {
    std::vector<std::string> section;
    bool inside = false;
    for (const std::string& line : Lines(ReadText(kManual))) {
        if (line.rfind(".SH ", 0) == 0) {
            inside = line == ".SH " + name;
            continue;
        }
        if (inside) section.push_back(line);
    }
    return section;
}

TEST(OptionTable, EveryCommandHelpNamesTheOptionsItTakes) {
    TempDir dir;
    for (const CommandDefinition& command : CommandTable()) {
        SCOPED_TRACE(command.name);
        RunResult help = RunFlic(dir, {command.name, "--help"});
        ASSERT_EQ(help.exitCode, 0) << help.err;
        std::set<std::string> unknown;
        EXPECT_EQ(NamedOptions(help.out, unknown), ShownOptionNames(command)) << help.out;
        EXPECT_TRUE(unknown.empty()) << *unknown.begin();
    }
}

TEST(OptionTable, ManualSynopsisShowsEachCommandsUsage) {
    // A command's synopsis runs from ".B flic NAME" to ".br"; its options
    // start at the first bracket that holds one.
    std::map<std::string, std::string> synopses;
    std::string name, text;
    for (const std::string& line : Section("SYNOPSIS")) {
        if (line.rfind(".B flic ", 0) == 0) {
            name = line.substr(std::string(".B flic ").size());
            text.clear();
        } else if (line == ".br" && !name.empty()) {
            synopses[name] = text;
            name.clear();
        } else if (!name.empty()) {
            text += (text.empty() ? "" : " ") + PlainText(line);
        }
    }
    for (const CommandDefinition& command : CommandTable()) {
        SCOPED_TRACE(command.name);
        ASSERT_TRUE(synopses.count(command.name));
        const std::string& synopsis = synopses[command.name];
        const size_t options = synopsis.find("[-");
        EXPECT_EQ(options == std::string::npos ? "" : synopsis.substr(options),
                  ShownOptions(command));
    }
}

TEST(OptionTable, ManualDescribesEveryShownOptionForTheCommandsThatTakeIt) {
    // An entry: ".TP", the options with their arguments ("--jobs N, -j N"),
    // then, for the options of some commands, the commands in parentheses.
    struct Entry {
        std::string heading;
        std::string commands;
        std::string text;
    };
    std::vector<Entry> entries;
    const std::vector<std::string> lines = Section("OPTIONS");
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != ".TP" || i + 1 >= lines.size()) continue;
        Entry entry{PlainText(lines[++i]), "", ""};
        for (size_t j = i + 1; j < lines.size() && lines[j] != ".TP"; ++j)
            entry.text += PlainText(lines[j]) + " ";
        if (entry.text.rfind("(", 0) == 0)
            entry.commands = entry.text.substr(0, entry.text.find(')'));
        entries.push_back(entry);
    }

    std::set<const OptionRow*> described;
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.heading);
        std::set<std::string> taking;
        std::stringstream words(entry.commands.empty() ? "" : entry.commands.substr(1));
        for (std::string word; words >> word;) {
            while (!word.empty() && (word.back() == ',' || word.back() == ')')) word.pop_back();
            if (FindCommand(word)) taking.insert(word);
        }
        // "every command but create and demo"
        if (entry.commands.find("every command but") != std::string::npos) {
            std::set<std::string> all;
            for (const CommandDefinition& command : CommandTable())
                if (!taking.count(command.name)) all.insert(command.name);
            taking = all;
        }
        std::stringstream items(entry.heading);
        for (std::string item; std::getline(items, item, ',');) {
            item.erase(0, item.find_first_not_of(' '));
            const std::string spelled = item.substr(0, item.find(' '));
            const std::string argument =
                item.find(' ') == std::string::npos ? "" : item.substr(item.find(' ') + 1);
            const OptionRow* row = FindOption(spelled.substr(spelled.find_first_not_of('-')));
            ASSERT_TRUE(row) << spelled;
            EXPECT_NE(row->shown & (kShownInUsage | kShownInHelp), 0u) << spelled;
            EXPECT_EQ(argument, row->argument) << spelled;
            described.insert(row);
            std::set<std::string> takers;
            for (const CommandDefinition& command : CommandTable())
                if (TakesOption(command, *row)) takers.insert(command.name);
            if (row->everyCommand) {
                EXPECT_TRUE(entry.commands.empty()) << spelled;
            } else {
                EXPECT_EQ(taking, takers) << spelled;
            }
            if (row->kind == OptionKind::kNumber) {
                EXPECT_NE(entry.text.find(" to " + std::to_string(row->largest)),
                          std::string::npos)
                    << spelled << ": " << entry.text;
            }
        }
    }
    for (const OptionRow& row : OptionRows()) {
        if (row.shown & (kShownInUsage | kShownInHelp)) {
            EXPECT_TRUE(described.count(&row)) << row.name;
        }
    }
}

} // namespace
