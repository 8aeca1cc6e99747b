// Damaged files and failed writes: a page that fails to decode keeps the
// pages before it, a failed write names its system error, names in
// messages are escaped, and edits of a file without pages say why.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "HostRun.h"
#include "HostSafety.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using flictest::Bytes;
using flictest::TempDir;
using flictest::TestImage;
using namespace hosttest;

// --- Damaged files -----------------------------------------------------------------

// What a command wrote at `path`: the bytes of a file, or of every file in
// a folder, by name; nothing when there is nothing.
std::map<std::string, Bytes> Written(const std::string& path) {
    std::map<std::string, Bytes> written;
    std::error_code failed;
    if (fs::is_regular_file(path, failed)) written[""] = flictest::ReadFile(path);
    if (fs::is_directory(path, failed))
        for (const auto& entry : fs::directory_iterator(path))
            written[entry.path().filename().string()] = flictest::ReadFile(entry.path().string());
    return written;
}

// A page that does not decode loses none of the good pages before it:
// decode, export, gif and sheet write those, say in one line which page
// failed and which were written, and exit 1. Pages that start at the failed
// one, or after it, have nothing to write: the error alone, and nothing
// made. A list is written in its order up to the first page that needs the
// failed one.
TEST(HostDamage, APageThatFailsToDecodeKeepsThePagesBeforeIt) {
    TempDir dir;
    Clip clip = MakeClip(20, 8, 4);
    const std::string good = dir.Path("good.flc"), broken = dir.Path("broken.flc");
    flictest::WriteFile(good, clip.bytes);
    flictest::WriteFile(broken, WithUndecodablePage(clip.bytes, 8));
    struct Case {
        std::vector<std::string> arguments; // FILE stands for the file, OUT for the output
        std::string output;
        // The command on the sound file that writes what is expected; none:
        // nothing is written.
        std::vector<std::string> expected;
        int failedPage;
        std::string written; // what the line says of the pages written
    };
    const std::vector<Case> cases = {
        {{"export", "FILE", "OUT"}, "pages", {"--pages", "1-7"}, 8, "; pages 1-7 are written"},
        {{"export", "FILE", "OUT", "--pages", "3-12"}, "pages", {"--pages", "3-7"}, 8,
         "; pages 3-7 are written"},
        {{"export", "FILE", "OUT", "--pages", "7-"}, "pages", {"--pages", "7"}, 8,
         "; page 7 is written"},
        {{"export", "FILE", "OUT", "--pages", "8-12"}, "pages", {}, 8, ""},
        {{"export", "FILE", "OUT", "--pages", "10-"}, "pages", {}, 10, ""},
        {{"export", "FILE", "OUT", "--pages", "9"}, "one.png", {}, 9, ""},
        {{"gif", "FILE", "OUT"}, "clip.gif", {"--pages", "1-7"}, 8, "; pages 1-7 are written"},
        {{"gif", "FILE", "OUT", "--pages", "5-"}, "clip.gif", {"--pages", "5-7"}, 8,
         "; pages 5-7 are written"},
        {{"gif", "FILE", "OUT", "--pages", "12-"}, "clip.gif", {}, 12, ""},
        // Lists: the pages written are named as --pages names them.
        {{"export", "FILE", "OUT", "--pages", "9-1"}, "pages", {"--pages", "1-7"}, 8,
         "; pages 1-7 are written"},
        {{"export", "FILE", "OUT", "--pages", "1,3,5-12"}, "pages", {"--pages", "1,3,5-7"}, 8,
         "; pages 1,3,5-7 are written"},
        {{"gif", "FILE", "OUT", "--pages", "1,3,5-12"}, "clip.gif", {"--pages", "1,3,5-7"}, 8,
         "; pages 1,3,5-7 are written"},
        {{"gif", "FILE", "OUT", "--pages", "5-1,9"}, "clip.gif", {"--pages", "5-1"}, 9,
         "; pages 5-1 are written"},
        // Going forward to page 10, the first asked for, meets page 8.
        {{"gif", "FILE", "OUT", "--pages", "10-1"}, "clip.gif", {}, 8, ""},
        {{"sheet", "FILE", "OUT"}, "sheet.png", {"--pages", "1-7"}, 8, "; pages 1-7 are written"},
        {{"sheet", "FILE", "OUT", "--pages", "2,4,9,3"}, "sheet.png", {"--pages", "2,4"}, 9,
         "; pages 2,4 are written"},
        {{"sheet", "FILE", "OUT", "--pages", "12-"}, "sheet.png", {}, 12, ""},
        {{"palette", "FILE", "OUT", "--page", "9"}, "clip.gpl", {}, 9, ""},
    };
    const std::string failure = "flic: " + broken + ": page 8 of 20 fails to decode (-9: not "
                                                    "an FLI or FLC file, or limits exceeded)";
    for (const Case& test : cases) {
        std::string shown;
        for (const std::string& word : test.arguments) shown += word + " ";
        SCOPED_TRACE(shown);
        TempDir run, expected;
        auto words = [&](const std::string& file, const TempDir& into) {
            std::vector<std::string> arguments;
            for (const std::string& word : test.arguments)
                arguments.push_back(word == "FILE"  ? file
                                    : word == "OUT" ? into.Path(test.output)
                                                    : word);
            return arguments;
        };
        RunResult result = RunFlic(run, words(broken, run));
        EXPECT_EQ(result.exitCode, 1);
        std::string line = failure + test.written + "\n";
        line.replace(line.find("page 8"), 6, "page " + std::to_string(test.failedPage));
        EXPECT_EQ(result.err, line);
        if (test.expected.empty()) {
            EXPECT_TRUE(Tree(run.Root()).empty()) << "something was made";
            continue;
        }
        std::vector<std::string> sound = {test.arguments[0], good, expected.Path(test.output)};
        sound.insert(sound.end(), test.expected.begin(), test.expected.end());
        ASSERT_EQ(RunFlic(expected, sound).exitCode, 0);
        EXPECT_TRUE(Written(run.Path(test.output)) == Written(expected.Path(test.output)))
            << "not the pages before the broken one";
    }

    // decode writes pages 1-7, raw, into a file or down a pipe.
    Bytes raw;
    for (size_t p = 0; p < 7; ++p) {
        flictest::Append(raw, clip.pictures[p].pixels);
        flictest::Append(raw, clip.pictures[p].palette);
    }
    TempDir run;
    RunResult decoded = RunFlic(run, {"decode", broken, "-o", run.Path("clip.raw")});
    EXPECT_EQ(decoded.exitCode, 1);
    EXPECT_EQ(decoded.err, failure + "; pages 1-7 are written\n");
    EXPECT_TRUE(flictest::ReadFile(run.Path("clip.raw")) == raw);
    RunResult piped = RunFlic(run, {"decode", broken});
    EXPECT_EQ(piped.exitCode, 1);
    EXPECT_EQ(piped.err, decoded.err);
    EXPECT_TRUE(Bytes(piped.out.begin(), piped.out.end()) == raw);
    // A list, backwards and forwards: the pages written in its order.
    Bytes listed;
    for (size_t p : {3, 2, 1, 5, 6, 7}) {
        flictest::Append(listed, clip.pictures[p - 1].pixels);
        flictest::Append(listed, clip.pictures[p - 1].palette);
    }
    RunResult list = RunFlic(run, {"decode", broken, "--pages", "3-1,5-12"});
    EXPECT_EQ(list.exitCode, 1);
    EXPECT_EQ(list.err, failure + "; pages 3-1,5-7 are written\n");
    EXPECT_TRUE(Bytes(list.out.begin(), list.out.end()) == listed);
    // A sheet keeps its data: the cells of the pages written.
    RunResult sheet = RunFlic(run, {"sheet", broken, run.Path("sheet.png"), "--pages", "6-9",
                                    "--data", run.Path("sheet.json")});
    EXPECT_EQ(sheet.exitCode, 1);
    EXPECT_EQ(sheet.err, failure + "; pages 6-7 are written\n");
    const std::string data = ReadText(run.Path("sheet.json"));
    EXPECT_NE(data.find("\"broken 7\""), std::string::npos) << data;
    EXPECT_EQ(data.find("\"broken 8\""), std::string::npos) << data;
    fs::remove(run.Path("sheet.png"));
    fs::remove(run.Path("sheet.json"));
    // The blocks reserved for the pages after the damaged one are given back.
    Clip large = MakeClip(40, 320, 200);
    flictest::WriteFile(broken, WithUndecodablePage(large.bytes, 2));
    EXPECT_EQ(RunFlic(run, {"decode", broken, "-o", run.Path("clip.raw")}).exitCode, 1);
    struct stat status {};
    ASSERT_EQ(stat(run.Path("clip.raw").c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 320 * 200 + 768);
    EXPECT_LT(uint64_t(status.st_blocks) * 512, uint64_t(1) << 20) << "blocks of 39 pages kept";
    // A file whose first page fails: nothing to write, nothing made.
    fs::remove(run.Path("clip.raw"));
    flictest::WriteFile(broken, WithUndecodablePage(clip.bytes, 1));
    RunResult first = RunFlic(run, {"decode", broken, "-o", run.Path("clip.raw")});
    EXPECT_EQ(first.exitCode, 1);
    EXPECT_EQ(first.err, "flic: " + broken +
                             ": page 1 of 20 fails to decode (-9: not an FLI or FLC file, or "
                             "limits exceeded)\n");
    EXPECT_TRUE(Tree(run.Root()).empty());
}

// --- Messages ----------------------------------------------------------------------

// A write that fails is told as one, with its system error, wherever the
// kernel finds out: also when a seek or a read writes out its buffer.
TEST(HostMessages, AFailedWriteNamesTheSystemError) {
    TempDir dir;
    Clip clip = MakeClip(6, 64, 48);
    std::vector<std::string> paths = WritePictures(dir, clip.pictures);
    std::string file = dir.Path("clip.flc");
    const std::vector<std::vector<std::string>> edits = {
        {"append", file, paths[0]},
        {"insert", file, "1", paths[0]},
        {"insert", file, "3", paths[0]},
        {"replace", file, "1", paths[5]},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit[0] + " " + edit[2]);
        // The file may grow by a few bytes up to a page: the edit fails.
        for (size_t growth : {size_t(10), size_t(100), size_t(1000), size_t(2000)}) {
            flictest::WriteFile(file, clip.bytes);
            RunResult result = RunFlic(dir, edit, "", {}, clip.bytes.size() + growth);
            if (result.exitCode == 0) continue;
            EXPECT_EQ(result.err, "flic: " + file +
                                      ": -5: a write moved fewer bytes than asked (File too "
                                      "large)\n")
                << growth;
            EXPECT_EQ(flictest::ReadFile(file), clip.bytes);
        }
    }
}

// C0 and C1 controls, in UTF-8 or as raw 8-bit bytes, come out escaped;
// other bytes that are no UTF-8 (a Latin-1 name) stay as they are.
TEST(HostMessages, ControlCharactersInNamesAreEscaped) {
    TempDir dir;
    std::vector<std::string> paths = WritePictures(dir, Pictures(1));
    const std::string name = "a\nb\x1b[2J\t\xc2\x9bz\x9b" "31m\x85\xe9.flc";
    const std::string shown = "a\\nb\\x1b[2J\\t\\u009bz\\x9b" "31m\\x85\xe9.flc";
    std::string file = dir.Path(name);
    flictest::WriteFile(file, Bytes(300, 'x'));
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"info", file}, {"append", file, paths[0]},
          {"create", file, paths[0]}}) {
        RunResult result = RunFlic(dir, arguments);
        EXPECT_EQ(result.exitCode, 1) << arguments[0];
        EXPECT_TRUE(IsOneLine(result.err)) << result.err;
        EXPECT_NE(result.err.find(dir.Path(shown) + ": "), std::string::npos) << result.err;
    }
    // A line of a palette file is quoted in the message, escaped the same way.
    const std::string palette = dir.Path("bad.gpl");
    const std::string line = "\x9b" "2J\xc2\x85\x1b[0m";
    const std::string text = "GIMP Palette\n" + line + "\n";
    flictest::WriteFile(palette, Bytes(text.begin(), text.end()));
    RunResult quoted =
        RunFlic(dir, {"create", dir.Path("new.flc"), paths[0], "--palette", palette});
    EXPECT_EQ(quoted.exitCode, 1);
    EXPECT_EQ(quoted.err, "flic: " + palette +
                              ": a line of the GIMP palette is not a colour: "
                              "'\\x9b" "2J\\u0085\\x1b[0m'\n");
}

TEST(HostMessages, EditsOfAFileWithoutPages) {
    struct Case {
        std::vector<std::string> arguments; // FILE and NEW stand for the paths
        int exitCode;
        const char* message; // standard error, after "flic: FILE: "
        int pagesAfter;
    };
    const std::vector<Case> cases = {
        {{"delete", "FILE", "1"}, 1, "has no pages\n", 0},
        {{"replace", "FILE", "1", "NEW"}, 1, "has no pages\n", 0},
        {{"insert", "FILE", "1", "NEW"}, 1, "has no pages; append adds the first one\n", 0},
        {{"speed", "FILE", "40"}, 0, "", 0},
        {{"append", "FILE", "NEW"}, 0, "", 1},
    };
    TempDir dir;
    // The size of SimpleFlc's header: a picture of another size is refused.
    std::vector<std::string> paths = WritePictures(dir, Pictures(1, 8, 4));
    std::string file = dir.Path("empty.flc");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments[0]);
        flictest::WriteFile(file, flictest::SimpleFlc({}));
        std::vector<std::string> arguments;
        for (const std::string& word : test.arguments)
            arguments.push_back(word == "FILE" ? file : word == "NEW" ? paths[0] : word);
        RunResult result = RunFlic(dir, arguments);
        EXPECT_EQ(result.exitCode, test.exitCode);
        EXPECT_EQ(result.err, *test.message ? "flic: " + file + ": " + test.message : "");
        RunResult info = RunFlic(dir, {"info", file});
        EXPECT_NE(info.out.find("pages: " + std::to_string(test.pagesAfter) + "\n"),
                  std::string::npos);
    }
}

} // namespace
