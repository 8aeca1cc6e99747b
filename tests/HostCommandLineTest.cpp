// The flic program as a whole, run as a user runs it: its version and
// help, usage errors, the module it loads, binary output kept off a
// terminal, the progress line, and the demonstration.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "HostRun.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using flictest::TempDir;
using namespace hosttest;

// --- Command line -----------------------------------------------------------------

TEST(HostCommandLine, VersionAndHelp) {
    TempDir dir;
    for (const char* option : {"--version", "-V"}) {
        RunResult version = RunFlic(dir, {option});
        EXPECT_EQ(version.exitCode, 0);
        // The whole output is compared, so an extra line or a lost newline fails too.
        EXPECT_EQ(version.out, "flic 1.0.0\n");
    }

    RunResult help = RunFlic(dir, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // Every command is listed, and its own help shows its usage and an example.
    for (const char* command : {"info", "decode", "export", "gif", "stamp", "create", "convert",
                                "append", "insert", "replace", "delete", "speed", "demo"}) {
        // The trailing space makes the command match as a whole word, not as the start of a longer
        // one.
        std::string usage = std::string("flic ") + command + " ";
        EXPECT_NE(help.out.find(usage), std::string::npos) << command;
        RunResult own = RunFlic(dir, {command, "--help"});
        EXPECT_EQ(own.exitCode, 0) << command;
        // Searching backwards from position 0 can match nowhere but at 0, so this checks that the
        // help starts with the usage line.
        EXPECT_EQ(own.out.rfind("Usage: " + usage, 0), 0u) << own.out;
        EXPECT_NE(own.out.find("Example: " + usage), std::string::npos) << own.out;
    }
}

// Help fits 80 columns and leaves out the options kept for tests; a command
// mistyped gets the one that was meant.
TEST(HostCommandLine, HelpFitsAndMistypedCommandsAreNamed) {
    TempDir dir;
    std::vector<std::string> helps = {RunFlic(dir, {"--help"}).out};
    for (const char* command : {"info", "gif", "create", "insert", "replace", "append"})
        helps.push_back(RunFlic(dir, {command, "--help"}).out);
    for (const std::string& help : helps) {
        std::stringstream lines(help);
        // The line read has lost its newline, so the limit of 80 counts the visible characters
        // alone.
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 80u) << line;
        EXPECT_EQ(help.find("bottom-up"), std::string::npos);
    }
    // The slips differ in kind: a wrong letter (infp), a dropped one (crate), two swapped (exprot,
    // gfi) and a word cut short (del, three letters away from delete).
    const std::vector<std::pair<std::string, std::string>> mistyped = {
        {"infp", "info"}, {"crate", "create"}, {"exprot", "export"}, {"del", "delete"},
        {"gfi", "gif"}};
    for (const auto& [typed, meant] : mistyped) {
        // No a.flc is made here, so the answer has to come from the command word before the file
        // matters.
        RunResult result = RunFlic(dir, {typed, "a.flc"});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.err, "flic: unknown command '" + typed + "' (did you mean '" + meant +
                                  "'?); see flic --help\n");
    }
    // Nothing is close to this word, so the message carries no suggestion.
    EXPECT_EQ(RunFlic(dir, {"frobnicate"}).err,
              "flic: unknown command 'frobnicate'; see flic --help\n");
}

// Exit code 2 means that the command line itself is wrong, while 1 is for work that fails, such as
// a module that does not load. The test makes none of the files it names, so the arguments alone
// have to bring the 2.
TEST(HostCommandLine, UsageErrorsExitWithTwoAndOneLine) {
    TempDir dir;
    // Several numbers sit just past a round limit: 65536 is one more than 16 bits hold, 4294836226
    // is 65535 * 65535 + 1, and the list 1-1048576,1 names 1048577 pages, one more than 2 to the
    // 20th. Options that exclude each other are refused even when they agree: --delay 40 and --fps
    // 25 both mean 40 ms, since 1000 / 25 = 40. Others are refused because the command does not
    // take them, as --loop with export, or because they need a partner, as --filter without
    // --resize.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"info"},
        {"info", "a.flc", "--bogus"},
        {"info", "a.flc", "--pages", "1-2"},
        {"decode", "a.flc", "-o"},
        {"insert", "a.flc", "0", "i.png"},
        {"replace", "a.flc", "two", "i.png"},
        {"delete", "a.flc", "-3"},
        {"delete", "a.flc"},
        {"export", "a.flc", "out", "--pages=x"},
        {"export", "a.flc", "out", "--pages", "-"},
        {"export", "a.flc", "out", "--pages", "0-"},
        {"export", "a.flc", "out", "--pages", "-0"},
        {"export", "a.flc", "out", "--pages", "1,,3"},
        {"export", "a.flc", "out", "--pages", "1,"},
        {"export", "a.flc", "out", "--pages", "2-3-4"},
        {"decode", "a.flc", "--pages", "1,0"},
        {"export", "a.flc", "out", "--pages", "1-1048576,1"},
        {"export", "a.flc", "out", "--name", "walk.png"},
        {"export", "a.flc", "out", "--name", "a%d-%d.png"},
        {"export", "a.flc", "out", "--name", "a%s.png"},
        {"export", "a.flc", "out", "--name", "a%-3d.png"},
        {"export", "a.flc", "out", "--name", "a%0d.png"},
        {"export", "a.flc", "out", "--name", "a%10d.png"},
        {"export", "a.flc", "out", "--name", "../a%d.png"},
        {"export", "a.flc", "out", "--name", "a%d.gif"},
        {"export", "a.flc", "one.png", "--name", "a%d.png"},
        {"sheet", "a.flc", "s.png", "--columns", "0"},
        {"sheet", "a.flc", "s.png", "--data", "s.png"},
        {"sheet", "a.flc", "-", "--data", "s.json"},
        {"sheet", "a.flc", "s.png", "--fps", "5"},
        {"palette", "a.flc", "p.txt"},
        {"palette", "a.flc", "-"},
        {"palette", "a.flc", "p.gpl", "--page", "0"},
        {"palette", "a.flc", "p.gpl", "--pages", "1"},
        {"info", "a.flc", "--frames=yes"},
        {"create", "out.flc"},
        {"append", "-", "i.png"},
        {"create", "out.flc", "-", "-"},
        {"stamp", "a.flc", "s.png", "--json"},
        {"gif", "a.flc"},
        {"gif", "a.flc", "o.gif", "--loop"},
        {"gif", "a.flc", "o.gif", "--loop", "-1"},
        {"gif", "a.flc", "o.gif", "--loop", "65536"},
        {"gif", "a.flc", "o.gif", "--loop=twice"},
        {"export", "a.flc", "out", "--loop", "1"},
        {"gif", "a.flc", "o.gif", "--delay", "0"},
        {"gif", "a.flc", "o.gif", "--delay", "19"},
        {"gif", "a.flc", "o.gif", "--loop", "always"},
        {"delete", "a.flc", "1", "--stamp"},
        {"replace", "a.flc", "1", "i.png", "--stamp", "--no-stamp"},
        {"append", "a.flc", "i.png", "--no-stamp"},
        {"gif", "a.flc", "o.gif", "--delay", "65536"},
        {"gif", "a.flc", "o.gif", "--fps", "51"},
        {"gif", "a.flc", "o.gif", "--fps", "0"},
        {"create", "out.flc", "i.png", "--fps", "1001"},
        {"create", "out.flc", "i.png", "--fps", "29.97"},
        {"create", "out.flc", "i.png", "--speed", "40", "--fps", "25"},
        {"insert", "a.flc", "1", "i.png", "--fps", "25"},
        {"gif", "a.flc", "o.gif", "--delay", "40", "--fps", "25"},
        {"gif", "a.flc", "o.gif", "--scale", "0"},
        {"gif", "a.flc", "o.gif", "--scale", "65"},
        {"gif", "a.flc", "o.gif", "--jobs", "0"},
        {"gif", "a.flc", "o.gif", "--resize", "fit"},
        {"stamp", "a.flc", "s.png", "--scale", "2"},
        {"append", "a.flc", "i.png", "--resize", "squash"},
        {"append", "a.flc", "i.png", "--resize"},
        {"append", "a.flc", "i.png", "--dither", "--no-dither"},
        {"append", "a.flc", "i.png", "--dither", "ordered", "--no-dither"},
        {"append", "a.flc", "i.png", "--dither=sideways"},
        {"gif", "a.flc", "o.gif", "--no-dither"},
        {"create", "out.flc", "i.png", "--colors", "1"},
        {"create", "out.flc", "i.png", "--colors", "257"},
        {"create", "out.flc", "i.png", "--colors", "16", "--palette", "p.gpl"},
        {"convert", "a.flc", "b.flc", "--colors", "16"},
        {"export", "a.flc", "out", "--colors", "16"},
        {"append", "a.flc", "i.png", "--filter", "area"},
        {"append", "a.flc", "i.png", "--resize", "fit", "--filter", "cubic"},
        {"append", "a.flc", "i.png", "--resize", "fit", "--background", "#ab"},
        {"append", "a.flc", "i.png", "--resize", "fit", "--background", "mauve"},
        {"append", "a.flc", "i.png", "--background", "black"},
        {"convert", "a.fli"},
        {"convert", "a.fli", "b.flc", "--stamp"},
        {"convert", "-", "-", "-"},
        {"speed", "a.flc"},
        {"speed", "a.flc", "fast"},
        {"speed", "a.flc", "65536"},
        {"speed", "a.flc", "1.5"},
        {"speed", "-", "40"},
        {"create", "out.flc", "i.png", "--speed", "-40"},
        {"create", "out.flc", "i.png", "--speed="},
        {"append", "a.flc", "i.png", "--speed", "40"},
        {"info", "a.flc", "--max-pixels", "0"},
        {"info", "a.flc", "--max-pixels=lots"},
        {"info", "a.flc", "--max-pixels", "4294836226"},
        {"demo", "--max-pixels", "9"},
        {"info", "a.flc", "--no-wait"},
        {"info", "a.flc", "--quiet=no"},
        {"-Vx"},
    };
    for (const auto& arguments : cases) {
        // The words are joined for the failure messages, since the loop would not otherwise tell
        // which case went wrong. The case without words shows as an empty string.
        std::string shown;
        for (const std::string& word : arguments) shown += word + " ";
        RunResult result = RunFlic(dir, arguments);
        EXPECT_EQ(result.exitCode, 2) << shown;
        EXPECT_TRUE(IsOneLine(result.err)) << shown << ": " << result.err;
        // The message has to open with the program's name; one that has it further on does not
        // pass.
        EXPECT_EQ(result.err.rfind("flic: ", 0), 0u) << shown;
    }
}

TEST(HostCommandLine, ModuleThatCannotBeUsedIsOneLineError) {
    TempDir dir;
    // The animation is a good one, so a failure below can come from nothing but the module.
    flictest::WriteFile(dir.Path("a.flc"), flictest::SimpleFlc(Pictures(1)));
    RunResult missing = RunFlic(dir, {"info", dir.Path("a.flc"), "--module", dir.Path("none.so")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(IsOneLine(missing.err)) << missing.err;
    // The message has to name the file that could not be loaded.
    EXPECT_NE(missing.err.find("none.so"), std::string::npos);

    // The kernel library loads but exports no filter functions.
    std::string kernel = (fs::path(FLIC_MODULE_PATH).parent_path() / "libkern.so").string();
    // Here the module comes from the environment variable instead of the option. Loading succeeds,
    // so the error has to come from looking up the functions, and it names fltInfo.
    RunResult wrong = RunFlic(dir, {"info", dir.Path("a.flc")}, "", {"FLIC_MODULE=" + kernel});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_TRUE(IsOneLine(wrong.err)) << wrong.err;
    EXPECT_NE(wrong.err.find("fltInfo"), std::string::npos) << wrong.err;

    // The module chosen by name works as the default one does.
    RunResult chosen = RunFlic(dir, {"--module", FLIC_MODULE_PATH, "info", dir.Path("a.flc")});
    EXPECT_EQ(chosen.exitCode, 0) << chosen.err;
}

// Runs flic with standard output on a terminal; returns what it showed there.
RunResult RunWithOutputOnTerminal(const TempDir& dir, const std::vector<std::string>& arguments,
                                  std::string& shown) {
    // Stays -1 unless StartOnTerminal opens a terminal, which is what the check after the call
    // relies on.
    int terminal = -1;
    // The last argument puts standard output on the terminal; RunOnTerminal leaves it out and gets
    // standard error there instead.
    pid_t pid = StartOnTerminal(dir, arguments, terminal, true);
    if (terminal < 0) return {};
    // The terminal is read before the process is waited for. A terminal holds a limited amount of
    // unread output, so a program that filled it would block, and waiting first would then never
    // end.
    shown = ReadTerminal(terminal);
    close(terminal);
    return Finish(dir, pid);
}

TEST(HostCommandLine, BinaryOutputIsNotWrittenToATerminal) {
    TempDir dir;
    std::vector<std::string> paths = WritePictures(dir, Pictures(2));
    std::string file = dir.Path("a.flc");
    // The file is made with a stamp, so that the stamp command has one to write in the allowed
    // case below.
    ASSERT_EQ(RunFlic(dir, {"create", file, paths[0], paths[1], "--stamp"}).exitCode, 0);
    // The hint names -o only where the command has it.
    const std::string withOption = "use -o FILE or redirect";
    const std::string without = "redirect it or name a file";
    // A plain decode writes to standard output, so it is refused just as it is with -o and a dash.
    // The other commands take the dash as a file name argument and get the hint without -o.
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{"decode", file}, withOption},        {{"decode", file, "-o", "-"}, withOption},
        {{"stamp", file, "-"}, without},       {{"gif", file, "-"}, without},
        {{"convert", file, "-"}, without},     {{"create", "-", paths[0]}, without},
    };
    for (const auto& [arguments, hint] : refused) {
        SCOPED_TRACE(arguments[0] + " " + arguments.back());
        std::string shown;
        RunResult result = RunWithOutputOnTerminal(dir, arguments, shown);
        // Refusal counts as a usage error, hence 2. The terminal must also stay empty, which shows
        // that the check comes before the first byte of output.
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.err, "flic: standard output is a terminal: " + hint + "\n");
        EXPECT_EQ(shown, "");
    }
    // Text is fine, and so is binary output that goes to a file.
    const std::vector<std::vector<std::string>> allowed = {
        {"info", file},
        {"decode", file, "-o", dir.Path("a.raw")},
        {"stamp", file, dir.Path("s.png")},
    };
    for (const auto& arguments : allowed) {
        SCOPED_TRACE(arguments[0]);
        std::string shown;
        RunResult result = RunWithOutputOnTerminal(dir, arguments, shown);
        EXPECT_EQ(result.exitCode, 0) << result.err;
    }
    // The loop checked exit codes alone; this run checks that the text itself reaches the
    // terminal. The file was made from two pictures, hence 2 pages.
    std::string shown;
    RunWithOutputOnTerminal(dir, {"info", file}, shown);
    EXPECT_NE(shown.find("pages: 2"), std::string::npos) << shown;
}

// --- Progress ------------------------------------------------------------------------

// Runs flic with standard error on a terminal; returns what it showed there.
std::string RunOnTerminal(const TempDir& dir, const std::vector<std::string>& arguments,
                          int& exitCode) {
    int terminal = -1;
    pid_t pid = StartOnTerminal(dir, arguments, terminal);
    // On a failed start exitCode keeps the value the caller gave it, and the text is empty.
    if (pid < 0) return "";
    std::string shown = ReadTerminal(terminal);
    close(terminal);
    exitCode = Finish(dir, pid).exitCode;
    return shown;
}

TEST(HostProgress, ShownOnATerminalAndNeverWhenRedirected) {
    TempDir dir;
    std::vector<std::string> paths = WritePictures(dir, Pictures(3));
    std::string file = dir.Path("a.flc");
    ASSERT_EQ(RunFlic(dir, {"create", file, paths[0], paths[1], paths[2]}).exitCode, 0);
    // A command line and the progress text that it has to show on a terminal.
    struct Case {
        std::vector<std::string> arguments;
        const char* shown;
    };
    // Three pictures make three pages, so 3/3 is the last step and proves that the count runs to
    // its end. Each command line is run three times, on a terminal, redirected and quiet, so
    // create needs --force to replace the b.flc of the run before.
    const std::vector<Case> cases = {
        {{"create", "--force", dir.Path("b.flc"), paths[0], paths[1], paths[2]}, "adding page 3/3"},
        {{"decode", file, "-o", dir.Path("a.raw")}, "decoding page 3/3"},
        {{"export", file, dir.Path("pages")}, "exporting page 3/3"},
        {{"gif", file, dir.Path("a.gif")}, "writing GIF page 3/3"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments[0]);
        int exitCode = -1;
        std::string shown = RunOnTerminal(dir, test.arguments, exitCode);
        EXPECT_EQ(exitCode, 0);
        EXPECT_NE(shown.find(test.shown), std::string::npos) << shown;
        // The same arguments with standard error redirected: the work still succeeds, but no
        // progress text may end up in the captured output.
        RunResult redirected = RunFlic(dir, test.arguments);
        EXPECT_EQ(redirected.exitCode, 0) << redirected.err;
        EXPECT_EQ(redirected.err, "");
        // -q: nothing at all.
        std::vector<std::string> quiet = test.arguments;
        // Both spellings get used, chosen by the number of arguments: export and gif have 3, which
        // is odd, and take -q; create has 6 and decode 4, and they take --quiet.
        quiet.push_back(quiet.size() % 2 ? "-q" : "--quiet");
        EXPECT_EQ(RunOnTerminal(dir, quiet, exitCode), "");
        EXPECT_EQ(exitCode, 0);
    }

    // An error clears the progress line first, so that it stands alone.
    flictest::WriteFile(dir.Path("bad.png"), Bytes(40, 'x'));
    int exitCode = -1;
    // The first picture is good and the second is 40 bytes of x, so the failure comes when a page
    // may already have been reported.
    std::string shown = RunOnTerminal(
        dir, {"create", "--force", dir.Path("c.flc"), paths[0], dir.Path("bad.png")}, exitCode);
    EXPECT_EQ(exitCode, 1);
    size_t message = shown.find("flic: ");
    ASSERT_NE(message, std::string::npos) << shown;
    // The message has to begin at the left edge: at the very start of the output, or right after a
    // carriage return or a newline. Progress text left in front of it, as in "page 1/2flic: ",
    // would put a digit there and fail.
    EXPECT_TRUE(message == 0 || shown[message - 1] == '\r' || shown[message - 1] == '\n')
        << shown;
    // -q keeps the error.
    shown = RunOnTerminal(
        dir, {"create", "-q", "--force", dir.Path("c.flc"), paths[0], dir.Path("bad.png")},
        exitCode);
    EXPECT_EQ(exitCode, 1);
    // With no progress line to clear, the message has to be the very first output, with not even a
    // carriage return before it.
    EXPECT_EQ(shown.rfind("flic: ", 0), 0u) << shown;
}

// --- demo --------------------------------------------------------------------------

TEST(HostDemo, MakesEditsAndExportsTheAnimation) {
    TempDir dir;
    // -q: the same work, and not a word.
    RunResult quiet = RunFlic(dir, {"demo", dir.Path("quiet"), "-q"});
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    // Both streams are joined, so one comparison covers them.
    EXPECT_EQ(quiet.out + quiet.err, "");
    // The pages on disk show that the silent run did the work and did not just stop early.
    EXPECT_EQ(Listing(dir.Path("quiet/pages")).size(), 48u);
    // A directory of its own, so that the files checked from here on cannot be left over from the
    // quiet run.
    std::string demo = dir.Path("demo");
    RunResult result = RunFlic(dir, {"demo", demo});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The newline is part of the search, so a longer number starting with 48 would not match.
    EXPECT_NE(result.out.find("pages: 48\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("frame delay: 70 ms\n"), std::string::npos) << result.out;
    EXPECT_GT(fs::file_size(demo + "/demo.gif"), 0u);
    std::set<std::string> pages = Listing(demo + "/pages");
    EXPECT_EQ(pages.size(), 48u);
    // The set is sorted and the numbers are padded to four digits, so its first and last names are
    // the first and last pages. With 48 names in it, this checks both the numbering from 1 and the
    // end of the range.
    EXPECT_EQ(*pages.begin(), "page-0001.png");
    EXPECT_EQ(*pages.rbegin(), "page-0048.png");
    // The last page is read back, to show that the export kept the full 320 by 200 size to the
    // end.
    PngContents page = ReadPalettePng(demo + "/pages/page-0048.png");
    EXPECT_EQ(page.width, 320);
    EXPECT_EQ(page.height, 200);
    PngContents stamp = ReadPalettePng(demo + "/stamp.png");
    // Stop here if the picture could not be read, as its width and height would then say nothing.
    ASSERT_TRUE(stamp.read);
    // The stamp keeps the shape of the 320 by 200 page at a width of 100: 200 * 100 / 320 is 62.5,
    // which becomes 63 rows.
    EXPECT_EQ(stamp.width, 100);
    EXPECT_EQ(stamp.height, 63);
}

} // namespace
