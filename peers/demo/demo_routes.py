"""The demo data set behind the REST peer (chat_rest_server.py --demo FILE).

One data set (demo_data.json) for both peers: the demo user, colleagues with
departments and avatars, groups and conversations, one stuck on top, one
muted. This module answers the calls of the login and the synchronisation
from it: the permission check, the organisation, the groups and their
cards, the user cards, the history of the conversations with their read
marks, the user configuration, a group's plug-ins (title bar and tool row,
with their icons), the to-do counts and the calendar's start times. Times are
relative to the peer's start, so the conversations look recent whenever the
demo runs; the calendar counts from each request, so one entry always starts
a few minutes ahead.
"""

import json
import math
import os
import struct
import time
import zlib

import demo_org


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


class Demo:
    def __init__(self, path, files_dir):
        with open(path, "r", encoding="utf-8") as f:
            self.data = json.load(f)
        self.domain = self.data["domain"]
        self.start_ms = int(time.time() * 1000)
        self.people = {self.data["user"]["username"]: self.data["user"]}
        for c in self.data["colleagues"] + demo_org.more_colleagues():
            self.people.setdefault(c["username"], c)
        self.groups = {g["id"]: g for g in self.data["groups"]}
        os.makedirs(os.path.join(files_dir, "download"), exist_ok=True)
        for name in list(self.people) + list(self.groups):
            _png(os.path.join(files_dir, "download", "avatar_%s.png" % name), name)
        self.plugins = self.data.get("groupPlugins", {})
        for entries in self.plugins.values():
            for e in entries:
                for hover in (False, True):
                    _plugin_icon(os.path.join(files_dir, "download", self._icon_name(e, hover)),
                                 e.get("colour", "#4A90E2"), hover)
        self.forbidden = set(self.data.get("forbidden", []))
        self._build_messages()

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
        self.single.sort()
        self.group.sort()

    def avatar(self, base, name):
        return base + "/files/avatar_%s.png" % name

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

    def calendar_times(self):
        """Start times of the calendar entries (decimal milliseconds), counted
        from the moment of the request, so one always lies a few minutes ahead."""
        now = int(time.time() * 1000)
        cal = self.data.get("calendar", {})
        times = [now + m * 60000 for m in cal.get("minutesAhead", [])]
        times += [now - m * 60000 for m in cal.get("minutesAgo", [])]
        return [str(t) for t in sorted(times)]

    def single_history(self, after, num):
        me = self.data["user"]["username"]
        d = self.domain
        page = []
        for t, peer, who, text, read in self.single:
            if t <= after:
                continue
            frm, to = (me, peer) if who == me else (peer, me)
            page.append({
                "from": frm, "from_host": d, "to": to, "to_host": d, "t": t,
                "message": {"client_ver": "1", "msec_times": str(t), "from": frm + "@" + d + "/pc",
                            "to": to + "@" + d, "client_type": "ClientTypeMac", "type": "chat"},
                "body": {"msgType": "1", "id": "demo-%d" % t, "content": text},
                "read_flag": 3 if (read or who == me) else 0})
        return page[:num]

    def group_history(self, after, num):
        d = self.domain
        page = []
        for t, gid, who, text in self.group:
            if t <= after:
                continue
            page.append({
                "nick": who, "t": t / 1.0, "host": d, "muc": gid,
                "time": {"stime": str(t)},
                "message": {"msec_times": str(t), "from": gid + "@conference." + d + "/" + who,
                            "to": gid + "@conference." + d, "realfrom": who + "@" + d,
                            "type": "groupchat", "sendjid": who + "@" + d,
                            "client_type": "ClientTypeMac"},
                "body": {"msgType": "1", "id": "demo-g%d" % t, "content": text}})
        return page[:num]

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
            self.star_contacts()]}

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
                              "gender": p.get("gender", "1"), "mood": "", "V": "1", "type": "U"})
            out.append({"domain": dom, "users": users})
        return out

    def group_row(self, gid, base):
        g = self.groups[gid]
        return {"MN": gid + "@conference." + self.domain, "SN": g["name"], "MD": g["intro"],
                "MT": g["topic"], "MP": self.avatar(base, gid), "VS": "1",
                "UT": str(self.start_ms - 86400000)}

    def my_groups(self, body):
        """The demo user's groups, filtered by the name asked for."""
        wanted = (body.get("showName") or "") if isinstance(body, dict) else ""
        me = self.data["user"]["username"]
        return [{"mucName": gid + "@conference." + self.domain, "showName": g["name"],
                 "mucPic": "", "content": g.get("intro", ""), "time": self.start_ms}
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
                if gid in self.groups:
                    mucs.append(self.group_row(gid, base))
            out.append({"domain": entry.get("domain"), "mucs": mucs})
        return out

    def increment_mucs(self):
        return [{"M": gid, "D": "conference." + self.domain, "T": str(self.start_ms - 86400000),
                 "F": "1"} for gid in self.groups]

    def muc_users(self, body):
        gid = (body or {}).get("muc_id") if isinstance(body, dict) else None
        g = self.groups.get(gid)
        if g is None:
            return None
        return {"muc_id": gid, "muc_domain": "conference." + self.domain,
                "users": [{"user": u, "host": self.domain,
                           "role": "owner" if u == g["owner"] else "member"} for u in g["members"]]}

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
    # the top has none but himself.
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
        leader = name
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
        return {"sn": "ZV%04d" % (1001 + order), "leader": self.people[leader]["name"],
                "zorvi_id": leader, "email": name + "@zorvi.example"}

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
            return js(envelope(self.single_history(num(req.get("time")), int(num(req.get("num"), 1000)))))
        if path == "/zvapi/getmuchistory.belmo":
            return js(envelope(self.group_history(num(req.get("time")), int(num(req.get("num"), 1000)))))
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
        if path == "/package/newapi/calendar/get_calendar_eventings.belmo" and "calendar" in self.data:
            return js(envelope(self.calendar_times()))
        if path == "/package/newapi/workplatform/daily_todo/all_num/get.belmo" and "todo" in self.data:
            return js(envelope(self.data["todo"]))
        if path == "/leader":
            ops = self.ops_record(req)
            return js(envelope(ops)) if ops else js(envelope(None, False, 404, "no such person"))
        return None
