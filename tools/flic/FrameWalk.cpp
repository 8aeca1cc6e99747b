/*
 * Follows the frame chain of a FLIC file by its size fields, without decoding a picture, to find
 * how many pages can be read, where the first damage lies and which oddities the file has.
 * WalkFrames reads the file header and steps from frame to frame; Walker checks the subchunks of
 * page frames against the frame's end and the file's length. The walk stops at the first bad
 * frame, because the next one is found only by adding up the sizes before it. Walker counts
 * palette oddities on the way, and they are put into words after the loop.
 */
#include "flic/FrameWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "flic/Format.h"

// Headers are read whole into the records, as the file lays them out.
static_assert(std::endian::native == std::endian::little, "FLIC records are little-endian");

namespace {

class File {
public:
    // A failed open leaves its reason in errno, which WalkFrames reports, so no other call may
    // come between.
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
            // Zero is the end of the file: a partly filled buffer counts as a failure.
            if (got <= 0) return false;
            done += size_t(got);
        }
        return true;
    }

private:
    int fd_;
};

// Whether the packets of a palette chunk body need more bytes than it holds.
bool PacketsRunPast(const std::vector<uint8_t>& body) {
    if (body.size() < 2) return true;
    const uint32_t packets = uint32_t(body[0] | body[1] << 8);
    size_t at = 2;
    for (uint32_t i = 0; i < packets; ++i) {
        if (at + 2 > body.size()) return true;
        // A count byte of 0 stands for 256 colours: such a packet takes 2 + 3 * 256 = 770 bytes,
        // so a body with only that packet needs 772.
        uint32_t count = body[at + 1] == 0 ? 256 : body[at + 1];
        at += 2 + 3 * size_t(count);
        if (at > body.size()) return true;
    }
    return false;
}

// What a walk over one page's frame found.
enum class FrameState { kReadable, kCutShort, kBroken };

struct Walker {
    const File& file;
    uint64_t length;
    int32_t palettePastChunk = 0; // frames with palette packets past their chunk
    int32_t firstPalettePast = 0; // the page of the first of them

    // The subchunks of the page frame at `at`, `size` bytes long.
    FrameState WalkSubchunks(uint64_t at, uint32_t size, uint16_t subchunks, int32_t page) {
        const uint64_t frameEnd = at + size;
        uint64_t chunkStart = at + kFrameHeaderSize;
        bool palettePast = false;
        for (uint32_t i = 0; i < subchunks; ++i) {
            if (chunkStart + kChunkHeaderSize > frameEnd) return FrameState::kBroken;
            ChunkHeader header;
            if (!file.ReadAt(chunkStart, &header, sizeof header)) return FrameState::kCutShort;
            const uint32_t chunkSize = header.size;
            const uint16_t type = header.type;
            // The check above keeps the subtraction from wrapping, and the lower bound makes each
            // step move forward. This comes before the file length test, so a chunk too long for
            // its frame is broken, not cut short.
            if (chunkSize < kChunkHeaderSize || chunkSize > frameEnd - chunkStart ||
                !flicChunkPlayed(type))
                return FrameState::kBroken;
            // A chunk may end a byte past the file: real writers count a pad
            // byte they leave out, and the page loads.
            if (chunkStart + chunkSize > length + 1) return FrameState::kCutShort;
            if (flicChunkKind(type) == kChunkKindPalette) {
                std::vector<uint8_t> body(chunkSize - kChunkHeaderSize);
                const uint64_t bodyStart = chunkStart + kChunkHeaderSize;
                // Drops the pad byte the file may lack: if the chunk ends at 1001 in a file of
                // 1000 bytes, the body is read one byte shorter.
                body.resize(size_t(std::min<uint64_t>(body.size(), length - bodyStart)));
                if (!file.ReadAt(bodyStart, body.data(), body.size())) return FrameState::kCutShort;
                palettePast = palettePast || PacketsRunPast(body);
            }
            chunkStart += chunkSize;
        }
        // Counts frames, not chunks, and only those walked to their end; the old count of 0 marks
        // the first.
        if (palettePast && palettePastChunk++ == 0) firstPalettePast = page;
        return FrameState::kReadable;
    }
};

std::string PageOf(int32_t page, int32_t pages) {
    return "page " + std::to_string(page) + " of " + std::to_string(pages);
}

} // namespace

// Damage in the frames still returns true and is told in `walk`; false means that the file could
// not be opened or its header not read whole.
bool WalkFrames(const std::string& path, FrameWalk& walk, std::string& error) {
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

    Walker walker{file, uint64_t(status.st_size)};
    uint64_t at = header.firstFrameOffset ? header.firstFrameOffset : kFlicHeaderSize;
    for (int32_t page = 1; page <= pages; ++page) {
        // Stays cut short when the frame header itself cannot be read.
        FrameState state = FrameState::kCutShort;
        FrameHeader frame;
        uint32_t size = 0;
        if (file.ReadAt(at, &frame, sizeof frame)) {
            size = frame.size;
            if (size < kFrameHeaderSize)
                state = FrameState::kBroken;
            else if (frame.type == kFrameTypeFrame)
                state = walker.WalkSubchunks(at, size, frame.subchunks, page);
            else
                state = FrameState::kReadable; // a prefix or a foreign chunk, stepped over
        }
        if (state != FrameState::kReadable) {
            walk.damage = (state == FrameState::kCutShort ? "cut short at "
                                                          : "broken frame chain at ") +
                          PageOf(page, pages);
            break;
        }
        // If page 3 of 5 is bad, this stays at 2.
        walk.readablePages = page;
        at += size;
    }
    const std::string firstPage = "page " + std::to_string(walker.firstPalettePast);
    if (walker.palettePastChunk == 1)
        walk.repairs.push_back("palette packets past the end of their chunk at " + firstPage);
    if (walker.palettePastChunk > 1)
        walk.repairs.push_back("palette packets past the end of their chunk in " +
                               std::to_string(walker.palettePastChunk) + " frames, the first at " +
                               firstPage);
    return true;
}
