// flic sheet: the pages chosen, in the order chosen, as cells of a grid
// filled row by row, each cell a whole page (enlarged --scale times). The
// sheet is written a band of cells at a time, so that memory holds one row
// of pages, not the sheet.
//
// Its colours: when every page chosen has the same palette, the sheet is a
// palette PNG with it, pixel indices as the pages hold them; otherwise each
// page's own colours go into a true-colour PNG (with alpha when
// --transparent makes an index transparent), so that no colour changes.
#include "flic/Commands/Sheet.h"


#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "flic/Commands/PageChecks.h"
#include "flic/FileSafety/InputFlic.h"
#include "flic/FileSafety/MadeFiles.h"
#include "flic/FileSafety/OutputFile.h"
#include "flic/ModuleBridge/ChosenPages.h"
#include "flic/ModuleBridge/FrameTiming.h"
#include "flic/ModuleBridge/LoadHost.h"
#include "flic/Outputs/PngRows.h"
#include "flic/Outputs/SheetData.h"
#include "flic/Support/PixelBudget.h"
#include "flic/Support/Progress.h"
#include "flic/Support/Report.h"

namespace {

// A page without a delay shows for 100 ms, as flic gif shows it: engines
// take a duration of 0 as no time at all.
constexpr uint64_t kNoDelayMs = 100;

struct Grid {
    uint32_t columns = 0;
    uint32_t rows = 0;
    uint32_t cellWidth = 0; // a page's size, scaled
    uint32_t cellHeight = 0;
    uint64_t width() const { return uint64_t(columns) * cellWidth; }
    uint64_t height() const { return uint64_t(rows) * cellHeight; }
};

// The grid for `cells` pages of the reader's size: --columns, or as many
// columns as make the grid square in cells (ceil of the square root), and
// the rows that takes. Reports a sheet larger than PNG pictures may be, or
// than the pixel budget.
bool PlanGrid(const std::string& name, const FileInfo& info, size_t cells,
              const Invocation& invocation, Grid& grid) {
    grid.columns = invocation.columns > 0
                       ? uint32_t(invocation.columns)
                       : uint32_t(std::ceil(std::sqrt(double(cells))));
    grid.rows = uint32_t((cells + grid.columns - 1) / grid.columns);
    grid.cellWidth = uint32_t(info.imageWidth) * uint32_t(invocation.scale);
    grid.cellHeight = uint32_t(info.imageHeight) * uint32_t(invocation.scale);
    const std::string layout = std::to_string(grid.columns) + " x " + std::to_string(grid.rows) +
                               " pages of " + std::to_string(grid.cellWidth) + " x " +
                               std::to_string(grid.cellHeight);
    if (grid.width() > kLargestPngSide || grid.height() > kLargestPngSide) {
        ReportError(name, "a sheet of " + std::to_string(grid.width()) + " x " +
                              std::to_string(grid.height()) + " pixels (" + layout +
                              ") is larger than PNG readers take (" +
                              std::to_string(kLargestPngSide) +
                              " pixels a side); --columns or --pages makes it smaller");
        return false;
    }
    if (grid.width() * grid.height() > invocation.pixelBudget) {
        ReportError(name, layout + " make " +
                              OverPixelBudget("a sheet", grid.width(), grid.height(),
                                              invocation.pixelBudget));
        return false;
    }
    return true;
}

// What a walk over the pages chosen, in page order on a reader of its own,
// finds before the sheet is planned: which of them load, and whether those
// have the same palette.
struct PageScan {
    int32_t result = kFltSuccess; // 1, or the failure of page `failedPage`
    int32_t failedPage = 0;
    bool samePalette = true;
    std::vector<uint8_t> palette; // the shared one
};

PageScan ScanPages(const FilterModule& module, const std::string& path, uint64_t pixelBudget,
                   std::vector<int32_t> chosen) {
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    PageScan scan;
    FlicReader reader(module, path, pixelBudget);
    scan.result = reader.Open();
    LentPage page;
    for (size_t i = 0; scan.result == kFltSuccess && i < chosen.size(); ++i) {
        scan.failedPage = chosen[i];
        if ((scan.result = reader.Lend(chosen[i], page)) != kFltSuccess) break;
        if (i == 0) scan.palette.assign(page.palette, page.palette + 768);
        scan.samePalette =
            scan.samePalette && std::memcmp(scan.palette.data(), page.palette, 768) == 0;
    }
    return scan;
}

// Says what made the scan fail: the module's code, and the page that did
// not load unless the file could not be opened again.
int ReportScanFailure(const std::string& name, const PageScan& scan) {
    return ReportResult(name, scan.result, scan.failedPage > 0 ? PageNote(scan.failedPage) : "");
}

// What the data calls the animation: the file's name without its folder
// and extension ("clip"), "page" for standard input.
std::string AnimationName(const std::string& argument) {
    return argument == "-" ? "page" : std::filesystem::path(argument).stem().string();
}

// The name of each cell: the animation's name and the page number ("clip
// 5"); a page shown again gets "#2", "#3", ... so that every cell has a name
// of its own.
std::vector<std::string> CellNames(const std::string& argument, const std::vector<int32_t>& pages) {
    const std::string stem = AnimationName(argument);
    std::vector<int32_t> seen(size_t(*std::max_element(pages.begin(), pages.end())) + 1, 0);
    std::vector<std::string> names;
    for (int32_t page : pages) {
        const int32_t time = ++seen[size_t(page)];
        names.push_back(stem + " " + std::to_string(page) +
                        (time > 1 ? "#" + std::to_string(time) : ""));
    }
    return names;
}

// Writes the sheet's rows: each band of grid.columns pages, taken from
// `chosen` in order, row by row, each pixel `scale` times across and down.
class SheetRows {
public:
    SheetRows(PngRowWriter& writer, const Grid& grid, int32_t scale, PngRowWriter::Kind kind,
              int transparent)
        : writer_(writer), grid_(grid), scale_(size_t(scale)), transparent_(transparent),
          channels_(kind == PngRowWriter::Kind::kPalette ? 1
                    : kind == PngRowWriter::Kind::kRgb   ? 3
                                                         : 4),
          row_(size_t(grid.width()) * channels_) {}

    // The band of `pages` (at most grid.columns; the cells after them stay
    // empty: index 0, black, or transparent with --transparent).
    bool WriteBand(const std::vector<Page>& pages, std::string& error) {
        const size_t pageWidth = grid_.cellWidth / scale_, pageHeight = grid_.cellHeight / scale_;
        for (size_t y = 0; y < pageHeight; ++y) {
            for (uint32_t column = 0; column < grid_.columns; ++column) {
                uint8_t* cell = row_.data() + size_t(column) * grid_.cellWidth * channels_;
                if (column >= pages.size()) {
                    FillEmpty(cell, grid_.cellWidth);
                    continue;
                }
                const Page& page = pages[column];
                const uint8_t* from = page.pixels.data() + y * pageWidth;
                for (size_t x = 0; x < pageWidth; ++x)
                    for (size_t copy = 0; copy < scale_; ++copy)
                        Put(cell + (x * scale_ + copy) * channels_, from[x], page.palette.data());
            }
            for (size_t copy = 0; copy < scale_; ++copy)
                if (!writer_.WriteRow(row_.data(), error)) return false;
        }
        return true;
    }

private:
    void Put(uint8_t* out, uint8_t index, const uint8_t* palette) const {
        if (channels_ == 1) {
            *out = index;
            return;
        }
        std::memcpy(out, palette + 3 * size_t(index), 3);
        if (channels_ == 4) out[3] = index == transparent_ ? 0 : 255;
    }
    void FillEmpty(uint8_t* cell, size_t pixels) const {
        const uint8_t index = transparent_ >= 0 ? uint8_t(transparent_) : 0;
        std::memset(cell, channels_ == 1 ? index : 0, pixels * channels_);
    }

    PngRowWriter& writer_;
    const Grid& grid_;
    size_t scale_;
    int transparent_;
    size_t channels_;
    std::vector<uint8_t> row_;
};

// Where the cells lie and how long each shows: a cell ends when its page's
// exact time ends, rounded to the millisecond, so that the durations add up
// to the pages' time (FLI files count 1/70 s).
std::vector<SheetCell> PlaceCells(const Grid& grid, const std::vector<std::string>& names,
                                  const std::vector<uint32_t>& delays, int32_t format) {
    std::vector<SheetCell> cells;
    uint64_t time = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        SheetCell cell;
        cell.filename = names[i];
        cell.x = int32_t(i % grid.columns * grid.cellWidth);
        cell.y = int32_t(i / grid.columns * grid.cellHeight);
        cell.width = int32_t(grid.cellWidth);
        cell.height = int32_t(grid.cellHeight);
        uint64_t length = ExactDelaySevenths(format, delays[i]);
        if (length == 0) length = kSeventhsPerMillisecond * kNoDelayMs;
        cell.durationMs = uint32_t(RoundedMilliseconds(time + length) - RoundedMilliseconds(time));
        time += length;
        cells.push_back(cell);
    }
    return cells;
}

// Builds the data file beside its name, to be delivered; false with the
// reason in `error`.
bool BuildSheetData(const std::string& output, const SheetDescription& sheet, TempFile& file,
                    std::string& error) {
    const std::string json = SheetJson(sheet);
    return CreateOutputFile(output, file, error) &&
           file.Append(reinterpret_cast<const uint8_t*>(json.data()), json.size(), error);
}

} // namespace

std::string CheckSheetOptions(const Invocation& invocation) {
    const std::string& data = invocation.dataOutput;
    if (data.empty()) return "";
    if (invocation.arguments[1] == "-")
        return "--data names the sheet's picture in its JSON: give OUT.png a file name, not -";
    if (data == invocation.arguments[1]) return "--data and OUT.png name the same file";
    return "";
}

int RunSheet(const FilterModule& module, const Invocation& invocation) {
    InputFlic input;
    std::string error;
    if (!input.Prepare(invocation.arguments[0], error)) return ReportError(input.name(), error);
    const std::string& output = invocation.arguments[1];
    const std::string outputName = OutputName(output);
    const std::string& data = invocation.dataOutput;

    FlicReader reader(module, input.path(), invocation.pixelBudget);
    int32_t opened = reader.Open();
    if (opened != kFltSuccess) return ReportResult(input.name(), opened, reader.budgetNote());
    const FileInfo& info = reader.info();
    if (info.totalPages == 0) return ReportError(input.name(), "has no pages to put in a sheet");
    if (!CheckPageSize(input.name(), info, "a PNG image")) return kExitFailure;
    std::vector<int32_t> order;
    if (!ResolvePages(input.name(), info.totalPages, invocation.pages, order)) return kExitUsage;
    Grid grid;
    if (!PlanGrid(input.name(), info, order.size(), invocation, grid)) return kExitFailure;

    PageScan scan = ScanPages(module, input.path(), invocation.pixelBudget, order);
    if (scan.result != kFltSuccess && (scan.failedPage == 0 || !IsDamagedPage(scan.result)))
        return ReportScanFailure(input.name(), scan);
    // A damaged page ends the sheet: the pages the order asks for before the
    // first at or after it, which the scan has loaded, make it, and their
    // palettes alone say what kind of picture it is.
    const int32_t damaged = scan.result, damagedPage = scan.failedPage;
    if (damaged != kFltSuccess) {
        const auto broken = std::find_if(order.begin(), order.end(),
                                         [&](int32_t page) { return page >= damagedPage; });
        order.erase(broken, order.end());
        if (order.empty())
            return ReportBrokenPage(input.name(), damagedPage, info.totalPages, damaged,
                                    order);
        if (!PlanGrid(input.name(), info, order.size(), invocation, grid)) return kExitFailure;
        scan = ScanPages(module, input.path(), invocation.pixelBudget, order);
        if (scan.result != kFltSuccess) return ReportScanFailure(input.name(), scan);
    }
    const int transparent = invocation.transparent;
    const PngRowWriter::Kind kind = scan.samePalette  ? PngRowWriter::Kind::kPalette
                                    : transparent >= 0 ? PngRowWriter::Kind::kRgba
                                                       : PngRowWriter::Kind::kRgb;

    TempFile picture;
    PngRowWriter writer;
    if (!CreateOutputFile(output, picture, error) ||
        !writer.Begin(picture.path(), uint32_t(grid.width()), uint32_t(grid.height()), kind,
                      scan.palette.data(), 256, transparent, error))
        return ReportError(outputName, error);
    SheetRows rows(writer, grid, invocation.scale, kind, transparent);
    ChosenPages chosen(reader, order);
    std::vector<uint32_t> delays;
    std::vector<Page> band;
    Progress progress("adding page", int(chosen.count()));
    for (size_t i = 0; i < chosen.count(); ++i) {
        progress.Update(int(i + 1));
        band.emplace_back();
        int32_t loaded = chosen.Next(band.back());
        if (loaded != kFltSuccess) return chosen.Report(input.name(), loaded);
        delays.push_back(band.back().frameDelay);
        if (band.size() == grid.columns || i + 1 == chosen.count()) {
            if (!rows.WriteBand(band, error)) return ReportError(outputName, error);
            band.clear();
        }
    }
    if (!writer.Finish(error)) return ReportError(outputName, error);

    SheetDescription sheet;
    sheet.cells = PlaceCells(grid, CellNames(invocation.arguments[0], order), delays, info.format);
    sheet.image = std::filesystem::path(output).filename().string();
    sheet.format = kind == PngRowWriter::Kind::kPalette ? "I8"
                   : kind == PngRowWriter::Kind::kRgb   ? "RGB888"
                                                        : "RGBA8888";
    sheet.width = uint32_t(grid.width());
    sheet.height = uint32_t(grid.height());
    sheet.scale = invocation.scale;
    sheet.animation = AnimationName(invocation.arguments[0]);
    // Both are complete before either is put in place, the picture first:
    // the data names it. A sheet whose data cannot be put in place, or that
    // a signal ends between the two, takes the picture back.
    TempFile dataFile;
    if (!data.empty() && !BuildSheetData(data, sheet, dataFile, error))
        return ReportError(OutputName(data), error);
    MadeFiles made;
    if (!DeliverOutputFile(picture, output, true, error)) return ReportError(outputName, error);
    if (!data.empty() && !DeliverOutputFile(dataFile, data, true, error))
        return ReportError(OutputName(data), error);
    made.Keep();
    return damaged == kFltSuccess ? kExitSuccess
                                  : ReportBrokenPage(input.name(), damagedPage, info.totalPages,
                                                     damaged, order);
}
