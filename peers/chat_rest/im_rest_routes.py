"""The IM server's REST calls after login, for chat_rest_server.py.

Configuration, users, push and profile; message history, read states and
favourites; groups; workbench, to-do, calendar and the discover badge. Replies
are built from what the request asked for (its body and query), so tests can
check both sides. The data behind the paged calls is generated from the
control document's "data" member (every member optional):

  {"data": {
     "single": {"count": 3, "from": <ms>, "step": 1, "stuck": false},
     "group":  {"count": 3, "from": <ms>, "step": 1, "stuck": false},
     "todo":   {"count": 3, "from": <ms>, "step": 1, "stuck": false},
     "users":  {"count": 2},
     "my_groups": {"count": 250, "from": <ms>, "step": 86400000},
     "groups": {"<id>": {...}},        # group cards and members (group_book.py)
     "workbench": [<group>, ...]}}     # "/found/config.belmo"; "{base}" is the peer

My groups ("mucmanage/search") are `count` groups "g<i>@conference.test.zorvi"
named "群<i>", the i-th last active at from - i * step (the first the newest);
"showName" keeps the names holding it, "days" those inactive for at least that
many days, "order" 1 the oldest first, else the newest first.

A history of `count` messages has the times from + step, from + 2*step, ...;
the forward calls answer the messages after the request's "time", oldest
first, at most "num" of them; the pull-down calls answer those before it.
"stuck" answers the first page whatever the time is (a server whose cursor
does not move). A group history with "no_msec" true writes no "msec_times" in
its messages (and "stime" as a date), and with "no_stime" true no "stime" in
their time objects.

Per-endpoint failure: besides the routes overrides of the server, a route
spec {"fail": <errcode>} answers the envelope with "ret" false and that code.
"""

import json
import sys
import threading
import time
import urllib.parse

import favourite_store
import logged
import moment_routes

J = "application/json; charset=utf-8"
DEFAULT_FROM = 1765000000000  # ms: a fixed instant, so replies are stable


def envelope(data=None, ret=True, errcode=0, errmsg=""):
    return {"ret": ret, "errcode": errcode, "errmsg": errmsg, "data": data}


def js(obj, status=200):
    return (status, json.dumps(obj, ensure_ascii=False), J)


def body_json(rec):
    try:
        return json.loads(rec.get("body") or "null")
    except ValueError:
        return None


def body_obj(rec):
    b = body_json(rec)
    return b if isinstance(b, dict) else {}


def to_number(value, default=0.0):
    """A request's "time" arrives as text first and as a number later."""
    try:
        return float(value)
    except (TypeError, ValueError):
        return default


# The pull-down history calls of a single chat and of a group.
SINGLE_PULLS = ("/zvapi/getmsgs.belmo", "/zvapi/get_system_msgs.belmo",
                "/package/newapi/history/getmsgs.belmo")
GROUP_PULLS = ("/zvapi/getmucmsgs.belmo", "/package/newapi/history/getmucmsgs.belmo")


def data_spec(control, name, count=3):
    spec = (control.get("data") or {}).get(name) or {}
    return {"count": int(spec.get("count", count)), "from": int(spec.get("from", DEFAULT_FROM)),
            "step": int(spec.get("step", 1)), "stuck": bool(spec.get("stuck", False)),
            "no_msec": bool(spec.get("no_msec", False)), "no_stime": bool(spec.get("no_stime", False))}


FAV_FILE = {"FILEID": "f1", "FILEMD5": "0cc175b9c0f1b6a831c399e269772661", "FileName": "plan.pdf",
            "FileSize": "1.2MB", "HttpUrl": "https://localhost/file/v2/download/plan.pdf"}
FAV_VIDEO = {"ThumbUrl": "", "ThumbName": "", "FileName": "clip.mp4", "Width": "640",
             "Height": "480", "FileSize": "3MB", "Duration": "12",
             "FileUrl": "https://localhost/file/v2/download/clip.mp4", "fileMd5": "", "LocalVideoOutPath": ""}
FAV_LINK = {"title": "Release notes", "desc": "What changed this week", "linkurl": "https://localhost/notes",
            "img": "", "showas667": True}
FAV_RECORD = {"title": "Bob和Alice的聊天记录", "isNewTranspond": True, "viewId": "v1",
              "descTranspond": json.dumps(["Bob: hello", "Alice: hi"], ensure_ascii=False),
              "extendInfo": [{"type": 1, "msgid": "r1", "name": "Bob", "content": "hello",
                              "lastUpdateTime": DEFAULT_FROM},
                             {"type": 1, "msgid": "r2", "name": "Alice", "content": "hi",
                              "lastUpdateTime": DEFAULT_FROM + 1}]}


def default_favourites():
    """One favourite of each kind the list draws, newest first."""
    kinds = [
        (1, "collected text, kept as it was sent", ""),
        (1, '[obj type="emoticon" value="[微笑]" width="50" height="50" extra=""]', ""),
        (5, "[文件]", json.dumps(FAV_FILE)),
        (32, "[视频]", json.dumps(FAV_VIDEO)),
        (1, '[obj type="image" value="https://localhost/file/v2/download/pic.png" width="400" height="300"]',
         ""),
        (64, "int main() { return 0; }", json.dumps({"Code": "int main() { return 0; }"})),
        (667, "[链接]", json.dumps(FAV_LINK, ensure_ascii=False)),
        (666, "[聊天记录]", json.dumps(FAV_RECORD, ensure_ascii=False)),
    ]
    out = []
    for i, (kind, content, ext) in enumerate(kinds, start=1):
        out.append({"id": i, "type": kind, "msgid": "fav%d" % i, "xmppid": "bob@test.zorvi",
                    "mFrom": "bob@test.zorvi", "name": "Bob", "headsrc": "",
                    "lastUpdateTime": DEFAULT_FROM + i, "content": content, "extendInfo": ext,
                    "platform": 3, "conversationType": 0})
    return out


def favourites_reply(rec, control, store):
    """Pages over the favourites by the request's "id" (the last one shown):
    the next `page` of them after it, an empty page at the end. The control's
    data "favourites": {"items": [...], "page": 3} replaces the kept set (without
    "items", by the default one of each kind)."""
    spec = (control.get("data") or {}).get("favourites")
    if not isinstance(spec, dict):
        return js(envelope(store.page(body_obj(rec), store.page_size)))
    items = spec.get("items")
    items = items if isinstance(items, list) else default_favourites()
    return js(envelope(favourite_store.favourites_page(body_obj(rec).get("id"), items,
                                                       int(spec.get("page", 3)))))


def times(spec):
    return [spec["from"] + spec["step"] * i for i in range(1, spec["count"] + 1)]


def forward_page(spec, after, num):
    ts = times(spec)
    if spec["stuck"]:
        return ts[:num]
    return [t for t in ts if t > after][:num]


def backward_page(spec, before, num):
    ts = times(spec)
    if spec["stuck"]:
        return list(reversed(ts))[:num]
    if before > 0:
        ts = [t for t in ts if t < before]
    return list(reversed(ts))[:num]


def iso(ms):
    import datetime
    d = datetime.datetime.fromtimestamp(ms / 1000.0, tz=datetime.timezone.utc)
    return d.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (ms % 1000)


def single_message(t, me, peer, domain, index):
    mid = "m%d" % t
    mine = index % 2 == 0
    frm, to = (me, peer) if mine else (peer, me)
    return {
        "from": frm, "from_host": domain, "to": to, "to_host": domain, "t": t,
        "time": {"stamp": iso(t)},
        "message": {"client_ver": "1", "msec_times": str(t), "from": frm + "@" + domain + "/pc",
                    "to": to + "@" + domain, "client_type": "ClientTypeMac", "type": "chat"},
        "body": {"msgType": "1", "id": mid, "content": "message %d" % index},
        "read_flag": 0,
    }


def group_message(t, muc, domain, index, spec=None):
    sender = "member%d" % (index % 3)
    m = {
        "nick": sender, "t": t / 1.0, "host": domain, "muc": muc,
        "time": {"stime": str(t)},
        "message": {"msec_times": str(t), "from": muc + "@conference." + domain + "/" + sender,
                    "to": muc + "@conference." + domain,
                    "realfrom": sender + "@" + domain, "type": "groupchat",
                    "sendjid": sender + "@" + domain, "client_type": "ClientTypeMac"},
        "body": {"msgType": "1", "id": "g%d" % t, "content": "group message %d" % index},
    }
    if spec and spec.get("no_msec"):
        # Without "msec_times" the store reads the time object's "stime" as a date.
        del m["message"]["msec_times"]
        m["time"]["stime"] = iso(t)
    if spec and spec.get("no_stime"):
        del m["time"]["stime"]
    return m


def history_reply(rec, control, group, forward):
    req = body_obj(rec)
    num = int(to_number(req.get("num"), 20))
    at = to_number(req.get("time"))
    spec = data_spec(control, "group" if group else "single")
    ts = forward_page(spec, at, num) if forward else backward_page(spec, at, num)
    domain = req.get("domain") or "test.zorvi"
    if group:
        muc = req.get("muc") or "team"
        page = [group_message(t, muc, domain, times(spec).index(t) + 1, spec) for t in ts]
    else:
        me = req.get("from") or req.get("user") or "me"
        peer = req.get("to") or "peer"
        page = [single_message(t, me, peer, domain, times(spec).index(t) + 1) for t in ts]
    return js(envelope(page))


def workbench_groups(control, base):
    """The workbench's groups: the control's "data"/"workbench" list as it stands (its
    "{base}" replaced by the peer's address), else three groups of the peer's app pages, the
    second with the server's own casting entry, the third without entries."""
    given = (control.get("data") or {}).get("workbench")
    if isinstance(given, list):
        return json.loads(json.dumps(given).replace("{base}", base))

    def app(name, code, ident):
        return {"memberName": name, "memberAction": base + "/apps/" + code, "memberId": ident,
                "memberIcon": ""}
    return [{"groupName": "常用", "groupId": 1, "groupIcon": "",
             "members": [app("审批", "approve", 11), app("报销", "expense", 12),
                         app("会议室", "rooms", 13)]},
            {"groupName": "人事", "groupId": 2, "groupIcon": "",
             "members": [app("考勤", "attendance", 21),
                         {"memberName": "会议投屏", "memberAction": "touping", "memberId": 22,
                          "memberIcon": "touping"}]},
            {"groupName": "其他", "groupId": 3, "groupIcon": ""}]


def todo_reply(rec, control):
    req = body_obj(rec)
    size = int(to_number(req.get("pageSize"), 1000))
    spec = data_spec(control, "todo")
    ts = forward_page(spec, to_number(req.get("time")), size)
    include_delete = req.get("includeDelete") == 1
    page = []
    for t in ts:
        i = times(spec).index(t) + 1
        deleted = include_delete and i % 5 == 0
        page.append({"msgid": "todo%d" % i, "extendInfo": {"conversationId": "peer%d@test.zorvi" % (i % 4)},
                     "deleteStatus": 1 if deleted else 0, "completeStatus": i % 2, "source": 1,
                     "updateTime": t})
    return js(envelope(page))


PHONE_LOCK = threading.Lock()
PHONE_COUNTS = {}  # (round, asking user) -> look-ups answered with a number


def phone_lookup(req, control):
    """The ops service's phone look-up with its limit: each asking user gets at
    most "limit" numbers (default 5) per "round" of the control document's
    data "phone" member ({"limit", "round", "phone"}); past the limit the reply
    carries no "data"."""
    spec = (control.get("data") or {}).get("phone") or {}
    limit = int(spec.get("limit", 5))
    key = (str(spec.get("round", 0)), str(req.get("user_id") or ""))
    with PHONE_LOCK:
        used = PHONE_COUNTS.get(key, 0)
        if used >= limit:
            return {"ret": True, "errcode": 0, "msg": "limit reached"}
        PHONE_COUNTS[key] = used + 1
    zid = req.get("zorvi_id") or ""
    return {"ret": True, "errcode": 0,
            "data": {"phone": str(spec.get("phone", "13800000000")), "zorvi_id": zid}}


# The longest signature a profile change may carry, in characters; a longer one is refused, as
# a server keeps a line of words and not a file.
MAX_MOOD_CHARS = 1000


def profile_refusal(items):
    """Why a profile change ([{"user", "mood"|"url", "domain"}]) is refused, or "" when it is not."""
    for i in items:
        if isinstance(i, dict) and isinstance(i.get("mood"), str) and len(i["mood"]) > MAX_MOOD_CHARS:
            return "mood longer than %d characters" % MAX_MOOD_CHARS
    return ""


def card_lookup(body, control, base):
    """The user cards of the control data ("cards": [{"domain", "username", "name",
    "mood", "avatar"}]) that a card lookup asks for, by domain; unknown users are left out."""
    known = {}
    for c in (control.get("data") or {}).get("cards") or []:
        if isinstance(c, dict) and c.get("username") and c.get("domain"):
            known[(c["domain"], c["username"])] = c
    out = []
    for entry in body if isinstance(body, list) else []:
        if not isinstance(entry, dict):
            continue
        dom = entry.get("domain")
        users = []
        for u in entry.get("users") or []:
            c = known.get((dom, u.get("user"))) if isinstance(u, dict) else None
            if c is None:
                continue
            avatar = c.get("avatar") or ""
            users.append({"username": c["username"], "webname": c.get("name", c["username"]),
                          "nickname": c.get("name", c["username"]),
                          "imageurl": base + "/files/" + avatar if avatar else "",
                          "gender": "1", "mood": c.get("mood", ""), "V": "1", "type": "U"})
        out.append({"domain": dom, "users": users})
    return out


def my_groups(control, req):
    """The generated group list, filtered and ordered as the request asks."""
    spec = (control.get("data") or {}).get("my_groups")
    if not isinstance(spec, dict):
        return [{"mucName": "team@conference.test.zorvi", "showName": "Team",
                 "mucPic": "", "content": "", "time": DEFAULT_FROM}]
    count = int(spec.get("count", 250))
    start = int(spec.get("from", DEFAULT_FROM))
    step = int(spec.get("step", 86400000))
    name = req.get("showName") or ""
    days = int(to_number(req.get("days"), 0))
    groups = []
    for i in range(count):
        t = start - i * step
        g = {"mucName": "g%d@conference.test.zorvi" % i, "showName": "群%d" % i, "mucPic": "",
             "content": "", "time": t}
        if name and name not in g["showName"]:
            continue
        if days and start - t < days * 86400000:
            continue
        groups.append(g)
    if int(to_number(req.get("order"), 2)) == 1:
        groups.reverse()
    return groups


def route(path, rec, cfg):
    """(status, body, content type) of the regular answer, or None."""
    control = cfg.control()
    base = cfg.base()
    req = body_obj(rec)
    q = rec.get("query") or {}
    user = q.get("u") or req.get("username") or "me"

    spec = (control.get("routes") or {}).get(path)
    if isinstance(spec, dict) and "fail" in spec:
        return js(envelope(None, False, int(spec["fail"]), "failed on purpose"))
    moments = moment_routes.route(path, rec, cfg)
    if moments is not None:
        return moments

    # --- configuration, users, push, profile, search, company services ---
    if path == "/package/newapi/configuration/getClientconfigJsonNew.belmo":
        return js(envelope({"calendarUrl": base + "/calendar", "todoListUrl": base + "/todo",
                            "todoCreateUrl": base + "/todo/create",
                            "mobileApproveListUrl": base + "/todo/approve",
                            "mobileTodoProjectUrl": base + "/todo/project",
                            "notepadListUrl": base + "/todo/notepad",
                            "useRnAccessCode": False,
                            "error_report": {"server_macos": base + "/report",
                                             "default_config": {"sampling_rate": 0.5}}}))
    if path == "/package/newapi/configuration/setclientconfig.belmo":
        batch = req.get("batchProcess")
        if isinstance(batch, list) and batch:
            # One info per entry of a batch change, each deleted when the change deletes.
            print("setclientconfig batch: " + logged.cut(json.dumps(req, ensure_ascii=False)),
                  file=sys.stderr, flush=True)
            infos = [{"subkey": (b or {}).get("subkey") or "", "configinfo": (b or {}).get("value") or "",
                      "isdel": 1 if req.get("type") == 2 else 0}
                     for b in batch if isinstance(b, dict)]
        else:
            infos = [{"subkey": req.get("subkey") or "", "configinfo": req.get("value") or "",
                      "isdel": 1 if req.get("type") == 2 else 0}]
        return js(envelope({"version": int(req.get("version") or 0) + 1,
                            "clientConfigInfos": [{"key": req.get("key") or "", "infos": infos}]}))
    if path == "/package/newapi/configuration/getincreclientconfig.belmo":
        version = int(to_number(req.get("version")))
        return js(envelope({"version": version + 1, "clientConfigInfos": [
            {"key": "kStickJidDic", "infos": [
                {"subkey": "bob@test.zorvi<>bob@test.zorvi",
                 "configinfo": "{\"topType\":\"1\",\"chatType\":\"0\"}", "isdel": 0}]},
            {"key": "kStarContact", "infos": [
                {"subkey": "carol@test.zorvi", "configinfo": "1", "isdel": 0}]}]}))
    if path == "/package/newapi/token/getToken.belmo":
        return js(envelope("verify-token-" + (req.get("username") or "")))
    if path == "/package/newapi/update/getUpdateUsers.belmo":
        n = data_spec(control, "users", 2)["count"]
        version = int(to_number(req.get("version")))
        users = [{"U": "user%d" % i, "N": "User %d" % i, "D": "/Company/Dept%d" % (i % 2),
                  "pinyin": "user%d" % i, "sex": 1, "uType": "U", "email": "user%d@example.org" % i,
                  "S": "", "hire_flag": 1, "visibleFlag": True} for i in range(1, n + 1)]
        return js(envelope({"update": users, "delete": [{"U": "gone1"}], "version": version + 10,
                            "invisible": True}))
    if path == "/push/zvapi/token/getmsgsettings.belmo":
        # The control data's bit set ("push_flag"), else 5.
        flag = (control.get("data") or {}).get("push_flag", 5)
        return js(envelope({"push_flag": flag}))
    if path == "/push/zvapi/token/setmsgsettings.belmo":
        return js(envelope("ok"))
    if path in ("/push/zvapi/token/setpersonmackey.belmo", "/push/zvapi/token/delpersonmackey.belmo"):
        return js(envelope({"version": 1}))
    if path == "/package/newapi/profile/set_profile.belmo":
        items = body_json(rec)
        items = items if isinstance(items, list) else []
        refused = profile_refusal(items)
        if refused:
            return js(envelope(None, False, 400, refused))
        return js(envelope([{"user": i.get("user"), "domain": i.get("domain"), "version": "2",
                             "mood": i.get("mood") or "", "url": i.get("url") or ""}
                            for i in items if isinstance(i, dict)]))
    if path == "/package/newapi/workplatform/mine/get_moods.belmo":
        return js(envelope([{"icon": base + "/icons/busy.png", "text": "忙碌"},
                            {"icon": base + "/icons/away.png", "text": "离开"}]))
    if path == "/package/newapi/workplatform/mine/get_configs.belmo":
        # One web page of the peer, and one of the client's own links, which
        # the client refuses to open.
        return js(envelope([{"id": 1, "entranceName": "我的文件", "sortNum": 1, "showIcon": "",
                             "linkUrl": base + "/apps/myfile", "status": True},
                            {"id": 2, "entranceName": "设置", "sortNum": 2, "showIcon": "",
                             "linkUrl": "zorvi://setting", "status": True}]))
    if path == "/search":
        length = int(to_number(req.get("length"), 20))
        key = req.get("key") or ""
        start = int(to_number(req.get("start")))
        info = [{"uri": "hit%d@test.zorvi" % (start + i), "name": "%s %d" % (key, start + i)}
                for i in range(min(length, 3))]
        return js(envelope([{"defaultportrait": "", "groupId": "Q01", "groupLabel": "联系人",
                             "groupPriority": 1, "hasMore": False, "info": info,
                             "resultType": 1, "todoType": 0}]))
    if path == "/leader":
        zid = req.get("zorvi_id") or ""
        return js(envelope({"leader": "Boss of " + zid, "email": zid + "@example.org",
                            "zorvi_id": "boss", "sn": "S" + zid}))
    if path == "/mobile":
        return js(phone_lookup(req, control))
    if path == "/package/newapi/nck/moka/exchangeTokenNew.belmo":
        # The verify token comes in the "verifyToken" header; one in the query
        # (where it would reach every access log) is refused.
        headers = {k.lower(): v for k, v in (rec.get("headers") or {}).items()}
        token = headers.get("verifytoken")
        cfg.emit("CARD_EXCHANGE " + json.dumps({"headerToken": token,
                                                "queryToken": q.get("token")},
                                               ensure_ascii=False, sort_keys=True))
        if "token" in q:
            return js(envelope(None, False, 400, "the token belongs in the header"), 400)
        card = q.get("url") or ""
        work = card.rsplit("/", 1)[-1] if "/showcardid/GetCardIDbyWorkID/WorkID/" in card else ""
        if not work or not token:
            return js({"ICNO": ""})
        return js({"ICNO": "IC-" + work})
    if path == "/package/newapi/it_plugin/wifi_login.belmo":
        return js(envelope({"wifi_name": "office", "wifi_password": "pw-" + (req.get("yarpo_id") or ""),
                            "wifi_sid": "sid1"}))

    # --- history, read states, favourites ---
    if path in SINGLE_PULLS:
        return history_reply(rec, control, group=False, forward=False)
    if path in GROUP_PULLS:
        return history_reply(rec, control, group=True, forward=False)
    if path == "/zvapi/gethistory.belmo":
        return history_reply(rec, control, group=False, forward=True)
    if path == "/zvapi/getmuchistory.belmo":
        return history_reply(rec, control, group=True, forward=True)
    if path == "/zvapi/getreadflag.belmo":
        spec = data_spec(control, "single")
        after = to_number(req.get("time"))
        return js(envelope([{"readflag": 2, "msgid": "m%d" % t, "id": i, "updatetime": t + 0.0}
                            for i, t in enumerate(times(spec)) if t > after]))
    if path == "/zvapi/get_muc_readmark1.belmo":
        spec = data_spec(control, "group")
        last = times(spec)[-1] if spec["count"] else spec["from"]
        return js(envelope([{"muc_name": "team", "domain": "conference.test.zorvi", "date": str(last)}]))
    if path == "/package/newapi/favourite/get.belmo":
        return favourites_reply(rec, control, cfg.favourites)
    if path == "/package/newapi/favourite/new.belmo":
        ident = cfg.favourites.add(body_json(rec), int(time.time() * 1000))
        if ident is None:
            return js(envelope(None, False, 400, "no favourite in the request"))
        return js(envelope(None))
    if path == "/package/newapi/favourite/delete.belmo":
        gone = cfg.favourites.delete(body_json(rec))
        if gone is None:
            return js(envelope(None, False, 400, "the body must be a list of favourite ids"))
        return js(envelope(None))

    # --- groups ---
    if path == "/package/newapi/mucmanage/search.belmo":
        return js(envelope(my_groups(control, req)))
    if path == "/package/newapi/mucmanage/leave.belmo":
        return js(envelope(None))
    if path == "/package/newapi/domain/get_vcard_info.belmo":
        return js(envelope(card_lookup(body_json(rec), control, base)))
    if path == "/package/newapi/muc/set_muc_vcard.belmo":
        cards = body_json(rec)
        cards = cards if isinstance(cards, list) else []
        writer = (rec.get("qckey") or {}).get("u") or q.get("u") or user
        cfg.groups.record(cards, writer, "test.zorvi")
        return js(envelope([{"muc_name": c.get("muc_name"), "version": "2",
                             "show_name": c.get("nick"), "muc_title": c.get("title"),
                             "muc_desc": c.get("desc"), "update_time": str(DEFAULT_FROM)}
                            for c in cards if isinstance(c, dict)]))
    if path == "/package/newapi/muc/get_muc_vcard.belmo":
        return js(envelope(cfg.groups.vcards(control, body_json(rec), DEFAULT_FROM)))
    if path == "/package/newapi/muc/get_muc_users.belmo":
        users = cfg.groups.users(control, req, "test.zorvi")
        return js(envelope(users)) if users else js(envelope(None, False, 404, "no such group"))
    if path == "/package/newapi/muc/muc_member_role.belmo":
        gid = req.get("groupid") if isinstance(req.get("groupid"), str) else ""
        known = cfg.groups.roles(control, gid, "test.zorvi")
        if known is not None:
            return js(envelope(known))
        # Any other group: one owner and one administrator.
        return js(envelope([{"zorviId": "owner1", "zorviName": "Owner of " + gid,
                             "roleName": "群主", "leaveInfo": ""},
                            {"zorviId": "admin1", "zorviName": "Admin", "roleName": "管理员",
                             "leaveInfo": "休假"}]))
    if path == "/package/newapi/muc_plugin/get_muc_plugins_new.belmo":
        return js(envelope([{"muc_name": req.get("muc_name"), "appcode": "vote",
                             "plugin_data": {"name": "投票", "color_mode": req.get("zv_color_mode"),
                                             "eventurl": base + "/plugin/vote"}}]))
    if path == "/package/newapi/muc/get_user_increment_muc_vcard.belmo":
        return js(envelope([
            {"MN": "team", "SN": "Team", "MD": "intro", "MT": "notice", "MP": "abc.png",
             "VS": "3", "UT": str(DEFAULT_FROM)},
            {"MN": "ops", "SN": "Ops", "MP": "https://img.example.org/ops.png", "VS": "1"},
            {"SN": "no id"}]))
    if path == "/package/newapi/muc/get_increment_mucs.belmo":
        return js(envelope([{"M": "team", "D": "conference.test.zorvi", "T": "1", "F": "1"},
                            {"M": "old", "D": "conference.test.zorvi", "T": "2", "F": "0"},
                            {"M": "gone", "D": "conference.test.zorvi", "T": "3"}]))

    # --- workbench, to-do, calendar, discover ---
    if path == "/found/config.belmo":
        return js(envelope(workbench_groups(control, base)))
    if path == "/package/newapi/workplatform/workbench/get_configs.belmo":
        return js(envelope([{"id": 1, "category": "常用", "categorySort": 1, "children": [
            {"id": 11, "entranceName": "审批", "categoryId": 1, "category": "常用",
             "categorySort": 1, "sortNum": 1, "linkUrl": base + "/approve",
             "redDotUrl": base + "/badge/count", "status": True, "whiteList": []}]}]))
    if path == "/package/newapi/workplatform/workbench/change_favourite_config.belmo":
        return js(envelope(None))
    if path == "/badge/count":
        return js({"errcode": 0, "data": {"count": 4}})
    if path == "/package/newapi/faxian/get_unread_num_new.belmo":
        return js(envelope(True))
    if path == "/package/newapi/workplatform/daily_todo/client/list.belmo":
        return todo_reply(rec, control)
    if path == "/package/newapi/workplatform/daily_todo/all_num/get.belmo":
        return js(envelope({"all": 6, "approval": 1, "project": 2, "daily": 3}))
    if path == "/package/newapi/workplatform/daily_todo/client/complete.belmo":
        return js(envelope(None))
    if path == "/package/newapi/calendar/get_calendar_eventings.belmo":
        return js(envelope(["2026-12-15 09:00", "2026-12-16 14:30"]))
    return None
