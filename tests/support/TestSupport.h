// Test helpers: a recording load host, an in-memory save host, ffmpeg as
// the outside decoder and the fault sweep, over the file builders of
// FlicBuilder.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "flic/Filter.h"
#include "kern/Kernel.h"
#include "kern/KernelTesting.h"
#include "support/FlicBuilder.h"

namespace flictest {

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
class ModuleReader {
public:
    explicit ModuleReader(const std::string& path);
    ~ModuleReader();
    ModuleReader(const ModuleReader&) = delete;
    ModuleReader& operator=(const ModuleReader&) = delete;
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

// A FilterData that hands its state to fltFreeData when it goes.
struct HeldFilterData {
    FilterData data{};
    HeldFilterData() = default;
    ~HeldFilterData() { Release(); }
    HeldFilterData(const HeldFilterData&) = delete;
    HeldFilterData& operator=(const HeldFilterData&) = delete;
    FilterData* get() { return &data; }
    void Release() {
        if (data.decodeState) fltFreeData(data.decodeState, nullptr);
        data.decodeState = nullptr;
    }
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

    // Saves into the file with the options given; stamp may be null. With
    // `remember`, the module keeps what it knows of the file there
    // (kSaveOptionRemember); with `workers`, it encodes on them
    // (kSaveOptionWorkers).
    int32_t Save(const std::string& fileName, uint32_t optionFlags = 0, int32_t page = 1,
                 BitmapRecord* stampSource = nullptr, uint32_t requestFlags = 0,
                 FilterData* remember = nullptr, KernWorkers* workers = nullptr);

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

// --- ffmpeg, the outside decoder ------------------------------------------------
// Whether ffmpeg runs on this machine.
bool HaveFfmpeg();
// A frame as ffmpeg decodes it to 8-bit palette output.
struct FfmpegFrame {
    Bytes pixels;  // width × height indices
    Bytes palette; // red, green, blue
};
// Every frame ffmpeg decodes from the file at that size; an ffmpeg that
// fails is a test failure.
std::vector<FfmpegFrame> DecodeWithFfmpeg(const std::string& path, int32_t width, int32_t height);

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
