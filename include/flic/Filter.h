// The FLIC filter module's host interface: the parameter records, the host
// callbacks, the result codes and the six exports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kern/Kernel.h"

#if defined(FLT_BUILDING)
#define FLT_API __attribute__((visibility("default")))
#else
#define FLT_API
#endif

extern "C" {

// Result codes. 1 is success; failures are negative.
enum : int32_t {
    kFltSuccess = 1,
    kFltErrMemory = -1,      // memory or record allocation failed
    kFltErrSeek = -4,        // seeking to the start of the file failed (page deletion)
    kFltErrWrite = -5,       // a write moved fewer bytes than asked
    kFltErrRead = -7,        // a read moved fewer bytes than asked, or data was cut short
    kFltErrNoName = -8,      // the request carries no file name
    kFltErrFormat = -9,      // not an FLI or FLC file, limits exceeded, or unsupported data
    kFltErrOpenLoad = -10,   // opening the file to load failed
    kFltErrOpen = -14,       // opening or creating the file for stamp, delete or save failed
    kFltErrDepth = -27,      // the image to save is not 8 bits per pixel
    kFltErrNoStamp = -65,    // the file holds no postage stamp
};

// Format codes.
enum : int32_t { kFormatFli = 61, kFormatFlc = 134 };

// FileInfo flag set by fltInfo.
enum : uint32_t { kFileInfoPagesKnown = 0x20u };

// Row callback flags of fltLoad.
enum : uint32_t { kRowFlagsEvery = 0x23u, kRowFlagFirst = 0x04u, kRowFlagLast = 0x08u };

// SaveRequest flags word bits and save option bits.
enum : uint32_t {
    kSaveFlagAppend = 0x4u,        // store the page after the last one
    kSaveFlagRowsPulled = 0x1000u, // set by the module whenever it pulls rows
    kSaveOptionReplace = 0x400u,
    kSaveOptionInsert = 0x800u,
    kSaveOptionMask = 0xC00u,
    // Asks for the smallest correct encoding of the frames this save writes.
    // Every page decodes to the same pixels and palette with or without it;
    // without it, every byte is laid out exactly as always. With it:
    // - an appended page's frame carries a COLOR_256 chunk only when its
    //   palette differs from the page before, and then packets for the
    //   changed entries alone;
    // - its image is the smallest of a DELTA_FLC word delta (packets chosen
    //   for the fewest bytes; unchanged words are skipped, whatever their
    //   value), a DELTA_FLI byte delta (type 12, which FLC readers decode
    //   too), a BYTE_RUN and a FLI_COPY image, and never smaller than 10
    //   bytes, so that readers that need that much of a chunk take it: an
    //   unchanged page is a byte delta of no lines;
    // - the ring frame is chosen the same way and, when the last page's
    //   palette differs from page 1's, carries the changed entries too, so
    //   that a looping player shows page 1 in its own colours.
    // The whole frames that replace and insert write (the new page, and the
    // page after it) keep their whole palette, so that edits stay local,
    // and store the smaller of a BYTE_RUN and a FLI_COPY image. Page 1 of a
    // new file keeps its usual form.
    kSaveOptionCompact = 0x2000u,
};

struct DecodeState; // the module's per-file decoding state

// The host's per-file record; the slot stays null until the module fills it.
struct FilterData {
    DecodeState* decodeState;
};

struct LoadOptions {
    int32_t requestedPage; // 1-based
};

struct FileInfo {
    int32_t format;        // kFormatFlc or kFormatFli
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    uint32_t byteSize;     // padded rows × height
    wchar_t compression[20];
    int32_t palettized;    // set to 1
    int32_t animated;      // set to 1
    int32_t page;          // requested page after clamping
    int32_t totalPages;
    int32_t resolutionX;   // dots per inch
    int32_t resolutionY;
    uint32_t flags;        // kFileInfoPagesKnown is set
    int32_t hasAlpha;      // set to 0
    int32_t imageWidth;
    int32_t imageHeight;
};

struct InfoRequest {
    int32_t fileHandle;    // opened by the host, left open
    FileInfo* fileInfo;
    FilterData* filterData; // may be null
    LoadOptions* loadOptions;
};

// Receives one row; returns 1 for the next row, anything else to stop.
typedef int32_t (*RowCallback)(void* context, BitmapRecord* bitmap, const uint8_t* row,
                               uint32_t flags, int32_t rowNumber, int32_t rowCount, void* data);

struct LoadRequest {
    const char* fileName;
    BitmapRecord* bitmap;     // receives description, view perspective, order, frame delay
    RowCallback rowCallback;
    void* callbackData;       // last callback argument
    void* callbackContext;    // first callback argument
    FilterData* filterData;
    LoadOptions* loadOptions;
};

// The record named by begin's last output. The module reads only the palette.
struct SaveBeginRecord {
    uint32_t recordSize;
    uint32_t reserved;
    uint8_t palette[256][4]; // blue, green, red, 0
};
static_assert(offsetof(SaveBeginRecord, palette) == 8, "palette starts 8 bytes in");

struct SaveOptions {
    uint32_t flags; // kSaveOptionReplace or kSaveOptionInsert
    int32_t page;   // 1-based
};

typedef int32_t (*SaveBeginCallback)(BitmapRecord* request, BitmapRecord** image,
                                     int32_t bitsPerPixel, uint32_t* flags, uint8_t** rowBuffer,
                                     int32_t one, int32_t value1, int32_t value2,
                                     SaveBeginRecord** beginRecord);
typedef int32_t (*SaveEndCallback)(BitmapRecord* request, BitmapRecord** image, uint32_t* flags,
                                   uint8_t** rowBuffer, SaveBeginRecord** beginRecord);
typedef int32_t (*SaveGetRowCallback)(BitmapRecord* request, BitmapRecord* image,
                                      uint8_t* rowBuffer, int32_t row, int32_t one,
                                      uint32_t flags, int32_t value1, int32_t value2,
                                      SaveBeginRecord* beginRecord);

struct SaveRequest {
    const char* fileName;
    BitmapRecord* bitmap;     // the page; first argument of every callback
    int32_t bitsPerPixel;     // must be 8
    int32_t format;           // must be kFormatFlc
    uint32_t flags;           // kSaveFlagAppend; rewritten after begin
    int32_t callbackValue1;
    int32_t callbackValue2;
    BitmapRecord* stampSource; // null: no postage stamp
    SaveOptions* saveOptions;  // needed when the file exists
    SaveBeginCallback begin;
    SaveEndCallback end;
    SaveGetRowCallback getRow;
};

struct StampRequest {
    const char* fileName;
    BitmapRecord* destination;
};

struct DeletePageRequest {
    const char* fileName;
    int32_t page; // 1-based
};

FLT_API int32_t fltInfo(InfoRequest* request);
FLT_API int32_t fltLoad(LoadRequest* request);
FLT_API int32_t fltSave(SaveRequest* request);
FLT_API int32_t fltGetStamp(StampRequest* request);
FLT_API int32_t fltDeletePage(DeletePageRequest* request);
FLT_API int32_t fltFreeData(DecodeState* state, void* unused);

// Function types for hosts that resolve the exports at run time.
typedef int32_t (*FltInfoFunction)(InfoRequest*);
typedef int32_t (*FltLoadFunction)(LoadRequest*);
typedef int32_t (*FltSaveFunction)(SaveRequest*);
typedef int32_t (*FltGetStampFunction)(StampRequest*);
typedef int32_t (*FltDeletePageFunction)(DeletePageRequest*);
typedef int32_t (*FltFreeDataFunction)(DecodeState*, void*);

} // extern "C"

// What a result code means, for messages.
inline const char* fltResultMeaning(int32_t code) {
    switch (code) {
    case kFltSuccess: return "success";
    case kFltErrMemory: return "out of memory";
    case kFltErrSeek: return "seeking to the start of the file failed";
    case kFltErrWrite: return "a write moved fewer bytes than asked";
    case kFltErrRead: return "a read moved fewer bytes than asked, or the file is cut short";
    case kFltErrNoName: return "no file name given";
    case kFltErrFormat: return "not an FLI or FLC file, or limits exceeded";
    case kFltErrOpenLoad: return "the file cannot be opened";
    case kFltErrOpen: return "the file cannot be opened or created for writing";
    case kFltErrDepth: return "the image is not 8 bits per pixel";
    case kFltErrNoStamp: return "the file holds no postage stamp";
    case 0: return "stopped by the host";
    default: break;
    }
    if (code <= -100 && code >= -106) return "imaging kernel failure";
    return "unknown failure";
}
