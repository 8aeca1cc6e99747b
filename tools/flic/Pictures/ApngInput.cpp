#include "flic/Pictures/ApngInput.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "flic/Pictures/ApngChunks.h"
#include "flic/Pictures/PngInput.h"
#include "flic/Support/FileKinds.h"
#include "flic/Support/PixelBudget.h"

using namespace apng;

namespace {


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
    stream.made.assign(std::begin(kPngSignature), std::end(kPngSignature));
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
    if (header.width > kLargestPageSide || header.height > kLargestPageSide) {
        error = LargerThanAPage(header.width, header.height);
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
