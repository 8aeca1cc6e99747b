// The memo of the frames into one picture: what each line's survey found
// and the packets made for it, kept while the line of `from` stays what it
// was, so that the next frame into the same picture works out only the
// lines that changed; and the BYTE_RUN of the picture, which depends on
// nothing else. The memo holds no pictures: its caller says which lines of
// `from` changed since.
#include "FlicTool/CompactEncoding.h"

namespace compact {

namespace {

// The pool is packed once the packets left behind outweigh those in use
// by this much.
constexpr size_t kLeastPoolRoom = 16 * 1024;

// The most the pool may hold: what a page's lines take in both deltas at
// worst is far more than a ring frame ever needs, so lines beyond this are
// made again when asked for rather than kept.
size_t PoolLimit(const LineMemo* memo) {
    return 4 * size_t(memo->width) * size_t(memo->height) + kLeastPoolRoom;
}

void Drop(LineMemo* memo, LineMemo::Packets& packets) {
    if (packets.state == LineMemo::kMade) memo->poolLive -= packets.bytes;
    packets = LineMemo::Packets{};
}

// Moves the packets in use to the start of a block of `room` bytes: false
// when memory is short (the pool is then as it was).
bool Pack(LineMemo* memo, size_t room) {
    auto* block = static_cast<uint8_t*>(kernMemAlloc(room, 1, __LINE__, FLIC_TOOL_TAG));
    if (!block) return false;
    size_t used = 0;
    for (int32_t y = 0; y < memo->height; ++y) {
        for (LineMemo::Packets* packets : {&memo->lines[y].bytePackets, &memo->lines[y].wordPackets}) {
            if (packets->state != LineMemo::kMade) continue;
            std::memcpy(block + used, memo->pool + packets->at, packets->bytes);
            packets->at = uint32_t(used);
            used += packets->bytes;
        }
    }
    if (memo->pool) kernMemFree(memo->pool, __LINE__, FLIC_TOOL_TAG);
    memo->pool = block;
    memo->poolRoom = room;
    memo->poolUsed = used;
    return true;
}

// Room for `bytes` more at the pool's end: false when memory is short or
// the pool would pass its limit.
bool MakeRoom(LineMemo* memo, size_t bytes) {
    if (memo->poolUsed + bytes <= memo->poolRoom) return true;
    const size_t needed = memo->poolLive + bytes;
    if (needed > PoolLimit(memo)) return false;
    return Pack(memo, std::min(PoolLimit(memo), std::max(2 * needed, kLeastPoolRoom)));
}

// Keeps a line's packets; when they cannot be kept, the line is simply made
// again the next time.
void Keep(LineMemo* memo, LineMemo::Packets& packets, const uint8_t* bytes, uint32_t size,
          uint32_t count) {
    if (!MakeRoom(memo, size)) return;
    std::memcpy(memo->pool + memo->poolUsed, bytes, size);
    packets = LineMemo::Packets{LineMemo::kMade, count, uint32_t(memo->poolUsed), size};
    memo->poolUsed += size;
    memo->poolLive += size;
}

} // namespace

LineMemo* OpenLineMemo(int32_t width, int32_t height, FrameChunks chunks) {
    auto* memo =
        static_cast<LineMemo*>(kernMemAlloc(sizeof(LineMemo), 1, __LINE__, FLIC_TOOL_TAG));
    if (!memo) return nullptr;
    memo->width = width;
    memo->height = height;
    memo->chunks = chunks;
    memo->lines = static_cast<LineMemo::Line*>(
        kernMemAlloc(sizeof(LineMemo::Line), size_t(height), __LINE__, FLIC_TOOL_TAG));
    if (!memo->lines) {
        ReleaseLineMemo(memo);
        return nullptr;
    }
    return memo;
}

void ForgetLine(LineMemo* memo, int32_t y) {
    LineMemo::Line& line = memo->lines[y];
    Drop(memo, line.bytePackets);
    Drop(memo, line.wordPackets);
    line.surveyed = false;
    line.wordFloorKnown = false;
}

template <int32_t kUnit>
int32_t LinePackets(LineMemo* memo, const uint8_t* from, const uint8_t* to, int32_t y,
                    int32_t length, int32_t first, int32_t last, LineScratch& scratch,
                    uint8_t* line, const uint8_t** packets, uint32_t* packetCount,
                    uint32_t* packetBytes) {
    LineMemo::Packets* kept = nullptr;
    if (memo) {
        kept = kUnit == 1 ? &memo->lines[y].bytePackets : &memo->lines[y].wordPackets;
        if (kept->state == LineMemo::kTooMany) return kFltErrFormat;
        if (kept->state == LineMemo::kMade) {
            *packets = memo->pool + kept->at;
            *packetCount = kept->count;
            *packetBytes = kept->bytes;
            return kFltSuccess;
        }
    }
    const int32_t result = EncodeChangedLine<kUnit>(from, to, length, first, last, scratch, line,
                                                    packetCount, packetBytes);
    *packets = line;
    if (!kept) return result;
    if (result < 0) {
        kept->state = LineMemo::kTooMany;
    } else {
        Keep(memo, *kept, line, *packetBytes, *packetCount);
    }
    return result;
}

template int32_t LinePackets<1>(LineMemo*, const uint8_t*, const uint8_t*, int32_t, int32_t,
                                int32_t, int32_t, LineScratch&, uint8_t*, const uint8_t**,
                                uint32_t*, uint32_t*);
template int32_t LinePackets<2>(LineMemo*, const uint8_t*, const uint8_t*, int32_t, int32_t,
                                int32_t, int32_t, LineScratch&, uint8_t*, const uint8_t**,
                                uint32_t*, uint32_t*);

} // namespace compact

void ReleaseLineMemo(LineMemo* memo) {
    if (!memo) return;
    if (memo->byteRun) kernMemFree(memo->byteRun, __LINE__, FLIC_TOOL_TAG);
    if (memo->pool) kernMemFree(memo->pool, __LINE__, FLIC_TOOL_TAG);
    if (memo->lines) kernMemFree(memo->lines, __LINE__, FLIC_TOOL_TAG);
    kernMemFree(memo, __LINE__, FLIC_TOOL_TAG);
}
