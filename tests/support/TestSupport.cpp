/*
 * Plays the host's part towards the filter module and records what the module does. ModuleReader
 * runs fltInfo once and then fltLoad per page, with CollectRow gathering the rows; SaveHost offers
 * a picture to fltSave through static callbacks that find their object by the address of the
 * request bitmap. DecodeWithFfmpeg gives a second reading of a file to compare with, and
 * SweepFaults repeats an operation with one kernel call failing at a time. Most checks are gtest
 * expectations inside the helpers, so a broken rule fails the calling test without stopping it.
 */
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>


namespace flictest {

// --- Loading --------------------------------------------------------------------

namespace {

// Passed as the context pointer of the load request, so that CollectRow knows which page to fill.
struct RowSink {
    LoadedPage* page;
};

int32_t CollectRow(void* context, BitmapRecord* bitmap, const uint8_t* row, uint32_t flags,
                   int32_t rowNumber, int32_t rowCount, void*) {
    auto* sink = static_cast<RowSink*>(context);
    EXPECT_EQ(rowCount, 1);
    // One flags value is stored per row, so the size of the list is the number the next row must
    // have: rows come in order from 0, with no gap or repeat.
    EXPECT_EQ(size_t(rowNumber), sink->page->rowFlags.size());
    sink->page->rowFlags.push_back(flags);
    sink->page->pixels.insert(sink->page->pixels.end(), row, row + bitmap->width);
    return 1;
}

} // namespace

// The handle is needed only for fltInfo and is closed straight after it; Load gives the module the
// path instead. When the file does not open, fltInfo is not called and infoResult() holds
// kFltErrOpenLoad.
ModuleReader::ModuleReader(const std::string& path) : path_(path) {
    int32_t handle = kernFileOpen(path.c_str(), kKernOpenRead, kKernPermitRead);
    if (handle < 0) {
        infoResult_ = kFltErrOpenLoad;
        return;
    }
    InfoRequest request{handle, &info_, &filterData_, &options_};
    // Setting the page after the request is built still works, as the request holds the address of
    // options_.
    options_.requestedPage = 1;
    infoResult_ = fltInfo(&request);
    kernFileClose(handle);
}

ModuleReader::~ModuleReader() {
    // The decode state belongs to the reader and serves all its Load calls, so it is released only
    // here.
    if (filterData_.decodeState) fltFreeData(filterData_.decodeState, nullptr);
}

// May be called for pages in any order; each call reuses filterData_ and options_, so what the
// module keeps between pages carries over. The outcome is in the result field, and the other
// fields are filled in after a failure too.
LoadedPage ModuleReader::Load(int32_t page) {
    LoadedPage loaded;
    BitmapRecord bitmap{};
    bitmap.recordSize = sizeof(BitmapRecord);
    RowSink sink{&loaded};
    options_.requestedPage = page;
    LoadRequest request{path_.c_str(), &bitmap, CollectRow, nullptr, &sink, &filterData_,
                        &options_};
    loaded.result = fltLoad(&request);
    loaded.frameDelay = bitmap.frameDelay;
    loaded.width = bitmap.width;
    loaded.height = bitmap.height;
    loaded.palette.resize(768);
    for (int c = 0; c < 256; ++c) {
        // The bitmap keeps its colours as blue, green, red; LoadedPage wants red first, as
        // TestImage has it.
        loaded.palette[3 * c] = bitmap.palette[c][2];
        loaded.palette[3 * c + 1] = bitmap.palette[c][1];
        loaded.palette[3 * c + 2] = bitmap.palette[c][0];
    }
    return loaded;
}

std::vector<LoadedPage> LoadAllPages(const std::string& path) {
    std::vector<LoadedPage> pages;
    ModuleReader reader(path);
    if (reader.infoResult() != 1) return pages;
    // A page that fails to load stays in the list with its result, so the entry at index p - 1 is
    // page p.
    for (int32_t p = 1; p <= reader.info().totalPages; ++p) pages.push_back(reader.Load(p));
    return pages;
}

// --- Saving -----------------------------------------------------------------------

namespace {
// The save callbacks receive no context pointer, only the request bitmap, so its address is the
// key to the SaveHost. The map is shared by all hosts and has no lock.
std::map<const BitmapRecord*, SaveHost*>& Hosts() {
    static std::map<const BitmapRecord*, SaveHost*> hosts;
    return hosts;
}
} // namespace

BitmapRecord MakeTestBitmap(const TestImage& image, int32_t viewPerspective) {
    BitmapRecord bitmap{};
    uint8_t palette[256][4] = {};
    // A palette shorter than 768 bytes is allowed: only complete entries are copied and the rest
    // stay black.
    for (int c = 0; c < 256 && size_t(3 * c + 2) < image.palette.size(); ++c) {
        palette[c][0] = image.palette[3 * c + 2];
        palette[c][1] = image.palette[3 * c + 1];
        palette[c][2] = image.palette[3 * c];
    }
    int32_t created = kernBitmapCreate(&bitmap, sizeof(BitmapRecord), 1, image.width,
                                       image.height, 8, 1, &palette[0][0], viewPerspective, 0, 0);
    EXPECT_EQ(created, 1);
    for (int32_t y = 0; y < image.height; ++y) {
        // TestImage has its top row first. In a bottom-up bitmap of 4 rows, picture row 0 goes to
        // stored row 3 and row 3 to stored row 0.
        int32_t stored = viewPerspective == kViewBottomUp ? image.height - 1 - y : y;
        EXPECT_EQ(kernBitmapPutRow(&bitmap, image.pixels.data() + size_t(y) * image.width, stored,
                                   image.width),
                  image.width);
    }
    return bitmap;
}

void FreeTestBitmap(BitmapRecord& bitmap) {
    // A record that does not own its storage, such as the request bitmap of a SaveHost, is left
    // alone.
    if (bitmap.flags & kBitmapStorageAllocated) kernBitmapFree(&bitmap);
}

SaveHost::SaveHost(const TestImage& picture, int32_t viewPerspective) {
    image = MakeTestBitmap(picture, viewPerspective);
    // The request bitmap describes the picture but has no pixels and claims no storage. The module
    // gets the real bitmap from Begin, and only image is freed.
    requestBitmap = image;
    requestBitmap.pixels = nullptr;
    requestBitmap.flags = 0;
    beginRecord.recordSize = sizeof(SaveBeginRecord);
    std::memcpy(beginRecord.palette, image.palette, sizeof(beginRecord.palette));
    // At least one byte, so that Begin has a real buffer to hand out even when the bitmap could
    // not be made.
    rowBuffer.resize(size_t(image.bytesPerLine > 0 ? image.bytesPerLine : 1));
    Hosts()[&requestBitmap] = this;
}

SaveHost::~SaveHost() {
    Hosts().erase(&requestBitmap);
    FreeTestBitmap(image);
}

// Can be called repeatedly on one host: the counters start again each time, while the failure
// controls keep their values. The request and options are members so that lastRequest() can be
// read afterwards.
int32_t SaveHost::Save(const std::string& fileName, uint32_t optionFlags, int32_t page,
                       BitmapRecord* stampSource, uint32_t requestFlags, FilterData* remember,
                       KernWorkers* workers) {
    beginCalls = endCalls = getRowCalls = 0;
    rowsAsked.clear();
    // The flag bits follow from the pointers, so a caller passes remember or workers without
    // setting the options as well.
    if (remember) optionFlags |= kSaveOptionRemember;
    if (workers) optionFlags |= kSaveOptionWorkers;
    options_ = SaveOptions{optionFlags, page, remember, workers};
    request_ = SaveRequest{};
    request_.fileName = fileName.c_str();
    request_.bitmap = &requestBitmap;
    request_.bitsPerPixel = 8;
    request_.format = kFormatFlc;
    request_.flags = requestFlags;
    // Two recognisable values that Begin and GetRow expect to get back unchanged.
    request_.callbackValue1 = 11;
    request_.callbackValue2 = 22;
    request_.stampSource = stampSource;
    request_.saveOptions = &options_;
    request_.begin = Begin;
    request_.end = End;
    request_.getRow = GetRow;
    int32_t result = fltSave(&request_);
    request_.fileName = nullptr; // the name does not outlive the call
    return result;
}

int32_t SaveHost::Begin(BitmapRecord* request, BitmapRecord** imageOut, int32_t bits,
                        uint32_t* flags, uint8_t** rowBufferOut, int32_t one, int32_t value1,
                        int32_t value2, SaveBeginRecord** beginRecordOut) {
    // at() throws when the module passes another bitmap than the one in the request.
    SaveHost* host = Hosts().at(request);
    ++host->beginCalls;
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(one, 1);
    EXPECT_EQ(value1, 11);
    EXPECT_EQ(value2, 22);
    *imageOut = &host->image;
    *rowBufferOut = host->rowBuffer.data();
    *beginRecordOut = &host->beginRecord;
    *flags |= host->beginSetsFlags;
    // The outputs are filled in even when a test has set a failing result.
    return host->beginResult;
}

int32_t SaveHost::End(BitmapRecord* request, BitmapRecord** imageOut, uint32_t*, uint8_t**,
                      SaveBeginRecord**) {
    SaveHost* host = Hosts().at(request);
    ++host->endCalls;
    EXPECT_EQ(*imageOut, &host->image);
    return 1;
}

int32_t SaveHost::GetRow(BitmapRecord* request, BitmapRecord* imageIn, uint8_t* buffer,
                         int32_t row, int32_t one, uint32_t, int32_t value1, int32_t value2,
                         SaveBeginRecord* beginRecordIn) {
    SaveHost* host = Hosts().at(request);
    EXPECT_EQ(imageIn, &host->image);
    EXPECT_EQ(beginRecordIn, &host->beginRecord);
    EXPECT_EQ(one, 1);
    EXPECT_EQ(value1, 11);
    EXPECT_EQ(value2, 22);
    // Calls are numbered from 0 and noted before the failure test, so the failing call also
    // appears in getRowCalls and rowsAsked. The default failGetRowAt of -1 matches no call.
    int32_t call = host->getRowCalls++;
    host->rowsAsked.push_back(row);
    if (call == host->failGetRowAt) return host->getRowFailure;
    int32_t copied = kernBitmapGetRow(imageIn, buffer, row, imageIn->bytesPerLine);
    // Only a complete row of bytesPerLine bytes counts as success.
    return copied == imageIn->bytesPerLine ? 1 : -7;
}

// --- Fault sweep ------------------------------------------------------------------

bool HaveFfmpeg() { return std::system("ffmpeg -version > /dev/null 2>&1") == 0; }

// ffmpeg's rawvideo pal8 output: per frame the indices, then 256 entries of
// blue, green, red, alpha.
std::vector<FfmpegFrame> DecodeWithFfmpeg(const std::string& path, int32_t width, int32_t height) {
    std::vector<FfmpegFrame> frames;
    const std::string command = "ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt pal8 -";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return frames;
    const size_t pixels = size_t(width) * size_t(height);
    // The 1024 bytes are the palette, 256 entries of 4 bytes. A frame of 8 x 4 pixels is thus read
    // as 32 + 1024 = 1056 bytes, and a wrong width or height would shift every later frame.
    Bytes frame(pixels + 1024);
    // Stops at the first short read, so an incomplete frame at the end is dropped.
    while (std::fread(frame.data(), 1, frame.size(), pipe) == frame.size()) {
        FfmpegFrame decoded;
        decoded.pixels.assign(frame.begin(), frame.begin() + long(pixels));
        for (size_t entry = 0; entry < 256; ++entry) {
            const uint8_t* bgra = frame.data() + pixels + 4 * entry;
            decoded.palette.insert(decoded.palette.end(), {bgra[2], bgra[1], bgra[0]});
        }
        frames.push_back(std::move(decoded));
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return frames;
}

// The clean first run sets the bounds of the sweep, so run must do the same kernel operations each
// time after prepare. With 3 operations of one kind and 2 of another there are 5 faulted runs.
int64_t SweepFaults(const std::function<void()>& prepare, const std::function<int32_t()>& run,
                    const std::function<void(const SweepCase&)>& check) {
    constexpr int32_t kInjectedBitmapCode = -77;
    prepare();
    kernTestClearFaults();
    int64_t baseline = kernTestLiveBlocks(nullptr);
    // Reset after prepare, so that only the operations of run are counted.
    kernTestResetCounts();
    run();
    int64_t counts[kKernOpCount];
    for (int kind = 0; kind < kKernOpCount; ++kind)
        counts[kind] = kernTestOperationCount(KernOperation(kind));
    int64_t runs = 0;
    for (int kind = 0; kind < kKernOpCount; ++kind) {
        for (int64_t nth = 1; nth <= counts[kind]; ++nth) {
            prepare();
            // Measured again for each run, after prepare, so that blocks prepare leaves allocated
            // are not taken for leaks of run.
            baseline = kernTestLiveBlocks(nullptr);
            kernTestInjectFault(KernOperation(kind), nth, kInjectedBitmapCode);
            int32_t result = run();
            // Cleared before the checks, so that kernel calls made by check do not meet the
            // injected fault.
            kernTestClearFaults();
            ++runs;
            SCOPED_TRACE("fault kind " + std::to_string(kind) + " at operation " +
                         std::to_string(nth) + " gave " + std::to_string(result));
            EXPECT_EQ(kernTestLiveBlocks("Common\\Flic"), 0);
            EXPECT_EQ(kernTestLiveBlocks("Common\\FlicTool"), 0);
            // Fewer blocks than before are accepted, since run may release something that prepare
            // allocated.
            EXPECT_LE(kernTestLiveBlocks(nullptr), baseline);
            EXPECT_EQ(kernTestOpenHandles(), 0);
            if (check) check(SweepCase{KernOperation(kind), nth, result});
        }
    }
    return runs;
}

} // namespace flictest
