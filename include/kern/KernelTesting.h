// Test controls of the imaging kernel: allocation accounting, handle
// counting and fault injection. Only the testing kernel has them, a build of
// the kernel for tests and fuzz targets that counts every operation and
// records every live block; the release libkern, the one installed, has none
// of these functions and pays nothing for them. Never used by the filter
// module.
#pragma once

#include <cstdint>
#include <cstdio>

#include "kern/Kernel.h"

extern "C" {

// Kinds of counted operation, each with its own fault control.
enum KernOperation : int32_t {
    kKernOpAllocate = 0, // kernMemAlloc, kernDataAlloc
    kKernOpOpen,         // kernFileOpen
    kKernOpRead,         // kernFileRead
    kKernOpWrite,        // kernFileWrite
    kKernOpSeek,         // kernFileSeek
    kKernOpBitmap,       // every kernBitmap* operation that returns a result code,
                         // except kernBitmapFree, which cannot fail
    kKernOpIdentity,     // kernFileIdentity, kernFileNameIdentity
    kKernOpCount
};

// Live blocks still held under a tag (null: under every tag).
KERN_API int64_t kernTestLiveBlocks(const char* tag);
// Writes one line per live block (tag, line, size) to the stream.
KERN_API void kernTestListBlocks(FILE* stream);
KERN_API int32_t kernTestOpenHandles(void);

// Operations of a kind since the last kernTestResetCounts.
KERN_API int64_t kernTestOperationCount(KernOperation kind);
KERN_API void kernTestResetCounts(void);

// Makes the nth operation of a kind (1 = the next one) fail: an allocation
// returns null, an open returns -1, a read or write moves one byte fewer than
// asked (nothing for a zero-byte truncating write, which then fails with -1
// and leaves the file as it was), a seek or an identity returns -1, and a
// bitmap operation returns `code` without doing anything. Counting starts at the call.
KERN_API void kernTestInjectFault(KernOperation kind, int64_t nth, int32_t code);
// Removes every injected fault that has not fired yet.
KERN_API void kernTestClearFaults(void);

} // extern "C"
