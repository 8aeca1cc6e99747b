// The frame player: frame-level chunk kinds, subchunk dispatch, palettes.
#include <gtest/gtest.h>

#include "FlicTool/Decoding.h"
#include "FlicTool/Frames.h"
#include "support/TestSupport.h"

namespace {

using flictest::Bytes;
using flictest::Chunk;
using flictest::Frame;
using flictest::PalettePacket;

constexpr int kWidth = 6;
constexpr int kHeight = 3;

// A file opened with its header read and a fresh decoding state.
class Player {
public:
    explicit Player(const Bytes& bytes) {
        path_ = dir_.Path("play.flc");
        flictest::WriteFile(path_, bytes);
        file_ = kernFileOpen(path_.c_str(), kKernOpenRead, kKernPermitRead);
        EXPECT_GE(file_, 0);
        EXPECT_EQ(ReadFlicHeader(file_, &header_), 1);
        EXPECT_EQ(CreateDecodeState(&header_, &filterData_), 1);
    }
    ~Player() {
        fltFreeData(filterData_.decodeState, nullptr);
        kernFileClose(file_);
        EXPECT_EQ(kernTestLiveBlocks(nullptr), 0);
    }
    int32_t Play(uint16_t count, int32_t first = 0) {
        return PlayFrames(&header_, file_, state(), count, first);
    }
    DecodeState* state() { return filterData_.decodeState; }
    int32_t file() const { return file_; }
    Bytes Pixels() {
        Bytes pixels(size_t(header_.width) * header_.height);
        for (int y = 0; y < header_.height; ++y)
            EXPECT_EQ(kernBitmapGetRow(state()->bitmap, pixels.data() + size_t(y) * header_.width,
                                       y, header_.width),
                      header_.width);
        return pixels;
    }
    Bytes Palette() { return Bytes(state()->palette, state()->palette + kPaletteBytes); }
    // The bitmap's installed palette as red, green, blue triplets.
    Bytes InstalledPalette() {
        Bytes rgb(kPaletteBytes);
        for (int i = 0; i < 256; ++i)
            for (int k = 0; k < 3; ++k) rgb[3 * i + k] = state()->bitmap->palette[i][2 - k];
        return rgb;
    }

private:
    flictest::TempDir dir_;
    std::string path_;
    int32_t file_ = -1;
    FlicHeader header_{};
    FilterData filterData_{};
};

Bytes Image(uint8_t base) {
    Bytes pixels(kWidth * kHeight);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(base + i);
    return pixels;
}

Bytes FullImageChunk(uint8_t base) {
    return Chunk(kChunkByteRun, flictest::ByteRunBody(Image(base), kWidth, kHeight));
}

Bytes File(const std::vector<Bytes>& frames, uint32_t firstFrameOffset = 128) {
    flictest::HeaderFields fields;
    fields.width = kWidth;
    fields.height = kHeight;
    fields.firstFrameOffset = firstFrameOffset;
    return flictest::Flic(fields, frames);
}

Bytes Joined(const std::vector<Bytes>& parts) {
    Bytes joined;
    for (const Bytes& part : parts) flictest::Append(joined, part);
    return joined;
}

Bytes Colours(size_t count, uint8_t base) {
    Bytes colours(3 * count);
    for (size_t i = 0; i < colours.size(); ++i) colours[i] = uint8_t(base + i);
    return colours;
}

TEST(PlayerTest, PlaysFramesAndCountsThem) {
    Player player(File({Frame({FullImageChunk(10)}), Frame({}), Frame({FullImageChunk(50)})}));
    ASSERT_EQ(player.Play(2), 1);
    EXPECT_EQ(player.Pixels(), Image(10)); // a frame without subchunks changes nothing
    EXPECT_EQ(player.state()->framesDecoded, 2);
    ASSERT_EQ(player.Play(1, 2), 1);
    EXPECT_EQ(player.Pixels(), Image(50));
    EXPECT_EQ(player.state()->framesDecoded, 3);
    ASSERT_EQ(player.Play(0, 1), 1);
    EXPECT_EQ(player.state()->framesDecoded, 1);
}

TEST(PlayerTest, Color256Packets) {
    Bytes full = Colours(256, 3);
    Player player(File({Frame({Chunk(kChunkColor256, flictest::FullPaletteBody(full))}),
                        Frame({Chunk(kChunkColor256,
                                     flictest::PaletteBody({{2, Colours(3, 200)},
                                                            {1, Colours(1, 100)}}))})}));
    ASSERT_EQ(player.Play(1), 1);
    EXPECT_EQ(player.Palette(), full);
    EXPECT_EQ(player.InstalledPalette(), full);
    ASSERT_EQ(player.Play(1, 1), 1);
    // Entries 2, 3, 4 and 6 change; the rest keep the first frame's colours.
    Bytes expected = full;
    std::copy_n(Colours(3, 200).begin(), 9, expected.begin() + 6);
    std::copy_n(Colours(1, 100).begin(), 3, expected.begin() + 18);
    EXPECT_EQ(player.Palette(), expected);
    EXPECT_EQ(player.InstalledPalette(), expected);
}

TEST(PlayerTest, Color64ScalesOnlyWhatEachChunkCarries) {
    Bytes first(30, 63), second(15, 1);
    Player player(File({Frame({Chunk(kChunkColor64, flictest::PaletteBody({{10, first}}))}),
                        Frame({Chunk(kChunkColor64, flictest::PaletteBody({{20, second}}))})}));
    ASSERT_EQ(player.Play(2), 1);
    Bytes expected(kPaletteBytes, 0);
    std::fill(expected.begin() + 30, expected.begin() + 60, 252);
    std::fill(expected.begin() + 60, expected.begin() + 75, 4);
    EXPECT_EQ(player.Palette(), expected);
    EXPECT_EQ(player.InstalledPalette(), expected);
}

TEST(PlayerTest, PaletteColoursPastEntry255AreDropped) {
    // 10 colours from entry 250, then a packet that starts past the end;
    // the image chunk that follows in the frame still decodes.
    Bytes body = flictest::PaletteBody({{250, Colours(10, 1)}, {3, Colours(2, 99)}});
    Player player(File({Frame({Chunk(kChunkColor256, body), FullImageChunk(7)})}));
    ASSERT_EQ(player.Play(1), 1);
    Bytes expected(kPaletteBytes, 0);
    std::copy_n(Colours(6, 1).begin(), 18, expected.begin() + 750);
    EXPECT_EQ(player.Palette(), expected);
    EXPECT_EQ(player.Pixels(), Image(7));
}

// Some writers claim more packets, or colours, than a palette chunk holds.
// The complete colours inside the chunk are applied, nothing past its end
// is read (here an image chunk follows in the frame), and the page and the
// pages after it decode. An image chunk that needs more than its chunk
// holds, or a palette chunk that the file's end cuts, stays a failure.
TEST(PlayerTest, PalettePacketsPastTheirChunkGiveTheColoursInside) {
    // Packet counts as written, then the packets' bytes as the chunk holds them.
    auto body = [](uint16_t packets, const Bytes& bytes) {
        Bytes out;
        flictest::Put16(out, packets);
        flictest::Append(out, bytes);
        return out;
    };
    Bytes twoColours = {0, 2};
    flictest::Append(twoColours, Colours(2, 10)); // entries 0 and 1
    Bytes colourAndAHalf = {1, 3};
    flictest::Append(colourAndAHalf, Colours(1, 40)); // entry 3, then 2 bytes of entry 4
    colourAndAHalf.insert(colourAndAHalf.end(), {7, 7});
    const struct {
        const char* name;
        uint16_t type;
        Bytes body;
        std::vector<std::pair<size_t, Bytes>> entries; // entry, colour as stored
    } cases[] = {
        {"a packet whose colours run past the chunk", kChunkColor256,
         body(2, Joined({twoColours, colourAndAHalf})),
         {{0, Colours(1, 10)}, {1, Colours(1, 13)}, {3, Colours(1, 40)}}},
        {"COLOR_64, scaled", kChunkColor64, body(2, Joined({twoColours, colourAndAHalf})),
         {{0, {40, 44, 48}}, {1, {52, 56, 60}}, {3, {160, 164, 168}}}},
        {"more packets than the chunk holds", kChunkColor256, body(9, twoColours),
         {{0, Colours(1, 10)}, {1, Colours(1, 13)}}},
        {"a packet head cut by the chunk's end", kChunkColor256,
         body(2, Joined({twoColours, {5}})), {{0, Colours(1, 10)}, {1, Colours(1, 13)}}},
        {"a whole palette claimed, three colours held", kChunkColor256,
         body(1, Joined({{0, 0}, Colours(3, 90)})), {{0, Colours(1, 90)},
                                                               {1, Colours(1, 93)},
                                                               {2, Colours(1, 96)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Player player(File({Frame({Chunk(c.type, c.body), FullImageChunk(7)}),
                            Frame({FullImageChunk(20)})}));
        ASSERT_EQ(player.Play(1), 1);
        Bytes expected(kPaletteBytes, 0);
        for (const auto& [entry, colour] : c.entries)
            std::copy(colour.begin(), colour.end(), expected.begin() + long(3 * entry));
        EXPECT_EQ(player.Palette(), expected);
        EXPECT_EQ(player.InstalledPalette(), expected);
        EXPECT_EQ(player.Pixels(), Image(7));
        ASSERT_EQ(player.Play(1, 1), 1);
        EXPECT_EQ(player.Pixels(), Image(20));
    }

    // A palette chunk that runs past the end of the file is a short read.
    Bytes cutFile =
        File({Frame({Chunk(kChunkColor256, flictest::FullPaletteBody(Colours(256, 1)))})});
    cutFile.resize(cutFile.size() - 100);
    Player player(cutFile);
    EXPECT_EQ(player.Play(1), -7);
}

TEST(PlayerTest, NextSubchunkStartsAtChunkStartPlusSize) {
    // A DELTA_FLC with no lines and trailing bytes, a stamp chunk, then the
    // image: the player moves by chunk sizes, not by what a handler read.
    Bytes delta = flictest::Chunk(kChunkDeltaFlc, {0, 0, 0xFF, 0xFF, 0x41, 0x41});
    Bytes stamp = flictest::Chunk(kChunkStamp, Bytes(40, 0xEE));
    Player player(File({Frame({delta, stamp, FullImageChunk(33)})}));
    ASSERT_EQ(player.Play(1), 1);
    EXPECT_EQ(player.Pixels(), Image(33));
}

TEST(PlayerTest, NextFrameStartsAtFrameStartPlusSize) {
    Bytes padded = Frame({FullImageChunk(1)});
    padded.resize(padded.size() + 9, 0xFF);
    padded[0] = uint8_t(padded.size());
    padded[1] = uint8_t(padded.size() >> 8);
    Player player(File({padded, Frame({FullImageChunk(2)})}));
    ASSERT_EQ(player.Play(2), 1);
    EXPECT_EQ(player.Pixels(), Image(2));
}

TEST(PlayerTest, PrefixAndForeignChunksUseAFrameStep) {
    // First-frame offset 0: frame lookup starts at 128, on the prefix chunk.
    Bytes prefix = flictest::RawFrame(kFrameTypePrefix, Bytes(20, 0x11));
    Bytes foreign = flictest::RawFrame(0x1234, Bytes(8, 0x22));
    Player player(File({prefix, Frame({FullImageChunk(5)}), foreign, Frame({FullImageChunk(9)})}, 0));
    ASSERT_EQ(player.Play(1), 1);
    EXPECT_EQ(player.Pixels(), Bytes(kWidth * kHeight, 0));
    ASSERT_EQ(player.Play(2), 1);
    EXPECT_EQ(player.Pixels(), Image(5));
    ASSERT_EQ(player.Play(4), 1);
    EXPECT_EQ(player.Pixels(), Image(9));
}

TEST(PlayerTest, BrokenFramesFailAndResetTheCount) {
    auto withSize = [](Bytes chunk, uint32_t size) {
        flictest::Set32(chunk, 0, size);
        return chunk;
    };
    Bytes good = Frame({FullImageChunk(1)});
    const struct {
        const char* name;
        Bytes frame;
        int32_t result;
    } cases[] = {
        {"subchunk type 14", Frame({Chunk(14, {})}), -9},
        {"subchunk type 3", Frame({Chunk(3, {})}), -9},
        {"subchunk type 19", Frame({Chunk(19, {})}), -9},
        {"size-0 frame placeholder", withSize(Frame({}), 0), -9},
        {"frame size 15", withSize(Frame({}), 15), -9},
        {"size-0 prefix chunk", withSize(flictest::RawFrame(kFrameTypePrefix, {}), 0), -9},
        {"subchunk size 0", Frame({withSize(Chunk(kChunkDeltaFlc, {0, 0}), 0)}), -9},
        {"subchunk size 5", Frame({withSize(Chunk(kChunkDeltaFlc, {0, 0}), 5)}), -9},
        // A 32-bit position would wrap back 16 bytes.
        {"subchunk size near 4 GiB",
         Frame({withSize(Chunk(kChunkStamp, Bytes(16)), 0xFFFFFFF0u), FullImageChunk(2)}), -9},
        // The next subchunk would start outside the frame.
        {"subchunk before the last running past its frame",
         withSize(Frame({FullImageChunk(2), Chunk(kChunkBlack, {})}), 16 + 10), -9},
        // The last is read as ending with the frame, which holds 4 of its
        // body's bytes.
        {"image whose bytes are not in the frame",
         withSize(Frame({FullImageChunk(2)}), 16 + 10), -7},
        {"subchunk count running past the frame",
         [&] {
             Bytes frame = Frame({FullImageChunk(2)});
             frame[6] = 2; // a second subchunk the frame's size has no room for
             return frame;
         }(),
         -9},
        {"frame cut short", Bytes(good.begin(), good.end() - 3), -7},
        {"frame header cut short", Bytes(good.begin(), good.begin() + 10), -7},
        {"palette chunk without its packet count", Frame({Chunk(kChunkColor256, {1})}), -7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Player player(File({good, c.frame}));
        ASSERT_EQ(player.Play(1), 1);
        EXPECT_EQ(player.Play(1, 1), c.result);
        EXPECT_EQ(player.state()->framesDecoded, 0);
    }
}

TEST(PlayerTest, ContinuingDoesNotWalkThePlayedFrames) {
    Bytes bytes = File({Frame({FullImageChunk(1)}), Frame({FullImageChunk(2)}),
                        Frame({FullImageChunk(3)})});
    auto readsToPlayLastFrame = [&](bool continuing) {
        Player player(bytes);
        if (continuing) {
            EXPECT_EQ(player.Play(2), 1);
        }
        kernTestResetCounts();
        EXPECT_EQ(player.Play(1, 2), 1);
        EXPECT_EQ(player.Pixels(), Image(3));
        EXPECT_EQ(player.state()->framesDecoded, 3);
        return kernTestOperationCount(kKernOpRead);
    };
    // From a fresh state the player walks two frame headers first.
    EXPECT_EQ(readsToPlayLastFrame(false), readsToPlayLastFrame(true) + 2);
}

// Bodies are bounded by their frames: BYTE_RUN runs of count 0 make no
// progress, so a decoder that read on would run into the next frame (and
// here take its bytes as runs that fill the image).
TEST(PlayerTest, BodiesEndWithTheirFrames) {
    Bytes stalling = {1};
    for (int i = 0; i < 6; ++i) flictest::Append(stalling, {0, 0x33});
    Bytes next = Frame({Chunk(kChunkFliCopy, Bytes(kWidth * kHeight, 0x55))});
    Player player(File({Frame({Chunk(kChunkByteRun, stalling)}), next}));
    EXPECT_EQ(player.Play(1), -7);
    EXPECT_EQ(player.state()->framesDecoded, 0);
}

// Chunk sizes real writers get wrong, with the image inside its frame: the
// page decodes from the bytes the frame holds, and the next frame plays.
TEST(PlayerTest, ImagesAreReadToTheirFramesEnd) {
    auto resized = [](Bytes frame, size_t chunkAt, int32_t change) {
        uint32_t size = flictest::Get32(frame, chunkAt) + uint32_t(change);
        flictest::Set32(frame, chunkAt, size);
        return frame;
    };
    const Bytes palette = Chunk(kChunkColor256, flictest::FullPaletteBody(Colours(256, 3)));
    const struct {
        const char* name;
        Bytes frame;
    } cases[] = {
        // A 1989 writer counts a pad byte its frame leaves out.
        {"last chunk a byte past its frame",
         resized(Frame({palette, FullImageChunk(7)}), 16 + palette.size(), 1)},
        {"last chunk far past its frame", resized(Frame({FullImageChunk(7)}), 16, 5000)},
        // 64,004 for 6 + 64,000 bytes in a 320 x 200 file.
        {"FLI_COPY size short of its image",
         resized(Frame({Chunk(kChunkFliCopy, Image(7))}), 16, -2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Player player(File({c.frame, Frame({Chunk(kChunkDeltaFli, {1, 0, 1, 0, 1, 2, 1, 0x99})})}));
        ASSERT_EQ(player.Play(1), 1);
        EXPECT_EQ(player.Pixels(), Image(7));
        ASSERT_EQ(player.Play(1, 1), 1);
        Bytes changed = Image(7);
        changed[kWidth + 2] = 0x99;
        EXPECT_EQ(player.Pixels(), changed);
    }
}

// 0xF100 is a prefix chunk only where frame 0 starts; in the middle of the
// file it is a foreign chunk, stepped over by its size like any other.
TEST(PlayerTest, PrefixTypeInsideTheFileIsAForeignChunk) {
    Bytes oddChunk = flictest::RawFrame(kFrameTypePrefix, Bytes(4, 0));
    Player player(File({Frame({FullImageChunk(1)}), oddChunk, Frame({FullImageChunk(3)})}));
    ASSERT_EQ(player.Play(3), 1);
    EXPECT_EQ(player.Pixels(), Image(3));
}

// A restart shows the same page as a fresh state, whatever the state held:
// here frame 0 paints one row only, after a prefix chunk.
TEST(PlayerTest, RestartBeginsFromABlankImageAndPalette) {
    Bytes rowZero = flictest::Chunk(kChunkDeltaFli, {0, 0, 1, 0, 1, 0, 2, 9, 9});
    Bytes file = File({flictest::RawFrame(kFrameTypePrefix, Bytes(8, 0)), Frame({rowZero}),
                       Frame({Chunk(kChunkColor256, flictest::FullPaletteBody(Colours(256, 1))),
                              FullImageChunk(40)})},
                      0);
    Bytes pixels, palette, installed;
    {
        Player fresh(file);
        ASSERT_EQ(fresh.Play(2), 1);
        pixels = fresh.Pixels();
        palette = fresh.Palette();
        installed = fresh.InstalledPalette();
    }
    EXPECT_EQ(pixels[0], 9);
    EXPECT_EQ(pixels[2], 0);
    Player used(file);
    ASSERT_EQ(used.Play(3), 1);
    ASSERT_EQ(used.Play(2), 1);
    EXPECT_EQ(used.Pixels(), pixels);
    EXPECT_EQ(used.Palette(), palette);
    EXPECT_EQ(used.InstalledPalette(), installed);
}

} // namespace
