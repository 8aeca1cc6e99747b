// fltInfo: reads and validates the header of a file the host has opened,
// describes it in FileInfo and creates the decoding state.
#include "FlicTool/Decoding.h"
#include "FlicTool/Frames.h"

int32_t fltInfo(InfoRequest* request) {
    FlicHeader header;
    int32_t result = ReadFlicHeader(request->fileHandle, &header);
    if (result != kFltSuccess) return result;
    result = ValidateHeader(&header, request, kCheckAndDescribe);
    if (result != kFltSuccess) return result;
    return CreateDecodeState(&header, request->filterData);
}
