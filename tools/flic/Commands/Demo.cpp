// flic demo: makes a sample animation, edits it, reads it back and exports
// it. Every step but the check of the pages is a command as a user runs it,
// from an invocation built here, on pictures drawn into unnamed temporary
// files that nothing outlives.
#include "flic/Commands/Demo.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "flic/Commands/Create.h"
#include "flic/Commands/Delete.h"
#include "flic/Commands/Export.h"
#include "flic/Commands/Gif.h"
#include "flic/Commands/Info.h"
#include "flic/Commands/Insert.h"
#include "flic/Commands/Replace.h"
#include "flic/Commands/Stamp.h"
#include "flic/FileSafety/SafeEdit.h"
#include "flic/ModuleBridge/LoadHost.h"
#include "flic/Outputs/PngOutput.h"
#include "flic/Support/Progress.h"
#include "flic/Support/Report.h"
#include "flic/Support/Text.h"

namespace {

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 200;
constexpr int32_t kPages = 48;

// Palette ranges: a sky gradient, the shades of the ball and of the square.
constexpr int kSkyColours = 128;
constexpr int kBallFirst = 128;
constexpr int kSquareFirst = 192;
constexpr int kShades = 64;

enum class Shape { kBall, kSquare };

struct Scene {
    int32_t page;         // 0-based position along the path
    Shape shape;
    bool invertedSky;
};

uint8_t Mix(int from, int to, int step, int steps) {
    return uint8_t(from + (to - from) * step / (steps - 1));
}

std::vector<uint8_t> DemoPalette() {
    std::vector<uint8_t> palette(768, 0);
    for (int i = 0; i < kSkyColours; ++i) {
        palette[3 * i] = Mix(16, 250, i, kSkyColours);
        palette[3 * i + 1] = Mix(24, 160, i, kSkyColours);
        palette[3 * i + 2] = Mix(90, 70, i, kSkyColours);
    }
    for (int i = 0; i < kShades; ++i) {
        int ball = 3 * (kBallFirst + i), square = 3 * (kSquareFirst + i);
        palette[ball] = Mix(255, 120, i, kShades);
        palette[ball + 1] = Mix(250, 10, i, kShades);
        palette[ball + 2] = Mix(200, 20, i, kShades);
        palette[square] = Mix(200, 10, i, kShades);
        palette[square + 1] = Mix(255, 90, i, kShades);
        palette[square + 2] = Mix(200, 40, i, kShades);
    }
    return palette;
}

// A shape moving along a looping path over a gradient sky.
PaletteImage DrawScene(const Scene& scene) {
    PaletteImage image;
    image.width = kWidth;
    image.height = kHeight;
    image.palette = DemoPalette();
    image.pixels.resize(size_t(kWidth) * kHeight);
    double angle = 2 * std::numbers::pi * scene.page / kPages;
    double centreX = 160 + 120 * std::sin(angle);
    double centreY = 100 + 60 * std::sin(2 * angle + std::numbers::pi / 4);
    constexpr double kRadius = 24;
    for (int32_t y = 0; y < kHeight; ++y) {
        int sky = (y * (kSkyColours - 1)) / (kHeight - 1);
        if (scene.invertedSky) sky = kSkyColours - 1 - sky;
        for (int32_t x = 0; x < kWidth; ++x) {
            double dx = x - centreX, dy = y - centreY;
            bool inside = scene.shape == Shape::kBall
                              ? dx * dx + dy * dy <= kRadius * kRadius
                              : std::fabs(dx) <= kRadius * 0.9 && std::fabs(dy) <= kRadius * 0.9;
            uint8_t value = uint8_t(sky);
            if (inside) {
                // Shade by the distance from a highlight up and to the left.
                double hx = dx + kRadius / 3, hy = dy + kRadius / 3;
                int shade = std::min(kShades - 1,
                                     int(std::sqrt(hx * hx + hy * hy) * kShades / (1.5 * kRadius)));
                value = uint8_t((scene.shape == Shape::kBall ? kBallFirst : kSquareFirst) + shade);
            }
            image.pixels[size_t(y) * kWidth + size_t(x)] = value;
        }
    }
    return image;
}

// A line of the demonstration's account on standard output; nothing under
// -q. A printf-like function, so that compilers check every format.
__attribute__((format(printf, 1, 2))) void Say(const char* format, ...) {
    if (Progress::Quiet()) return;
    va_list values;
    va_start(values, format);
    std::vprintf(format, values);
    va_end(values);
}

// Draws `scene` as a palette PNG into a new unnamed file in the temporary
// folder, kept in `pictures`; returns its name, or "" with the reason in
// `error`.
std::string DrawPicture(const Scene& scene, std::vector<std::unique_ptr<TempFile>>& pictures,
                        std::string& error) {
    auto file = std::make_unique<TempFile>();
    const PaletteImage image = DrawScene(scene);
    if (!file->Create(TempDirectory(), "flic-demo-", 0600, error) ||
        !WritePalettePng(file->path(), image.width, image.height, image.pixels.data(),
                         image.palette.data(), 256, error))
        return "";
    pictures.push_back(std::move(file));
    return pictures.back()->path();
}

// An invocation of `command` with `arguments`, every option as it is when
// not given.
Invocation Invoke(const char* command, std::vector<std::string> arguments) {
    Invocation invocation;
    invocation.command = command;
    invocation.arguments = std::move(arguments);
    return invocation;
}

} // namespace

int RunDemo(const FilterModule& module, const Invocation& invocation) {
    std::string directory = invocation.arguments.empty() ? "flic-demo" : invocation.arguments[0];
    std::error_code failed;
    std::filesystem::create_directories(directory, failed);
    if (failed) return ReportError(directory, failed.message());
    const std::filesystem::path folder(directory);
    const std::string path = (folder / "demo.flc").string();
    const std::string shownPath = PrintableName(path);
    std::vector<std::unique_ptr<TempFile>> pictures;
    std::string error;

    // The pages the file should hold, kept in step with every edit.
    std::vector<Scene> expected;
    for (int32_t p = 0; p < kPages; ++p) expected.push_back({p, Shape::kBall, false});

    // flic create demo.flc PAGE-1 ... PAGE-48 --stamp --force
    Invocation create = Invoke("create", {path});
    for (const Scene& scene : expected) {
        create.arguments.push_back(DrawPicture(scene, pictures, error));
        if (create.arguments.back().empty()) return ReportError(path, error);
    }
    create.stamp = true;
    create.force = true;
    if (int status = RunCreate(module, create)) return status;
    Say("created %s: %d pages of %d x %d with a postage stamp, %u ms apart\n", shownPath.c_str(),
        kPages, kWidth, kHeight, kDefaultSpeedMs);

    // flic insert demo.flc 13 FLASH
    const Scene flash{12, Shape::kBall, true};
    Invocation insert = Invoke("insert", {path, "13", DrawPicture(flash, pictures, error)});
    if (insert.arguments[2].empty()) return ReportError(path, error);
    insert.page = 13;
    if (int status = RunInsert(module, insert)) return status;
    expected.insert(expected.begin() + 12, flash);
    Say("inserted page 13 (the sky turned over)\n");

    // flic replace demo.flc 25 SQUARE
    const Scene square{expected[24].page, Shape::kSquare, false};
    Invocation replace = Invoke("replace", {path, "25", DrawPicture(square, pictures, error)});
    if (replace.arguments[2].empty()) return ReportError(path, error);
    replace.page = 25;
    if (int status = RunReplace(module, replace)) return status;
    expected[24] = square;
    Say("replaced page 25 (a square for the ball)\n");

    // flic delete demo.flc 37
    Invocation remove = Invoke("delete", {path, "37"});
    remove.page = 37;
    if (int status = RunDelete(module, remove)) return status;
    expected.erase(expected.begin() + 36);
    Say("deleted page 37\n");

    {
        FlicReader reader(module, path);
        int32_t opened = reader.Open();
        if (opened != kFltSuccess) return ReportResult(path, opened);
        if (reader.info().totalPages != int32_t(expected.size()))
            return ReportError(path, "holds " + std::to_string(reader.info().totalPages) +
                                         " pages, not " + std::to_string(expected.size()));
        Page page;
        for (size_t p = 0; p < expected.size(); ++p) {
            int32_t loaded = reader.Load(int32_t(p + 1), page);
            if (loaded != kFltSuccess)
                return ReportResult(path, loaded, PageNote(int32_t(p + 1)));
            PaletteImage want = DrawScene(expected[p]);
            if (page.pixels != want.pixels || page.palette != want.palette)
                return ReportError(path, "page " + std::to_string(p + 1) +
                                             " differs from what was saved");
        }
    }
    Say("read back %zu pages: every page as saved\n", expected.size());

    // flic export demo.flc DIR/pages, flic stamp demo.flc DIR/stamp.png
    const std::string pagesDirectory = (folder / "pages").string();
    if (int status = RunExport(module, Invoke("export", {path, pagesDirectory}))) return status;
    const std::string stampPath = (folder / "stamp.png").string();
    if (int status = RunStamp(module, Invoke("stamp", {path, stampPath}))) return status;
    Say("exported %s/page-0001.png ... page-%04zu.png and %s\n",
        PrintableName(pagesDirectory).c_str(), expected.size(), PrintableName(stampPath).c_str());

    // flic gif demo.flc DIR/demo.gif
    const std::string gifPath = (folder / "demo.gif").string();
    if (int status = RunGif(module, Invoke("gif", {path, gifPath}))) return status;
    Say("wrote %s: the animation as a GIF\n\n", PrintableName(gifPath).c_str());
    // flic info demo.flc
    return Progress::Quiet() ? kExitSuccess : RunInfo(module, Invoke("info", {path}));
}
