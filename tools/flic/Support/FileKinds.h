// What the first bytes of a file say it holds: the signatures of the kinds
// of file that flic reads and writes, told by contents, never by name.
#pragma once

#include <cstddef>
#include <cstdint>

// Whether the first `count` bytes at `bytes` start as a FLIC file does: the
// header's magic number is that of FLI or FLC files.
bool StartsAsFlic(const uint8_t* bytes, size_t count);

// Whether they start with the eight bytes of the PNG signature.
bool StartsAsPng(const uint8_t* bytes, size_t count);

// Whether they start as a GIF does ("GIF87a" or "GIF89a").
bool StartsAsGif(const uint8_t* bytes, size_t count);

// Whether they start as one of the palette texts that --palette FILE reads
// does: "GIMP Palette", "JASC-PAL", a RIFF "PAL " form, or a Lospec palette,
// whose first line that is not blank is a colour of six hexadecimal digits
// ("#" in front allowed).
bool StartsAsPaletteText(const uint8_t* bytes, size_t count);

// Whether they start as a JSON object or array does: after white space (and
// a byte-order mark), "{" before a name or "}", or "[" before a value or "]".
bool StartsAsJson(const uint8_t* bytes, size_t count);

// The bytes that the checks of starts above look at, at most.
constexpr size_t kKindStartBytes = 64;

// The bytes that PictureSizeAtStart reads at most.
constexpr size_t kPictureStartBytes = 24;

// The size that the start of a PNG (its IHDR chunk, which comes first) or of
// a GIF (its logical screen) gives, read from its first `count` bytes;
// false when they are no such start, or too few to hold it.
bool PictureSizeAtStart(const uint8_t* bytes, size_t count, uint32_t& width, uint32_t& height);
