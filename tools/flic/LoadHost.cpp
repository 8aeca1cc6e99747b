#include "flic/LoadHost.h"

#include <cstring>
#include <utility>

namespace {

struct RowSink {
    uint8_t* pixels;
    int32_t width;
    int32_t height;
    int32_t rowsReceived;
};

// Row r of the delivered image is top row r (the module sets view
// perspective 1). A row that does not fit the page stops the load.
int32_t ReceiveRow(void* context, BitmapRecord* bitmap, const uint8_t* row, uint32_t,
                   int32_t rowNumber, int32_t rowCount, void*) {
    auto* sink = static_cast<RowSink*>(context);
    if (rowCount != 1 || rowNumber < 0 || rowNumber >= sink->height ||
        bitmap->width != sink->width)
        return 0;
    if (sink->width > 0)
        std::memcpy(sink->pixels + size_t(rowNumber) * size_t(sink->width), row,
                    size_t(sink->width));
    ++sink->rowsReceived;
    return 1;
}

} // namespace

FlicReader::FlicReader(const FilterModule& module, std::string path)
    : module_(module), path_(std::move(path)) {}

FlicReader::~FlicReader() {
    if (filterData_.decodeState) module_.freeData(filterData_.decodeState, nullptr);
}

int32_t FlicReader::Open() {
    int32_t handle = kernFileOpen(path_.c_str(), kKernOpenRead, kKernPermitRead);
    if (handle < 0) return kFltErrOpenLoad;
    options_.requestedPage = 1;
    InfoRequest request{handle, &info_, &filterData_, &options_};
    int32_t result = module_.info(&request);
    // Nothing was written through this handle, so a failed close loses nothing.
    (void)kernFileClose(handle);
    return result;
}

int32_t FlicReader::Load(int32_t pageNumber, Page& page) {
    page.width = info_.imageWidth;
    page.height = info_.imageHeight;
    // Every row is delivered (counted), so a page of the same size is
    // overwritten in place rather than cleared first.
    page.pixels.resize(size_t(page.width) * size_t(page.height));
    page.palette.resize(768);
    return LoadInto(pageNumber, page.pixels.data(), page.palette.data(), &page.frameDelay);
}

int32_t FlicReader::LoadInto(int32_t pageNumber, uint8_t* pixels, uint8_t* palette,
                             uint32_t* frameDelay) {
    BitmapRecord bitmap{};
    bitmap.recordSize = sizeof(BitmapRecord);
    RowSink sink{pixels, info_.imageWidth, info_.imageHeight, 0};
    options_.requestedPage = pageNumber;
    LoadRequest request{path_.c_str(), &bitmap,      ReceiveRow, nullptr,
                        &sink,         &filterData_, &options_};
    int32_t result = module_.load(&request);
    if (result != kFltSuccess) return result;
    if (sink.rowsReceived != sink.height || bitmap.height != sink.height) return kFltErrRead;
    *frameDelay = bitmap.frameDelay;
    for (int c = 0; c < 256; ++c) {
        palette[3 * c] = bitmap.palette[c][2];
        palette[3 * c + 1] = bitmap.palette[c][1];
        palette[3 * c + 2] = bitmap.palette[c][0];
    }
    return kFltSuccess;
}
