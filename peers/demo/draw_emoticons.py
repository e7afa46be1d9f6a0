#!/usr/bin/python3
"""Draws the client's two built-in emoticon sets (chat/res/assets/emotion): the eight
small faces of "默认表情" (32 and 20 pixels) and the four stickers of "新表情" (96 and
48 pixels), each picture matching its name in the set's XML; and the demo's two
downloadable sticker packs (peers/demo/pictures/stickers: four cats and four dogs of
120 pixels, each pack's thumbnail of 96), one picture per breed. Standard library only:
every picture is a list of filled shapes in unit coordinates, sampled 4 x 4 per pixel
so the edges are smooth.

  peers/demo/draw_emoticons.py           write the pictures into the asset folders
  peers/demo/draw_emoticons.py --check   exit 1 when a written picture differs
"""

import math
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ASSETS = os.path.join(HERE, "..", "..", "chat", "res", "assets", "emotion")
PACKS = os.path.join(HERE, "pictures", "stickers")

YELLOW, EDGE = (255, 204, 77), (232, 160, 40)
DARK, MOUTH, TONGUE = (92, 62, 36), (150, 60, 50), (240, 110, 110)
WHITE, BLUSH, TEAR = (255, 255, 255), (255, 140, 120), (90, 170, 240)


# --- shapes: (x, y) -> inside? ------------------------------------------------

def boxed(inside, x0, y0, x1, y1):
    """`inside` with the box that holds every point it takes (render skips a shape whose box
    misses the pixel); a shape without one is looked at everywhere."""
    inside.box = (x0, y0, x1, y1)
    return inside


def disc(cx, cy, r):
    return boxed(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r, cx - r, cy - r, cx + r, cy + r)


def oval(cx, cy, rx, ry, turn=0.0):
    c, s = math.cos(turn), math.sin(turn)
    def inside(x, y):
        u, v = (x - cx) * c + (y - cy) * s, -(x - cx) * s + (y - cy) * c
        return (u / rx) ** 2 + (v / ry) ** 2 <= 1
    r = max(rx, ry)
    return boxed(inside, cx - r, cy - r, cx + r, cy + r)


def arc(cx, cy, r, a0, a1, width):
    """A stroke along the circle from angle a0 to a1 (degrees, y down, 0 at the right)."""
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if abs(d - r) > width / 2:
            return False
        a = math.degrees(math.atan2(y - cy, x - cx)) % 360
        lo, hi = a0 % 360, a1 % 360
        return lo <= a <= hi if lo <= hi else a >= lo or a <= hi
    out = r + width / 2
    return boxed(inside, cx - out, cy - out, cx + out, cy + out)


def bar(x0, y0, x1, y1, width):
    """A stroke with round ends from (x0, y0) to (x1, y1)."""
    dx, dy = x1 - x0, y1 - y0
    n = dx * dx + dy * dy or 1e-9
    def inside(x, y):
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / n))
        return math.hypot(x - x0 - t * dx, y - y0 - t * dy) <= width / 2
    w = width / 2
    return boxed(inside, min(x0, x1) - w, min(y0, y1) - w, max(x0, x1) + w, max(y0, y1) + w)


def polygon(*pts):
    def inside(x, y):
        hit = False
        for (ax, ay), (bx, by) in zip(pts, pts[1:] + pts[:1]):
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                hit = not hit
        return hit
    xs, ys = [p[0] for p in pts], [p[1] for p in pts]
    return boxed(inside, min(xs), min(ys), max(xs), max(ys))


def both(a, b):
    shape = lambda x, y: a(x, y) and b(x, y)
    return boxed(shape, *a.box) if hasattr(a, "box") else shape


def minus(a, b):
    shape = lambda x, y: a(x, y) and not b(x, y)
    return boxed(shape, *a.box) if hasattr(a, "box") else shape


def head(cx=0.5, cy=0.5, r=0.46):
    return [(disc(cx, cy, r), EDGE), (disc(cx, cy, r - 0.035), YELLOW)]


def eyes(y=0.40, r=0.065, dx=0.16, colour=DARK):
    return [(oval(0.5 - dx, y, r * 0.8, r), colour), (oval(0.5 + dx, y, r * 0.8, r), colour)]


def happy_eyes(y=0.42, dx=0.16):
    return [(arc(0.5 - dx, y + 0.03, 0.07, 200, 340, 0.045), DARK),
            (arc(0.5 + dx, y + 0.03, 0.07, 200, 340, 0.045), DARK)]


# --- the pictures -------------------------------------------------------------

def face_smile():
    return head() + eyes() + [(arc(0.5, 0.52, 0.22, 25, 155, 0.055), DARK)]


def face_sad():
    return head() + eyes(0.42) + [(arc(0.5, 0.86, 0.2, 220, 320, 0.055), DARK),
                                  (bar(0.26, 0.31, 0.38, 0.26, 0.04), DARK),
                                  (bar(0.74, 0.31, 0.62, 0.26, 0.04), DARK)]


def face_surprised():
    return head() + eyes(0.38, 0.075) + [(oval(0.5, 0.70, 0.09, 0.12), MOUTH),
                                         (arc(0.34, 0.22, 0.08, 200, 340, 0.035), DARK),
                                         (arc(0.66, 0.22, 0.08, 200, 340, 0.035), DARK)]


def face_speechless():
    return head() + [(bar(0.26, 0.42, 0.42, 0.42, 0.05), DARK), (bar(0.58, 0.42, 0.74, 0.42, 0.05), DARK),
                     (bar(0.38, 0.70, 0.62, 0.70, 0.05), DARK),
                     (polygon((0.80, 0.14), (0.74, 0.30), (0.86, 0.30)), TEAR), (disc(0.80, 0.31, 0.06), TEAR)]


def face_happy():
    grin = both(disc(0.5, 0.55, 0.27), lambda x, y: y >= 0.57)
    return head() + happy_eyes() + [(grin, MOUTH),
                                    (both(disc(0.5, 0.55, 0.27), lambda x, y: 0.57 <= y <= 0.64), WHITE),
                                    (both(grin, disc(0.5, 0.86, 0.13)), TONGUE),
                                    (oval(0.22, 0.60, 0.08, 0.05), BLUSH), (oval(0.78, 0.60, 0.08, 0.05), BLUSH)]


def face_wronged():
    return head() + eyes(0.44, 0.06) + [(oval(0.32, 0.50, 0.06, 0.03), TEAR), (oval(0.68, 0.50, 0.06, 0.03), TEAR),
                                        (arc(0.42, 0.78, 0.08, 200, 340, 0.045), DARK),
                                        (arc(0.58, 0.78, 0.08, 200, 340, 0.045), DARK),
                                        (bar(0.24, 0.32, 0.38, 0.27, 0.04), DARK),
                                        (bar(0.76, 0.32, 0.62, 0.27, 0.04), DARK),
                                        (oval(0.30, 0.62, 0.045, 0.11), TEAR)]


def face_wow():
    def star(cx, cy, r):
        pts = []
        for i in range(10):
            a = math.radians(-90 + i * 36)
            rr = r if i % 2 == 0 else r * 0.45
            pts.append((cx + rr * math.cos(a), cy + rr * math.sin(a)))
        return polygon(*pts)
    mouth = both(disc(0.5, 0.58, 0.22), lambda x, y: y >= 0.6)
    return head() + [(star(0.33, 0.40, 0.13), (250, 120, 40)), (star(0.67, 0.40, 0.13), (250, 120, 40)),
                     (mouth, MOUTH), (both(mouth, disc(0.5, 0.86, 0.1)), TONGUE)]


def face_hmm():
    return head() + eyes(0.42, 0.055) + [(arc(0.34, 0.30, 0.09, 200, 330, 0.035), DARK),
                                         (bar(0.58, 0.27, 0.74, 0.31, 0.035), DARK),
                                         (bar(0.42, 0.70, 0.60, 0.66, 0.05), DARK),
                                         (oval(0.74, 0.74, 0.12, 0.07, -0.5), EDGE),
                                         (oval(0.73, 0.73, 0.10, 0.055, -0.5), (255, 214, 110))]


def sticker_thumbs_up():
    blue = (66, 133, 244)
    hand = [(oval(0.63, 0.64, 0.17, 0.19), (245, 190, 120)), (oval(0.59, 0.42, 0.07, 0.15, 0.3), (245, 190, 120)),
            (bar(0.52, 0.60, 0.74, 0.60, 0.012), (200, 140, 80)), (bar(0.52, 0.69, 0.74, 0.69, 0.012), (200, 140, 80)),
            (polygon((0.40, 0.50), (0.50, 0.50), (0.50, 0.86), (0.40, 0.86)), blue)]
    return head(0.42, 0.44, 0.38) + [(oval(0.30, 0.38, 0.04, 0.055), DARK), (oval(0.54, 0.38, 0.04, 0.055), DARK),
                                     (arc(0.42, 0.44, 0.17, 30, 150, 0.045), DARK)] + hand


def sticker_go():
    red = (220, 60, 60)
    return head(0.5, 0.54, 0.42) + [(both(disc(0.5, 0.54, 0.42), lambda x, y: 0.22 <= y <= 0.31), red),
                                    (polygon((0.86, 0.24), (0.98, 0.16), (0.96, 0.34)), red),
                                    (bar(0.30, 0.43, 0.42, 0.47, 0.05), DARK), (bar(0.70, 0.43, 0.58, 0.47, 0.05), DARK),
                                    (both(disc(0.5, 0.62, 0.2), lambda x, y: y >= 0.64), MOUTH),
                                    (disc(0.14, 0.80, 0.11), (245, 190, 120)),
                                    (bar(0.08, 0.76, 0.20, 0.76, 0.015), (200, 140, 80))]


def sticker_got_it():
    green = (52, 168, 83)
    return head(0.46, 0.48, 0.40) + eyes(0.42, 0.05) + [
        (arc(0.46, 0.50, 0.18, 30, 150, 0.045), DARK),
        (disc(0.78, 0.78, 0.19), WHITE), (disc(0.78, 0.78, 0.16), green),
        (bar(0.70, 0.78, 0.76, 0.85, 0.05), WHITE), (bar(0.76, 0.85, 0.87, 0.71, 0.05), WHITE)]


def sticker_good_night():
    night = (70, 80, 160)
    return [(disc(0.5, 0.5, 0.48), night), (minus(disc(0.80, 0.22, 0.14), disc(0.86, 0.18, 0.12)), (255, 230, 120))] + \
        head(0.44, 0.58, 0.34) + [(arc(0.33, 0.54, 0.06, 20, 160, 0.035), DARK), (arc(0.55, 0.54, 0.06, 20, 160, 0.035), DARK),
                                  (oval(0.44, 0.74, 0.05, 0.035), MOUTH)] + \
        [(bar(x, y, x + w, y, 0.03), WHITE) for x, y, w in ((0.62, 0.26, 0.12), (0.62, 0.40, 0.12))] + \
        [(bar(0.74, 0.26, 0.62, 0.40, 0.03), WHITE), (bar(0.50, 0.14, 0.58, 0.14, 0.022), WHITE),
         (bar(0.58, 0.14, 0.50, 0.23, 0.022), WHITE), (bar(0.50, 0.23, 0.58, 0.23, 0.022), WHITE)]


# --- the demo's sticker packs: cats and dogs ------------------------------------

PINK, NOSE, BLACK = (245, 150, 160), (60, 40, 40), (35, 35, 40)


def cat(fur, ear_inner=PINK, eye=(120, 190, 80), marks=(), closed_eyes=False):
    """A cat's face: pointed ears, slit-pupil eyes, a pink nose and whiskers; `marks` are
    the breed's patches and stripes, painted over the fur and under the face."""
    shapes = [(polygon((0.12, 0.44), (0.16, 0.06), (0.44, 0.26)), fur),
              (polygon((0.88, 0.44), (0.84, 0.06), (0.56, 0.26)), fur),
              (polygon((0.18, 0.36), (0.20, 0.15), (0.36, 0.28)), ear_inner),
              (polygon((0.82, 0.36), (0.80, 0.15), (0.64, 0.28)), ear_inner),
              (oval(0.5, 0.56, 0.40, 0.34), fur)]
    shapes += list(marks)
    if closed_eyes:
        shapes += [(arc(0.34, 0.52, 0.07, 200, 340, 0.04), DARK), (arc(0.66, 0.52, 0.07, 200, 340, 0.04), DARK)]
    else:
        shapes += [(oval(0.34, 0.50, 0.075, 0.085), eye), (oval(0.66, 0.50, 0.075, 0.085), eye),
                   (oval(0.34, 0.50, 0.022, 0.07), BLACK), (oval(0.66, 0.50, 0.022, 0.07), BLACK),
                   (disc(0.355, 0.475, 0.015), WHITE), (disc(0.675, 0.475, 0.015), WHITE)]
    shapes += [(polygon((0.45, 0.62), (0.55, 0.62), (0.5, 0.68)), PINK),
               (arc(0.455, 0.68, 0.045, 20, 160, 0.022), DARK), (arc(0.545, 0.68, 0.045, 20, 160, 0.022), DARK)]
    for dy in (-0.03, 0.03):
        shapes += [(bar(0.06, 0.64 + dy * 1.5, 0.32, 0.66 + dy, 0.012), DARK),
                   (bar(0.94, 0.64 + dy * 1.5, 0.68, 0.66 + dy, 0.012), DARK)]
    return shapes


def cat_tabby():
    stripe = (110, 95, 80)
    return cat((170, 150, 125), marks=[(bar(0.5, 0.26, 0.5, 0.38, 0.035), stripe),
                                      (bar(0.41, 0.28, 0.44, 0.38, 0.03), stripe),
                                      (bar(0.59, 0.28, 0.56, 0.38, 0.03), stripe),
                                      (bar(0.12, 0.52, 0.22, 0.54, 0.03), stripe),
                                      (bar(0.88, 0.52, 0.78, 0.54, 0.03), stripe),
                                      (oval(0.5, 0.70, 0.14, 0.08), (225, 210, 190))])


def cat_ginger():
    stripe = (200, 100, 30)
    return cat((240, 150, 60), closed_eyes=True,
               marks=[(bar(0.5, 0.25, 0.5, 0.37, 0.04), stripe), (bar(0.40, 0.27, 0.43, 0.37, 0.035), stripe),
                      (bar(0.60, 0.27, 0.57, 0.37, 0.035), stripe), (oval(0.5, 0.71, 0.15, 0.08), (255, 230, 200)),
                      (oval(0.24, 0.64, 0.06, 0.035), BLUSH), (oval(0.76, 0.64, 0.06, 0.035), BLUSH)])


def cat_tux():
    return cat(BLACK, ear_inner=(120, 90, 95), eye=(235, 200, 60),
               marks=[(polygon((0.5, 0.40), (0.30, 0.90), (0.70, 0.90)), WHITE), (oval(0.5, 0.72, 0.19, 0.12), WHITE)])


def cat_calico():
    orange, black = (235, 140, 50), (50, 45, 45)
    return cat((250, 245, 238), eye=(100, 170, 90),
               marks=[(both(oval(0.5, 0.56, 0.40, 0.34), disc(0.24, 0.34, 0.22)), orange),
                      (polygon((0.12, 0.44), (0.16, 0.06), (0.44, 0.26)), orange),
                      (both(oval(0.5, 0.56, 0.40, 0.34), disc(0.80, 0.36, 0.20)), black),
                      (polygon((0.88, 0.44), (0.84, 0.06), (0.56, 0.26)), black),
                      (polygon((0.82, 0.36), (0.80, 0.15), (0.64, 0.28)), PINK)])


def dog(fur, ears, marks=(), eye=DARK, tongue=False):
    """A dog's face: `ears` go behind the head, `marks` over it; round eyes, a broad
    nose on a lighter muzzle, the mouth below it."""
    shapes = list(ears) + [(oval(0.5, 0.52, 0.34, 0.36), fur)] + list(marks)
    shapes += [(disc(0.37, 0.46, 0.055), eye), (disc(0.63, 0.46, 0.055), eye),
               (disc(0.37, 0.46, 0.03), BLACK), (disc(0.63, 0.46, 0.03), BLACK),
               (disc(0.385, 0.445, 0.014), WHITE), (disc(0.645, 0.445, 0.014), WHITE),
               (oval(0.5, 0.64, 0.075, 0.05), BLACK), (disc(0.48, 0.625, 0.013), (110, 110, 115)),
               (bar(0.5, 0.68, 0.5, 0.73, 0.02), BLACK),
               (arc(0.455, 0.73, 0.045, 20, 160, 0.022), BLACK), (arc(0.545, 0.73, 0.045, 20, 160, 0.022), BLACK)]
    if tongue:
        shapes += [(both(oval(0.5, 0.80, 0.05, 0.07), lambda x, y: y >= 0.76), TONGUE),
                   (bar(0.5, 0.77, 0.5, 0.83, 0.008), (210, 80, 90))]
    return shapes


def dog_pug():
    fawn, mask = (225, 195, 145), (60, 50, 45)
    return dog(fawn, ears=[(oval(0.20, 0.26, 0.11, 0.08, 0.6), mask), (oval(0.80, 0.26, 0.11, 0.08, -0.6), mask)],
               marks=[(oval(0.5, 0.68, 0.20, 0.15), mask), (arc(0.5, 0.42, 0.10, 200, 340, 0.018), (180, 150, 105)),
                      (arc(0.5, 0.36, 0.08, 210, 330, 0.018), (180, 150, 105))], tongue=True)


def dog_corgi():
    red, cream = (225, 140, 60), (252, 240, 225)
    return dog(red, ears=[(polygon((0.14, 0.38), (0.16, 0.02), (0.42, 0.22)), red),
                          (polygon((0.86, 0.38), (0.84, 0.02), (0.58, 0.22)), red),
                          (polygon((0.20, 0.30), (0.21, 0.10), (0.36, 0.22)), PINK),
                          (polygon((0.80, 0.30), (0.79, 0.10), (0.64, 0.22)), PINK)],
               marks=[(polygon((0.47, 0.20), (0.53, 0.20), (0.58, 0.56), (0.42, 0.56)), cream),
                      (oval(0.5, 0.70, 0.22, 0.16), cream)], tongue=True)


def dog_husky():
    grey = (110, 120, 135)
    return dog(grey, eye=(110, 180, 235),
               ears=[(polygon((0.16, 0.36), (0.20, 0.02), (0.42, 0.20)), grey),
                     (polygon((0.84, 0.36), (0.80, 0.02), (0.58, 0.20)), grey),
                     (polygon((0.22, 0.28), (0.24, 0.10), (0.36, 0.20)), WHITE),
                     (polygon((0.78, 0.28), (0.76, 0.10), (0.64, 0.20)), WHITE)],
               marks=[(both(oval(0.5, 0.52, 0.34, 0.36), lambda x, y: y >= 0.52), WHITE),
                      (polygon((0.5, 0.30), (0.40, 0.56), (0.60, 0.56)), WHITE),
                      (oval(0.33, 0.38, 0.06, 0.03), WHITE), (oval(0.67, 0.38, 0.06, 0.03), WHITE)])


def dog_beagle():
    tan, brown, white = (205, 145, 80), (120, 75, 40), (250, 248, 240)
    return dog(tan, ears=[], marks=[(polygon((0.46, 0.16), (0.54, 0.16), (0.60, 0.56), (0.40, 0.56)), white),
                                    (oval(0.5, 0.72, 0.22, 0.15), white),
                                    (oval(0.14, 0.52, 0.11, 0.26, 0.15), brown),
                                    (oval(0.86, 0.52, 0.11, 0.26, -0.15), brown)], tongue=False)


# The demo's downloadable packs: package id -> (breed name, picture) in the pack's order.
STICKER_PACKS = [
    ("demo_cats", [("tabby", cat_tabby), ("ginger", cat_ginger), ("tux", cat_tux), ("calico", cat_calico)]),
    ("demo_dogs", [("pug", dog_pug), ("corgi", dog_corgi), ("husky", dog_husky), ("beagle", dog_beagle)]),
]


SETS = [
    ("emotions", "e%02d", (32, 20), [face_smile, face_sad, face_surprised, face_speechless, face_happy,
                                     face_wronged, face_wow, face_hmm]),
    (os.path.join("big_emotions", "NewBelmoIP"), "b%02d", (96, 48),
     [sticker_thumbs_up, sticker_go, sticker_got_it, sticker_good_night]),
]


def render(shapes, size, grid=4):
    """RGBA PNG bytes of the shapes painted in order on a clear square of `size` pixels."""
    rows = []
    step = 1.0 / (size * grid)
    # The topmost shape that holds a sample gives its colour: look from the top down, at the
    # shapes whose box meets the pixel's row and then the pixel.
    shapes = [(inside, getattr(inside, "box", (-1.0, -1.0, 2.0, 2.0)), c) for inside, c in shapes[::-1]]
    for py in range(size):
        top, bottom = py / size, (py + 1) / size
        in_row = [s for s in shapes if s[1][1] <= bottom and s[1][3] >= top]
        row = bytearray([0])
        for px in range(size):
            left, right = px / size, (px + 1) / size
            here = [(inside, c) for inside, box, c in in_row if box[0] <= right and box[2] >= left]
            r = g = b = a = 0.0
            for sy in range(grid):
                y = (py * grid + sy + 0.5) * step
                for sx in range(grid):
                    x = (px * grid + sx + 0.5) * step
                    colour = None
                    for inside, c in here:
                        if inside(x, y):
                            colour = c
                            break
                    if colour is not None:
                        r, g, b, a = r + colour[0], g + colour[1], b + colour[2], a + 1
            n = grid * grid
            row += bytes((int(r / a + 0.5), int(g / a + 0.5), int(b / a + 0.5), int(255 * a / n + 0.5))
                         if a else (0, 0, 0, 0))
        rows.append(bytes(row))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def pictures():
    """(path, bytes) of every picture of both sets."""
    for folder, pattern, (big, small), faces in SETS:
        for i, face in enumerate(faces):
            shapes = face()
            name = pattern % i
            yield os.path.join(ASSETS, folder, name + ".png"), render(shapes, big)
            yield os.path.join(ASSETS, folder, name + "_s.png"), render(shapes, small)
    for pkgid, faces in STICKER_PACKS:
        for i, (name, face) in enumerate(faces):
            shapes = face()
            yield os.path.join(PACKS, pkgid, name + ".png"), render(shapes, 120, grid=3)
            if i == 0:
                yield os.path.join(PACKS, pkgid + "_thumb.png"), render(shapes, 96, grid=3)


def main():
    check = sys.argv[1:] == ["--check"]
    stale = []
    for path, data in pictures():
        if check:
            with open(path, "rb") as f:
                if f.read() != data:
                    stale.append(path)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
    for path in stale:
        print("draw_emoticons: %s differs from what the script draws" % os.path.relpath(path), file=sys.stderr)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
