// Long animations made from short ones: the pages of a FLIC file played
// again and again, for benchmarks at thousands of pages. Shared by the
// decoding benchmark and the repeat_pages tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/FlicBuilder.h"

namespace benchfiles {

// The file's pages repeated until there are `pages` of them, then its ring
// frame: frame 0 of the source must paint the whole image (as a BYTE_RUN,
// FLI_COPY or BLACK frame does), so that the pages after each repeat start
// from the same picture. Frames are laid out from offset 128; a ring frame
// that runs past the end of the source is filled up with zeros. Empty when
// the source is not a FLIC file whose frames can be walked.
inline flictest::Bytes RepeatPages(const flictest::Bytes& source, int pages) {
    using flictest::Get16;
    using flictest::Get32;
    if (source.size() < 128 || pages < 1) return {};
    const uint16_t count = Get16(source, 6);
    const uint32_t firstFrame = Get32(source, 80);
    std::vector<flictest::Bytes> frames; // the pages, then the ring frame
    for (size_t at = firstFrame ? firstFrame : 128; frames.size() <= count;) {
        if (at + 16 > source.size()) return {};
        const uint32_t size = Get32(source, at);
        if (size < 16) return {};
        flictest::Bytes frame(source.begin() + long(at),
                              source.begin() + long(std::min<size_t>(at + size, source.size())));
        frame.resize(size, 0);
        frames.push_back(std::move(frame));
        at += size;
    }
    if (count == 0) return {};

    flictest::Bytes out(source.begin(), source.begin() + 128);
    for (int page = 0; page < pages; ++page) flictest::Append(out, frames[size_t(page % count)]);
    flictest::Append(out, frames.back());
    auto put32 = [&out](size_t offset, uint32_t value) {
        for (int i = 0; i < 4; ++i) out[offset + size_t(i)] = uint8_t(value >> (8 * i));
    };
    put32(0, uint32_t(out.size()));
    out[6] = uint8_t(pages);
    out[7] = uint8_t(pages >> 8);
    put32(80, firstFrame ? 128 : 0); // FLI headers hold 0
    put32(84, uint32_t(128 + frames[0].size()));
    return out;
}

} // namespace benchfiles
