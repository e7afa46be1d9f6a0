"""The groups the REST peer knows, for the group cards and member lists.

A group's card and members come from three places, later ones winning:
  - the control document's data, "groups": {"<id>": {"name", "topic", "intro",
    "pic", "owner", "admins": [...], "members": [...]}} (user names), and the
    generated my-groups list ("my_groups", cards only);
  - the cards the client writes ("set_muc_vcard"): a new group gets its card
    and the writer as its owner, a known one its new name, notice and
    introduction;
  - the IM peer's group register (chat_im_server.py --groups-file), the file
    in which the IM server keeps each group's members as the create,
    invitation and removal IQs change them, so a member invited over the IM
    connection is in the member list the client downloads here.
"""

import threading


def split_jid(jid):
    """("id", "domain") of "id@conference.domain" (or "id@domain")."""
    gid, _, host = (jid or "").partition("@")
    if host.startswith("conference."):
        host = host[len("conference."):]
    return gid, host


class GroupBook:
    def __init__(self, register_path="", read=None):
        """`read(path)` gives the register's JSON object or None (the REST peer's
        read_register, which takes only a small regular file)."""
        self.register_path = register_path
        self.read = read
        self.lock = threading.Lock()
        self.written = {}  # group id -> the card the client wrote, and its owner

    def register(self):
        """Group JID -> member bare JIDs, as the IM peer last wrote them."""
        if not self.register_path or self.read is None:
            return {}
        doc = self.read(self.register_path)
        groups = doc.get("groups") if isinstance(doc, dict) else None
        return groups if isinstance(groups, dict) else {}

    def record(self, cards, writer, domain):
        """Keeps the cards the client wrote; a group new to the book gets the
        writer as its owner."""
        with self.lock:
            for c in cards if isinstance(cards, list) else []:
                if not isinstance(c, dict) or not isinstance(c.get("muc_name"), str):
                    continue
                gid, host = split_jid(c["muc_name"])
                if not gid:
                    continue
                entry = self.written.setdefault(gid, {"owner": writer, "domain": host or domain})
                for key, field in (("nick", "name"), ("title", "topic"), ("desc", "intro"),
                                   ("pic", "pic")):
                    if isinstance(c.get(key), str):
                        entry[field] = c[key]

    def group(self, control, gid, domain):
        """The group `gid` as far as the peer knows it, or None: name, topic,
        intro, pic, owner, admins, domain and members (user names)."""
        data = control.get("data") or {}
        seeded = (data.get("groups") or {}).get(gid)
        g = None
        if isinstance(seeded, dict):
            g = {"name": gid, "topic": "", "intro": "", "pic": "", "owner": "",
                 "admins": [], "members": [], "domain": domain}
            for k in ("name", "topic", "intro", "pic", "owner", "domain"):
                if isinstance(seeded.get(k), str):
                    g[k] = seeded[k]
            for k in ("admins", "members"):
                if isinstance(seeded.get(k), list):
                    g[k] = [u for u in seeded[k] if isinstance(u, str)]
        elif isinstance(data.get("my_groups"), dict) and gid.startswith("g") and gid[1:].isdigit() \
                and int(gid[1:]) < int(data["my_groups"].get("count", 250)):
            g = {"name": "群" + gid[1:], "topic": "", "intro": "", "pic": "", "owner": "",
                 "admins": [], "members": [], "domain": "test.zorvi"}
        with self.lock:
            written = dict(self.written.get(gid) or {})
        if written:
            if g is None:
                g = {"name": "", "topic": "", "intro": "", "pic": "", "owner": "", "admins": [],
                     "members": [], "domain": domain}
            for k in ("name", "topic", "intro", "pic", "domain"):
                if k in written:
                    g[k] = written[k]
            if not g["owner"]:
                g["owner"] = written.get("owner") or ""
        jid = "%s@conference.%s" % (gid, g["domain"] if g else domain)
        members = self.register().get(jid)
        if isinstance(members, list):
            users = [m.partition("@")[0] for m in members if isinstance(m, str) and m]
            if g is None:
                # Created over IM, no card written yet: the creator comes first.
                g = {"name": "", "topic": "", "intro": "", "pic": "", "admins": [],
                     "owner": users[0] if users else "", "domain": domain}
            g["members"] = users
        if g is not None and g["owner"] and g["owner"] not in g["members"] \
                and not isinstance(members, list):
            g["members"] = [g["owner"]] + g["members"]
        return g

    @staticmethod
    def role_of(g, user):
        if user == g["owner"]:
            return "owner"
        return "admin" if user in g["admins"] else "member"

    def vcards(self, control, body, version):
        """The get_muc_vcard answer: per asked domain, the rows of the groups
        known here (unknown ones are left out)."""
        out = []
        for entry in body if isinstance(body, list) else []:
            if not isinstance(entry, dict):
                continue
            dom = entry.get("domain") if isinstance(entry.get("domain"), str) else ""
            host = dom[len("conference."):] if dom.startswith("conference.") else dom
            mucs = []
            asked = entry.get("mucs")
            for m in asked if isinstance(asked, list) else []:
                name = m.get("muc_name") if isinstance(m, dict) else None
                if not isinstance(name, str):
                    continue
                gid, named_host = split_jid(name)
                g = self.group(control, gid, named_host or host)
                if g is None:
                    continue
                mucs.append({"MN": "%s@conference.%s" % (gid, g["domain"]), "SN": g["name"],
                             "MD": g["intro"], "MT": g["topic"], "MP": g["pic"], "VS": "2",
                             "UT": str(version)})
            out.append({"domain": dom, "mucs": mucs})
        return out

    def users(self, control, req, domain):
        """The get_muc_users answer for {"muc_id", "muc_domain"}, or None."""
        gid = req.get("muc_id") if isinstance(req.get("muc_id"), str) else ""
        dom = req.get("muc_domain") if isinstance(req.get("muc_domain"), str) else ""
        host = dom[len("conference."):] if dom.startswith("conference.") else (dom or domain)
        g = self.group(control, gid, host) if gid else None
        if g is None:
            return None
        return {"muc_id": gid, "muc_domain": "conference." + g["domain"],
                "users": [{"user": u, "host": g["domain"], "role": self.role_of(g, u)}
                          for u in g["members"]]}

    def roles(self, control, gid, domain):
        """The muc_member_role answer of a known group (its owner and
        administrators), or None."""
        g = self.group(control, gid, domain)
        if g is None:
            return None
        out = []
        for u in g["members"]:
            role = self.role_of(g, u)
            if role != "member":
                out.append({"zorviId": u, "zorviName": u,
                            "roleName": "群主" if role == "owner" else "管理员", "leaveInfo": ""})
        return out
