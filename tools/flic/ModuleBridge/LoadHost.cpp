#include "flic/ModuleBridge/LoadHost.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

struct RowSink {
    const uint8_t** rows; // height entries, null until the row comes
    int32_t width;
    int32_t height;
    int32_t rowsReceived;
};

// Row r of the delivered image is top row r (the module sets view
// perspective 1). The rows are kept where the module lends them: through
// the reader's FilterData they stay valid until its next call. A row that
// does not fit the page stops the load.
int32_t ReceiveRow(void* context, BitmapRecord* bitmap, const uint8_t* row, uint32_t,
                   int32_t rowNumber, int32_t rowCount, void*) {
    auto* sink = static_cast<RowSink*>(context);
    if (rowCount != 1 || uint32_t(rowNumber) >= uint32_t(sink->height) ||
        bitmap->width != sink->width || !row)
        return 0;
    if (!sink->rows[rowNumber]) ++sink->rowsReceived;
    sink->rows[rowNumber] = row;
    return 1;
}

// The kernel's blue, green, red, 0 entries as red, green, blue triplets.
void PaletteToTriplets(const uint8_t (*entries)[4], uint8_t* triplets) {
    for (int c = 0; c < 256; ++c) {
        triplets[3 * c] = entries[c][2];
        triplets[3 * c + 1] = entries[c][1];
        triplets[3 * c + 2] = entries[c][0];
    }
}

} // namespace

StoredStamp::~StoredStamp() {
    if (bitmap_.flags & kBitmapStorageAllocated) kernBitmapFree(&bitmap_);
}

int32_t StoredStamp::Read(const FilterModule& module, const std::string& path) {
    kernClearSystemError();
    StampRequest request{path.c_str(), &bitmap_};
    return module.getStamp(&request);
}

FlicReader::FlicReader(const FilterModule& module, std::string path, uint64_t pixelBudget)
    : module_(module), path_(std::move(path)), pixelBudget_(pixelBudget) {}

FlicReader::~FlicReader() {
    if (filterData_.decodeState) module_.freeData(filterData_.decodeState, nullptr);
}

// Checks the page size the header gives against the budget; notes a refusal.
bool FlicReader::WithinBudget() {
    uint64_t width = uint32_t(std::max(info_.width, info_.imageWidth));
    uint64_t height = uint32_t(std::max(info_.height, info_.imageHeight));
    if (width * height <= pixelBudget_) return true;
    budgetNote_ = "(" + OverPixelBudget("pages", width, height, pixelBudget_) + ")";
    return false;
}

int32_t FlicReader::Open() { return Inspect(true); }

int32_t FlicReader::ReadHeader() { return Inspect(false); }

int32_t FlicReader::Inspect(bool withDecodingState) {
    budgetNote_.clear();
    kernClearSystemError();
    int32_t handle = kernFileOpen(path_.c_str(), kKernOpenRead, kKernPermitRead);
    if (handle < 0) return kFltErrOpenLoad;
    // Without FilterData the module reads the header and makes no decoding
    // state, so the page size is known before anything of that size exists.
    options_.requestedPage = 1;
    InfoRequest header{handle, &info_, nullptr, &options_};
    int32_t result = module_.info(&header);
    if (result == kFltSuccess && !WithinBudget()) result = kFltErrFormat;
    options_.requestedPage = 1;
    InfoRequest request{handle, &info_, &filterData_, &options_};
    if (result == kFltSuccess && withDecodingState) result = module_.info(&request);
    // Nothing was written through this handle, so a failed close loses nothing.
    (void)kernFileClose(handle);
    return result;
}

int32_t FlicReader::Lend(int32_t pageNumber, LentPage& page) {
    kernClearSystemError();
    page.width = info_.imageWidth;
    page.height = info_.imageHeight;
    page.rows.assign(size_t(std::max(page.height, 0)), nullptr);
    BitmapRecord bitmap{};
    bitmap.recordSize = sizeof(BitmapRecord);
    RowSink sink{page.rows.data(), page.width, page.height, 0};
    options_.requestedPage = pageNumber;
    LoadRequest request{path_.c_str(), &bitmap,      ReceiveRow, nullptr,
                        &sink,         &filterData_, &options_};
    int32_t result = module_.load(&request);
    if (result != kFltSuccess) return result;
    if (sink.rowsReceived != sink.height || bitmap.height != sink.height) return kFltErrRead;
    page.frameDelay = bitmap.frameDelay;
    // Pages mostly keep the palette of the page before: its triplets are
    // taken again while the entries are the same.
    if (!tripletsKnown_ || std::memcmp(entries_, bitmap.palette, sizeof entries_) != 0) {
        std::memcpy(entries_, bitmap.palette, sizeof entries_);
        PaletteToTriplets(entries_, triplets_);
        tripletsKnown_ = true;
    }
    page.palette = triplets_;
    return kFltSuccess;
}

void CopyLentPage(const LentPage& lent, Page& page) {
    page.width = lent.width;
    page.height = lent.height;
    // The whole page in one copy when its rows are packed.
    page.pixels.resize(size_t(page.width) * size_t(page.height));
    uint8_t* out = page.pixels.data();
    ForEachRowRun(lent, [&out](const uint8_t* bytes, size_t count) {
        std::memcpy(out, bytes, count);
        out += count;
    });
    page.palette.assign(lent.palette, lent.palette + 768);
    page.frameDelay = lent.frameDelay;
}

int32_t FlicReader::Load(int32_t pageNumber, Page& page) {
    int32_t result = Lend(pageNumber, lent_);
    if (result == kFltSuccess) CopyLentPage(lent_, page);
    return result;
}
