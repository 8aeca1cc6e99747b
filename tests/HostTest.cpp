// The flic program, run as a user runs it: exit codes, messages, and the
// files it reads and writes.
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HostRun.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using flictest::Bytes;
using flictest::TempDir;
using flictest::TestImage;
using namespace hosttest;

// --- PNG files -----------------------------------------------------------------

// A grey, grey-alpha, RGB or RGBA PNG of 8 or 16 bits per sample.
void WriteColourPng(const std::string& path, int width, int height, int colourType, int bitDepth,
                    const std::vector<uint16_t>& samples) {
    FILE* file = std::fopen(path.c_str(), "wb");
    // A fatal gtest assertion returns from the function it stands in, which is why this helper has
    // to return void; the caller goes on after it.
    ASSERT_NE(file, nullptr);
    // With null handlers libpng uses its own: an error prints a message and jumps back to the
    // setjmp below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Samples in one row, channels included: 48 x 32 RGB pixels are 4608 samples, so 144 a row.
    // The caller has to pass whole rows.
    size_t perRow = samples.size() / size_t(height);
    // One byte a sample at 8 bits, two at 16, so those 144 samples take 288 bytes. The vector is
    // built before setjmp, so a jump back does not pass over its construction or lose its storage.
    std::vector<uint8_t> row(perRow * size_t(bitDepth / 8));
    // setjmp returns 0 the first time and control goes on below; a libpng error in a later call
    // comes back here with a nonzero value, and the writer and the file are released before the
    // failure is reported.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        FAIL() << "libpng failed writing " << path;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, bitDepth, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        for (size_t i = 0; i < perRow; ++i) {
            uint16_t value = samples[size_t(y) * perRow + i];
            if (bitDepth == 16) {
                // PNG keeps 16-bit samples with the high byte first, whatever the byte order of
                // the machine: 0x1234 is stored as 0x12, 0x34.
                row[2 * i] = uint8_t(value >> 8);
                row[2 * i + 1] = uint8_t(value);
            } else {
                row[i] = uint8_t(value);
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// --- Raw decode output ----------------------------------------------------------

// The palette a PNG with `entries` colours hands on: the rest stays black.
Bytes PaddedPalette(const TestImage& image, int entries) {
    // The first 3 * entries bytes are kept and the rest up to 768 becomes zero: with 16 entries,
    // 48 bytes of colours and 720 of black. A PNG with fewer colours carries no others, so this is
    // what its page has to show.
    Bytes palette(image.palette.begin(), image.palette.begin() + 3 * entries);
    palette.resize(768, 0);
    return palette;
}

// Checks which picture each page of the file shows, as indexes into `pictures` in page order: {0,
// 3, 2} means that page 2 shows pictures[3]. Both the page count and the order have to match.
void ExpectPages(const TempDir& dir, const std::string& file,
                 const std::vector<TestImage>& pictures, const std::vector<int>& sequence) {
    EXPECT_EQ(PageSequence(dir, file, pictures), sequence);
}

// --- Command line -----------------------------------------------------------------

TEST(HostCommandLine, VersionAndHelp) {
    // The version text is compared whole, newline included, so a new version number has to be
    // changed here as well.
    TempDir dir;
    for (const char* option : {"--version", "-V"}) {
        RunResult version = RunFlic(dir, {option});
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_EQ(version.out, "flic 1.0.0\n");
    }

    RunResult help = RunFlic(dir, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // Every command is listed, and its own help shows its usage and an example.
    for (const char* command : {"info", "decode", "export", "gif", "stamp", "create", "convert",
                                "append", "insert", "replace", "delete", "speed", "demo"}) {
        // The space at the end makes the name a whole word, so a longer command that starts with
        // the same letters does not count as a match.
        std::string usage = std::string("flic ") + command + " ";
        EXPECT_NE(help.out.find(usage), std::string::npos) << command;
        RunResult own = RunFlic(dir, {command, "--help"});
        EXPECT_EQ(own.exitCode, 0) << command;
        // rfind with position 0 can match at the very start and nowhere else, so this asks whether
        // the help begins with the usage line.
        EXPECT_EQ(own.out.rfind("Usage: " + usage, 0), 0u) << own.out;
        EXPECT_NE(own.out.find("Example: " + usage), std::string::npos) << own.out;
    }
}

// Help fits 80 columns and leaves out the options kept for tests; a command
// mistyped gets the one that was meant.
TEST(HostCommandLine, HelpFitsAndMistypedCommandsAreNamed) {
    // Collects the general help and that of six commands first, then holds each text to the same
    // two rules.
    TempDir dir;
    std::vector<std::string> helps = {RunFlic(dir, {"--help"}).out};
    for (const char* command : {"info", "gif", "create", "insert", "replace", "append"})
        helps.push_back(RunFlic(dir, {command, "--help"}).out);
    for (const std::string& help : helps) {
        std::stringstream lines(help);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 80u) << line;
        // --bottom-up is a working option that other tests here pass to create and replace; it
        // just must not be shown in these help texts.
        EXPECT_EQ(help.find("bottom-up"), std::string::npos);
    }
    // The slips are of different kinds: a wrong letter (infp), a missing one (crate), two swapped
    // (exprot, gfi) and a name left unfinished (del).
    const std::vector<std::pair<std::string, std::string>> mistyped = {
        {"infp", "info"}, {"crate", "create"}, {"exprot", "export"}, {"del", "delete"},
        {"gfi", "gif"}};
    for (const auto& [typed, meant] : mistyped) {
        // a.flc does not exist in this folder, so the answer has to come from the command word,
        // before the file matters.
        RunResult result = RunFlic(dir, {typed, "a.flc"});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.err, "flic: unknown command '" + typed + "' (did you mean '" + meant +
                                  "'?); see flic --help\n");
    }
    // Nothing is near enough to this word, so the message comes without a suggestion instead of
    // with a far-fetched one.
    EXPECT_EQ(RunFlic(dir, {"frobnicate"}).err,
              "flic: unknown command 'frobnicate'; see flic --help\n");
}

// Exit code 2 means that the command line itself is wrong, as against 1 for work that failed. No
// a.flc is made here, so each case has to be refused from its words alone, before the file is
// opened.
TEST(HostCommandLine, UsageErrorsExitWithTwoAndOneLine) {
    TempDir dir;
    // Several cases sit one step outside a limit: --loop 65536, --delay 19, --scale 65, --colors 1
    // and 257. GIF --fps 51 would be 19.6 ms a page, below the 20 ms that --delay 19 also misses.
    // --max-pixels 4294836226 is one more than 65535 x 65535, and "1-1048576,1" names 1048577
    // pages in all. Others pair options that exclude each other, such as --speed with --fps.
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
        // The joined words name the case in a failure message; for the empty command line this
        // stays empty.
        std::string shown;
        for (const std::string& word : arguments) shown += word + " ";
        RunResult result = RunFlic(dir, arguments);
        EXPECT_EQ(result.exitCode, 2) << shown;
        // One line that starts with the program's name is what a script can log or show as it is,
        // so a usage error must not print the whole help.
        EXPECT_TRUE(IsOneLine(result.err)) << shown << ": " << result.err;
        EXPECT_EQ(result.err.rfind("flic: ", 0), 0u) << shown;
    }
}

// Three ways of choosing the module are run on the same good file: --module after the command, the
// FLIC_MODULE variable, and --module before the command. Since the FLC itself is sound, the
// failures can come from the module alone.
TEST(HostCommandLine, ModuleThatCannotBeUsedIsOneLineError) {
    TempDir dir;
    flictest::WriteFile(dir.Path("a.flc"), flictest::SimpleFlc(Pictures(1)));
    RunResult missing = RunFlic(dir, {"info", dir.Path("a.flc"), "--module", dir.Path("none.so")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(IsOneLine(missing.err)) << missing.err;
    // The message has to name the library that was asked for, or a user could not tell which path
    // was wrong.
    EXPECT_NE(missing.err.find("none.so"), std::string::npos);

    // The kernel library loads but exports no filter functions.
    std::string kernel = (fs::path(FLIC_MODULE_PATH).parent_path() / "libkern.so").string();
    // The empty string stands where other tests name a file for standard input; the list after it
    // sets environment variables for this run.
    RunResult wrong = RunFlic(dir, {"info", dir.Path("a.flc")}, "", {"FLIC_MODULE=" + kernel});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_TRUE(IsOneLine(wrong.err)) << wrong.err;
    // The library loads, so the error can come only when its functions are looked up; naming
    // fltInfo tells this case from a missing file.
    EXPECT_NE(wrong.err.find("fltInfo"), std::string::npos) << wrong.err;

    // The module chosen by name works as the default one does.
    RunResult chosen = RunFlic(dir, {"--module", FLIC_MODULE_PATH, "info", dir.Path("a.flc")});
    EXPECT_EQ(chosen.exitCode, 0) << chosen.err;
}

// Runs flic with standard output on a terminal; returns what it showed there.
RunResult RunWithOutputOnTerminal(const TempDir& dir, const std::vector<std::string>& arguments,
                                  std::string& shown) {
    int terminal = -1;
    pid_t pid = StartOnTerminal(dir, arguments, terminal, true);
    // No terminal means there is nothing to read from: the caller gets a default RunResult and
    // `shown` as it passed it in.
    if (terminal < 0) return {};
    // The terminal is read out before Finish collects the exit code. Its buffer is small, and a
    // program that fills it stops until somebody reads.
    shown = ReadTerminal(terminal);
    close(terminal);
    return Finish(dir, pid);
}

// Raw pages, PNG, GIF and FLC bytes can upset a terminal, so these commands refuse to write them
// there. The same commands with a file name, and info with its text, have to go on working.
TEST(HostCommandLine, BinaryOutputIsNotWrittenToATerminal) {
    TempDir dir;
    std::vector<std::string> paths = WritePictures(dir, Pictures(2));
    std::string file = dir.Path("a.flc");
    // The file gets a postage stamp so that the stamp command has something to write; without one
    // it would fail for a different reason.
    ASSERT_EQ(RunFlic(dir, {"create", file, paths[0], paths[1], "--stamp"}).exitCode, 0);
    // The hint names -o only where the command has it.
    const std::string withOption = "use -o FILE or redirect";
    const std::string without = "redirect it or name a file";
    // decode is tried both without -o and with -o -, since both lead to standard output and have
    // to be refused alike.
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{"decode", file}, withOption},        {{"decode", file, "-o", "-"}, withOption},
        {{"stamp", file, "-"}, without},       {{"gif", file, "-"}, without},
        {{"convert", file, "-"}, without},     {{"create", "-", paths[0]}, without},
    };
    for (const auto& [arguments, hint] : refused) {
        SCOPED_TRACE(arguments[0] + " " + arguments.back());
        std::string shown;
        RunResult result = RunWithOutputOnTerminal(dir, arguments, shown);
        // Refused as a usage error, with exit code 2: the file is good, but the command line sends
        // its output to the wrong place.
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.err, "flic: standard output is a terminal: " + hint + "\n");
        // The refusal comes before the first byte: the message went to standard error, and the
        // terminal showed nothing.
        EXPECT_EQ(shown, "");
    }
    // Text is fine, and so is binary output that goes to a file.
    const std::vector<std::vector<std::string>> allowed = {
        {"info", file},
        {"decode", file, "-o", dir.Path("a.raw")},
        {"stamp", file, dir.Path("s.png")},
    };
    // Standard output is a terminal in these runs too, so success shows that the check looks at
    // where the bytes go and at their kind, not just at the terminal.
    for (const auto& arguments : allowed) {
        SCOPED_TRACE(arguments[0]);
        std::string shown;
        RunResult result = RunWithOutputOnTerminal(dir, arguments, shown);
        EXPECT_EQ(result.exitCode, 0) << result.err;
    }
    // The loop above checks exit codes alone; this run makes sure that the text did reach the
    // terminal.
    std::string shown;
    RunWithOutputOnTerminal(dir, {"info", file}, shown);
    EXPECT_NE(shown.find("pages: 2"), std::string::npos) << shown;
}

// --- info -------------------------------------------------------------------------

TEST(HostInfo, SamplePrintsSizeAndPages) {
    // The sample pictures may be absent on a machine, and the test is then skipped, not failed.
    std::string samples = flictest::SamplesDir();
    if (samples.empty()) GTEST_SKIP() << "no sample folder";
    std::string path = samples + "/hopper.fli";
    // The expected numbers come from the module itself, read without the program, so nothing about
    // the sample has to be written down here except its compression line.
    flictest::ModuleReader reader(path);
    ASSERT_EQ(reader.infoResult(), 1);
    const FileInfo& info = reader.info();

    TempDir dir;
    RunResult text = RunFlic(dir, {"info", path});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("width: " + std::to_string(info.width) + "\n"), std::string::npos);
    EXPECT_NE(text.out.find("height: " + std::to_string(info.height) + "\n"), std::string::npos);
    EXPECT_NE(text.out.find("pages: " + std::to_string(info.totalPages) + "\n"), std::string::npos);
    EXPECT_NE(text.out.find("compression: Raw, RLE, Delta.\n"), std::string::npos);

    // --json stands before the command here and after it in other tests; both places have to work.
    RunResult json = RunFlic(dir, {"--json", "info", path});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    // The object stays on one line, so that the output for several files can be read line by line.
    EXPECT_TRUE(IsOneLine(json.out)) << json.out;
    EXPECT_EQ(json.out.front(), '{');
    EXPECT_NE(json.out.find("\"pages\": " + std::to_string(info.totalPages)), std::string::npos);
    EXPECT_NE(json.out.find("\"width\": " + std::to_string(info.width)), std::string::npos);
}

TEST(HostInfo, FrameDelayAndStandardInput) {
    TempDir dir;
    std::string path = dir.Path("a.flc");
    flictest::WriteFile(path, flictest::SimpleFlc(Pictures(2), 42));
    // The third argument is the file that becomes standard input, which info reads when it is
    // given - as a name.
    RunResult fromStdin = RunFlic(dir, {"info", "-"}, path);
    ASSERT_EQ(fromStdin.exitCode, 0) << fromStdin.err;
    EXPECT_NE(fromStdin.out.find("pages: 2\n"), std::string::npos) << fromStdin.out;
    EXPECT_NE(fromStdin.out.find("frame delay: 42 ms\n"), std::string::npos) << fromStdin.out;
    EXPECT_NE(fromStdin.out.find("format: FLC (134)\n"), std::string::npos) << fromStdin.out;
}

// A FIFO given by name cannot be sought in or measured beforehand, so info has to take its bytes
// as they come. A second thread feeds it, and the steps after the run are ordered so that the test
// cannot hang when flic fails early.
TEST(HostInfo, APipeIsReadLikeStandardInput) {
    TempDir dir;
    const std::string fifo = dir.Path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Bytes file = flictest::SimpleFlc(Pictures(3), 42);
    // 65536 bytes is the usual capacity of a pipe on Linux. A smaller file goes in with one write,
    // even if nobody reads it, so the writer thread cannot get stuck there.
    ASSERT_LT(file.size(), 65536u) << "the file must fit the pipe's buffer";
    // The writer waits until flic opens the FIFO to read it.
    std::thread writer([&] {
        // A reader that goes away early makes the write fail, not end the test.
        sigset_t pipeSignal;
        // With SIGPIPE blocked in this thread, a write to a pipe without a reader returns an error
        // instead of killing the whole test program.
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        // Opening a FIFO for writing waits until somebody opens it for reading, so this thread
        // meets flic here.
        int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        EXPECT_EQ(write(fd, file.data(), file.size()), ssize_t(file.size()));
        close(fd);
    });
    RunResult result = RunFlic(dir, {"info", fifo});
    // Lets a writer that flic never met go on, into the pipe's buffer.
    int drain = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The join comes after the drain is opened: if flic never opened the FIFO, that reader is what
    // lets the writer out of its open call, and joining first would wait forever. The drain's own
    // open uses O_NONBLOCK, so it does not wait for a writer either.
    writer.join();
    if (drain >= 0) close(drain);
    // Checked after the join, because ASSERT returns from the test at once, and destroying a
    // thread that was not joined ends the program.
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("pages: 3\n"), std::string::npos) << result.out;
}

// Whether each line of `text` is a JSON object, when a Python is at hand to
// tell; true without one.
bool LinesAreJsonObjects(const TempDir& dir, const std::string& text) {
    // On a machine without this Python the check passes without looking, so the callers test the
    // important fields as text too.
    if (access("/usr/bin/python3", X_OK) != 0) return true;
    // lines.json stays in the test's folder, so a listing of that folder taken before this call
    // would not match one taken after it.
    flictest::WriteFile(dir.Path("lines.json"), Bytes(text.begin(), text.end()));
    // The script opens the file as UTF-8 and asserts that each line parses to a dict. Bad UTF-8,
    // bad JSON or another kind of value raises an error, and Python then exits with a nonzero
    // code.
    RunResult parsed = Finish(
        dir, StartProgram(dir,
                          {"/usr/bin/python3", "-c",
                           "import json, sys\n"
                           "for line in open(sys.argv[1], encoding='utf-8'):\n"
                           "    assert isinstance(json.loads(line), dict)",
                           dir.Path("lines.json")},
                          "", {}));
    return parsed.exitCode == 0;
}

// Several files give one text block each, or one JSON line each, in the order they were named. The
// FLC and the FLI differ in pages, timing and stamp, so a value printed in the wrong block would
// be noticed.
TEST(HostInfo, SeveralFilesInBlocksOrJsonLines) {
    TempDir dir;
    std::vector<std::string> paths = WritePictures(dir, Pictures(3));
    std::string flc = dir.Path("a.flc");
    // Three pages of 40 ms make the 120 ms of duration expected below.
    ASSERT_EQ(RunFlic(dir, {"create", flc, paths[0], paths[1], paths[2], "--speed", "40",
                            "--stamp"})
                  .exitCode,
              0);
    // Two pages of 5/70 s: 142.86 ms.
    std::string fli = dir.Path("b.fli");
    Bytes fliBytes = flictest::SimpleFlc(Pictures(2, 8, 4), 5);
    // The low byte of the magic turns the FLC into an FLI, whose speed field counts 1/70 s instead
    // of milliseconds.
    fliBytes[4] = 0x11;
    flictest::WriteFile(fli, fliBytes);
    std::string text = dir.Path("notes.txt");
    flictest::WriteFile(text, Bytes(300, 'x'));
    const std::string flcSize = std::to_string(fs::file_size(flc));
    const std::string fliSize = std::to_string(fs::file_size(fli));

    RunResult blocks = RunFlic(dir, {"info", flc, fli});
    ASSERT_EQ(blocks.exitCode, 0) << blocks.err;
    // A blank line parts the blocks, so the second one starts after two newlines; the position
    // found is that of the first of them.
    size_t second = blocks.out.find("\n\nfile: " + fli + "\n");
    ASSERT_NE(second, std::string::npos) << blocks.out;
    EXPECT_EQ(blocks.out.rfind("file: " + flc + "\n", 0), 0u) << blocks.out;
    // `first` keeps its closing newline and `last` starts at the word "file:", so the searches for
    // whole lines below work in both halves.
    std::string first = blocks.out.substr(0, second + 1), last = blocks.out.substr(second + 2);
    using Lines = std::vector<std::string>;
    for (const std::string& line : Lines{"pages: 3\n", "frame delay: 40 ms\n", "duration: 120 ms\n",
                                         "file size: " + flcSize + " bytes\n", "stamp: yes\n"})
        EXPECT_NE(first.find(line), std::string::npos) << line << first;
    // The duration is worked out from the ticks, not from the rounded delay: 5/70 s is 71.43 ms,
    // shown as 71, but two pages are 142.86 ms, shown as 143 and not as 142.
    for (const std::string& line : Lines{"pages: 2\n", "frame delay: 71 ms\n", "duration: 143 ms\n",
                                         "file size: " + fliSize + " bytes\n", "stamp: no\n"})
        EXPECT_NE(last.find(line), std::string::npos) << line << last;

    // A file that cannot be read: an error object in its place, and exit 1.
    RunResult json = RunFlic(dir, {"info", "--json", flc, text, fli});
    // One unreadable file out of three is enough for exit code 1, though the files around it are
    // still reported.
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_TRUE(IsOneLine(json.err)) << json.err;
    EXPECT_EQ(json.err.rfind("flic: " + text + ": -9: ", 0), 0u) << json.err;
    std::vector<std::string> lines;
    std::stringstream split(json.out);
    for (std::string line; std::getline(split, line);) lines.push_back(line);
    // One line for each name, the failed one included, so a script can match lines to names by
    // their place.
    ASSERT_EQ(lines.size(), 3u) << json.out;
    EXPECT_TRUE(LinesAreJsonObjects(dir, json.out)) << json.out;
    for (const std::string& field :
         Lines{"\"pages\": 3", "\"frameDelayMs\": 40", "\"durationMs\": 120",
               "\"fileBytes\": " + flcSize, "\"stamp\": true"})
        EXPECT_NE(lines[0].find(field), std::string::npos) << field << lines[0];
    // The error object is compared whole: it carries the name, the code as a number and the
    // message, and no page fields.
    EXPECT_EQ(lines[1], "{\"file\": \"" + text +
                            "\", \"code\": -9, \"message\": \"not an FLI or FLC file, or limits "
                            "exceeded\"}");
    for (const std::string& field :
         Lines{"\"durationMs\": 143", "\"fileBytes\": " + fliSize, "\"stamp\": false"})
        EXPECT_NE(lines[2].find(field), std::string::npos) << field << lines[2];
}

TEST(HostInfo, CutShortFileFailsWithReadCode) {
    // The header takes 128 bytes. 60 bytes end within it, and 168 end 40 bytes into the first
    // frame, so the header can be read but page 1 cannot.
    Bytes whole = flictest::SimpleFlc(Pictures(2));
    // Inside the header, and inside the first frame (page 1 cannot load).
    for (size_t length : {size_t(60), size_t(128 + 40)}) {
        TempDir dir;
        std::string path = dir.Path("cut.flc");
        flictest::WriteFile(path, Bytes(whole.begin(), whole.begin() + long(length)));
        RunResult result = RunFlic(dir, {"info", path});
        EXPECT_EQ(result.exitCode, 1) << length;
        EXPECT_TRUE(IsOneLine(result.err)) << result.err;
        EXPECT_NE(result.err.find("flic: " + path + ": -7: "), std::string::npos) << result.err;
        // The failure has to be known before the first line is printed, or a script would take
        // half a report for a whole one.
        EXPECT_EQ(result.out, "") << "nothing of a file that cannot be read";
        // JSON: the error object alone.
        RunResult json = RunFlic(dir, {"info", path, "--json"});
        EXPECT_EQ(json.exitCode, 1);
        // In JSON mode the error goes to standard output as an object too, starting with the
        // file's name and the same code -7.
        EXPECT_EQ(json.out.rfind("{\"file\": \"" + path + "\", \"code\": -7, \"message\": ", 0), 0u)
            << json.out;
        EXPECT_TRUE(IsOneLine(json.out)) << json.out;
    }
}

// Where each frame of a FLIC file starts, from the header's first frame on.
// info walks the frame headers and loads every page: a file cut short,
// with a broken frame chain or with a page that does not decode is told,
// with the pages that can be read, and exit 1; what the module forgives is
// listed as a repair; a damaged stamp is a note.
TEST(HostInfo, TellsDamageRepairsAndADamagedStamp) {
    TempDir dir;
    // Tiny pages of 8 x 4 keep the files short; there are 48 so that the cut can fall far from
    // both ends.
    std::vector<TestImage> pictures = Pictures(48, 8, 4);
    Bytes whole = flictest::SimpleFlc(pictures);
    std::vector<size_t> frames = FrameOffsets(whole);
    // Index 35 is page 36. Its 16-byte frame header and 4 more bytes survive, so pages 1 to 35 are
    // whole and page 36 is begun but not finished.
    Bytes cut(whole.begin(), whole.begin() + long(frames[35] + 20));
    Bytes broken = flictest::SimpleFlc(Pictures(5, 8, 4));
    // Page 3's first subchunk claims the whole frame.
    size_t third = FrameOffsets(broken)[2];
    // Copies the two low bytes of the frame's size, at its start, into the size of the first
    // chunk, which follows the 16-byte frame header. The chunk then reaches 16 bytes past the end
    // of its frame. The frames are small, so the high bytes of both sizes are zero already.
    broken[third + 16] = broken[third];
    broken[third + 17] = broken[third + 1];
    flictest::HeaderFields fields;
    using flictest::Chunk;
    const TestImage& page = pictures[0];
    // Chunk type 4 is a palette of 256 colours and type 15 a run-length coded picture; together
    // they make a sound page that the special files below are built from.
    Bytes pagePalette = Chunk(4, flictest::FullPaletteBody(page.palette));
    Bytes pageImage = Chunk(15, flictest::ByteRunBody(page.pixels, 8, 4));
    // Page 2's palette packet claims five colours and holds two.
    Bytes shortPacket = {1, 0, 0, 5, 1, 2, 3, 4, 5, 6};
    // The odd palette is on page 2 and page 1 is sound, so the page number in the repair message
    // gets tested as well.
    Bytes repaired = flictest::Flic(fields, {flictest::Frame({pagePalette, pageImage}),
                                             flictest::Frame({Chunk(4, shortPacket)})});
    // Page 2's frame headers hold, but its delta has an opcode (01) that no
    // writer puts: the page fails to load.
    Bytes undecodable = WithUndecodablePage(flictest::SimpleFlc(Pictures(5, 8, 4)), 2);
    // A postage stamp of a data kind no reader knows (17).
    Bytes stampBody = {4, 0, 4, 0, 1, 0, 10, 0, 0, 0, 17, 0, 1, 2, 3, 4};
    Bytes stamped = flictest::Flic(
        fields, {flictest::Frame({Chunk(18, stampBody), pagePalette, pageImage})});
    // A 1990s library's FLC header with depth 0, and an FLI wider than 320.
    flictest::HeaderFields depthZero;
    // Depth 0 is read as 8 bits per pixel and told as a repair; the rest of the file is ordinary.
    depthZero.depth = 0;
    Bytes noDepth = flictest::Flic(depthZero, {flictest::Frame({pagePalette, pageImage})});
    flictest::HeaderFields wideFli;
    wideFli.magic = 0xAF11;
    wideFli.width = 321;
    wideFli.height = 2;
    Bytes wideRows(321 * 2, 7);
    // Chunk type 16 holds the pixels uncompressed, so the body is exactly 321 * 2 = 642 bytes, all
    // of colour 7. The width is one pixel over the FLI limit of 320.
    Bytes wide = flictest::Flic(wideFli, {flictest::Frame({pagePalette, Chunk(16, wideRows)})});
    // One file and what info has to say of it in each form. Lines and fields are searched for, but
    // `err` is compared whole, so an empty one asserts silence on standard error.
    struct Case {
        const char* name;
        Bytes bytes;
        int exitCode;
        std::vector<std::string> lines;  // in the text block
        std::vector<std::string> fields; // in the JSON object
        std::string err;                 // after "flic: FILE: "; "" for none
    };
    // The first three files are damaged and give exit code 1, with the pages up to the damage
    // still counted. The others give 0: a repair, or a stamp that cannot be read, does not keep
    // the pages from being read.
    const std::vector<Case> cases = {
        {"cut short", cut, 1,
         {"pages: 48\n", "readable pages: 35\n", "damage: cut short at page 36 of 48\n"},
         {"\"readablePages\": 35", "\"damage\": \"cut short at page 36 of 48\"",
          "\"repairs\": []"},
         "cut short at page 36 of 48; pages 1-35 can be read\n"},
        {"broken chain", broken, 1,
         {"readable pages: 2\n", "damage: broken frame chain at page 3 of 5\n"},
         {"\"readablePages\": 2", "\"damage\": \"broken frame chain at page 3 of 5\""},
         "broken frame chain at page 3 of 5; pages 1-2 can be read\n"},
        {"a page that fails to decode", undecodable, 1,
         {"readable pages: 1\n", "damage: page 2 of 5 fails to decode (-9: not an FLI or FLC "
                                 "file, or limits exceeded)\n"},
         {"\"readablePages\": 1", "\"damage\": \"page 2 of 5 fails to decode (-9: not an FLI "
                                  "or FLC file, or limits exceeded)\""},
         "page 2 of 5 fails to decode (-9: not an FLI or FLC file, or limits exceeded); page 1 "
         "can be read\n"},
        {"palette packets past their chunk", repaired, 0,
         {"repairs: palette packets past the end of their chunk at page 2\n"},
         {"\"readablePages\": 2", "\"damage\": null",
          "\"repairs\": [\"palette packets past the end of their chunk at page 2\"]"},
         ""},
        {"depth 0", noDepth, 0, {"bits per pixel: 8\n", "repairs: depth 0 read as 8\n"},
         {"\"bitsPerPixel\": 8", "\"repairs\": [\"depth 0 read as 8\"]"}, ""},
        {"FLI over 320 x 200", wide, 0,
         {"width: 321\n", "repairs: FLI file of 321 x 2 pixels, larger than 320 x 200\n"},
         {"\"readablePages\": 1",
          "\"repairs\": [\"FLI file of 321 x 2 pixels, larger than 320 x 200\"]"},
         ""},
        {"damaged stamp", stamped, 0, {"stamp: damaged\n"},
         {"\"stamp\": false", "\"stampDamage\": \"-9: not an FLI or FLC file, or limits "
                              "exceeded\"",
          "\"damage\": null"},
         "its postage stamp cannot be read (-9: not an FLI or FLC file, or limits exceeded); "
         "the pages are not affected\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::string file = dir.Path("file.flc");
        flictest::WriteFile(file, test.bytes);
        RunResult text = RunFlic(dir, {"info", file});
        EXPECT_EQ(text.exitCode, test.exitCode);
        for (const std::string& line : test.lines)
            EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;
        // The note or damage message must be the whole of standard error, so a second complaint
        // about the same file would fail here.
        EXPECT_EQ(text.err, test.err.empty() ? "" : "flic: " + file + ": " + test.err);
        RunResult json = RunFlic(dir, {"info", file, "--json"});
        // The exit code does not depend on the form of the report: it is the same with --json.
        EXPECT_EQ(json.exitCode, test.exitCode);
        EXPECT_TRUE(LinesAreJsonObjects(dir, json.out)) << json.out;
        for (const std::string& field : test.fields)
            EXPECT_NE(json.out.find(field), std::string::npos) << field << json.out;
    }
    // The pages that can be read export.
    flictest::WriteFile(dir.Path("cut.flc"), cut);
    // "-35" means the pages from 1 to 35, just those before the cut. With the range kept there,
    // the export succeeds on a file that info reports as damaged.
    EXPECT_EQ(RunFlic(dir, {"export", dir.Path("cut.flc"), dir.Path("pages"), "--pages", "-35"})
                  .exitCode,
              0);
}

// Slips of real writers that the module reads: each file's pages decode as
// their writers meant, and info names what was forgiven.
TEST(HostInfo, ReadsTheSlipsOfRealWritersAndTellsThem) {
    TempDir dir;
    using flictest::Chunk;
    using flictest::Frame;
    std::vector<TestImage> pictures = Pictures(2, 8, 4);
    // An FLI palette holds six bits a colour, so the two low bits could not come back. 0xAB
    // becomes 0xA8 here, is written as 42, and is expected as 42 * 4 = 0xA8 again.
    for (TestImage& picture : pictures)
        for (uint8_t& colour : picture.palette) colour &= 0xFC; // 6-bit, as an FLI holds them
    // Chunk type 11 is the palette with six-bit colours, so each byte loses its two low bits,
    // which the loop above made zero.
    auto fliPalette = [](const TestImage& picture) {
        Bytes sixBit;
        for (uint8_t colour : picture.palette) sixBit.push_back(uint8_t(colour >> 2));
        return Chunk(11, flictest::FullPaletteBody(sixBit));
    };
    auto flcPalette = [](const TestImage& picture) {
        return Chunk(4, flictest::FullPaletteBody(picture.palette));
    };
    // Changes the size that a chunk claims and leaves its bytes as they are, in a copy of the
    // frame. A negative change works because the unsigned addition wraps: 38 plus uint32_t(-2) is
    // 36.
    auto resized = [](Bytes frame, size_t chunkAt, int change) {
        const uint32_t size = flictest::Get32(frame, chunkAt) + uint32_t(change);
        // Writes the four bytes back low byte first, as FLIC files keep their numbers.
        for (int i = 0; i < 4; ++i) frame[chunkAt + size_t(i)] = uint8_t(size >> (8 * i));
        return frame;
    };
    // 16 bytes of frame header, then a palette chunk of 778: a 6-byte chunk header, 4 bytes for
    // the packet count and the packet's two bytes, and 768 bytes of colours. The picture chunk
    // therefore starts at 794, and both uses of `resized` rely on the palette coming first.
    const size_t imageAt = 16 + 778; // frame header, palette chunk
    const Bytes fliFirst =
        Frame({fliPalette(pictures[0]), Chunk(15, flictest::ByteRunBody(pictures[0].pixels, 8, 4))});
    // Page 2 is uncompressed: 8 x 4 pixels and the 6-byte chunk header claim 38 bytes, which the
    // second case below lowers to 36 while all 32 pixels are still there.
    const Bytes fliCopy = Frame({fliPalette(pictures[1]), Chunk(16, pictures[1].pixels)});
    flictest::HeaderFields fli;
    fli.magic = 0xAF11;
    // The last line of a delta, then a bare zero word at the row below the image.
    Bytes delta = flictest::FullDeltaFlcBody(pictures[1].pixels, 8, 4);
    // The first word of the delta counts its lines. It goes up by one to take in the zero word
    // appended next, a line without packets that would lie below the last row.
    delta[0] += 1;
    flictest::Put16(delta, 0);
    Bytes loopBack = flictest::SimpleFlc(pictures);
    // Each added frame holds a delta of no lines, so it shows the same picture again. With the
    // ring frame that SimpleFlc already put behind page 2, these eight make the nine frames that
    // the message counts.
    for (int i = 0; i < 8; ++i) flictest::Append(loopBack, Frame({Chunk(7, {0, 0})}));
    const struct {
        const char* name;
        Bytes bytes;
        std::string repairs; // "" for none
    } cases[] = {
        // A 1989 FLI: page 1's BYTE_RUN counts a pad byte its frame leaves out.
        {"last chunk past its frame", flictest::Flic(fli, {resized(fliFirst, imageAt, 1), fliCopy}),
         "last chunk past the end of its frame at page 1"},
        {"FLI_COPY size short of its image",
         flictest::Flic(fli, {fliFirst, resized(fliCopy, imageAt, -2)}),
         "FLI_COPY chunk shorter than its image at page 2"},
        {"bare zero word at the height",
         flictest::Flic(flictest::HeaderFields{},
                        {Frame({flcPalette(pictures[0]),
                                Chunk(15, flictest::ByteRunBody(pictures[0].pixels, 8, 4))}),
                         Frame({flcPalette(pictures[1]), Chunk(7, delta)})}),
         ""},
        {"loop-back frames past the count", loopBack,
         "9 frames follow page 2, the last page the header counts"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string file = dir.Path("slipped.flc");
        flictest::WriteFile(file, test.bytes);
        RunResult text = RunFlic(dir, {"info", file});
        // Each of these files has to count as readable: exit code 0, no word on standard error and
        // no damage, whatever was forgiven.
        EXPECT_EQ(text.exitCode, 0) << text.err;
        EXPECT_EQ(text.err, "");
        EXPECT_EQ(text.out.find("damage"), std::string::npos) << text.out;
        // The repairs are the block's last line.
        const size_t repairs = text.out.find("repairs: ");
        // Taken from "repairs: " to the end of the output, so the comparison also shows that
        // nothing follows that line. With no repairs the word must not appear, and both sides are
        // empty.
        EXPECT_EQ(repairs == std::string::npos ? "" : text.out.substr(repairs),
                  test.repairs.empty() ? "" : "repairs: " + test.repairs + "\n");
        RunResult json = RunFlic(dir, {"info", file, "--json"});
        EXPECT_EQ(json.exitCode, 0);
        // In JSON the list is there even when nothing was repaired, as [], so a script need not
        // test for a missing field.
        for (const std::string& field :
             {std::string("\"readablePages\": 2"), std::string("\"damage\": null"),
              "\"repairs\": [" + (test.repairs.empty() ? "" : "\"" + test.repairs + "\"") + "]"})
            EXPECT_NE(json.out.find(field), std::string::npos) << field << json.out;
        // Reading without an error is not enough: both pages have to decode to the pictures that
        // went in.
        ExpectPages(dir, file, pictures, {0, 1});
    }
}

// Names reach standard output as they reach messages: control characters
// escaped in text, and JSON valid UTF-8 whatever the name's bytes, which
// then come as numbers too.
TEST(HostInfo, NamesAreEscapedInTextAndValidInJson) {
    TempDir dir;
    Bytes bytes = flictest::SimpleFlc(Pictures(1));
    // The first name holds a newline and an escape character. The second is not valid UTF-8: 0xff
    // cannot occur in it, and 0xc3 needs a continuation byte after it, which '(' is not.
    std::string controlled = dir.Path("a\nb\x1b[2J.flc"), notUtf8 = dir.Path("c\xff\xc3(d.flc");
    flictest::WriteFile(controlled, bytes);
    flictest::WriteFile(notUtf8, bytes);
    RunResult text = RunFlic(dir, {"info", controlled});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    // Both control characters come out as visible text, so a file name cannot start a new line of
    // the report or send a command to the terminal.
    EXPECT_EQ(text.out.rfind("file: " + dir.Path("a\\nb\\x1b[2J.flc") + "\n", 0), 0u) << text.out;
    RunResult json = RunFlic(dir, {"info", notUtf8, "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_TRUE(LinesAreJsonObjects(dir, json.out)) << json.out;
    // Each bad byte becomes one replacement character of its own; the '(' after 0xc3 is kept and
    // not swallowed as a part of it.
    EXPECT_NE(json.out.find("c\\ufffd\\ufffd(d.flc\""), std::string::npos) << json.out;
    // The replaced bytes cannot be told from the text any more, so the name comes as numbers too:
    // 99 is 'c', then 255 and 195 as they are on the disk, and 40 is '('.
    EXPECT_NE(json.out.find(", 99, 255, 195, 40, 100, 46, 102, 108, 99]"), std::string::npos)
        << json.out;
    for (const char* field : {"\"palettized\": true", "\"animated\": true", "\"alpha\": false"})
        EXPECT_NE(json.out.find(field), std::string::npos) << field;
    // A file that cannot be read gives valid JSON too.
    std::string unreadable = dir.Path("e\xfe.flc");
    flictest::WriteFile(unreadable, Bytes(200, 'x'));
    // The error object is built apart from the normal report, so it needs its own check with a
    // name that is not UTF-8.
    RunResult failed = RunFlic(dir, {"info", unreadable, "--json"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(LinesAreJsonObjects(dir, failed.out)) << failed.out;
}

// --- create, decode, export, stamp -------------------------------------------------

TEST(HostCreate, PalettePngsDecodeExactlyInBothRowOrders) {
    // The row order is how the rows are handed over, not how the page looks, so both runs are
    // compared with the same pictures.
    for (bool bottomUp : {false, true}) {
        SCOPED_TRACE(bottomUp ? "bottom-up" : "top-down");
        TempDir dir;
        std::vector<TestImage> pictures = Pictures(3);
        std::vector<std::string> paths = WritePictures(dir, pictures);
        // Two more pages as 4-bit and 1-bit palette PNGs.
        TestImage sixteen = pictures[0], two = pictures[1];
        // The indexes are cut down to fit the smaller palettes, 0 to 15 here and 0 or 1 below, or
        // the PNGs would point at colours they do not have.
        for (uint8_t& pixel : sixteen.pixels) pixel &= 15;
        for (uint8_t& pixel : two.pixels) pixel &= 1;
        paths.push_back(dir.Path("sixteen.png"));
        WritePalettePng(paths.back(), sixteen, 16);
        paths.push_back(dir.Path("two.png"));
        WritePalettePng(paths.back(), two, 2);
        // After the PNGs are written, the expected palettes are changed to what those files can
        // hand on: 16 and 2 colours, then black.
        sixteen.palette = PaddedPalette(sixteen, 16);
        two.palette = PaddedPalette(two, 2);
        pictures.push_back(sixteen);
        pictures.push_back(two);

        std::vector<std::string> arguments{"create", dir.Path("out.flc")};
        arguments.insert(arguments.end(), paths.begin(), paths.end());
        if (bottomUp) arguments.push_back("--bottom-up");
        RunResult created = RunFlic(dir, arguments);
        ASSERT_EQ(created.exitCode, 0) << created.err;
        // All five pages are compared with index and palette intact; pages of 256, 16 and 2
        // colours stand next to each other in one file.
        ExpectPages(dir, dir.Path("out.flc"), pictures, {0, 1, 2, 3, 4});

        // The same bytes through -o.
        RunResult toFile = RunFlic(dir, {"decode", dir.Path("out.flc"), "-o", dir.Path("out.raw")});
        ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
        // Standard output and -o have to give the same bytes, so the pages checked above vouch for
        // the file as well.
        EXPECT_EQ(ReadText(dir.Path("out.raw")), RunFlic(dir, {"decode", dir.Path("out.flc")}).out);
    }
}

TEST(HostCreate, TrueColourAndGreyPngsAreReduced) {
    constexpr int kWidth = 48, kHeight = 32;
    // The three kinds between them cover colour and grey, 8 and 16 bits, and samples with and
    // without alpha.
    struct Case {
        const char* name;
        int colourType;
        int bitDepth;
    };
    for (const Case& test :
         {Case{"rgba8", PNG_COLOR_TYPE_RGBA, 8}, Case{"rgb16", PNG_COLOR_TYPE_RGB, 16},
          Case{"grey-alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8}}) {
        SCOPED_TRACE(test.name);
        // The PNG colour type is a set of bits: RGBA has both the colour and the alpha bit, grey
        // with alpha has just the second.
        bool colour = test.colourType & PNG_COLOR_MASK_COLOR;
        bool alpha = test.colourType & PNG_COLOR_MASK_ALPHA;
        // 257 spreads 8 bits over 16 evenly: 255 * 257 is 65535, so white stays white.
        int scale = test.bitDepth == 16 ? 257 : 1;
        std::vector<uint16_t> samples;
        std::vector<int> expected; // red, green, blue after compositing over black
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                // The ranges stay within a byte: at most 47 * 5 = 235 and 31 * 7 = 217, and at
                // least 255 - 47 * 3 = 114.
                int rgb[3] = {x * 5, y * 7, 255 - x * 3};
                // For grey the first value stands for all three channels, so the expected colours
                // can be compared in the same way.
                if (!colour) rgb[1] = rgb[2] = rgb[0];
                // The left half is opaque and the right half partly see-through, so one picture
                // tests both, and an alpha that was ignored would raise the error.
                int a = x < kWidth / 2 ? 255 : 100;
                for (int c = 0; c < (colour ? 3 : 1); ++c)
                    samples.push_back(uint16_t(rgb[c] * scale));
                if (alpha) samples.push_back(uint16_t(a * scale));
                // Over black, only the picture's own share is left: at x = 40 red is 200, and 200
                // * 100 / 255 gives 78.
                for (int c = 0; c < 3; ++c) expected.push_back(alpha ? rgb[c] * a / 255 : rgb[c]);
            }
        }
        TempDir dir;
        WriteColourPng(dir.Path("in.png"), kWidth, kHeight, test.colourType, test.bitDepth,
                       samples);
        RunResult created = RunFlic(dir, {"create", dir.Path("out.flc"), dir.Path("in.png")});
        ASSERT_EQ(created.exitCode, 0) << created.err;
        RunResult decoded = RunFlic(dir, {"decode", dir.Path("out.flc")});
        ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
        std::vector<RawPage> pages = SplitPages(decoded.out, kWidth, kHeight);
        ASSERT_EQ(pages.size(), 1u);
        // Compares the colours as shown, not the indexes, since the reduction is free to order its
        // palette as it likes. 48 x 32 pixels of three channels make 4608 differences; their mean
        // has to stay under 6 of 255 levels.
        double error = 0;
        for (size_t i = 0; i < pages[0].pixels.size(); ++i)
            for (int c = 0; c < 3; ++c)
                error +=
                    std::abs(pages[0].palette[3 * pages[0].pixels[i] + c] - expected[3 * i + c]);
        EXPECT_LT(error / double(expected.size()), 6.0) << "mean error per channel";
    }
}

// Measures two things that dithering trades against each other: block averages come nearer to the
// original, while neighbouring pixels differ more often. It then pins down that dithering is the
// default and that palette PNGs are not touched by it.
TEST(HostCreate, TrueColourIsDitheredUnlessAskedNot) {
    // A gradient of 8192 colours: reduced to 256 without dithering it bands
    // (long runs of one colour); dithered, the colours of every small block
    // average out close to the original.
    constexpr int kWidth = 256, kHeight = 32, kBlock = 8;
    // 256 columns by 32 rows, no two pixels alike: red counts the columns and blue steps by 8 with
    // each row.
    std::vector<uint16_t> samples;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            samples.insert(samples.end(),
                           {uint16_t(x), uint16_t(255 - x / 2), uint16_t(y * 8)});
    TempDir dir;
    WriteColourPng(dir.Path("gradient.png"), kWidth, kHeight, PNG_COLOR_TYPE_RGB, 8, samples);
    struct Result {
        double blockError = 0; // mean error of the block averages, per channel
        int runs = 0;          // rows split where the index changes
    };
    // Creates out.flc from the gradient with the given options and measures the page. The file
    // stays behind, and the byte comparisons further down read it, so the order of the calls
    // matters.
    auto reduce = [&](const std::vector<std::string>& options) {
        std::vector<std::string> arguments{"create", "--force", dir.Path("out.flc"),
                                           dir.Path("gradient.png")};
        arguments.insert(arguments.end(), options.begin(), options.end());
        RunResult created = RunFlic(dir, arguments);
        EXPECT_EQ(created.exitCode, 0) << created.err;
        std::vector<RawPage> pages =
            SplitPages(RunFlic(dir, {"decode", dir.Path("out.flc")}).out, kWidth, kHeight);
        Result result;
        // With no page to measure the result is all zeros, which cannot pass both comparisons
        // below: zero runs are not more than twice the plain ones, and no error is less than 0.7 *
        // 0.
        if (pages.size() != 1) return result;
        const RawPage& page = pages[0];
        int blocks = 0;
        for (int by = 0; by < kHeight; by += kBlock)
            for (int bx = 0; bx < kWidth; bx += kBlock, ++blocks)
                for (int c = 0; c < 3; ++c) {
                    // Sums of one channel over a block. Single pixels may be well off as long as
                    // the sums agree, which is how the eye takes a dithered area.
                    double shown = 0, wanted = 0;
                    for (int y = by; y < by + kBlock; ++y)
                        for (int x = bx; x < bx + kBlock; ++x) {
                            size_t at = size_t(y * kWidth + x);
                            shown += page.palette[3 * page.pixels[at] + size_t(c)];
                            wanted += samples[3 * at + size_t(c)];
                        }
                    // Divided by the 64 pixels of a block, so the error is in levels of 0 to 255.
                    result.blockError += std::abs(shown - wanted) / (kBlock * kBlock);
                }
        // 32 x 4 blocks of three channels are 384 differences; this makes their mean.
        result.blockError /= 3.0 * blocks;
        // Adds 1 where a pixel's index differs from the one to its left. i % kWidth is 0 at the
        // start of a row, so the step from one row's end to the next row is not counted.
        for (size_t i = 1; i < page.pixels.size(); ++i)
            result.runs += i % kWidth != 0 && page.pixels[i] != page.pixels[i - 1];
        return result;
    };
    // The two reductions run from left to right, so out.flc holds the result of --no-dither
    // afterwards.
    Result dithered = reduce({}), plain = reduce({"--no-dither"});
    // The margins are wide on purpose: at least 30 percent less block error, and more than twice
    // the index changes, so small changes of the method do not fail the test.
    EXPECT_LT(dithered.blockError, plain.blockError * 0.7)
        << dithered.blockError << " vs " << plain.blockError;
    EXPECT_GT(dithered.runs, 2 * plain.runs) << dithered.runs << " vs " << plain.runs;
    // Reads what the --no-dither run above left, so despite its name this is the undithered file;
    // the last comparison needs it to differ from the one made by default.
    Bytes byDefault = flictest::ReadFile(dir.Path("out.flc"));
    reduce({});
    Bytes againByDefault = flictest::ReadFile(dir.Path("out.flc"));
    reduce({"--dither"});
    // Identical files also mean that two runs over the same picture reduce it in the same way,
    // with nothing random in the dithering.
    EXPECT_EQ(flictest::ReadFile(dir.Path("out.flc")), againByDefault) << "--dither is the default";
    EXPECT_NE(byDefault, againByDefault);

    // A palette PNG keeps its indices, dithering or not.
    std::vector<TestImage> pictures = Pictures(1);
    std::vector<std::string> paths = WritePictures(dir, pictures);
    RunResult palette =
        RunFlic(dir, {"create", "--force", dir.Path("p.flc"), paths[0], "--dither"});
    ASSERT_EQ(palette.exitCode, 0) << palette.err;
    // Passed --dither, the page still has the picture's own indexes and palette, since there was
    // nothing to reduce.
    ExpectPages(dir, dir.Path("p.flc"), pictures, {0});
}

TEST(HostCreate, ExistingOutputNeedsForceAndFailuresLeaveNothing) {
    TempDir dir;
    std::vector<TestImage> pictures = Pictures(2);
    std::vector<std::string> paths = WritePictures(dir, pictures);
    std::string out = dir.Path("out.flc");
    // A valid FLC with other contents than the new one would have, so that an overwrite would be
    // seen.
    const Bytes old = flictest::SimpleFlc(Pictures(1));
    flictest::WriteFile(out, old);

    RunResult refused = RunFlic(dir, {"create", out, paths[0]});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(IsOneLine(refused.err)) << refused.err;
    // Without --force the old file has to come through byte for byte.
    EXPECT_EQ(flictest::ReadFile(out), old);

    // A broken second image: the old file stays, no temporary file is left.
    flictest::WriteFile(dir.Path("broken.png"), {0x89, 'P', 'N', 'G', 1, 2, 3});
    // Listed after broken.png is written, so the two comparisons below are about what the create
    // runs add.
    std::set<std::string> before = Listing(dir.Root());
    // The first image is good, so work on the output has begun when the second one fails. --force
    // permits a replacement, but not the loss of the old file to a run that fails.
    RunResult broken = RunFlic(dir, {"create", "--force", out, paths[0], dir.Path("broken.png")});
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_NE(broken.err.find("broken.png"), std::string::npos) << broken.err;
    EXPECT_EQ(flictest::ReadFile(out), old);
    EXPECT_EQ(Listing(dir.Root()), before);

    // --force works behind the file names as well as before them.
    RunResult forced = RunFlic(dir, {"create", out, paths[1], "--force"});
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    ExpectPages(dir, out, pictures, {1});
    // A success leaves no extra file either: just out.flc with new contents.
    EXPECT_EQ(Listing(dir.Root()), before);
}

TEST(HostCreate, ImageTooLargeForFlicIsRefused) {
    TempDir dir;
    TestImage wide;
    // FLIC headers keep width and height in 16 bits, so 65535 is the most they can hold; 70000
    // would be cut to 4464 if it were not refused.
    wide.width = 70000;
    wide.height = 1;
    wide.pixels.assign(70000, 1);
    wide.palette.assign(768, 9);
    WritePalettePng(dir.Path("wide.png"), wide);
    RunResult result = RunFlic(dir, {"create", dir.Path("out.flc"), dir.Path("wide.png")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(IsOneLine(result.err)) << result.err;
    // The message names the picture's size, so the user can see what is too large.
    EXPECT_NE(result.err.find("70000 x 1"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dir.Path("out.flc")));
}

// A PNG that cannot be read is refused with what libpng found.
TEST(HostCreate, UnreadablePngsSayWhatLibpngFound) {
    TempDir dir;
    std::vector<std::string> paths = WritePictures(dir, Pictures(1));
    // A good PNG, from which the cut files below are taken, so their beginnings are real.
    Bytes whole = flictest::ReadFile(paths[0]);
    struct Case {
        Bytes bytes;
        std::string message;
    };
    // 8 bytes are the signature alone, so the next thing missing is a chunk header. 20 bytes are
    // the signature, the 8-byte header of IHDR and 4 of its 13 bytes of data. The empty file and
    // the text file are named for what they are, not as cut short.
    const std::vector<Case> cases = {
        {{}, "is empty, not a PNG image"},
        {Bytes(whole.begin(), whole.begin() + 8),
         "not a readable PNG image: libpng found the file's end after 8 bytes, in a chunk "
         "header"},
        {Bytes(whole.begin(), whole.begin() + 20),
         "not a readable PNG image: libpng found the file's end after 20 bytes, in its IHDR "
         "chunk"},
        {Bytes{'t', 'e', 'x', 't', ' ', 'f', 'i', 'l', 'e'},
         "not a PNG image: libpng found no PNG signature"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.message);
        std::string png = dir.Path("bad.png");
        flictest::WriteFile(png, test.bytes);
        // No --force is needed, although the name is the same in each round: a failed create
        // leaves no out.flc behind.
        RunResult result = RunFlic(dir, {"create", dir.Path("out.flc"), png});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, "flic: " + png + ": " + test.message + "\n");
    }
}

// The check compares the file's length with the size it claims, before memory is set aside for the
// picture. 65535 x 65535 pixels of three bytes are about 12.9 GB, and deflate packs at most about
// a thousand to one, so 69 bytes cannot hold them.
TEST(HostCreate, PngTooShortForItsSizeIsRefusedUnread) {
    // 69 bytes that claim 65535 x 65535 true-colour pixels.
    const Bytes claim = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 0xff, 0xff, 0x08, 0x02, 0x00, 0x00,
        0x00, 0x39, 0x67, 0x4e, 0x07, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x9c, 0x63, 0x60, 0xa0, 0x3d, 0x00, 0x00, 0x00, 0x64, 0x00, 0x01, 0x86, 0x64, 0x3c,
        0x35, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    TempDir dir;
    flictest::WriteFile(dir.Path("claim.png"), claim);
    RunResult result = RunFlic(dir, {"create", dir.Path("out.flc"), dir.Path("claim.png")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(IsOneLine(result.err)) << result.err;
    // Matching this text shows that the file was refused for its length; a decoder that ran into
    // the end of the data would say something else.
    EXPECT_NE(result.err.find("too short for 65535 x 65535"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dir.Path("out.flc")));
}

TEST(HostCreate, StandardOutputAndInput) {
    TempDir dir;
    std::vector<TestImage> pictures = Pictures(2);
    std::vector<std::string> paths = WritePictures(dir, pictures);
    // The first - is the output and the second a picture read from standard input, which is
    // paths[1]. The picture keeps its place in the order, as page 2.
    RunResult created = RunFlic(dir, {"create", "-", paths[0], "-"}, paths[1]);
    ASSERT_EQ(created.exitCode, 0) << created.err;
    flictest::WriteFile(dir.Path("piped.flc"), Bytes(created.out.begin(), created.out.end()));
    ExpectPages(dir, dir.Path("piped.flc"), pictures, {0, 1});
    // - stands for standard input as the file and for standard output after -o; the result has to
    // equal a decode of the named file.
    RunResult decoded = RunFlic(dir, {"decode", "-", "-o", "-"}, dir.Path("piped.flc"));
    EXPECT_EQ(decoded.out, RunFlic(dir, {"decode", dir.Path("piped.flc")}).out);
}

// Rows whose width is not a multiple of 4 lie apart in the module's page,
// so a tall page goes out in more pieces than one gathered write takes.
TEST(HostDecode, PagesOfManyRowsApart) {
    // Rows lie 4-byte aligned in the page: width 5 leaves three bytes between them, width 8 leaves
    // none, so both ways of writing a page are run.
    for (int width : {5, 8}) {
        SCOPED_TRACE(width);
        TempDir dir;
        // 2500 rows are more than the 1024 pieces that Linux takes in one gathered write, so a
        // page with gaps needs several writes, each going on where the last one stopped.
        std::vector<TestImage> pictures = Pictures(2, width, 2500);
        std::vector<std::string> paths = WritePictures(dir, pictures);
        ASSERT_EQ(RunFlic(dir, {"create", dir.Path("tall.flc"), paths[0], paths[1]}).exitCode, 0);
        ExpectPages(dir, dir.Path("tall.flc"), pictures, {0, 1});
        RunResult toFile =
            RunFlic(dir, {"decode", dir.Path("tall.flc"), "-o", dir.Path("tall.raw")});
        ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
        // A file and the captured output are different kinds of target, so both are compared.
        EXPECT_EQ(ReadText(dir.Path("tall.raw")),
                  RunFlic(dir, {"decode", dir.Path("tall.flc")}).out);
    }
}

TEST(HostExport, WritesNumberedPalettePngs) {
    TempDir dir;
    std::vector<TestImage> pictures = Pictures(3);
    std::vector<std::string> paths = WritePictures(dir, pictures);
    std::string file = dir.Path("a.flc");
    ASSERT_EQ(RunFlic(dir, {"create", file, paths[0], paths[1], paths[2]}).exitCode, 0);

    // Two of the folders in this path do not exist yet, and export has to make the whole path.
    std::string all = dir.Path("made/on/demand");
    RunResult exported = RunFlic(dir, {"export", file, all});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_EQ(Listing(all),
              (std::set<std::string>{"page-0001.png", "page-0002.png", "page-0003.png"}));
    for (int p = 0; p < 3; ++p) {
        // Three fixed zeros and one digit are enough for pages 1 to 3.
        const std::string page = all + "/page-000" + std::to_string(p + 1) + ".png";
        PngContents png = ReadPalettePng(page);
        ASSERT_TRUE(png.read) << p;
        // The pages come out as palette PNGs and not as true colour, and the colours each index
        // leads to are those of the source picture.
        EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_PALETTE);
        EXPECT_EQ(png.width, pictures[0].width);
        EXPECT_EQ(png.height, pictures[0].height);
        EXPECT_EQ(PngPixels(page), Colours(pictures[size_t(p)])) << p;
    }

    // A --pages value and the exact set of files it has to give. The numbers in the names stay
    // those of the pages: "2-3" writes page-0002 and page-0003, not 0001 and 0002.
    struct Range {
        const char* pages;
        std::set<std::string> files;
    };
    // An end left open reaches to the last page or back to the first one, so "2-" and "2-3" are
    // the same in a file of three pages.
    for (const Range& range : {Range{"2-3", {"page-0002.png", "page-0003.png"}},
                               Range{"2-", {"page-0002.png", "page-0003.png"}},
                               Range{"-2", {"page-0001.png", "page-0002.png"}},
                               Range{"3", {"page-0003.png"}}}) {
        // Each range gets its own folder, since files from the range before would spoil the
        // listing.
        std::string some = dir.Path(std::string("some") + range.pages);
        RunResult exported = RunFlic(dir, {"export", "--pages", range.pages, file, some});
        ASSERT_EQ(exported.exitCode, 0) << exported.err;
        EXPECT_EQ(Listing(some), range.files) << range.pages;
    }

    // A range that ends past the last page is refused and not shortened. The page count is known
    // only once the file is read, yet the exit code is 2, as for other wrong arguments.
    RunResult beyond = RunFlic(dir, {"export", file, dir.Path("none"), "--pages=3-4"});
    EXPECT_EQ(beyond.exitCode, 2);
    EXPECT_TRUE(IsOneLine(beyond.err)) << beyond.err;
    RunResult startsBeyond = RunFlic(dir, {"export", file, dir.Path("none"), "--pages=4-"});
    EXPECT_EQ(startsBeyond.exitCode, 2);
    // The message gives the range that would have been right, here 1-3.
    EXPECT_EQ(startsBeyond.err, "flic: " + file + ": page 4 is not within 1-3\n");

    // A file without pages has none to name; without --pages there is nothing to do.
    std::string empty = dir.Path("empty.flc");
    flictest::WriteFile(empty, flictest::SimpleFlc({}));
    RunResult named = RunFlic(dir, {"export", empty, dir.Path("none"), "--pages=1-2"});
    EXPECT_EQ(named.exitCode, 2);
    // "not within 1-0" would make no sense here, so a file without pages has its own message.
    EXPECT_NE(named.err.find("has no pages"), std::string::npos) << named.err;
    // With no pages asked for, zero exported pages are a success and not an error.
    EXPECT_EQ(RunFlic(dir, {"export", empty, dir.Path("none")}).exitCode, 0);

    // A .png name, or -, is one picture: the page --pages names.
    RunResult one = RunFlic(dir, {"export", file, dir.Path("page2.PNG"), "--pages", "2"});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    // The ending counts in capitals too: page2.PNG became a picture and not a folder.
    EXPECT_EQ(PngPixels(dir.Path("page2.PNG")), Colours(pictures[1]));
    RunResult piped = RunFlic(dir, {"export", file, "-", "--pages", "3"});
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    flictest::WriteFile(dir.Path("piped.png"), Bytes(piped.out.begin(), piped.out.end()));
    EXPECT_EQ(PngPixels(dir.Path("piped.png")), Colours(pictures[2]));
    // One name cannot take three pages, nor the two of "1-2". Both are refused as wrong usage, and
    // no x.png is begun.
    for (const std::vector<std::string>& unclear :
         {std::vector<std::string>{"export", file, dir.Path("x.png")},
          {"export", file, dir.Path("x.png"), "--pages", "1-2"}}) {
        RunResult refused = RunFlic(dir, unclear);
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_TRUE(IsOneLine(refused.err)) << refused.err;
        EXPECT_FALSE(fs::exists(dir.Path("x.png")));
    }
}

TEST(HostDecode, FailureLeavesAnEarlierOutputAsItWas) {
    TempDir dir;
    Bytes whole = flictest::SimpleFlc(Pictures(2));
    std::string cut = dir.Path("cut.flc");
    // 40 bytes into the first frame, so the header can be read and the decode fails at page 1.
    flictest::WriteFile(cut, Bytes(whole.begin(), whole.begin() + 128 + 40));
    std::string out = dir.Path("pages.raw");
    flictest::WriteFile(out, {'o', 'l', 'd'});
    std::set<std::string> before = Listing(dir.Root());
    RunResult result = RunFlic(dir, {"decode", cut, "-o", out});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(IsOneLine(result.err)) << result.err;
    // The earlier output survives, so the pages must not be written straight into the named file.
    // The listing below shows that nothing else was left either.
    EXPECT_EQ(ReadText(out), "old");
    EXPECT_EQ(Listing(dir.Root()), before);
}

TEST(HostRead, PagesWithoutPixelsAreRefusedForPngAndGif) {
    // Width and height are zero in turn, since a size check that looked at one of them alone would
    // miss the other.
    for (auto size : {std::pair<uint16_t, uint16_t>{0, 2}, {3, 0}}) {
        TempDir dir;
        flictest::HeaderFields fields;
        fields.width = size.first;
        fields.height = size.second;
        std::string file = dir.Path("empty.flc");
        // The one frame has no chunks, so the file is well formed and fails only for having
        // nothing to show.
        flictest::WriteFile(file, flictest::Flic(fields, {flictest::Frame({})}));
        std::set<std::string> before = Listing(dir.Root());
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"gif", file, dir.Path("out.gif")},
              std::vector<std::string>{"export", file, dir.Path("pages")}}) {
            RunResult result = RunFlic(dir, arguments);
            EXPECT_EQ(result.exitCode, 1) << arguments[0];
            EXPECT_TRUE(IsOneLine(result.err)) << result.err;
            // The commands give the reason themselves instead of handing an empty picture to the
            // PNG or GIF writer. The listing below shows that neither the GIF nor the pages folder
            // is left.
            EXPECT_NE(result.err.find("cannot show"), std::string::npos) << result.err;
        }
        EXPECT_EQ(Listing(dir.Root()), before);
        // The raw pages hold only the palette.
        RunResult decoded = RunFlic(dir, {"decode", file});
        EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
        // 256 colours of three bytes, followed by no pixels at all.
        EXPECT_EQ(decoded.out.size(), 768u);
    }
}

// The stamp of `path` as the module gives it, red, green, blue a pixel;
// empty when it has none.
Bytes ModuleStampColours(const std::string& path) {
    // The record goes in zeroed but for its own size; the module fills in the rest through the
    // request.
    BitmapRecord stamp{};
    stamp.recordSize = sizeof stamp;
    StampRequest request{path.c_str(), &stamp};
    // Any result other than success counts as no stamp, and the empty return then fails a
    // comparison with real colours.
    if (fltGetStamp(&request) != kFltSuccess) return {};
    Bytes rgb, row(size_t(stamp.width));
    for (int32_t y = 0; y < stamp.height; ++y) {
        // Rows are asked for one at a time by number, so padding in the module's bitmap does not
        // get into the result. Getting back fewer bytes than the width would be an error.
        EXPECT_EQ(kernBitmapGetRow(&stamp, row.data(), y, stamp.width), stamp.width);
        for (uint8_t index : row) {
            // Palette entries are stored blue first, so they are turned round to match the red,
            // green, blue order of the PNG side.
            const uint8_t* entry = stamp.palette[index]; // blue, green, red
            rgb.insert(rgb.end(), {entry[2], entry[1], entry[0]});
        }
    }
    // The stamp's memory belongs to the caller once fltGetStamp succeeds, so it is given back
    // here.
    kernBitmapFree(&stamp);
    return rgb;
}

TEST(HostStamp, WritesStampSizedPngWithStampPalette) {
    TempDir dir;
    // A page much larger than a stamp, so that the picture really has to be scaled down; 200 * 100
    // / 320 is 62.5, which becomes a height of 63.
    std::vector<TestImage> pictures = Pictures(2, 320, 200);
    std::vector<std::string> paths = WritePictures(dir, pictures);
    std::string stamped = dir.Path("stamped.flc"), plain = dir.Path("plain.flc");
    ASSERT_EQ(RunFlic(dir, {"create", stamped, paths[0], paths[1], "--stamp"}).exitCode, 0);
    ASSERT_EQ(RunFlic(dir, {"create", plain, paths[0]}).exitCode, 0);

    RunResult stamp = RunFlic(dir, {"stamp", stamped, dir.Path("stamp.png")});
    ASSERT_EQ(stamp.exitCode, 0) << stamp.err;
    PngContents png = ReadPalettePng(dir.Path("stamp.png"));
    ASSERT_TRUE(png.read);
    EXPECT_EQ(png.width, 100); // 320 × 200 fits 100 × 63
    EXPECT_EQ(png.height, 63);
    // The colours of the module's stamp, with its whole 216-entry palette.
    EXPECT_EQ(PngPixels(dir.Path("stamp.png")), ModuleStampColours(stamped));
    // The whole palette is written, even colours that the stamp does not use. More than 16 entries
    // need 8 bits a pixel, as the next line expects.
    EXPECT_EQ(png.paletteEntries, 216);
    EXPECT_EQ(png.bitDepth, 8);

    RunResult none = RunFlic(dir, {"stamp", plain, dir.Path("none.png")});
    // A file without a stamp is no usage error: the command line was right, so the exit code is 1,
    // and the message carries -65.
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find(": -65: "), std::string::npos) << none.err;
    EXPECT_FALSE(fs::exists(dir.Path("none.png")));
}

// --- Editing ------------------------------------------------------------------------

TEST(HostEdit, CommandsChangeThePageSequence) {
    struct Case {
        std::vector<std::string> arguments; // FILE is inserted after the command
        std::vector<int> pages;             // picture per page afterwards; 3 is the new one
    };
    // Covers the first, a middle and the last page, which an edit has to treat differently. insert
    // takes a place one past the end: "4" in a file of three pages does the same as append. append
    // takes several pictures in one run and keeps their order.
    const std::vector<Case> cases = {
        {{"append", "NEW"}, {0, 1, 2, 3}},
        {{"append", "NEW", "FIRST", "NEW"}, {0, 1, 2, 3, 0, 3}},
        {{"insert", "1", "NEW"}, {3, 0, 1, 2}},
        {{"insert", "2", "NEW"}, {0, 3, 1, 2}},
        {{"insert", "4", "NEW"}, {0, 1, 2, 3}},
        {{"replace", "1", "NEW"}, {3, 1, 2}},
        {{"replace", "2", "NEW", "--bottom-up"}, {0, 3, 2}},
        {{"replace", "3", "NEW"}, {0, 1, 3}},
        {{"delete", "1"}, {1, 2}},
        {{"delete", "2"}, {0, 2}},
        {{"delete", "3"}, {0, 1}},
    };
    TempDir dir;
    std::vector<TestImage> pictures = Pictures(4);
    std::vector<std::string> paths = WritePictures(dir, pictures);
    for (const Case& test : cases) {
        std::string file = dir.Path("edit.flc");
        // The file is removed first, so create starts fresh and needs no --force.
        fs::remove(file);
        ASSERT_EQ(RunFlic(dir, {"create", file, paths[0], paths[1], paths[2]}).exitCode, 0);
        // 0640 is not what a newly made file would usually get, so an edit that put a new file in
        // place without copying the mode would show.
        chmod(file.c_str(), 0640);
        std::vector<std::string> arguments{test.arguments[0], file};
        // Puts the words in order: the command, the file, then the rest with NEW and FIRST
        // replaced by picture paths and page numbers left as they are.
        for (size_t i = 1; i < test.arguments.size(); ++i)
            arguments.push_back(test.arguments[i] == "NEW"     ? paths[3]
                                : test.arguments[i] == "FIRST" ? paths[0]
                                                               : test.arguments[i]);
        std::string shown;
        for (const std::string& word : test.arguments) shown += word + " ";
        SCOPED_TRACE(shown);
        // Listed once the file exists, so the sets match only if the edit adds no name and takes
        // none away.
        std::set<std::string> before = Listing(dir.Root());
        RunResult result = RunFlic(dir, arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        ExpectPages(dir, file, pictures, test.pages);
        EXPECT_EQ(Listing(dir.Root()), before) << "a temporary file was left behind";
        struct stat status {};
        ASSERT_EQ(stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0640u) << "the edited file keeps its permissions";
    }
}

// An edit that writes a new page 1 into a file with a postage stamp gives
// it a stamp of the new page 1, unless --no-stamp drops it; a file without
// a stamp gets none.
TEST(HostEdit, PageOneEditsKeepThePostageStamp) {
    TempDir dir;
    // 40 x 30 pixels with four different pictures, so the stamps of two of them can be told apart.
    std::vector<TestImage> pictures = Pictures(4, 40, 30);
    std::vector<std::string> paths = WritePictures(dir, pictures);
    // The stamp that create --stamp makes of picture `p`.
    auto stampOf = [&](size_t p) {
        std::string one = dir.Path("one.flc"), png = dir.Path("one.png");
        // Called several times with the same names: create refuses a file that exists, so that one
        // is removed, while one.png is simply written over.
        fs::remove(one);
        EXPECT_EQ(RunFlic(dir, {"create", one, paths[p], "--stamp"}).exitCode, 0);
        EXPECT_EQ(RunFlic(dir, {"stamp", one, png}).exitCode, 0);
        return flictest::ReadFile(png);
    };
    // A stamped or plain file of pictures 0, 1 and 2, the edit to make, and whose stamp has to be
    // in it afterwards.
    struct Case {
        std::vector<std::string> arguments; // after the command's FILE
        bool stamped;                       // the file has a stamp before
        std::vector<int> pages;             // picture per page afterwards; 3 is the new one
        int stampOf;                        // the picture the stamp shows; -1: no stamp
    };
    // Deleting page 1 makes picture 1 the first page, so the stamp has to show that one. Replacing
    // page 2 leaves the stamp of picture 0 as it was. With --no-stamp, or with no stamp before,
    // the file ends without one.
    const std::vector<Case> cases = {
        {{"replace", "1", "NEW"}, true, {3, 1, 2}, 3},
        {{"insert", "1", "NEW"}, true, {3, 0, 1, 2}, 3},
        {{"delete", "1"}, true, {1, 2}, 1},
        {{"replace", "2", "NEW"}, true, {0, 3, 2}, 0},
        {{"replace", "1", "NEW", "--no-stamp"}, true, {3, 1, 2}, -1},
        {{"insert", "1", "NEW", "--no-stamp"}, true, {3, 0, 1, 2}, -1},
        {{"delete", "1", "--no-stamp"}, true, {1, 2}, -1},
        {{"replace", "1", "NEW"}, false, {3, 1, 2}, -1},
        {{"delete", "1"}, false, {1, 2}, -1},
    };
    for (const Case& test : cases) {
        std::string shown = test.stamped ? "stamped: " : "unstamped: ";
        for (const std::string& word : test.arguments) shown += word + " ";
        SCOPED_TRACE(shown);
        std::string file = dir.Path("edit.flc");
        fs::remove(file);
        std::vector<std::string> create{"create", file, paths[0], paths[1], paths[2]};
        if (test.stamped) create.push_back("--stamp");
        ASSERT_EQ(RunFlic(dir, create).exitCode, 0);
        std::vector<std::string> arguments{test.arguments[0], file};
        for (size_t i = 1; i < test.arguments.size(); ++i)
            arguments.push_back(test.arguments[i] == "NEW" ? paths[3] : test.arguments[i]);
        RunResult result = RunFlic(dir, arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        ExpectPages(dir, file, pictures, test.pages);
        // stamp.png may be there from an earlier case and is written over, so when no stamp is
        // expected the exit code and message are checked, not whether the file is missing.
        RunResult stamp = RunFlic(dir, {"stamp", file, dir.Path("stamp.png")});
        if (test.stampOf < 0) {
            EXPECT_EQ(stamp.exitCode, 1);
            EXPECT_NE(stamp.err.find(": -65: "), std::string::npos) << stamp.err;
        } else {
            ASSERT_EQ(stamp.exitCode, 0) << stamp.err;
            // The stamp is compared with one that create makes of the same picture, so the edit
            // has to make it in the same way. A plain == keeps two long byte lists out of the
            // failure message.
            EXPECT_TRUE(flictest::ReadFile(dir.Path("stamp.png")) ==
                        stampOf(size_t(test.stampOf)))
                << "the stamp is not of picture " << test.stampOf;
        }
    }
}

// An FLI file takes no new stamp (the module saves no page into one): its
// stamp goes with page 1, and the delete says so.
TEST(HostEdit, DeletingPageOneOfAStampedFliDropsTheStamp) {
    TempDir dir;
    std::vector<TestImage> pictures = Pictures(3, 40, 30);
    std::vector<std::string> paths = WritePictures(dir, pictures);
    std::string file = dir.Path("stamped.fli");
    // The file is made as an FLC, with its stamp, and turned into an FLI afterwards, since no page
    // can be saved into an FLI.
    ASSERT_EQ(RunFlic(dir, {"create", dir.Path("stamped.flc"), paths[0], paths[1], paths[2],
                            "--stamp"})
                  .exitCode,
              0);
    Bytes bytes = flictest::ReadFile(dir.Path("stamped.flc"));
    // FLC and FLI differ in the low byte of the magic at offset 4, so the pages and the stamp stay
    // readable after this change.
    bytes[4] = 0x11; // the FLI magic, 0xAF11
    flictest::WriteFile(file, bytes);
    RunResult result = RunFlic(dir, {"delete", file, "1"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The delete succeeds, so the loss of the stamp is told as a note on standard error beside
    // exit code 0.
    EXPECT_NE(result.err.find("the postage stamp goes with page 1"), std::string::npos)
        << result.err;
    ExpectPages(dir, file, pictures, {1, 2});
    RunResult stamp = RunFlic(dir, {"stamp", file, dir.Path("stamp.png")});
    // The old stamp showed a page that is gone, so it must not stay behind: the file now reports
    // no stamp at all.
    EXPECT_EQ(stamp.exitCode, 1);
    EXPECT_NE(stamp.err.find(": -65: "), std::string::npos) << stamp.err;
}

// The only page of a file goes only with --force.
TEST(HostEdit, DeletingTheOnlyPageNeedsForce) {
    TempDir dir;
    std::vector<std::string> paths = WritePictures(dir, Pictures(1));
    std::string file = dir.Path("one.flc");
    ASSERT_EQ(RunFlic(dir, {"create", file, paths[0]}).exitCode, 0);
    Bytes before = flictest::ReadFile(file);
    RunResult refused = RunFlic(dir, {"delete", file, "1"});
    // The exit code is 1 and not 2: the page exists and the command is well formed, but what it
    // would leave is refused.
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "flic: " + file +
                               ": page 1 is its only page: deleting it leaves a file of no pages, "
                               "which other programs refuse (--force deletes it)\n");
    EXPECT_EQ(flictest::ReadFile(file), before);
    RunResult forced = RunFlic(dir, {"delete", file, "1", "--force"});
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    // With --force the file stays, as a valid one with no pages, and info can still read it.
    EXPECT_NE(RunFlic(dir, {"info", file}).out.find("pages: 0\n"), std::string::npos);
}

// A picture whose column x holds index x + 1 (its palette that of
// Pictures), `width` x `height`.
TestImage Columns(int width, int height) {
    // Starts from a picture of the same size to get its palette, then replaces all the pixels. The
    // index tells where a pixel came from: a 5 in a result was column 4 here. Widths up to 255
    // keep the indexes apart and off 0, the colour of the borders.
    TestImage image = Pictures(1, width, height)[0];
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.pixels[size_t(y * width + x)] = uint8_t(x + 1);
    return image;
}

TEST(HostEdit, PicturesOfAnotherSizeAreRefusedUnlessResized) {
    constexpr int kSide = 8; // the file's pages are 8 x 8
    TempDir dir;
    std::vector<std::string> paths = WritePictures(dir, Pictures(2, kSide, kSide));
    // Twice as wide as a page: 16 x 8, with indexes 1 to 16 from left to right. The tall one is 8
    // x 16 with 1 to 8, so its rows are all alike.
    WritePalettePng(dir.Path("wide.png"), Columns(2 * kSide, kSide));
    WritePalettePng(dir.Path("tall.png"), Columns(kSide, 2 * kSide));
    const std::string file = dir.Path("a.flc");
    struct Edit {
        std::vector<std::string> arguments; // the picture last
        int page;                           // where the picture lands
    };
    // The page numbers tell where to look for the new picture: the file starts with two pages, so
    // append puts it at 3.
    const std::vector<Edit> edits = {
        {{"append", file}, 3}, {{"insert", file, "1"}, 1}, {{"replace", file, "2"}, 2}};
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.arguments[0]);
        ASSERT_EQ(RunFlic(dir, {"create", "--force", file, paths[0], paths[1]}).exitCode, 0);
        Bytes original = flictest::ReadFile(file);
        std::vector<std::string> arguments = edit.arguments;
        arguments.push_back(dir.Path("wide.png"));
        RunResult refused = RunFlic(dir, arguments);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_TRUE(IsOneLine(refused.err)) << refused.err;
        // Both sizes are in the message, the picture's first, and the file has to be untouched, as
        // the next line checks.
        EXPECT_NE(refused.err.find("16 x 8 pixels, but the pages are 8 x 8"), std::string::npos)
            << refused.err;
        EXPECT_EQ(flictest::ReadFile(file), original);

        // The same command, with --resize added behind the picture, now has to succeed on the same
        // file.
        arguments.insert(arguments.end(), {"--resize", "fill"});
        RunResult filled = RunFlic(dir, arguments);
        ASSERT_EQ(filled.exitCode, 0) << filled.err;
        std::vector<RawPage> pages = SplitPages(RunFlic(dir, {"decode", file}).out, kSide, kSide);
        ASSERT_GE(pages.size(), size_t(edit.page));
        // The middle 8 columns, 5 to 12.
        const Bytes& pixels = pages[size_t(edit.page - 1)].pixels;
        // At full height the picture is 8 columns too wide, so 4 are cut on each side. What is
        // left starts at column 4, which holds index 5.
        for (int x = 0; x < kSide; ++x) EXPECT_EQ(pixels[size_t(x)], 5 + x);
    }

    // create: page 1 sets the size; fit letterboxes on colour 0, fill cuts
    // the overhang, stretch squeezes.
    auto page = [&](const char* picture, const char* resize) {
        // Makes a file whose second page is the given picture and returns that page's pixels. It
        // is empty when create refuses the picture, as it should without --resize. The pixels are
        // indexes still, because palette pictures are resized without mixing colours.
        std::vector<std::string> arguments{"create", "--force", file, paths[0],
                                           dir.Path(picture)};
        if (*resize) arguments.insert(arguments.end(), {"--resize", resize});
        RunResult created = RunFlic(dir, arguments);
        EXPECT_EQ(created.exitCode, *resize ? 0 : 1) << created.err;
        if (created.exitCode != 0) return Bytes();
        std::vector<RawPage> pages = SplitPages(RunFlic(dir, {"decode", file}).out, kSide, kSide);
        return pages.size() == 2 ? pages[1].pixels : Bytes();
    };
    EXPECT_EQ(page("wide.png", ""), Bytes()) << "refused without --resize";
    // wide: 8 x 4 in the middle rows, each column taking every other one.
    Bytes fit = page("wide.png", "fit");
    ASSERT_EQ(fit.size(), size_t(kSide * kSide));
    // 16 x 8 halves to 8 x 4, in rows 2 to 5 with colour 0 above and below. Column x is taken from
    // column 2x + 1 of the picture, so it holds index 2x + 2: 2 at the left edge, 16 at the right.
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            EXPECT_EQ(fit[size_t(y * kSide + x)], y < 2 || y >= 6 ? 0 : 2 * x + 2) << x << "," << y;
    // tall: 4 x 8 in the middle columns, each taking every other column.
    Bytes tallFit = page("tall.png", "fit");
    ASSERT_EQ(tallFit.size(), size_t(kSide * kSide));
    // 8 x 16 halves to 4 x 8, which leaves two empty columns on each side. Column 2 holds index 2
    // and column 5 holds 8.
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            EXPECT_EQ(tallFit[size_t(y * kSide + x)], x < 2 || x >= 6 ? 0 : 2 * (x - 2) + 2)
                << x << "," << y;
    // The width fits already, so fill cuts rows alone. Since the rows are alike, this shows that
    // no column is lost or moved.
    Bytes tallFill = page("tall.png", "fill");
    ASSERT_EQ(tallFill.size(), size_t(kSide * kSide));
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) EXPECT_EQ(tallFill[size_t(y * kSide + x)], x + 1);
    // stretch: all 8 rows, the columns taken from across the picture.
    Bytes stretched = page("wide.png", "stretch");
    ASSERT_EQ(stretched.size(), size_t(kSide * kSide));
    // Just the ends are checked, with room for either of the two columns that could stand there: 1
    // or 2 at the left, 15 or 16 at the right.
    for (int y = 0; y < kSide; ++y) {
        EXPECT_LE(stretched[size_t(y * kSide)], 2);
        EXPECT_GE(stretched[size_t(y * kSide + kSide - 1)], 15);
    }
}

TEST(HostEdit, PageOutsideTheFileIsRefused) {
    TempDir dir;
    std::vector<TestImage> pictures = Pictures(2);
    std::vector<std::string> paths = WritePictures(dir, pictures);
    std::string file = dir.Path("a.flc");
    ASSERT_EQ(RunFlic(dir, {"create", file, paths[0], paths[1]}).exitCode, 0);
    Bytes original = flictest::ReadFile(file);
    // Page 3 of a two-page file is refused for replace and delete. For insert it would be a valid
    // place, behind the last page, so the first wrong number is 4.
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"replace", file, "3", paths[0]},
                                               {"insert", file, "4", paths[0]},
                                               {"delete", file, "3"}}) {
        RunResult result = RunFlic(dir, arguments);
        // As with --pages in export, a page number that does not fit the file counts as wrong
        // usage, though it takes the file to find out.
        EXPECT_EQ(result.exitCode, 2) << arguments[0];
        EXPECT_TRUE(IsOneLine(result.err)) << result.err;
        EXPECT_EQ(flictest::ReadFile(file), original) << arguments[0];
    }
}

TEST(HostEdit, FailedEditLeavesTheFileAsItWas) {
    std::vector<TestImage> pictures = Pictures(3, 8, 4);
    Bytes flc = flictest::SimpleFlc(pictures);
    // Longer than a FLIC header, so the module refuses it for what it holds (-9) and not for
    // ending early (-7).
    Bytes text(300, 'x');
    // Page 2's frame cut short: replaying it fails.
    size_t secondFrame = flictest::Get32(flc, 128 + 0) + 128;
    // Page 2 keeps 30 bytes: its 16-byte frame header and 14 bytes of data. Page 1 is whole, so
    // opening the file and reading its first page still work.
    Bytes cut(flc.begin(), flc.begin() + long(secondFrame + 30));
    struct Case {
        const char* name;
        Bytes file;
        std::vector<std::string> arguments; // FILE stands for the file, NEW for a picture
        const char* code;
        // Passed on to RunFlic as a limit on the size of the files the program may write; the
        // cases that leave it at 0 are not about a full disk.
        rlim_t fileSizeLimit = 0;
    };
    // Deleting page 1 means that page 2 has to be decoded and stored anew, so the cut in it stops
    // the edit. For the full disk the limit is the file's size plus 100 bytes: a copy of the file
    // fits, but the new page does not.
    const std::vector<Case> cases = {
        {"append to text", text, {"append", "FILE", "NEW"}, "-9"},
        {"delete from text", text, {"delete", "FILE", "1"}, "-9"},
        {"delete before a cut frame", cut, {"delete", "FILE", "1"}, "-7"},
        {"append to a cut file", cut, {"append", "FILE", "NEW"}, "-7"},
        // The disk fills up while the module writes: only the copy is half written.
        {"append onto a full disk", flc, {"append", "FILE", "NEW"}, "-5", flc.size() + 100},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case has its own folder, so the listing shows what this one edit left.
        TempDir dir;
        WritePalettePng(dir.Path("new.png"), pictures[0]);
        std::string file = dir.Path("clip.flc");
        flictest::WriteFile(file, test.file);
        std::vector<std::string> arguments;
        for (const std::string& word : test.arguments)
            arguments.push_back(word == "FILE" ? file : word == "NEW" ? dir.Path("new.png") : word);
        std::set<std::string> before = Listing(dir.Root());
        RunResult result = RunFlic(dir, arguments, "", {}, test.fileSizeLimit);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(IsOneLine(result.err)) << result.err;
        // The message has to name the user's file, not the copy that was being worked on, and give
        // the module's code.
        EXPECT_EQ(result.err.rfind("flic: " + file + ": " + test.code + ": ", 0), 0u) << result.err;
        // Whatever the failure, the file keeps its bytes and the folder its names, so
        // half-finished work was both kept apart and removed.
        EXPECT_EQ(flictest::ReadFile(file), test.file);
        EXPECT_EQ(Listing(dir.Root()), before);
    }
}

// --- Frame timing ------------------------------------------------------------------

uint32_t SpeedField(const Bytes& file) { return flictest::Get32(file, 16); }

// The pages are edited in seven ways, and the delay has to survive each of them. 40 ms is used
// because a rebuilt header with the default of 70 would then be caught.
TEST(HostSpeed, CreateRecordsTheDelayAndEditsKeepIt) {
    TempDir dir;
    std::vector<TestImage> pictures = Pictures(4);
    std::vector<std::string> paths = WritePictures(dir, pictures);
    std::string plain = dir.Path("plain.flc");
    ASSERT_EQ(RunFlic(dir, {"create", plain, paths[0], paths[1]}).exitCode, 0);
    EXPECT_EQ(SpeedField(flictest::ReadFile(plain)), 70u) << "the default delay";
    RunResult piped = RunFlic(dir, {"create", "-", paths[0], "--speed", "25"});
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    // The bytes captured from standard output are a whole FLC, so the delay can be read from them
    // as from a file.
    EXPECT_EQ(SpeedField(Bytes(piped.out.begin(), piped.out.end())), 25u);

    // Replacing the last page and appending rebuild the ring frame; the others
    // move the frames behind the page.
    const std::vector<std::vector<std::string>> edits = {
        {"append", "NEW"},      {"insert", "1", "NEW"}, {"insert", "3", "NEW"},
        {"replace", "1", "NEW"}, {"replace", "3", "NEW"}, {"delete", "1"},
        {"delete", "3"},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit[0] + " " + edit[1]);
        std::string file = dir.Path("timed.flc");
        // A new file of three pages for each edit, so that page 3 is the last one in each round;
        // --force replaces the file that the round before changed.
        ASSERT_EQ(RunFlic(dir, {"create", "--force", file, paths[0], paths[1], paths[2],
                                "--speed", "40"})
                      .exitCode,
                  0);
        std::vector<std::string> arguments{edit[0], file};
        for (size_t i = 1; i < edit.size(); ++i)
            arguments.push_back(edit[i] == "NEW" ? paths[3] : edit[i]);
        RunResult edited = RunFlic(dir, arguments);
        ASSERT_EQ(edited.exitCode, 0) << edited.err;
        EXPECT_EQ(SpeedField(flictest::ReadFile(file)), 40u);
        RunResult info = RunFlic(dir, {"info", file});
        // Checks the delay once more through the module's reader, which in an FLC gives the
        // field's milliseconds as they are.
        EXPECT_NE(info.out.find("frame delay: 40 ms\n"), std::string::npos) << info.out;
    }
}

// --fps N records 1000/N ms, to the nearest whole millisecond (halves up),
// and says so when that is not exact.
TEST(HostSpeed, FpsRecordsTheNearestWholeMillisecond) {
    TempDir dir;
    std::vector<std::string> paths = WritePictures(dir, Pictures(2));
    struct Case {
        const char* rate;
        uint32_t delay;
        const char* note; // "" for none
    };
    // The rounding goes both ways: 33.33 down to 33 and 62.50 up to 63. The rate in the note is
    // worked back from the recorded delay, 1000 / 63 = 15.87. The last case also fixes what the
    // convert below starts from.
    for (const Case& test :
         {Case{"25", 40, ""}, Case{"1000", 1, ""}, Case{"1", 1000, ""},
          Case{"30", 33, "--fps 30 is a page every 33.33 ms; FLIC files count whole "
                         "milliseconds, so 33 ms is recorded (30.30 pages a second)"},
          Case{"16", 63, "--fps 16 is a page every 62.50 ms; FLIC files count whole "
                         "milliseconds, so 63 ms is recorded (15.87 pages a second)"}}) {
        SCOPED_TRACE(test.rate);
        const std::string file = dir.Path("paced.flc");
        RunResult made =
            RunFlic(dir, {"create", "--force", file, paths[0], paths[1], "--fps", test.rate});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        EXPECT_EQ(SpeedField(flictest::ReadFile(file)), test.delay);
        // *test.note is the first character of the note, which is the closing zero for "". An
        // exact rate must therefore leave standard error empty.
        EXPECT_EQ(made.err, *test.note ? "flic: " + file + ": " + test.note + "\n" : "");
    }
    // convert records the rate asked instead of the file's, append sets the
    // file's for every page.
    const std::string file = dir.Path("paced.flc");
    // The source still runs at 63 ms, so the 100 ms in the copy can come only from --fps 10.
    RunResult converted = RunFlic(dir, {"convert", file, dir.Path("ten.flc"), "--fps", "10"});
    ASSERT_EQ(converted.exitCode, 0) << converted.err;
    EXPECT_EQ(SpeedField(flictest::ReadFile(dir.Path("ten.flc"))), 100u);
    // Unlike --speed, which append refuses, --fps is accepted here and changes the pace of the
    // whole file from 100 to 50 ms.
    RunResult appended = RunFlic(dir, {"append", dir.Path("ten.flc"), paths[0], "--fps", "20"});
    ASSERT_EQ(appended.exitCode, 0) << appended.err;
    EXPECT_EQ(SpeedField(flictest::ReadFile(dir.Path("ten.flc"))), 50u);
    RunResult info = RunFlic(dir, {"info", dir.Path("ten.flc")});
    EXPECT_NE(info.out.find("pages: 3\n"), std::string::npos) << info.out;
    // 1000 / 50 is exactly 20, so the rate is shown without decimals; the two pages of paced.flc
    // and the appended one make the 3 above.
    EXPECT_NE(info.out.find("frame rate: 20 pages a second\n"), std::string::npos) << info.out;
}

TEST(HostSpeed, SpeedCommandChangesOnlyTheDelay) {
    TempDir dir;
    std::vector<TestImage> pictures = Pictures(3, 8, 4);
    std::string flc = dir.Path("a.flc");
    flictest::WriteFile(flc, flictest::SimpleFlc(pictures, 70));
    // Decoded before the first change, to show at the end that three changes of the delay left the
    // pages alone.
    RunResult before = RunFlic(dir, {"decode", flc});
    // 0 and 65535 are the ends of the accepted range; 65536 is among the usage errors above.
    for (uint32_t milliseconds : {120u, 0u, 65535u}) {
        SCOPED_TRACE(milliseconds);
        Bytes old = flictest::ReadFile(flc);
        RunResult set = RunFlic(dir, {"speed", flc, std::to_string(milliseconds)});
        ASSERT_EQ(set.exitCode, 0) << set.err;
        Bytes now = flictest::ReadFile(flc);
        EXPECT_EQ(SpeedField(now), milliseconds);
        // The same four bytes are blanked in both copies, so one comparison covers the header and
        // the frames around them.
        std::fill(old.begin() + 16, old.begin() + 20, 0);
        std::fill(now.begin() + 16, now.begin() + 20, 0);
        EXPECT_EQ(now, old) << "only the speed field changes";
        EXPECT_NE(RunFlic(dir, {"info", flc}).out.find("frame delay: " +
                                                       std::to_string(milliseconds) + " ms\n"),
                  std::string::npos);
    }
    EXPECT_EQ(RunFlic(dir, {"decode", flc}).out, before.out);

    // FLI files count 1/70 s: the nearest count, at least 1 above 0 ms.
    struct FliCase {
        uint32_t milliseconds;
        uint32_t ticks;
        uint32_t shown; // what fltLoad reports: ticks × 1000 / 70
    };
    // 40 * 70 / 1000 is 2.8, so 3 ticks, and 3 * 1000 / 70 is 42.86, shown as 42. 1 ms would round
    // to no ticks and is held at 1, because 0 means no delay at all; a plain 0 therefore stays 0.
    for (const FliCase& test : {FliCase{40, 3, 42}, FliCase{1, 1, 14}, FliCase{1000, 70, 1000},
                                FliCase{0, 0, 0}}) {
        SCOPED_TRACE(test.milliseconds);
        std::string fli = dir.Path("a.fli");
        // Written anew in each round with 5 ticks, a count that none of the cases expects, so the
        // field has to change each time.
        Bytes bytes = flictest::SimpleFlc(pictures, 5);
        bytes[4] = 0x11; // magic 0xAF11
        flictest::WriteFile(fli, bytes);
        RunResult set = RunFlic(dir, {"speed", fli, std::to_string(test.milliseconds)});
        ASSERT_EQ(set.exitCode, 0) << set.err;
        EXPECT_EQ(SpeedField(flictest::ReadFile(fli)), test.ticks);
        EXPECT_NE(RunFlic(dir, {"info", fli}).out.find("frame delay: " +
                                                       std::to_string(test.shown) + " ms\n"),
                  std::string::npos);
    }

    // A file that is not FLIC is left alone.
    std::string text = dir.Path("notes.txt");
    flictest::WriteFile(text, Bytes(300, 'x'));
    std::set<std::string> listed = Listing(dir.Root());
    // The arguments are right, so this is exit code 1 with the module's -9; the file must be
    // recognised as no FLIC before bytes 16 to 19 are touched.
    RunResult refused = RunFlic(dir, {"speed", text, "40"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(IsOneLine(refused.err)) << refused.err;
    EXPECT_EQ(refused.err.rfind("flic: " + text + ": -9: ", 0), 0u) << refused.err;
    EXPECT_EQ(flictest::ReadFile(text), Bytes(300, 'x'));
    EXPECT_EQ(Listing(dir.Root()), listed);
}

// --- Progress ------------------------------------------------------------------------

// Runs flic with standard error on a terminal; returns what it showed there.
std::string RunOnTerminal(const TempDir& dir, const std::vector<std::string>& arguments,
                          int& exitCode) {
    int terminal = -1;
    pid_t pid = StartOnTerminal(dir, arguments, terminal);
    // exitCode is left as the caller set it when the program could not be started, so callers
    // begin with -1, which no check accepts.
    if (pid < 0) return "";
    // Read to the end before the exit code is collected, because the program would stop on a full
    // terminal buffer.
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
    struct Case {
        std::vector<std::string> arguments;
        const char* shown;
    };
    // The text expected is that of the last page, 3/3, so progress has to be shown up to the end
    // and not just begun.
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
        // The same command with standard error captured in a file or pipe. It runs over the output
        // of the first run, which these commands replace, create by its --force.
        RunResult redirected = RunFlic(dir, test.arguments);
        EXPECT_EQ(redirected.exitCode, 0) << redirected.err;
        EXPECT_EQ(redirected.err, "");
        // -q: nothing at all.
        std::vector<std::string> quiet = test.arguments;
        // Odd lengths get the short form and even ones the long form: export and gif have three
        // words and run with -q, create with six and decode with four run with --quiet.
        quiet.push_back(quiet.size() % 2 ? "-q" : "--quiet");
        // Still on a terminal, so the silence comes from the option and not from a redirection.
        EXPECT_EQ(RunOnTerminal(dir, quiet, exitCode), "");
        EXPECT_EQ(exitCode, 0);
    }

    // An error clears the progress line first, so that it stands alone.
    flictest::WriteFile(dir.Path("bad.png"), Bytes(40, 'x'));
    int exitCode = -1;
    // The first picture is good, so a progress line may be standing there when the second one
    // fails.
    std::string shown = RunOnTerminal(
        dir, {"create", "--force", dir.Path("c.flc"), paths[0], dir.Path("bad.png")}, exitCode);
    EXPECT_EQ(exitCode, 1);
    size_t message = shown.find("flic: ");
    ASSERT_NE(message, std::string::npos) << shown;
    // The message has to start at the left edge: at the very start of the output, or after a
    // carriage return or newline. Otherwise it would be stuck to the end of the progress text.
    EXPECT_TRUE(message == 0 || shown[message - 1] == '\r' || shown[message - 1] == '\n')
        << shown;
    // -q keeps the error.
    shown = RunOnTerminal(
        dir, {"create", "-q", "--force", dir.Path("c.flc"), paths[0], dir.Path("bad.png")},
        exitCode);
    EXPECT_EQ(exitCode, 1);
    // With no progress shown there is nothing to clear, so the error is the first thing on the
    // terminal.
    EXPECT_EQ(shown.rfind("flic: ", 0), 0u) << shown;
}

// --- demo --------------------------------------------------------------------------

TEST(HostDemo, MakesEditsAndExportsTheAnimation) {
    TempDir dir;
    // -q: the same work, and not a word.
    RunResult quiet = RunFlic(dir, {"demo", dir.Path("quiet"), "-q"});
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    // Both streams are joined, so one comparison shows that neither of them got a word.
    EXPECT_EQ(quiet.out + quiet.err, "");
    // The quiet run has to do the whole work, so its pages are counted as well.
    EXPECT_EQ(Listing(dir.Path("quiet/pages")).size(), 48u);
    std::string demo = dir.Path("demo");
    RunResult result = RunFlic(dir, {"demo", demo});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("pages: 48\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("frame delay: 70 ms\n"), std::string::npos) << result.out;
    EXPECT_GT(fs::file_size(demo + "/demo.gif"), 0u);
    std::set<std::string> pages = Listing(demo + "/pages");
    EXPECT_EQ(pages.size(), 48u);
    // The set is sorted by name, and the zeros in front make that the order of the pages, so its
    // two ends are the first and the last page.
    EXPECT_EQ(*pages.begin(), "page-0001.png");
    EXPECT_EQ(*pages.rbegin(), "page-0048.png");
    // Reads the last page instead of the first, as it needs all the frames before it to have been
    // decoded.
    PngContents page = ReadPalettePng(demo + "/pages/page-0048.png");
    EXPECT_EQ(page.width, 320);
    EXPECT_EQ(page.height, 200);
    PngContents stamp = ReadPalettePng(demo + "/stamp.png");
    ASSERT_TRUE(stamp.read);
    // 320 x 200 pages give a stamp of 100 x 63, by the same reduction as in the stamp test above.
    EXPECT_EQ(stamp.width, 100);
    EXPECT_EQ(stamp.height, 63);
}

} // namespace
