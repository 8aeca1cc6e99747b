#include "flic/Commands/Stamp.h"

#include <algorithm>
#include <string>
#include <vector>

#include "flic/FileSafety/InputFlic.h"
#include "flic/ModuleBridge/LoadHost.h"
#include "flic/Outputs/PngPicture.h"
#include "flic/Support/Report.h"

namespace {

// The postage stamp of the file the module opens as `path` (`name` in
// messages) as the picture `output`.
int ExportStamp(const FilterModule& module, const std::string& path, const std::string& name,
                const std::string& output, uint64_t pixelBudget) {
    // The stamp may be made from page 1 at the file's size.
    FlicReader reader(module, path, pixelBudget);
    int32_t checked = reader.ReadHeader();
    if (checked != kFltSuccess) return ReportResult(name, checked, reader.budgetNote());
    StoredStamp stored;
    int32_t result = stored.Read(module, path);
    if (result != kFltSuccess) return ReportResult(name, result);
    const BitmapRecord& stamp = *stored.bitmap();
    if (stamp.bitsPerPixel != 8 || stamp.width <= 0 || stamp.height <= 0)
        return ReportError(name, "the module returned a stamp that is not an 8-bit image");

    std::vector<uint8_t> pixels(size_t(stamp.width) * size_t(stamp.height));
    for (int32_t y = 0; y < stamp.height; ++y) {
        int32_t row = stamp.viewPerspective == kViewBottomUp ? stamp.height - 1 - y : y;
        int32_t copied = kernBitmapGetRow(&stamp, pixels.data() + size_t(y) * size_t(stamp.width),
                                          row, stamp.width);
        if (copied != stamp.width) return ReportResult(name, copied < 0 ? copied : kFltErrRead);
    }
    int32_t entries =
        stamp.paletteCount > 0 && stamp.paletteCount <= 256 ? stamp.paletteCount : 216;
    // A PNG pixel must name a palette entry; a stamp translated through a
    // table may use indices past the stamp palette.
    entries = std::max(entries, int32_t(*std::max_element(pixels.begin(), pixels.end())) + 1);
    std::vector<uint8_t> palette(size_t(entries) * 3);
    for (int32_t c = 0; c < entries; ++c) {
        palette[size_t(3 * c)] = stamp.palette[c][2];
        palette[size_t(3 * c + 1)] = stamp.palette[c][1];
        palette[size_t(3 * c + 2)] = stamp.palette[c][0];
    }
    std::string error;
    if (!WritePngOutput(output, stamp.width, stamp.height, pixels.data(), palette.data(), entries,
                        error))
        return ReportError(OutputName(output), error);
    return kExitSuccess;
}

} // namespace

int RunStamp(const FilterModule& module, const Invocation& invocation) {
    InputFlic input;
    std::string error;
    if (!input.Prepare(invocation.arguments[0], error, true))
        return ReportError(input.name(), error);
    return ExportStamp(module, input.path(), input.name(), invocation.arguments[1],
                       invocation.pixelBudget);
}
