/*
 * Reads a PNG chunk by chunk up to its image data, checking headings, the CRCs of the bodies it
 * reads and the animation's control chunks, and also builds chunks in memory. For each chunk, Next
 * reads the heading, then ReadBody or Skip moves past the rest, which leaves the file where Next
 * must start again. position_ follows the file so that messages can name a byte, and ended_
 * records that the file ran out, as opposed to holding something wrong. ReadHeader drives these
 * steps and passes fcTL chunks to ReadFrameControl.
 */
#include "flic/Pictures/ApngChunks.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "flic/Pictures/Animation.h"
#include "flic/Support/FileKinds.h"

namespace {

// A delay of numerator / denominator seconds (a denominator of 0 counts
// hundredths), in milliseconds as shown.
uint32_t DelayMs(uint16_t numerator, uint16_t denominator) {
    const uint32_t unit = denominator == 0 ? 100 : denominator;
    // Half the unit is added to round to the nearest: 1/30 s gives (1000 + 15) / 30 = 33 ms. The
    // largest numerator, 65535, times 1000 still fits 32 bits.
    return ShownDelayMs((uint32_t(numerator) * 1000 + unit / 2) / unit);
}

} // namespace

namespace apng {

// Most significant byte first, as PNG stores its numbers: 0x01020304 is appended as 1, 2, 3, 4.
void Put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

// Passing an earlier result as `crc` carries it on over the next piece; 0 starts a new one.
// `count` must fit zlib's 32-bit uInt.
uint32_t Crc(uint32_t crc, const uint8_t* bytes, size_t count) {
    return uint32_t(crc32(crc, bytes, uInt(count)));
}

void PutChunk(std::vector<uint8_t>& out, uint32_t type, const std::vector<uint8_t>& data) {
    Put32(out, uint32_t(data.size()));
    // The CRC covers the type and the data but not the length, so it starts here. This is an
    // index, not a pointer, because appending may move the buffer.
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

// Sets the length and type before judging them, so messages can use both. The letters are checked
// ahead of the file's size: bytes that are no heading at all are reported as damage, not as a file
// cut short.
ChunkHeading CheckChunkHeader(const uint8_t* header, uint64_t at, uint64_t fileBytes,
                              Chunk& chunk, std::string& error) {
    chunk.length = Get32(header);
    chunk.type = Get32(header + 4);
    const std::string where = " at byte " + std::to_string(at);
    if (chunk.length > kLongestPngChunk) {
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
    // A chunk takes 8 bytes of heading, its data and 4 of CRC: one of 100 bytes at byte 33 needs a
    // file of at least 145. A `fileBytes` of 0 stands for an unknown size and passes.
    if (fileBytes > 0 && at + 8 + chunk.length + 4 > fileBytes) {
        error = kUnreadable + std::string("the file ends within its ") + TypeName(chunk.type) +
                " chunk" + where;
        return ChunkHeading::kCutShort;
    }
    return ChunkHeading::kSound;
}

ChunkReader::~ChunkReader() {
    if (file_) std::fclose(file_);
}

bool ChunkReader::Open(const std::string& path, std::string& error) {
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) {
        error = std::strerror(errno);
        return false;
    }
    struct stat status {};
    // Only a regular file has a size to hold the chunks against; with it, a chunk that runs past
    // the end is found before its body is read.
    if (fstat(fileno(file_), &status) == 0 && S_ISREG(status.st_mode))
        fileBytes_ = uint64_t(status.st_size);
    uint8_t signature[8] = {};
    // A read error or a file shorter than 8 bytes gets this message too, in place of the one from
    // Read.
    if (!Read(signature, sizeof signature, error) || !StartsAsPng(signature, sizeof signature)) {
        error = "not a PNG image: it does not start with the PNG signature";
        return false;
    }
    return true;
}

// The file must stand at the start of a chunk, with the one before read or skipped to the end of
// its CRC; otherwise body bytes would be taken for a heading.
bool ChunkReader::Next(Chunk& chunk, std::string& error) {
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
        // An end exactly between two chunks lands here as well, since a PNG is complete only with
        // its IEND.
        ended_ = true;
        error = std::string(kUnreadable) + "the file ends after " + std::to_string(chunk.at) +
                " bytes, before its IEND chunk";
        return false;
    }
    const ChunkHeading heading = CheckChunkHeader(header, chunk.at, fileBytes_, chunk, error);
    if (heading == ChunkHeading::kCutShort) ended_ = true;
    return heading == ChunkHeading::kSound;
}

// `most` is tested before the buffer grows, so a false length cannot claim more memory than that.
// Shorter bodies pass: a caller that needs an exact size must check it.
bool ChunkReader::ReadBody(const Chunk& chunk, uint32_t most, std::vector<uint8_t>& body,
                           std::string& error) {
    if (chunk.length > most) {
        error = std::string(kUnreadable) + "its " + TypeName(chunk.type) + " chunk at byte " +
                std::to_string(chunk.at) + " holds " + std::to_string(chunk.length) +
                " bytes, more than the " + std::to_string(most) + " it may";
        return false;
    }
    body.resize(chunk.length);
    uint8_t type[4];
    // The CRC starts with the type, which Next has already consumed, so its four bytes are rebuilt
    // from the number.
    for (int i = 0; i < 4; ++i) type[i] = uint8_t(chunk.type >> (24 - 8 * i));
    return Read(body.data(), body.size(), error) &&
           CheckCrc(chunk, Crc(Crc(0, type, 4), body.data(), body.size()), error);
}

// Reads the four bytes that follow the body, so the body must have been read to its end and `crc`
// must cover type and body.
bool ChunkReader::CheckCrc(const Chunk& chunk, uint32_t crc, std::string& error) {
    uint8_t stored[4];
    if (!Read(stored, sizeof stored, error)) return false;
    if (Get32(stored) == crc) return true;
    error = std::string(kUnreadable) + "its " + TypeName(chunk.type) + " chunk at byte " +
            std::to_string(chunk.at) + " fails its CRC check";
    return false;
}

// The end is counted from the chunk's start, so it comes out the same however much of the body has
// been read. The input must allow seeking.
bool ChunkReader::Skip(const Chunk& chunk, std::string& error) {
    const uint64_t end = chunk.at + 8 + uint64_t(chunk.length) + 4;
    if (fseeko(file_, off_t(end), SEEK_SET) != 0) {
        error = std::strerror(errno);
        return false;
    }
    position_ = end;
    return true;
}

// position_ advances by what really arrived, so after a short read the message gives the place
// where the file ended.
bool ChunkReader::Read(uint8_t* bytes, size_t count, std::string& error) {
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

// APNG numbers its fcTL and fdAT chunks in one common sequence. The caller keeps `due` across
// calls, and it moves on only when the number matches.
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

// `frame` counts from 1 and serves the messages. `control` is filled before its rectangle and
// operations are checked, so it may be used only after a return of true.
bool ReadFrameControl(ChunkReader& chunks, const Chunk& chunk, const PngHeader& header,
                      size_t frame, uint32_t& sequence, FrameControl& control,
                      std::string& error) {
    std::vector<uint8_t> body;
    if (!chunks.ReadBody(chunk, kFrameControlBytes, body, error)) return false;
    const std::string which = "not a readable APNG: frame " + std::to_string(frame);
    // ReadBody has refused longer bodies; this catches shorter ones before the fixed offsets below
    // are read.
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
    // The sums are made in 64 bits: in 32, a left of 4294967295 plus a width of 2 would wrap to 1
    // and seem to fit.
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

// `header` must come in fresh, as its flags tell a first acTL or fcTL chunk from a second. IHDR
// has to be first because the frame rectangles are checked against its size.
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
    if (header.width == 0 || header.height == 0 || header.width > kLongestPngChunk ||
        header.height > kLongestPngChunk) {
        error = std::string(kUnreadable) + "its IHDR chunk gives a size of " +
                std::to_string(header.width) + " x " + std::to_string(header.height);
        return false;
    }
    std::vector<uint8_t> body;
    for (;;) {
        if (!chunks.Next(chunk, error)) return false;
        switch (chunk.type) {
        // The body is left unread: the file stands at the first byte of image data, and
        // header.image keeps the heading needed to go on.
        case kIdat: header.image = chunk; return true;
        case kIend: error = std::string(kUnreadable) + "it holds no image data"; return false;
        case kFdat: error = "not a readable APNG: an fdAT chunk before the image data"; return false;
        case kActl:
            if (header.animated) {
                error = "not a readable APNG: it has two acTL chunks";
                return false;
            }
            if (!chunks.ReadBody(chunk, kAnimationControlBytes, body, error)) return false;
            // The size is tested first, so that Get32 does not read past a short body.
            if (body.size() != kAnimationControlBytes || Get32(&body[0]) == 0) {
                error = "not a readable APNG: its acTL chunk counts no frame";
                return false;
            }
            header.animated = true;
            header.frameCount = Get32(&body[0]);
            break;
        case kFctl:
            // An fcTL chunk ahead of the image data makes the PNG's own image frame 1; without
            // one, imageIsFrame is not set.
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
            // 768 bytes are 256 colours of three bytes, and the 256 for tRNS one alpha for each;
            // shorter chunks keep their own length.
            if (!chunks.ReadBody(chunk, 768, header.palette, error)) return false;
            break;
        case kTrns:
            if (!chunks.ReadBody(chunk, 256, header.transparency, error)) return false;
            break;
        default:
            // Chunks of other types are passed over unread, so their CRC is not checked.
            if (!chunks.Skip(chunk, error)) return false;
        }
    }
}

} // namespace apng
