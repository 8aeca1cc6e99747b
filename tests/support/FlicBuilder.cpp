/*
 * Builds FLIC files in memory from the inside out, with a few file and environment helpers beside
 * them. The Put functions append little-endian values to a byte vector; on them rest Chunk, then
 * Frame or RawFrame, then Flic, which puts the 128-byte header in front. Each layer measures the
 * finished bytes of the one below, so the sizes need no patching afterwards. The body encoders do
 * not check their input: the pixel vector must hold at least width x height bytes.
 */
#include "support/FlicBuilder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace flictest {

void Put8(Bytes& out, uint8_t value) { out.push_back(value); }

void Put16(Bytes& out, uint16_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void Put32(Bytes& out, uint32_t value) {
    Put16(out, uint16_t(value));
    Put16(out, uint16_t(value >> 16));
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Low byte first: 34 12 reads as 0x1234. at() throws std::out_of_range when either byte lies past
// the end.
uint16_t Get16(const Bytes& in, size_t offset) {
    return uint16_t(in.at(offset) | (in.at(offset + 1) << 8));
}

uint32_t Get32(const Bytes& in, size_t offset) {
    // The high half is widened before the shift, since a uint16_t would be promoted to int and
    // 0x8000 << 16 does not fit there.
    return Get16(in, offset) | (uint32_t(Get16(in, offset + 2)) << 16);
}

// Never grows the vector: an offset past the end throws instead.
void Set16(Bytes& bytes, size_t offset, uint16_t value) {
    bytes.at(offset) = uint8_t(value);
    bytes.at(offset + 1) = uint8_t(value >> 8);
}

void Set32(Bytes& bytes, size_t offset, uint32_t value) {
    Set16(bytes, offset, uint16_t(value));
    Set16(bytes, offset + 2, uint16_t(value >> 16));
}

Bytes Chunk(uint16_t type, const Bytes& body) {
    Bytes out;
    // The size counts its own 6-byte header, so an empty body gives 6.
    Put32(out, uint32_t(body.size() + 6));
    Put16(out, type);
    Append(out, body);
    return out;
}

Bytes Frame(const std::vector<Bytes>& chunks, uint16_t type) {
    Bytes body;
    for (const Bytes& chunk : chunks) Append(body, chunk);
    Bytes out;
    Put32(out, uint32_t(body.size() + 16));
    Put16(out, type);
    Put16(out, uint16_t(chunks.size()));
    // The fields above fill 8 bytes; the zeros bring the header to the 16 that the size has
    // already counted.
    out.resize(16, 0);
    Append(out, body);
    return out;
}

// Laid out as Frame does it, but the body is not taken as subchunks, so it may hold anything.
Bytes RawFrame(uint16_t type, const Bytes& body) {
    Bytes out;
    Put32(out, uint32_t(body.size() + 16));
    Put16(out, type);
    Put16(out, 0);
    out.resize(16, 0);
    Append(out, body);
    return out;
}

Bytes Header(const HeaderFields& fields, uint32_t fileSize, uint16_t frameCount) {
    Bytes out;
    Put32(out, fileSize);
    Put16(out, fields.magic);
    Put16(out, frameCount);
    Put16(out, fields.width);
    Put16(out, fields.height);
    Put16(out, fields.depth);
    Put16(out, 3);
    Put32(out, fields.speed);
    // The fields so far end at byte 20. Padding to 80 puts the two frame offsets at bytes 80 and
    // 84, and the second padding completes the 128 bytes.
    out.resize(80, 0);
    Put32(out, fields.firstFrameOffset);
    Put32(out, fields.secondFrameOffset);
    out.resize(128, 0);
    return out;
}

Bytes Flic(const HeaderFields& fields, const std::vector<Bytes>& frames) {
    size_t length = 128;
    for (const Bytes& frame : frames) length += frame.size();
    // A count of 0 or more is written as given, even when it disagrees with the frames passed;
    // only a negative one is replaced by their number. The size below follows the same rule.
    uint16_t count = uint16_t(fields.frames >= 0 ? fields.frames : int32_t(frames.size()));
    uint32_t size = fields.size >= 0 ? uint32_t(fields.size) : uint32_t(length);
    Bytes out = Header(fields, size, count);
    for (const Bytes& frame : frames) Append(out, frame);
    return out;
}

Bytes PaletteBody(const std::vector<PalettePacket>& packets) {
    Bytes out;
    Put16(out, uint16_t(packets.size()));
    for (const PalettePacket& packet : packets) {
        Put8(out, packet.skip);
        Put8(out, uint8_t(packet.colours.size() / 3)); // 256 colours wrap to 0
        Append(out, packet.colours);
    }
    return out;
}

Bytes FullPaletteBody(const Bytes& rgb768) { return PaletteBody({{0, rgb768}}); }

// Each row is a packet count byte and then its packets, gathered in a separate vector because the
// count comes first. A width of 320 gives three packets, of 127, 127 and 66 pixels.
Bytes ByteRunBody(const Bytes& pixels, int width, int height) {
    Bytes out;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels.data() + size_t(y) * width;
        Bytes line;
        int packets = 0;
        for (int x = 0; x < width;) {
            int n = std::min(width - x, 127);
            // A negative count marks a literal run in BYTE_RUN: 127 pixels are written as 0x81, 66
            // as 0xBE.
            Put8(line, uint8_t(-n));
            line.insert(line.end(), row + x, row + x + n);
            x += n;
            ++packets;
        }
        Put8(out, uint8_t(packets));
        Append(out, line);
    }
    return out;
}

Bytes FullDeltaFlcBody(const Bytes& to, int width, int height) {
    Bytes out;
    Put16(out, uint16_t(height));
    int words = width / 2;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = to.data() + size_t(y) * width;
        // The top bits 10 mark a word that carries the row's last pixel, which the two-byte
        // packets cannot reach. For width 9 they cover pixels 0 to 7 and this word pixel 8.
        if (width % 2) Put16(out, uint16_t(0x8000 | row[width - 1]));
        // Rounds up: 160 words need (160 + 126) / 127 = 2 packets, of 127 and 33 words.
        int packets = (words + 126) / 127;
        Put16(out, uint16_t(packets));
        for (int k = 0; k < words;) {
            // Here a positive count means literal words, so 127 is the most a signed byte can
            // give.
            int n = std::min(words - k, 127);
            Put8(out, 0);
            Put8(out, uint8_t(n));
            out.insert(out.end(), row + 2 * k, row + 2 * (k + n));
            k += n;
        }
    }
    return out;
}

TestImage PatternImage(int width, int height, uint32_t seed) {
    TestImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(size_t(width) * height);
    // The generator starts from the seed alone and wraps at 32 bits, so equal arguments give equal
    // pictures.
    uint32_t state = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        state = state * 1103515245u + 12345u;
        // Mostly smooth bands with some noise, so runs and literals both occur.
        size_t x = i % (width ? width : 1), y = i / (width ? width : 1);
        // The top four bits range from 0 to 15, so about 3 pixels in 16 are noise. The others
        // follow the bands: seed 1, x 12, y 7 gives 2 + 2 + 1 = 5.
        image.pixels[i] = (state >> 28) < 3 ? uint8_t(state >> 16) : uint8_t((x / 5 + y / 3 + seed) & 0xFF);
    }
    image.palette.resize(768);
    for (int c = 0; c < 256; ++c) {
        // The factors 7 and 13 are odd, so each channel takes every value from 0 to 255 once and
        // no two entries share a colour.
        image.palette[3 * c] = uint8_t(c * 7 + seed);
        image.palette[3 * c + 1] = uint8_t(c * 13 + seed * 3);
        image.palette[3 * c + 2] = uint8_t(255 - c + seed);
    }
    return image;
}

// The header takes its size from the first page alone, so the pages should all have that size.
// Without pages the result is a bare header for 8 x 4 pixels.
Bytes SimpleFlc(const std::vector<TestImage>& pages, uint32_t speed) {
    std::vector<Bytes> frames;
    for (const TestImage& page : pages)
        frames.push_back(Frame({Chunk(4, FullPaletteBody(page.palette)),
                                Chunk(15, ByteRunBody(page.pixels, page.width, page.height))}));
    if (!pages.empty())
        frames.push_back(Frame({Chunk(7, FullDeltaFlcBody(pages[0].pixels, pages[0].width,
                                                         pages[0].height))}));
    HeaderFields fields;
    fields.width = uint16_t(pages.empty() ? 8 : pages[0].width);
    fields.height = uint16_t(pages.empty() ? 4 : pages[0].height);
    // Set explicitly because Flic would count the ring frame too: three pages make four frames,
    // but the header must say 3.
    fields.frames = int32_t(pages.size());
    fields.speed = speed;
    if (!frames.empty()) fields.secondFrameOffset = uint32_t(128 + frames[0].size());
    return Flic(fields, frames);
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "flictest-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp needs a terminated, writable pattern and replaces the X's in place.
    buffer.push_back('\0');
    const char* made = mkdtemp(buffer.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    root_ = made;
}

TempDir::~TempDir() {
    // With an error code remove_all reports a failure there instead of throwing, as an exception
    // leaving a destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::string TempDir::Path(const std::string& name) const { return root_ + "/" + name; }

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // A stream that did not open refuses the write as well, so one test covers both failures.
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

std::string SamplesDir() {
    std::string dir = FLIC_SAMPLES_DIR;
    return std::filesystem::is_directory(dir) ? dir : std::string();
}

int CountFromEnvironment(const char* variable, int fallback) {
    const char* value = std::getenv(variable);
    // atoi gives 0 for text without a leading number, so "abc", "0" and "-3" lead to the fallback,
    // while "20x" counts as 20.
    return value && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

} // namespace flictest
