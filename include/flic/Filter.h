// The FLIC filter module's host interface: the parameter records, the host
// callbacks, the result codes and the six exports.
//
// A host loads the module (dlopen), resolves the exports by name and calls
// them with one record each; every call is synchronous and runs on the
// caller's thread. Files are named or opened through the imaging kernel
// (kern/Kernel.h), bitmaps are kernel BitmapRecords. Calls on different
// files may run at once; calls that share a FilterData or a file must not.
// doc/flic-module.3 is the manual page; examples/ holds a short loader, a
// short saver and a host written in C.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "flic/Format.h" // the file format, and FLT_ENUM
#include "kern/Kernel.h"

#if defined(FLT_BUILDING)
#define FLT_API __attribute__((visibility("default")))
#else
#define FLT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Result codes. 1 is success; failures are negative.
FLT_ENUM(int32_t) {
    kFltSuccess = 1,
    kFltErrMemory = -1,      // memory or record allocation failed
    kFltErrSeek = -4,        // seeking in the file failed
    kFltErrWrite = -5,       // a write moved fewer bytes than asked
    kFltErrRead = -7,        // a read moved fewer bytes than asked, or data was cut short
    kFltErrNoName = -8,      // the request carries no file name
    kFltErrFormat = -9,      // not an FLI or FLC file, limits exceeded, or unsupported data
    kFltErrOpenLoad = -10,   // opening the file to load failed
    kFltErrOpen = -14,       // opening or creating the file for stamp, delete or save failed
    kFltErrDepth = -27,      // the image to save is not 8 bits per pixel
    kFltErrNoStamp = -65,    // the file holds no postage stamp
};

// The most pages a FLIC file holds: files with more are refused, and a save
// that would pass it fails with kFltErrFormat before it changes anything.
FLT_ENUM(int32_t) { kFltMostPages = 4000 };

// Format codes.
FLT_ENUM(int32_t) { kFormatFli = 61, kFormatFlc = 134 };

// FileInfo flag set by fltInfo.
FLT_ENUM(uint32_t) { kFileInfoPagesKnown = 0x20u };

// The flags fltLoad passes with each row: kRowFlagsEvery on every row, with
// kRowFlagFirst added on row 0 and kRowFlagLast on the last row (both on
// the only row of a page one row high).
FLT_ENUM(uint32_t) { kRowFlagsEvery = 0x23u, kRowFlagFirst = 0x04u, kRowFlagLast = 0x08u };

// SaveRequest flags word bits and save option bits.
FLT_ENUM(uint32_t) {
    // In SaveRequest::flags: store the page after the last one, whatever the
    // save options say. The host may set it before the call or in begin.
    kSaveFlagAppend = 0x4u,
    // Set in SaveRequest::flags by the module before it pulls the first row
    // through get-row, and never cleared: get-row sees it in its flags.
    kSaveFlagRowsPulled = 0x1000u,
    // In SaveOptions::flags, for a file that exists: exactly one of the two
    // bits replaces page SaveOptions::page or inserts the image before it
    // (past the last page, replace takes the last page and insert appends);
    // neither or both choose by the page: above 1 appends, 1 or less writes
    // page 1 afresh as a one-page file.
    kSaveOptionReplace = 0x400u,
    kSaveOptionInsert = 0x800u,
    kSaveOptionMask = 0xC00u,
    // Asks for the smallest correct encoding of the frames this save writes.
    // Every page decodes to the same pixels and palette with or without it;
    // without it, every byte is laid out exactly as always. With it:
    // - an appended page's frame carries a COLOR_256 chunk only when its
    //   palette differs from the page before, and then one packet, from the
    //   first changed entry to the last (some readers misread a palette
    //   chunk of several packets);
    // - its image is the smallest of a DELTA_FLC word delta (packets chosen
    //   for the fewest bytes; unchanged words are skipped, whatever their
    //   value), a DELTA_FLI byte delta (type 12, which FLC readers decode
    //   too) and a BYTE_RUN image, and never smaller than 10 bytes, so that
    //   readers that need that much of a chunk take it: an unchanged page is
    //   a byte delta of no lines;
    // - the ring frame is chosen the same way and, when the last page's
    //   palette differs from page 1's, carries the changed entries too, so
    //   that a looping player shows page 1 in its own colours.
    // The whole frames that replace and insert write (the new page, and the
    // page after it) keep their whole palette, so that edits stay local,
    // and store a BYTE_RUN image. Page 1 of a new file keeps its usual
    // chunks. So that every player shows the same pages: every chunk, and
    // so every frame, has an even size (a pad byte of 0 at the end of a
    // chunk of odd length, counted in its size); no FLI_COPY is written
    // (ffmpeg reads its rows padded to 4 bytes, Pillow unpadded, other
    // readers only at 320 x 200); and word deltas never carry the last
    // column of an odd width (ffmpeg stores that byte outside the row), so a
    // frame that changes it takes another chunk.
    kSaveOptionCompact = 0x2000u,
    // In SaveOptions::flags: the module keeps what it knows of the file as
    // this save leaves it (page 1 and the last page, with the file's identity
    // and header), and the file itself, open for reading and writing, in the
    // decoding state of SaveOptions::remember, so that the next append into
    // the same file through that FilterData goes on from the pages it knows
    // in the file it holds, instead of opening the file and replaying every
    // frame. What is kept is trusted only while the file name saved into
    // still names the version of the file the save left (the same device,
    // inode, length, modification and change times, by one look at the
    // name); otherwise the file is opened and its frames played. Every byte
    // the save wrote has reached the file before it returns. Every page and
    // byte is the same with or without the bit. fltFreeData releases what is
    // kept and closes the file. Without the bit a save keeps nothing.
    kSaveOptionRemember = 0x4000u,
    // In SaveOptions::flags: the host lends the save the worker threads of
    // SaveOptions::workers (a group it started with kernWorkersStart and
    // stops when done), and the save spreads the encoding of large pages
    // over them for the length of the call. Every byte is the same with or
    // without the bit, whatever the number of threads.
    kSaveOptionWorkers = 0x8000u,
    // In SaveOptions::flags: the save writes an FLI file (magic 0xAF11), for
    // players and programs that read only FLI; SaveRequest::format stays
    // kFormatFlc. A new file, and page 1 written afresh over an existing
    // file, becomes an FLI file of 320 x 200 pixels: an image of another
    // size is scaled to it (nearest neighbour), as into an existing file of
    // another size. In the file:
    // - palettes have 6-bit components, in COLOR_64 chunks: each component
    //   v of the begin record's palette becomes the 6-bit value s whose two
    //   readings, s << 2 (Pillow, and this module's loads) and
    //   s << 2 | s >> 4 (ffmpeg, and the 6-bit colour registers of the VGA
    //   cards FLI players drove), lie nearest v together: within 3 of v in
    //   either. Loads give s << 2. The pixels keep their indices;
    // - page 1 is a BYTE_RUN image; every later page, and the ring frame,
    //   is the smallest frame of FLI chunk types (a DELTA_FLI byte delta or
    //   a BYTE_RUN image, and COLOR_64 with the entries that changed), and
    //   whole pages that replace and insert write are BYTE_RUN images: the
    //   frames kSaveOptionCompact chooses, whether it is set or not;
    // - the header's speed is the request bitmap's frame delay in 1/70 s:
    //   the nearest count, at least 1 for a delay above 0 (flicFliSpeed in
    //   flic/Format.h), so 70 ms becomes 5/70 s, which loads as 71 ms;
    // - no postage stamp: PSTAMP is a chunk of FLC files, which programs
    //   that read only FLI may refuse, so SaveRequest::stampSource is not
    //   used.
    // An existing FLI file takes the page as an existing FLC file does
    // without the bit (append, replace, insert; page 1 afresh), at its own
    // size, in the chunks above. With the bit an existing FLC file is
    // refused with -9, as an existing FLI file is without it. Without the
    // bit nothing changes: FLC files, every byte as always.
    kSaveOptionFli = 0x10000u,
};

// LoadOptions flags.
FLT_ENUM(uint32_t) {
    // fltLoad keeps the file open in the decoding state of
    // LoadRequest::filterData, with its checked header, so that loading page
    // after page opens and checks the file once: each later load looks the
    // name up once (a stat) and goes on with the open file while the name
    // still names that same unchanged file (device, inode, length,
    // modification and change times), else opens it afresh. fltFreeData
    // closes it. Without the bit, or without a FilterData, every load opens
    // and closes the file.
    kLoadOptionKeepFile = 0x1u,
};

typedef struct DecodeState DecodeState; // the module's per-file decoding state

// The host's per-file record. The host zeroes it before the first fltInfo
// or fltLoad of a file; the module then keeps its decoding state in the
// slot, so that loading the pages in order costs one frame each. The state
// also holds what the host asked the module to keep between calls: the
// open file (kLoadOptionKeepFile) and the pages of a file being written
// (kSaveOptionRemember). Nothing else outlives a call. When done with the
// file, the host hands a state that is not null to fltFreeData, which
// releases all of it.
typedef struct FilterData FilterData;
struct FilterData {
    DecodeState* decodeState;
};

typedef struct LoadOptions LoadOptions;
struct LoadOptions {
    int32_t requestedPage; // 1-based; a page outside 1 … pages loads the last page
    uint32_t flags;        // kLoadOptionKeepFile; read by fltLoad only
};

typedef struct FileInfo FileInfo;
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

typedef struct InfoRequest InfoRequest;
struct InfoRequest {
    int32_t fileHandle;    // opened by the host (kernFileOpen), left open by the module
    FileInfo* fileInfo;    // filled in
    FilterData* filterData; // receives the decoding state; may be null
    LoadOptions* loadOptions; // the page FileInfo::page reports
};

// fltLoad's row callback, called once for each row of the page, top row
// first, after the page is decoded:
//   context   LoadRequest::callbackContext, unchanged;
//   bitmap    LoadRequest::bitmap, already describing the page (size, 8 bits
//             per pixel, palette, view perspective kViewTopDown, frame delay);
//   row       the row's width palette indices, read only. With a
//             FilterData the row lies in its decoding state and stays
//             valid until the next call given that FilterData (fltInfo,
//             fltLoad, or a save that remembers into it) or fltFreeData of
//             its state, so a host may keep the rows of a page and write
//             them after the load; without one, it is valid only during
//             the callback (copy what you keep);
//   flags     kRowFlagsEvery, with kRowFlagFirst and kRowFlagLast (above);
//   rowNumber the row, 0 for the top row;
//   rowCount  always 1;
//   data      LoadRequest::callbackData, unchanged.
// Returns 1 for the next row; anything else stops the delivery, and fltLoad
// returns that value (0 reads as "stopped by the host").
typedef int32_t (*RowCallback)(void* context, BitmapRecord* bitmap, const uint8_t* row,
                               uint32_t flags, int32_t rowNumber, int32_t rowCount, void* data);

typedef struct LoadRequest LoadRequest;
struct LoadRequest {
    const char* fileName;     // opened and closed by the module
    // Receives the page's description (width, height, 8 bits per pixel,
    // bytes per line, palette), view perspective kViewTopDown, order 1 and
    // the frame delay in milliseconds (an FLI file's 1/70 s rounded down).
    // The module gives it no pixel storage: the rows come through the callback.
    BitmapRecord* bitmap;
    RowCallback rowCallback;
    void* callbackData;       // last callback argument
    void* callbackContext;    // first callback argument
    FilterData* filterData;   // the state fltInfo made; null: decode on a state of this call alone
    LoadOptions* loadOptions; // the page to load
};

// The host record that begin names in its last output. The module reads
// only the palette, the page's colours (the file's palette chunk, and for an
// existing file the palette of the image it converts to the file's size),
// and hands the record back to every get-row and to end.
typedef struct SaveBeginRecord SaveBeginRecord;
struct SaveBeginRecord {
    uint32_t recordSize;
    uint32_t reserved;
    uint8_t palette[256][4]; // blue, green, red, 0
};
#ifdef __cplusplus
static_assert(offsetof(SaveBeginRecord, palette) == 8, "palette starts 8 bytes in");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(offsetof(SaveBeginRecord, palette) == 8, "palette starts 8 bytes in");
#endif

// Must be present when the file to save into exists (with 128 bytes or
// more); for a new file it may be null, and is read when present (its
// flags other than replace and insert, and the page).
typedef struct SaveOptions SaveOptions;
struct SaveOptions {
    // kSaveOptionReplace or kSaveOptionInsert (above), kSaveOptionCompact,
    // kSaveOptionRemember, kSaveOptionWorkers, kSaveOptionFli
    uint32_t flags;
    int32_t page;   // the page the save is about, 1-based
    // Read only when flags holds kSaveOptionRemember: the host's record
    // (zeroed before its first use, as for loads) whose decoding state keeps
    // what the module remembers of the file; the host hands its state to
    // fltFreeData when done. Hosts that never set the bit may pass a record
    // without this field.
    FilterData* remember;
    // Read only when flags holds kSaveOptionWorkers: the host's worker
    // group, used only during the call. Hosts that never set the bit may
    // pass a record without this field.
    KernWorkers* workers;
};

// begin: called once per save, before any row is pulled and before a new
// file is created; the host hands over the page.
//   request      SaveRequest::bitmap;
//   image        out: the host's 8-bit BitmapRecord holding the page, with
//                storage; its width, height, bits per pixel (8, else the
//                save gives -27), bytes per line and order are read. For a
//                new file it must be the request bitmap's size (else -9),
//                except for an FLI file (kSaveOptionFli), which it is scaled
//                to; into an existing file of another size it is scaled to
//                the file's size (nearest neighbour);
//   bitsPerPixel always 8;
//   flags        in: SaveRequest::flags; out: stored back into it whatever
//                begin returns (setting kSaveFlagAppend makes the save an
//                append);
//   rowBuffer    out: a host buffer of at least the image's bytes per line,
//                into which get-row copies rows while the module copies the
//                image of a save into an existing file;
//   one          always 1;
//   value1, value2  SaveRequest::callbackValue1 and callbackValue2;
//   beginRecord  out: the host's SaveBeginRecord holding the page's palette.
// Returns 1 or more to go on; below 1 the save stops (end is still called)
// and fltSave returns that value.
typedef int32_t (*SaveBeginCallback)(BitmapRecord* request, BitmapRecord** image,
                                     int32_t bitsPerPixel, uint32_t* flags, uint8_t** rowBuffer,
                                     int32_t one, int32_t value1, int32_t value2,
                                     SaveBeginRecord** beginRecord);
// end: called exactly once after begin, on every path, success or failure,
// also when begin itself failed: the host may release what begin handed
// out. The arguments are SaveRequest::bitmap and the addresses of begin's
// four outputs, in begin's order. The module frees none of them, and does
// not look at the result.
typedef int32_t (*SaveEndCallback)(BitmapRecord* request, BitmapRecord** image, uint32_t* flags,
                                   uint8_t** rowBuffer, SaveBeginRecord** beginRecord);
// get-row: copies one row of the image into the buffer given.
//   request     SaveRequest::bitmap;
//   image       the image begin named;
//   rowBuffer   where the row goes: begin's row buffer, or a buffer of the
//               module's own; at least as many bytes as the module reads
//               from it (the image's width, or its bytes per line);
//   row         the row in the image bitmap's own storage numbering;
//   one         always 1;
//   flags       SaveRequest::flags as it is now (kSaveFlagRowsPulled set);
//   value1, value2  SaveRequest::callbackValue1 and callbackValue2;
//   beginRecord the record begin named.
// Rows are asked from the bottom row (height − 1) up to 0 when the request
// bitmap's view perspective is kViewBottomUp, else from 0 down, and once
// more in storage order (0 up) when the module copies the image for a save
// into an existing file; a page may be asked for more than once. Returns
// exactly 1 when the buffer holds the row; anything else stops the save,
// which returns that value.
typedef int32_t (*SaveGetRowCallback)(BitmapRecord* request, BitmapRecord* image,
                                      uint8_t* rowBuffer, int32_t row, int32_t one,
                                      uint32_t flags, int32_t value1, int32_t value2,
                                      SaveBeginRecord* beginRecord);

typedef struct SaveRequest SaveRequest;
struct SaveRequest {
    const char* fileName;     // created when missing or shorter than a header
    // The page: width, height and view perspective are read (the header of
    // a new file takes its size); the frame delay becomes a new file's
    // speed. First argument of every callback; the module gives it no storage.
    BitmapRecord* bitmap;
    int32_t bitsPerPixel;     // must be 8 (else -27)
    int32_t format;           // must be kFormatFlc (else -9); kSaveOptionFli writes FLI
    uint32_t flags;           // kSaveFlagAppend; rewritten after begin; kSaveFlagRowsPulled
    int32_t callbackValue1;   // passed to begin and get-row unchanged
    int32_t callbackValue2;
    // Null: no postage stamp (nor ever in an FLI file, kSaveOptionFli).
    // Otherwise a top-down 8-bit kernel bitmap with
    // storage and palette: when the save writes page 1, the module copies
    // it, fits the copy into at most 63 rows and maps it to the 216 colours
    // of the stamp palette, so a stamp of that palette passes unchanged. The
    // fit weighs the width's whole hundreds against the height's whole 63s:
    // a stamp is 100 pixels wide when the width's count is the larger, and
    // otherwise 63 high and as wide as the source's shape makes it, up to
    // 199 (a source of 199 x 63 keeps its size).
    BitmapRecord* stampSource;
    SaveOptions* saveOptions;  // needed when the file exists
    SaveBeginCallback begin;
    SaveEndCallback end;
    SaveGetRowCallback getRow;
};

typedef struct StampRequest StampRequest;
struct StampRequest {
    const char* fileName; // opened for reading and writing (a read-only file gives -14)
    // Receives the stamp as a top-down 8-bit kernel bitmap with storage and
    // palette (216 colours in files this module writes); the host frees the
    // storage with kernBitmapFree once kBitmapStorageAllocated is set.
    BitmapRecord* destination;
};

typedef struct DeletePageRequest DeletePageRequest;
struct DeletePageRequest {
    const char* fileName;
    int32_t page; // 1-based; a page the file does not have gives -9
    // kSaveOptionCompact: the page after the one deleted, which is written
    // again, is stored as an appended page is, as the smallest change from
    // the page before the one deleted (a new page 1 whole, as replace and
    // insert store it). Without it the page is written whole, its palette
    // and its uncompressed pixels. Every page shows as before either way;
    // in an FLI file the frames written hold FLI chunk types, with palettes
    // of 6-bit components as FLI readers expect (colours of 8 bits, which
    // an FLI's own COLOR_256 chunks may give, stay COLOR_256).
    uint32_t flags;
};

// Each export returns 1 on success or a result code (above, or a kernel
// or callback result passed through).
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

#ifdef __cplusplus
} // extern "C"
#endif

// What a result code means, for messages.
static inline const char* fltResultMeaning(int32_t code) {
    switch (code) {
    case kFltSuccess: return "success";
    case kFltErrMemory: return "out of memory";
    case kFltErrSeek: return "seeking in the file failed";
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
