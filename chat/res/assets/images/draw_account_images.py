#!/usr/bin/python3
"""Draws the account pages' pictures: the client icon of the about page, the
zip file of the my-files rows and the phone-and-computer of the signed-in page.

Flat shapes sampled a few times per pixel for smooth edges. Run it from
anywhere to write the PNG files beside it again.
"""

import os
import struct
import zlib

SAMPLES = 3
HERE = os.path.dirname(os.path.abspath(__file__))


def png(path, width, height, pixel):
    rows = []
    for y in range(height):
        row = bytearray([0])
        for x in range(width):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = pixel(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES)
                    a = c[3] if len(c) > 3 else 255
                    for i in range(3):
                        acc[i] += c[i] * a
                    acc[3] += a
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if acc[3]:
                row += bytes(int(acc[i] / acc[3]) for i in range(3))
            else:
                row += b"\0\0\0"
            row.append(int(alpha))
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


CLEAR = (0, 0, 0, 0)


def rounded(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def icon(x, y):
    # A green rounded square with a white speech bubble and a "Z" stroke.
    if not rounded(x, y, 4, 4, 156, 156, 34):
        return CLEAR
    if (x - 80) ** 2 / 52 ** 2 + (y - 74) ** 2 / 42 ** 2 <= 1 or \
            (46 <= x <= 66 and 100 <= y <= 128 and x - 46 >= (y - 100) * 0.7 - 2):
        on_z = (60 <= x <= 100 and 52 <= y <= 60) or (60 <= x <= 100 and 88 <= y <= 96) or \
            (abs((x - 60) - (96 - y) * (40 / 36)) <= 6 and 56 <= y <= 92)
        return (103, 181, 118) if on_z else (255, 255, 255)
    return (103, 181, 118)


def zip_file(x, y):
    # A document with a folded corner, a zipper strip and "ZIP" band.
    if not rounded(x, y, 18, 8, 102, 112, 8):
        return CLEAR
    if x > 78 and y < 32 and (x - 78) > (y - 8):
        return CLEAR
    if 78 <= x <= 102 and 8 <= y <= 32:
        return (210, 170, 60)
    if 54 <= x <= 66 and 10 <= y <= 64 and int((y - 10) / 6) % 2 == (0 if x < 60 else 1):
        return (120, 90, 30)
    if 30 <= x <= 90 and 74 <= y <= 100:
        return (255, 255, 255)
    return (240, 190, 70)


def sharing(x, y):
    # A computer screen and a phone with an arrow between them.
    if rounded(x, y, 10, 30, 150, 120, 8):
        return (74, 144, 226) if not rounded(x, y, 18, 38, 142, 112, 4) else (230, 240, 252)
    if 60 <= x <= 100 and 120 <= y <= 132:
        return (74, 144, 226)
    if 40 <= x <= 120 and 132 <= y <= 140:
        return (74, 144, 226)
    if rounded(x, y, 160, 50, 230, 150, 10):
        return (103, 181, 118) if not rounded(x, y, 166, 62, 224, 138, 4) else (232, 246, 235)
    if 110 <= y <= 116 and 150 <= x <= 156:
        return (150, 150, 150)
    if (y - 80) ** 2 <= 9 and 100 <= x <= 150 or (abs(y - 80) <= (150 - x) * 0.8 and 138 <= x <= 150):
        return (150, 150, 150)
    return CLEAR


if __name__ == "__main__":
    png(os.path.join(HERE, "zorvi_icon.png"), 160, 160, icon)
    png(os.path.join(HERE, "chat_files_zip.png"), 120, 120, zip_file)
    png(os.path.join(HERE, "file_sharing.png"), 240, 160, sharing)
