// Compiled by the Headers.CompileAs tests as C and as C++ of several
// standards, every warning an error: a host includes the module's interface,
// which brings the format's, and names each record, callback and export
// type and constant they declare.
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
    FlicHeader flicHeader;
    FrameHeader frameHeader;
    ChunkHeader chunkHeader;
    StampHeader stampHeader;
    HeaderUpdate headerUpdate;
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
    if (host.flicHeader.magic == kMagicFli && host.flicHeader.width > kFliMostWidth) return "wide";
    if (flicChunkPlayed(host.chunkHeader.type) && flicChunkKind(kChunkByteRun) == kChunkKindImage)
        return flicChunkName(host.chunkHeader.type);
    if (offsetof(FlicHeader, speed) != 16 || host.frameHeader.type == kFrameTypePrefix ||
        host.stampHeader.dataKind == kStampFliCopy || host.headerUpdate.frames > kFlicHeaderSize ||
        host.frameHeader.subchunks > kMaxRowsPerSkipWord + kMaxByteRunPacket ||
        (host.chunkHeader.type & kLastByteOpcode) != 0)
        return "odd";
    return fltResultMeaning(code);
}
