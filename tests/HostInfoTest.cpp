// flic info, run as a user runs it: what it tells of a file, of several
// files, of a pipe, of damage and of what the module forgives, as text and
// as JSON.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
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

TEST(HostInfo, SamplePrintsSizeAndPages) {
    std::string samples = flictest::SamplesDir();
    if (samples.empty()) GTEST_SKIP() << "no sample folder";
    std::string path = samples + "/hopper.fli";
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

    RunResult json = RunFlic(dir, {"--json", "info", path});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_TRUE(IsOneLine(json.out)) << json.out;
    EXPECT_EQ(json.out.front(), '{');
    EXPECT_NE(json.out.find("\"pages\": " + std::to_string(info.totalPages)), std::string::npos);
    EXPECT_NE(json.out.find("\"width\": " + std::to_string(info.width)), std::string::npos);
}

TEST(HostInfo, FrameDelayAndStandardInput) {
    TempDir dir;
    std::string path = dir.Path("a.flc");
    flictest::WriteFile(path, flictest::SimpleFlc(Pictures(2), 42));
    RunResult fromStdin = RunFlic(dir, {"info", "-"}, path);
    ASSERT_EQ(fromStdin.exitCode, 0) << fromStdin.err;
    EXPECT_NE(fromStdin.out.find("pages: 2\n"), std::string::npos) << fromStdin.out;
    EXPECT_NE(fromStdin.out.find("frame delay: 42 ms\n"), std::string::npos) << fromStdin.out;
    EXPECT_NE(fromStdin.out.find("format: FLC (134)\n"), std::string::npos) << fromStdin.out;
}

TEST(HostInfo, APipeIsReadLikeStandardInput) {
    TempDir dir;
    const std::string fifo = dir.Path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Bytes file = flictest::SimpleFlc(Pictures(3), 42);
    ASSERT_LT(file.size(), 65536u) << "the file must fit the pipe's buffer";
    // The writer waits until flic opens the FIFO to read it.
    std::thread writer([&] {
        // A reader that goes away early makes the write fail, not end the test.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        EXPECT_EQ(write(fd, file.data(), file.size()), ssize_t(file.size()));
        close(fd);
    });
    RunResult result = RunFlic(dir, {"info", fifo});
    // Lets a writer that flic never met go on, into the pipe's buffer.
    int drain = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (drain >= 0) close(drain);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("pages: 3\n"), std::string::npos) << result.out;
}

// Whether each line of `text` is a JSON object, when a Python is at hand to
// tell; true without one.
bool LinesAreJsonObjects(const TempDir& dir, const std::string& text) {
    if (access("/usr/bin/python3", X_OK) != 0) return true;
    flictest::WriteFile(dir.Path("lines.json"), Bytes(text.begin(), text.end()));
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

TEST(HostInfo, SeveralFilesInBlocksOrJsonLines) {
    TempDir dir;
    std::vector<std::string> paths = WritePictures(dir, Pictures(3));
    std::string flc = dir.Path("a.flc");
    ASSERT_EQ(RunFlic(dir, {"create", flc, paths[0], paths[1], paths[2], "--speed", "40",
                            "--stamp"})
                  .exitCode,
              0);
    // Two pages of 5/70 s: 142.86 ms.
    std::string fli = dir.Path("b.fli");
    Bytes fliBytes = flictest::SimpleFlc(Pictures(2, 8, 4), 5);
    fliBytes[4] = 0x11;
    flictest::WriteFile(fli, fliBytes);
    std::string text = dir.Path("notes.txt");
    flictest::WriteFile(text, Bytes(300, 'x'));
    const std::string flcSize = std::to_string(fs::file_size(flc));
    const std::string fliSize = std::to_string(fs::file_size(fli));

    RunResult blocks = RunFlic(dir, {"info", flc, fli});
    ASSERT_EQ(blocks.exitCode, 0) << blocks.err;
    size_t second = blocks.out.find("\n\nfile: " + fli + "\n");
    ASSERT_NE(second, std::string::npos) << blocks.out;
    EXPECT_EQ(blocks.out.rfind("file: " + flc + "\n", 0), 0u) << blocks.out;
    std::string first = blocks.out.substr(0, second + 1), last = blocks.out.substr(second + 2);
    using Lines = std::vector<std::string>;
    for (const std::string& line : Lines{"pages: 3\n", "frame delay: 40 ms\n", "duration: 120 ms\n",
                                         "file size: " + flcSize + " bytes\n", "stamp: yes\n"})
        EXPECT_NE(first.find(line), std::string::npos) << line << first;
    for (const std::string& line : Lines{"pages: 2\n", "frame delay: 71 ms\n", "duration: 143 ms\n",
                                         "file size: " + fliSize + " bytes\n", "stamp: no\n"})
        EXPECT_NE(last.find(line), std::string::npos) << line << last;

    // A file that cannot be read: an error object in its place, and exit 1.
    RunResult json = RunFlic(dir, {"info", "--json", flc, text, fli});
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_TRUE(IsOneLine(json.err)) << json.err;
    EXPECT_EQ(json.err.rfind("flic: " + text + ": -9: ", 0), 0u) << json.err;
    std::vector<std::string> lines;
    std::stringstream split(json.out);
    for (std::string line; std::getline(split, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << json.out;
    EXPECT_TRUE(LinesAreJsonObjects(dir, json.out)) << json.out;
    for (const std::string& field :
         Lines{"\"pages\": 3", "\"frameDelayMs\": 40", "\"durationMs\": 120",
               "\"fileBytes\": " + flcSize, "\"stamp\": true"})
        EXPECT_NE(lines[0].find(field), std::string::npos) << field << lines[0];
    EXPECT_EQ(lines[1], "{\"file\": \"" + text +
                            "\", \"code\": -9, \"message\": \"not an FLI or FLC file, or limits "
                            "exceeded\"}");
    for (const std::string& field :
         Lines{"\"durationMs\": 143", "\"fileBytes\": " + fliSize, "\"stamp\": false"})
        EXPECT_NE(lines[2].find(field), std::string::npos) << field << lines[2];
}

TEST(HostInfo, CutShortFileFailsWithReadCode) {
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
        EXPECT_EQ(result.out, "") << "nothing of a file that cannot be read";
        // JSON: the error object alone.
        RunResult json = RunFlic(dir, {"info", path, "--json"});
        EXPECT_EQ(json.exitCode, 1);
        EXPECT_EQ(json.out.rfind("{\"file\": \"" + path + "\", \"code\": -7, \"message\": ", 0), 0u)
            << json.out;
        EXPECT_TRUE(IsOneLine(json.out)) << json.out;
    }
}

// info walks the frame headers and loads every page: a file cut short,
// with a broken frame chain or with a page that does not decode is told,
// with the pages that can be read, and exit 1; what the module forgives is
// listed as a repair; a damaged stamp is a note.
TEST(HostInfo, TellsDamageRepairsAndADamagedStamp) {
    TempDir dir;
    std::vector<TestImage> pictures = Pictures(48, 8, 4);
    Bytes whole = flictest::SimpleFlc(pictures);
    std::vector<size_t> frames = FrameOffsets(whole);
    Bytes cut(whole.begin(), whole.begin() + long(frames[35] + 20));
    Bytes broken = flictest::SimpleFlc(Pictures(5, 8, 4));
    // Page 3's first subchunk claims the whole frame.
    size_t third = FrameOffsets(broken)[2];
    broken[third + 16] = broken[third];
    broken[third + 17] = broken[third + 1];
    flictest::HeaderFields fields;
    using flictest::Chunk;
    const TestImage& page = pictures[0];
    Bytes pagePalette = Chunk(4, flictest::FullPaletteBody(page.palette));
    Bytes pageImage = Chunk(15, flictest::ByteRunBody(page.pixels, 8, 4));
    // Page 2's palette packet claims five colours and holds two.
    Bytes shortPacket = {1, 0, 0, 5, 1, 2, 3, 4, 5, 6};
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
    depthZero.depth = 0;
    Bytes noDepth = flictest::Flic(depthZero, {flictest::Frame({pagePalette, pageImage})});
    flictest::HeaderFields wideFli;
    wideFli.magic = 0xAF11;
    wideFli.width = 321;
    wideFli.height = 2;
    Bytes wideRows(321 * 2, 7);
    Bytes wide = flictest::Flic(wideFli, {flictest::Frame({pagePalette, Chunk(16, wideRows)})});
    struct Case {
        const char* name;
        Bytes bytes;
        int exitCode;
        std::vector<std::string> lines;  // in the text block
        std::vector<std::string> fields; // in the JSON object
        std::string err;                 // after "flic: FILE: "; "" for none
    };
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
        EXPECT_EQ(text.err, test.err.empty() ? "" : "flic: " + file + ": " + test.err);
        RunResult json = RunFlic(dir, {"info", file, "--json"});
        EXPECT_EQ(json.exitCode, test.exitCode);
        EXPECT_TRUE(LinesAreJsonObjects(dir, json.out)) << json.out;
        for (const std::string& field : test.fields)
            EXPECT_NE(json.out.find(field), std::string::npos) << field << json.out;
    }
    // The pages that can be read export.
    flictest::WriteFile(dir.Path("cut.flc"), cut);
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
    for (TestImage& picture : pictures)
        for (uint8_t& colour : picture.palette) colour &= 0xFC; // 6-bit, as an FLI holds them
    auto fliPalette = [](const TestImage& picture) {
        Bytes sixBit;
        for (uint8_t colour : picture.palette) sixBit.push_back(uint8_t(colour >> 2));
        return Chunk(11, flictest::FullPaletteBody(sixBit));
    };
    auto flcPalette = [](const TestImage& picture) {
        return Chunk(4, flictest::FullPaletteBody(picture.palette));
    };
    auto resized = [](Bytes frame, size_t chunkAt, int change) {
        const uint32_t size = flictest::Get32(frame, chunkAt) + uint32_t(change);
        flictest::Set32(frame, chunkAt, size);
        return frame;
    };
    const size_t imageAt = 16 + 778; // frame header, palette chunk
    const Bytes fliFirst =
        Frame({fliPalette(pictures[0]), Chunk(15, flictest::ByteRunBody(pictures[0].pixels, 8, 4))});
    const Bytes fliCopy = Frame({fliPalette(pictures[1]), Chunk(16, pictures[1].pixels)});
    flictest::HeaderFields fli;
    fli.magic = 0xAF11;
    // The last line of a delta, then a bare zero word at the row below the image.
    Bytes delta = flictest::FullDeltaFlcBody(pictures[1].pixels, 8, 4);
    delta[0] += 1;
    flictest::Put16(delta, 0);
    Bytes loopBack = flictest::SimpleFlc(pictures);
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
         "DELTA_FLC bare zero word below the image at page 2"},
        {"loop-back frames past the count", loopBack,
         "9 frames follow page 2, the last page the header counts"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string file = dir.Path("slipped.flc");
        flictest::WriteFile(file, test.bytes);
        RunResult text = RunFlic(dir, {"info", file});
        EXPECT_EQ(text.exitCode, 0) << text.err;
        EXPECT_EQ(text.err, "");
        EXPECT_EQ(text.out.find("damage"), std::string::npos) << text.out;
        // The repairs are the block's last line.
        const size_t repairs = text.out.find("repairs: ");
        EXPECT_EQ(repairs == std::string::npos ? "" : text.out.substr(repairs),
                  test.repairs.empty() ? "" : "repairs: " + test.repairs + "\n");
        RunResult json = RunFlic(dir, {"info", file, "--json"});
        EXPECT_EQ(json.exitCode, 0);
        for (const std::string& field :
             {std::string("\"readablePages\": 2"), std::string("\"damage\": null"),
              "\"repairs\": [" + (test.repairs.empty() ? "" : "\"" + test.repairs + "\"") + "]"})
            EXPECT_NE(json.out.find(field), std::string::npos) << field << json.out;
        ExpectPages(dir, file, pictures, {0, 1});
    }
}

// Names reach standard output as they reach messages: control characters
// escaped in text, and JSON valid UTF-8 whatever the name's bytes, which
// then come as numbers too.
TEST(HostInfo, NamesAreEscapedInTextAndValidInJson) {
    TempDir dir;
    Bytes bytes = flictest::SimpleFlc(Pictures(1));
    std::string controlled = dir.Path("a\nb\x1b[2J.flc"), notUtf8 = dir.Path("c\xff\xc3(d.flc");
    flictest::WriteFile(controlled, bytes);
    flictest::WriteFile(notUtf8, bytes);
    RunResult text = RunFlic(dir, {"info", controlled});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out.rfind("file: " + dir.Path("a\\nb\\x1b[2J.flc") + "\n", 0), 0u) << text.out;
    RunResult json = RunFlic(dir, {"info", notUtf8, "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_TRUE(LinesAreJsonObjects(dir, json.out)) << json.out;
    EXPECT_NE(json.out.find("c\\ufffd\\ufffd(d.flc\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find(", 99, 255, 195, 40, 100, 46, 102, 108, 99]"), std::string::npos)
        << json.out;
    for (const char* field : {"\"palettized\": true", "\"animated\": true", "\"alpha\": false"})
        EXPECT_NE(json.out.find(field), std::string::npos) << field;
    // A file that cannot be read gives valid JSON too.
    std::string unreadable = dir.Path("e\xfe.flc");
    flictest::WriteFile(unreadable, Bytes(200, 'x'));
    RunResult failed = RunFlic(dir, {"info", unreadable, "--json"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(LinesAreJsonObjects(dir, failed.out)) << failed.out;
}

} // namespace
