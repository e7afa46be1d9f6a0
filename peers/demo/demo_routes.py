"""The demo data set behind the REST peer (chat_rest_server.py --demo FILE).

One data set (demo_data.json) for both peers: the demo user, colleagues with
departments and avatars, groups and conversations, one stuck on top, one
muted. This module answers the calls of the login and the synchronisation
from it: the permission check, the organisation, the groups and their
cards, the user cards, the history of the conversations with their read
marks, the user configuration, a group's plug-ins (title bar and tool row,
with their icons), the workbench's groups (entries opening the peer's app
pages, with icons), the mobile workbench's groups (a common group first, icons,
badge counts at /badge/<code>, the common entries as last saved), the to-do counts and the calendar's start times. Times are
relative to the peer's start, so the conversations look recent whenever the
demo runs; the calendar counts from each request, so one entry always starts
a few minutes ahead.
"""

import hashlib
import html
import json
import math
import os
import shutil
import struct
import time
import zipfile
import zlib

import demo_org
import demo_pages
import im_rest_routes
import kept_state

STICKERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pictures", "stickers")


def _png(path, seed, size=96):
    """A round avatar whose colours follow `seed` (no picture library needed)."""
    h = zlib.crc32(seed.encode()) & 0xFFFFFF
    base = ((h >> 16) & 0xFF, (h >> 8) & 0xFF, h & 0xFF)
    base = tuple(80 + c * 150 // 255 for c in base)
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            dx = (x + 0.5) / size * 2 - 1
            dy = (y + 0.5) / size * 2 - 1
            px = base + (255,)
            if math.hypot(dx, dy + 0.25) < 0.32 or (dy > 0.25 and math.hypot(dx, dy - 0.95) < 0.62):
                px = (245, 245, 245, 255)
            row += bytes(px)
        rows.append(bytes(row))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))

    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


def _png_bytes(width, height, pixel):
    """An RGB PNG whose pixel (x, y) is pixel(x, y), as bytes."""
    rows = []
    for y in range(height):
        row = bytearray([0])
        for x in range(width):
            row += bytes(pixel(x, y))
        rows.append(bytes(row))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))

    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))
    return data


def _write_png(path, width, height, pixel):
    """An RGB PNG whose pixel (x, y) is pixel(x, y)."""
    with open(path, "wb") as f:
        f.write(_png_bytes(width, height, pixel))


def _box(tag, *parts):
    body = b"".join(parts)
    return struct.pack(">I", 8 + len(body)) + tag + body


def _demo_video(folder, name, width=160, height=120, frames=12, fps=6):
    """A short QuickTime movie of PNG frames (a ball crossing a sky, no codec
    library needed) and its first frame as the thumbnail; the movie's digest
    and size."""
    def frame(i):
        cx = width * (i + 0.5) / frames
        def pixel(x, y):
            if math.hypot(x - cx, y - height * 0.55) < height * 0.18:
                return (250, 200, 60)
            return (70 + y * 80 // height, 130 + y * 60 // height, 210)
        return _png_bytes(width, height, pixel)
    samples = [frame(i) for i in range(frames)]
    with open(os.path.join(folder, name + ".png"), "wb") as f:
        f.write(samples[0])
    scale, delta = 600, 600 // fps
    duration = delta * frames
    matrix = struct.pack(">9I", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000)
    ftyp = _box(b"ftyp", b"qt  ", struct.pack(">I", 0x200), b"qt  ")
    mdat = _box(b"mdat", *samples)
    first = len(ftyp) + 8
    entry = (b"\0" * 6 + struct.pack(">H", 1) + struct.pack(">HH4sII", 0, 0, b"zorv", 0, 512) +
             struct.pack(">HHIIIH", width, height, 72 << 16, 72 << 16, 0, 1) +
             bytes([3]) + b"PNG" + b"\0" * 28 + struct.pack(">hh", 24, -1))
    stbl = _box(b"stbl",
                _box(b"stsd", struct.pack(">II", 0, 1), _box(b"png ", entry)),
                _box(b"stts", struct.pack(">IIII", 0, 1, frames, delta)),
                _box(b"stsc", struct.pack(">IIIII", 0, 1, 1, frames, 1)),
                _box(b"stsz", struct.pack(">III", 0, 0, frames),
                     b"".join(struct.pack(">I", len(s)) for s in samples)),
                _box(b"stco", struct.pack(">III", 0, 1, first)))
    minf = _box(b"minf", _box(b"vmhd", struct.pack(">IH3H", 1, 0x40, 0x8000, 0x8000, 0x8000)),
                _box(b"dinf", _box(b"dref", struct.pack(">II", 0, 1),
                                   _box(b"alis", struct.pack(">I", 1)))), stbl)
    hdlr = _box(b"hdlr", struct.pack(">I4s4sIII", 0, b"mhlr", b"vide", 0, 0, 0), b"\x0cVideoHandler")
    mdia = _box(b"mdia", _box(b"mdhd", struct.pack(">IIIIIHH", 0, 0, 0, scale, duration, 0, 0)),
                hdlr, minf)
    tkhd = _box(b"tkhd", struct.pack(">IIIIII", 3, 0, 0, 1, 0, duration), b"\0" * 8,
                struct.pack(">hhhh", 0, 0, 0, 0), matrix, struct.pack(">II", width << 16, height << 16))
    mvhd = _box(b"mvhd", struct.pack(">IIIIIIH", 0, 0, 0, scale, duration, 0x10000, 0x100),
                b"\0" * 10, matrix, b"\0" * 24, struct.pack(">I", 2))
    data = ftyp + mdat + _box(b"moov", mvhd, _box(b"trak", tkhd, mdia))
    with open(os.path.join(folder, name + ".mov"), "wb") as f:
        f.write(data)
    return hashlib.md5(data).hexdigest(), len(data), duration * 1000 // scale


def _demo_pictures(folder):
    """The pictures of the demo's photo conversation: a sunrise, and the join
    code of the "open-house" group drawn from its module matrix (made once
    with qrcodegen, pictures/open_house_qr.txt); then the design review's."""
    def sunrise(x, y):
        t = y / 359.0
        sky = tuple(int(a + (b - a) * t) for a, b in ((0x3A, 0xF6), (0x6E, 0xC3), (0xA5, 0x6B)))
        return (0xFF, 0xE0, 0x8A) if math.hypot(x - 320, y - 300) < 90 else sky
    _write_png(os.path.join(folder, "demo_sunrise.png"), 640, 360, sunrise)
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "pictures", "open_house_qr.txt"), "r", encoding="utf-8") as f:
        matrix = [line.strip() for line in f if line.strip() and not line.startswith("#")]
    module, quiet = 10, 4
    side = (len(matrix) + 2 * quiet) * module

    def code(x, y):
        mx, my = x // module - quiet, y // module - quiet
        dark = 0 <= my < len(matrix) and 0 <= mx < len(matrix) and matrix[my][mx] == "1"
        return (0, 0, 0) if dark else (255, 255, 255)
    _write_png(os.path.join(folder, "demo_open_house_qr.png"), side, side, code)
    _design_pictures(folder)


# The colours of the design review's icon drafts, left to right: colours the
# client draws nowhere of its own, which the record tabs' e2e looks for in the
# photo window (chat/page_pc/message_history_page_page/message_history_client_e2e.cpp).
ICON_DRAFT_COLOURS = ((0x8E, 0x44, 0xAD), (0xF3, 0x9C, 0x12), (0x29, 0x80, 0xB9))


class _Canvas:
    """An RGB picture painted with filled shapes, row span by row span (fast
    enough for the peer's start, unlike a colour function per pixel)."""

    def __init__(self, width, height, colour):
        self.width, self.height = width, height
        self.rows = [bytearray(bytes(colour) * width) for _ in range(height)]

    def span(self, y, x0, x1, colour):
        x0, x1 = max(0, int(round(x0))), min(self.width, int(round(x1)))
        if 0 <= y < self.height and x0 < x1:
            self.rows[y][3 * x0:3 * x1] = bytes(colour) * (x1 - x0)

    def rect(self, left, top, width, height, colour):
        for y in range(top, top + height):
            self.span(y, left, left + width, colour)

    def rounded(self, left, top, width, height, radius, colour):
        for y in range(top, top + height):
            v = y + 0.5
            d = max(top + radius - v, v - (top + height - radius), 0)
            inset = radius - math.sqrt(max(radius * radius - d * d, 0))
            self.span(y, left + inset, left + width - inset, colour)

    def ellipse(self, cx, cy, rx, ry, colour):
        for y in range(int(cy - ry), int(cy + ry) + 1):
            t = (y + 0.5 - cy) / ry
            if abs(t) <= 1:
                half = rx * math.sqrt(1 - t * t)
                self.span(y, cx - half, cx + half, colour)

    def triangle_down_left(self, left, top, side, colour):
        """A right triangle, its right angle at the top left and its point
        straight below it (a speech bubble's tail)."""
        for i in range(side):
            self.span(top + i, left, left + side - i, colour)

    def save(self, path):
        def chunk(tag, data):
            return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))
        raw = b"".join(b"\0" + bytes(r) for r in self.rows)
        data = (b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
        with open(path, "wb") as f:
            f.write(data)


def _design_pictures(folder):
    """The pictures of the design review group: three drafts of the app icon
    (rounded squares in their colours, each with a white speech bubble) on a
    paper background, and a sketch of the dark theme (rail, conversation list,
    an open conversation with bubbles and a teal send button)."""
    white = (255, 255, 255)
    drafts = _Canvas(600, 300, (0xF4, 0xF1, 0xEA))
    for i, colour in enumerate(ICON_DRAFT_COLOURS):
        left, top = 40 + i * 190, 80
        drafts.rounded(left, top, 140, 140, 32, colour)
        drafts.ellipse(left + 70, top + 64, 44, 32, white)
        drafts.triangle_down_left(left + 38, top + 84, 26, white)
    drafts.save(os.path.join(folder, "icon-drafts.png"))

    teal = (0x1A, 0xBC, 0x9C)
    dark = _Canvas(480, 320, (0x31, 0x33, 0x38))
    dark.rect(0, 0, 56, 320, (0x1E, 0x1F, 0x22))
    for i in range(3):
        dark.ellipse(28, 40 + i * 52, 14, 14, teal if i == 0 else (0x5C, 0x5F, 0x66))
    dark.rect(56, 0, 124, 320, (0x2B, 0x2D, 0x31))
    for row in range(5):
        top = 12 + row * 56
        dark.ellipse(84, top + 22, 16, 16, (0x4A, 0x4D, 0x55))
        dark.rect(108, top + 6, 60, 8, (0x8A, 0x8D, 0x93))
        dark.rect(108, top + 20, 42, 6, (0x5C, 0x5F, 0x66))
    for left, top, width, mine in ((196, 24, 150, False), (300, 84, 160, True),
                                   (196, 144, 200, False), (330, 204, 130, True)):
        dark.rounded(left, top, width, 40, 10, (0x1A, 0x7F, 0x6B) if mine else (0x3A, 0x3D, 0x44))
    dark.rect(180, 268, 300, 52, (0x26, 0x28, 0x2C))
    dark.rounded(400, 282, 64, 24, 8, teal)
    dark.save(os.path.join(folder, "dark-theme.png"))


def _plugin_icon(path, colour, hover, size=56):
    """A group plug-in's button: a rounded square in its colour with a white
    bar chart, filled while its panel is open (`hover`), outlined otherwise."""
    rgb = tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5))
    rows = []
    r = size * 0.22
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            cx = min(max(x + 0.5, r), size - r)
            cy = min(max(y + 0.5, r), size - r)
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
            inside = d <= r
            ring = inside and (hover or d > r - 4 or min(x, y, size - 1 - x, size - 1 - y) < 4)
            px = (0, 0, 0, 0)
            if inside:
                px = rgb + (255,) if ring else (255, 255, 255, 255)
                u, v = x / size, y / size
                for i, top in enumerate((0.55, 0.35, 0.45)):
                    if 0.24 + i * 0.19 <= u < 0.24 + i * 0.19 + 0.12 and top <= v < 0.76:
                        px = (255, 255, 255, 255) if hover else rgb + (255,)
            row += bytes(px)
        rows.append(bytes(row))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))

    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


def _sticker_packs(folder):
    """Writes the demo's two sticker pack archives (a folder with the package file and four
    pictures) and their thumbnails; answers their entries of the server's list. The pictures
    are the ones draw_emoticons.py drew (pictures/stickers)."""
    packs = []
    for pkgid, name, seeds in (("demo_cats", "猫咪", ("tabby", "ginger", "tux", "calico")),
                               ("demo_dogs", "狗狗", ("pug", "corgi", "husky", "beagle"))):
        faces = []
        work = os.path.join(folder, pkgid + "_work")
        os.makedirs(work, exist_ok=True)
        for i, seed in enumerate(seeds):
            shutil.copyfile(os.path.join(STICKERS, pkgid, "%s.png" % seed), os.path.join(work, "%s.png" % seed))
            faces.append('<FACE shortcut="[%s]" id="%s%d" tip="%s"><FILE_ORG>%s.png</FILE_ORG>'
                         '<FILE_FIXED>%s.png</FILE_FIXED></FACE>' % (seed, pkgid, i, seed, seed, seed))
        xml = ('<?xml version="1.0" encoding="UTF-8"?><FACESETTING><DEFAULTFACE package="%s" '
               'emotionName="%s" showall="0" count="%d" version="1" line="3">%s</DEFAULTFACE>'
               '</FACESETTING>' % (pkgid, name, len(seeds), "".join(faces)))
        archive = os.path.join(folder, pkgid + ".zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr(pkgid + "/", "")
            z.writestr(pkgid + "/" + pkgid + ".xml", xml)
            for seed in seeds:
                z.write(os.path.join(work, "%s.png" % seed), pkgid + "/%s.png" % seed)
        thumb = pkgid + "_thumb.png"
        shutil.copyfile(os.path.join(STICKERS, thumb), os.path.join(folder, thumb))
        with open(archive, "rb") as f:
            md5 = hashlib.md5(f.read()).hexdigest()
        packs.append({"pkgid": pkgid, "name": name, "file": pkgid + ".zip", "thumb": thumb,
                      "md5": md5, "file_size": os.path.getsize(archive), "desc": name})
    return packs


class Demo:
    def __init__(self, path, files_dir, site=False):
        with open(path, "r", encoding="utf-8") as f:
            self.data = json.load(f)
        self.domain = self.data["domain"]
        # What the user changed in an earlier run on this folder: the groups created or
        # renamed (their cards), the to-dos, the votes, the common workbench entries, the
        # signatures.
        self.kept = kept_state.KeptState(os.path.join(files_dir, "demo_state.json"))
        self.moods = {u: m for u, m in self.kept.get("moods", dict, {}).items()
                      if isinstance(m, str)}
        self.people = {self.data["user"]["username"]: self.data["user"]}
        for c in self.data["colleagues"] + demo_org.more_colleagues():
            self.people.setdefault(c["username"], c)
        self.groups = {g["id"]: g for g in self.data["groups"]}
        self.written_groups = set()
        for gid, g in self.kept.get("groups", dict, {}).items():
            if isinstance(g, dict) and isinstance(g.get("members"), list):
                self.groups[gid] = g
                self.written_groups.add(gid)
        # The IM peer's group register (group JID -> members); the server sets it.
        self.register = dict
        # Groups the demo user can join from a code: known by their cards only.
        self.joinable = {g["id"]: g for g in self.data.get("joinableGroups", [])}
        self.files_dir = files_dir
        os.makedirs(os.path.join(files_dir, "download"), exist_ok=True)
        # The data set's messages and read marks are dated from the first run on this folder:
        # a server's history does not move, and read marks dated from a later start would
        # cover the messages that the client still holds unread.
        self.start_ms = self.kept.get("start_ms", int, 0)
        if self.start_ms <= 0:
            self.start_ms = int(time.time() * 1000)
            self.kept.put("start_ms", self.start_ms)
        for name in list(self.people) + list(self.groups) + list(self.joinable):
            _png(self._avatar_file(name), name)
        self.plugins = self.data.get("groupPlugins", {})
        for entries in self.plugins.values():
            for e in entries:
                for hover in (False, True):
                    _plugin_icon(os.path.join(files_dir, "download", self._icon_name(e, hover)),
                                 e.get("colour", "#4A90E2"), hover)
        for g in self.data.get("workbench", []):
            _plugin_icon(os.path.join(files_dir, "download", "wbg_%d.png" % g["groupId"]),
                         g.get("colour", "#4A90E2"), True)
            for m in g.get("members", []):
                if m["code"] != "touping":
                    _plugin_icon(os.path.join(files_dir, "download", "wb_%s.png" % m["code"]),
                                 m.get("colour", "#4A90E2"), True)
        for g in self.data.get("workbenchV2", {}).get("groups", []):
            for e in g.get("entries", []):
                _plugin_icon(os.path.join(files_dir, "download", "wb2_%s.png" % e["code"]),
                             e.get("colour", "#4A90E2"), True)
        for e in self.data.get("mine", []):
            _plugin_icon(os.path.join(files_dir, "download", "mine_%s.png" % e["code"]),
                         e.get("colour", "#4A90E2"), True)
        # The user's common entries as last saved (ids), else the data set's.
        self.common_ids = self.kept.get("common_ids", list, None)
        self.forbidden = set(self.data.get("forbidden", []))
        self.stickers = _sticker_packs(os.path.join(files_dir, "download"))
        self._favourite_sticker_files(os.path.join(files_dir, "download"))
        # The pages the conversations' links open (/share/...): path -> title.
        self.link_pages = {}
        self.shared = self._shared_files(os.path.join(files_dir, "download"))
        # The pictures with their own proportions (the photo conversation's, the design review's).
        _demo_pictures(os.path.join(files_dir, "download"))
        self.video = _demo_video(os.path.join(files_dir, "download"), "demo-clip")
        self._build_messages()
        self.pages = demo_pages.DemoPages(self.data, self.calendar_entries, self.kept, site)

    def _shared_files(self, folder):
        """The pictures and files the conversations share, written into the
        served folder; a file's digest and size go into its message. The
        links' pages are noted in `link_pages`."""
        out = {}
        for conv in self.data["conversations"]:
            for _, text in conv["messages"]:
                if not isinstance(text, dict):
                    continue
                if "image" in text and "width" not in text:
                    # A picture with its own proportions is drawn by _demo_pictures.
                    _png(os.path.join(folder, text["image"]), text["image"], text.get("size", 320))
                elif "file" in text:
                    path = os.path.join(folder, text["file"])
                    data = (text.get("body") or text["file"]).encode("utf-8") * 64
                    with open(path, "wb") as f:
                        f.write(data)
                    out[text["file"]] = (hashlib.md5(data).hexdigest(), len(data))
                elif "link" in text:
                    self.link_pages[text["link"]] = text.get("text", "")
        return out

    def _body(self, text, base):
        """msgType, content and extension data of a demo message: a text, or a
        picture, a file or a link served by the demo itself."""
        if not isinstance(text, dict):
            return "1", text, None
        if "image" in text and "width" in text:
            # The photo conversation's pictures, with their own proportions.
            return "3", '[obj type="image" value="%s/files/%s" width=%d height=%d]' % (
                base, text["image"], text["width"], text["height"]), None
        if "image" in text:
            # The sizes unquoted, as the client writes them: a quoted size is
            # not a number to the client, which then draws the picture 0 x 0.
            size = text.get("size", 320)
            return "3", '[obj type="image" value="%s/files/%s" width=%d height=%d]' % (
                base, text["image"], size, size), None
        if "record" in text:
            return "666", "[聊天记录]", json.dumps(self.record_card(text["record"]), ensure_ascii=False)
        if "file" in text:
            md5, size = self.shared[text["file"]]
            ext = {"FILEID": "demo-" + md5[:8], "FILEMD5": md5, "FileName": text["file"],
                   "FileSize": "%.2fK" % (size / 1024.0), "HttpUrl": base + "/files/" + text["file"]}
            return "5", "[文件]", json.dumps(ext, ensure_ascii=False)
        return "1", '%s [obj type="url" value="%s%s"]' % (text.get("text", ""), base, text["link"]), None

    def _conversation(self, key):
        for conv in self.data["conversations"]:
            if conv.get("with") == key or conv.get("group") == key:
                return conv
        raise KeyError(key)

    def record_card(self, key, nested=None):
        """A combined-forward record of a conversation's text messages, carried
        inline: the rows as the client's record viewer reads them; with
        `nested`, that conversation's record follows as one more row."""
        conv = self._conversation(key)
        me = self.data["user"]["username"]
        d = self.domain
        texts = [(who, t) for who, t in conv["messages"] if isinstance(t, str)][:3]
        rows, lines = [], []
        for i, (who, text) in enumerate(texts):
            name = self.people.get(who, {}).get("name", who)
            rows.append({"type": 1, "direction": 1 if who == me else 0, "status": 2, "read_flag": 2,
                         "msgid": "demo-record-%s-%d" % (key, i),
                         "xmppid": (key + "@conference." + d) if "group" in conv else key + "@" + d,
                         "m_from": who + "@" + d, "name": name, "headsrc": "",
                         "last_update_time": self.start_ms - (len(texts) - i) * 3600000,
                         "content": text, "extend_info": "", "backup_info": ""})
            lines.append("%s: %s" % (name, text))
        if nested:
            inner = self.record_card(nested)
            who = texts[-1][0] if texts else me
            name = self.people.get(who, {}).get("name", who)
            rows.append({"type": 666, "direction": 1 if who == me else 0, "status": 2, "read_flag": 2,
                         "msgid": "demo-record-%s-%s" % (key, nested),
                         "xmppid": rows[0]["xmppid"] if rows else key + "@" + d,
                         "m_from": who + "@" + d, "name": name, "headsrc": "",
                         "last_update_time": self.start_ms - 1800000,
                         "content": "[聊天记录]", "extend_info": json.dumps(inner, ensure_ascii=False),
                         "backup_info": ""})
            lines.append("%s: [聊天记录]" % name)
        title = ("%s的聊天记录" % self.groups[key]["name"]) if key in self.groups else \
            ("%s和%s的聊天记录" % (self.people.get(key, {}).get("name", key), self.data["user"]["name"]))
        return {"title": title, "isNewTranspond": True, "viewId": "demo-record-" + key,
                "descTranspond": json.dumps(lines, ensure_ascii=False), "extendInfo": rows}

    def favourites(self, base):
        """The demo user's favourites, one of each kind the list draws, newest
        first: the picture and the file are the ones lin.xiaoyu shared, the
        record carries a further record, the video is the demo's own clip."""
        d = self.domain
        lin = self.people.get("lin.xiaoyu", {}).get("name", "lin.xiaoyu")
        md5, size = self.shared["review-notes.pdf"]
        file_ext = {"FILEID": "demo-" + md5[:8], "FILEMD5": md5, "FileName": "review-notes.pdf",
                    "FileSize": "%.2fK" % (size / 1024.0), "HttpUrl": base + "/files/review-notes.pdf"}
        link = {"title": "评审文档", "desc": "需求评审的文档与纪要", "linkurl": base + "/share/review",
                "img": "", "showas667": True}
        v_md5, v_size, v_ms = self.video
        video_ext = {"ThumbUrl": base + "/files/demo-clip.png", "ThumbName": "demo-clip.png",
                     "FileName": "demo-clip.mov", "Width": "160", "Height": "120",
                     "FileSize": "%.2fK" % (v_size / 1024.0), "Duration": str(v_ms // 1000),
                     "FileUrl": base + "/files/demo-clip.mov", "fileMd5": v_md5, "LocalVideoOutPath": ""}
        code = "int review(int day) {\n  return day == 4 ? 1030 : 0;\n}"
        kinds = [
            (1, "早上好，今天的需求评审改到十点半了", ""),
            (1, '好的 [obj type="emoticon" value="[微笑]" width=zx height=0]', ""),
            (3, '[obj type="image" value="%s/files/review-board.png" width=320 height=320]' % base, ""),
            (5, "[文件]", json.dumps(file_ext, ensure_ascii=False)),
            (64, code, json.dumps({"Code": code})),
            (667, "[链接]", json.dumps(link, ensure_ascii=False)),
            (666, "[聊天记录]", json.dumps(self.record_card("aurora", "design-review"), ensure_ascii=False)),
            (32, "[视频]", json.dumps(video_ext, ensure_ascii=False)),
        ]
        out = []
        for i, (kind, content, ext) in enumerate(kinds, start=1):
            out.append({"id": i, "type": kind, "msgid": "demo-fav-%d" % i,
                        "xmppid": "lin.xiaoyu@" + d, "mFrom": "lin.xiaoyu@" + d, "name": lin,
                        "headsrc": self.avatar(base, "lin.xiaoyu"),
                        "lastUpdateTime": self.start_ms - i * 86400000, "content": content,
                        "extendInfo": ext, "platform": 3, "conversationType": 0,
                        "collectionDate": self.start_ms - i * 3600000})
        return out

    def sticker_packs(self, base):
        """The sticker packs the demo server offers, with their archives' addresses."""
        return [dict(p, file=base + "/files/" + p["file"], thumb=base + "/files/" + p["thumb"])
                for p in self.stickers]

    def _build_messages(self):
        """Every message of the data set with its time, oldest first."""
        me = self.data["user"]["username"]
        self.single = []   # (t, peer, sender, text, read)
        self.group = []    # (t, group id, sender, text)
        self.group_read = {}  # group id -> time up to which the demo user has read
        for conv in self.data["conversations"]:
            msgs = conv["messages"]
            first = self.start_ms - conv["minutesAgo"] * 60000 - (len(msgs) - 1) * 40000
            unread = int(conv.get("unread", 0))
            received = [i for i, (who, _) in enumerate(msgs) if who != me]
            unread_ids = set(received[len(received) - unread:]) if unread else set()
            for i, (who, text) in enumerate(msgs):
                t = first + i * 40000
                if "group" in conv:
                    self.group.append((t, conv["group"], who, text))
                else:
                    self.single.append((t, conv["with"], who, text, i not in unread_ids))
            if "group" in conv:
                times = [first + i * 40000 for i in range(len(msgs))]
                cut = len(msgs) - unread
                self.group_read[conv["group"]] = times[cut - 1] if cut > 0 else first - 1
        self.single.sort(key=lambda m: m[0])
        self.group.sort(key=lambda m: m[0])

    def avatar(self, base, name):
        return base + "/files/avatar_%s.png" % name

    def _avatar_file(self, name):
        # A group id from the client is a plain name here, never a path.
        return os.path.join(self.files_dir, "download", "avatar_%s.png" % os.path.basename(name))

    @staticmethod
    def _icon_name(entry, hover):
        return "plugin_%s%s.png" % (entry["appcode"], "_on" if hover else "")

    # ---- replies ----

    def group_plugins(self, req, base):
        """The plug-ins of a group (asked for by its id without the domain),
        with the icons of both states served from the files."""
        gid = str(req.get("muc_name") or "")
        out = []
        for e in self.plugins.get(gid, []):
            data = {"iconurl": base + "/files/" + self._icon_name(e, False),
                    "iconhoverurl": base + "/files/" + self._icon_name(e, True),
                    "icontip": e["icontip"], "eventurl": base + "/plugin/%s?group=%s" % (e["appcode"], gid),
                    "icontype": e["icontype"], "webshow": bool(e.get("webshow", False))}
            out.append({"muc_name": gid, "appcode": e["appcode"], "plugin_data": data})
        return out

    def workbench(self, base):
        """The workbench's groups: each entry opens the peer's app page, with its icon from
        the files; the code "touping" is the server's casting entry (the client's own icon)."""
        out = []
        for g in self.data.get("workbench", []):
            members = []
            for m in g.get("members", []):
                if m["code"] == "touping":
                    members.append({"memberName": m["name"], "memberAction": "touping",
                                    "memberId": 900 + len(members), "memberIcon": "touping"})
                else:
                    members.append({"memberName": m["name"], "memberAction": base + "/apps/" + m["code"],
                                    "memberId": g["groupId"] * 100 + len(members),
                                    "memberIcon": base + "/files/wb_%s.png" % m["code"]})
            out.append({"groupName": g["groupName"], "groupId": g["groupId"],
                        "groupIcon": base + "/files/wbg_%d.png" % g["groupId"], "members": members})
        return out

    def workbench_v2_entries(self, base):
        """Every entry of the groups after the common one, by id, in order: icons from the
        files, each opening the peer's app page; one with a "badge" count has its own badge
        address (/badge/<code>), the others none."""
        out = []
        for g in self.data.get("workbenchV2", {}).get("groups", []):
            for i, e in enumerate(g.get("entries", [])):
                link = base + "/apps/" + e["code"]
                out.append({"id": g["id"] * 100 + i, "entranceName": e["name"],
                            "categoryId": g["id"], "category": g["category"], "categorySort": 0,
                            "defaultActiveFlag": False, "sortNum": i + 1, "categorySite": g["id"],
                            "showIcon": base + "/files/wb2_%s.png" % e["code"],
                            "linkUrl": link, "newLinkUrl": link,
                            "redDotUrl": base + "/badge/" + e["code"] if "badge" in e else "",
                            "status": True, "controlRangeFlag": False, "whiteList": [],
                            "extent": e["code"]})
        return out

    def mine_entries(self, base):
        """The Me page's entries of the data set, in order: each opens the peer's app page and
        shows its icon from the files."""
        return [{"id": i + 1, "entranceName": e["name"], "sortNum": i + 1,
                 "showIcon": base + "/files/mine_%s.png" % e["code"],
                 "linkUrl": base + "/apps/" + e["code"], "status": True}
                for i, e in enumerate(self.data.get("mine", []))]

    def workbench_v2(self, base):
        """The mobile workbench's groups: the common group first (categorySort 1; the entries
        last saved, else the data set's "common" codes), then the data set's groups."""
        spec = self.data.get("workbenchV2", {})
        entries = self.workbench_v2_entries(base)
        if self.common_ids is not None:
            by_id = {e["id"]: e for e in entries}
            common = [by_id[i] for i in self.common_ids if i in by_id]
        else:
            by_code = {e["extent"]: e for e in entries}
            common = [by_code[c] for c in spec.get("common", []) if c in by_code]
        groups = [{"id": 1, "category": "常用", "categorySort": 1, "children": common}]
        for g in spec.get("groups", []):
            groups.append({"id": g["id"], "category": g["category"], "categorySort": 0,
                           "children": [e for e in entries if e["categoryId"] == g["id"]]})
        return groups

    def badge_count(self, code):
        for g in self.data.get("workbenchV2", {}).get("groups", []):
            for e in g.get("entries", []):
                if e["code"] == code and "badge" in e:
                    return e["badge"]
        return None

    def calendar_entries(self, now):
        """The calendar's entries ({"start" ms, "title", "place", "minutes"}), counted
        from `now`, so two always start a few minutes ahead; by start time."""
        out = []
        for e in self.data.get("calendar", {}).get("entries", []):
            start = now + e["minutesAhead"] * 60000 if "minutesAhead" in e else now - e["minutesAgo"] * 60000
            out.append({"start": start, "title": e.get("title", ""), "place": e.get("place", ""),
                        "minutes": int(e.get("minutes", 30))})
        return sorted(out, key=lambda e: e["start"])

    def calendar_times(self):
        """Start times of the calendar entries (decimal milliseconds), counted
        from the moment of the request, as the calendar page shows them."""
        return [str(e["start"]) for e in self.calendar_entries(int(time.time() * 1000))]

    def page(self, path, rec):
        """A demo page or one of its calls (demo_pages.py), or None."""
        try:
            body = json.loads(rec.get("body") or "null")
        except ValueError:
            body = None
        voter = (rec.get("qckey") or {}).get("u") or (rec.get("query") or {}).get("u") or \
            self.data["user"]["username"]
        return self.pages.route(path, rec, body, str(voter))

    def single_history(self, after, num, base=""):
        me = self.data["user"]["username"]
        d = self.domain
        page = []
        for t, peer, who, text, read in self.single:
            if t <= after:
                continue
            frm, to = (me, peer) if who == me else (peer, me)
            kind, content, ext = self._body(text, base)
            body = {"msgType": kind, "id": "demo-%d" % t, "content": content}
            if ext:
                body["extendInfo"] = ext
            page.append({
                "from": frm, "from_host": d, "to": to, "to_host": d, "t": t,
                "message": {"client_ver": "1", "msec_times": str(t), "from": frm + "@" + d + "/pc",
                            "to": to + "@" + d, "client_type": "ClientTypeMac", "type": "chat"},
                "body": body,
                "read_flag": 3 if (read or who == me) else 0})
        return page[:num]

    def group_history(self, after, num, base=""):
        d = self.domain
        page = []
        for t, gid, who, text in self.group:
            if t <= after:
                continue
            kind, content, ext = self._body(text, base)
            body = {"msgType": kind, "id": "demo-g%d" % t, "content": content}
            if ext:
                body["extendInfo"] = ext
            page.append({
                "nick": who, "t": t / 1.0, "host": d, "muc": gid,
                "time": {"stime": str(t)},
                "message": {"msec_times": str(t), "from": gid + "@conference." + d + "/" + who,
                            "to": gid + "@conference." + d, "realfrom": who + "@" + d,
                            "type": "groupchat", "sendjid": who + "@" + d,
                            "client_type": "ClientTypeMac"},
                "body": body})
        return page[:num]

    def single_before(self, peer, before, num, base=""):
        """The pull-down page of a single chat: its messages before `before`
        (0: the latest), newest first; none for a peer the data set has no
        conversation with."""
        page = [m for m in self.single_history(0, len(self.single), base)
                if peer in (m["from"], m["to"]) and (before <= 0 or m["t"] < before)]
        return list(reversed(page))[:max(num, 0)]

    def group_before(self, gid, before, num, base=""):
        """The pull-down page of a group: its messages before `before` (0: the
        latest), newest first; a group the data set was not seeded with (one
        the client created) has none."""
        page = [m for m in self.group_history(0, len(self.group), base)
                if m["muc"] == gid and (before <= 0 or m["t"] < before)]
        return list(reversed(page))[:max(num, 0)]

    def read_marks(self):
        return [{"muc_name": gid, "domain": "conference." + self.domain, "date": str(t)}
                for gid, t in self.group_read.items()]

    def user_config(self, version):
        d = self.domain
        stuck = self.data["stuck"]
        muted = self.data["muted"]
        return {"version": version + 1, "clientConfigInfos": [
            {"key": "kStickJidDic", "infos": [
                {"subkey": "%s@%s<>%s@%s" % (stuck, d, stuck, d),
                 "configinfo": "{\"topType\":\"1\",\"chatType\":\"0\"}", "isdel": 0}]},
            {"key": "kNoticeStickJidDic", "infos": [
                {"subkey": "%s@conference.%s" % (muted, d), "configinfo": "1", "isdel": 0}]},
            self.star_contacts(), self.favourite_stickers()]}

    # The stickers the demo user has kept (the emoticon panel's heart tab): file name -> one of
    # the drawn stickers of the client's "新表情" set (peers/demo/draw_emoticons.py).
    FAVOURITE_STICKERS = (("fav_go", "b01"), ("fav_got_it", "b02"), ("fav_good_night", "b03"))

    def _favourite_sticker_files(self, folder):
        here = os.path.dirname(os.path.abspath(__file__))
        drawn = os.path.join(here, "..", "..", "chat", "res", "assets", "emotion", "big_emotions",
                             "NewBelmoIP")
        for name, picture in self.FAVOURITE_STICKERS:
            with open(os.path.join(drawn, picture + ".png"), "rb") as f, \
                    open(os.path.join(folder, name + ".png"), "wb") as out:
                out.write(f.read())

    def favourite_stickers(self):
        """The kept stickers, as the client stores them: the picture's file name without its
        extension, and its address (relative: the client puts the file server before it)."""
        return {"key": "kCollectionCacheKey", "infos": [
            {"subkey": name, "configinfo": "/files/%s.png" % name, "isdel": 0}
            for name, _ in self.FAVOURITE_STICKERS]}

    # The colleagues the demo user has star-marked (the contact panel's star list).
    STARRED = ("chen.hao", "wang.fang", "zhang.wei")

    def star_contacts(self):
        return {"key": "kStarContact", "infos": [
            {"subkey": "%s@%s" % (name, self.domain), "configinfo": "1", "isdel": 0}
            for name in self.STARRED if name in self.people]}

    def org_users(self, version):
        users = []
        for name, p in self.people.items():
            users.append({"U": name, "N": p["name"], "D": p["dept"], "pinyin": name,
                          "sex": int(p.get("gender", "1")), "uType": "U",
                          "email": name + "@zorvi.example", "S": "", "hire_flag": 1,
                          "visibleFlag": True})
        return {"update": users, "delete": [], "version": max(version, 0) + 1,
                # The demo user sees the organisation structure.
                "invisible": True}

    def vcards(self, body, base):
        out = []
        for entry in body if isinstance(body, list) else []:
            dom = entry.get("domain") if isinstance(entry, dict) else None
            users = []
            for u in (entry.get("users") or []) if isinstance(entry, dict) else []:
                p = self.people.get(u.get("user")) if isinstance(u, dict) else None
                if p is None or dom != self.domain:
                    continue
                users.append({"username": p["username"], "webname": p["name"],
                              "nickname": p["name"], "imageurl": self.avatar(base, p["username"]),
                              "gender": p.get("gender", "1"), "mood": self.moods.get(p["username"], ""),
                              "V": "1", "type": "U"})
            out.append({"domain": dom, "users": users})
        return out

    def record_moods(self, rec, body):
        """Keeps the signatures of a profile change ([{"user", "mood", "domain"}]) when every one
        is the session's own user's (the q_ckey cookie, checked against the IM peer's session
        keys) and within the length a profile keeps; answers the refusal's error, else None (the
        generic peer's answer follows)."""
        caller = rec.get("session")
        changes = [c for c in body if isinstance(c, dict) and isinstance(c.get("mood"), str)] \
            if isinstance(body, list) else []
        if not changes:
            return None
        if caller is None:
            return im_rest_routes.envelope(None, False, 401, "no session")
        for c in changes:
            if c.get("user") != caller or c.get("user") not in self.people or \
                    c.get("domain") != self.domain:
                return im_rest_routes.envelope(None, False, 403, "a signature is set by its own user only")
        refused = im_rest_routes.profile_refusal(changes)
        if refused:
            return im_rest_routes.envelope(None, False, 400, refused)
        for c in changes:
            self.moods[c["user"]] = c["mood"]
        self.kept.put("moods", self.moods)
        return None

    def group_row(self, gid, base):
        g = self.groups[gid] if gid in self.groups else self.joinable[gid]
        pic = g["pic"] if "pic" in g else self.avatar(base, gid)
        return {"MN": gid + "@conference." + self.domain, "SN": g["name"], "MD": g["intro"],
                "MT": g["topic"], "MP": pic, "VS": "1",
                "UT": str(g.get("created", self.start_ms - 86400000))}

    def my_groups(self, body):
        """The demo user's groups, filtered by the name asked for."""
        wanted = (body.get("showName") or "") if isinstance(body, dict) else ""
        me = self.data["user"]["username"]
        # A group the client created counts from its creation, the seeded ones from the start.
        return [{"mucName": gid + "@conference." + self.domain, "showName": g["name"],
                 "mucPic": "", "content": g.get("intro", ""), "time": g.get("created", self.start_ms)}
                for gid, g in self.groups.items()
                if me in g.get("members", []) and wanted in g["name"]]

    def muc_vcards(self, body, base):
        out = []
        for entry in body if isinstance(body, list) else []:
            if not isinstance(entry, dict):
                continue
            mucs = []
            for m in entry.get("mucs") or []:
                name = (m.get("muc_name") or "") if isinstance(m, dict) else ""
                gid = name.split("@", 1)[0]
                if gid in self.groups or gid in self.joinable:
                    mucs.append(self.group_row(gid, base))
            out.append({"domain": entry.get("domain"), "mucs": mucs})
        return out

    def increment_mucs(self):
        return [{"M": gid, "D": "conference." + self.domain,
                 "T": str(g.get("created", self.start_ms - 86400000)), "F": "1"}
                for gid, g in self.groups.items()]

    def record_cards(self, body):
        """A group card written by the client: kept whole, so a group the client
        created is known by its name from then on."""
        me = self.data["user"]["username"]
        out = []
        for c in body if isinstance(body, list) else []:
            if not isinstance(c, dict) or not c.get("muc_name"):
                continue
            gid = c["muc_name"].split("@", 1)[0]
            g = self.groups.setdefault(gid, {"id": gid, "members": [me], "owner": me,
                                             "created": int(time.time() * 1000)})
            g.update({"name": c.get("nick") or "", "topic": c.get("title") or "",
                      "intro": c.get("desc") or ""})
            if c.get("pic"):
                g["pic"] = c["pic"]
            elif not g.get("pic"):
                # No picture of its own: the group's drawn avatar, which the demo serves.
                g.pop("pic", None)
                if not os.path.exists(self._avatar_file(gid)):
                    _png(self._avatar_file(gid), gid)
            self.written_groups.add(gid)
            out.append({"muc_name": c["muc_name"], "version": "2", "show_name": g["name"],
                        "muc_title": g["topic"], "muc_desc": g["intro"],
                        "update_time": str(self.start_ms)})
        self.kept.put("groups", {gid: self.groups[gid] for gid in self.written_groups})
        return out

    def muc_users(self, body):
        gid = (body or {}).get("muc_id") if isinstance(body, dict) else None
        g = self.groups.get(gid)
        if g is None:
            return None
        # The IM server's members win: those invited over IM are in the list.
        members = self.register().get("%s@conference.%s" % (gid, self.domain))
        if isinstance(members, list):
            g["members"] = [m.partition("@")[0] for m in members if isinstance(m, str) and m]
        return {"muc_id": gid, "muc_domain": "conference." + self.domain,
                "users": [{"user": u, "host": self.domain, "role": self.role_of(g, u)}
                          for u in g["members"]]}

    @staticmethod
    def role_of(g, u):
        if u == g["owner"]:
            return "owner"
        return "admin" if u in g.get("admins", []) else "member"

    def member_roles(self, req):
        """The role names of a group's owner and administrators."""
        gid = (req.get("groupid") or "") if isinstance(req, dict) else ""
        g = self.groups.get(gid.split("@", 1)[0])
        if g is None:
            return []
        names = {c["username"]: c["name"] for c in self.data["colleagues"]}
        names[self.data["user"]["username"]] = self.data["user"]["name"]
        out = []
        for u in g["members"]:
            role = self.role_of(g, u)
            if role != "member":
                out.append({"zorviId": u, "zorviName": names.get(u, u),
                            "roleName": "群主" if role == "owner" else "管理员", "leaveInfo": ""})
        return out

    def search(self, req, base):
        """The server search: colleagues (kind 1) and groups (kind 6) whose
        name or account holds the key; kind 63 asks for both. A section says
        whether more follow its page."""
        key = str(req.get("key") or "").lower()
        try:
            action = int(req.get("action") or 63)
            start = int(req.get("start") or 0)
            length = int(req.get("length") or 20)
        except ValueError:
            return []
        if not key:
            return []
        sections = []
        if action in (1, 63):
            hits = [p for p in self.people.values()
                    if key in p["username"].lower() or key in p["name"].lower()]
            hits.sort(key=lambda p: p["username"])
            page = hits[start:start + length]
            sections.append({"defaultportrait": "", "groupId": "Q01", "groupLabel": "联系人",
                             "groupPriority": 1, "hasMore": start + length < len(hits),
                             "resultType": 1, "todoType": 0,
                             "info": [{"name": p["name"], "zorviname": p["username"],
                                       "uri": p["username"] + "@" + self.domain,
                                       "content": p["dept"], "pinyin": p["username"],
                                       "icon": self.avatar(base, p["username"])} for p in page]})
        if action in (2, 4, 6, 63):
            hits = []
            for gid, g in sorted(self.groups.items()):
                members = [self.people[m]["name"] for m in g["members"]
                           if m in self.people and (key in m.lower() or
                                                    key in self.people[m]["name"].lower())]
                if key in g["name"].lower() or key in gid.lower() or members:
                    hits.append((gid, g, members))
            page = hits[start:start + length]
            sections.append({"defaultportrait": "", "groupId": "Q02", "groupLabel": "群组",
                             "groupPriority": 2, "hasMore": start + length < len(hits),
                             "resultType": 6, "todoType": 0,
                             "info": [{"label": g["name"], "uri": gid, "hit": members,
                                       "icon": self.avatar(base, gid)} for gid, g, members in page]})
        return sections

    # The heads of the departments: a person's supervisor is the head of the
    # nearest department on the person's path that is not the person; the one at
    # the top has none.
    DEPARTMENT_HEADS = {"/Zorvi": "lin.xiaoyu", "/Zorvi/产品部": "lin.xiaoyu",
                        "/Zorvi/研发部": "zhang.wei", "/Zorvi/研发部/客户端": "chen.hao",
                        "/Zorvi/研发部/服务端": "zhang.wei", "/Zorvi/设计部": "wang.fang",
                        "/Zorvi/市场部": "zhou.min", "/Zorvi/人力资源部": "li.na",
                        "/Zorvi/财务部": "zhao.jing", "/Zorvi/运维部": "sun.qiang",
                        "/Zorvi/销售部": "ma.chao"}

    def ops_record(self, req):
        """The ops service's record of a person: employee number, supervisor
        (name and IM id) and e-mail; None for someone unknown."""
        name = str(req.get("zorvi_id") or "")
        person = self.people.get(name)
        if person is None:
            return None
        leader = None
        path = person["dept"]
        while path:
            head = self.DEPARTMENT_HEADS.get(path)
            if head and head != name and head in self.people:
                leader = head
                break
            path = path.rsplit("/", 1)[0]
        # The organisation's extra people are numbered after the data set's own.
        extra = demo_org.user_names()
        base = sorted(n for n in self.people if n not in extra)
        order = base.index(name) if name in base else len(base) + sorted(extra).index(name)
        return {"sn": "ZV%04d" % (1001 + order),
                "leader": self.people[leader]["name"] if leader else "",
                "zorvi_id": leader or "", "email": name + "@zorvi.example"}

    def route(self, path, rec, base, envelope, js):
        try:
            body = json.loads(rec.get("body") or "null")
        except ValueError:
            body = None
        req = body if isinstance(body, dict) else {}
        q = rec.get("query") or {}

        def num(v, default=0.0):
            try:
                return float(v)
            except (TypeError, ValueError):
                return default

        if path == "/package/newapi/configuration/getClientconfigJsonNew.belmo":
            # The demo user keeps the full log after the synchronisation, so
            # what the home does stays readable in the demo's output.
            return js(envelope({"calendarUrl": base + "/calendar", "todoListUrl": base + "/todo",
                                "todoCreateUrl": base + "/todo/create",
                                "mobileApproveListUrl": base + "/todo/approve",
                                "mobileTodoProjectUrl": base + "/todo/project",
                                "notepadListUrl": base + "/todo/notepad",
                                "useRnAccessCode": False,
                                "error_report": {"server_macos": base + "/report",
                                                 "default_config": {"sampling_rate": 0.5},
                                                 "vipusers": [{"username": self.data["user"]["username"],
                                                               "log_level": 0}]}}))
        if path == "/search":
            return js(envelope(self.search(req, base)))
        if path == "/package/newapi/nck/preCheck.belmo":
            user = q.get("u") or q.get("username") or ""
            if user in self.forbidden:
                return js(envelope({"forbidden": True, "clear": False, "reason": "该账号已被禁止登录"}))
            return js(envelope({"forbidden": False, "clear": False, "reason": ""}))
        if path == "/zvapi/gethistory.belmo":
            return js(envelope(self.single_history(num(req.get("time")), int(num(req.get("num"), 1000)), base)))
        if path == "/zvapi/getmuchistory.belmo":
            return js(envelope(self.group_history(num(req.get("time")), int(num(req.get("num"), 1000)), base)))
        if path in im_rest_routes.SINGLE_PULLS:
            return js(envelope(self.single_before(str(req.get("to") or ""), num(req.get("time")),
                                                  int(num(req.get("num"), 20)), base)))
        if path in im_rest_routes.GROUP_PULLS:
            return js(envelope(self.group_before(str(req.get("muc") or ""), num(req.get("time")),
                                                 int(num(req.get("num"), 20)), base)))
        if path == "/zvapi/getreadflag.belmo":
            return js(envelope([]))
        if path == "/zvapi/get_muc_readmark1.belmo":
            return js(envelope(self.read_marks()))
        if path == "/package/newapi/configuration/getincreclientconfig.belmo":
            return js(envelope(self.user_config(int(num(req.get("version"))))))
        if path == "/package/newapi/update/getUpdateUsers.belmo":
            return js(envelope(self.org_users(int(num(req.get("version"))))))
        if path == "/package/newapi/domain/get_vcard_info.belmo":
            return js(envelope(self.vcards(body, base)))
        if path == "/package/newapi/profile/set_profile.belmo":
            refused = self.record_moods(rec, body)
            if refused is not None:
                return js(refused)
        if path == "/package/newapi/muc/get_muc_vcard.belmo":
            return js(envelope(self.muc_vcards(body, base)))
        if path == "/package/newapi/muc/get_muc_users.belmo":
            users = self.muc_users(body)
            return js(envelope(users)) if users else js(envelope(None, False, 404, "no such group"))
        if path == "/package/newapi/muc/get_increment_mucs.belmo":
            return js(envelope(self.increment_mucs()))
        if path == "/package/newapi/muc/get_user_increment_muc_vcard.belmo":
            return js(envelope([self.group_row(gid, base) for gid in self.groups]))
        if path == "/package/newapi/muc_plugin/get_muc_plugins_new.belmo":
            return js(envelope(self.group_plugins(req, base)))
        if path == "/package/newapi/mucmanage/search.belmo":
            return js(envelope(self.my_groups(body)))
        if path == "/package/newapi/muc/muc_member_role.belmo":
            return js(envelope(self.member_roles(req)))
        if path == "/package/newapi/muc/set_muc_vcard.belmo":
            return js(envelope(self.record_cards(body)))
        if path == "/package/newapi/calendar/get_calendar_eventings.belmo" and "calendar" in self.data:
            return js(envelope(self.calendar_times()))
        if path == "/found/config.belmo" and "workbench" in self.data:
            return js(envelope(self.workbench(base)))
        if path == "/package/newapi/workplatform/workbench/get_configs.belmo" \
                and "workbenchV2" in self.data:
            return js(envelope(self.workbench_v2(base)))
        if path == "/package/newapi/workplatform/mine/get_configs.belmo" and "mine" in self.data:
            return js(envelope(self.mine_entries(base)))
        if path == "/package/newapi/workplatform/workbench/change_favourite_config.belmo" \
                and "workbenchV2" in self.data:
            ids = req.get("workbenchEntryIds")
            if not isinstance(ids, list) or not all(isinstance(i, int) and not isinstance(i, bool) for i in ids):
                return js(envelope(None, False, 400, "workbenchEntryIds must be a list of ids"))
            self.common_ids = list(ids)
            self.kept.put("common_ids", self.common_ids)
            return js(envelope(None))
        if path.startswith("/badge/") and self.badge_count(path[len("/badge/"):]) is not None:
            return js({"errcode": 0, "data": {"count": self.badge_count(path[len("/badge/"):])}})
        if path == "/package/newapi/workplatform/daily_todo/all_num/get.belmo" and "todo" in self.data:
            return js(envelope(self.pages.counts()))
        if path in self.link_pages:
            # A shared link's page, as a browser opens it.
            title = html.escape(self.link_pages[path])
            return (200, "<!doctype html><meta charset=\"utf-8\"><title>%s</title><h1>%s</h1>"
                    "<p>Zorvi demo: %s</p>" % (title, title, html.escape(path)),
                    "text/html; charset=utf-8")
        if path == "/leader":
            ops = self.ops_record(req)
            return js(envelope(ops)) if ops else js(envelope(None, False, 404, "no such person"))
        return None
