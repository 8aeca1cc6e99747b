// Helpers of the tests that run the flic program (and the programs that
// check its output) as a user runs them: start, wait, capture, and the
// palette PNGs and raw pages they exchange, and the outside programs
// (Python with Pillow) that read what it writes.
#pragma once

#include <fcntl.h>
#include <png.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "flic/Format.h"
#include "support/TestSupport.h"

extern char** environ;

namespace hosttest {

using flictest::Bytes;
using flictest::TempDir;
using flictest::TestImage;

struct RunResult {
    int exitCode = -1;   // -1 when ended by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

inline std::string ReadText(const std::string& path) {
    Bytes bytes = flictest::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Starts the program `words[0]` with the arguments after it, standard input
// from `input` (or /dev/null), standard output and error into files of `dir`
// (into `standardError` or `standardOutput` instead when it is 0 or more, a
// terminal for one); a `fileSizeLimit` above 0 makes writes past that many
// bytes fail (as on a full disk).
inline pid_t StartProgram(const TempDir& dir, std::vector<std::string> words,
                          const std::string& input, const std::vector<std::string>& environment,
                          rlim_t fileSizeLimit = 0, int standardError = -1,
                          int standardOutput = -1) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // The test's own environment, without a module choice unless asked; a
    // variable in `environment` takes the place of the test's own.
    auto nameOf = [](std::string_view variable) { return variable.substr(0, variable.find('=')); };
    std::set<std::string_view> replaced{"FLIC_MODULE"};
    for (const std::string& variable : environment) replaced.insert(nameOf(variable));
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry)
        if (!replaced.count(nameOf(*entry))) variables.emplace_back(*entry);
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    std::string in = input.empty() ? "/dev/null" : input;
    std::string out = dir.Path(".stdout"), err = dir.Path(".stderr");
    pid_t pid = fork();
    if (pid == 0) {
        int fds[3] = {open(in.c_str(), O_RDONLY),
                      standardOutput >= 0
                          ? standardOutput
                          : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                      standardError >= 0 ? standardError
                                         : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)};
        for (int target = 0; target < 3; ++target)
            if (fds[target] < 0 || dup2(fds[target], target) < 0) _exit(125);
        // flic itself turns a write past the limit into a failed write.
        if (fileSizeLimit > 0) {
            rlimit limit{fileSizeLimit, fileSizeLimit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(126);
    }
    EXPECT_GT(pid, 0) << "cannot start " << words[0];
    return pid;
}

// Starts flic with `arguments`, as StartProgram does.
inline pid_t Start(const TempDir& dir, const std::vector<std::string>& arguments,
                   const std::string& input, const std::vector<std::string>& environment,
                   rlim_t fileSizeLimit = 0, int standardError = -1, int standardOutput = -1) {
    std::vector<std::string> words{FLIC_HOST_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return StartProgram(dir, words, input, environment, fileSizeLimit, standardError,
                        standardOutput);
}

// Starts flic as Start does, with standard error (or with `output`,
// standard output) on a new terminal whose other side is returned in
// `terminal` (-1 when none can be had).
inline pid_t StartOnTerminal(const TempDir& dir, const std::vector<std::string>& arguments,
                             int& terminal, bool output = false,
                             const std::vector<std::string>& environment = {}) {
    int programSide = -1;
    terminal = -1;
    if (openpty(&terminal, &programSide, nullptr, nullptr, nullptr) != 0) return -1;
    pid_t pid = output ? Start(dir, arguments, "", environment, 0, -1, programSide)
                       : Start(dir, arguments, "", environment, 0, programSide);
    close(programSide);
    return pid;
}

// Reads what the program shows on its terminal until `wanted` appears, or
// until the program and its side of the terminal are gone ("": to the end).
inline std::string ReadTerminal(int terminal, const std::string& wanted = "") {
    std::string shown;
    char block[4096];
    ssize_t got;
    // Reading ends with EIO once nobody holds the program's side any more.
    while ((wanted.empty() || shown.find(wanted) == std::string::npos) &&
           (got = read(terminal, block, sizeof block)) > 0)
        shown.append(block, size_t(got));
    return shown;
}

inline RunResult Finish(const TempDir& dir, pid_t pid) {
    RunResult result;
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return result;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = ReadText(dir.Path(".stdout"));
    result.err = ReadText(dir.Path(".stderr"));
    return result;
}

inline RunResult RunFlic(const TempDir& dir, const std::vector<std::string>& arguments,
                         const std::string& input = "",
                         const std::vector<std::string>& environment = {},
                         rlim_t fileSizeLimit = 0) {
    return Finish(dir, Start(dir, arguments, input, environment, fileSizeLimit));
}

// A program on the search path, or "" when there is none.
inline std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && access((folder + "/" + name).c_str(), X_OK) == 0)
            return folder + "/" + name;
    return "";
}

// The system's Python first: a Python of the user's own may lack Pillow.
inline std::string PythonWithPillow(const TempDir& dir) {
    for (const std::string& python : {std::string("/usr/bin/python3"), FindProgram("python3")}) {
        if (python.empty() || access(python.c_str(), X_OK) != 0) continue;
        RunResult probe = Finish(dir, StartProgram(dir, {python, "-c", "import PIL"}, "", {}));
        if (probe.exitCode == 0) return python;
    }
    return "";
}

// What every script RunPython runs can call: raw_pages(path, width, height),
// the pages of flic decode output as (indices, palette) pairs of bytes.
constexpr const char* kRawPagesPython = R"(
def raw_pages(path, width, height):
    pixels = width * height
    pages = []
    with open(path, 'rb') as data:
        while True:
            page = data.read(pixels + 768)
            if len(page) < pixels + 768:
                return pages
            pages.append((page[:pixels], page[pixels:]))
)";

// Runs the Python `script`, after kRawPagesPython, with `arguments` in `dir`.
inline RunResult RunPython(const TempDir& dir, const std::string& python,
                           const std::string& script, const std::vector<std::string>& arguments) {
    std::vector<std::string> words{python, "-c", kRawPagesPython + script};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return Finish(dir, StartProgram(dir, words, "", {}));
}

inline bool IsOneLine(const std::string& text) {
    return !text.empty() && text.back() == '\n' && std::count(text.begin(), text.end(), '\n') == 1;
}

// The names in a folder, without the captured output files.
inline std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name != ".stdout" && name != ".stderr") names.insert(name);
    }
    return names;
}

// Runs flic with `arguments` ("IN" standing for the file, "OUT" for `output`
// in a fresh folder) on each file of the hostile sample folder. A run that
// fails must fail cleanly: exit 1, one line, nothing left in the folder; a
// run that succeeds is handed to `succeeded`. False when there are no
// samples.
inline bool RunOnHostileSamples(
    const std::vector<std::string>& arguments, const std::string& output,
    const std::function<void(const std::string& path, const TempDir& dir)>& succeeded) {
    std::string samples = flictest::SamplesDir();
    if (samples.empty()) return false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(samples + "/hostile")) {
        if (!entry.is_regular_file()) continue;
        std::string path = entry.path().string();
        SCOPED_TRACE(path);
        TempDir dir;
        std::vector<std::string> words;
        for (const std::string& word : arguments)
            words.push_back(word == "IN" ? path : word == "OUT" ? dir.Path(output) : word);
        RunResult result = Finish(dir, Start(dir, words, "", {}));
        EXPECT_EQ(result.signal, 0);
        if (result.exitCode == 0) {
            succeeded(path, dir);
            continue;
        }
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(IsOneLine(result.err)) << result.err;
        EXPECT_TRUE(Listing(dir.Root()).empty()) << "an output or temporary file was left";
    }
    return true;
}

// A palette PNG through libpng's simplified writer, which picks the bit depth
// from the number of entries (1, 2, 4 or 8 bits).
inline void WritePalettePng(const std::string& path, const TestImage& image, int entries = 256) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_RGB_COLORMAP;
    png.colormap_entries = png_uint_32(entries);
    ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), image.width,
                                        image.palette.data()))
        << png.message;
}

// A PNG as stored, through libpng's own reader: its header, palette (PLTE),
// palette alpha (tRNS) and, for palette PNGs, the indices, a byte each
// whatever the bit depth.
struct PngContents {
    bool read = false;
    int width = 0;
    int height = 0;
    int colourType = -1;
    int bitDepth = 0;
    int paletteEntries = 0;
    int alphaEntries = 0;
    Bytes pixels;  // top row first
    Bytes palette; // entries × red, green, blue
};

// Reads the open `file` into `contents`, which are the caller's, so that
// nothing set after setjmp is lost when libpng jumps back; false when
// libpng fails.
inline bool ReadPngContents(png_structp png, png_infop info, FILE* file,
                            PngContents& contents) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_read_info(png, info);
    contents.width = int(png_get_image_width(png, info));
    contents.height = int(png_get_image_height(png, info));
    contents.colourType = png_get_color_type(png, info);
    contents.bitDepth = png_get_bit_depth(png, info);
    png_colorp colours = nullptr;
    if (png_get_PLTE(png, info, &colours, &contents.paletteEntries) == PNG_INFO_PLTE)
        for (int c = 0; c < contents.paletteEntries; ++c)
            contents.palette.insert(contents.palette.end(),
                                    {colours[c].red, colours[c].green, colours[c].blue});
    png_bytep alpha = nullptr;
    png_get_tRNS(png, info, &alpha, &contents.alphaEntries, nullptr);
    if (contents.colourType != PNG_COLOR_TYPE_PALETTE) return true;
    png_set_packing(png); // 1, 2 and 4 bits a pixel become a byte each
    contents.pixels.resize(size_t(contents.width) * size_t(contents.height));
    std::vector<png_bytep> rows;
    for (int y = 0; y < contents.height; ++y)
        rows.push_back(contents.pixels.data() + size_t(y) * size_t(contents.width));
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    return true;
}

inline PngContents ReadPalettePng(const std::string& path) {
    PngContents contents;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return contents;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    contents.read = info && ReadPngContents(png, info, file, contents);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return contents;
}

// A PNG's pixels as red, green, blue (and alpha) through libpng, which
// checks every chunk's CRC; empty when it cannot be read.
inline Bytes PngPixels(const std::string& path, bool alpha = false) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return {};
    png.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    Bytes pixels(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) return {};
    return pixels;
}

// A picture's pixels as red, green, blue.
inline Bytes Colours(const TestImage& image) {
    Bytes rgb;
    for (uint8_t index : image.pixels)
        rgb.insert(rgb.end(), image.palette.begin() + 3 * index,
                   image.palette.begin() + 3 * index + 3);
    return rgb;
}

// A PNG of red, green, blue and alpha samples, `width` x `height`.
inline void WriteRgbaPng(const std::string& path, int width, int height, const Bytes& samples) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(width);
    png.height = png_uint_32(height);
    png.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, samples.data(), 0, nullptr))
        << png.message;
}

// Pictures whose pages differ from each other everywhere.
inline std::vector<TestImage> Pictures(int count, int width = 37, int height = 23) {
    std::vector<TestImage> pictures;
    for (int i = 0; i < count; ++i)
        pictures.push_back(flictest::PatternImage(width, height, 7u + 5u * i));
    return pictures;
}

// Where each frame of a FLIC file starts, as its header counts them.
inline std::vector<size_t> FrameOffsets(const Bytes& file) {
    std::vector<size_t> offsets;
    size_t at = 128;
    for (uint16_t frame = 0; frame < flictest::Get16(file, 6) && at + 16 <= file.size(); ++frame) {
        offsets.push_back(at);
        at += flictest::Get32(file, at);
    }
    return offsets;
}

// The delay between pages that a FLIC file's header records (its speed
// field): milliseconds in an FLC file, 1/70 s in an FLI file.
inline uint32_t SpeedField(const Bytes& file) {
    return flictest::Get32(file, offsetof(FlicHeader, speed));
}

// A file that SimpleFlc made, with page `page`'s image a DELTA_FLC chunk of
// one line whose first word is of no kind the format knows: the module
// refuses that page with -9, and so every page after it.
inline Bytes WithUndecodablePage(Bytes file, int page) {
    // The frame header, then the full palette chunk (6 + 2 + 2 + 768 bytes).
    const size_t image = FrameOffsets(file)[size_t(page - 1)] + 16 + 778;
    file[image + 4] = 7; // DELTA_FLC
    file[image + 5] = 0;
    file[image + 6] = 1; // one line
    file[image + 7] = 0;
    file[image + 8] = 0x01;
    file[image + 9] = 0x40;
    return file;
}

// Writes the pictures into `dir` as pic-N.png (STEM-N.png) and returns
// their paths.
inline std::vector<std::string> WritePictures(const TempDir& dir,
                                              const std::vector<TestImage>& pictures,
                                              const std::string& stem = "pic") {
    std::vector<std::string> paths;
    for (size_t i = 0; i < pictures.size(); ++i) {
        paths.push_back(dir.Path(stem + "-" + std::to_string(i) + ".png"));
        WritePalettePng(paths.back(), pictures[i]);
    }
    return paths;
}

// One page of `flic decode` output.
struct RawPage {
    Bytes pixels;
    Bytes palette;
};

inline std::vector<RawPage> SplitPages(const std::string& raw, int width, int height) {
    size_t pixels = size_t(width) * size_t(height), page = pixels + 768;
    std::vector<RawPage> pages;
    EXPECT_EQ(raw.size() % page, 0u) << "raw output is not a whole number of pages";
    for (size_t at = 0; at + page <= raw.size(); at += page) {
        RawPage out;
        out.pixels.assign(raw.begin() + long(at), raw.begin() + long(at + pixels));
        out.palette.assign(raw.begin() + long(at + pixels), raw.begin() + long(at + page));
        pages.push_back(std::move(out));
    }
    return pages;
}

// A FLIC file for Pillow to read: its path, how many frames to read and
// their size.
struct PillowFile {
    std::string path;
    size_t pages;
    int width;
    int height;
};

// The first pages of each file as Pillow shows them, its indices and its
// palette, in one run of `python` (PythonWithPillow: Python takes longer to
// start than to read a small file). Pillow shows every page in page 1's
// palette: it passes over the palette chunks of later frames. A file that
// Pillow cannot read fails the test.
inline std::vector<std::vector<RawPage>> PillowPages(const TempDir& dir, const std::string& python,
                                                     const std::vector<PillowFile>& files) {
    // Writes, beside each file, FILE.pillow: the frames one after another,
    // each its indices, then 768 bytes of palette.
    static constexpr const char* kScript = R"(
import sys
from PIL import Image
for path, count in zip(sys.argv[1::2], map(int, sys.argv[2::2])):
    image = Image.open(path)
    with open(path + '.pillow', 'wb') as out:
        for frame in range(count):
            image.seek(frame)
            out.write(image.tobytes() + bytes((image.getpalette() + [0] * 768)[:768]))
)";
    std::vector<std::string> words{python, "-c", kScript};
    for (const PillowFile& file : files) {
        words.push_back(file.path);
        words.push_back(std::to_string(file.pages));
    }
    std::vector<std::vector<RawPage>> shown;
    const RunResult run = Finish(dir, StartProgram(dir, words, "", {}));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    if (run.exitCode != 0) return shown;
    for (const PillowFile& file : files) {
        shown.push_back(SplitPages(ReadText(file.path + ".pillow"), file.width, file.height));
        EXPECT_EQ(shown.back().size(), file.pages) << "Pillow, " << file.path;
    }
    return shown;
}

// The picture each page of `file` shows, as its index in `pictures` (-1 for
// none of them), read through flic decode; empty when decoding fails.
inline std::vector<int> PageSequence(const TempDir& dir, const std::string& file,
                                     const std::vector<TestImage>& pictures) {
    RunResult decoded = RunFlic(dir, {"decode", file});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    std::vector<int> sequence;
    if (decoded.exitCode != 0) return sequence;
    for (const RawPage& page : SplitPages(decoded.out, pictures[0].width, pictures[0].height)) {
        auto same = [&](const TestImage& picture) {
            return picture.pixels == page.pixels && picture.palette == page.palette;
        };
        auto found = std::find_if(pictures.begin(), pictures.end(), same);
        sequence.push_back(found == pictures.end() ? -1 : int(found - pictures.begin()));
    }
    return sequence;
}

// Expects the pages of `file` to show `pictures` in the order `sequence`
// gives by index (-1 for a page that shows none of them).
inline void ExpectPages(const TempDir& dir, const std::string& file,
                        const std::vector<TestImage>& pictures, const std::vector<int>& sequence) {
    EXPECT_EQ(PageSequence(dir, file, pictures), sequence);
}

// The pages of `file`, of `width` x `height` pixels, as flic decode gives
// them.
inline std::vector<RawPage> DecodedPages(const TempDir& dir, const std::string& file, int width,
                                         int height) {
    RunResult decoded = RunFlic(dir, {"decode", file});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    return SplitPages(decoded.out, width, height);
}

} // namespace hosttest
