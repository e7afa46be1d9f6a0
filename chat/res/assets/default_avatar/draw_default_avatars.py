#!/usr/bin/python3
"""Draws the default avatars a new account gets after its first login.

Flat pictures: a coloured square with a light head-and-shoulders figure;
the female ones with hair behind the head, the hotline one with a headset.
Run it from anywhere to write the PNG files beside it again.
"""

import os
import struct
import zlib

SIZE = 160
SAMPLES = 4  # per axis, for smooth edges
FIGURE = (250, 250, 250)

MALE = [(74, 144, 226), (59, 165, 139), (92, 107, 192)]
FEMALE = [(229, 115, 115), (240, 98, 146), (186, 104, 200)]
HOTLINE = (245, 166, 35)


def inside_ellipse(x, y, cx, cy, rx, ry):
    return ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def inside_circle(x, y, cx, cy, r):
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def shade(color, factor):
    return tuple(int(c * factor) for c in color)


def colour_at(x, y, kind, bg):
    """The colour of one sample point, topmost shape first."""
    head = inside_circle(x, y, 80, 62, 26)
    body = inside_ellipse(x, y, 80, 152, 54, 44)
    if kind == "hotline":
        # Ear cups, the band over the head and the microphone arm.
        cups = any(abs(x - cx) <= 6 and abs(y - 64) <= 11 for cx in (50, 110))
        ring = 31 <= ((x - 80) ** 2 + (y - 62) ** 2) ** 0.5 <= 36 and y <= 62
        arm = abs((y - 75) - (x - 110) * -0.9) <= 2.5 and 96 <= x <= 110
        mic = inside_circle(x, y, 95, 89, 5)
        if cups or ring or arm or mic:
            return shade(bg, 0.55)
    if head or body:
        return FIGURE
    if kind == "female" and inside_ellipse(x, y, 80, 72, 35, 42) and y >= 30:
        return shade(bg, 0.72)
    return bg


def draw(kind, bg):
    step = 1.0 / SAMPLES
    rows = []
    for py in range(SIZE):
        row = bytearray([0])  # filter type: none
        for px in range(SIZE):
            acc = [0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at(px + (sx + 0.5) * step, py + (sy + 0.5) * step, kind, bg)
                    acc[0] += c[0]
                    acc[1] += c[1]
                    acc[2] += c[2]
            n = SAMPLES * SAMPLES
            row += bytes((acc[0] // n, acc[1] // n, acc[2] // n))
        rows.append(bytes(row))
    return png(SIZE, SIZE, b"".join(rows))


def png(width, height, raw):
    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)  # 8-bit RGB
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    pictures = {"default_hotline.png": ("hotline", HOTLINE)}
    for n, c in enumerate(MALE):
        pictures["default_male_%d.png" % n] = ("male", c)
    for n, c in enumerate(FEMALE):
        pictures["default_famale_%d.png" % n] = ("female", c)
    for name, (kind, bg) in sorted(pictures.items()):
        with open(os.path.join(here, name), "wb") as f:
            f.write(draw(kind, bg))


if __name__ == "__main__":
    main()
