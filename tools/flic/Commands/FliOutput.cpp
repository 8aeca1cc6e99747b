/*
 * Brings pages to the one size an FLI file takes and words the refusals and notes that go with it.
 * FitFliPage hands a page's pixels to FitSource as a one-channel picture and takes the result
 * back; NoteFliSpeed works out what a delay becomes in ticks of 1/70 s. Neither keeps state
 * between calls.
 */
#include "flic/Commands/FliOutput.h"

#include <cstdio>
#include <utility>

#include "flic/Format.h"
#include "flic/ModuleBridge/FrameTiming.h"
#include "flic/Support/Report.h"

namespace {

// A 1/70 s in sevenths of a millisecond.
constexpr uint64_t kSeventhsPerTick = 1000 * kSeventhsPerMillisecond / 70;

// `hundredths` / 100 with its decimals, none when whole: "4.9", "0.35", "5".
std::string Hundredths(uint64_t hundredths) {
    std::string text = std::to_string(hundredths / 100);
    if (hundredths % 100 == 0) return text;
    char decimals[4];
    // Two digits keep a leading zero, so 405 becomes "4.05"; a last zero is dropped below, so 490
    // becomes "4.9".
    std::snprintf(decimals, sizeof decimals, "%02u", unsigned(hundredths % 100));
    text += '.';
    text += decimals[0];
    if (decimals[1] != '0') text += decimals[1];
    return text;
}

} // namespace

std::string FliSizeRefusal(int64_t width, int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels, but FLI files are " +
           std::to_string(kFliMostWidth) + " x " + std::to_string(kFliMostHeight) +
           " (--resize fit, fill or stretch makes it fit)";
}

bool FitFliPage(const std::string& name, PaletteImage& image, const Fitting& fitting) {
    if (image.width == kFliMostWidth && image.height == kFliMostHeight) return true;
    if (fitting.mode == ResizeMode::kRefuse) {
        ReportError(name, FliSizeRefusal(image.width, image.height));
        return false;
    }
    // A page is a palette picture: its pixels keep their indices.
    SourcePicture picture;
    picture.width = image.width;
    picture.height = image.height;
    picture.channels = 1;
    picture.samples = std::move(image.pixels);
    picture.palette = image.palette;
    picture.paletteCount = 256;
    std::string error;
    const bool fitted = FitSource(picture, kFliMostWidth, kFliMostHeight, fitting, error);
    // The pixels were moved out above, so the page gets its size, pixels and palette back before
    // `fitted` decides anything.
    image.width = picture.width;
    image.height = picture.height;
    image.pixels = std::move(picture.samples);
    // 768 is 256 colours of three entries; a shorter palette would be read past its end.
    image.palette.assign(picture.palette.begin(), picture.palette.begin() + 768);
    if (!fitted) ReportError(name, error);
    return fitted;
}

void NoteFliSpeed(const std::string& name, uint64_t delaySevenths) {
    if (delaySevenths % kSeventhsPerTick == 0) return;
    const uint64_t milliseconds = RoundedMilliseconds(delaySevenths);
    const uint32_t ticks = flicFliSpeed(uint32_t(milliseconds));
    // The delay a tick count gives, to a tenth of a millisecond.
    const uint64_t tenths = (uint64_t(ticks) * 10000 + 35) / 70;
    // A tick is 100 sevenths of a millisecond, so the delay in sevenths is also the tick count in
    // hundredths: 70 ms is 490 sevenths, shown as 4.9. Five ticks give 50035 / 70 = 714 tenths,
    // shown as 71.4 ms.
    ReportNote(name, "FLI files count the delay in 1/70 s: " + std::to_string(milliseconds) +
                         " ms is " + Hundredths(delaySevenths) + " of them, so pages are " +
                         std::to_string(ticks) + "/70 s apart (" + std::to_string(tenths / 10) +
                         "." + std::to_string(tenths % 10) + " ms)");
}
