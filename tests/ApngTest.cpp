// Animated PNG input: frames composited as Pillow and ffmpeg show them,
// files made here chunk by chunk and spoilt one way at a time (each a clear
// error, or a note for what can be read safely), and the frames as pages
// of create, insert and replace, timed as GIF frames are.
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include "HostRun.h"
#include "flic/Pictures/ApngInput.h"
#include "support/TestSupport.h"

namespace {

using flictest::Bytes;
using flictest::TempDir;
using namespace hosttest;

// --- APNG files, chunk by chunk -----------------------------------------------------------

void Put32(Bytes& out, uint32_t value) {
    // The shift is signed so that the loop can end: after 0 it becomes -8. The highest byte goes
    // first, the order PNG uses, so 0x0102 becomes 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

// A chunk of a file being made: tests spoil it before it is written.
struct MadeChunk {
    // Must be four letters: Joined writes it as it stands and counts four bytes for it in the CRC,
    // and OffsetOf counts on the same four.
    std::string type;
    Bytes data;
    // Makes Joined write the complement of the right CRC, which differs from it in every bit, so
    // the check fails whatever the data.
    bool badCrc = false;
};

// One frame as its fcTL chunk describes it, with its pixels not yet packed. Filled sets the
// members by position, so a change in their order has to be made there too.
struct ApngFrame {
    uint32_t width = 0, height = 0, left = 0, top = 0;
    // The delay is a fraction of a second: 1 / 10 is 100 ms, and 1 / 25, which the page tests use,
    // is 40 ms.
    uint16_t delayNumerator = 1, delayDenominator = 10;
    // Numbers as the fcTL chunk holds them. Dispose: 0 leaves the frame, 1 clears its rectangle, 2
    // puts back what was there before. Blend: 0 replaces the pixels with their alpha, 1 draws over
    // them.
    uint8_t dispose = 0, blend = 0;
    Bytes rgba; // width x height x 4
};

// A frame of one colour.
ApngFrame Filled(uint32_t width, uint32_t height, uint32_t left, uint32_t top,
                 std::array<uint8_t, 4> colour, uint8_t dispose = 0, uint8_t blend = 0) {
    // The delay is fixed at 1 / 10 here; tests that need another set it on the frame they get
    // back.
    ApngFrame frame{width, height, left, top, 1, 10, dispose, blend, {}};
    for (uint32_t i = 0; i < width * height; ++i)
        frame.rgba.insert(frame.rgba.end(), colour.begin(), colour.end());
    return frame;
}

// The frame's image data as one zlib stream. PNG wants a filter byte ahead of each row, so a 2 x 2
// RGBA frame is 2 x (1 + 8) = 18 bytes before it is packed.
Bytes Deflated(const ApngFrame& frame) {
    Bytes rows;
    for (uint32_t y = 0; y < frame.height; ++y) {
        rows.push_back(0); // filter: none
        // Offsets are in bytes, four to a pixel: in a frame 2 pixels wide, row 1 is bytes 8 to 15.
        rows.insert(rows.end(), frame.rgba.begin() + 4 * y * frame.width,
                    frame.rgba.begin() + 4 * (y + 1) * frame.width);
    }
    // compressBound gives the largest size the stream can take. compress2 then sets size to the
    // bytes it really wrote, and the buffer is cut to that; otherwise stray zeros would follow the
    // stream in the chunk.
    uLongf size = compressBound(uLong(rows.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, rows.data(), uLong(rows.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

// The chunks of an RGBA APNG of `frames` on a canvas the size of the first,
// which is the PNG's own image; each frame's data in `pieces` chunks.
std::vector<MadeChunk> ApngChunks(const std::vector<ApngFrame>& frames, size_t pieces = 1) {
    // Needs at least one frame, because the first gives the canvas its size, and at least one
    // piece, because the size of a piece is found by dividing by it.
    std::vector<MadeChunk> chunks;
    Bytes header;
    Put32(header, frames[0].width);
    Put32(header, frames[0].height);
    header.insert(header.end(), {8, 6, 0, 0, 0}); // 8-bit RGBA, not interlaced
    chunks.push_back({"IHDR", header});
    Bytes animation;
    Put32(animation, uint32_t(frames.size()));
    Put32(animation, 0); // plays for ever
    chunks.push_back({"acTL", animation});
    // One count runs through the fcTL and fdAT chunks together, while IDAT chunks carry no number.
    // Three frames in one piece each are numbered fcTL 0, fcTL 1, fdAT 2, fcTL 3, fdAT 4.
    uint32_t sequence = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
        const ApngFrame& frame = frames[f];
        Bytes control;
        // A braced list is evaluated from left to right, and each value takes four bytes: sequence
        // number at 0, width at 4, height at 8, left at 12, top at 16. The delay follows at 20 and
        // 22, dispose at 24, blend at 25. The tests spoil fcTL chunks by these offsets.
        for (uint32_t value : {sequence++, frame.width, frame.height, frame.left, frame.top})
            Put32(control, value);
        control.insert(control.end(),
                       {uint8_t(frame.delayNumerator >> 8), uint8_t(frame.delayNumerator),
                        uint8_t(frame.delayDenominator >> 8), uint8_t(frame.delayDenominator),
                        frame.dispose, frame.blend});
        chunks.push_back({"fcTL", control});
        const Bytes data = Deflated(frame);
        // Rounded up, so that no bytes are left over for a further chunk: 15 bytes in 2 pieces
        // make a step of 8, and chunks of 8 and 7 bytes. Very short data may come out in fewer
        // chunks than asked for.
        const size_t step = (data.size() + pieces - 1) / pieces;
        for (size_t at = 0; at < data.size(); at += step) {
            Bytes piece(data.begin() + at, data.begin() + std::min(data.size(), at + step));
            if (f == 0) {
                chunks.push_back({"IDAT", piece});
                continue;
            }
            // An fdAT chunk is its sequence number followed by the same kind of data an IDAT chunk
            // holds. Tests that change the data therefore leave its first four bytes alone.
            Bytes numbered;
            Put32(numbered, sequence++);
            numbered.insert(numbered.end(), piece.begin(), piece.end());
            chunks.push_back({"fdAT", numbered});
        }
    }
    chunks.push_back({"IEND", {}});
    return chunks;
}

// Lengths and CRCs are worked out here, from the chunks as they are now. A test that spoils a
// chunk's data beforehand thus gets a file whose CRCs still match, and the reader comes as far as
// the fault meant for it.
Bytes Joined(const std::vector<MadeChunk>& chunks) {
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const MadeChunk& chunk : chunks) {
        Put32(file, uint32_t(chunk.data.size()));
        // Kept as an index, not a pointer: the inserts that follow may move the file's bytes.
        const size_t typeAt = file.size();
        file.insert(file.end(), chunk.type.begin(), chunk.type.end());
        file.insert(file.end(), chunk.data.begin(), chunk.data.end());
        // The CRC covers the type and the data but not the length, so it starts at the type and
        // runs for 4 bytes more than the data.
        uint32_t crc = uint32_t(crc32(0, &file[typeAt], uInt(4 + chunk.data.size())));
        Put32(file, chunk.badCrc ? ~crc : crc);
    }
    return file;
}

// The `n`th chunk (from 0) of the type.
MadeChunk& Nth(std::vector<MadeChunk>& chunks, const std::string& type, int n) {
    // The count goes down only at chunks of the type, because the right side of && is not
    // evaluated for others. With n = 1 the first match sees 1 and is passed over, the second sees
    // 0 and is returned. The reference holds only until chunks are inserted or erased.
    for (MadeChunk& chunk : chunks)
        if (chunk.type == type && n-- == 0) return chunk;
    // The failure is recorded and the first chunk stands in, so that the caller has something to
    // refer to. The vector must not be empty.
    ADD_FAILURE() << "no " << type << " chunk";
    return chunks.front();
}

// The reference Nth returns lies in the vector's own storage, so its distance from the start is
// the index. A type that is not found fails the test and gives 0.
size_t IndexOf(std::vector<MadeChunk>& chunks, const std::string& type, int n) {
    return size_t(&Nth(chunks, type, n) - chunks.data());
}

// Where the `n`th chunk of the type starts in the joined file.
size_t OffsetOf(std::vector<MadeChunk>& chunks, const std::string& type, int n) {
    // The signature is 8 bytes, and each chunk adds 12 to its data: length, type and CRC. With 13
    // bytes in IHDR and 8 in acTL, acTL starts at 8 + 25 = 33 and the first fcTL at 33 + 20 = 53,
    // the offsets some expected messages name.
    size_t offset = 8;
    for (size_t i = 0; i < IndexOf(chunks, type, n); ++i) offset += 12 + chunks[i].data.size();
    return offset;
}

// Writes over four bytes that must already be there; the data does not grow. The byte order is
// that of Put32.
void Set32(Bytes& data, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) data[at + size_t(i)] = uint8_t(value >> (24 - 8 * i));
}

// Three frames on a 4 x 3 canvas: red everywhere, a green 2 x 2 square
// (two chunks of data), a blue pixel.
std::vector<ApngFrame> ThreeFrames() {
    // All three are opaque and keep dispose 0 and blend 0, so each stays on the canvas under the
    // next: the third picture shows red, green and blue together.
    return {Filled(4, 3, 0, 0, {255, 0, 0, 255}), Filled(2, 2, 1, 1, {0, 255, 0, 255}),
            Filled(1, 1, 3, 2, {0, 0, 255, 255})};
}

// --- Reading through ApngFrames -----------------------------------------------------------

struct ReadApng {
    // The outline can be filled even when error is set, since the frames are opened after it. The
    // frames and delays run in step, and hold what was read before an error.
    AnimationOutline outline;
    std::vector<Bytes> frames; // red, green, blue, alpha
    std::vector<uint32_t> delays;
    std::string error;
};

// Brings both kinds of picture to one form so that frames can be compared byte for byte. Samples
// that are not RGBA are taken as palette indexes: index 2 takes its colour from palette bytes 6 to
// 8 and its alpha from alpha[2].
Bytes AsRgba(const SourcePicture& picture) {
    if (picture.channels == 4) return picture.samples;
    Bytes rgba;
    for (uint8_t index : picture.samples) {
        rgba.insert(rgba.end(), picture.palette.begin() + 3 * index,
                    picture.palette.begin() + 3 * index + 3);
        rgba.push_back(picture.alpha[index]);
    }
    return rgba;
}

// The outline, then as many frames as it found, as PictureInput reads them.
ReadApng Read(const std::string& path, uint64_t mostPixels = uint64_t(1) << 28) {
    ReadApng read;
    // A file refused here gives no frames at all; the error is the outline's.
    if (!ApngFrames::Outline(path, read.outline, read.error)) return read;
    ApngFrames frames;
    if (!frames.Open(path, mostPixels, read.error)) return read;
    SourcePicture frame;
    uint32_t delayMs = 0;
    // The outline decides how many frames are asked for. If Next stops earlier without saying why,
    // an error is put in its place; otherwise a test that only checks for an empty error would
    // miss the disagreement.
    for (size_t f = 0; f < read.outline.delays.size(); ++f) {
        if (!frames.Next(frame, delayMs, false, read.error)) {
            if (read.error.empty()) read.error = "fewer frames than the outline";
            return read;
        }
        read.frames.push_back(AsRgba(frame));
        read.delays.push_back(delayMs);
    }
    return read;
}

// Each call writes the same name, and the result holds its own copies of the frames, so a loop
// over many cases can share one folder.
ReadApng ReadBytes(const TempDir& dir, const Bytes& file, uint64_t mostPixels = uint64_t(1) << 28) {
    const std::string path = dir.Path("read.png");
    flictest::WriteFile(path, file);
    return Read(path, mostPixels);
}

// Runs the six pairs of blend and dispose over a red 3 x 3 canvas and looks at single pixels:
// frame 2 shows what blending did, frame 3 what disposal left behind.
TEST(ApngFrames, CompositesEveryDisposeAndBlendOperation) {
    TempDir dir;
    const std::array<uint8_t, 4> red{255, 0, 0, 255}, green{0, 255, 0, 255},
        clear{0, 0, 0, 0}, blue{0, 0, 255, 255};
    // Frame 2 (green, 2 x 1 at 1, 0; its right pixel transparent) is drawn
    // with each blend operation and disposed of each way before frame 3, a
    // pixel of blue at 0, 2.
    for (uint8_t blend : {0, 1})
        for (uint8_t dispose : {0, 1, 2}) {
            SCOPED_TRACE("blend " + std::to_string(blend) + ", dispose " +
                         std::to_string(dispose));
            ApngFrame second = Filled(2, 1, 1, 0, green, dispose, blend);
            // Bytes 4 to 7 are the second of the frame's two pixels, which lands at 2, 0 on the
            // canvas.
            std::copy(clear.begin(), clear.end(), second.rgba.begin() + 4);
            ReadApng read = ReadBytes(
                dir, Joined(ApngChunks({Filled(3, 3, 0, 0, red), second,
                                        Filled(1, 1, 0, 2, blue)}, 2)));
            ASSERT_EQ(read.error, "");
            ASSERT_EQ(read.frames.size(), 3u);
            // The canvas is 3 pixels wide, so the pixel at 2, 0 starts at byte 8 and the one at 0,
            // 2 at byte 24.
            auto at = [&](size_t frame, int x, int y) {
                const uint8_t* p = &read.frames[frame][size_t(4 * (3 * y + x))];
                return std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]};
            };
            EXPECT_EQ(at(1, 1, 0), green);
            EXPECT_EQ(at(1, 2, 0), blend == 0 ? clear : red); // SOURCE copies transparency
            EXPECT_EQ(at(2, 0, 2), blue);
            // The left pixel was drawn opaque, so both blend operations leave it green, and only
            // the disposal decides what frame 3 finds there.
            const std::array<uint8_t, 4> left = dispose == 1 ? clear : dispose == 2 ? red : green;
            // With dispose 0 the pixel keeps what frame 2 showed, which depends on the blend:
            // clear for 0, red for 1. Hence it is compared with the picture before, not with a
            // fixed colour.
            const std::array<uint8_t, 4> right = dispose == 1   ? clear
                                                 : dispose == 2 ? red
                                                                : at(1, 2, 0);
            EXPECT_EQ(at(2, 1, 0), left);
            EXPECT_EQ(at(2, 2, 0), right);
            // The pixel at 0, 0 lies outside frame 2's rectangle, so disposal must not touch it.
            // Clearing the whole canvas for dispose 1 would fail here.
            EXPECT_EQ(at(2, 0, 0), red);
        }
}

using Chunks = std::vector<MadeChunk>;

// A way to spoil a file: its chunks, then its bytes once they are joined.
struct Spoiling {
    // Runs before the file is joined, so lengths and CRCs fit the spoilt chunks.
    std::function<void(Chunks&)> chunks = {};
    // Runs on the finished file, whose CRCs are not worked out again. It is given the chunks too,
    // so that it can find its place with OffsetOf.
    std::function<void(Bytes&, Chunks&)> bytes = {};
};

// Both steps may be missing, and an empty Spoiling gives the whole file. The bytes step sees the
// chunks as the first step left them, so offsets taken from them match the file.
Bytes Spoilt(const Spoiling& spoiling) {
    Chunks chunks = ApngChunks(ThreeFrames(), 2);
    if (spoiling.chunks) spoiling.chunks(chunks);
    Bytes file = Joined(chunks);
    if (spoiling.bytes) spoiling.bytes(file, chunks);
    return file;
}

TEST(ApngFrames, DamageIsAClearError) {
    TempDir dir;
    // Three frames, each in two data chunks: IHDR, acTL, fcTL 0, IDAT x 2,
    // fcTL 1, fdAT 2-3, fcTL 4, fdAT 5-6, IEND.
    Chunks plain = ApngChunks(ThreeFrames(), 2);
    // The offsets come from the unspoilt chunks. They hold for the spoilt file because a wrong CRC
    // changes no chunk's size.
    auto failsCrc = [&](const char* type, int n) {
        return std::string("its ") + type + " chunk at byte " +
               std::to_string(OffsetOf(plain, type, n)) + " fails its CRC check";
    };
    // Each case is a name, the damage, and a part of the message it must give. A left edge of 3
    // with a width of 2 ends at 5, past the canvas's 4. A top of 0xFFFFFFFF with a height of 1
    // adds up to 0 in 32 bits, so a check on such a sum would let it pass.
    const std::vector<std::tuple<const char*, Spoiling, std::string>> cases = {
        {"a frame past the canvas's right edge", {[](Chunks& c) { Set32(Nth(c, "fcTL", 1).data, 12, 3); }},
         "frame 2's rectangle (2 x 2 at 3, 1) is not within the 4 x 3 canvas"},
        {"a frame whose place wraps around",
         {[](Chunks& c) { Set32(Nth(c, "fcTL", 2).data, 16, 0xFFFFFFFF); }},
         "is not within the 4 x 3 canvas"},
        {"a frame of no pixels", {[](Chunks& c) { Set32(Nth(c, "fcTL", 2).data, 4, 0); }},
         "frame 3's rectangle (0 x 1"},
        {"sequence numbers out of order", {[](Chunks& c) { Set32(Nth(c, "fdAT", 1).data, 0, 7); }},
         "has sequence number 7 where 3 was due"},
        {"a frame without its fcTL chunk",
         {[](Chunks& c) { c.erase(c.begin() + long(IndexOf(c, "fcTL", 1))); }},
         "comes before its frame's fcTL chunk"},
        {"an fcTL chunk with no data",
         {[](Chunks& c) { c.erase(c.begin() + long(IndexOf(c, "fdAT", 2)), c.end() - 1); }},
         "frame 3 has no image data"},
        {"an fcTL chunk that fails its CRC", {[](Chunks& c) { Nth(c, "fcTL", 1).badCrc = true; }},
         failsCrc("fcTL", 1)},
        {"frame data that fails its CRC", {[](Chunks& c) { Nth(c, "fdAT", 1).badCrc = true; }},
         failsCrc("fdAT", 1)},
        {"the image data that fails its CRC", {[](Chunks& c) { Nth(c, "IDAT", 0).badCrc = true; }},
         failsCrc("IDAT", 0)},
        {"an fdAT chunk too short for its number",
         {[](Chunks& c) { Nth(c, "fdAT", 0).data.resize(2); }}, "is too short for a sequence number"},
        {"frame data that is not deflated",
         {[](Chunks& c) {
             // The first four bytes, the sequence number, stay right, and Joined gives the chunk a
             // matching CRC. What is left to fail is the unpacking.
             Bytes& data = Nth(c, "fdAT", 0).data;
             std::fill(data.begin() + 4, data.end(), 0x5A);
         }},
         "not a readable PNG image: "},
        {"an unknown dispose operation", {[](Chunks& c) { Nth(c, "fcTL", 1).data[24] = 3; }},
         "asks for dispose operation 3"},
        {"two acTL chunks", {[](Chunks& c) { c.insert(c.begin() + 1, Nth(c, "acTL", 0)); }},
         "two acTL chunks"},
        {"an acTL chunk that counts no frame",
         {[](Chunks& c) { Set32(Nth(c, "acTL", 0).data, 0, 0); }}, "its acTL chunk counts no frame"},
        {"the image as frame 1, smaller than the canvas",
         {[](Chunks& c) { Set32(Nth(c, "fcTL", 0).data, 4, 3); }}, "is not the whole canvas"},
        {"an IDAT chunk among the frames",
         {[](Chunks& c) { c.insert(c.begin() + long(IndexOf(c, "fcTL", 2)), {"IDAT", {1, 2}}); }},
         "stands apart from the image data"},
        {"a chunk longer than PNG allows",
         {{}, [](Bytes& b, Chunks& c) { b[OffsetOf(c, "acTL", 0)] = 0x80; }},
         "more than a PNG chunk can"},
        {"a chunk of no type", {{}, [](Bytes& b, Chunks& c) { b[OffsetOf(c, "acTL", 0) + 5] = '#'; }},
         "no chunk type at byte 33"},
        {"a file cut within its header",
         {{}, [](Bytes& b, Chunks& c) { b.resize(OffsetOf(c, "fcTL", 0) + 20); }},
         "the file ends within its fcTL chunk at byte 53"},
        {"a file cut before its first frame is complete",
         {{}, [](Bytes& b, Chunks& c) { b.resize(OffsetOf(c, "IDAT", 1) + 14); }},
         "ends before its first frame is complete"},
    };
    for (const auto& [what, spoiling, said] : cases) {
        SCOPED_TRACE(what);
        ReadApng read = ReadBytes(dir, Spoilt(spoiling));
        EXPECT_NE(read.error.find(said), std::string::npos) << read.error;
        // The message is held without a line end; one is added so that it is checked as a printed
        // line.
        EXPECT_TRUE(IsOneLine(read.error + "\n")) << read.error;
    }
}

// Whether a PNG is animated, told from its first bytes as create tells it
// from the one look it takes at each picture: wherever those bytes settle
// it, the answer is the one the walk through the whole file gives, and the
// whole file always settles it. Files animated and still, with the acTL
// chunk far in, damaged or cut short at every place that matters.
TEST(ApngFrames, TheFirstBytesTellWhatTheWholeFileTells) {
    TempDir dir;
    // Only the acTL chunk goes. The fcTL and fdAT chunks stay, so the file counts as still for
    // want of acTL alone.
    auto still = [](Chunks& c) { c.erase(c.begin() + long(IndexOf(c, "acTL", 0))); };
    // The chunk goes in directly behind IHDR and takes 6012 bytes, which moves what follows from
    // byte 33 to 6045, beyond the look of 4096 bytes below.
    auto farIn = [](Chunks& c) { c.insert(c.begin() + 1, {"tEXt", Bytes(6000, 'x')}); };
    const std::vector<std::pair<const char*, Spoiling>> cases = {
        {"animated", {}},
        {"still", {still}},
        {"animated, acTL behind 6000 bytes", {farIn}},
        {"still, IDAT behind 6000 bytes", {[&](Chunks& c) { still(c), farIn(c); }}},
        {"a chunk longer than PNG allows",
         {{}, [](Bytes& b, Chunks& c) { b[OffsetOf(c, "acTL", 0)] = 0x80; }}},
        {"a chunk of no type", {{}, [](Bytes& b, Chunks& c) { b[OffsetOf(c, "acTL", 0) + 5] = '#'; }}},
        {"cut within the acTL chunk",
         {{}, [](Bytes& b, Chunks& c) { b.resize(OffsetOf(c, "acTL", 0) + 12); }}},
        {"cut within the IHDR chunk", {{}, [](Bytes& b, Chunks&) { b.resize(20); }}},
        {"cut after the signature", {{}, [](Bytes& b, Chunks&) { b.resize(8); }}},
        {"cut within the signature", {{}, [](Bytes& b, Chunks&) { b.resize(5); }}},
        {"not a PNG", {{}, [](Bytes& b, Chunks&) { b[1] = 'Q'; }}},
        {"empty", {{}, [](Bytes& b, Chunks&) { b.clear(); }}},
    };
    int32_t animatedFiles = 0;
    for (const auto& [what, spoiling] : cases) {
        SCOPED_TRACE(what);
        const Bytes file = Spoilt(spoiling);
        const std::string path = dir.Path("look.png");
        flictest::WriteFile(path, file);
        const bool walked = IsAnimatedPng(path);
        // A bool adds as 0 or 1, so this counts the files the walk calls animated.
        animatedFiles += walked;
        // Looks that end at telling places: nothing, one byte short of the signature, the
        // signature, within IHDR, just behind the length and type of an acTL chunk at byte 33 (33
        // + 8 = 41), within that chunk, a large look, and the whole file.
        for (size_t count : {size_t(0), size_t(7), size_t(8), size_t(20), size_t(41), size_t(50),
                             size_t(4096), file.size()}) {
            if (count > file.size()) continue;
            bool animated = false;
            const bool told = AnimatedPngFromStart(file.data(), count, file.size(), animated);
            // Not being able to tell is allowed only while bytes are held back. When it does tell,
            // the next check wants the answer of the walk.
            EXPECT_TRUE(told || count < file.size()) << count << " bytes";
            EXPECT_TRUE(!told || animated == walked) << count << " bytes";
        }
    }
    // Without this the loop would also pass if both functions said no to every file. Two of the
    // files have a good signature and a whole acTL chunk ahead of the image data.
    EXPECT_EQ(animatedFiles, 2);
}

TEST(ApngFrames, WhatCanBeReadSafelyIsReadWithANote) {
    TempDir dir;
    // The frames of the unspoilt file are the measure: a forgiven file must give the same pictures
    // for as many frames as it keeps.
    const std::vector<Bytes> whole = ReadBytes(dir, Spoilt({})).frames;
    ASSERT_EQ(whole.size(), 3u);
    // Each case gives the number of frames kept and how the note begins. A file cut within IEND
    // keeps all three, since the start of another chunk shows that frame 3's data is over. With
    // IEND gone altogether nothing shows that, and frame 3 is dropped.
    const std::vector<std::tuple<const char*, Spoiling, size_t, const char*>> cases = {
        {"a whole file", {}, 3, ""},
        {"cut within frame 3's data",
         {{}, [](Bytes& b, Chunks& c) { b.resize(OffsetOf(c, "fdAT", 3) + 10); }}, 2,
         "is cut short in frame 3; frames 1 to 2 become pages"},
        {"cut within frame 2's fcTL chunk",
         {{}, [](Bytes& b, Chunks& c) { b.resize(OffsetOf(c, "fcTL", 1) + 30); }}, 1,
         "is cut short in frame 2; frame 1 becomes a page"},
        {"cut within its IEND chunk", {{}, [](Bytes& b, Chunks&) { b.resize(b.size() - 2); }}, 3,
         "is cut short after its last frame; frames 1 to 3 become pages"},
        {"without its IEND chunk", {[](Chunks& c) { c.pop_back(); }}, 2, "is cut short in frame 3"},
        {"fewer frames than its count", {[](Chunks& c) { Set32(Nth(c, "acTL", 0).data, 0, 5); }}, 3,
         "holds 3 of the 5 frames its acTL chunk counts; frames 1 to 3 become pages"},
        {"a count of 2^31 - 1", {[](Chunks& c) { Set32(Nth(c, "acTL", 0).data, 0, 0x7FFFFFFF); }},
         3, "holds 3 of the 2147483647 frames"},
        {"more frames than its count", {[](Chunks& c) { Set32(Nth(c, "acTL", 0).data, 0, 2); }}, 2,
         "holds 1 frame past the 2 its acTL chunk counts, left out"},
        {"chunks of other kinds between the frames",
         {[](Chunks& c) {
             // Neither chunk takes a sequence number, so the numbering around them still fits. The
             // second stands between frame 3's fcTL chunk and its data; the small first letter of
             // its type marks it as one a reader may pass over.
             c.insert(c.begin() + long(IndexOf(c, "fcTL", 1)), {"tEXt", {'a', 0, 'b'}});
             c.insert(c.begin() + long(IndexOf(c, "fdAT", 2)), {"zzZz", {1, 2, 3}});
         }},
         3, ""},
    };
    for (const auto& [what, spoiling, frames, note] : cases) {
        SCOPED_TRACE(what);
        ReadApng read = ReadBytes(dir, Spoilt(spoiling));
        ASSERT_EQ(read.error, "");
        // A position of 0 means the note starts with these words; more may follow.
        EXPECT_EQ(read.outline.forgiven.find(note), 0u) << read.outline.forgiven;
        // An empty text is found at 0 in any string, so the check above proves nothing for files
        // that should give no note.
        if (*note == 0) {
            EXPECT_EQ(read.outline.forgiven, "");
        }
        ASSERT_EQ(read.frames.size(), frames);
        for (size_t f = 0; f < frames; ++f) EXPECT_EQ(read.frames[f], whole[f]) << f;
    }
}

TEST(ApngFrames, CanvasOverThePixelBudgetIsRefusedBeforeItsPixels) {
    TempDir dir;
    // The canvas has 4 x 3 = 12 pixels, one more than the budget of 11. The outline is still
    // filled in, as the size checks below show.
    ReadApng read = ReadBytes(dir, Joined(ApngChunks(ThreeFrames())), 11);
    EXPECT_EQ(read.error, "a canvas of 4 x 3 pixels, over the budget of 11; --max-pixels raises it");
    EXPECT_EQ(read.outline.width, 4);
    EXPECT_EQ(read.outline.height, 3);
    // A canvas of 65535 x 65535 around an image of a few bytes that is no
    // frame: refused by the default budget before anything of its size
    // exists.
    Chunks chunks = ApngChunks(ThreeFrames());
    // Bytes 0 to 3 of IHDR are the width and 4 to 7 the height. The product, 4294836225 pixels, is
    // about 16 times the default budget.
    Set32(Nth(chunks, "IHDR", 0).data, 0, 65535);
    Set32(Nth(chunks, "IHDR", 0).data, 4, 65535);
    // Without its fcTL chunk the 4 x 3 image is no longer a frame, so it does not have to cover
    // the canvas.
    chunks.erase(chunks.begin() + long(IndexOf(chunks, "fcTL", 0)));
    flictest::WriteFile(dir.Path("huge.png"), Joined(chunks));
    ApngFrames frames;
    std::string error;
    // Open is called without Outline before it, so the budget has to hold in Open itself.
    EXPECT_FALSE(frames.Open(dir.Path("huge.png"), uint64_t(1) << 28, error));
    EXPECT_EQ(error, "a canvas of 65535 x 65535 pixels, over the budget of 268435456; "
                     "--max-pixels raises it");
}

// The colour of a pixel of a page of flic decode.
uint32_t ColourAt(const RawPage& page, int width, int x, int y) {
    // A page is one palette index per pixel, row after row, and a palette of three bytes per
    // entry. Entry 10, 20, 30 comes back as 0x0A141E, so colours compare as single numbers even
    // where pages number them differently.
    const size_t index = page.pixels[size_t(y * width + x)];
    return uint32_t(page.palette[3 * index]) << 16 | uint32_t(page.palette[3 * index + 1]) << 8 |
           page.palette[3 * index + 2];
}

// The size has to be that of the file, since it is what the decoded output is split by. A failed
// decode is recorded but does not stop the test, so callers check the number of pages before they
// use one.
std::vector<RawPage> Pages(const TempDir& dir, const std::string& flc, int width, int height) {
    RunResult decoded = RunFlic(dir, {"decode", flc});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    return SplitPages(decoded.out, width, height);
}

// --- Against Pillow and ffmpeg ------------------------------------------------------------

// Makes APNG files with Pillow into the folder given, each with its frames
// as Pillow shows them (name.rgba, frame after frame, the image that is no
// frame left out) and their durations (name.ms).
const char* kPillowFiles = R"(import sys
from PIL import Image
from PIL.PngImagePlugin import Blend, Disposal
folder = sys.argv[1]
def sprite(size, step, colour, ground=(0, 0, 0, 0)):
    image = Image.new('RGBA', size, ground)
    for y in range(2, 6):
        for x in range(2 + step, 7 + step):
            image.putpixel((x % size[0], y), colour)
    image.putpixel((size[0] - 1, size[1] - 1 - step), (250, 250, 0, 255))
    return image
frames = [sprite((17, 9), step, (40 * step, 200, 255 - 30 * step, 255)) for step in range(6)]
frames[0].save(folder + '/rgba.png', save_all=True, append_images=frames[1:],
               duration=[40, 80, 40, 120, 40, 40],
               disposal=[Disposal.OP_NONE, Disposal.OP_BACKGROUND, Disposal.OP_PREVIOUS,
                         Disposal.OP_NONE, Disposal.OP_PREVIOUS, Disposal.OP_BACKGROUND],
               blend=[Blend.OP_SOURCE, Blend.OP_OVER, Blend.OP_OVER, Blend.OP_SOURCE,
                      Blend.OP_OVER, Blend.OP_SOURCE])
frames[0].save(folder + '/default.png', save_all=True, append_images=frames[1:4],
               duration=60, default_image=True)
opaque = [sprite((13, 7), step, (200, 30 * step, 90, 255), (20, 20, 20, 255)).convert('RGB')
          for step in range(4)]
first = opaque[0].quantize(8)
palette = [first] + [image.quantize(palette=first) for image in opaque[1:]]
palette[0].save(folder + '/palette.png', save_all=True, append_images=palette[1:], duration=50,
                bits=8)
for name in sys.argv[2:]:
    image = Image.open(folder + '/' + name)
    skip = 1 if image.info.get('default_image') else 0
    with open(folder + '/' + name + '.rgba', 'wb') as out, open(folder + '/' + name + '.ms', 'w') as ms:
        for index in range(skip, image.n_frames):
            image.seek(index)
            out.write(image.convert('RGBA').tobytes())
            ms.write('%d\n' % round(image.info.get('duration', 0)))
)";

// The files of kPillowFiles, and two that ffmpeg writes as rectangles that
// changed, blended over what was, with Pillow's frames of each; a reason
// to skip when a tool is missing, or "".
const std::vector<std::string> kOutsideFiles = {"rgba.png", "default.png", "palette.png",
                                                "ffmpeg-rgb.png", "ffmpeg-rgba.png"};

std::string MakeOutsideFiles(const TempDir& dir) {
    if (!flictest::HaveFfmpeg()) return "no ffmpeg to make APNG files";
    // Both files run for 0.6 s at 10 frames a second. The second gets alpha 0 in its ten left
    // columns and 255 elsewhere.
    for (const auto& [name, filter] :
         {std::pair<std::string, std::string>{"ffmpeg-rgb.png", "testsrc2=s=33x21:r=10"},
          {"ffmpeg-rgba.png", "testsrc2=s=31x17:r=10,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':"
                              "b='b(X,Y)':a='if(lt(X,10),0,255)'"}}) {
        RunResult made = Finish(
            dir, StartProgram(dir,
                              {"/usr/bin/env", "ffmpeg", "-v", "error", "-f", "lavfi", "-i", filter,
                               "-t", "0.6", "-plays", "0", "-f", "apng", dir.Path(name)},
                              "", {}));
        EXPECT_EQ(made.exitCode, 0) << made.err;
    }
    // Behind -c the first word is sys.argv[1], the folder, and the names follow from sys.argv[2].
    // The script opens all five, so the two made by ffmpeg must exist before it runs.
    std::vector<std::string> words = {"/usr/bin/python3", "-c", kPillowFiles, dir.Path("")};
    words.insert(words.end(), kOutsideFiles.begin(), kOutsideFiles.end());
    RunResult shown = Finish(dir, StartProgram(dir, words, "", {}));
    // These two outcomes count as a missing tool and give a reason to skip. Another failure of the
    // script is a failure of the test.
    if (shown.exitCode == 126 || shown.err.find("No module named") != std::string::npos)
        return "no python3 with Pillow (python3-pil) to show APNG files";
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    return "";
}

TEST(ApngFrames, ShowsWhatPillowShowsForFilesOfPillowAndFfmpeg) {
    TempDir dir;
    if (std::string skip = MakeOutsideFiles(dir); !skip.empty()) GTEST_SKIP() << skip;
    for (const std::string& name : kOutsideFiles) {
        SCOPED_TRACE(name);
        ReadApng read = Read(dir.Path(name));
        ASSERT_EQ(read.error, "");
        EXPECT_EQ(read.outline.forgiven, "");
        const Bytes pillow = flictest::ReadFile(dir.Path(name + ".rgba"));
        const size_t frameBytes = size_t(4 * read.outline.width * read.outline.height);
        // Equal sizes mean equal numbers of frames, and keep the comparison below within Pillow's
        // bytes.
        ASSERT_EQ(read.frames.size() * frameBytes, pillow.size());
        // Built in the form of the .ms file, one number to a line, so that all delays are compared
        // at once.
        std::string durations;
        for (size_t f = 0; f < read.frames.size(); ++f) {
            EXPECT_TRUE(std::equal(read.frames[f].begin(), read.frames[f].end(),
                                   pillow.begin() + long(f * frameBytes)))
                << "frame " << f + 1;
            durations += std::to_string(read.delays[f]) + "\n";
        }
        EXPECT_EQ(durations, ReadText(dir.Path(name + ".ms")));
    }
}

// flic create of Pillow's files: each page shows, over black, the frame
// Pillow shows at the middle of the page's time.
TEST(ApngPages, PagesShowPillowsFramesAtTheirTimes) {
    TempDir dir;
    if (std::string skip = MakeOutsideFiles(dir); !skip.empty()) GTEST_SKIP() << skip;
    for (const std::string name : {"rgba.png", "default.png", "palette.png"}) {
        SCOPED_TRACE(name);
        const std::string flc = dir.Path(name + ".flc");
        RunResult created = RunFlic(dir, {"create", flc, dir.Path(name), "-q"});
        ASSERT_EQ(created.exitCode, 0) << created.err;
        RunResult info = RunFlic(dir, {"info", flc, "--json"});
        auto field = [&](const std::string& key) {
            // Finds the key in quotes, then steps over it and the four characters around it: two
            // quotes, a colon and a space. stoi stops at the first character that is no digit. A
            // missing key gives -1.
            const size_t at = info.out.find("\"" + key + "\": ");
            return at == std::string::npos ? -1 : std::stoi(info.out.substr(at + key.size() + 4));
        };
        const int width = field("width"), height = field("height"), speed = field("frameDelayMs");
        ASSERT_GT(speed, 0) << info.out;
        std::vector<int> ends; // each frame's end, in ms
        const std::string durations = ReadText(dir.Path(name + ".ms"));
        int total = 0;
        // Durations of 40, 80 and 40 give the ends 40, 120 and 160. The loop relies on a line end
        // behind the last number: there the next start equals the length, and the loop is over.
        for (size_t at = 0; at < durations.size(); at = durations.find('\n', at) + 1)
            ends.push_back(total += std::stoi(durations.substr(at)));
        const Bytes pillow = flictest::ReadFile(dir.Path(name + ".rgba"));
        const std::vector<RawPage> pages = Pages(dir, flc, width, height);
        ASSERT_GE(pages.size(), ends.size());
        // The whole plays as long as the frames, within 1 %.
        EXPECT_NEAR(double(pages.size()) * speed, ends.back(), ends.back() / 100.0);
        for (size_t p = 0; p < pages.size(); ++p) {
            // With a delay of 40 ms, page 2 has its middle at 40 + 20 = 60 ms. Among ends of 40,
            // 120 and 160 the first one later than that is 120, so the page must show frame 2.
            const int middle = int(p) * speed + speed / 2;
            const size_t frame = size_t(std::upper_bound(ends.begin(), ends.end(), middle) -
                                        ends.begin());
            ASSERT_LT(frame, ends.size()) << "page " << p + 1;
            const uint8_t* shown = &pillow[frame * size_t(4 * width * height)];
            for (int i = 0; i < width * height; ++i) {
                const uint8_t* pixel = shown + 4 * i;
                // Pixels are either black or their own colour, with no mixing, because the frames
                // Pillow is told to draw here have no alpha other than 0 and 255.
                const uint32_t want = pixel[3] == 0 ? 0 : uint32_t(pixel[0]) << 16 |
                                                              uint32_t(pixel[1]) << 8 | pixel[2];
                ASSERT_EQ(ColourAt(pages[p], width, i % width, i / width), want)
                    << "page " << p + 1 << ", frame " << frame + 1 << ", pixel " << i;
            }
        }
    }
}

// Pillow blends the alpha of a pixel drawn OVER as if it were a colour;
// the APNG format, browsers and ffmpeg composite it: compared with ffmpeg.
TEST(ApngFrames, PartialAlphaOverBlendsAsFfmpegShowsIt) {
    TempDir dir;
    if (!flictest::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg to show the APNG";
    // Opaque red on the left, clear on the right, one pixel of grey at
    // alpha 100; then blue at alpha 128 (and 1 and 254) over all of it.
    ApngFrame first = Filled(6, 2, 0, 0, {250, 10, 0, 255});
    // Only the alpha is cleared; the three right columns keep their red and green values under it.
    for (size_t y = 0; y < 2; ++y)
        for (size_t x = 3; x < 6; ++x) first.rgba[4 * (6 * y + x) + 3] = 0;
    // Pixel 6 is the first of the second row, as rows are 6 wide. Its three colour bytes become
    // 90, its alpha 100.
    std::fill_n(&first.rgba[4 * 6], 3, 90);
    first.rgba[4 * 6 + 3] = 100;
    ApngFrame second = Filled(6, 2, 0, 0, {0, 40, 220, 128}, 0, 1);
    // Bytes 3 and 7 are the alphas of the first two pixels, both over opaque red: one nearly
    // clear, one nearly solid.
    second.rgba[3] = 1;
    second.rgba[7] = 254;
    flictest::WriteFile(dir.Path("over.png"), Joined(ApngChunks({first, second})));
    ReadApng read = Read(dir.Path("over.png"));
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.frames.size(), 2u);
    RunResult decoded = Finish(
        dir, StartProgram(dir,
                          {"/usr/bin/env", "ffmpeg", "-v", "error", "-i", dir.Path("over.png"), "-f", "rawvideo",
                           "-pix_fmt", "rgba", "-fps_mode", "passthrough", dir.Path("over.rgba")},
                          "", {}));
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    const Bytes ffmpeg = flictest::ReadFile(dir.Path("over.rgba"));
    // Two frames of 6 x 2 pixels at 4 bytes make 96 bytes, 48 to a frame, which the division and
    // remainder below rely on. ffmpeg is told to pass frames through, so it neither repeats nor
    // drops one to fill a rate.
    ASSERT_EQ(ffmpeg.size(), 2u * 6 * 2 * 4);
    for (size_t i = 0; i < ffmpeg.size(); ++i) {
        const int ours = read.frames[i / 48][i % 48];
        // One step of difference is allowed for rounding. Blue at alpha 128 over red 250 leaves
        // 250 x 127 / 255 = 124.5 of the red, which may come out as 124 or 125.
        EXPECT_NEAR(ours, ffmpeg[i], 1) << "frame " << i / 48 + 1 << ", byte " << i % 48;
    }
}

// --- Pages --------------------------------------------------------------------------------

// An APNG of four 8 x 6 frames in four colours, made here: 40, 40, 80 and
// 40 ms.
Bytes FourColourApng() {
    std::vector<ApngFrame> frames = {
        Filled(8, 6, 0, 0, {255, 0, 0, 255}), Filled(3, 2, 1, 1, {0, 255, 0, 255}),
        Filled(2, 2, 5, 3, {0, 0, 255, 255}, 2), Filled(1, 1, 7, 5, {255, 255, 255, 255})};
    // The first loop makes every delay 1 / 25 s, and the line behind it doubles the third. The
    // third frame is also the one disposed of by putting back what was before.
    for (ApngFrame& frame : frames) frame.delayDenominator = 25;
    frames[2].delayNumerator = 2;
    return Joined(ApngChunks(frames));
}

TEST(ApngPages, EveryFrameForAsLongAsItLastsThroughCreateInsertAndReplace) {
    TempDir dir;
    flictest::WriteFile(dir.Path("anim.png"), FourColourApng());
    RunResult created = RunFlic(dir, {"create", dir.Path("a.flc"), dir.Path("anim.png")});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    EXPECT_EQ(created.err, "");
    RunResult info = RunFlic(dir, {"info", dir.Path("a.flc"), "--json"});
    // At 40 ms a page the delays of 40, 40, 80 and 40 ms make 1 + 1 + 2 + 1 = 5 pages.
    EXPECT_NE(info.out.find("\"pages\": 5"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"frameDelayMs\": 40"), std::string::npos) << info.out;
    std::vector<RawPage> pages = Pages(dir, dir.Path("a.flc"), 8, 6);
    ASSERT_EQ(pages.size(), 5u);
    const uint32_t red = 0xFF0000, green = 0x00FF00, blue = 0x0000FF, white = 0xFFFFFF;
    EXPECT_EQ(ColourAt(pages[0], 8, 1, 1), red);
    EXPECT_EQ(ColourAt(pages[1], 8, 1, 1), green);
    EXPECT_EQ(ColourAt(pages[2], 8, 5, 3), blue);
    EXPECT_EQ(pages[3].pixels, pages[2].pixels); // frame 3 lasts two pages
    EXPECT_EQ(ColourAt(pages[4], 8, 5, 3), red); // disposed of to what was before it
    EXPECT_EQ(ColourAt(pages[4], 8, 7, 5), white);
    // The pixel at 3, 2 is the far corner of the green rectangle. It must outlive the disposal of
    // the blue one, which starts at 5, 3.
    EXPECT_EQ(ColourAt(pages[4], 8, 3, 2), green);

    // insert takes every frame; replace takes one picture only.
    RunResult inserted = RunFlic(dir, {"insert", dir.Path("a.flc"), "2", dir.Path("anim.png")});
    ASSERT_EQ(inserted.exitCode, 0) << inserted.err;
    std::vector<RawPage> after = Pages(dir, dir.Path("a.flc"), 8, 6);
    ASSERT_EQ(after.size(), 10u);
    // The new pages stand from page 2 on, index 1. The comparison is of palette indexes, not
    // colours, so the inserted pages must also number their colours as the created ones do.
    for (size_t p = 0; p < 5; ++p) EXPECT_EQ(after[1 + p].pixels, pages[p].pixels) << p;
    const Bytes before = flictest::ReadFile(dir.Path("a.flc"));
    RunResult replaced = RunFlic(dir, {"replace", dir.Path("a.flc"), "3", dir.Path("anim.png")});
    EXPECT_EQ(replaced.exitCode, 1);
    EXPECT_NE(replaced.err.find("replace puts one picture in place of a page"), std::string::npos)
        << replaced.err;
    // A refused replace must leave the file as it was, byte for byte.
    EXPECT_EQ(flictest::ReadFile(dir.Path("a.flc")), before);
    // Its frames count in the file's delay: one of 100 ms is three pages of
    // 40 ms, one of 40 ms is one.
    ApngFrame one = Filled(8, 6, 0, 0, {0, 0, 255, 255});
    flictest::WriteFile(dir.Path("one.png"), Joined(ApngChunks({one})));
    replaced = RunFlic(dir, {"replace", dir.Path("a.flc"), "3", dir.Path("one.png")});
    EXPECT_EQ(replaced.exitCode, 1);
    EXPECT_EQ(flictest::ReadFile(dir.Path("a.flc")), before);
    // 4 / 100 s is 40 ms, exactly one page at the file's delay, so now the same picture is
    // accepted.
    one.delayNumerator = 4;
    one.delayDenominator = 100;
    flictest::WriteFile(dir.Path("one.png"), Joined(ApngChunks({one})));
    replaced = RunFlic(dir, {"replace", dir.Path("a.flc"), "3", dir.Path("one.png")});
    ASSERT_EQ(replaced.exitCode, 0) << replaced.err;
    EXPECT_EQ(ColourAt(Pages(dir, dir.Path("a.flc"), 8, 6)[2], 8, 0, 0), blue);
}

// An animation's frames count in pages as they are made: a refusal of more
// than a FLIC file holds counts them right, and names the --speed that fits.
TEST(ApngPages, TooManyPagesNamesTheSpeedThatFits) {
    TempDir dir;
    // A 20 ms frame and 60 of 2 s: the delay that fits them best is 30 ms,
    // 67 pages a long frame, 4021 pages in all.
    std::vector<ApngFrame> frames = {Filled(8, 6, 0, 0, {255, 0, 0, 255})};
    frames[0].delayNumerator = 2;
    frames[0].delayDenominator = 100;
    for (int f = 0; f < 60; ++f) {
        // Neighbouring frames differ in green, 0 and 255 in turn, so no two pictures in a row are
        // the same.
        frames.push_back(Filled(8, 6, 0, 0, {0, uint8_t(f % 2 ? 255 : 0), 255, 255}));
        frames.back().delayNumerator = 2;
        frames.back().delayDenominator = 1;
    }
    flictest::WriteFile(dir.Path("long.png"), Joined(ApngChunks(frames)));
    RunResult refused = RunFlic(dir, {"create", dir.Path("a.flc"), dir.Path("long.png")});
    EXPECT_EQ(refused.exitCode, 1);
    const std::string advice = "(this would make 4021); --speed ";
    // The message is read as the user would read it: the number behind --speed is the delay to
    // try, and the one behind the next " in " is the number of pages it promises.
    const size_t at = refused.err.find(advice);
    ASSERT_NE(at, std::string::npos) << refused.err;
    const int fits = std::stoi(refused.err.substr(at + advice.size()));
    const std::string pages = refused.err.substr(refused.err.find(" in ", at) + 4);
    RunResult made = RunFlic(dir, {"create", dir.Path("a.flc"), dir.Path("long.png"), "--speed",
                                   std::to_string(fits)});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    RunResult info = RunFlic(dir, {"info", dir.Path("a.flc"), "--json"});
    EXPECT_NE(info.out.find("\"pages\": " + pages.substr(0, pages.find(' '))), std::string::npos)
        << info.out << refused.err;
    // One millisecond less must still be refused, which shows that the delay named is the smallest
    // that fits.
    EXPECT_EQ(RunFlic(dir, {"create", dir.Path("b.flc"), dir.Path("long.png"), "--speed",
                            std::to_string(fits - 1)})
                  .exitCode,
              1);
}

TEST(ApngPages, PaletteFramesKeepTheirPaletteAndACutFileItsCompleteFrames) {
    TempDir dir;
    // A palette APNG of two 4 x 2 frames, the second a pixel of entry 2 at
    // 3, 1, drawn over the first.
    auto indexed = [](const Bytes& rows) {
        // Takes rows that already have their filter bytes, unlike Deflated, which adds them.
        uLongf size = compressBound(uLong(rows.size()));
        Bytes out(size);
        EXPECT_EQ(compress2(out.data(), &size, rows.data(), uLong(rows.size()), 9), Z_OK);
        out.resize(size);
        return out;
    };
    // The colours given here do not matter, as the image data is replaced below. What is kept is
    // the order of the chunks, the rectangles, the delays and the blend operation.
    std::vector<MadeChunk> chunks = ApngChunks({Filled(4, 2, 0, 0, {0, 0, 0, 255}),
                                                Filled(1, 1, 3, 1, {0, 0, 0, 255}, 0, 1)});
    // Byte 9 of IHDR is the colour type, behind the width, the height and the bit depth. The depth
    // stays at 8, so an index is one byte.
    Nth(chunks, "IHDR", 0).data[9] = 3; // palette
    const Bytes palette = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    chunks.insert(chunks.begin() + 1, {"PLTE", palette});
    // Two rows of a filter byte and four indexes each: 0, 1, 1, 0 and then 0, 1, 1, 1.
    Nth(chunks, "IDAT", 0).data = indexed({0, 0, 1, 1, 0, 0, 0, 1, 1, 1});
    Bytes& data = Nth(chunks, "fdAT", 0).data;
    // Keeps the sequence number and drops the RGBA data behind it. The new data is one row: filter
    // 0, then index 2.
    data.resize(4);
    const Bytes second = indexed({0, 2});
    data.insert(data.end(), second.begin(), second.end());
    flictest::WriteFile(dir.Path("palette.png"), Joined(chunks));
    RunResult created = RunFlic(dir, {"create", dir.Path("p.flc"), dir.Path("palette.png")});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    std::vector<RawPage> pages = Pages(dir, dir.Path("p.flc"), 4, 2);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].pixels, Bytes({0, 1, 1, 0, 0, 1, 1, 1}));
    // Only the last index changes, from 1 to 2: the pixel at 3, 1 is number 4 + 3 = 7 of the page.
    EXPECT_EQ(pages[1].pixels, Bytes({0, 1, 1, 0, 0, 1, 1, 2}));
    EXPECT_EQ(Bytes(pages[1].palette.begin(), pages[1].palette.begin() + 9), palette);

    // Cut within the second frame: the first is the file, with one note
    // that -q silences; cut within the first: nothing to make a page of.
    Bytes file = Joined(chunks);
    // IEND is 12 bytes long, so 14 also takes the last two bytes of the fdAT chunk's CRC, and
    // frame 2 is not complete.
    file.resize(file.size() - 14);
    flictest::WriteFile(dir.Path("cut.png"), file);
    RunResult cut = RunFlic(dir, {"create", dir.Path("cut.flc"), dir.Path("cut.png")});
    ASSERT_EQ(cut.exitCode, 0) << cut.err;
    EXPECT_EQ(cut.err, "flic: " + dir.Path("cut.png") +
                           ": is cut short in frame 2; frame 1 becomes a page\n");
    EXPECT_EQ(Pages(dir, dir.Path("cut.flc"), 4, 2).size(), 1u);
    RunResult quiet = RunFlic(dir, {"create", dir.Path("quiet.flc"), dir.Path("cut.png"), "-q"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.err, "");
    // The PLTE chunk takes 12 + 9 = 21 bytes from byte 33, so acTL starts at 54. A file of 60
    // bytes ends halfway through that chunk's type, before there is a frame.
    file.resize(60);
    flictest::WriteFile(dir.Path("cut.png"), file);
    cut = RunFlic(dir, {"create", dir.Path("none.flc"), dir.Path("cut.png")});
    EXPECT_EQ(cut.exitCode, 1);
    EXPECT_TRUE(IsOneLine(cut.err)) << cut.err;
    // A create that fails must not leave an output file behind.
    EXPECT_FALSE(flictest::FileExists(dir.Path("none.flc")));
}

} // namespace
