// Creating files page by page as `flic create` does: every page read from
// a palette PNG and saved through the host's save code, with the compact
// encoding the host asks for.
//
//   create_bench [--benchmark_filter=...]
//
// OnePage saves a page as a new file; AppendedPage appends a page to a file
// that grows with every iteration, so its time per page must stay flat;
// Create makes a file of N pages from scratch, so that the time for 4,000
// pages against 1,000 (or 2,000 HD pages against 500) shows how it grows;
// with jobs above 1 the module encodes on that many threads.
// The pages are drawn as the animations FLIC files hold: a still background
// of rectangles and twelve balls that move a little from page to page; the
// "sample" cases take the pages of ../shared/samples/a.fli instead (a real
// 320 x 200 animation), when the folder is there, and width -1 the 200
// frames of 1280 x 720 that ../shared/bench/make-frames.py draws.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "flic/ModuleBridge/SaveHost.h"
#include "flic/Outputs/PngOutput.h"
#include "flic/Pictures/PngInput.h"
#include "support/FlicBuilder.h"

namespace {

constexpr int kDistinctPages = 50;

uint32_t NextRandom(uint32_t& state) {
    state = state * 1103515245u + 12345u;
    return state >> 8;
}

PaletteImage DrawPage(int width, int height, int page) {
    PaletteImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(size_t(width) * size_t(height), 0);
    for (int i = 0; i < 256; ++i) {
        image.palette[size_t(3 * i)] = uint8_t(i * 7);
        image.palette[size_t(3 * i + 1)] = uint8_t(i * 13);
        image.palette[size_t(3 * i + 2)] = uint8_t(i * 29);
    }
    auto fill = [&](int x0, int y0, int x1, int y1, auto inside, uint8_t colour) {
        for (int y = std::max(y0, 0); y < std::min(y1, height); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, width); ++x)
                if (inside(x, y)) image.pixels[size_t(y) * size_t(width) + size_t(x)] = colour;
    };
    uint32_t random = 7;
    const int scale = width / 320;
    for (int r = 0; r < 400; ++r) {
        const int x = int(NextRandom(random) % uint32_t(width));
        const int y = int(NextRandom(random) % uint32_t(height));
        const int w = int(10 + NextRandom(random) % 110) * scale / 4 + 2;
        const int h = int(10 + NextRandom(random) % 70) * scale / 4 + 2;
        fill(x, y, x + w, y + h, [](int, int) { return true; }, uint8_t(NextRandom(random)));
    }
    const double t = double(page % 200) / 200.0 * 2.0 * M_PI;
    const int radius = 10 * scale;
    for (int b = 0; b < 12; ++b) {
        const int cx = int(width / 2 + width * 0.31 * std::cos(t * (b % 3 + 1) + b));
        const int cy = int(height / 2 + height * 0.35 * std::sin(t * (b % 2 + 1) + b * 2));
        fill(cx - radius, cy - radius, cx + radius + 1, cy + radius + 1,
             [&](int x, int y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius; },
             uint8_t((b * 20 + page) % 256));
    }
    return image;
}

// The pages of one size as PNG files, drawn once.
const std::vector<std::string>& PagePngs(int width, int height) {
    static flictest::TempDir folder;
    static std::map<std::pair<int, int>, std::vector<std::string>> made;
    std::vector<std::string>& paths = made[{width, height}];
    for (int page = int(paths.size()); page < kDistinctPages; ++page) {
        const PaletteImage image = DrawPage(width, height, page);
        paths.push_back(folder.Path(std::to_string(width) + "-" + std::to_string(page) + ".png"));
        std::string error;
        if (!WritePalettePng(paths.back(), width, height, image.pixels.data(),
                             image.palette.data(), 256, error, -1, PngPalette::kAsGiven))
            std::fprintf(stderr, "create_bench: %s\n", error.c_str());
    }
    return paths;
}

// The pages of a.fli as PNG files, decoded by the module; empty without
// the samples.
struct Decoded {
    std::vector<uint8_t> pixels;
    int32_t width = 0;
};

int32_t TakeRow(void* context, BitmapRecord*, const uint8_t* row, uint32_t, int32_t number,
                int32_t, void*) {
    auto* decoded = static_cast<Decoded*>(context);
    std::copy(row, row + decoded->width,
              decoded->pixels.begin() + long(number) * decoded->width);
    return 1;
}

const std::vector<std::string>& SamplePngs() {
    static flictest::TempDir folder;
    static std::vector<std::string> paths;
    const std::string samples = flictest::SamplesDir();
    if (!paths.empty() || samples.empty()) return paths;
    const std::string source = samples + "/a.fli";
    const int32_t handle = kernFileOpen(source.c_str(), kKernOpenRead, kKernPermitRead);
    if (handle < 0) return paths;
    FileInfo info{};
    FilterData data{};
    LoadOptions options{1, 0};
    InfoRequest infoRequest{handle, &info, &data, &options};
    const int32_t opened = fltInfo(&infoRequest);
    kernFileClose(handle);
    Decoded decoded;
    decoded.width = info.width;
    decoded.pixels.resize(size_t(info.width) * size_t(info.height));
    BitmapRecord bitmap{};
    bitmap.recordSize = sizeof bitmap;
    for (int32_t page = 1; opened == kFltSuccess && page <= info.totalPages; ++page) {
        options.requestedPage = page;
        LoadRequest load{source.c_str(), &bitmap, TakeRow, nullptr, &decoded, &data, &options};
        if (fltLoad(&load) != kFltSuccess) break;
        uint8_t palette[768];
        for (int c = 0; c < 256; ++c)
            for (int k = 0; k < 3; ++k) palette[3 * c + k] = bitmap.palette[c][2 - k];
        paths.push_back(folder.Path("a-" + std::to_string(page) + ".png"));
        std::string error;
        WritePalettePng(paths.back(), info.width, info.height, decoded.pixels.data(), palette, 256,
                        error, -1, PngPalette::kAsGiven);
    }
    if (data.decodeState) fltFreeData(data.decodeState, nullptr);
    return paths;
}

// The 200 HD frames that ../shared/bench/make-frames.py draws (those of
// samples/bench/hd.flc), made once with Pillow; empty without the script
// or Pillow.
const std::vector<std::string>& FramesScriptPngs() {
    static flictest::TempDir folder;
    static std::vector<std::string> paths;
    const std::string samples = flictest::SamplesDir();
    if (!paths.empty() || samples.empty()) return paths;
    const std::string command = "/usr/bin/python3 '" + samples + "/../bench/make-frames.py' '" +
                                folder.Path("hd") + "' > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return paths;
    for (int frame = 0; frame < 200; ++frame) {
        char name[16];
        std::snprintf(name, sizeof name, "/f%03d.png", frame);
        paths.push_back(folder.Path("hd") + name);
    }
    return paths;
}

// Width 0 names the sample pages, width -1 the frames of make-frames.py.
const std::vector<std::string>& Pngs(benchmark::State& state) {
    if (state.range(0) == 0) return SamplePngs();
    if (state.range(0) == -1) return FramesScriptPngs();
    return PagePngs(int(state.range(0)), int(state.range(1)));
}

// The exports linked in, filled once: the remembered saves of a run hold
// on to it.
const FilterModule& LinkedModule() {
    static const FilterModule module = [] {
        FilterModule linked;
        linked.info = fltInfo;
        linked.load = fltLoad;
        linked.save = fltSave;
        linked.getStamp = fltGetStamp;
        linked.deletePage = fltDeletePage;
        linked.freeData = fltFreeData;
        return linked;
    }();
    return module;
}

// Reads the page's PNG and saves it: page 1 of a new file, or appended;
// through `remember` when a run of saves into the file shares it, as
// `flic create` does.
bool SavePng(const std::string& png, const std::string& path, bool append,
             FilterData* remember = nullptr, KernWorkers* workers = nullptr) {
    PaletteImage image;
    std::string error;
    if (!ReadPng(png, image, error)) return false;
    SaveParameters parameters;
    parameters.requestFlags = append ? uint32_t(kSaveFlagAppend) : 0u;
    parameters.page = append ? 2 : 1;
    parameters.frameDelayMs = 70;
    parameters.remember = remember;
    parameters.workers = workers;
    return SavePage(LinkedModule(), path, image, parameters) == kFltSuccess;
}

void OnePage(benchmark::State& state) {
    const std::vector<std::string>& pngs = Pngs(state);
    if (pngs.empty()) return state.SkipWithError("no sample folder");
    const flictest::TempDir folder;
    const std::string path = folder.Path("one.flc");
    size_t page = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(path.c_str());
        state.ResumeTiming();
        if (!SavePng(pngs[page++ % pngs.size()], path, false)) state.SkipWithError("save failed");
    }
    state.counters["pages_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void AppendedPage(benchmark::State& state) {
    const std::vector<std::string>& pngs = Pngs(state);
    if (pngs.empty()) return state.SkipWithError("no sample folder");
    const flictest::TempDir folder;
    const std::string path = folder.Path("growing.flc");
    RememberedSaves remembered(LinkedModule());
    if (!SavePng(pngs[0], path, false)) state.SkipWithError("first page failed");
    size_t page = 1;
    for (auto _ : state) {
        // Up to the module's 4,000 pages, then a fresh file.
        if (page % 3999 == 0) {
            state.PauseTiming();
            SavePng(pngs[0], path, false);
            state.ResumeTiming();
        }
        if (!SavePng(pngs[page++ % pngs.size()], path, true, remembered.get()))
            state.SkipWithError("append failed");
    }
    state.counters["pages_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void Create(benchmark::State& state) {
    const int pages = int(state.range(2));
    const unsigned jobs = unsigned(state.range(3));
    const std::vector<std::string>& pngs = Pngs(state);
    if (pngs.empty()) return state.SkipWithError("no sample folder");
    const flictest::TempDir folder;
    const std::string path = folder.Path("created.flc");
    for (auto _ : state) {
        RememberedSaves remembered(LinkedModule(), jobs);
        for (int page = 0; page < pages; ++page)
            if (!SavePng(pngs[size_t(page) % pngs.size()], path, page > 0, remembered.get(),
                         remembered.workers())) {
                state.SkipWithError("save failed");
                break;
            }
    }
    state.counters["file_bytes"] = double(flictest::ReadFile(path).size());
    state.counters["pages_per_s"] =
        benchmark::Counter(double(state.iterations()) * pages, benchmark::Counter::kIsRate);
}

BENCHMARK(OnePage)->ArgNames({"width", "height"})->Args({0, 0})->Args({320, 200})
    ->Args({1280, 720})->Unit(benchmark::kMillisecond);
BENCHMARK(AppendedPage)->ArgNames({"width", "height"})->Args({0, 0})->Args({320, 200})
    ->Args({1280, 720})->Unit(benchmark::kMillisecond);
BENCHMARK(Create)
    ->ArgNames({"width", "height", "pages", "jobs"})
    ->Args({0, 0, 300, 1})
    ->Args({0, 0, 1000, 1})
    ->Args({0, 0, 1200, 1})
    ->Args({0, 0, 4000, 1})
    ->Args({-1, 0, 200, 1})
    ->Args({-1, 0, 200, 8})
    ->Args({320, 200, 1000, 1})
    ->Args({320, 200, 4000, 1})
    ->Args({1280, 720, 500, 1})
    ->Args({1280, 720, 500, 8})
    ->Args({1280, 720, 2000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
