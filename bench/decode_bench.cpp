// Decoding speed: sequential play of whole animations through fltInfo and
// fltLoad, as a host steps through them.
//
//   decode_bench [--benchmark_filter=...]
//
// Pages per second and pixel bytes per second for the shared samples
// (hd.flc: 200 pages of 1280 × 720 byte deltas; a.fli: 384 pages of
// 320 × 200), for long files made of their pages played again and again
// (2,000 HD pages, 4,000 small ones), and for full-frame and delta-heavy FLC
// files written here; the cost of a whole play as the page count grows (it
// must stay linear); and, when ffmpeg is installed, ffmpeg decoding the same
// files to raw indices, to compare side by side in one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "FlicTool/Decoding.h"
#include "FlicTool/Encoders.h"
#include "RepeatedFlic.h"
#include "flic/Filter.h"
#include "kern/KernelTesting.h"
#include "support/FlicBuilder.h"

namespace {

using flictest::Bytes;
using flictest::Chunk;
using flictest::Frame;
using flictest::Put16;

Bytes PaletteChunk() {
    Bytes rgb;
    for (int i = 0; i < 768; ++i) rgb.push_back(uint8_t(i * 5));
    return Chunk(4, flictest::FullPaletteBody(rgb));
}

// A picture of horizontal bands with some noise: runs and literals both.
uint8_t Pixel(int x, int y, int page) {
    uint32_t noise = uint32_t(x * 2654435761u ^ y * 40503u ^ page * 97u);
    return (noise >> 29) == 0 ? uint8_t(noise >> 8) : uint8_t((y / 4 + page) & 0xFF);
}

Bytes ByteRunBody(int width, int height, int page) {
    Bytes out;
    std::vector<uint8_t> row(width);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) row[x] = Pixel(x, y, page);
        Bytes line;
        int packets = 0;
        for (int x = 0; x < width; ++packets) {
            int run = 1;
            while (x + run < width && run < 127 && row[x + run] == row[x]) ++run;
            if (run >= 3) {
                line.push_back(uint8_t(run));
                line.push_back(row[x]);
                x += run;
                continue;
            }
            int literal = 0;
            while (x + literal < width && literal < 127 &&
                   !(x + literal + 2 < width && row[x + literal] == row[x + literal + 1] &&
                     row[x + literal] == row[x + literal + 2]))
                ++literal;
            if (literal == 0) literal = 1;
            line.push_back(uint8_t(-literal));
            line.insert(line.end(), row.begin() + x, row.begin() + x + literal);
            x += literal;
        }
        out.push_back(uint8_t(packets));
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

Bytes FliCopyBody(int width, int height, int page) {
    Bytes out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out.push_back(Pixel(x, y, page));
    return out;
}

// A delta that rewrites one row in eight, starting at a row that moves with
// the page, each changed row as packets of 64 new pixels with gaps of 16.
Bytes DeltaFlcBody(int width, int height, int page) {
    Bytes lines;
    int count = 0;
    int previous = -1;
    for (int y = page % 8; y < height; y += 8) {
        int skip = y - previous - 1;
        if (skip > 0) Put16(lines, uint16_t(-skip));
        Bytes packets;
        int packetCount = 0;
        for (int x = 0; x + 16 + 64 <= width; x += 80, ++packetCount) {
            packets.push_back(16);
            packets.push_back(32);
            for (int i = 0; i < 64; ++i) packets.push_back(Pixel(x + 16 + i, y, page + 1));
        }
        Put16(lines, uint16_t(packetCount));
        lines.insert(lines.end(), packets.begin(), packets.end());
        previous = y;
        ++count;
    }
    Bytes out;
    Put16(out, uint16_t(count));
    out.insert(out.end(), lines.begin(), lines.end());
    return out;
}

enum class Content { FullFrames, Deltas };

Bytes BuildFlc(Content content, int width, int height, int pages) {
    std::vector<Bytes> frames;
    for (int page = 0; page <= pages; ++page) { // the last one is the ring frame
        if (page == 0)
            frames.push_back(Frame({PaletteChunk(), Chunk(16, FliCopyBody(width, height, 0))}));
        else if (content == Content::FullFrames)
            frames.push_back(Frame({Chunk(15, ByteRunBody(width, height, page))}));
        else
            frames.push_back(Frame({Chunk(7, DeltaFlcBody(width, height, page))}));
    }
    flictest::HeaderFields fields;
    fields.width = uint16_t(width);
    fields.height = uint16_t(height);
    fields.frames = pages;
    fields.speed = 40;
    return flictest::Flic(fields, frames);
}

// Files are written once per shape, in a folder removed at exit.
const std::string& FlcFile(Content content, int width, int height, int pages) {
    static const flictest::TempDir folder;
    static std::map<std::string, std::string> files;
    std::string name = std::string(content == Content::Deltas ? "delta" : "full") + "-" +
                       std::to_string(width) + "x" + std::to_string(height) + "-" +
                       std::to_string(pages) + ".flc";
    auto found = files.find(name);
    if (found != files.end()) return found->second;
    std::string path = folder.Path(name);
    flictest::WriteFile(path, BuildFlc(content, width, height, pages));
    return files[name] = path;
}

int32_t TakeRow(void* context, BitmapRecord*, const uint8_t* row, uint32_t, int32_t, int32_t,
                void*) {
    *static_cast<uint32_t*>(context) += row[0];
    return 1;
}

// fltInfo, then pages 1 to N in order, then fltFreeData.
bool PlayWhole(const std::string& path, int pages, uint32_t* checksum) {
    FileInfo info{};
    LoadOptions options{1, kLoadOptionKeepFile};
    FilterData filterData{};
    int32_t handle = kernFileOpen(path.c_str(), kKernOpenRead, kKernPermitRead);
    if (handle < 0) return false;
    InfoRequest infoRequest{handle, &info, &filterData, &options};
    bool ok = fltInfo(&infoRequest) == kFltSuccess;
    kernFileClose(handle);
    for (int page = 1; ok && page <= pages; ++page) {
        BitmapRecord bitmap{};
        bitmap.recordSize = sizeof bitmap;
        options.requestedPage = page;
        LoadRequest request{path.c_str(), &bitmap, TakeRow, nullptr, checksum, &filterData,
                            &options};
        ok = fltLoad(&request) == kFltSuccess;
    }
    fltFreeData(filterData.decodeState, nullptr);
    return ok;
}

void Rates(benchmark::State& state, int pages, int width, int height) {
    int64_t played = int64_t(state.iterations()) * pages;
    state.SetItemsProcessed(played);
    state.SetBytesProcessed(played * width * height);
    state.counters["pages/s"] = benchmark::Counter(double(played), benchmark::Counter::kIsRate);
}

// Plays the whole file at every iteration; counts the kernel's file reads
// (lends included) and seeks per page as well.
void PlayFile(benchmark::State& state, const std::string& path, int width, int height,
              int pages) {
    uint32_t checksum = 0;
    kernTestResetCounts();
    for (auto _ : state) {
        if (!PlayWhole(path, pages, &checksum)) {
            state.SkipWithError("decoding failed");
            return;
        }
    }
    benchmark::DoNotOptimize(checksum);
    Rates(state, pages, width, height);
    const double played = double(state.iterations()) * pages;
    state.counters["reads/page"] = double(kernTestOperationCount(kKernOpRead)) / played;
    state.counters["seeks/page"] = double(kernTestOperationCount(kKernOpSeek)) / played;
}

void SequentialPlay(benchmark::State& state, Content content, int width, int height, int pages) {
    PlayFile(state, FlcFile(content, width, height, pages), width, height, pages);
}

void BM_FullFrames(benchmark::State& state) {
    SequentialPlay(state, Content::FullFrames, int(state.range(0)), int(state.range(1)),
                   int(state.range(2)));
}
BENCHMARK(BM_FullFrames)->Args({320, 200, 200})->Args({1280, 720, 60})->Unit(benchmark::kMillisecond);

void BM_Deltas(benchmark::State& state) {
    SequentialPlay(state, Content::Deltas, int(state.range(0)), int(state.range(1)),
                   int(state.range(2)));
}
BENCHMARK(BM_Deltas)->Args({320, 200, 400})->Args({1280, 720, 2000})->Unit(benchmark::kMillisecond);

// A whole play of small pages; time per page must not grow with the count.
void BM_PlayCostByPages(benchmark::State& state) {
    SequentialPlay(state, Content::Deltas, 64, 48, int(state.range(0)));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PlayCostByPages)->Arg(100)->Arg(1000)->Arg(4000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// A shared sample, or a file of its pages repeated to `pages` (0: the
// sample itself); "" when the sample folder is absent. Written once, in a
// folder removed at exit.
std::string SampleFile(const std::string& name, int pages) {
    static const flictest::TempDir folder;
    static std::map<std::string, std::string> files;
    const std::string samples = flictest::SamplesDir();
    if (samples.empty()) return "";
    const std::string key = name + "-" + std::to_string(pages);
    auto found = files.find(key);
    if (found != files.end()) return found->second;
    std::string path = samples + "/" + name;
    if (pages > 0) {
        flictest::Bytes repeated = benchfiles::RepeatPages(flictest::ReadFile(path), pages);
        if (repeated.empty()) return "";
        path = folder.Path(std::to_string(pages) + "-" + std::to_string(files.size()) + ".flc");
        flictest::WriteFile(path, repeated);
    }
    return files[key] = path;
}

struct Sample {
    const char* name;
    int pages; // 0: the sample as it is
    int width, height, pageCount;
};
const Sample kSamples[] = {
    {"bench/hd.flc", 0, 1280, 720, 200},
    {"a.fli", 0, 320, 200, 384},
    {"bench/hd.flc", 2000, 1280, 720, 2000},
    {"a.fli", 4000, 320, 200, 4000},
};

// The sample of the benchmark's argument (an index in kSamples), labelled;
// null (the benchmark skipped) when the sample folder is absent.
const Sample* TakeSample(benchmark::State& state, std::string* path) {
    const Sample& sample = kSamples[state.range(0)];
    state.SetLabel(std::string(sample.name) + " × " + std::to_string(sample.pageCount));
    *path = SampleFile(sample.name, sample.pages);
    if (!path->empty()) return &sample;
    state.SkipWithError("no sample folder");
    return nullptr;
}

// The samples and the long files made of them.
void BM_Samples(benchmark::State& state) {
    std::string path;
    if (const Sample* sample = TakeSample(state, &path))
        PlayFile(state, path, sample->width, sample->height, sample->pageCount);
}
BENCHMARK(BM_Samples)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// ffmpeg decoding a file to raw indices, for comparison.
void FfmpegDecode(benchmark::State& state, const std::string& path, int pages, int width,
                  int height) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
        state.SkipWithError("ffmpeg is not installed");
        return;
    }
    std::string command = "ffmpeg -v error -i '" + path + "' -frames:v " +
                          std::to_string(pages) + " -f rawvideo -pix_fmt pal8 -y /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    Rates(state, pages, width, height);
}

void BM_FfmpegSamples(benchmark::State& state) {
    std::string path;
    if (const Sample* sample = TakeSample(state, &path))
        FfmpegDecode(state, path, sample->pageCount, sample->width, sample->height);
}
BENCHMARK(BM_FfmpegSamples)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// ffmpeg decoding the 1280 × 720 delta file written here.
void BM_FfmpegDeltas(benchmark::State& state) {
    const int pages = int(state.range(0));
    FfmpegDecode(state, FlcFile(Content::Deltas, 1280, 720, pages), pages, 1280, 720);
}
BENCHMARK(BM_FfmpegDeltas)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- The delta decoders against a plain loop --------------------------------
// The byte-delta bodies of hd.flc and word-delta bodies made from its pages,
// applied from memory: by the module's decoders through a body reader over
// the bytes, and by plain loops that apply each packet with one copy or
// fill and check nothing. The decoders must come close to the loops.

// Trusts the body: every packet stays inside its row.
void PlainDeltaFli(const uint8_t* in, uint8_t* image, size_t stride) {
    const uint32_t first = uint32_t(in[0] | in[1] << 8);
    const uint32_t lines = uint32_t(in[2] | in[3] << 8);
    in += 4;
    for (uint32_t line = 0; line < lines; ++line) {
        uint8_t* out = image + (first + line) * stride;
        for (uint32_t packets = *in++; packets > 0; --packets) {
            out += *in++;
            const int8_t count = int8_t(*in++);
            if (count >= 0) {
                std::memcpy(out, in, size_t(count));
                in += count;
                out += count;
            } else {
                std::memset(out, *in++, size_t(-count));
                out += -count;
            }
        }
    }
}

void PlainDeltaFlc(const uint8_t* in, uint8_t* image, size_t stride, size_t width) {
    uint32_t lines = uint32_t(in[0] | in[1] << 8);
    in += 2;
    uint8_t* row = image;
    while (lines > 0) {
        uint16_t word = uint16_t(in[0] | in[1] << 8);
        in += 2;
        if ((word & 0xC000) == 0xC000) {
            row += size_t(uint16_t(-word)) * stride;
            continue;
        }
        if (word & 0x8000) {
            row[width - 1] = uint8_t(word);
            word = uint16_t(in[0] | in[1] << 8);
            in += 2;
        }
        --lines;
        if (word == 0) continue;
        uint8_t* out = row;
        for (; word > 0; --word) {
            out += *in++;
            const int8_t count = int8_t(*in++);
            if (count >= 0) {
                std::memcpy(out, in, 2 * size_t(count));
                in += 2 * count;
                out += 2 * count;
            } else {
                for (int i = 0; i < -count; ++i, out += 2) std::memcpy(out, in, 2);
                in += 2;
            }
        }
        row += stride;
    }
}

struct DeltaBodies {
    uint16_t width = 0;
    uint16_t height = 0;
    std::vector<Bytes> bytes; // DELTA_FLI bodies of hd.flc
    std::vector<Bytes> words; // DELTA_FLC bodies from page to page of hd.flc
};

// A DELTA_FLC body that turns `from` into `to`, line by line as the classic
// writer encodes them.
Bytes WordDeltaBody(const Bytes& from, const Bytes& to, int width, int height) {
    Bytes lines;
    std::vector<uint8_t> reference(static_cast<size_t>(width));
    std::vector<uint8_t> packets(static_cast<size_t>(width) * 10);
    int count = 0, skip = 0;
    for (int y = 0; y < height; ++y) {
        std::memcpy(reference.data(), from.data() + size_t(y) * width, size_t(width));
        uint16_t packetCount = 0;
        int32_t packetBytes = 0;
        if (EncodeDeltaLine(reference.data(), to.data() + size_t(y) * width, width,
                            packets.data(), &packetCount, &packetBytes) != 1) {
            ++skip;
            continue;
        }
        if (skip > 0) Put16(lines, uint16_t(-skip));
        skip = 0;
        Put16(lines, packetCount);
        lines.insert(lines.end(), packets.begin(), packets.begin() + packetBytes);
        ++count;
    }
    Bytes out;
    Put16(out, uint16_t(count));
    flictest::Append(out, lines);
    return out;
}

int32_t KeepPage(void* context, BitmapRecord* bitmap, const uint8_t* row, uint32_t, int32_t,
                 int32_t, void*) {
    auto* page = static_cast<Bytes*>(context);
    page->insert(page->end(), row, row + bitmap->width);
    return 1;
}

// hd.flc's bodies, gathered once; empty without the sample folder.
const DeltaBodies& HdDeltaBodies() {
    static const DeltaBodies bodies = [] {
        DeltaBodies found;
        const std::string samples = flictest::SamplesDir();
        if (samples.empty()) return found;
        const std::string path = samples + "/bench/hd.flc";
        const Bytes file = flictest::ReadFile(path);
        found.width = flictest::Get16(file, 8);
        found.height = flictest::Get16(file, 10);
        const uint16_t frames = flictest::Get16(file, 6);
        size_t at = 128;
        for (uint16_t f = 0; f < frames; ++f) {
            const uint16_t subchunks = flictest::Get16(file, at + 6);
            size_t chunk = at + 16;
            for (uint16_t c = 0; c < subchunks; ++c) {
                const uint32_t size = flictest::Get32(file, chunk);
                if (flictest::Get16(file, chunk + 4) == kChunkDeltaFli)
                    found.bytes.emplace_back(file.begin() + long(chunk + 6),
                                             file.begin() + long(chunk + size));
                chunk += size;
            }
            at += flictest::Get32(file, at);
        }
        // The pages, then a word delta from each to the next.
        std::vector<Bytes> pages;
        FilterData filterData{};
        LoadOptions options{1, 0};
        for (int page = 1; page <= frames; ++page) {
            BitmapRecord bitmap{};
            bitmap.recordSize = sizeof bitmap;
            options.requestedPage = page;
            pages.emplace_back();
            LoadRequest request{path.c_str(), &bitmap,    KeepPage, nullptr,
                                &pages.back(), &filterData, &options};
            if (fltLoad(&request) != kFltSuccess) break;
        }
        fltFreeData(filterData.decodeState, nullptr);
        for (size_t p = 1; p < pages.size(); ++p)
            found.words.push_back(
                WordDeltaBody(pages[p - 1], pages[p], found.width, found.height));
        return found;
    }();
    return bodies;
}

enum class Applier { kDecoder, kPlainLoop };

void ApplyDeltas(benchmark::State& state, uint16_t type, Applier applier) {
    const DeltaBodies& bodies = HdDeltaBodies();
    const std::vector<Bytes>& chunks = type == kChunkDeltaFli ? bodies.bytes : bodies.words;
    if (chunks.empty()) {
        state.SkipWithError("no sample folder");
        return;
    }
    FlicHeader header{};
    header.width = bodies.width;
    header.height = bodies.height;
    BitmapRecord bitmap{};
    if (kernBitmapCreate(&bitmap, sizeof bitmap, 1, bodies.width, bodies.height, 8, 1, nullptr,
                         kViewTopDown, 0, 0) != 1) {
        state.SkipWithError("no bitmap");
        return;
    }
    KernBitmapRows rows{};
    kernBitmapRows(&bitmap, bodies.width, &rows);
    int64_t bodyBytes = 0;
    for (const Bytes& chunk : chunks) bodyBytes += int64_t(chunk.size());
    for (auto _ : state) {
        for (const Bytes& chunk : chunks) {
            if (applier == Applier::kPlainLoop) {
                if (type == kChunkDeltaFli)
                    PlainDeltaFli(chunk.data(), rows.first, size_t(rows.stride));
                else
                    PlainDeltaFlc(chunk.data(), rows.first, size_t(rows.stride), bodies.width);
                continue;
            }
            // A body lent whole, with nothing left to read from a file.
            BodyReader body;
            OpenBody(&body, -1, 0);
            body.at = chunk.data();
            body.end = chunk.data() + chunk.size();
            const int32_t result = type == kChunkDeltaFli
                                       ? DecodeDeltaFli(&header, &bitmap, &body)
                                       : DecodeDeltaFlc(&header, &bitmap, &body);
            if (result != kFltSuccess) {
                state.SkipWithError("decoding failed");
                break;
            }
        }
        benchmark::DoNotOptimize(rows.first[0]);
    }
    kernBitmapFree(&bitmap);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(chunks.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * bodyBytes);
}

void BM_ByteDeltaDecoder(benchmark::State& state) {
    ApplyDeltas(state, kChunkDeltaFli, Applier::kDecoder);
}
void BM_ByteDeltaPlainLoop(benchmark::State& state) {
    ApplyDeltas(state, kChunkDeltaFli, Applier::kPlainLoop);
}
void BM_WordDeltaDecoder(benchmark::State& state) {
    ApplyDeltas(state, kChunkDeltaFlc, Applier::kDecoder);
}
void BM_WordDeltaPlainLoop(benchmark::State& state) {
    ApplyDeltas(state, kChunkDeltaFlc, Applier::kPlainLoop);
}
BENCHMARK(BM_ByteDeltaDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ByteDeltaPlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordDeltaDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordDeltaPlainLoop)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
