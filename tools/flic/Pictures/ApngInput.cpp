#include "flic/Pictures/ApngInput.h"

#include <png.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "flic/Pictures/PngInput.h"
#include "flic/Support/FileKinds.h"
#include "flic/Support/PngFile.h"
#include "flic/Support/PixelBudget.h"

namespace {

constexpr uint32_t kIhdr = ChunkType("IHDR"), kPlte = ChunkType("PLTE"),
                   kTrns = ChunkType("tRNS"), kIdat = ChunkType("IDAT"),
                   kIend = ChunkType("IEND"), kActl = ChunkType("acTL"),
                   kFctl = ChunkType("fcTL"), kFdat = ChunkType("fdAT");

// A chunk's length, a PNG's width and height have 31 bits.
constexpr uint32_t kLongestChunk = 0x7FFFFFFF;
// The largest side a FLIC page can have: the header keeps 16-bit sizes.
constexpr uint32_t kMaxSide = 65535;
// The lengths of the chunks read whole, and of a sequence number.
constexpr uint32_t kHeaderBytes = 13, kAnimationControlBytes = 8, kFrameControlBytes = 26;
constexpr uint32_t kSequenceBytes = 4;
constexpr uint8_t kColourTypePalette = 3;

enum : uint8_t { kDisposeNone = 0, kDisposeBackground = 1, kDisposePrevious = 2 };
enum : uint8_t { kBlendSource = 0, kBlendOver = 1 };

uint16_t Get16(const uint8_t* bytes) { return uint16_t(bytes[0] << 8 | bytes[1]); }

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

uint32_t Crc(uint32_t crc, const uint8_t* bytes, size_t count) {
    return uint32_t(crc32(crc, bytes, uInt(count)));
}

// Adds a whole chunk, CRC included, to `out`.
void PutChunk(std::vector<uint8_t>& out, uint32_t type, const std::vector<uint8_t>& data) {
    Put32(out, uint32_t(data.size()));
    const size_t typeAt = out.size();
    Put32(out, type);
    out.insert(out.end(), data.begin(), data.end());
    Put32(out, Crc(0, &out[typeAt], 4 + data.size()));
}

std::string TypeName(uint32_t type) {
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) name += char(type >> shift);
    return name;
}

constexpr const char* kUnreadable = "not a readable PNG image: ";

// A chunk's length and type, and where it starts in the file.
struct Chunk {
    uint32_t length = 0;
    uint32_t type = 0;
    uint64_t at = 0;
};

// What the header of a chunk says of it.
enum class ChunkHeading { kSound, kDamaged, kCutShort };

// Checks the header of the chunk at byte `at` of a file of `fileBytes`
// bytes (0: not known), whose eight bytes are `header`: a length PNG
// allows, a type of four letters, and its data and CRC within the file, so
// that a file cut short is told at the header of the chunk it cuts.
ChunkHeading CheckChunkHeader(const uint8_t* header, uint64_t at, uint64_t fileBytes,
                              Chunk& chunk, std::string& error) {
    chunk.length = Get32(header);
    chunk.type = Get32(header + 4);
    const std::string where = " at byte " + std::to_string(at);
    if (chunk.length > kLongestChunk) {
        error = kUnreadable + std::string("the chunk") + where + " says it holds " +
                std::to_string(chunk.length) + " bytes, more than a PNG chunk can";
        return ChunkHeading::kDamaged;
    }
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto letter = char(chunk.type >> shift);
        if (!(letter >= 'A' && letter <= 'Z') && !(letter >= 'a' && letter <= 'z')) {
            error = kUnreadable + std::string("no chunk type") + where;
            return ChunkHeading::kDamaged;
        }
    }
    if (fileBytes > 0 && at + 8 + chunk.length + 4 > fileBytes) {
        error = kUnreadable + std::string("the file ends within its ") + TypeName(chunk.type) +
                " chunk" + where;
        return ChunkHeading::kCutShort;
    }
    return ChunkHeading::kSound;
}

// The chunks of a PNG file, one after another, each header checked before
// anything of its chunk is read (CheckChunkHeader; the file's length is
// known in a regular file).
class ChunkReader {
public:
    ChunkReader() = default;
    ~ChunkReader() {
        if (file_) std::fclose(file_);
    }
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    bool Open(const std::string& path, std::string& error) {
        file_ = std::fopen(path.c_str(), "rb");
        if (!file_) {
            error = std::strerror(errno);
            return false;
        }
        struct stat status {};
        if (fstat(fileno(file_), &status) == 0 && S_ISREG(status.st_mode))
            fileBytes_ = uint64_t(status.st_size);
        uint8_t signature[8] = {};
        if (!Read(signature, sizeof signature, error) || !StartsAsPng(signature, sizeof signature)) {
            error = "not a PNG image: it does not start with the PNG signature";
            return false;
        }
        return true;
    }

    // The next chunk's header; false at the file's end (ended() is then
    // true, and `chunk.type` 0 unless the file ends within the chunk) or on
    // a damaged header.
    bool Next(Chunk& chunk, std::string& error) {
        chunk = Chunk();
        chunk.at = position_;
        uint8_t header[8];
        const size_t got = std::fread(header, 1, sizeof header, file_);
        position_ += got;
        if (got < sizeof header) {
            if (std::ferror(file_)) {
                error = std::strerror(errno);
                return false;
            }
            ended_ = true;
            error = std::string(kUnreadable) + "the file ends after " + std::to_string(chunk.at) +
                    " bytes, before its IEND chunk";
            return false;
        }
        const ChunkHeading heading = CheckChunkHeader(header, chunk.at, fileBytes_, chunk, error);
        if (heading == ChunkHeading::kCutShort) ended_ = true;
        return heading == ChunkHeading::kSound;
    }

    // The whole data of `chunk`, which may hold at most `most` bytes, with
    // its CRC checked.
    bool ReadBody(const Chunk& chunk, uint32_t most, std::vector<uint8_t>& body,
                  std::string& error) {
        if (chunk.length > most) {
            error = std::string(kUnreadable) + "its " + TypeName(chunk.type) + " chunk at byte " +
                    std::to_string(chunk.at) + " holds " + std::to_string(chunk.length) +
                    " bytes, more than the " + std::to_string(most) + " it may";
            return false;
        }
        body.resize(chunk.length);
        uint8_t type[4];
        for (int i = 0; i < 4; ++i) type[i] = uint8_t(chunk.type >> (24 - 8 * i));
        return Read(body.data(), body.size(), error) &&
               CheckCrc(chunk, Crc(Crc(0, type, 4), body.data(), body.size()), error);
    }

    // Reads the CRC that ends `chunk` and compares it with `crc`.
    bool CheckCrc(const Chunk& chunk, uint32_t crc, std::string& error) {
        uint8_t stored[4];
        if (!Read(stored, sizeof stored, error)) return false;
        if (Get32(stored) == crc) return true;
        error = std::string(kUnreadable) + "its " + TypeName(chunk.type) + " chunk at byte " +
                std::to_string(chunk.at) + " fails its CRC check";
        return false;
    }

    // Goes past the rest of `chunk`, its CRC included, unread.
    bool Skip(const Chunk& chunk, std::string& error) {
        const uint64_t end = chunk.at + 8 + uint64_t(chunk.length) + 4;
        if (fseeko(file_, off_t(end), SEEK_SET) != 0) {
            error = std::strerror(errno);
            return false;
        }
        position_ = end;
        return true;
    }

    // Reads `count` bytes; false when fewer are there.
    bool Read(uint8_t* bytes, size_t count, std::string& error) {
        const size_t got = std::fread(bytes, 1, count, file_);
        position_ += got;
        if (got == count) return true;
        if (std::ferror(file_)) {
            error = std::strerror(errno);
        } else {
            ended_ = true;
            error = std::string(kUnreadable) + "the file ends after " +
                    std::to_string(position_) + " bytes";
        }
        return false;
    }

    bool ended() const { return ended_; }
    // The file's length; 0 when it is not a regular file.
    uint64_t fileBytes() const { return fileBytes_; }

private:
    FILE* file_ = nullptr;
    uint64_t fileBytes_ = 0;
    uint64_t position_ = 0;
    bool ended_ = false;
};

// Checks a chunk's sequence number against the one due, and counts it.
bool CheckSequence(const Chunk& chunk, uint32_t found, uint32_t& due, std::string& error) {
    if (found == due) {
        ++due;
        return true;
    }
    error = "not a readable APNG: its " + TypeName(chunk.type) + " chunk at byte " +
            std::to_string(chunk.at) + " has sequence number " + std::to_string(found) +
            " where " + std::to_string(due) + " was due";
    return false;
}

// Where a frame lies on the canvas, how long it shows, and what is done
// with it.
struct FrameControl {
    uint32_t width = 0, height = 0, left = 0, top = 0;
    uint32_t delayMs = 0;
    uint8_t dispose = kDisposeNone, blend = kBlendSource;
};

// What comes before the image data.
struct PngHeader {
    std::vector<uint8_t> ihdr; // its 13 bytes
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> palette, transparency; // PLTE and tRNS as stored
    bool animated = false;                      // an acTL chunk
    uint32_t frameCount = 0;                    // its count
    bool imageIsFrame = false; // an fcTL chunk before the image: it is frame 1
    FrameControl first;
    Chunk image; // the first IDAT chunk
};

// A delay of numerator / denominator seconds (a denominator of 0 counts
// hundredths), in milliseconds as shown.
uint32_t DelayMs(uint16_t numerator, uint16_t denominator) {
    const uint32_t unit = denominator == 0 ? 100 : denominator;
    return ShownDelayMs((uint32_t(numerator) * 1000 + unit / 2) / unit);
}

// Reads fcTL chunk `chunk`, frame `frame` (from 1): its sequence number is
// the one due, its rectangle within the canvas, its operations known.
bool ReadFrameControl(ChunkReader& chunks, const Chunk& chunk, const PngHeader& header,
                      size_t frame, uint32_t& sequence, FrameControl& control,
                      std::string& error) {
    std::vector<uint8_t> body;
    if (!chunks.ReadBody(chunk, kFrameControlBytes, body, error)) return false;
    const std::string which = "not a readable APNG: frame " + std::to_string(frame);
    if (body.size() != kFrameControlBytes) {
        error = which + " has an fcTL chunk of " + std::to_string(body.size()) + " bytes, not 26";
        return false;
    }
    if (!CheckSequence(chunk, Get32(&body[0]), sequence, error)) return false;
    control.width = Get32(&body[4]);
    control.height = Get32(&body[8]);
    control.left = Get32(&body[12]);
    control.top = Get32(&body[16]);
    control.delayMs = DelayMs(Get16(&body[20]), Get16(&body[22]));
    control.dispose = body[24];
    control.blend = body[25];
    if (control.width == 0 || control.height == 0 ||
        uint64_t(control.left) + control.width > header.width ||
        uint64_t(control.top) + control.height > header.height) {
        error = which + "'s rectangle (" + std::to_string(control.width) + " x " +
                std::to_string(control.height) + " at " + std::to_string(control.left) + ", " +
                std::to_string(control.top) + ") is not within the " +
                std::to_string(header.width) + " x " + std::to_string(header.height) + " canvas";
        return false;
    }
    if (control.dispose > kDisposePrevious || control.blend > kBlendOver) {
        error = which + " asks for dispose operation " + std::to_string(control.dispose) +
                " and blend operation " + std::to_string(control.blend) +
                ", of which APNG knows 0-2 and 0-1";
        return false;
    }
    return true;
}

// Reads everything before the image data: IHDR, and the acTL, fcTL, PLTE
// and tRNS chunks; the first IDAT chunk's header is in `header.image`.
bool ReadHeader(ChunkReader& chunks, PngHeader& header, uint32_t& sequence, std::string& error) {
    Chunk chunk;
    if (!chunks.Next(chunk, error)) return false;
    if (chunk.type != kIhdr) {
        error = std::string(kUnreadable) + "its first chunk is " + TypeName(chunk.type) +
                ", not IHDR";
        return false;
    }
    if (!chunks.ReadBody(chunk, kHeaderBytes, header.ihdr, error)) return false;
    if (header.ihdr.size() != kHeaderBytes) {
        error = std::string(kUnreadable) + "its IHDR chunk holds " +
                std::to_string(header.ihdr.size()) + " bytes, not 13";
        return false;
    }
    header.width = Get32(&header.ihdr[0]);
    header.height = Get32(&header.ihdr[4]);
    if (header.width == 0 || header.height == 0 || header.width > kLongestChunk ||
        header.height > kLongestChunk) {
        error = std::string(kUnreadable) + "its IHDR chunk gives a size of " +
                std::to_string(header.width) + " x " + std::to_string(header.height);
        return false;
    }
    std::vector<uint8_t> body;
    for (;;) {
        if (!chunks.Next(chunk, error)) return false;
        switch (chunk.type) {
        case kIdat: header.image = chunk; return true;
        case kIend: error = std::string(kUnreadable) + "it holds no image data"; return false;
        case kFdat: error = "not a readable APNG: an fdAT chunk before the image data"; return false;
        case kActl:
            if (header.animated) {
                error = "not a readable APNG: it has two acTL chunks";
                return false;
            }
            if (!chunks.ReadBody(chunk, kAnimationControlBytes, body, error)) return false;
            if (body.size() != kAnimationControlBytes || Get32(&body[0]) == 0) {
                error = "not a readable APNG: its acTL chunk counts no frame";
                return false;
            }
            header.animated = true;
            header.frameCount = Get32(&body[0]);
            break;
        case kFctl:
            if (header.imageIsFrame) {
                error = "not a readable APNG: two fcTL chunks come before the image data";
                return false;
            }
            if (!ReadFrameControl(chunks, chunk, header, 1, sequence, header.first, error))
                return false;
            // The image's data is the frame's: it must be the whole canvas.
            if (header.first.left != 0 || header.first.top != 0 ||
                header.first.width != header.width || header.first.height != header.height) {
                error = "not a readable APNG: frame 1, the PNG's own image, is not the whole "
                        "canvas";
                return false;
            }
            header.imageIsFrame = true;
            break;
        case kPlte:
            if (!chunks.ReadBody(chunk, 768, header.palette, error)) return false;
            break;
        case kTrns:
            if (!chunks.ReadBody(chunk, 256, header.transparency, error)) return false;
            break;
        default:
            if (!chunks.Skip(chunk, error)) return false;
        }
    }
}

// Hands libpng one frame as a PNG of its own, as libpng asks for its bytes:
// the header chunks made for it, then each data chunk of the frame as an
// IDAT chunk (an fdAT chunk without its sequence number), then an IEND
// chunk. Each data chunk's CRC in the file is checked once its last byte
// has been handed over, before libpng sees the CRC made for it.
struct FrameStream {
    ChunkReader* chunks = nullptr;
    uint32_t dataType = kFdat; // IDAT for the PNG's own image
    uint32_t* sequence = nullptr;
    std::vector<uint8_t> made; // bytes made here, still to hand over from `madeAt`
    size_t madeAt = 0;
    Chunk current;            // the data chunk being handed over
    uint32_t left = 0;        // its bytes still to hand over
    uint32_t fileCrc = 0;     // the CRC of what the file holds of it so far
    uint32_t madeCrc = 0;     // the CRC of the IDAT chunk made of it
    Chunk next;               // the chunk after the frame's data
    bool finished = false;    // the IEND chunk is made
    std::string failure;      // why the frame cannot be read

    // Makes the IDAT chunk header for data chunk `chunk`.
    bool Begin(const Chunk& chunk) {
        current = chunk;
        uint8_t type[4];
        for (int i = 0; i < 4; ++i) type[i] = uint8_t(chunk.type >> (24 - 8 * i));
        fileCrc = Crc(0, type, 4);
        uint32_t length = chunk.length;
        if (chunk.type == kFdat) {
            uint8_t number[kSequenceBytes];
            if (length < kSequenceBytes) {
                failure = "not a readable APNG: its fdAT chunk at byte " + std::to_string(chunk.at) +
                          " is too short for a sequence number";
                return false;
            }
            if (!chunks->Read(number, sizeof number, failure)) return false;
            fileCrc = Crc(fileCrc, number, sizeof number);
            if (!CheckSequence(chunk, Get32(number), *sequence, failure)) return false;
            length -= kSequenceBytes;
        }
        Put32(made, length);
        Put32(made, kIdat);
        madeCrc = Crc(0, &made[made.size() - 4], 4);
        left = length;
        return true;
    }

    // After the last byte of the current chunk: checks its CRC, makes the
    // IDAT chunk's, then goes on with the next data chunk, or ends the PNG
    // at the first chunk of another kind.
    bool EndChunk() {
        if (!chunks->CheckCrc(current, fileCrc, failure)) return false;
        Put32(made, madeCrc);
        Chunk chunk;
        // A chunk of another kind ends the frame's data, even one that the
        // file's end cuts short.
        if (!chunks->Next(chunk, failure) &&
            !(chunks->ended() && chunk.type != 0 && chunk.type != dataType))
            return false;
        if (chunk.type == dataType) return Begin(chunk);
        next = chunk;
        PutChunk(made, kIend, {});
        finished = true;
        return true;
    }
};

// libpng's read function for a FrameStream. A failure leaves through
// png_error, which jumps back into libpng's caller: nothing here needs
// destroying.
void ReadFrameBytes(png_structp png, png_bytep out, size_t count) {
    auto& stream = *static_cast<FrameStream*>(png_get_io_ptr(png));
    while (count > 0) {
        if (stream.madeAt < stream.made.size()) {
            const size_t n = std::min(count, stream.made.size() - stream.madeAt);
            std::memcpy(out, &stream.made[stream.madeAt], n);
            stream.madeAt += n;
            out += n;
            count -= n;
            continue;
        }
        stream.made.clear();
        stream.madeAt = 0;
        if (stream.left > 0) {
            const size_t n = std::min<size_t>(count, stream.left);
            if (!stream.chunks->Read(out, n, stream.failure)) png_error(png, "frame data cut short");
            stream.fileCrc = Crc(stream.fileCrc, out, n);
            stream.madeCrc = Crc(stream.madeCrc, out, n);
            stream.left -= uint32_t(n);
            out += n;
            count -= n;
            continue;
        }
        if (stream.finished) {
            stream.failure = "not a readable APNG: libpng reads past a frame's end";
            png_error(png, "read past the frame");
        }
        if (!stream.EndChunk()) png_error(png, "frame data damaged");
    }
}

// Draws pixel `source` (red, green, blue, alpha) over `canvas` by its
// alpha, as the APNG format's OVER operation does.
void BlendOver(uint8_t* canvas, const uint8_t* source) {
    const uint32_t alpha = source[3];
    const uint32_t under = uint32_t(canvas[3]) * (255 - alpha); // the canvas's share, x 255
    const uint32_t total = alpha * 255 + under;                  // the new alpha, x 255
    for (int c = 0; c < 3; ++c)
        canvas[c] = uint8_t((source[c] * alpha * 255 + canvas[c] * under + total / 2) / total);
    canvas[3] = uint8_t((total + 127) / 255);
}

} // namespace

struct ApngFrames::State {
    ChunkReader chunks;
    PngHeader header;
    uint32_t sequence = 0; // the sequence number due next
    size_t shown = 0;      // the frames handed out
    Chunk pending;         // the chunk whose header has been read, and no more
    uint64_t mostPixels = 0;
    AnimationCanvas canvas;
    // The palette (768 bytes, `paletteCount` entries) and its alpha; empty
    // when the PNG has none.
    std::vector<uint8_t> palette;
    int paletteCount = 0;
    std::array<uint8_t, 256> paletteAlpha = SourcePicture::FullyOpaque();
    // What the last frame's dispose operation asks for before the next one.
    uint8_t pendingDispose = kDisposeNone;
    CanvasArea disposeArea;
    SourcePicture decoded; // the frame's own pixels, before compositing

    enum class Found { kFrame, kEnd, kFailed };
    Found NextControl(FrameControl& control, Chunk& data, std::string& error);
    bool Decode(const FrameControl& control, const Chunk& data, std::string& error);
    void Draw(const FrameControl& control);
};

// Finds the next frame's fcTL chunk and its first data chunk.
ApngFrames::State::Found ApngFrames::State::NextControl(FrameControl& control, Chunk& data,
                                                        std::string& error) {
    if (shown == 0 && header.imageIsFrame) {
        control = header.first;
        data = pending;
        return Found::kFrame;
    }
    const std::string frame = "frame " + std::to_string(shown + 1);
    // The fcTL chunk, after the image data when that is no frame, and any
    // chunk that is neither.
    Chunk chunk = pending;
    for (;;) {
        if (chunk.type == kIend) return Found::kEnd;
        if (chunk.type == kFctl) break;
        if (chunk.type == kFdat) {
            error = "not a readable APNG: an fdAT chunk at byte " + std::to_string(chunk.at) +
                    " comes before its frame's fcTL chunk";
            return Found::kFailed;
        }
        if (!chunks.Skip(chunk, error) || !chunks.Next(chunk, error)) return Found::kFailed;
    }
    if (!ReadFrameControl(chunks, chunk, header, shown + 1, sequence, control, error))
        return Found::kFailed;
    for (;;) {
        if (!chunks.Next(chunk, error)) return Found::kFailed;
        if (chunk.type == kFdat) break;
        if (chunk.type == kFctl || chunk.type == kIend || chunk.type == kIdat) {
            error = "not a readable APNG: " + frame + " has no fdAT chunk";
            return Found::kFailed;
        }
        if (!chunks.Skip(chunk, error)) return Found::kFailed;
    }
    data = chunk;
    return Found::kFrame;
}

// Decodes the frame whose first data chunk is `data` into `decoded`.
bool ApngFrames::State::Decode(const FrameControl& control, const Chunk& data,
                               std::string& error) {
    FrameStream stream;
    stream.chunks = &chunks;
    stream.dataType = data.type;
    stream.sequence = &sequence;
    // The signature, the header with the frame's size, the palette and
    // its transparency; libpng needs no other chunk.
    stream.made = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr = header.ihdr;
    for (int i = 0; i < 4; ++i) {
        ihdr[size_t(i)] = uint8_t(control.width >> (24 - 8 * i));
        ihdr[size_t(4 + i)] = uint8_t(control.height >> (24 - 8 * i));
    }
    PutChunk(stream.made, kIhdr, ihdr);
    if (!header.palette.empty()) PutChunk(stream.made, kPlte, header.palette);
    if (!header.transparency.empty()) PutChunk(stream.made, kTrns, header.transparency);
    if (!stream.Begin(data)) {
        error = stream.failure;
        return false;
    }
    if (!DecodePngStream(ReadFrameBytes, &stream, chunks.fileBytes(), mostPixels, decoded,
                         error)) {
        if (!stream.failure.empty()) error = stream.failure;
        return false;
    }
    if (!stream.finished || decoded.width != int32_t(control.width) ||
        decoded.height != int32_t(control.height)) {
        error = "not a readable APNG: libpng ended a frame before its data";
        return false;
    }
    pending = stream.next;
    return true;
}

void ApngFrames::State::Draw(const FrameControl& control) {
    const auto width = size_t(control.width);
    const bool paletted = decoded.channels == 1;
    for (size_t y = 0; y < control.height; ++y) {
        const size_t first = (control.top + y) * size_t(canvas.width()) + control.left;
        for (size_t x = 0; x < width; ++x) {
            uint8_t source[4];
            uint16_t entry = AnimationCanvas::kNoEntry;
            if (paletted) {
                const uint8_t index = decoded.samples[y * width + x];
                std::memcpy(source, &decoded.palette[3 * size_t(index)], 3);
                source[3] = decoded.alpha[index];
                entry = index;
            } else {
                std::memcpy(source, &decoded.samples[4 * (y * width + x)], 4);
            }
            uint8_t* out = canvas.Rgba(first + x);
            if (control.blend == kBlendSource || source[3] == 255) {
                std::memcpy(out, source, 4);
                canvas.Entry(first + x) = entry;
            } else if (source[3] != 0) {
                BlendOver(out, source);
                canvas.Entry(first + x) = AnimationCanvas::kNoEntry;
            }
        }
    }
}

bool AnimatedPngFromStart(const uint8_t* bytes, size_t count, uint64_t fileBytes,
                          bool& animated) {
    // As IsAnimatedPng walks the file: a file that ends, or a damaged
    // header, before the answer is no animation.
    const bool whole = count == fileBytes;
    animated = false;
    if (count < 8) return whole;
    if (!StartsAsPng(bytes, count)) return true;
    uint64_t at = 8;
    for (;;) {
        if (at + 8 > count) return whole;
        Chunk chunk;
        std::string error;
        if (CheckChunkHeader(bytes + at, at, fileBytes, chunk, error) != ChunkHeading::kSound)
            return true;
        if (chunk.type == kActl) {
            animated = true;
            return true;
        }
        if (chunk.type == kIdat || chunk.type == kIend) return true;
        at += 8 + uint64_t(chunk.length) + 4;
    }
}

bool IsAnimatedPng(const std::string& path) {
    ChunkReader chunks;
    std::string error;
    Chunk chunk;
    if (!chunks.Open(path, error)) return false;
    while (chunks.Next(chunk, error)) {
        if (chunk.type == kActl) return true;
        if (chunk.type == kIdat || chunk.type == kIend || !chunks.Skip(chunk, error)) return false;
    }
    return false;
}

ApngFrames::ApngFrames() = default;
ApngFrames::~ApngFrames() = default;

int32_t ApngFrames::width() const { return state_ ? state_->canvas.width() : 0; }
int32_t ApngFrames::height() const { return state_ ? state_->canvas.height() : 0; }
bool ApngFrames::HasPalette() const { return state_ && !state_->palette.empty(); }

bool ApngFrames::Open(const std::string& path, uint64_t mostPixels, std::string& error) {
    state_ = std::make_unique<State>();
    State& state = *state_;
    if (!state.chunks.Open(path, error) ||
        !ReadHeader(state.chunks, state.header, state.sequence, error))
        return false;
    const PngHeader& header = state.header;
    if (!header.animated) {
        error = "not an animated PNG: no acTL chunk comes before its image data";
        return false;
    }
    if (header.width > kMaxSide || header.height > kMaxSide) {
        error = std::to_string(header.width) + " x " + std::to_string(header.height) +
                " pixels is larger than a FLIC page can be (65535 x 65535)";
        return false;
    }
    if (uint64_t(header.width) * header.height > mostPixels) {
        error = OverPixelBudget("a canvas", header.width, header.height, mostPixels);
        return false;
    }
    state.mostPixels = mostPixels;
    state.canvas.Reset(int32_t(header.width), int32_t(header.height));
    if (header.ihdr[9] == kColourTypePalette) {
        state.palette.assign(768, 0);
        std::copy(header.palette.begin(), header.palette.end(), state.palette.begin());
        state.paletteCount = int(header.palette.size() / 3);
        std::copy(header.transparency.begin(), header.transparency.end(),
                  state.paletteAlpha.begin());
    }
    state.pending = header.image;
    return true;
}

bool ApngFrames::Next(SourcePicture& frame, uint32_t& delayMs, bool palettedTransparency,
                      std::string& error) {
    error.clear();
    State& state = *state_;
    // Frames past the count are left out.
    if (state.shown == state.header.frameCount) return false;
    FrameControl control;
    Chunk data;
    switch (state.NextControl(control, data, error)) {
    case State::Found::kFrame: break;
    case State::Found::kEnd: return false;
    case State::Found::kFailed: return false;
    }
    ++state.shown;
    if (!state.Decode(control, data, error)) return false;
    // What the frame before asked to be done once it had shown.
    if (state.pendingDispose == kDisposeBackground)
        state.canvas.Clear(state.disposeArea);
    else if (state.pendingDispose == kDisposePrevious)
        state.canvas.Restore();
    state.disposeArea = state.canvas.Clip(control.left, control.top, control.width,
                                          control.height);
    state.pendingDispose = control.dispose;
    if (state.pendingDispose == kDisposePrevious) state.canvas.Save(state.disposeArea);
    state.Draw(control);
    state.canvas.ToFrame(frame, state.palette, state.paletteCount, state.paletteAlpha,
                         palettedTransparency);
    delayMs = control.delayMs;
    return true;
}

bool ApngFrames::Outline(const std::string& path, AnimationOutline& outline, std::string& error) {
    ChunkReader chunks;
    PngHeader header;
    uint32_t sequence = 0;
    if (!chunks.Open(path, error) || !ReadHeader(chunks, header, sequence, error)) return false;
    if (!header.animated) {
        error = "not an animated PNG: no acTL chunk comes before its image data";
        return false;
    }
    outline.width = int32_t(header.width);
    outline.height = int32_t(header.height);
    // The frame being walked: its control, the kind of its data chunks (the
    // image's IDAT chunks for frame 1 when the image is a frame, fdAT
    // otherwise), how many it has so far, and whether a chunk of another
    // kind has come after them.
    size_t frames = header.imageIsFrame ? 1 : 0;
    FrameControl current = header.first;
    uint32_t dataType = header.imageIsFrame ? kIdat : kFdat;
    uint32_t dataChunks = 0;
    bool dataEnded = false;
    size_t beyondCount = 0;
    auto endFrame = [&] {
        if (frames == 0) return true;
        if (dataChunks == 0) {
            error = "not a readable APNG: frame " + std::to_string(frames) + " has no image data";
            return false;
        }
        if (outline.delays.size() < header.frameCount)
            outline.delays.push_back(current.delayMs);
        else
            ++beyondCount;
        return true;
    };
    bool inImage = true; // within the IDAT chunks
    bool cut = false;
    uint8_t number[kSequenceBytes];
    Chunk chunk = header.image;
    for (bool walking = true; walking;) {
        if (chunk.type == kIdat && !inImage) {
            error = "not a readable APNG: an IDAT chunk at byte " + std::to_string(chunk.at) +
                    " stands apart from the image data";
            return false;
        }
        if (chunk.type != kIdat) inImage = false;
        if (chunk.type == kFdat && (frames == 0 || dataType != kFdat)) {
            error = "not a readable APNG: an fdAT chunk at byte " + std::to_string(chunk.at) +
                    " comes before its frame's fcTL chunk";
            return false;
        }
        const bool data = frames > 0 && chunk.type == dataType;
        if (data && dataEnded) {
            error = "not a readable APNG: the data chunks of frame " + std::to_string(frames) +
                    " are not one after another";
            return false;
        }
        if (!data && dataChunks > 0) dataEnded = true;
        if (data) ++dataChunks;
        bool read = true; // the chunk has been gone past
        if (chunk.type == kFctl) {
            if (!endFrame()) return false;
            read = ReadFrameControl(chunks, chunk, header, frames + 1, sequence, current, error);
            ++frames;
            dataType = kFdat;
            dataChunks = 0;
            dataEnded = false;
        } else if (chunk.type == kFdat) {
            if (chunk.length < kSequenceBytes) {
                error = "not a readable APNG: its fdAT chunk at byte " + std::to_string(chunk.at) +
                        " is too short for a sequence number";
                return false;
            }
            read = chunks.Read(number, kSequenceBytes, error) &&
                   CheckSequence(chunk, Get32(number), sequence, error) &&
                   chunks.Skip(chunk, error);
        } else if (chunk.type == kIend) {
            if (!endFrame()) return false;
            walking = false;
        } else {
            read = chunks.Skip(chunk, error);
        }
        if (read && walking) read = chunks.Next(chunk, error);
        if (!read) {
            if (!chunks.ended()) return false;
            // A chunk of another kind that the end cuts short still ends the
            // frame's data before it.
            if (dataChunks > 0 && (dataEnded || (chunk.type != 0 && chunk.type != dataType)) &&
                !endFrame())
                return false;
            cut = true;
            walking = false;
        }
    }
    const size_t complete = outline.delays.size();
    const std::string counted = std::to_string(header.frameCount);
    if (complete == 0) {
        error = cut ? "not a readable APNG: the file ends before its first frame is complete"
                    : "not a readable APNG: it holds no frame";
        return false;
    }
    if (cut && complete < header.frameCount)
        outline.forgiven =
            FramesKeptNote("is cut short in frame " + std::to_string(complete + 1), complete);
    else if (cut)
        outline.forgiven = FramesKeptNote("is cut short after its last frame", complete);
    else if (complete < header.frameCount)
        outline.forgiven = FramesKeptNote("holds " + std::to_string(complete) + " of the " +
                                              counted + " frames its acTL chunk counts",
                                          complete);
    else if (beyondCount > 0)
        outline.forgiven = "holds " + std::to_string(beyondCount) +
                           (beyondCount == 1 ? " frame" : " frames") + " past the " + counted +
                           " its acTL chunk counts, left out";
    return true;
}
