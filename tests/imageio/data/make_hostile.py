#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the hostile image files of the loader tests into hostile/.

Each file stands for a class of file that once crashed the decoders, cost
gigabytes or lost its transparency. Run from this folder; the files are
committed, this script only says how they were made.
"""
import struct
import zlib
import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hostile")


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


# ---- PNG ------------------------------------------------------------------

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, depth, colour, rows):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def blank_bilevel_png(side):
    row = b"\x00" + b"\xff" * ((side + 7) // 8)
    return png(side, side, 1, 0, row * side)


sig = b"\x89PNG\r\n\x1a\n"
for n in range(4, 8):
    write("png-signature-only-%d.png" % n, sig[:n])
write("png-16000x16000.png", blank_bilevel_png(16000))
write("png-30000x30000.png", blank_bilevel_png(30000))
write("png-zero-width.png", png(0, 4, 8, 0, b""))

# ---- GIF ------------------------------------------------------------------


def gif(version, screen, frames, global_colours=2):
    """frames: (left, top, width, height, lzw bytes, interlaced)"""
    bits = max(1, (global_colours - 1).bit_length()) if global_colours else 1
    flags = (0x80 | (bits - 1)) if global_colours else 0
    out = version + struct.pack("<HHBBB", screen[0], screen[1], flags, 0, 0)
    if global_colours:
        for i in range(1 << bits):
            out += bytes([i * 255 // ((1 << bits) - 1)] * 3)
    for left, top, w, h, data, interlaced in frames:
        out += b"\x2c" + struct.pack("<HHHHB", left, top, w, h, 0x40 if interlaced else 0)
        out += b"\x02"
        while data:
            out += bytes([min(255, len(data))]) + data[:255]
            data = data[255:]
        out += b"\x00"
    return out + b"\x3b"


# A few codes of 3 bits: clear, a pixel, end. Far fewer pixels than declared.
SHORT_LZW = b"\x44\x01"
write("gif-bad-version.gif", gif(b"GIF88x", (8, 8), [(0, 0, 8, 8, SHORT_LZW, False)]))
write("gif-zero-height-screen.gif", gif(b"GIF89a", (8, 0), [(0, 0, 8, 8, SHORT_LZW, False)]))
write("gif-frame-beyond-screen.gif", gif(b"GIF89a", (8, 8), [(4, 0, 8, 8, SHORT_LZW, False)]))
write("gif-frame-far-larger-than-screen.gif",
      gif(b"GIF89a", (1, 1), [(0, 0, 18792, 21587, SHORT_LZW, False)]))
write("gif-18792x21587.gif", gif(b"GIF89a", (18792, 21587), [(0, 0, 18792, 21587, SHORT_LZW, False)]))
write("gif-30-frames-8000x8000.gif",
      gif(b"GIF89a", (8000, 8000), [(0, 0, 8000, 8000, SHORT_LZW, False)] * 30))
write("gif-short-data.gif", gif(b"GIF89a", (8, 8), [(0, 0, 8, 8, SHORT_LZW, False)]))
write("gif-no-colours.gif", gif(b"GIF89a", (8, 8), [(0, 0, 8, 8, SHORT_LZW, False)], 0))

# ---- BMP ------------------------------------------------------------------


def bmp(width, height, bpp, compression, pixels, palette=b"", image_size=None):
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bpp, compression,
                         len(pixels) if image_size is None else image_size, 2835, 2835,
                         len(palette) // 4, 0)
    offset = 14 + 40 + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + header + palette + pixels


grey = b"".join(bytes([i, i, i, 0]) for i in range(256))
# Runs far longer than the 8-pixel rows: the toolkit's decoder wrote past
# its buffer on such data.
overlong = (b"\xff\x07" * 7 + b"\x00\x00") * 8 + b"\x00\x01"
write("bmp-rle8-overlong-runs.bmp", bmp(8, 8, 8, 1, overlong, grey))
write("bmp-rle8-move-out.bmp", bmp(8, 8, 8, 1, b"\x00\x02\x05\x20\x00\x01", grey))
write("bmp-rle8-no-end.bmp", bmp(8, 8, 8, 1, b"\x08\x01\x00\x00" * 3, grey))
write("bmp-bad-depth.bmp", bmp(2, 2, 7, 0, b"\x00" * 8))
write("bmp-rle4-with-depth-8.bmp", bmp(8, 8, 8, 2, b"\x00\x01", grey))
write("bmp-zero-width.bmp", bmp(0, 8, 24, 0, b""))
write("bmp-100000x100000.bmp", bmp(100000, 100000, 8, 1, b"\x00\x01", grey))
# Uncompressed 32-bit pixels whose fourth byte carries alpha: opaque red
# left, half-transparent green right, clear row at the top.
rows = b""
for y in range(4):  # bottom-up
    for x in range(4):
        a = 0 if y == 3 else (255 if x < 2 else 128)
        rows += bytes([0, 0, 255, a]) if x < 2 else bytes([0, 255, 0, a])
write("bmp-32-bit-alpha.bmp", bmp(4, 4, 32, 0, rows))

# ---- XPM ------------------------------------------------------------------


def xpm(size_line, colours, rows):
    body = ",\n".join('"%s"' % s for s in [size_line] + colours + rows)
    return ("/* XPM */\nstatic char *x[] = {\n%s\n};\n" % body).encode()


good_rows = ["ab", "ba"]
write("xpm-colour-line-without-colour.xpm", xpm("2 2 2 1", ["a c", "b c #000000"], good_rows))
write("xpm-colour-line-key-only.xpm", xpm("2 2 2 1", ["a", "b c #000000"], good_rows))
write("xpm-colour-line-bad-hex.xpm", xpm("2 2 2 1", ["a c #12345", "b c #000000"], good_rows))
write("xpm-colour-line-no-context.xpm", xpm("2 2 2 1", ["a #FFFFFF", "b c #000000"], good_rows))
write("xpm-repeated-key.xpm", xpm("2 2 2 1", ["a c #FFFFFF", "a c #000000"], good_rows))
write("xpm-unknown-key.xpm", xpm("2 2 2 1", ["a c #FFFFFF", "b c #000000"], ["ab", "bz"]))
write("xpm-long-row.xpm", xpm("2 2 2 1", ["a c #FFFFFF", "b c #000000"], ["ab", "bab"]))
write("xpm-backslash.xpm", xpm("2 2 2 1", ["a c #FFFFFF", "\\\\ c #000000"], ["a\\\\", "\\\\a"]))
write("xpm-100000x100000.xpm", xpm("100000 100000 1 1", ["a c #FFFFFF"], []))

# ---- JPEG -----------------------------------------------------------------

# A frame header of 70000 x 70000 pixels, then a scan that ends at once.
sof = b"\xff\xc0" + struct.pack(">HBHHB", 11, 8, 65000, 65000, 1) + b"\x01\x11\x00"
sos = b"\xff\xda" + struct.pack(">HB", 8, 1) + b"\x01\x00\x00\x3f\x00"
write("jpeg-65000x65000.jpg", b"\xff\xd8" + sof + sos + b"\x00\xff\xd9")
write("jpeg-no-frame-header.jpg", b"\xff\xd8" + sos + b"\x00\xff\xd9")


def segment(marker, body):
    return b"\xff" + bytes([marker]) + struct.pack(">H", len(body) + 2) + body


def progressive_jpeg(width, height, scans):
    """A grey progressive frame whose scans hold no data: the first a DC
    scan, the rest AC scans over the whole band."""
    out = b"\xff\xd8" + segment(0xDB, b"\x00" + bytes([1] * 64))
    out += segment(0xC2, struct.pack(">BHHB", 8, height, width, 1) + b"\x01\x11\x00")
    out += segment(0xC4, b"\x00" + bytes([1] + [0] * 15) + b"\x00")
    out += segment(0xC4, b"\x10" + bytes([1] + [0] * 15) + b"\x00")
    for i in range(scans):
        body = b"\x01\x01\x00\x00\x00\x00" if i == 0 else b"\x01\x01\x00\x01\x3f\x00"
        out += segment(0xDA, body) + b"\x00"
    return out + b"\xff\xd9"


# Every scan goes over every pixel: a minute and gigabytes for 1 KB, and
# seconds for 999 scans of 16 megapixels.
write("jpeg-progressive-14000x14000-100-scans.jpg", progressive_jpeg(14000, 14000, 100))
write("jpeg-progressive-4000x4000-999-scans.jpg", progressive_jpeg(4000, 4000, 999))
