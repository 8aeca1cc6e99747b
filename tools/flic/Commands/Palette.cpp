/*
 * Writes the palette of one page to a palette file whose kind follows from the output's ending.
 * CheckPaletteOptions has to accept the output before RunPalette runs, because RunPalette uses the
 * format without testing that there is one. The page is then loaded through ChosenPages, and its
 * palette is written while the reader is still open.
 */
#include "flic/Commands/Palette.h"

#include <filesystem>

#include "flic/FileSafety/InputFlic.h"
#include "flic/ModuleBridge/ChosenPages.h"
#include "flic/ModuleBridge/LoadHost.h"
#include "flic/Outputs/PaletteOutput.h"
#include "flic/Support/Report.h"

std::string CheckPaletteOptions(const Invocation& invocation) {
    const std::string& output = invocation.arguments[1];
    if (PaletteFormatOf(output)) return "";
    return "the ending of " + (output == "-" ? std::string("OUT") : output) +
           " names the kind of palette file: .gpl (GIMP), .pal (JASC), .act (Adobe), .hex "
           "(Lospec) or .png";
}

int RunPalette(const FilterModule& module, const Invocation& invocation) {
    InputFlic input;
    std::string error;
    if (!input.Prepare(invocation.arguments[0], error)) return ReportError(input.name(), error);
    const std::string& output = invocation.arguments[1];
    FlicReader reader(module, input.path(), invocation.pixelBudget);
    int32_t result = reader.Open();
    if (result != kFltSuccess) return ReportResult(input.name(), result, reader.budgetNote());
    const int32_t pages = reader.info().totalPages;
    // Page 0 means none was asked for, and page 1 is taken.
    const int32_t page = invocation.page > 0 ? invocation.page : 1;
    // Tested before the range, which would otherwise be reported as 1-0.
    if (pages == 0) return ReportError(input.name(), "has no pages, so no palette");
    if (page > pages) {
        ReportError(input.name(),
                    "page " + std::to_string(page) + " is not within 1-" + std::to_string(pages));
        // A page out of range is a usage error, unlike a file that has no pages.
        return kExitUsage;
    }
    ChosenPages chosen(reader, {page});
    LentPage loaded;
    if ((result = chosen.Next(loaded)) != kFltSuccess) return chosen.Report(input.name(), result);
    // The title drops the folders: page 3 of a/clip.flc is titled "clip.flc page 3".
    const std::string title =
        std::filesystem::path(input.name()).filename().string() + " page " + std::to_string(page);
    if (!WritePaletteFile(output, *PaletteFormatOf(output), loaded.palette, title, error))
        return ReportError(OutputName(output), error);
    return kExitSuccess;
}
