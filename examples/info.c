// Prints what the FLIC filter module tells of each file named: its format,
// page size and page count, and page 1's frame delay and the number of
// colours it uses. A host written in C99: it loads the module by path and
// resolves the exports by name.
//   info MODULE.so FILE...
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "flic/Filter.h"
#include "kern/Kernel.h"

typedef struct Module Module;
struct Module {
    FltInfoFunction info;
    FltLoadFunction load;
    FltFreeDataFunction freeData;
};

// Copies the address of the export `name` into the function pointer at
// `function`: ISO C has no conversion from an object pointer (what dlsym
// returns) to a function pointer, and POSIX gives both one representation.
static int Resolve(void* module, const char* name, void* function) {
    void* address = dlsym(module, name);
    memcpy(function, &address, sizeof address);
    return address != NULL;
}

// Receives each row of the page: marks the palette entries it uses.
static int32_t MarkColours(void* context, BitmapRecord* bitmap, const uint8_t* row,
                           uint32_t flags, int32_t rowNumber, int32_t rowCount, void* data) {
    unsigned char* used = context;
    (void)flags;
    (void)rowNumber;
    (void)rowCount;
    (void)data;
    for (int32_t x = 0; x < bitmap->width; ++x) used[row[x]] = 1;
    return 1; // 1: the next row, please
}

// Prints one line for `file`; returns kFltSuccess or the module's result.
static int32_t Describe(const Module* module, const char* file) {
    FileInfo fileInfo = {0};
    FilterData filterData = {0}; // the module keeps its decoding state here
    LoadOptions options = {.requestedPage = 1};
    int32_t result = kFltErrOpenLoad;
    int32_t handle = kernFileOpen(file, kKernOpenRead, kKernPermitRead);
    if (handle >= 0) {
        InfoRequest infoRequest = {.fileHandle = handle,
                                   .fileInfo = &fileInfo,
                                   .filterData = &filterData,
                                   .loadOptions = &options};
        result = module->info(&infoRequest);
        kernFileClose(handle);
    }

    BitmapRecord bitmap = {.recordSize = sizeof(BitmapRecord)};
    unsigned char used[256] = {0};
    if (result == kFltSuccess) {
        LoadRequest loadRequest = {.fileName = file,
                                   .bitmap = &bitmap,
                                   .rowCallback = MarkColours,
                                   .callbackContext = used,
                                   .filterData = &filterData,
                                   .loadOptions = &options};
        result = module->load(&loadRequest);
    }
    if (filterData.decodeState) module->freeData(filterData.decodeState, NULL);
    if (result != kFltSuccess) {
        fprintf(stderr, "%s: %d: %s\n", file, (int)result, fltResultMeaning(result));
        return result;
    }

    int colours = 0;
    for (int index = 0; index < 256; ++index) colours += used[index];
    printf("%s: %s, %d x %d, %d pages, page 1: %u ms, %d colours used\n", file,
           fileInfo.format == kFormatFli ? "FLI" : "FLC", (int)fileInfo.imageWidth,
           (int)fileInfo.imageHeight, (int)fileInfo.totalPages, (unsigned)bitmap.frameDelay,
           colours);
    return kFltSuccess;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s MODULE.so FILE...\n", argv[0]);
        return 2;
    }
    void* handle = dlopen(argv[1], RTLD_NOW);
    if (!handle) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    Module module;
    if (!Resolve(handle, "fltInfo", &module.info) || !Resolve(handle, "fltLoad", &module.load) ||
        !Resolve(handle, "fltFreeData", &module.freeData)) {
        fprintf(stderr, "%s is not the FLIC filter module\n", argv[1]);
        dlclose(handle);
        return 1;
    }
    int status = 0;
    for (int i = 2; i < argc; ++i)
        if (Describe(&module, argv[i]) != kFltSuccess) status = 1;
    dlclose(handle);
    return status;
}
