#include "flic/ModuleBridge/FrameWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "flic/Filter.h"
#include "flic/Format.h"

// Headers are read whole into the records, as the file lays them out.
static_assert(std::endian::native == std::endian::little, "FLIC records are little-endian");

namespace {

class File {
public:
    explicit File(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File() {
        if (fd_ >= 0) close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Reads `count` bytes at `offset`; false when the file holds fewer.
    bool ReadAt(uint64_t offset, void* into, size_t count) const {
        auto* out = static_cast<uint8_t*>(into);
        size_t done = 0;
        while (done < count) {
            ssize_t got = pread(fd_, out + done, count - done, off_t(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            done += size_t(got);
        }
        return true;
    }

private:
    int fd_;
};

// A chunk body in memory, read forward; every read is checked against its
// end, so a hostile body can only end the walk early.
class BodyBytes {
public:
    explicit BodyBytes(const std::vector<uint8_t>& body)
        : at_(body.data()), end_(body.data() + body.size()) {}
    bool Has(size_t count) const { return size_t(end_ - at_) >= count; }
    uint8_t Take8() { return *at_++; }
    uint16_t Take16() {
        const uint16_t value = uint16_t(at_[0] | at_[1] << 8);
        at_ += 2;
        return value;
    }
    void Skip(size_t count) { at_ += count; }

private:
    const uint8_t* at_;
    const uint8_t* end_;
};

// The palette entries a palette chunk's packets carry, as the frame player
// reads them: the index runs on from packet to packet, and entries past
// 255 are dropped. A packet cut short carries nothing.
void MarkPaletteEntries(const std::vector<uint8_t>& body, std::vector<bool>& entries) {
    BodyBytes in(body);
    if (!in.Has(2)) return;
    const uint32_t packets = in.Take16();
    uint32_t index = 0;
    for (uint32_t i = 0; i < packets && in.Has(2); ++i) {
        index += in.Take8();
        const uint8_t countByte = in.Take8();
        const uint32_t count = countByte == 0 ? 256 : countByte;
        if (!in.Has(3 * size_t(count))) return;
        in.Skip(3 * size_t(count));
        for (uint32_t entry = index; entry < index + count && entry < 256; ++entry)
            entries[entry] = true;
        index += count;
    }
}

// Passes over the packets of one delta line, `unit` bytes a pixel group
// (2 in DELTA_FLC, 1 in DELTA_FLI); whether any of them places a pixel
// inside a row of `width`. False at the body's end too.
bool LinePlacesPixels(BodyBytes& in, uint32_t packets, uint32_t unit, uint32_t width,
                      bool& complete) {
    uint64_t column = 0;
    bool places = false;
    complete = false;
    for (uint32_t i = 0; i < packets; ++i) {
        if (!in.Has(2)) return places;
        column += in.Take8();
        const int8_t count = int8_t(in.Take8());
        if (count == 0) continue; // a pure skip
        const uint64_t placed = unit * uint64_t(count > 0 ? count : -int32_t(count));
        const size_t data = count > 0 ? size_t(placed) : unit;
        if (!in.Has(data)) return places;
        in.Skip(data);
        places = places || column < width;
        column += placed;
    }
    complete = true;
    return places;
}

// The rows a DELTA_FLC body writes a pixel to, read as the module's decoder
// reads it: skip words move down, a last-byte word sets the row's last
// pixel, a bare zero word changes nothing; the walk ends where the decoder
// would fail (a word of kind 01, a line below the image, the body's end).
// True when the body holds a bare zero word below the image's last row:
// writers put none, and the decoder takes it as the empty line it is.
bool MarkDeltaFlcRows(const std::vector<uint8_t>& body, uint32_t width, uint32_t height,
                      std::vector<bool>& rows) {
    BodyBytes in(body);
    if (!in.Has(2)) return false;
    const uint32_t lines = in.Take16();
    uint64_t current = 0;
    bool zeroBelow = false;
    for (uint32_t done = 0; done < lines;) {
        if (!in.Has(2)) return zeroBelow;
        const uint16_t word = in.Take16();
        const uint32_t kind = word >> 14;
        if (kind == 3) {
            current += uint16_t(-word);
            continue;
        }
        if (kind == 1) return zeroBelow;
        ++done;
        if (word == 0) {
            zeroBelow = zeroBelow || current >= height;
            continue;
        }
        if (current >= height) return zeroBelow;
        uint32_t packets = word;
        bool places = false;
        if (kind == 2) {
            if (!in.Has(2)) return zeroBelow;
            packets = in.Take16();
            places = width > 0;
        }
        bool complete = false;
        places = LinePlacesPixels(in, packets, 2, width, complete) || places;
        if (places) rows[size_t(current)] = true;
        if (!complete) return zeroBelow;
        ++current;
    }
    return zeroBelow;
}

// The rows a DELTA_FLI body writes a pixel to: its lines from the first
// line the body names, each a packet count and packets.
void MarkDeltaFliRows(const std::vector<uint8_t>& body, uint32_t width, uint32_t height,
                      std::vector<bool>& rows) {
    BodyBytes in(body);
    if (!in.Has(4)) return;
    uint32_t current = in.Take16();
    const uint32_t lines = in.Take16();
    for (uint32_t i = 0; i < lines; ++i, ++current) {
        if (current >= height || !in.Has(1)) return;
        const uint32_t packets = in.Take8();
        bool complete = false;
        if (LinePlacesPixels(in, packets, 1, width, complete)) rows[current] = true;
        if (!complete) return;
    }
}

// The numbers marked in `marks` as spans of consecutive ones.
std::vector<Span> Spans(const std::vector<bool>& marks) {
    std::vector<Span> spans;
    for (uint32_t at = 0; at < marks.size(); ++at) {
        if (!marks[at]) continue;
        uint32_t last = at;
        while (last + 1 < marks.size() && marks[last + 1]) ++last;
        spans.emplace_back(at, last);
        at = last;
    }
    return spans;
}

// Whether the packets of a palette chunk body need more bytes than it holds.
bool PacketsRunPast(const std::vector<uint8_t>& body) {
    if (body.size() < 2) return true;
    const uint32_t packets = uint32_t(body[0] | body[1] << 8);
    size_t at = 2;
    for (uint32_t i = 0; i < packets; ++i) {
        if (at + 2 > body.size()) return true;
        uint32_t count = body[at + 1] == 0 ? 256 : body[at + 1];
        at += 2 + 3 * size_t(count);
        if (at > body.size()) return true;
    }
    return false;
}

// What a walk over one page's frame found.
enum class FrameState { kReadable, kCutShort, kBroken };

// A slip the module forgives, counted over the page frames that have it.
struct Slip {
    int32_t frames = 0;
    int32_t firstPage = 0;

    void Seen(bool seen, int32_t page) {
        if (seen && frames++ == 0) firstPage = page;
    }
    // "what at page 2", or "what in 3 frames, the first at page 2".
    void Tell(const std::string& what, std::vector<std::string>& repairs) const {
        const std::string first = "page " + std::to_string(firstPage);
        if (frames == 1) repairs.push_back(what + " at " + first);
        if (frames > 1)
            repairs.push_back(what + " in " + std::to_string(frames) + " frames, the first at " +
                              first);
    }
};

// The subchunks of page frames, read by the rules of the module's frame
// reader: each header inside its frame; a last subchunk whose size runs
// past the frame ends with it; an image's body reaches to the frame's end,
// a palette's ends with its chunk.
struct Walker {
    const File& file;
    uint64_t length;
    uint32_t width;
    uint32_t height;
    Slip palettePastChunk{}; // palette packets past the end of their chunk
    Slip pastFrame{};        // a last subchunk whose size runs past its frame
    Slip shortCopy{};        // a FLI_COPY size short of the image its frame holds
    Slip zeroBelowImage{};   // a DELTA_FLC's bare zero word below the image

    // The bytes of the file from `start`, `count` of them but no more than
    // the file holds; false when they cannot be read.
    bool ReadBody(uint64_t start, uint64_t count, std::vector<uint8_t>& body) const {
        body.resize(start < length ? size_t(std::min(count, length - start)) : 0);
        return body.empty() || file.ReadAt(start, body.data(), body.size());
    }

    // What the chunk of `type` whose body starts at `bodyStart` writes,
    // marked in `rows`: a delta the rows its lines reach, read from its body
    // up to `bodyEnd` (an image's body reaches to the frame's end, as the
    // frame reader lends it); any other image every row. `zeroBelow` tells
    // of a DELTA_FLC's bare zero word below the image.
    bool MarkRows(uint16_t type, uint64_t bodyStart, uint64_t bodyEnd, std::vector<bool>& rows,
                  bool& zeroBelow) {
        if (flicChunkKind(type) != kChunkKindImage) return true;
        if (type != kChunkDeltaFlc && type != kChunkDeltaFli) {
            if (width > 0) rows.assign(rows.size(), true);
            return true;
        }
        std::vector<uint8_t> body;
        if (!ReadBody(bodyStart, bodyEnd - bodyStart, body)) return false;
        if (type == kChunkDeltaFlc)
            zeroBelow = MarkDeltaFlcRows(body, width, height, rows) || zeroBelow;
        else
            MarkDeltaFliRows(body, width, height, rows);
        return true;
    }

    // The subchunks of the page frame at `at`, `size` bytes long; the slips
    // are counted for `page`, and with a `record` its chunks and what they
    // change are kept there (page 0: the ring frame, whose slips no page
    // shows).
    FrameState WalkSubchunks(uint64_t at, uint32_t size, uint16_t subchunks, int32_t page,
                             FrameRecord* record) {
        const uint64_t frameEnd = at + size;
        uint64_t chunkStart = at + kFrameHeaderSize;
        bool palettePast = false, clamped = false, copyShort = false, zeroBelow = false;
        const uint64_t imageBytes = uint64_t(width) * height;
        // Rows are marked for every delta, recorded or not: its line walk
        // also finds the bare zero words.
        std::vector<bool> entries(record ? 256 : 0), rows(height);
        for (uint32_t i = 0; i < subchunks; ++i) {
            if (chunkStart + kChunkHeaderSize > frameEnd) return FrameState::kBroken;
            ChunkHeader header;
            if (!file.ReadAt(chunkStart, &header, sizeof header)) return FrameState::kCutShort;
            uint64_t chunkSize = header.size;
            const uint16_t type = header.type;
            const uint64_t room = frameEnd - chunkStart;
            if (chunkSize < kChunkHeaderSize || !flicChunkPlayed(type)) return FrameState::kBroken;
            if (chunkSize > room) {
                // The subchunk after it would start outside the frame.
                if (i + 1 < subchunks) return FrameState::kBroken;
                chunkSize = room;
                clamped = true;
            }
            const uint64_t bodyStart = chunkStart + kChunkHeaderSize;
            if (type == kChunkFliCopy && chunkSize - kChunkHeaderSize < imageBytes &&
                room - kChunkHeaderSize >= imageBytes)
                copyShort = true;
            if (flicChunkKind(type) == kChunkKindPalette && bodyStart < length) {
                std::vector<uint8_t> body;
                if (!ReadBody(bodyStart, chunkSize - kChunkHeaderSize, body))
                    return FrameState::kCutShort;
                palettePast = palettePast || PacketsRunPast(body);
                if (record) MarkPaletteEntries(body, entries);
            }
            if (record) record->chunks.push_back({chunkStart, chunkSize, type});
            if ((record || type == kChunkDeltaFlc) &&
                !MarkRows(type, bodyStart, frameEnd, rows, zeroBelow))
                return FrameState::kCutShort;
            chunkStart += chunkSize;
        }
        if (record) {
            record->paletteEntries = Spans(entries);
            record->rows = Spans(rows);
        }
        if (page == 0) return FrameState::kReadable;
        palettePastChunk.Seen(palettePast, page);
        pastFrame.Seen(clamped, page);
        shortCopy.Seen(copyShort, page);
        zeroBelowImage.Seen(zeroBelow, page);
        return FrameState::kReadable;
    }

    // The frame-level chunks that follow the last page, from `at`: frames
    // whose headers the file holds, counted up to the most pages a file
    // may have, which is plenty to tell of them.
    int32_t FramesFrom(uint64_t at) const {
        int32_t frames = 0;
        FrameHeader frame;
        while (frames <= kFltMostPages && file.ReadAt(at, &frame, sizeof frame)) {
            const uint32_t size = frame.size;
            if (size < kFrameHeaderSize || frame.type != kFrameTypeFrame) break;
            ++frames;
            at += size;
        }
        return frames;
    }
};

std::string PageOf(int32_t page, int32_t pages) {
    return "page " + std::to_string(page) + " of " + std::to_string(pages);
}

} // namespace

bool WalkFrames(const std::string& path, FrameWalk& walk, std::string& error,
                bool recordFrames) {
    walk = FrameWalk{};
    File file(path);
    struct stat status {};
    FlicHeader header;
    if (!file.ok() || fstat(file.fd(), &status) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!file.ReadAt(0, &header, sizeof header)) {
        error = "cut short in its header";
        return false;
    }
    const uint16_t magic = header.magic, pages = header.frames;
    const uint16_t width = header.width, height = header.height;
    if (magic == kMagicFlc && header.depth == 0) walk.repairs.push_back("depth 0 read as 8");
    if (magic == kMagicFli && (width > kFliMostWidth || height > kFliMostHeight))
        walk.repairs.push_back("FLI file of " + std::to_string(width) + " x " +
                               std::to_string(height) + " pixels, larger than 320 x 200");

    walk.pages = pages;
    Walker walker{file, uint64_t(status.st_size), width, height};
    uint64_t at = header.firstFrameOffset ? header.firstFrameOffset : kFlicHeaderSize;
    for (int32_t page = 1; page <= pages; ++page) {
        FrameState state = FrameState::kCutShort;
        FrameHeader frame;
        uint32_t size = 0;
        FrameRecord record;
        record.page = page;
        record.offset = at;
        if (file.ReadAt(at, &frame, sizeof frame)) {
            size = frame.size;
            record.size = size;
            record.type = frame.type;
            if (size < kFrameHeaderSize)
                state = FrameState::kBroken;
            else if (frame.type == kFrameTypeFrame)
                state = walker.WalkSubchunks(at, size, frame.subchunks, page,
                                             recordFrames ? &record : nullptr);
            else
                state = FrameState::kReadable; // a prefix or a foreign chunk, stepped over
        }
        if (state != FrameState::kReadable) {
            walk.damage = (state == FrameState::kCutShort ? "cut short at "
                                                          : "broken frame chain at ") +
                          PageOf(page, pages);
            break;
        }
        walk.readablePages = page;
        if (recordFrames) walk.frames.push_back(std::move(record));
        at += size;
        if (walk.firstPastEnd == 0 && at > walker.length) walk.firstPastEnd = page;
    }
    walker.palettePastChunk.Tell("palette packets past the end of their chunk", walk.repairs);
    walker.pastFrame.Tell("last chunk past the end of its frame", walk.repairs);
    walker.shortCopy.Tell("FLI_COPY chunk shorter than its image", walk.repairs);
    walker.zeroBelowImage.Tell("DELTA_FLC bare zero word below the image", walk.repairs);
    // One frame behind the last page is the ring frame that leads back to
    // page 1; some writers put more (loop-back frames), which no page shows.
    if (walk.damage.empty() && pages > 0) {
        const int32_t following = walker.FramesFrom(at);
        const std::string count = following > kFltMostPages
                                      ? "more than " + std::to_string(kFltMostPages)
                                      : std::to_string(following);
        if (following > 1)
            walk.repairs.push_back(count + " frames follow page " + std::to_string(pages) +
                                   ", the last page the header counts");
        FrameHeader frame;
        if (recordFrames && following > 0 && file.ReadAt(at, &frame, sizeof frame)) {
            FrameRecord ring;
            ring.offset = at;
            ring.size = frame.size;
            ring.type = kFrameTypeFrame;
            if (walker.WalkSubchunks(at, ring.size, frame.subchunks, 0, &ring) ==
                FrameState::kReadable)
                walk.frames.push_back(std::move(ring));
        }
    }
    return true;
}

void SettleByLoads(FrameWalk& walk, int32_t loaded, int32_t code, const std::string& reason) {
    if (loaded >= walk.pages) {
        walk.readablePages = walk.pages;
        walk.damage.clear();
        return;
    }
    const int32_t failed = loaded + 1;
    const bool walkFoundIt = !walk.damage.empty() && walk.readablePages == loaded;
    if (!walkFoundIt)
        walk.damage = code == kFltErrRead && walk.firstPastEnd == failed
                          ? "cut short at " + PageOf(failed, walk.pages)
                          : PageOf(failed, walk.pages) + " fails to decode (" + reason + ")";
    walk.readablePages = loaded;
}
