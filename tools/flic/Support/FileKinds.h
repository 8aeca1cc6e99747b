// What the first bytes of a file say it holds: the signatures of the kinds
// of file that flic reads and writes, told by contents, never by name.
#pragma once

#include <cstddef>
#include <cstdint>

// Whether the first `count` bytes at `bytes` start as a FLIC file does: the
// magic number of FLI (0xAF11) or FLC (0xAF12) files, little-endian, at
// offset 4.
bool StartsAsFlic(const uint8_t* bytes, size_t count);

// Whether they start with the eight bytes of the PNG signature.
bool StartsAsPng(const uint8_t* bytes, size_t count);

// Whether they start as a GIF does ("GIF87a" or "GIF89a").
bool StartsAsGif(const uint8_t* bytes, size_t count);
