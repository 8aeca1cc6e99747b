// Fuzz target: the reading side as a host drives it. The input is written
// to a file, described with fltInfo, every page is loaded up to the first
// that fails (then the first again, so that a restart runs too, and one page
// without a kept state) and the state is released; any block or handle left
// behind aborts.
#include "FuzzSupport.h"
#include "flic/Filter.h"

namespace {

// The pages loaded are bounded as well, so that one input cannot stall the
// run; a load without a kept state replays from page 1, so it goes less far.
constexpr int32_t kMaxPages = 300;
constexpr int32_t kMaxStatelessPage = 16;

int32_t TakeRow(void*, BitmapRecord*, const uint8_t*, uint32_t, int32_t, int32_t, void*) {
    return 1;
}

int32_t Load(const char* path, FilterData* filterData, int32_t page) {
    BitmapRecord bitmap{};
    bitmap.recordSize = sizeof bitmap;
    LoadOptions options{page, 0};
    LoadRequest request{path, &bitmap, TakeRow, nullptr, nullptr, filterData, &options};
    return fltLoad(&request);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzsupport::HeaderWithinLimits(data, size)) return 0;
    const char* path = fuzzsupport::WriteInput("load_fuzz", data, size);

    FileInfo info{};
    LoadOptions options{1, 0};
    FilterData filterData{};
    int32_t handle = kernFileOpen(path, kKernOpenRead, kKernPermitRead);
    if (handle < 0) std::abort();
    InfoRequest infoRequest{handle, &info, &filterData, &options};
    int32_t result = fltInfo(&infoRequest);
    kernFileClose(handle);

    if (result == kFltSuccess) {
        int32_t pages = info.totalPages < kMaxPages ? info.totalPages : kMaxPages;
        // After a failed page every later one replays from page 1, so one
        // more load shows that restart and the walk ends there.
        for (int32_t page = 1; page <= pages; ++page) {
            if (Load(path, &filterData, page) != kFltSuccess) {
                if (page < pages) Load(path, &filterData, page + 1);
                break;
            }
        }
        Load(path, &filterData, 1);
        Load(path, nullptr, pages < kMaxStatelessPage ? pages : kMaxStatelessPage);
    }
    fltFreeData(filterData.decodeState, nullptr);

    fuzzsupport::RequireNothingLeft();
    return 0;
}
