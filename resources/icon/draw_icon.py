#!/usr/bin/env python3
"""Draws the program's icon and writes it as an icon file.

    draw_icon.py OUTPUT.ico

The icon: a white arrow pointing up on a blue square with a dark blue frame,
drawn at 16, 32 and 48 pixels. The shapes are given on a grid of 32 units a
side and each pixel takes the colour of the shape under its centre, so every
size is drawn from the same figure, not scaled from another size.

The file holds one 16-colour image per size (3 colours used): that depth
shows on every Windows from 95 on. The same script gives the same bytes.

Icon file layout (little-endian):
  header       reserved 0 (2 bytes), type 1 = icon (2), image count (2)
  entries      per image: width, height (1 each), colour count 16 (1),
               reserved 0 (1), planes 1 (2), bits per pixel 4 (2), image
               size (4), offset of the image from the file's start (4)
  images       per image: a 40-byte bitmap info header whose height is twice
               the image's (colour rows, then mask rows), 16 palette entries
               (blue, green, red, 0), the colour rows bottom-up at 4 bits a
               pixel, the first pixel in the high nibble, then the mask rows
               bottom-up at 1 bit a pixel (1 = transparent); every row
               padded to a multiple of 4 bytes
"""
import struct
import sys

SIZES = (16, 32, 48)
GRID = 32

# Palette, as (red, green, blue): frame, field, arrow.
FRAME, FIELD, ARROW = 0, 1, 2
PALETTE = [(0x20, 0x40, 0x70), (0x30, 0x60, 0xA0), (0xF0, 0xF0, 0xF0)]
PALETTE += [(0, 0, 0)] * (16 - len(PALETTE))


def colour_at(u, v):
    """The palette index of the figure at grid point (u, v), 0 <= u, v < 32."""
    if u < 4 or u >= 28 or v < 4 or v >= 28:
        return FRAME
    # The arrow's head: a triangle from its point at the top (row 6) to its
    # base at row 16, 20 units wide; then the shaft, 8 units wide, to row 26.
    if 6 <= v < 16 and abs(u - 16) <= v - 5.5:
        return ARROW
    if 12 <= u < 20 and 16 <= v < 26:
        return ARROW
    return FIELD


def padded(row_bytes):
    return (row_bytes + 3) // 4 * 4


def image(size):
    """The bitmap of one size: info header, palette, colour rows, mask rows."""
    scale = GRID / size
    rows = []
    for y in range(size):
        rows.append([colour_at((x + 0.5) * scale, (y + 0.5) * scale) for x in range(size)])
    colour_stride = padded(size // 2)
    mask_stride = padded((size + 7) // 8)
    colours = b""
    for row in reversed(rows):  # bottom-up
        packed = bytes(row[x] << 4 | row[x + 1] for x in range(0, size, 2))
        colours += packed.ljust(colour_stride, b"\0")
    mask = b"\0" * (mask_stride * size)  # every pixel opaque
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 4, 0,
                         len(colours) + len(mask), 0, 0, 0, 0)
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE)
    return header + palette + colours + mask


def icon_file():
    images = [image(size) for size in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: draw_icon.py OUTPUT.ico\n")
        return 2
    with open(sys.argv[1], "wb") as out:
        out.write(icon_file())
    return 0


if __name__ == "__main__":
    sys.exit(main())
