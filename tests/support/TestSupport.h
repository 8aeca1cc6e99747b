// Test helpers: FLIC files built chunk by chunk, temporary folders, a
// recording load host, an in-memory save host and the fault sweep.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "flic/Filter.h"
#include "kern/Kernel.h"
#include "kern/KernelTesting.h"

namespace flictest {

using Bytes = std::vector<uint8_t>;

// --- Little-endian building blocks ------------------------------------------
void Put8(Bytes& out, uint8_t value);
void Put16(Bytes& out, uint16_t value);
void Put32(Bytes& out, uint32_t value);
void Append(Bytes& out, const Bytes& more);
uint16_t Get16(const Bytes& in, size_t offset);
uint32_t Get32(const Bytes& in, size_t offset);

// A subchunk: 6-byte header (size, type) and the body.
Bytes Chunk(uint16_t type, const Bytes& body);
// A frame-level chunk: 16-byte header (size, type, subchunk count) and the
// subchunks one after another.
Bytes Frame(const std::vector<Bytes>& chunks, uint16_t type = 0xF1FA);
// A frame-level chunk of any type with a raw body and a subchunk count of 0.
Bytes RawFrame(uint16_t type, const Bytes& body);

struct HeaderFields {
    uint16_t magic = 0xAF12;
    uint16_t width = 8;
    uint16_t height = 4;
    uint16_t depth = 8;
    int32_t frames = -1;            // -1: the number of frames given
    uint32_t speed = 0;
    uint32_t firstFrameOffset = 128;
    uint32_t secondFrameOffset = 0;
    int32_t size = -1;              // -1: the file's length
};
Bytes Header(const HeaderFields& fields, uint32_t fileSize, uint16_t frameCount);
// Header followed by the frames (and any prefix bytes placed among them).
Bytes Flic(const HeaderFields& fields, const std::vector<Bytes>& frames);

// --- Chunk bodies -------------------------------------------------------------
// COLOR_256 / COLOR_64 body: packet count, then (skip, count, colours).
struct PalettePacket {
    uint8_t skip;
    Bytes colours; // 3 bytes per colour; 256 colours are written with count 0
};
Bytes PaletteBody(const std::vector<PalettePacket>& packets);
Bytes FullPaletteBody(const Bytes& rgb768);
// BYTE_RUN body of a width × height image, literal runs only.
Bytes ByteRunBody(const Bytes& pixels, int width, int height);
// DELTA_FLC body that writes every row of `to` in full (odd widths through
// the last-byte word); `from` is unused except to size the image.
Bytes FullDeltaFlcBody(const Bytes& to, int width, int height);

// --- Pictures -----------------------------------------------------------------
struct TestImage {
    int32_t width = 0;
    int32_t height = 0;
    Bytes pixels;  // top row first, width bytes per row
    Bytes palette; // 768 bytes: red, green, blue
};
// A picture whose pixels and palette depend on `seed`.
TestImage PatternImage(int width, int height, uint32_t seed);
// A valid FLC file: each page a full frame (COLOR_256 + BYTE_RUN), then a
// ring frame that writes page 1 again as a DELTA_FLC.
Bytes SimpleFlc(const std::vector<TestImage>& pages, uint32_t speed = 0);

// --- Files --------------------------------------------------------------------
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string Path(const std::string& name) const;
    const std::string& Root() const { return root_; }

private:
    std::string root_;
};
void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// The shared sample folder, or "" when it is absent (tests then skip).
std::string SamplesDir();

// --- Loading ------------------------------------------------------------------
struct LoadedPage {
    int32_t result = 0;
    Bytes pixels;            // width × height, top row first as delivered
    Bytes palette;           // 768 bytes red, green, blue from the host bitmap
    uint32_t frameDelay = 0;
    std::vector<uint32_t> rowFlags;
    int32_t width = 0;
    int32_t height = 0;
};

// One file opened the way a host does: fltInfo on a kernel handle, then
// fltLoad page by page on the same FilterData, fltFreeData at the end.
class FlicReader {
public:
    explicit FlicReader(const std::string& path);
    ~FlicReader();
    FlicReader(const FlicReader&) = delete;
    FlicReader& operator=(const FlicReader&) = delete;
    int32_t infoResult() const { return infoResult_; }
    const FileInfo& info() const { return info_; }
    LoadedPage Load(int32_t page);
    FilterData& filterData() { return filterData_; }

private:
    std::string path_;
    FilterData filterData_{};
    FileInfo info_{};
    LoadOptions options_{};
    int32_t infoResult_ = 0;
};

// Loads every page of a file in order; empty when fltInfo fails.
std::vector<LoadedPage> LoadAllPages(const std::string& path);

// --- Saving -------------------------------------------------------------------
// An in-memory host for fltSave: the picture lives in a kernel bitmap, the
// callbacks count their calls and can be told to fail.
class SaveHost {
public:
    explicit SaveHost(const TestImage& image, int32_t viewPerspective = kViewTopDown);
    ~SaveHost();
    SaveHost(const SaveHost&) = delete;
    SaveHost& operator=(const SaveHost&) = delete;

    // Saves into the file with the options given; stamp may be null.
    int32_t Save(const std::string& fileName, uint32_t optionFlags = 0, int32_t page = 1,
                 BitmapRecord* stampSource = nullptr, uint32_t requestFlags = 0);

    // The request of the last Save, for inspection.
    const SaveRequest& lastRequest() const { return request_; }

    // Failure controls.
    int32_t beginResult = 1;
    uint32_t beginSetsFlags = 0;   // OR-ed into the flags value by begin
    int32_t failGetRowAt = -1;     // the get-row call number (from 0) that fails
    int32_t getRowFailure = 2;

    // Counters of the last Save.
    int32_t beginCalls = 0;
    int32_t endCalls = 0;
    int32_t getRowCalls = 0;
    std::vector<int32_t> rowsAsked;

    BitmapRecord requestBitmap{};
    BitmapRecord image{};
    SaveBeginRecord beginRecord{};
    Bytes rowBuffer;

private:
    static int32_t Begin(BitmapRecord*, BitmapRecord**, int32_t, uint32_t*, uint8_t**, int32_t,
                         int32_t, int32_t, SaveBeginRecord**);
    static int32_t End(BitmapRecord*, BitmapRecord**, uint32_t*, uint8_t**, SaveBeginRecord**);
    static int32_t GetRow(BitmapRecord*, BitmapRecord*, uint8_t*, int32_t, int32_t, uint32_t,
                          int32_t, int32_t, SaveBeginRecord*);
    SaveRequest request_{};
    SaveOptions options_{};
};

// An 8-bit kernel bitmap holding a picture and its palette, rows stored in
// the view perspective given; the caller frees it with FreeTestBitmap.
BitmapRecord MakeTestBitmap(const TestImage& image, int32_t viewPerspective = kViewTopDown);
void FreeTestBitmap(BitmapRecord& bitmap);

// --- Fault sweep ----------------------------------------------------------------
struct SweepCase {
    KernOperation kind;
    int64_t nth;
    int32_t result;
};
// Runs `run` once to count the kernel operations of each kind, then once per
// operation with that operation failing (`prepare` before every run). After
// every run it expects no block of the module's tags, no more live blocks
// than before the run and no open handle, then calls `check` when given.
// Returns the number of faulted runs.
int64_t SweepFaults(const std::function<void()>& prepare, const std::function<int32_t()>& run,
                    const std::function<void(const SweepCase&)>& check = {});

} // namespace flictest
