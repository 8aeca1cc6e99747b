// The imaging kernel: files, tagged memory, bitmap records, rows, palettes,
// resizing, colour conversion, worker groups and the default resolution.
//
// Every operation is thread-safe as long as two threads never work on the
// same file handle or the same bitmap record at once.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(KERN_BUILDING)
#define KERN_API __attribute__((visibility("default")))
#else
#define KERN_API
#endif

// Constants with a fixed type in C++; plain enumerations in C.
#ifdef __cplusplus
#define KERN_ENUM(type) enum : type
#else
#define KERN_ENUM(type) enum
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Result codes of the kernel's own failures. Successful bitmap operations
// return 1 (row operations return the byte count). The values are distinct
// from the filter module's codes so that a passed-through kernel failure can
// be told apart.
KERN_ENUM(int32_t) {
    kKernBadArgument = -100,   // null pointer, bad size, bad mode, wrong record size
    kKernRowOutOfRange = -101, // row number outside the bitmap
    kKernNoStorage = -102,     // the bitmap has no pixel storage
    kKernOutOfMemory = -103,   // pixel storage could not be allocated
    kKernUnsupported = -104,   // a bit depth the operation does not handle
    kKernNotAccessed = -105,   // release without a matching access
    kKernStorageInUse = -106,  // init over a record whose storage is still allocated
};

// File open flags and permissions.
KERN_ENUM(int32_t) {
    kKernOpenRead = 0,          // read only (with permission kKernPermitRead)
    kKernOpenReadWrite = 2,     // read and write; the file must exist
    kKernOpenCreate = 0x100,    // with kKernOpenReadWrite: create when missing, keep contents
    kKernPermitRead = 0x100,
    kKernPermitWrite = 0x80,
};

// Seek origins.
KERN_ENUM(int32_t) { kKernSeekSet = 0, kKernSeekCurrent = 1, kKernSeekEnd = 2 };

// Bitmap flags and view perspectives.
KERN_ENUM(uint32_t) { kBitmapStorageAllocated = 1u };
KERN_ENUM(int32_t) { kViewTopDown = 1, kViewBottomUp = 4 };

// A bitmap. The first field is the record size, checked by every operation.
// Rows are padded to a multiple of 4 bytes and numbered in storage order.
// 8-bit pixels are palette indexes; 24-bit pixels are blue, green, red;
// 32-bit pixels are blue, green, red, alpha.
typedef struct BitmapRecord BitmapRecord;
struct BitmapRecord {
    uint32_t recordSize;
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    int32_t bytesPerLine;
    uint32_t flags;          // kBitmapStorageAllocated
    int32_t viewPerspective; // kViewTopDown or kViewBottomUp
    int32_t order;
    uint32_t frameDelay;     // milliseconds
    // The kernel's own fields.
    uint8_t* pixels;
    uint8_t palette[256][4]; // blue, green, red, 0
    int32_t paletteCount;
    int32_t accessCount;
    int32_t memoryKind;
};

// Files. A handle is a small non-negative integer; -1 means failure.
KERN_API int32_t kernFileOpen(const char* name, int32_t flags, int32_t permission);
KERN_API int32_t kernFileClose(int32_t handle);
// Returns the new position, or -1.
KERN_API int64_t kernFileSeek(int32_t handle, int64_t offset, int32_t origin);
// Return the bytes moved (0 at the end of the file), or -1 for a bad handle.
KERN_API int64_t kernFileRead(int32_t handle, void* buffer, int64_t count);
// A write of 0 bytes ends the file at the current position.
KERN_API int64_t kernFileWrite(int32_t handle, const void* buffer, int64_t count);

// The most bytes kernFileLend lends at once: the size of a handle's window.
KERN_ENUM(int64_t) { kKernLendLimit = 64 * 1024 };
// Lends up to `count` bytes (at most kKernLendLimit) from the current
// position as a read-only span of the handle's window, without copying, and
// moves the position past them. Returns the bytes lent: fewer than asked only
// at the end of the file or when reading fails, 0 at the end; -1 for a bad
// handle or argument. The span stays valid until the next operation on the
// handle. The testing kernel counts a lend as a read, and its injected read
// fault lends one byte fewer than asked.
KERN_API int64_t kernFileLend(int32_t handle, int64_t count, const uint8_t** span);

// What names one version of a file's contents: the same device, inode,
// length and modification and change times (nanoseconds since the epoch)
// mean nobody has written to it in between, as far as the file system can
// tell (its clock ticks coarsely, so two writes within one tick that keep
// the length look alike).
typedef struct KernFileIdentity KernFileIdentity;
struct KernFileIdentity {
    uint64_t device;
    uint64_t inode;
    uint64_t size;
    int64_t modifiedNs;
    int64_t changedNs;
};
// Writes the handle's buffered bytes out, so that the identity describes the
// file as it will stand once closed, and fills `identity`. 1, or -1 when the
// handle is bad or the file cannot be examined. A handle opened read-only
// writes nothing: it gives the file's identity as it was when opened.
KERN_API int32_t kernFileIdentity(int32_t handle, KernFileIdentity* identity);
// The identity of the file that `name` names now, by one look at the name
// (stat), without opening it: 1, or -1 when there is no such file or it
// cannot be examined. The testing kernel counts and faults it as
// kernFileIdentity.
KERN_API int32_t kernFileNameIdentity(const char* name, KernFileIdentity* identity);

// The system error (an errno value) of the calling thread's last failed
// file system call inside the kernel, 0 when none failed since the last
// kernClearSystemError. Lets a host name the cause of a -4, -5 or -7, such
// as a full disk.
KERN_API int32_t kernLastSystemError(void);
KERN_API void kernClearSystemError(void);

// Memory. Blocks are zero-filled; an overflowing element size × count gives
// null. The tag and line name the caller, for the testing kernel's account
// of live blocks.
KERN_API void* kernMemAlloc(size_t elementSize, size_t count, int32_t line, const char* tag);
KERN_API void kernMemFree(void* block, int32_t line, const char* tag);
KERN_API void* kernDataAlloc(size_t elementSize, size_t count, int32_t line, const char* tag);
KERN_API void kernDataFree(void* block, int32_t line, const char* tag);
KERN_API void kernMemSet(void* block, int32_t value, size_t count);
KERN_API void kernMemCopy(void* destination, const void* source, size_t count);

// Bitmaps.
// Describes an empty bitmap (no storage) of the given size and depth.
KERN_API int32_t kernBitmapInit(BitmapRecord* bitmap, uint32_t recordSize, int32_t width,
                                int32_t height, int32_t bitsPerPixel);
// Gives a described bitmap zero-filled pixel storage.
KERN_API int32_t kernBitmapAllocate(BitmapRecord* bitmap, int32_t memoryKind);
// Releases pixel storage, when allocated.
KERN_API int32_t kernBitmapFree(BitmapRecord* bitmap);
// Describes and allocates in one step; palette is 256 entries (blue, green,
// red, 0) or null.
KERN_API int32_t kernBitmapCreate(BitmapRecord* bitmap, uint32_t recordSize, int32_t memoryKind,
                                  int32_t width, int32_t height, int32_t bitsPerPixel,
                                  int32_t order, const uint8_t* palette, int32_t viewPerspective,
                                  int32_t reserved1, int32_t reserved2);
// Copies description, palette and pixels; the destination gets storage of
// its own (its old storage, when allocated, is released first).
KERN_API int32_t kernBitmapCopy(BitmapRecord* destination, const BitmapRecord* source,
                                uint32_t recordSize);
// Copies size, depth, bytes per line, order, view perspective and palette;
// never the frame delay, the flags or the storage.
KERN_API int32_t kernBitmapCopyInfo(BitmapRecord* destination, const BitmapRecord* source);
KERN_API int32_t kernBitmapAccess(BitmapRecord* bitmap, int32_t mode);
// Ends an access; returns status unless releasing itself fails.
KERN_API int32_t kernBitmapRelease(BitmapRecord* bitmap, int32_t mode, int32_t status);
// Copy `bytes` bytes of one row; return `bytes` or a negative code.
KERN_API int32_t kernBitmapGetRow(const BitmapRecord* bitmap, void* buffer, int32_t row,
                                  int32_t bytes);
KERN_API int32_t kernBitmapPutRow(BitmapRecord* bitmap, const void* buffer, int32_t row,
                                  int32_t bytes);
// A bitmap's pixel storage lent for reading and writing in place: row r
// (0 <= r < count, storage order) starts at first + r × stride, and its
// first `bytes` bytes may be used.
typedef struct KernBitmapRows KernBitmapRows;
struct KernBitmapRows {
    uint8_t* first;
    int64_t stride;
    int32_t count;
    int32_t bytes;
};
// Lends every row of the bitmap, `bytes` bytes of each: 1, or a negative code
// as kernBitmapGetRow gives it (bad record or argument, no storage, `bytes`
// above bytes per line). The rows stay valid until the bitmap's storage is
// released or replaced.
KERN_API int32_t kernBitmapRows(BitmapRecord* bitmap, int32_t bytes, KernBitmapRows* rows);
KERN_API int32_t kernBitmapSetPalette(BitmapRecord* bitmap, const uint8_t* entries,
                                      int32_t count);
// In place: nearest neighbour for 8-bit, area averaging for 24 and 32-bit.
KERN_API int32_t kernBitmapResize(BitmapRecord* bitmap, int32_t width, int32_t height,
                                  int32_t flags);
// Makes the destination an 8-bit bitmap whose pixels are the nearest entries
// of the palette given (count entries of blue, green, red, 0). Destination
// and source may be the same record.
KERN_API int32_t kernBitmapColorConvert(BitmapRecord* destination, const BitmapRecord* source,
                                        uint32_t recordSize, int32_t bitsPerPixel,
                                        uint32_t flags, const uint8_t* palette,
                                        int32_t firstEntry, int32_t count, int32_t reserved1,
                                        int32_t reserved2);
// Normalises a stamp to top-down rows.
KERN_API int32_t kernBitmapFinishStamp(BitmapRecord* bitmap);

// Worker groups: threads a host starts once and lends to its calls (such as
// a save that encodes a page on several threads), so that no call starts
// threads of its own. A group of `count` runs jobs on count - 1 threads and
// on the thread that asks for a run; the threads start at the first run that
// shares its jobs, and those the system refuses to start leave their share
// to the others. Null when count is below 1 or memory is short. Runs on one
// group are taken one at a time.
typedef struct KernWorkers KernWorkers;
// A job is given the number of the thread that runs it, from 0 (the asking
// thread) to the group's count - 1, so that it may keep what it needs a
// thread; no two jobs run on one thread at once.
typedef void (*KernJob)(void* context, int32_t index, int32_t thread);
KERN_API KernWorkers* kernWorkersStart(int32_t count);
// The threads a group's jobs may run on, the asking thread included (1 for
// null); the numbers jobs are given stay below it.
KERN_API int32_t kernWorkersCount(const KernWorkers* workers);
// Runs job(context, index, thread) once for every index from 0 to jobs - 1,
// spread over the group's threads and this one, and returns when all have
// returned. With a null group the jobs run on this thread, in order. A job
// must not ask its own group for a run.
KERN_API void kernWorkersRun(KernWorkers* workers, int32_t jobs, KernJob job, void* context);
// Stops the group's threads and releases it, once no run is in progress.
KERN_API void kernWorkersStop(KernWorkers* workers);

// Default resolution in dots per inch; 0 until a host sets it.
KERN_API int32_t kernDefaultResolutionX(void);
KERN_API int32_t kernDefaultResolutionY(void);
KERN_API void kernSetDefaultResolution(int32_t x, int32_t y);

#ifdef __cplusplus
} // extern "C"
#endif
