// Encoding speed of the byte-run and word-delta line encoders on typical and
// worst-case rows, of the compact frame's image chunk (chosen by bounds,
// and by building every candidate as before the bounds), and the size of a
// saved first page against its pixels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "FlicTool/Encoders.h"
#include "kern/Kernel.h"
#include "support/FlicBuilder.h"

namespace {

using flictest::Bytes;

// A xorshift step that writes the new value back through the reference. The state must start
// nonzero, because zero maps to zero for good. Every seed in use is a constant or computed, so the
// benchmark inputs repeat from run to run.
uint32_t NextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// A row of a photograph-like palette picture: smooth shading in bands of
// a few pixels, with one pixel in eight dithered.
Bytes SmoothRow(size_t width, uint32_t seed) {
    Bytes row(width);
    // Adding 1 gives seed 0, which SaveFirstPageFile passes for its top rows, a nonzero state.
    uint32_t state = seed * 2654435761u + 1u;
    for (size_t x = 0; x < width; ++x) {
        // The shade stays within 68 to 188, so the dithered shade + 1 cannot wrap. It changes by
        // at most 0.3 a pixel (60 / 200), which is what makes the bands a few pixels long.
        uint8_t shade = uint8_t(128 + 60 * std::sin(double(x) / 200.0 + seed));
        row[x] = NextRandom(state) % 8 == 0 ? uint8_t(shade + 1) : shade;
    }
    return row;
}

// The worst case for both encoders: no two neighbours alike.
Bytes AlternatingRow(size_t width, uint8_t phase) {
    Bytes row(width);
    for (size_t x = 0; x < width; ++x) row[x] = uint8_t((x + phase) & 1 ? 0xAA : 0x55);
    return row;
}

// The values double as the benchmarks' second argument, shown as "worst" in the run's name.
enum RowKind { kTypical = 0, kWorst = 1 };

void EncodeByteRun(benchmark::State& state) {
    const size_t width = size_t(state.range(0));
    const Bytes row = state.range(1) == kTypical ? SmoothRow(width, 1) : AlternatingRow(width, 0);
    // Room for one leading byte and two bytes for each pixel: 641 bytes at width 320.
    Bytes line(1 + 2 * width);
    int32_t length = 0;
    for (auto _ : state) {
        EncodeByteRunLine(line.data(), row.data(), int32_t(width), &length);
        benchmark::DoNotOptimize(line.data());
    }
    // Speed is counted in source pixels, not encoded bytes, so typical and worst rows can be
    // compared directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(width));
    state.counters["line_bytes"] = double(length);
}

void EncodeDelta(benchmark::State& state) {
    const size_t width = size_t(state.range(0));
    Bytes reference, target;
    if (state.range(1) == kTypical) {
        // The next frame of an animation: a moving patch and sparse noise.
        reference = SmoothRow(width, 1);
        target = reference;
        uint32_t random = 7;
        // At width 320 the patch is pixels 80 to 119. XOR with a nonzero value makes each of them
        // differ from the reference.
        for (size_t x = width / 4; x < width / 4 + width / 8; ++x) target[x] ^= 0x21;
        // At width 320 this makes 6 draws, at 1280 it makes 25. A pixel drawn twice flips back, so
        // that is the upper limit of noisy pixels.
        for (size_t i = 0; i < width / 50; ++i) target[NextRandom(random) % width] ^= 1;
    } else {
        // Every other word changes: one packet per changed word.
        reference = AlternatingRow(width, 0);
        target = reference;
        // Two of every four pixels are rewritten, 80 words at width 320. A reference word holds
        // two unlike bytes and a target word two equal ones, so the word differs even where the
        // value happens to be 0x55 or 0xAA.
        for (size_t x = 0; x + 1 < width; x += 4) target[x] = target[x + 1] = uint8_t(x / 4 + 1);
    }
    Bytes mask(width), output(10 * width);
    uint16_t packets = 0;
    int32_t length = 0;
    for (auto _ : state) {
        // The copy lies inside the timed loop, so its cost is part of the figure.
        std::memcpy(mask.data(), reference.data(), width); // the encoder overwrites it
        EncodeDeltaLine(mask.data(), target.data(), int32_t(width), output.data(), &packets,
                        &length);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(width));
    state.counters["packets"] = double(packets);
    state.counters["line_bytes"] = double(length);
}

// Registers four runs, each width with each row kind. The order of the names and of Args must
// match state.range(0) and state.range(1) in the two benchmarks.
void RowArguments(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"width", "worst"});
    for (int64_t width : {320, 1280})
        for (int64_t kind : {kTypical, kWorst}) bench->Args({width, kind});
}

BENCHMARK(EncodeByteRun)->Apply(RowArguments);
BENCHMARK(EncodeDelta)->Apply(RowArguments);

// Two successive pages of an animation: a still background of rectangles
// and twelve balls that move a few pixels (kind 0), or two pages of noise
// (kind 1), at width x height.
std::pair<Bytes, Bytes> PagePair(int32_t width, int32_t height, int64_t kind) {
    Bytes from(size_t(width) * size_t(height)), to;
    // The fixed seed gives every run with the same size and kind the same two pages, so the
    // bounds, trial and worker figures are comparable.
    uint32_t state = 7;
    for (int r = 0; r < 400; ++r) {
        const int32_t x0 = int32_t(NextRandom(state) % uint32_t(width));
        const int32_t y0 = int32_t(NextRandom(state) % uint32_t(height));
        // At 320 x 200 a rectangle is 4 to 36 pixels wide and 4 to 29 high, before it is clipped
        // at the right and bottom edges.
        const int32_t w = 4 + int32_t(NextRandom(state) % uint32_t(width / 10 + 1));
        const int32_t h = 4 + int32_t(NextRandom(state) % uint32_t(height / 8 + 1));
        const uint8_t colour = uint8_t(NextRandom(state));
        for (int32_t y = y0; y < std::min(height, y0 + h); ++y)
            std::memset(&from[size_t(y) * size_t(width) + size_t(x0)], colour,
                        size_t(std::min(width, x0 + w) - x0));
    }
    // Copied before any ball is drawn, so in kind 0 the pages can differ only where balls were or
    // are.
    to = from;
    auto balls = [&](Bytes& page, double t) {
        const int32_t radius = std::max(2, width / 64);
        for (int b = 0; b < 12; ++b) {
            // Centres stay between 19% and 81% of the width, and the height is treated likewise.
            // From t = 1.0 to 1.03 the fastest balls shift by at most about 9 pixels across at
            // width 320.
            const int32_t cx = int32_t(width / 2 + width * 0.31 * std::cos(t * (b % 3 + 1) + b));
            const int32_t cy = int32_t(height / 2 + height * 0.35 * std::sin(t * (b % 2 + 1) + 2 * b));
            for (int32_t y = std::max(0, cy - radius); y <= std::min(height - 1, cy + radius); ++y)
                for (int32_t x = std::max(0, cx - radius); x <= std::min(width - 1, cx + radius); ++x)
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius)
                        page[size_t(y) * size_t(width) + size_t(x)] = uint8_t(20 * b + 3);
        }
    };
    if (kind == 0) {
        balls(from, 1.0);
        balls(to, 1.03);
    } else {
        // The noise covers the rectangles completely. The second page continues the same random
        // sequence instead of restarting it, which is what makes the two pages unlike.
        for (uint8_t& pixel : from) pixel = uint8_t(NextRandom(state));
        for (uint8_t& pixel : to) pixel = uint8_t(NextRandom(state));
    }
    return {from, to};
}

// The image chunk of a compact frame: chosen by bounds (trial 0) and, for
// the figures before the bounds, by building every candidate (trial 1).
void SmallestImage(benchmark::State& state) {
    const int32_t width = int32_t(state.range(0)), height = int32_t(state.range(1));
    const auto [from, to] = PagePair(width, height, state.range(2));
    const bool byTrial = state.range(3) != 0;
    // Allocated once, outside the timing, for the largest chunk either way of choosing may write.
    Bytes chunk(size_t(CompactImageChunkBound(uint16_t(width), uint16_t(height))), 0);
    uint32_t size = 0;
    for (auto _ : state) {
        const int32_t result =
            byTrial ? SmallestImageChunkByTrial(from.data(), to.data(), uint16_t(width),
                                                uint16_t(height), chunk.data(), &size)
                    : SmallestImageChunk(from.data(), to.data(), uint16_t(width),
                                         uint16_t(height), chunk.data(), &size);
        if (result != 1) state.SkipWithError("choosing failed");
        benchmark::DoNotOptimize(chunk.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * width * height);
    state.counters["chunk_bytes"] = double(size);
    // A FLIC chunk starts with a four-byte size and then its type, low byte first, so byte 4 tells
    // which encoding won.
    state.counters["chunk_type"] = double(chunk[4]);
}

// Both trial values run on the same pages, so their chunk_bytes should be read side by side. Width
// 1283 is odd, so its rows end in a single pixel instead of a whole two-pixel word.
BENCHMARK(SmallestImage)
    ->ArgNames({"width", "height", "noise", "trial"})
    ->ArgsProduct({{320, 1280}, {200}, {0, 1}, {0, 1}})
    ->Args({1280, 720, 0, 0})
    ->Args({1280, 720, 0, 1})
    ->Args({1280, 720, 1, 0})
    ->Args({1280, 720, 1, 1})
    ->Args({1283, 720, 1, 0})
    ->Args({1283, 720, 1, 1});

// The same choice by bounds with the page's lines in bands on a group of
// worker threads (1: this thread alone, as above), to the same bytes.
void SmallestImageOnWorkers(benchmark::State& state) {
    const int32_t width = int32_t(state.range(0)), height = int32_t(state.range(1));
    const auto [from, to] = PagePair(width, height, state.range(2));
    // Started before the loop and stopped after it, so the cost of creating threads is not in the
    // figure.
    KernWorkers* workers = kernWorkersStart(int32_t(state.range(3)));
    Bytes chunk(size_t(CompactImageChunkBound(uint16_t(width), uint16_t(height))), 0);
    uint32_t size = 0;
    for (auto _ : state) {
        if (SmallestImageChunk(from.data(), to.data(), uint16_t(width), uint16_t(height),
                               chunk.data(), &size, workers) != 1)
            state.SkipWithError("choosing failed");
        benchmark::DoNotOptimize(chunk.data());
    }
    kernWorkersStop(workers);
    state.SetBytesProcessed(int64_t(state.iterations()) * width * height);
    state.counters["chunk_bytes"] = double(size);
}

// Wall-clock time is needed here: by default the library goes by the CPU time of the main thread,
// which would leave out work done on the other threads.
BENCHMARK(SmallestImageOnWorkers)
    ->ArgNames({"width", "height", "noise", "threads"})
    ->ArgsProduct({{320, 1280}, {200, 720}, {0, 1}, {1, 2, 4, 8}})
    ->UseRealTime();

// A minimal save host: the picture in a kernel bitmap, rows copied out on
// request.
struct BenchHost {
    // Holds the pixels; SaveFirstPageFile creates it and must free it.
    BitmapRecord image{};
    BitmapRecord request{};
    SaveBeginRecord beginRecord{};
    Bytes rowBuffer;
};
// Begin gets no pointer to the host from its caller's own data, so it finds it here. It must be
// set before fltSave is called.
BenchHost* gHost = nullptr;

// Lends pointers into the host without copying, so the host must outlive the save.
int32_t Begin(BitmapRecord*, BitmapRecord** image, int32_t, uint32_t*, uint8_t** rowBuffer, int32_t,
              int32_t, int32_t, SaveBeginRecord** beginRecord) {
    *image = &gHost->image;
    *rowBuffer = gHost->rowBuffer.data();
    *beginRecord = &gHost->beginRecord;
    return 1;
}

// Nothing to release, since Begin only lent what SaveFirstPageFile owns.
int32_t End(BitmapRecord*, BitmapRecord**, uint32_t*, uint8_t**, SaveBeginRecord**) { return 1; }

int32_t GetRow(BitmapRecord*, BitmapRecord* image, uint8_t* buffer, int32_t row, int32_t, uint32_t,
               int32_t, int32_t, SaveBeginRecord*) {
    // Asks for a full stored line, which is why rowBuffer is sized to bytesPerLine and not to the
    // width. Any other count returned makes the row fail.
    return kernBitmapGetRow(image, buffer, row, image->bytesPerLine) == image->bytesPerLine ? 1
                                                                                            : -7;
}

void SaveFirstPageFile(benchmark::State& state) {
    const int32_t width = int32_t(state.range(0)), height = int32_t(state.range(1));
    BenchHost host;
    uint8_t palette[256][4] = {};
    for (int c = 0; c < 256; ++c) palette[c][0] = palette[c][1] = palette[c][2] = uint8_t(c);
    kernBitmapCreate(&host.image, sizeof(BitmapRecord), 1, width, height, 8, 1, &palette[0][0],
                     kViewTopDown, 0, 0);
    for (int32_t y = 0; y < height; ++y) {
        // Four successive rows share a seed and are identical: rows 0 to 3 use seed 0, rows 4 to 7
        // seed 1.
        Bytes row = SmoothRow(size_t(width), uint32_t(y / 4));
        kernBitmapPutRow(&host.image, row.data(), y, width);
    }
    host.request = host.image;
    // Copying the record copied its pixel pointer too. Clearing it leaves host.image as the one
    // record that refers to the pixels, and the one to free.
    host.request.pixels = nullptr;
    host.request.flags = 0;
    std::memcpy(host.beginRecord.palette, palette, sizeof palette);
    host.rowBuffer.resize(size_t(host.image.bytesPerLine));
    gHost = &host;

    const flictest::TempDir folder;
    const std::string path = folder.Path("page.flc");
    SaveOptions options{0, 1, nullptr, nullptr};
    SaveRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &host.request;
    request.bitsPerPixel = 8;
    request.format = kFormatFlc;
    request.saveOptions = &options;
    request.begin = Begin;
    request.end = End;
    request.getRow = GetRow;
    for (auto _ : state) {
        // Each iteration starts without a file, so it times a first page being created and not a
        // save onto the previous result. The removal itself is timed.
        std::remove(path.c_str());
        request.flags = 0;
        if (fltSave(&request) != 1) state.SkipWithError("save failed");
    }
    const double size = double(flictest::ReadFile(path).size());
    kernBitmapFree(&host.image);
    // The host is a local, so the pointer must not outlast this function.
    gHost = nullptr;
    const double pixels = double(width) * double(height);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels));
    state.counters["file_bytes"] = size;
    // The whole file counts, header and palette included, against one byte a pixel: 32,000 bytes
    // for 320 x 200 would give 0.5.
    state.counters["file_per_raw"] = size / pixels;
}

BENCHMARK(SaveFirstPageFile)->ArgNames({"width", "height"})->Args({320, 200})->Args({1280, 720});

} // namespace

// Expands to main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
