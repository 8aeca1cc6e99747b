#include "flic/Pictures/GifInput.h"

#include <gif_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "flic/Support/FileKinds.h"
#include "flic/Support/PixelBudget.h"

namespace {

// A GIF delay counts hundredths of a second.
uint32_t ShownDelay(int centiseconds) {
    return ShownDelayMs(uint32_t(std::max(centiseconds, 0)) * 10);
}

std::string GifError(int code) {
    const char* text = GifErrorString(code);
    return std::string("not a readable GIF: ") + (text ? text : "unknown error");
}

// Reads the graphic control block of an extension (and skips the rest).
bool ReadExtension(GifFileType* gif, GraphicsControlBlock& control, bool& haveControl) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
    if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 &&
        DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
        haveControl = true;
    while (block)
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
    return true;
}

// Skips the data blocks of the image whose header was just read, undecoded.
bool SkipImageData(GifFileType* gif) {
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) != GIF_OK) return false;
    while (block)
        if (DGifGetCodeNext(gif, &block) != GIF_OK) return false;
    return true;
}

GraphicsControlBlock NoControl() {
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    return control;
}

// giflib's reads go through here: they say when the file has ended.
int ReadInput(GifFileType* gif, GifByteType* buffer, int count) {
    auto* file = static_cast<FILE*>(gif->UserData);
    return count > 0 ? int(std::fread(buffer, 1, size_t(count), file)) : 0;
}

} // namespace

bool IsGifFile(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    uint8_t magic[6] = {};
    bool gif = StartsAsGif(magic, std::fread(magic, 1, sizeof magic, file));
    std::fclose(file);
    return gif;
}

GifFrames::~GifFrames() {
    int ignored = 0;
    if (gif_) DGifCloseFile(gif_, &ignored);
    if (input_.file) std::fclose(input_.file);
}

bool GifFrames::Fail(std::string& error) {
    // A read that came up short at the end tells a file cut short, whatever
    // giflib makes of it.
    error = std::feof(input_.file) ? "not a readable GIF: the file ends within the frame"
                                   : GifError(gif_ ? gif_->Error : 0);
    return false;
}

bool GifFrames::OpenInput(const std::string& path, Input& input, GifFileType*& gif,
                          std::string& error) {
    input.file = std::fopen(path.c_str(), "rb");
    if (!input.file) {
        error = std::strerror(errno);
        return false;
    }
    int code = 0;
    gif = DGifOpen(input.file, ReadInput, &code);
    if (gif) return true;
    error = std::feof(input.file) ? "not a readable GIF: the file ends within its header"
                                  : GifError(code);
    return false;
}

bool GifFrames::Open(const std::string& path, uint64_t mostPixels, std::string& error) {
    if (!OpenInput(path, input_, gif_, error)) return false;
    const int32_t width = gif_->SWidth, height = gif_->SHeight;
    if (width <= 0 || height <= 0) {
        error = "the GIF's screen has no pixels";
        return false;
    }
    if (uint64_t(width) * uint64_t(height) > mostPixels) {
        error = OverPixelBudget("a screen", uint64_t(width), uint64_t(height), mostPixels);
        return false;
    }
    // Browsers start from a transparent screen.
    canvas_.Reset(width, height);
    if (const ColorMapObject* map = gif_->SColorMap; map && map->Colors) {
        globalCount_ = std::min(map->ColorCount, 256);
        globalTable_.assign(768, 0);
        for (int c = 0; c < globalCount_; ++c) {
            globalTable_[size_t(3 * c)] = map->Colors[c].Red;
            globalTable_[size_t(3 * c + 1)] = map->Colors[c].Green;
            globalTable_[size_t(3 * c + 2)] = map->Colors[c].Blue;
        }
    }
    return true;
}

bool GifFrames::DrawImage(int transparentIndex, std::string& error) {
    const GifImageDesc& image = gif_->Image;
    const ColorMapObject* map = image.ColorMap ? image.ColorMap : gif_->SColorMap;
    const bool global = !image.ColorMap && !globalTable_.empty();
    const int colourCount = map && map->Colors ? map->ColorCount : 0;
    const int32_t width = image.Width, height = image.Height;
    if (width < 0 || height < 0) {
        error = "not a readable GIF: an image of negative size";
        return false;
    }
    // An image of no pixels has no line to read, but its data blocks (a
    // code stream that ends at once) still stand before the next record.
    if (width == 0 || height == 0) return SkipImageData(gif_) || Fail(error);
    std::vector<GifPixelType> line(size_t(width) + 1);
    // Interlaced images come in four passes: every 8th row from 0, every
    // 8th from 4, every 4th from 2, every 2nd from 1.
    static const int kPassStart[] = {0, 4, 2, 1}, kPassStep[] = {8, 8, 4, 2};
    std::vector<int32_t> order;
    order.reserve(size_t(height));
    if (image.Interlace) {
        for (int pass = 0; pass < 4; ++pass)
            for (int32_t y = kPassStart[pass]; y < height; y += kPassStep[pass]) order.push_back(y);
    } else {
        for (int32_t y = 0; y < height; ++y) order.push_back(y);
    }
    const int32_t screenWidth = canvas_.width(), screenHeight = canvas_.height();
    for (int32_t row : order) {
        if (DGifGetLine(gif_, line.data(), width) != GIF_OK) return Fail(error);
        const int64_t y = int64_t(image.Top) + row;
        if (y < 0 || y >= screenHeight) continue;
        for (int32_t x = 0; x < width; ++x) {
            const int64_t at = int64_t(image.Left) + x;
            const int index = line[size_t(x)];
            // Indices past the colour table draw nothing, as transparent ones.
            if (at < 0 || at >= screenWidth || index == transparentIndex || index >= colourCount)
                continue;
            const size_t pixel = size_t(y) * size_t(screenWidth) + size_t(at);
            const GifColorType& colour = map->Colors[index];
            uint8_t* out = canvas_.Rgba(pixel);
            out[0] = colour.Red, out[1] = colour.Green, out[2] = colour.Blue, out[3] = 255;
            canvas_.Entry(pixel) =
                global && index < globalCount_ ? uint16_t(index) : AnimationCanvas::kNoEntry;
        }
    }
    return true;
}

bool GifFrames::Next(SourcePicture& frame, uint32_t& delayMs, bool palettedTransparency,
                     std::string& error) {
    error.clear();
    GraphicsControlBlock control = NoControl();
    bool haveControl = false;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif_, &record) != GIF_OK) return Fail(error);
        if (record == TERMINATE_RECORD_TYPE) return false;
        if (record == EXTENSION_RECORD_TYPE) {
            if (!ReadExtension(gif_, control, haveControl)) return Fail(error);
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageHeader(gif_) != GIF_OK) return Fail(error);
        break;
    }
    // What the frame before asked to be done once it had shown.
    if (pendingDisposal_ == DISPOSE_BACKGROUND)
        canvas_.Clear(disposeArea_);
    else if (pendingDisposal_ == DISPOSE_PREVIOUS)
        canvas_.Restore();
    const GifImageDesc& image = gif_->Image;
    disposeArea_ = canvas_.Clip(image.Left, image.Top, image.Width, image.Height);
    pendingDisposal_ = control.DisposalMode;
    if (pendingDisposal_ == DISPOSE_PREVIOUS) canvas_.Save(disposeArea_);
    if (!DrawImage(control.TransparentColor, error)) return false;

    canvas_.ToFrame(frame, globalTable_, globalCount_, SourcePicture::FullyOpaque(),
                    palettedTransparency);
    delayMs = ShownDelay(haveControl ? control.DelayTime : 0);
    return true;
}

bool GifFrames::Outline(const std::string& path, AnimationOutline& outline, std::string& error) {
    GifFrames reader; // closes what it opened on every way out
    if (!OpenInput(path, reader.input_, reader.gif_, error)) return false;
    GifFileType* gif = reader.gif_;
    outline.width = gif->SWidth;
    outline.height = gif->SHeight;
    GraphicsControlBlock control = NoControl();
    bool haveControl = false;
    bool frameBegun = false; // a byte of the next frame has been read
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &record) != GIF_OK) break;
        if (record == TERMINATE_RECORD_TYPE) return true;
        frameBegun = true;
        if (record == EXTENSION_RECORD_TYPE) {
            if (!ReadExtension(gif, control, haveControl)) break;
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageHeader(gif) != GIF_OK) break;
        if (!SkipImageData(gif)) break;
        outline.delays.push_back(ShownDelay(haveControl ? control.DelayTime : 0));
        control = NoControl();
        haveControl = false;
        frameBegun = false;
    }
    // Only the file's end is forgiven, and only after a complete frame:
    // other damage may hide anything, and a GIF of no frame makes no page.
    const size_t complete = outline.delays.size();
    if (!std::feof(reader.input_.file)) {
        error = GifError(gif->Error);
        return false;
    }
    if (complete == 0) {
        error = "not a readable GIF: the file ends before its first frame is complete";
        return false;
    }
    outline.forgiven =
        frameBegun ? FramesKeptNote("is cut short in frame " + std::to_string(complete + 1),
                                    complete)
                   : FramesKeptNote("ends after frame " + std::to_string(complete) +
                                        " without the GIF trailer",
                                    complete);
    return true;
}
