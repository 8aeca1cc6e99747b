#include "flic/Outputs/GifEncoder.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr int kLongestCode = 12;
// The string table is cleared before it would assign code 4095, as giflib
// does, so that every decoder reads the clear code at the width it expects.
constexpr uint32_t kCodeLimit = 4095;

// Codes packed least significant bit first into data sub-blocks, each a
// length byte and at most 255 bytes.
class CodeWriter {
public:
    explicit CodeWriter(std::vector<uint8_t>& out) : out_(out) {}

    void Put(uint32_t code, int bits) {
        held_ |= uint64_t(code) << heldBits_;
        heldBits_ += bits;
        while (heldBits_ >= 8) {
            PutByte(uint8_t(held_));
            held_ >>= 8;
            heldBits_ -= 8;
        }
    }

    // Writes the last partial byte and the block terminator.
    void Finish() {
        if (heldBits_ > 0) PutByte(uint8_t(held_));
        held_ = 0;
        heldBits_ = 0;
        out_.push_back(0);
    }

private:
    void PutByte(uint8_t byte) {
        if (blockLength_ == 0 || out_[blockLength_] == 255) {
            blockLength_ = out_.size();
            out_.push_back(0);
        }
        out_.push_back(byte);
        ++out_[blockLength_];
    }

    std::vector<uint8_t>& out_;
    size_t blockLength_ = 0; // where the current block's length byte is; 0: no block yet
    uint64_t held_ = 0;
    int heldBits_ = 0;
};

// The strings assigned so far, as (prefix code, next index) → code, in an
// open-addressed table. Clearing it bumps a generation number instead of
// wiping the slots, since a large image clears it every few thousand codes.
class StringTable {
public:
    StringTable() : slots_(kSlots) {}

    void Clear() {
        if (++generation_ == 0) {
            std::memset(slots_.data(), 0, slots_.size() * sizeof(Slot));
            generation_ = 1;
        }
    }

    // The code of `prefix` followed by `index`, or -1.
    int Find(uint32_t prefix, uint32_t index) const {
        const uint32_t key = prefix << 8 | index;
        for (uint32_t at = Hash(key);; at = (at + 1) & (kSlots - 1)) {
            const Slot& slot = slots_[at];
            if (slot.generation != generation_) return -1;
            if (slot.key == key) return slot.code;
        }
    }

    void Insert(uint32_t prefix, uint32_t index, uint32_t code) {
        const uint32_t key = prefix << 8 | index;
        uint32_t at = Hash(key);
        while (slots_[at].generation == generation_) at = (at + 1) & (kSlots - 1);
        slots_[at] = Slot{key, uint16_t(code), generation_};
    }

private:
    // Twice the codes a table holds, so that probes stay short.
    static constexpr uint32_t kSlots = 8192;
    struct Slot {
        uint32_t key;
        uint16_t code;
        uint16_t generation;
    };
    static uint32_t Hash(uint32_t key) { return (key * 2654435761u) >> (32 - 13); }

    std::vector<Slot> slots_;
    uint16_t generation_ = 1;
};

void Put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void PutColours(std::vector<uint8_t>& out, const uint8_t* colours, int bits) {
    out.insert(out.end(), colours, colours + 3 * (size_t(1) << bits));
}

} // namespace

bool CompressGifImage(const GifImagePixels& pixels, std::vector<uint8_t>& out,
                      size_t mostBytes) {
    const size_t start = out.size();
    const int minimumCodeSize = pixels.minimumCodeSize;
    out.push_back(uint8_t(minimumCodeSize));
    CodeWriter writer(out);
    const uint32_t clearCode = 1u << minimumCodeSize, endCode = clearCode + 1;
    int bits = minimumCodeSize + 1;
    uint32_t nextCode = endCode + 1;
    StringTable table;
    // A decoder widens its codes once it has assigned the code that needs
    // the next bit; it assigns each code one step after the encoder does.
    auto emit = [&](uint32_t code) {
        writer.Put(code, bits);
        if (nextCode >= (1u << bits) && bits < kLongestCode) ++bits;
    };
    writer.Put(clearCode, bits);

    const bool anyTransparent = pixels.keeps && pixels.transparent >= 0;
    const auto transparent = uint32_t(pixels.transparent);
    // Whether pixel i may be written transparent, and must be: an index
    // that the code size cannot hold is only ever the transparent one.
    auto mayBeTransparent = [&](size_t i) { return anyTransparent && pixels.keeps[i]; };
    auto firstChoice = [&](size_t i) {
        return mayBeTransparent(i) ? transparent : uint32_t(pixels.indices[i]);
    };
    if (pixels.count > 0) {
        uint32_t prefix = firstChoice(0);
        for (size_t i = 1; i < pixels.count; ++i) {
            const uint32_t own = pixels.indices[i];
            const bool flexible = mayBeTransparent(i);
            uint32_t chosen;
            int found;
            if (!flexible) {
                chosen = own;
                found = table.Find(prefix, own);
            } else {
                // Transparent first: it keeps long runs over what stays.
                chosen = transparent;
                found = table.Find(prefix, transparent);
                if (found < 0 && own < clearCode) {
                    const int ownFound = table.Find(prefix, own);
                    if (ownFound >= 0) {
                        chosen = own;
                        found = ownFound;
                    }
                }
            }
            if (found >= 0) {
                prefix = uint32_t(found);
                continue;
            }
            emit(prefix);
            if (out.size() - start > mostBytes) return false;
            if (nextCode >= kCodeLimit) {
                emit(clearCode);
                bits = minimumCodeSize + 1;
                nextCode = endCode + 1;
                table.Clear();
            } else {
                table.Insert(prefix, chosen, nextCode++);
            }
            prefix = chosen;
        }
        emit(prefix);
    }
    emit(endCode);
    writer.Finish();
    return out.size() - start <= mostBytes;
}

int ColourTableBits(int largestIndex) {
    int bits = 1;
    while ((1 << bits) <= largestIndex) ++bits;
    return bits;
}

void AppendGifStart(const GifScreen& screen, std::vector<uint8_t>& out) {
    static const char kSignature[] = "GIF89a";
    out.insert(out.end(), kSignature, kSignature + 6);
    Put16(out, uint32_t(screen.width));
    Put16(out, uint32_t(screen.height));
    const int bits = screen.globalBits;
    // Global table flag, colour resolution and table size (both bits - 1).
    out.push_back(screen.globalColours ? uint8_t(0x80 | (bits - 1) << 4 | (bits - 1)) : 0);
    out.push_back(0); // background colour index
    out.push_back(0); // no pixel aspect ratio
    if (screen.globalColours) PutColours(out, screen.globalColours, bits);
    if (screen.loopCount >= 0) {
        static const char kApplication[] = "NETSCAPE2.0";
        out.insert(out.end(), {0x21, 0xFF, 11});
        out.insert(out.end(), kApplication, kApplication + 11);
        out.insert(out.end(), {3, 1});
        Put16(out, uint32_t(screen.loopCount));
        out.push_back(0);
    }
}

void AppendGifFrameHeader(const GifFrameHeader& frame, std::vector<uint8_t>& out) {
    constexpr uint8_t kDoNotDispose = 1 << 2, kRestoreToBackground = 2 << 2;
    const bool transparent = frame.transparent >= 0;
    const uint8_t disposal = frame.clearsAfter ? kRestoreToBackground : kDoNotDispose;
    out.insert(out.end(), {0x21, 0xF9, 4, uint8_t(disposal | (transparent ? 1 : 0))});
    Put16(out, uint32_t(frame.delayCentiseconds));
    out.push_back(transparent ? uint8_t(frame.transparent) : 0);
    out.push_back(0);

    out.push_back(0x2C);
    Put16(out, uint32_t(frame.left));
    Put16(out, uint32_t(frame.top));
    Put16(out, uint32_t(frame.width));
    Put16(out, uint32_t(frame.height));
    out.push_back(frame.localColours ? uint8_t(0x80 | (frame.localBits - 1)) : 0);
    if (frame.localColours) PutColours(out, frame.localColours, frame.localBits);
}
