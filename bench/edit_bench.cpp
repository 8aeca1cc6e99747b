// Editing speed: one insert, replace, delete or append through fltSave and
// fltDeletePage on files of 10, 100 and 1000 pages (and of 500 and 2,000
// pages of 1280 x 720), so that the cost of each edit against the file's
// length is on record.
//
//   edit_bench [--benchmark_filter=...]
//
// The files are animations as an editor leaves them: page 1 whole, every
// later page a delta that changes one row, then the ring frame. Each
// iteration edits a fresh copy (written outside the timing). An edit in
// the middle replays the pages before it and moves the rest of the file;
// an edit of page 1 also replays every page to write the ring frame again.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "flic/Filter.h"
#include "support/FlicBuilder.h"

namespace {

using flictest::Bytes;
using flictest::Chunk;
using flictest::Frame;
using flictest::Put16;

uint8_t Pixel(int x, int y, int page) { return uint8_t((x / 3 + y / 2 + page * 5) & 0xFF); }

// A DELTA_FLC body that writes the rows given in full, as literal packets.
Bytes RowsDelta(int width, const std::vector<int>& rows, int page) {
    Bytes out;
    Put16(out, uint16_t(rows.size()));
    int next = 0;
    for (int y : rows) {
        if (y > next) Put16(out, uint16_t(0x10000 - (y - next)));
        int words = width / 2;
        Put16(out, uint16_t((words + 126) / 127));
        for (int k = 0; k < words;) {
            int n = words - k < 127 ? words - k : 127;
            out.push_back(0);
            out.push_back(uint8_t(n));
            for (int x = 2 * k; x < 2 * (k + n); ++x) out.push_back(Pixel(x, y, page));
            k += n;
        }
        next = y + 1;
    }
    return out;
}

// Page p (from 0) changes row p mod height; page 0 is whole.
Bytes MakeAnimation(int width, int height, int pages) {
    Bytes palette;
    for (int i = 0; i < 768; ++i) palette.push_back(uint8_t(i * 5));
    Bytes image;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.push_back(Pixel(x, y, 0));
    std::vector<Bytes> frames;
    frames.push_back(Frame({Chunk(4, flictest::FullPaletteBody(palette)), Chunk(16, image)}));
    for (int p = 1; p < pages; ++p) frames.push_back(Frame({Chunk(7, RowsDelta(width, {p % height}, p))}));
    // The ring frame writes back every row that a later page changed.
    std::vector<int> rows;
    for (int y = 0; y < height && y < pages; ++y)
        if (y > 0 || pages > height) rows.push_back(y);
    frames.push_back(Frame({Chunk(7, RowsDelta(width, rows, 0))}));

    flictest::HeaderFields fields;
    fields.width = uint16_t(width);
    fields.height = uint16_t(height);
    fields.frames = pages;
    fields.secondFrameOffset = uint32_t(128 + frames[0].size());
    return flictest::Flic(fields, frames);
}

// A save host over a kernel bitmap: the page that every save stores.
struct Host {
    BitmapRecord request{};
    BitmapRecord image{};
    SaveBeginRecord beginRecord{};
    Bytes row;
};
Host* gHost = nullptr;

int32_t Begin(BitmapRecord*, BitmapRecord** image, int32_t, uint32_t*, uint8_t** rowBuffer,
              int32_t, int32_t, int32_t, SaveBeginRecord** beginRecord) {
    *image = &gHost->image;
    *rowBuffer = gHost->row.data();
    *beginRecord = &gHost->beginRecord;
    return 1;
}

int32_t End(BitmapRecord*, BitmapRecord**, uint32_t*, uint8_t**, SaveBeginRecord**) { return 1; }

int32_t GetRow(BitmapRecord*, BitmapRecord* image, uint8_t* buffer, int32_t row, int32_t,
               uint32_t, int32_t, int32_t, SaveBeginRecord*) {
    return kernBitmapGetRow(image, buffer, row, image->bytesPerLine) == image->bytesPerLine ? 1
                                                                                           : -7;
}

bool MakeHost(Host* host, int width, int height) {
    uint8_t palette[256][4] = {};
    for (int c = 0; c < 256; ++c)
        for (int k = 0; k < 3; ++k) palette[c][k] = uint8_t(c * (k + 2));
    if (kernBitmapCreate(&host->image, sizeof(BitmapRecord), 1, width, height, 8, 1,
                         &palette[0][0], kViewTopDown, 0, 0) != 1)
        return false;
    // The last page with a band of rows changed: the appended page is a delta.
    Bytes row(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) row[size_t(x)] = uint8_t(Pixel(x, y, 0) ^ (y < 4 ? 0x55 : 0));
        if (kernBitmapPutRow(&host->image, row.data(), y, width) != width) return false;
    }
    host->request = host->image;
    host->request.pixels = nullptr;
    host->request.flags = 0;
    host->beginRecord.recordSize = sizeof(SaveBeginRecord);
    std::memcpy(host->beginRecord.palette, palette, sizeof palette);
    host->row.resize(size_t(host->image.bytesPerLine));
    return true;
}

enum Edit : int { kInsertMiddle, kInsertFirst, kReplaceMiddle, kReplaceFirst, kDeleteMiddle, kAppend };

const Bytes& Animation(int width, int height, int pages) {
    static std::map<std::tuple<int, int, int>, Bytes> made;
    Bytes& file = made[{width, height, pages}];
    if (file.empty()) file = MakeAnimation(width, height, pages);
    return file;
}

int32_t RunEdit(Edit edit, const std::string& path, int pages) {
    if (edit == kDeleteMiddle) {
        DeletePageRequest request{path.c_str(), pages / 2, 0};
        return fltDeletePage(&request);
    }
    SaveOptions options{0, pages / 2, nullptr, nullptr};
    if (edit == kInsertMiddle || edit == kInsertFirst) options.flags = kSaveOptionInsert;
    if (edit == kReplaceMiddle || edit == kReplaceFirst) options.flags = kSaveOptionReplace;
    if (edit == kInsertFirst || edit == kReplaceFirst) options.page = 1;
    SaveRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &gHost->request;
    request.bitsPerPixel = 8;
    request.format = kFormatFlc;
    request.flags = edit == kAppend ? uint32_t(kSaveFlagAppend) : 0u;
    request.saveOptions = &options;
    request.begin = Begin;
    request.end = End;
    request.getRow = GetRow;
    return fltSave(&request);
}

void EditFile(benchmark::State& state, Edit edit, int width, int height) {
    const int pages = int(state.range(0));
    const Bytes& animation = Animation(width, height, pages);
    const flictest::TempDir folder;
    const std::string path = folder.Path("edit.flc");
    Host host;
    gHost = &host;
    if (!MakeHost(&host, width, height)) {
        state.SkipWithError("cannot make the host's image");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        flictest::WriteFile(path, animation);
        state.ResumeTiming();
        int32_t result = RunEdit(edit, path, pages);
        if (result != 1) {
            state.SkipWithError(("edit failed with " + std::to_string(result)).c_str());
            break;
        }
    }
    kernBitmapFree(&host.image);
    gHost = nullptr;
    state.counters["file_bytes"] = double(animation.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(animation.size()));
}

void Register() {
    const struct {
        const char* name;
        Edit edit;
    } edits[] = {
        {"InsertMiddle", kInsertMiddle}, {"InsertFirst", kInsertFirst},
        {"ReplaceMiddle", kReplaceMiddle}, {"ReplaceFirst", kReplaceFirst},
        {"DeleteMiddle", kDeleteMiddle}, {"Append", kAppend},
    };
    const struct {
        int width, height;
        std::vector<int64_t> pages;
    } sizes[] = {{64, 64, {10, 100, 1000}}, {320, 200, {10, 100, 1000}}, {1280, 720, {500, 2000}}};
    for (const auto& size : sizes)
        for (const auto& edit : edits) {
            std::string name = std::string(edit.name) + "/" + std::to_string(size.width) + "x" +
                               std::to_string(size.height);
            auto* bench = benchmark::RegisterBenchmark(
                name.c_str(), [edit = edit.edit, size](benchmark::State& state) {
                    EditFile(state, edit, size.width, size.height);
                });
            for (int64_t pages : size.pages) bench->Arg(pages);
            bench->Unit(benchmark::kMillisecond);
        }
}

} // namespace

int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
