// Compiled by the Headers.CompileAs tests as C and as C++ of several
// standards, every warning an error: a host includes the module's interface
// and names each record, callback and export type and constant it declares.
#include "flic/Filter.h"

typedef struct Host Host;
struct Host {
    BitmapRecord bitmap;
    KernFileIdentity identity;
    KernBitmapRows rows;
    FilterData filterData;
    LoadOptions loadOptions;
    FileInfo fileInfo;
    InfoRequest infoRequest;
    LoadRequest loadRequest;
    SaveBeginRecord saveBeginRecord;
    SaveOptions saveOptions;
    SaveRequest saveRequest;
    StampRequest stampRequest;
    DeletePageRequest deletePageRequest;
    RowCallback rowCallback;
    SaveBeginCallback saveBegin;
    SaveEndCallback saveEnd;
    SaveGetRowCallback saveGetRow;
    FltInfoFunction info;
    FltLoadFunction load;
    FltSaveFunction save;
    FltGetStampFunction getStamp;
    FltDeletePageFunction deletePage;
    FltFreeDataFunction freeData;
};

const char* DescribeSave(int32_t code);
const char* DescribeSave(int32_t code) {
    static Host host;
    host.saveRequest.format = kFormatFlc;
    host.saveRequest.flags = kSaveFlagAppend;
    host.saveOptions.flags = kSaveOptionReplace | kSaveOptionCompact;
    host.bitmap.viewPerspective = kViewTopDown;
    host.saveRequest.bitmap = &host.bitmap;
    if (host.fileInfo.totalPages >= kFltMostPages) return "full";
    return fltResultMeaning(code);
}
