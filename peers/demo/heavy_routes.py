"""The heavy user behind the REST peer (chat_rest_server.py --heavy SCALE).

The server side of the benchmarks' heavy user (bench/chat_store/heavy_user.*):
"heavy@zorvi.bench" with 3,000 conversations (a fifth of them groups) and an
organisation of 100,000 users at scale 1, every count shrunk by SCALE as the
client-side generator shrinks its own. The ids follow that generator's
scheme (users u000000.., groups g0000.., the single chats' peers), so what
the peer answers lands on the rows the heavy user's database already holds.

Nothing is stored: the data grows from the scale and a seed when the peer
starts. What a synchronisation finds waiting:
  - `offline` new messages (10,000 at scale 1), newer than anything in the
    database, spread over the conversations (three in five in single chats);
  - read flags for the user's own new single-chat messages, and a read mark
    per group;
  - every group with its card, the user configuration (stuck, muted and
    starred conversations, version 1) and the organisation (version 1).
Each incremental call answers only what is newer than the version or time
it is asked for, so a second synchronisation finds next to nothing.
"""

import json
import math
import time

SURNAMES = ["王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周",
            "徐", "孙", "马", "朱", "胡", "郭", "何", "高", "林", "罗"]
GIVEN = ["伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋",
         "勇", "艳", "杰", "涛", "明", "超", "秀", "霞", "平", "刚"]
DEPTS = ["研发中心", "产品部", "市场部", "销售部", "财务部", "人力资源部", "运营部", "客服中心"]
WORDS = ["会议", "项目", "进度", "明天", "发布", "版本", "测试", "修复", "需求", "设计",
         "review", "build", "deploy", "merge", "ticket", "ok", "thanks", "done"]


def scaled(scale, full, least):
    """The client-side generator's rounding (half away from zero)."""
    return max(least, int(math.floor(full * scale + 0.5)))


def mix(x):
    """splitmix64, so the spread is the same on every run."""
    x = (x + 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF
    x = ((x ^ (x >> 30)) * 0xBF58476D1CE4E5B9) & 0xFFFFFFFFFFFFFFFF
    x = ((x ^ (x >> 27)) * 0x94D049BB133111EB) & 0xFFFFFFFFFFFFFFFF
    return x ^ (x >> 31)


class Heavy:
    def __init__(self, scale, seed=20261215, now_ms=None):
        if not scale > 0:
            raise ValueError("scale must be positive")
        self.scale = scale
        self.seed = seed
        self.user = "heavy"
        self.domain = "zorvi.bench"
        self.me = self.user + "@" + self.domain
        self.sessions = scaled(scale, 3000, 20)
        self.group_count = max(2, self.sessions // 5)
        self.users = max(scaled(scale, 100000, 200), self.sessions)
        self.offline = scaled(scale, 10000, 50)
        self.start_ms = int(time.time() * 1000) if now_ms is None else now_ms
        self.groups = ["g%04d" % j for j in range(self.group_count)]
        singles = self.sessions - self.group_count
        self.singles = ["u%06d" % ((i * 7 + 1) % self.users) for i in range(singles)]
        self._build_offline()

    def _build_offline(self):
        """The new messages, oldest first, one a second up to a minute ago."""
        self.single = []  # (t, peer, mine)
        self.group = []   # (t, group id, sender)
        first = self.start_ms - 60000 - self.offline * 1000
        for i in range(self.offline):
            t = first + i * 1000
            h = mix(self.seed ^ mix(i))
            if h % 5 < 3 and self.singles:
                self.single.append((t, self.singles[(h >> 8) % len(self.singles)], (h >> 40) % 3 == 0))
            else:
                gid = self.groups[(h >> 8) % len(self.groups)]
                self.group.append((t, gid, "u%06d" % ((h >> 24) % self.users)))
        self.read_marks_at = {}
        for t, gid, _ in self.group:
            self.read_marks_at[gid] = t
        # The user has read half of the groups up to their newest message.
        for k, gid in enumerate(sorted(self.read_marks_at)):
            if k % 2:
                del self.read_marks_at[gid]

    def name_of(self, i):
        return SURNAMES[i % len(SURNAMES)] + GIVEN[(i // len(SURNAMES)) % len(GIVEN)] + str(i % 97)

    # ---- replies ----

    def single_history(self, after, num):
        d = self.domain
        page = []
        for t, peer, mine in self.single:
            if t <= after:
                continue
            frm, to = (self.user, peer) if mine else (peer, self.user)
            page.append({
                "from": frm, "from_host": d, "to": to, "to_host": d, "t": t,
                "message": {"client_ver": "1", "msec_times": str(t), "from": frm + "@" + d + "/pc",
                            "to": to + "@" + d, "client_type": "ClientTypeMac", "type": "chat"},
                "body": {"msgType": "1", "id": "hv-%d" % t, "content": self.text(t)},
                "read_flag": 3 if mine else 0})
            if len(page) >= num:
                break
        return page

    def group_history(self, after, num):
        d = self.domain
        page = []
        for t, gid, who in self.group:
            if t <= after:
                continue
            page.append({
                "nick": who, "t": t / 1.0, "host": d, "muc": gid,
                "time": {"stime": str(t)},
                "message": {"msec_times": str(t), "from": gid + "@conference." + d + "/" + who,
                            "to": gid + "@conference." + d, "realfrom": who + "@" + d,
                            "type": "groupchat", "sendjid": who + "@" + d,
                            "client_type": "ClientTypeMac"},
                "body": {"msgType": "1", "id": "hv-g%d" % t, "content": self.text(t)}})
            if len(page) >= num:
                break
        return page

    def text(self, t):
        h = mix(self.seed ^ t)
        return " ".join(WORDS[(h >> (6 * k)) % len(WORDS)] for k in range(1 + h % 6))

    def read_flags(self, after):
        return [{"readflag": 2, "msgid": "hv-%d" % t, "id": i, "updatetime": t + 500.0}
                for i, (t, _, mine) in enumerate(self.single) if mine and t + 500 > after]

    def read_marks(self, after):
        return [{"muc_name": gid, "domain": "conference." + self.domain, "date": str(t)}
                for gid, t in sorted(self.read_marks_at.items()) if t > after]

    def user_config(self, version):
        if version >= 1:
            return {"version": version, "clientConfigInfos": []}
        d = self.domain
        stick = []
        for i in range(min(12, len(self.singles))):
            jid = self.singles[i * 3 % len(self.singles)] + "@" + d
            stick.append({"subkey": jid + "<>" + jid,
                          "configinfo": "{\"topType\":\"1\",\"chatType\":\"0\"}", "isdel": 0})
        muted = [{"subkey": self.groups[j] + "@conference." + d, "configinfo": "1", "isdel": 0}
                 for j in range(1, len(self.groups), 9)]
        starred = [{"subkey": self.singles[i] + "@" + d, "configinfo": "1", "isdel": 0}
                   for i in range(0, len(self.singles), 40)]
        return {"version": 1, "clientConfigInfos": [
            {"key": "kStickJidDic", "infos": stick},
            {"key": "kNoticeStickJidDic", "infos": muted},
            {"key": "kStarContact", "infos": starred}]}

    def org_users(self, version):
        if version >= 1:
            return {"update": [], "delete": [], "version": version, "invisible": False}
        users = []
        for i in range(self.users):
            name = "u%06d" % i
            users.append({"U": name, "N": self.name_of(i),
                          "D": "/Zorvi/" + DEPTS[i % len(DEPTS)] + "/组%d" % (i % 40),
                          "pinyin": name, "sex": 1 + i % 2, "uType": "U",
                          "email": name + "@zorvi.example", "S": "", "hire_flag": 1,
                          "visibleFlag": True})
        return {"update": users, "delete": [], "version": 1, "invisible": False}

    def card(self, name, base):
        if name == self.user:
            return {"username": name, "webname": "重度用户", "nickname": "重度用户",
                    "imageurl": base + "/files/avatar_heavy.png", "gender": "1", "mood": "",
                    "V": "1", "type": "U"}
        if len(name) == 7 and name[0] == "u" and name[1:].isdigit() and int(name[1:]) < self.users:
            i = int(name[1:])
            return {"username": name, "webname": self.name_of(i), "nickname": self.name_of(i),
                    "imageurl": base + "/files/avatar_%s.png" % name, "gender": str(1 + i % 2),
                    "mood": "", "V": "1", "type": "U"}
        return None

    def vcards(self, body, base):
        out = []
        for entry in body if isinstance(body, list) else []:
            if not isinstance(entry, dict):
                continue
            dom = entry.get("domain")
            users = []
            for u in entry.get("users") or []:
                c = self.card(u.get("user") or "", base) if isinstance(u, dict) else None
                if c is not None and dom == self.domain:
                    users.append(c)
            out.append({"domain": dom, "users": users})
        return out

    def group_updated(self, j):
        return self.start_ms - 86400000 + j

    def group_row(self, j, base):
        gid = self.groups[j]
        return {"MN": gid + "@conference." + self.domain, "SN": "群组 %d" % j, "MD": "重度用户的群 %d" % j,
                "MT": "", "MP": base + "/files/avatar_%s.png" % gid, "VS": "2",
                "UT": str(self.group_updated(j))}

    def increment_mucs(self, after):
        return [{"M": gid, "D": "conference." + self.domain, "T": str(self.group_updated(j)), "F": "1"}
                for j, gid in enumerate(self.groups) if self.group_updated(j) > after]

    def route(self, path, rec, base, envelope, js):
        try:
            body = json.loads(rec.get("body") or "null")
        except ValueError:
            body = None
        req = body if isinstance(body, dict) else {}

        def num(v, default=0.0):
            try:
                return float(v)
            except (TypeError, ValueError):
                return default

        if path == "/zvapi/gethistory.belmo":
            return js(envelope(self.single_history(num(req.get("time")), int(num(req.get("num"), 1000)))))
        if path == "/zvapi/getmuchistory.belmo":
            return js(envelope(self.group_history(num(req.get("time")), int(num(req.get("num"), 1000)))))
        if path == "/zvapi/getreadflag.belmo":
            return js(envelope(self.read_flags(num(req.get("time")))))
        if path == "/zvapi/get_muc_readmark1.belmo":
            return js(envelope(self.read_marks(num(req.get("time")))))
        if path == "/package/newapi/configuration/getincreclientconfig.belmo":
            return js(envelope(self.user_config(int(num(req.get("version"))))))
        if path == "/package/newapi/update/getUpdateUsers.belmo":
            return js(envelope(self.org_users(int(num(req.get("version"))))))
        if path == "/package/newapi/domain/get_vcard_info.belmo":
            return js(envelope(self.vcards(body, base)))
        if path == "/package/newapi/muc/get_increment_mucs.belmo":
            return js(envelope(self.increment_mucs(num(req.get("t")))))
        if path == "/package/newapi/muc/get_user_increment_muc_vcard.belmo":
            after = num(req.get("lastupdtime"))
            return js(envelope([self.group_row(j, base) for j in range(len(self.groups))
                                if self.group_updated(j) > after]))
        return None
