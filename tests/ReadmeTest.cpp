// The README holds: every flic command of its tour runs as written, its
// code examples are the files of examples/, and the bash completion offers
// what the commands take.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "HostRun.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using flictest::Bytes;
using flictest::TempDir;
using flictest::TestImage;
using namespace hosttest;

const std::string kReadme = FLIC_SOURCE_DIR "/README.md";

// The fenced blocks of a Markdown text whose fence names `language`, each
// with the line before its fence.
struct Block {
    std::string before;
    std::string text;
};

std::vector<Block> FencedBlocks(const std::string& markdown, const std::string& language) {
    std::vector<Block> blocks;
    std::stringstream lines(markdown);
    std::string line, previous, text;
    bool inside = false, wanted = false;
    Block block;
    while (std::getline(lines, line)) {
        if (line.rfind("```", 0) == 0) {
            if (!inside) {
                wanted = line == "```" + language;
                block = Block{previous, ""};
            } else if (wanted) {
                blocks.push_back(block);
            }
            inside = !inside;
        } else if (inside && wanted) {
            block.text += line + "\n";
        }
        if (!line.empty()) previous = line;
    }
    return blocks;
}

// Runs `script` with sh in `dir`, the flic just built first on the search path.
RunResult RunShell(const TempDir& dir, const std::string& script) {
    std::string bin = fs::path(FLIC_HOST_PATH).parent_path().string();
    return Finish(dir, StartProgram(dir,
                                    {"/bin/sh", "-c",
                                     "cd '" + dir.Root() + "' && PATH='" + bin + "':\"$PATH\" && " +
                                         script},
                                    "", {}));
}

// An RGBA PNG of `width` x `height` whose left half is transparent and whose
// right half shows a gradient shifted by `shift`.
void WriteSpritePng(const std::string& path, int width, int height, int shift) {
    Bytes samples(size_t(4 * width * height));
    for (int i = 0; i < width * height; ++i) {
        const int x = i % width, y = i / width;
        samples[size_t(4 * i)] = uint8_t(8 * x + shift);
        samples[size_t(4 * i + 1)] = uint8_t(12 * y);
        samples[size_t(4 * i + 2)] = uint8_t(200 - 4 * x);
        samples[size_t(4 * i + 3)] = x < width / 2 ? 0 : 255;
    }
    WriteRgbaPng(path, width, height, samples);
}

// What the tour's commands read: clip.flc (30 pages with a stamp), old.fli,
// frame-1.png ... frame-3.png, fixed.png, a.png ... f.png and photo.png (of
// another size); for the game section clip.mp4 (640 x 360, when ffmpeg is
// there), walk.gif, sprite-1.png ... sprite-3.png (RGBA), shot-1.png and
// shot-2.png (true colour) and game.pal.
void MakeTourFiles(const TempDir& dir) {
    std::vector<TestImage> pictures = Pictures(30, 32, 20);
    std::vector<std::string> arguments{"create", dir.Path("clip.flc"), "--stamp"};
    for (const std::string& path : WritePictures(dir, pictures)) arguments.push_back(path);
    ASSERT_EQ(RunFlic(dir, arguments).exitCode, 0);
    Bytes fli = flictest::SimpleFlc(Pictures(3, 32, 20), 5);
    fli[4] = 0x11;
    flictest::WriteFile(dir.Path("old.fli"), fli);
    const std::vector<std::string> names = {"frame-1", "frame-2", "frame-3", "fixed", "a",
                                            "b",       "c",       "d",       "e",     "f"};
    for (size_t i = 0; i < names.size(); ++i)
        WritePalettePng(dir.Path(names[i] + ".png"), pictures[i]);
    WritePalettePng(dir.Path("photo.png"), flictest::PatternImage(48, 48, 1));

    RunShell(dir, "ffmpeg -v error -f lavfi -i testsrc2=size=640x360:rate=25 -frames:v 8 "
                  "-c:v mpeg4 clip.mp4");
    ASSERT_EQ(RunFlic(dir, {"gif", dir.Path("clip.flc"), dir.Path("walk.gif"), "--pages", "1-6"})
                  .exitCode,
              0);
    for (int i = 1; i <= 3; ++i)
        WriteSpritePng(dir.Path("sprite-" + std::to_string(i) + ".png"), 24, 16, 20 * i);
    for (int i = 1; i <= 2; ++i)
        WriteSpritePng(dir.Path("shot-" + std::to_string(i) + ".png"), 24, 16, 30 * i);
    std::string palette = "JASC-PAL\n0100\n16\n";
    for (int c = 0; c < 16; ++c)
        palette += std::to_string(16 * c) + " " + std::to_string(255 - 16 * c) + " 128\n";
    flictest::WriteFile(dir.Path("game.pal"), Bytes(palette.begin(), palette.end()));
}

bool HaveFfmpeg(const TempDir& dir) {
    return RunShell(dir, "command -v ffmpeg >/dev/null").exitCode == 0;
}

TEST(Readme, TourCommandsRunAsWritten) {
    std::string readme = ReadText(kReadme);
    ASSERT_FALSE(readme.empty()) << kReadme;
    int commands = 0;
    for (const Block& block : FencedBlocks(readme, "sh")) {
        std::stringstream lines(block.text);
        std::vector<std::string> tour;
        // The flic commands, and the pipes from ffmpeg into flic.
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("flic ", 0) == 0 ||
                (line.rfind("ffmpeg ", 0) == 0 && line.find("| flic ") != std::string::npos))
                tour.push_back(line);
        if (tour.empty()) continue;
        // Each block runs in a folder of its own, its commands in order.
        TempDir dir;
        MakeTourFiles(dir);
        for (const std::string& command : tour) {
            if (command.rfind("ffmpeg ", 0) == 0 && !HaveFfmpeg(dir)) continue;
            RunResult result = RunShell(dir, command);
            EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.err;
            ++commands;
        }
    }
    EXPECT_GT(commands, 15);
}

TEST(Readme, CodeExamplesAreTheExampleFiles) {
    std::string readme = ReadText(kReadme);
    std::set<std::string> shown;
    for (const Block& block : FencedBlocks(readme, "cpp")) {
        std::smatch named;
        ASSERT_TRUE(std::regex_search(block.before, named, std::regex("`(examples/[a-z]+\\.cpp)`")))
            << "a code block without its file: " << block.before;
        EXPECT_EQ(block.text, ReadText(FLIC_SOURCE_DIR "/" + named[1].str())) << named[1];
        shown.insert(named[1]);
    }
    EXPECT_EQ(shown, (std::set<std::string>{"examples/load.cpp", "examples/save.cpp"}));
}

// What the completion offers after `words` (the last one being completed).
std::set<std::string> Complete(const TempDir& dir, const std::vector<std::string>& words) {
    std::string array;
    for (const std::string& word : words) array += " '" + word + "'";
    RunResult result = Finish(
        dir, StartProgram(dir,
                          {"/bin/bash", "-c",
                           "source '" FLIC_BINARY_DIR "/share/bash-completion/completions/flic' && "
                           "COMP_WORDS=(" + array + ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && "
                           "cd '" + dir.Root() +
                               "' && _flic && printf '%s\\n' \"${COMPREPLY[@]}\""},
                          "", {}));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::set<std::string> offered;
    std::stringstream lines(result.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) offered.insert(line);
    return offered;
}

TEST(Completion, OffersCommandsOptionsAndFiles) {
    if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
    TempDir dir;
    flictest::WriteFile(dir.Path("clip.flc"), {});
    EXPECT_EQ(Complete(dir, {"flic", "c"}), (std::set<std::string>{"create", "convert"}));
    EXPECT_EQ(Complete(dir, {"flic", "-q", "gi"}), (std::set<std::string>{"gif"}));
    EXPECT_EQ(Complete(dir, {"flic", "append", "a.flc", "x.png", "--resize", ""}),
              (std::set<std::string>{"fit", "fill", "stretch"}));
    EXPECT_EQ(Complete(dir, {"flic", "gif", "cl"}), (std::set<std::string>{"clip.flc"}));
    EXPECT_EQ(Complete(dir, {"flic", "--module", "x.so", "info", "--j"}),
              (std::set<std::string>{"--json"}));
    EXPECT_EQ(Complete(dir, {"flic", "-j", "4", "gif", "--sc"}),
              (std::set<std::string>{"--scale"}));

    // Every option a command's usage names is offered for it, and no other,
    // with --max-pixels for every command that reads a FLIC file.
    const std::set<std::string> everywhere = {"--module", "--quiet", "--help", "--version"};
    for (const char* command : {"info", "decode", "export", "gif", "stamp", "create", "convert",
                                "append", "insert", "replace", "delete", "speed", "demo"}) {
        SCOPED_TRACE(command);
        RunResult help = RunFlic(dir, {command, "--help"});
        // The usage runs to the first empty line.
        std::string usage = help.out.substr(0, help.out.find("\n\n"));
        std::set<std::string> named = everywhere;
        if (std::string(command) != "create" && std::string(command) != "demo")
            named.insert("--max-pixels");
        std::regex option("-(-[a-z-]+|o\\b)");
        for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option);
             it != std::sregex_iterator(); ++it)
            named.insert(it->str());
        std::set<std::string> offered = Complete(dir, {"flic", command, "-"});
        offered.erase("--output"); // -o at length
        EXPECT_EQ(offered, named) << usage;
    }
}

} // namespace
