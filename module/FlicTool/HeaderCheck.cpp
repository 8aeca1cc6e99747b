// Header validation shared by fltInfo and fltLoad, and the FileInfo
// description that fltInfo hands to the host.
#include <cwchar>

#include "FlicTool/Frames.h"

namespace {

constexpr wchar_t kCompressionText[] = L"Raw, RLE, Delta.";
constexpr size_t kCompressionCapacity = 20; // wide characters, terminator included
constexpr int32_t kFallbackResolution = 96;

int32_t ResolutionOrFallback(int32_t resolution) {
    return resolution > 0 ? resolution : kFallbackResolution;
}

void FillFileInfo(const FlicHeader* header, InfoRequest* request) {
    FileInfo* info = request->fileInfo;
    info->format = header->magic == kMagicFlc ? kFormatFlc : kFormatFli;
    info->width = header->width;
    info->height = header->height;
    // Loads deliver 8-bit rows. An FLC header says 8 or 0 (read as 8); an
    // FLI header's depth field is not checked and may say anything.
    info->bitsPerPixel = 8;
    info->palettized = 1;
    info->animated = 1;
    info->totalPages = header->frames;

    uint32_t rowBytes = (uint32_t(info->bitsPerPixel) * uint32_t(info->width) + 31u) / 32u * 4u;
    info->byteSize = rowBytes * uint32_t(info->height);

    LoadOptions* options = request->loadOptions;
    if (options->requestedPage <= 0 || options->requestedPage > int32_t(header->frames))
        options->requestedPage = header->frames;
    info->page = options->requestedPage;

    info->imageWidth = header->width;
    info->imageHeight = header->height;
    info->hasAlpha = 0;
    info->flags |= kFileInfoPagesKnown;

    info->resolutionX = ResolutionOrFallback(kernDefaultResolutionX());
    info->resolutionY = ResolutionOrFallback(kernDefaultResolutionY());

    wcsncpy(info->compression, kCompressionText, kCompressionCapacity);
    info->compression[kCompressionCapacity - 1] = L'\0';
}

} // namespace

// Read as real writers write: an FLC header whose depth is 0 (a FLIC
// library of the 1990s leaves it so) is read as 8, since the pixels are
// 8-bit whatever the field says; any other depth but 8 is refused. FLI
// files of any size are read: the 320 x 200 of the format's first
// programs is no limit of the pixels, and hosts bound the page size
// themselves.
int32_t ValidateHeader(const FlicHeader* header, InfoRequest* request, int32_t mode) {
    if (header->magic != kMagicFlc && header->magic != kMagicFli) return kFltErrFormat;
    if (header->frames > kFltMostPages) return kFltErrFormat;
    if (header->magic == kMagicFlc && header->depth != 8 && header->depth != 0)
        return kFltErrFormat;
    if (mode == kCheckAndDescribe && request) FillFileInfo(header, request);
    return kFltSuccess;
}

bool FramesStartBehindHeader(const FlicHeader* header) {
    return header->firstFrameOffset == 0 || header->firstFrameOffset >= kFlicHeaderSize;
}
