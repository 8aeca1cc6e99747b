#include "flic/ModuleBridge/FrameWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "flic/Filter.h"

namespace {

// The on-disk layout, little-endian: the 128-byte file header, 16-byte
// frame headers and 6-byte chunk headers.
constexpr uint64_t kFileHeaderBytes = 128;
constexpr uint64_t kFrameHeaderBytes = 16;
constexpr uint64_t kChunkHeaderBytes = 6;
constexpr uint16_t kMagicFli = 0xAF11;
constexpr uint16_t kMagicFlc = 0xAF12;
constexpr uint16_t kFrameTypeFrame = 0xF1FA;
constexpr uint16_t kChunkColor256 = 4;
constexpr uint16_t kChunkColor64 = 11;
constexpr uint16_t kChunkFliCopy = 16;
// The chunk types the module plays (palettes, images, the stamp).
constexpr uint16_t kPlayedChunks[] = {4, 7, 11, 12, 13, 15, 16, 18};
constexpr int kFliMostWidth = 320, kFliMostHeight = 200;

uint16_t Get16(const uint8_t* at) { return uint16_t(at[0] | at[1] << 8); }
uint32_t Get32(const uint8_t* at) { return uint32_t(Get16(at)) | uint32_t(Get16(at + 2)) << 16; }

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

bool IsPlayedChunk(uint16_t type) {
    for (uint16_t played : kPlayedChunks)
        if (type == played) return true;
    return false;
}

// Whether the packets of a palette chunk body need more bytes than it holds.
bool PacketsRunPast(const std::vector<uint8_t>& body) {
    if (body.size() < 2) return true;
    const uint32_t packets = Get16(body.data());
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
    uint64_t imageBytes;     // width x height: what a FLI_COPY body holds
    Slip palettePastChunk{}; // palette packets past the end of their chunk
    Slip pastFrame{};        // a last subchunk whose size runs past its frame
    Slip shortCopy{};        // a FLI_COPY size short of the image its frame holds

    // The subchunks of the page frame at `at`, `size` bytes long.
    FrameState WalkSubchunks(uint64_t at, uint32_t size, uint16_t subchunks, int32_t page) {
        const uint64_t frameEnd = at + size;
        uint64_t chunkStart = at + kFrameHeaderBytes;
        bool palettePast = false, clamped = false, copyShort = false;
        for (uint32_t i = 0; i < subchunks; ++i) {
            if (chunkStart + kChunkHeaderBytes > frameEnd) return FrameState::kBroken;
            uint8_t header[kChunkHeaderBytes];
            if (!file.ReadAt(chunkStart, header, sizeof header)) return FrameState::kCutShort;
            uint64_t chunkSize = Get32(header);
            const uint16_t type = Get16(header + 4);
            const uint64_t room = frameEnd - chunkStart;
            if (chunkSize < kChunkHeaderBytes || !IsPlayedChunk(type)) return FrameState::kBroken;
            if (chunkSize > room) {
                // The subchunk after it would start outside the frame.
                if (i + 1 < subchunks) return FrameState::kBroken;
                chunkSize = room;
                clamped = true;
            }
            const uint64_t bodyStart = chunkStart + kChunkHeaderBytes;
            if (type == kChunkFliCopy && chunkSize - kChunkHeaderBytes < imageBytes &&
                room - kChunkHeaderBytes >= imageBytes)
                copyShort = true;
            if ((type == kChunkColor256 || type == kChunkColor64) && bodyStart < length) {
                std::vector<uint8_t> body(size_t(std::min<uint64_t>(
                    chunkSize - kChunkHeaderBytes, length - bodyStart)));
                if (!file.ReadAt(bodyStart, body.data(), body.size())) return FrameState::kCutShort;
                palettePast = palettePast || PacketsRunPast(body);
            }
            chunkStart += chunkSize;
        }
        palettePastChunk.Seen(palettePast, page);
        pastFrame.Seen(clamped, page);
        shortCopy.Seen(copyShort, page);
        return FrameState::kReadable;
    }

    // The frame-level chunks that follow the last page, from `at`: frames
    // whose headers the file holds, counted up to the most pages a file
    // may have, which is plenty to tell of them.
    int32_t FramesFrom(uint64_t at) const {
        int32_t frames = 0;
        uint8_t frame[kFrameHeaderBytes];
        while (frames <= kFltMostPages && file.ReadAt(at, frame, sizeof frame)) {
            const uint32_t size = Get32(frame);
            if (size < kFrameHeaderBytes || Get16(frame + 4) != kFrameTypeFrame) break;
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

bool WalkFrames(const std::string& path, FrameWalk& walk, std::string& error) {
    walk = FrameWalk{};
    File file(path);
    struct stat status {};
    uint8_t header[kFileHeaderBytes];
    if (!file.ok() || fstat(file.fd(), &status) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!file.ReadAt(0, header, sizeof header)) {
        error = "cut short in its header";
        return false;
    }
    const uint16_t magic = Get16(header + 4), pages = Get16(header + 6);
    const uint16_t width = Get16(header + 8), height = Get16(header + 10);
    const uint16_t depth = Get16(header + 12);
    if (magic == kMagicFlc && depth == 0) walk.repairs.push_back("depth 0 read as 8");
    if (magic == kMagicFli && (width > kFliMostWidth || height > kFliMostHeight))
        walk.repairs.push_back("FLI file of " + std::to_string(width) + " x " +
                               std::to_string(height) + " pixels, larger than 320 x 200");

    walk.pages = pages;
    Walker walker{file, uint64_t(status.st_size), uint64_t(width) * height};
    const uint32_t firstFrameField = Get32(header + 80);
    const uint64_t firstFrame = firstFrameField ? firstFrameField : kFileHeaderBytes;
    uint64_t at = firstFrame;
    for (int32_t page = 1; page <= pages; ++page) {
        FrameState state = FrameState::kCutShort;
        uint8_t frame[kFrameHeaderBytes];
        uint32_t size = 0;
        if (file.ReadAt(at, frame, sizeof frame)) {
            size = Get32(frame);
            const uint16_t type = Get16(frame + 4);
            if (size < kFrameHeaderBytes)
                state = FrameState::kBroken;
            else if (type == kFrameTypeFrame)
                state = walker.WalkSubchunks(at, size, Get16(frame + 6), page);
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
        at += size;
        if (walk.firstPastEnd == 0 && at > walker.length) walk.firstPastEnd = page;
    }
    walker.palettePastChunk.Tell("palette packets past the end of their chunk", walk.repairs);
    walker.pastFrame.Tell("last chunk past the end of its frame", walk.repairs);
    walker.shortCopy.Tell("FLI_COPY chunk shorter than its image", walk.repairs);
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
