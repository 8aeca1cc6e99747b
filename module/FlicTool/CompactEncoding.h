// The parts of the compact encoding that its files share (Encoders.h says
// what the rest of the module calls):
// - the line planner (CompactLinePlanner.cpp), the cheapest packets for
//   one line of a delta;
// - the chunk builders (CompactChunks.cpp), image and palette chunks in
//   memory;
// - the floors (CompactFloors.cpp), lower bounds on what each kind of
//   image chunk can cost, from one survey of the change;
// - the bands (CompactBands.cpp), the survey and the chunks of a large page
//   worked out in bands of lines on threads a host lends;
// - the choice of the image chunk and the frame writer (CompactWriter.cpp).
// The eight-byte scans they share are in CompactScans.h.
// Pictures are width × height bytes, line 0 (the file's top line) first.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>

#include "FlicTool/Encoders.h"

// The memo of the frames into one picture (Encoders.h): for each line, what
// the survey found and the packets made for it, as long as the line of
// `from` stays what it was; the BYTE_RUN of `to` and its floor.
struct LineMemo {
    enum : int32_t { kNotMade = 0, kMade = 1, kTooMany = 2 };
    // A line's packets, kept in the pool: its packet count and bytes.
    struct Packets {
        int32_t state;
        uint32_t count;
        uint32_t at;
        uint32_t bytes;
    };
    struct Line {
        bool surveyed;       // the fields below hold what the survey found
        bool wordFloorKnown; // wordFloor is worked out
        int32_t first, last; // where the change begins and ends, in bytes; -1: none
        uint32_t byteFloor;  // what the line adds to a byte delta at the least
        uint32_t wordFloor;  // what its packets take in a word delta at the least
        Packets bytePackets; // the line's packets in a byte delta
        Packets wordPackets; // and in a word delta
    };
    int32_t width, height;
    FrameChunks chunks;
    Line* lines;
    // The packets, one after the other; lines made again leave their old
    // packets behind, until the pool is packed.
    uint8_t* pool;
    size_t poolRoom, poolUsed, poolLive;
    uint8_t* byteRun; // the BYTE_RUN chunk of `to`; null: not made
    size_t byteRunSize;
    uint64_t byteRunFloor; // 0: not worked out
};

namespace compact {

// Some readers (Pillow) take a subchunk only while at least 10 bytes of its
// frame are left: an image chunk is never smaller, so an unchanged page is
// a byte delta of no lines rather than an 8-byte word delta.
constexpr size_t kSmallestReadChunk = 10;

// A BYTE_RUN chunk at its longest: 1 + 2 x width bytes a line, and a pad.
inline size_t ByteRunChunkBound(uint16_t width, uint16_t height) {
    return kChunkHeaderSize + size_t(height) * (1 + 2 * size_t(width)) + 1;
}

// No BYTE_RUN line is shorter than its count byte and a 2-byte packet for
// every 127 pixels.
inline size_t ShortestByteRunLine(int32_t width) {
    return 1 + 2 * ((size_t(width) + kMaxByteRunPacket - 1) / kMaxByteRunPacket);
}

// --- The line planner (CompactLinePlanner.cpp) ------------------------------------
// The scratch of the line planner, for lines of up to `units` units, in one
// block. Positions q run from 0 (the line start) to the line's units, each
// between two units (before unit q); the planner fills an entry for each.
struct LineScratch {
    int32_t* standingCost; // S[q]: the cheapest packets that leave the cursor at q between packets
    int32_t* packetStart;  // where the cheapest packet ending at q starts
    int32_t* gapFrom;      // the packet end (or the line start) S[q] goes back to
    int32_t* levelStarts;  // where S rises, in the stretch being walked
    int32_t* queues;       // three monotone queues of positions and keys
    int32_t* packets;      // packet starts and ends, while the line is put out
    uint8_t* isRun;        // whether the cheapest packet ending at q is a run
    uint8_t* block;
};
bool AllocateScratch(LineScratch* scratch, int32_t units);
void FreeScratch(LineScratch* scratch);

// The cheapest packets for a line of `length` units (kUnit 2: words of a
// DELTA_FLC line; 1: bytes of a DELTA_FLI line) whose first and last
// changed units are known: 1 with the packets at the start of `output`
// (room for 3 × length units + 8 bytes) and their count and bytes, or -9
// when the line needs more packets than its kind allows.
template <int32_t kUnit>
int32_t EncodeChangedLine(const uint8_t* from, const uint8_t* to, int32_t length, int32_t first,
                          int32_t last, LineScratch& scratch, uint8_t* output,
                          uint32_t* packetCount, uint32_t* packetBytes);
// The same for a whole line: 0 when nothing changed.
template <int32_t kUnit>
int32_t EncodeLine(const uint8_t* from, const uint8_t* to, int32_t length, LineScratch& scratch,
                   uint8_t* output, uint32_t* packetCount, uint32_t* packetBytes);
extern template int32_t EncodeChangedLine<1>(const uint8_t*, const uint8_t*, int32_t, int32_t,
                                             int32_t, LineScratch&, uint8_t*, uint32_t*,
                                             uint32_t*);
extern template int32_t EncodeChangedLine<2>(const uint8_t*, const uint8_t*, int32_t, int32_t,
                                             int32_t, LineScratch&, uint8_t*, uint32_t*,
                                             uint32_t*);
extern template int32_t EncodeLine<1>(const uint8_t*, const uint8_t*, int32_t, LineScratch&,
                                      uint8_t*, uint32_t*, uint32_t*);
extern template int32_t EncodeLine<2>(const uint8_t*, const uint8_t*, int32_t, LineScratch&,
                                      uint8_t*, uint32_t*, uint32_t*);

// --- Lines kept from frame to frame (CompactLineMemo.cpp) --------------------------
// A new memo for frames of that size and kind; null when memory is short.
LineMemo* OpenLineMemo(int32_t width, int32_t height, FrameChunks chunks);
// Forgets what line y held: its `from` has changed.
void ForgetLine(LineMemo* memo, int32_t y);
// The packets of changed line y (units `first` to `last`, of kUnit bytes)
// as EncodeChangedLine makes them: the memo's, or made into `line` and
// kept there (memo null: made). 1 with the packets, or -9 when the line
// needs more packets than its kind allows.
template <int32_t kUnit>
int32_t LinePackets(LineMemo* memo, const uint8_t* from, const uint8_t* to, int32_t y,
                    int32_t length, int32_t first, int32_t last, LineScratch& scratch,
                    uint8_t* line, const uint8_t** packets, uint32_t* packetCount,
                    uint32_t* packetBytes);

// --- Chunk builders (CompactChunks.cpp) --------------------------------------------
// An image chunk being built in memory, abandoned once it passes `limit`.
// Its block (null at first) grows with the chunk, so that a small chunk
// of a large page takes little memory to fill; the owner frees it.
struct ChunkBuffer {
    uint8_t* bytes;
    size_t room;
    size_t size;
    size_t limit;
    bool outOfMemory;

    ChunkBuffer(uint8_t* block, size_t blockRoom, size_t chunkLimit)
        : bytes(block), room(blockRoom), size(0), limit(chunkLimit), outOfMemory(false) {}

    // Room for `count` bytes in all; false when they pass the limit or
    // memory is short.
    bool Reach(size_t count) {
        if (count > limit) return false;
        if (count <= room) return true;
        return Grow(count);
    }
    // Starts the chunk with room for its header and the fields after it,
    // filled in by Finish and the builder.
    bool Begin(size_t headerBytes) {
        size = 0;
        if (!Reach(headerBytes)) return false;
        size = headerBytes;
        return true;
    }
    bool Put(const void* data, size_t count) {
        if (!Reach(size + count)) return false;
        std::memcpy(bytes + size, data, count);
        size += count;
        return true;
    }
    bool Put16(uint16_t value) { return Put(&value, 2); }
    bool PutZeros(size_t count) {
        if (!Reach(size + count)) return false;
        std::memset(bytes + size, 0, count);
        size += count;
        return true;
    }
    // Pads the chunk to an even size and fills in its header; false when
    // the pad passes the limit.
    bool Finish(uint16_t type) {
        const uint8_t pad = 0;
        if ((size & 1) && !Put(&pad, 1)) return false;
        const ChunkHeader header{uint32_t(size), type};
        std::memcpy(bytes, &header, sizeof header);
        return true;
    }

private:
    // A larger block for `count` bytes, within the limit.
    bool Grow(size_t count);
};

// The two pictures of a frame: the page before and the page it turns into.
struct Pictures {
    const uint8_t* from;
    const uint8_t* to;
    int32_t width;
    int32_t height;
    const uint8_t* FromLine(int32_t y) const { return from + size_t(y) * size_t(width); }
    const uint8_t* ToLine(int32_t y) const { return to + size_t(y) * size_t(width); }
    bool LineSame(int32_t y) const {
        return std::memcmp(FromLine(y), ToLine(y), size_t(width)) == 0;
    }
};

// What one pass over a frame's change found, for the delta builders: the
// changed lines from the first to the last (none: first above last),
// where each line's change begins and ends (in bytes; -1: unchanged), and
// lower bounds on what the lines from y on add to a word delta
// (`wordFrom[y]`) and to a byte delta (`byteFrom[y]`), so that a delta
// that is being built is given up as soon as the lines it has left cannot
// fit. Without a survey the builders find all that themselves and build
// every line.
struct LineSurvey {
    int32_t firstLine, lastLine;
    const int32_t* firstChange;
    const int32_t* lastChange;
    const uint32_t* wordFrom;
    const uint32_t* byteFrom;
    LineMemo* memo = nullptr; // where the lines' packets are kept; null: none
};

// Each builds its chunk into `chunk` within its limit, using `line` (room
// for 3 × width + 16 bytes) for one line at a time: 1 when the chunk fits
// the limit; 0 when it does not (or the delta cannot hold the change); or
// a failure.
int32_t BuildWordDelta(const Pictures& pictures, LineScratch& scratch, uint8_t* line,
                       const LineSurvey* survey, ChunkBuffer& chunk);
int32_t BuildByteDelta(const Pictures& pictures, LineScratch& scratch, uint8_t* line,
                       const LineSurvey* survey, ChunkBuffer& chunk);
int32_t BuildByteRun(const Pictures& pictures, uint8_t* line, ChunkBuffer& chunk);
// BuildByteRun from the memo's BYTE_RUN, made and kept there the first time.
int32_t BuildKeptByteRun(LineMemo* memo, const Pictures& pictures, uint8_t* line,
                         ChunkBuffer& chunk);

// The fields before a word delta's lines (chunk header and line count) and
// a byte delta's (chunk header, first line and line count).
constexpr size_t kWordDeltaHead = kChunkHeaderSize + 2;
constexpr size_t kByteDeltaHead = kChunkHeaderSize + 4;
// The lines a byte delta holds, from the first changed one to the last;
// none: from 0 to -1.
void ByteDeltaLines(const Pictures& pictures, const LineSurvey* survey, int32_t* firstLine,
                    int32_t* lastLine);
// Whether a BYTE_RUN of the pictures can fit `limit`, for the shortest
// lines.
inline bool ByteRunCanFit(const Pictures& pictures, size_t limit) {
    return kChunkHeaderSize + size_t(pictures.height) * ShortestByteRunLine(pictures.width) <=
           limit;
}

// Lines [first, end) of a chunk, put by themselves at the end of `out`, so
// that bands of lines can be built at once on several threads and joined.
// `reserved` counts bytes of the chunk outside `out` that are certain (the
// fields before the lines, the least the lines before these take), so that
// the lines are given up as soon as the chunk cannot fit its limit.
struct LineRun {
    int32_t first, end;
    size_t reserved = 0;
    uint32_t pendingRows = 0; // word deltas: the unchanged lines just before `first`
    // Set when the runs of other bands have given the chunk up; null: none.
    const std::atomic<bool>* givenUp = nullptr;
    uint32_t lines = 0; // word deltas: the line records put
    bool GivenUp() const { return givenUp && givenUp->load(std::memory_order_relaxed); }
};
// Each gives 1 when the lines fit the chunk's `limit` so far, 0 when the
// chunk cannot fit it (or cannot hold the change). The delta lines follow
// the survey when there is one.
int32_t PutWordDeltaLines(const Pictures& pictures, LineScratch& scratch, uint8_t* line,
                          const LineSurvey* survey, LineRun& run, size_t limit, ChunkBuffer& out);
int32_t PutByteDeltaLines(const Pictures& pictures, LineScratch& scratch, uint8_t* line,
                          const LineSurvey* survey, LineRun& run, size_t limit, ChunkBuffer& out);
int32_t PutByteRunLines(const Pictures& pictures, uint8_t* line, LineRun& run, size_t limit,
                        ChunkBuffer& out);

// A palette chunk of the entries that differ into `chunk` (room for
// kPaletteChunkSize bytes): COLOR_256, or for an FLI file COLOR_64 when
// every colour of `to` has 6 bits. Gives its size, 0 when the palettes
// agree.
size_t BuildPaletteChanges(const uint8_t* from, const uint8_t* to, FrameChunks chunks,
                           uint8_t* chunk);

// --- Floors (CompactFloors.cpp) ----------------------------------------------------
// What a frame's change costs at the least in each kind of image chunk,
// with the survey of its lines that the delta builders go by. With a memo,
// the survey takes what it holds for the lines that `fromChanged` (null:
// every line) says are as they were, and keeps what it finds of the others.
struct Floors {
    LineMemo* memo;
    const uint8_t* fromChanged;
    bool wordDelta; // false: a line changes the last column of an odd width
    uint64_t word;  // the whole chunks', pad included
    uint64_t byte;
    int32_t* block; // the survey's four arrays; the caller frees it with kernMemFree
    int32_t* firstChange;
    int32_t* lastChange;
    uint32_t* wordFrom;
    uint32_t* byteFrom;
    LineSurvey lines; // the arrays once the survey is closed
};
// Surveys the change: 1, or -1 when memory is short.
int32_t SurveyChange(const Pictures& pictures, Floors* floors);
// The same in bands of lines, which may be surveyed at once on several
// threads: the arrays (OpenSurvey: 1 or -1), each band's lines, then the
// floors of the whole change from the bands in order.
struct SurveyBand {
    int32_t first, end; // its lines
    // What SurveyLines finds: its first and last changed lines (none:
    // lastLine -1), its unchanged lines before the first and after the last
    // (all of them when none changed), and false in `wordDelta` when a line
    // of it changes the last column of an odd width.
    int32_t firstLine = 0, lastLine = -1;
    uint32_t leadingRows = 0, trailingRows = 0;
    bool wordDelta = true;
};
int32_t OpenSurvey(const Pictures& pictures, Floors* floors);
void SurveyLines(const Pictures& pictures, Floors* floors, SurveyBand* band);
void CloseSurvey(const Pictures& pictures, const SurveyBand* bands, int32_t count,
                 Floors* floors);
// The BYTE_RUN floor without looking at the pixels, and with; and what the
// lines [first, end) add to the latter.
uint64_t RoughByteRunFloor(const Pictures& pictures);
uint64_t ByteRunFloor(const Pictures& pictures);
// ByteRunFloor, kept in the memo (which knows it exactly once it holds
// the BYTE_RUN).
uint64_t KeptByteRunFloor(LineMemo* memo, const Pictures& pictures);
uint64_t ByteRunLinesFloor(const Pictures& pictures, int32_t first, int32_t end);

// --- Bands on workers (CompactBands.cpp) ------------------------------------------
// A frame's lines in bands, each with what surveying it and building its
// part of a chunk take, so that the survey, the BYTE_RUN floor and the
// candidates are made on the workers the caller lends and joined into
// exactly the bytes one thread makes.
constexpr int32_t kMaxBands = 64;
struct Band {
    SurveyBand survey; // its lines, and what the survey found of them
    uint64_t floor;    // what its lines add to the BYTE_RUN floor
    // Its part of a byte delta, made along with its survey (GuessByteDelta):
    // whether it was made, in a block of its own.
    bool guessed;
    uint8_t* guess;
    size_t guessRoom;
    size_t guessSize;
    // Its part of the chunk being built, in a block kept from one
    // candidate to the next, and how building it went.
    uint8_t* block;
    size_t room;
    LineRun run;
    int32_t built;
    size_t size;
    bool outOfMemory;
};
// What a thread builds lines with.
struct BandThread {
    LineScratch scratch;
    uint8_t* line;
};
struct Bands {
    KernWorkers* workers;
    int32_t count;
    Band* band;           // `count` of them
    int32_t threads;
    BandThread* thread;   // one for each of the workers' threads
    int32_t width;
};
// How many bands a frame of that size is worth on the workers; 1: none,
// the frame is worked out on this thread alone.
int32_t BandsFor(const KernWorkers* workers, uint16_t width, uint16_t height);
// 1, or -1 when memory is short; CloseBands releases what was taken.
int32_t OpenBands(Bands* bands, KernWorkers* workers, int32_t count, uint16_t width,
                  uint16_t height);
void CloseBands(Bands* bands);
// SurveyChange and ByteRunFloor, in bands.
int32_t SurveyInBands(const Pictures& pictures, Bands& bands, Floors* floors);
uint64_t ByteRunFloorInBands(const Pictures& pictures, Bands& bands);
// Builds the image chunk of `type` (DELTA_FLC, DELTA_FLI or BYTE_RUN) as its
// builder does from the survey, into `chunk`: 1 when it fits the limit; 0
// when it does not (or the delta cannot hold the change); or a failure.
int32_t BuildInBands(const Pictures& pictures, Bands& bands, uint16_t type,
                     const LineSurvey& survey, ChunkBuffer& chunk);

} // namespace compact
