#!/usr/bin/env python3
"""Writes small seed files for the fuzz targets into DIR, a folder per kind of input:
flic/ (an FLC and an FLI animation holding every chunk kind), png/ (every colour type and
bit depth, interlaced or not, with and without transparency), gif/ (animations with global
and local colour tables, every disposal, transparency, interlacing, frames past the
screen) and palette/ (GIMP, JASC, RIFF and Adobe palettes, and a palette PNG). The
standard library only: the files are put together byte by byte.

usage: fuzz-seeds.py DIR"""
import os
import struct
import sys
import zlib


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as out:
        out.write(data)


# --- FLIC -----------------------------------------------------------------------------------

def flic_chunk(kind, body):
    return struct.pack('<IH', 6 + len(body), kind) + body


def flic_frame(chunks, kind=0xF1FA):
    body = b''.join(chunks)
    return struct.pack('<IHH8x', 16 + len(body), kind, len(chunks)) + body


def flic(magic, width, height, frames, pages):
    body = b''.join(frames)
    header = struct.pack('<IHHHHHHI', 128 + len(body), magic, pages, width, height, 8, 3, 5)
    header = header.ljust(80, b'\0') + struct.pack('<II', 128, 0)
    return header.ljust(128, b'\0') + body


def byte_run(width, height, value):
    line = bytes([1, 0x100 - width]) + bytes((value + x) & 255 for x in range(width))
    return line * height


def flic_seeds(folder):
    palette = struct.pack('<HBB', 1, 0, 0) + bytes(range(256)) * 3
    palette64 = struct.pack('<HBB', 1, 4, 8) + bytes(range(24))
    delta_flc = struct.pack('<HHHBB2sHHBb2s', 2, 0xFFFF, 1, 2, 1, b'\x07\x08',
                            0x8003, 1, 0, -2, b'\x09\x0a')
    delta_fli = struct.pack('<HHBBb2sB', 1, 2, 1, 3, 2, b'\x05\x06', 0)
    w, h = 9, 5
    frames = [flic_frame([flic_chunk(4, palette), flic_chunk(15, byte_run(w, h, 1))]),
              flic_frame([flic_chunk(7, delta_flc)]),
              flic_frame([flic_chunk(12, delta_fli), flic_chunk(11, palette64)]),
              flic_frame([flic_chunk(18, bytes(12)), flic_chunk(13, b'')]),
              flic_frame([flic_chunk(16, bytes(range(w * h)))]),
              flic_frame([flic_chunk(7, struct.pack('<H', 0))])]
    write(folder, 'made.flc', flic(0xAF12, w, h, frames, 5))
    fli = [flic_frame([flic_chunk(11, palette), flic_chunk(15, byte_run(w, h, 3))]),
           flic_frame([flic_chunk(12, delta_fli)]),
           flic_frame([flic_chunk(12, delta_fli)])]
    prefix = flic_frame([], 0xF100)
    write(folder, 'made.fli', flic(0xAF11, w, h, [prefix] + fli, 2))


# --- PNG ------------------------------------------------------------------------------------

CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}  # grey, RGB, palette, grey + alpha, RGBA
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
         (0, 1, 1, 2)]  # first column, first row, column step, row step of each pass


def png_chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))


def scanlines(width, height, colour_type, depth, seed):
    """Rows of a sub-image, each with a filter byte (all five kinds occur) in front."""
    row_bytes = (width * CHANNELS[colour_type] * depth + 7) // 8
    rows = b''
    for y in range(height):
        rows += bytes([(y + seed) % 5])
        rows += bytes((x * 37 + y * 11 + seed) & 255 for x in range(row_bytes))
    return rows


def png(width, height, colour_type, depth, interlace=False, palette=0, trns=None, seed=0,
        rows=None):
    """A PNG of made-up rows, or of `rows` (the unfiltered bytes of each row) when given."""
    data = b''
    if rows is not None:
        data = b''.join(b'\0' + row for row in rows)
    elif interlace:
        for x0, y0, dx, dy in ADAM7:
            w, h = (width - x0 + dx - 1) // dx, (height - y0 + dy - 1) // dy
            if w > 0 and h > 0:
                data += scanlines(w, h, colour_type, depth, seed)
    else:
        data = scanlines(width, height, colour_type, depth, seed)
    out = b'\x89PNG\r\n\x1a\n'
    out += png_chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, depth, colour_type, 0, 0,
                                          int(interlace)))
    if palette:
        out += png_chunk(b'PLTE', bytes((i * 53 + k * 91) & 255 for i in range(palette)
                                        for k in range(3)))
    if trns is not None:
        out += png_chunk(b'tRNS', trns)
    out += png_chunk(b'IDAT', zlib.compress(data, 9))
    return out + png_chunk(b'IEND', b'')


def png_seeds(folder):
    seeds = {
        'palette8.png': png(13, 7, 3, 8, palette=16, trns=bytes([0, 128, 255])),
        'palette1.png': png(17, 3, 3, 1, palette=2),
        'palette2-interlaced.png': png(9, 9, 3, 2, True, palette=4, trns=b'\0'),
        'palette4.png': png(5, 11, 3, 4, palette=16),
        'palette-short.png': png(6, 4, 3, 8, palette=3),  # indices past the palette
        'grey8.png': png(10, 6, 0, 8),
        'grey1-transparent.png': png(12, 2, 0, 1, trns=struct.pack('>H', 1)),
        'grey16.png': png(4, 4, 0, 16, True),
        'grey-alpha.png': png(7, 5, 4, 8),
        'rgb8-transparent.png': png(6, 6, 2, 8, trns=struct.pack('>HHH', 37, 11, 0)),
        'rgb16.png': png(3, 5, 2, 16),
        'rgba8-interlaced.png': png(11, 10, 6, 8, True, seed=3),
        'rgba16.png': png(2, 3, 6, 16),
        'one-pixel.png': png(1, 1, 6, 8),
        # Opaque rows around a transparent one, which takes the colours above it.
        'transparent-row.png': png(3, 3, 6, 8, rows=[bytes([200, 10, 10, 255] * 3), bytes(12),
                                                     bytes([10, 200, 10, 255] * 3)]),
    }
    for name, data in seeds.items():
        write(folder, name, data)


# --- GIF ------------------------------------------------------------------------------------

def lzw(indices, code_size):
    """LZW data that a decoder reads as the indices themselves: a clear code before the
    table would grow past codes of code_size + 1 bits, so only literal codes are sent."""
    clear, end, width = 1 << code_size, (1 << code_size) + 1, code_size + 1
    run = (1 << code_size) - 4
    codes = []
    for at in range(0, len(indices), run):
        codes += [clear] + list(indices[at:at + run])
    codes.append(end)
    bits = value = 0
    packed = bytearray()
    for code in codes:
        value |= code << bits
        bits += width
        while bits >= 8:
            packed.append(value & 255)
            value >>= 8
            bits -= 8
    if bits:
        packed.append(value)
    blocks = b''.join(bytes([len(packed[at:at + 255])]) + bytes(packed[at:at + 255])
                      for at in range(0, len(packed), 255))
    return bytes([code_size]) + blocks + b'\0'


def colour_table(entries, seed):
    return bytes((i * 71 + k * 29 + seed) & 255 for i in range(entries) for k in range(3))


def table_bits(entries):
    return max(1, (entries - 1).bit_length())  # a table of 2 ** bits entries


def gif_frame(left, top, width, height, colours, delay=None, disposal=0, transparent=None,
              local=0, interlace=False, seed=0):
    out = b''
    if delay is not None or transparent is not None or disposal:
        flags = disposal << 2 | (transparent is not None)
        out += b'\x21\xf9\x04' + struct.pack('<BHB', flags, delay or 0, transparent or 0) + b'\0'
    flags = (0x80 | (table_bits(local) - 1) if local else 0) | (0x40 if interlace else 0)
    out += b'\x2c' + struct.pack('<HHHHB', left, top, width, height, flags)
    if local:
        out += colour_table(1 << table_bits(local), seed)
    indices = [(x * 3 + y * 5 + seed) % colours for y in range(height) for x in range(width)]
    return out + lzw(indices, max(3, table_bits(colours)))


def gif(width, height, frames, global_entries=0, version=b'GIF89a', extras=b''):
    flags = 0x80 | 0x70 | (table_bits(global_entries) - 1) if global_entries else 0
    out = version + struct.pack('<HHBBB', width, height, flags, 0, 0)
    if global_entries:
        out += colour_table(1 << table_bits(global_entries), 7)
    return out + extras + b''.join(frames) + b'\x3b'


def gif_seeds(folder):
    loop = b'\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00'
    comment = b'\x21\xfe\x05hello\x00'
    write(folder, 'animation.gif', gif(12, 8, [
        gif_frame(0, 0, 12, 8, 4, delay=10),
        gif_frame(2, 1, 6, 5, 4, delay=0, disposal=2, transparent=1, seed=1),
        gif_frame(3, 3, 5, 4, 4, delay=7, disposal=3, seed=2),
        gif_frame(0, 0, 12, 8, 4, delay=25, transparent=0, seed=3)], 4, extras=loop))
    write(folder, 'local-tables.gif', gif(10, 10, [
        gif_frame(0, 0, 10, 10, 16, local=16, interlace=True, delay=4),
        gif_frame(6, 6, 8, 8, 3, local=3, disposal=1, delay=4, seed=5)], 2, extras=comment))
    write(folder, 'empty-frame.gif', gif(6, 4, [
        gif_frame(0, 0, 6, 4, 4, delay=10),
        gif_frame(0, 0, 0, 3, 4, delay=10),  # no pixels: it shows the screen as it stands
        gif_frame(1, 1, 2, 2, 4, delay=10, seed=1)], 4))
    write(folder, 'gif87a.gif', gif(5, 3, [gif_frame(0, 0, 5, 3, 2, local=2)], 0, b'GIF87a'))
    write(folder, 'past-the-screen.gif', gif(4, 4, [
        gif_frame(2, 2, 6, 6, 8, delay=3, transparent=5),
        gif_frame(0, 0, 4, 4, 256, local=256, disposal=3, delay=3)], 8))


# --- Palette files --------------------------------------------------------------------------

def palette_seeds(folder, png_folder):
    colours = [(0, 0, 0), (255, 0, 0), (12, 200, 99), (255, 255, 255)]
    gimp = 'GIMP Palette\nName: seed\nColumns: 2\n# four colours\n'
    gimp += ''.join('%3d %3d %3d\tEntry %d\r\n' % (r, g, b, i)
                    for i, (r, g, b) in enumerate(colours))
    write(folder, 'seed.gpl', gimp.encode())
    jasc = 'JASC-PAL\r\n0100\r\n%d\r\n' % len(colours)
    jasc += ''.join('%d %d %d\r\n' % colour for colour in colours)
    write(folder, 'jasc.pal', jasc.encode())
    entries = b''.join(bytes(colour) + b'\0' for colour in colours)
    data = struct.pack('<HH', 0x0300, len(colours)) + entries
    body = b'PAL ' + b'LIST' + struct.pack('<I', 3) + b'abc\0'
    body += b'data' + struct.pack('<I', len(data)) + data
    write(folder, 'riff.pal', b'RIFF' + struct.pack('<I', len(body)) + body)
    table = colour_table(256, 1)
    write(folder, 'table.act', table)
    write(folder, 'counted.act', table + struct.pack('>HH', 16, 3))
    with open(os.path.join(png_folder, 'palette8.png'), 'rb') as source:
        write(folder, 'palette.png', source.read())


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    flic_seeds(os.path.join(out, 'flic'))
    png_seeds(os.path.join(out, 'png'))
    gif_seeds(os.path.join(out, 'gif'))
    palette_seeds(os.path.join(out, 'palette'), os.path.join(out, 'png'))


main()
