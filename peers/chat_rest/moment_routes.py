"""The moments service's REST calls, for chat_rest_server.py.

Under the REST base "/package/newapi": the feed pages, channels, tag
statistics, likes, deleting and releasing posts, post details, topics, hot
posts, search, comments, mentions, replies, the read mark, the notice switch,
the anonymous identity, and the video check and upload. Replies are built from
the request (its body and query) and from generated data, so tests can check
both sides. The data comes from the control document's "data"."moments" member
(or the demo data set's "moments" member), every member optional:

  {"count": 30,                  # generated posts "m0", "m1", ... newest first
   "from": <ms>, "step": 60000,  # post i was created at from - i * step
   "owners": ["bob", "carol"],   # post i belongs to owners[i % n]
   "channels": [{"id", "name", "status", "updateTime", "orderId"}, ...],
   "tags": [{"tagId", "tagTitle", "tagColor"}, ...],  # post i carries tags[i % n] when i % 3 == 0
   "pictures": 4,                # post i % 5 == 0 shows this many pictures (PNGs served by the peer)
   "posts": [ {post}, ... ],     # explicit posts instead of generated ones ("minutesAgo" allowed)
   "deleted": [{"id", "isDelete", "uuid"}],           # every feed page's deletePost
   "topics": [{"topicTitle", "tagList": [...]}, ...],
   "hot": {"count": 12, "total": <page count>},
   "comments": {"<post uuid>": [{comment}, ...]},
   "atMe": [{entry}, ...], "myReply": [{entry}, ...],  # paged back by createTime
   "noticeFlag": 1,              # what the notice switch answers (else the asked flag)
   "anonymous": {"anonymous", "anonymousPhoto", "replaceable"},  # the identity handed out
   "searchDelayMs": {"<key>": ms},  # a search for that key answers late
   "videoKnown": true,           # the video check finds the video already stored
   "epoch": 1}                   # a new value forgets the likes, deletes and releases made

Feed pages are paged back by "postCreateTime" (0: the first page) in pages of
"pageSize" and filtered by "channelId", "owner" and "tagId". Likes and deletes
are kept for the peer's life. Every route also takes the server's overrides and
its "fail" switch (refused and malformed replies).
"""

import json
import math
import os
import struct
import threading
import time
import zlib

J = "application/json; charset=utf-8"
PREFIX = "/package/newapi"
HERON = PREFIX + "/cricle_heron"
DEFAULT_FROM = 1765000000000

_LOCK = threading.Lock()
_LIKES = {}     # post uuid -> (likeNum, isLike)
_DELETED = {}   # post uuid -> id
_RELEASED = []  # posts released through /post/V2, newest first
_SENT = {}      # post uuid -> comments sent through /uploadComment/V2
_GONE = set()   # comment uuids deleted through /deleteComment/V2
_CLIKES = {}    # comment uuid -> (likeNum, isLike)
_EPOCH = [None]  # a new "epoch" in the data forgets the likes, deletes and releases


def _env(data=None, ret=True, errcode=0, errmsg=""):
    return {"ret": ret, "errcode": errcode, "errmsg": errmsg, "data": data}


def _js(obj):
    return (200, json.dumps(obj, ensure_ascii=False), J)


def _body(rec):
    try:
        b = json.loads(rec.get("body") or "null")
    except ValueError:
        return {}
    return b if isinstance(b, dict) else {}


def _num(v, default=0):
    try:
        return int(v)
    except (TypeError, ValueError):
        return default


def _body_of(content):
    """A post body sent as JSON text, read back as an object."""
    if isinstance(content, str):
        try:
            value = json.loads(content)
            return value if isinstance(value, dict) else {"content": content}
        except ValueError:
            return {"content": content}
    return content if isinstance(content, dict) else None


def picture(folder, name, seed, size=64):
    """A small PNG of a soft gradient whose colours follow `seed`."""
    path = os.path.join(folder, name)
    if os.path.exists(path):
        return
    h = zlib.crc32(seed.encode()) & 0xFFFFFF
    a = (60 + (h >> 16) % 160, 60 + (h >> 8 & 0xFF) % 160, 60 + (h & 0xFF) % 160)
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            t = (x + y) / (2.0 * size)
            row += bytes((int(a[0] * (1 - t) + 240 * t), int(a[1] * (1 - t) + 200 * t),
                          int(a[2] * (1 - t) + 120 * t)))
        rows.append(bytes(row))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))

    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))
    os.makedirs(folder, exist_ok=True)
    tmp = path + ".tmp%d" % threading.get_ident()
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


DEFAULT_CHANNELS = [
    {"id": 1, "name": "综合", "status": 1, "orderId": 1, "updateTime": DEFAULT_FROM},
    {"id": 2, "name": "技术", "status": 1, "orderId": 2, "updateTime": DEFAULT_FROM + 1},
    {"id": 3, "name": "生活", "status": 0, "orderId": 3, "updateTime": DEFAULT_FROM},
]
DEFAULT_TAGS = [
    {"tagId": 11, "tagTitle": "新版本", "tagColor": "#389CFE", "tagWeight": 1},
    {"tagId": 12, "tagTitle": "团建", "tagColor": "#FF6916", "tagWeight": 2},
]


class Data:
    """The moments data of one request, from the control document or the demo."""

    def __init__(self, cfg):
        spec = None
        demo = getattr(cfg.demo, "data", None) if cfg.demo is not None else None
        if isinstance(demo, dict):
            spec = demo.get("moments")
        if spec is None:
            spec = (cfg.control().get("data") or {}).get("moments") or {}
        self.spec = spec
        self.cfg = cfg
        with _LOCK:
            if spec.get("epoch") != _EPOCH[0]:
                _EPOCH[0] = spec.get("epoch")
                _LIKES.clear()
                _DELETED.clear()
                _RELEASED.clear()
                _SENT.clear()
                _GONE.clear()
                _CLIKES.clear()
        self.base = cfg.base()
        self.domain = "zorvi.local" if cfg.demo is not None else "test.zorvi"
        self.now = int(time.time() * 1000)
        self.channels = spec.get("channels", DEFAULT_CHANNELS)
        self.tags = spec.get("tags", DEFAULT_TAGS)
        self.posts = self._posts()

    def pic(self, name):
        picture(os.path.join(self.cfg.args.files, "download"), name, name)
        return self.base + "/files/" + name

    def _posts(self):
        spec = self.spec
        out = []
        explicit = spec.get("posts")
        if isinstance(explicit, list):
            for i, p in enumerate(explicit):
                p = dict(p)
                if "minutesAgo" in p:
                    p["createTime"] = self.now - int(p.pop("minutesAgo") * 60000)
                p.setdefault("uuid", "m%d" % i)
                p.setdefault("id", i + 1)
                p.setdefault("ownerHost", self.domain)
                p.setdefault("isAnonymous", 0)
                p.setdefault("isDelete", 0)
                p.setdefault("reviewStatus", 2)
                p.setdefault("postType", 1)
                p.setdefault("likeNum", 0)
                p.setdefault("isLike", 0)
                p.setdefault("commentsNum", len(p.get("attachCommentList") or []))
                content = p.get("content")
                if isinstance(content, dict):
                    pics = content.pop("pictures", None)
                    if pics:
                        content["type"] = 1
                        content["imgList"] = [{"data": self.pic(n), "width": 64, "height": 64}
                                              for n in pics]
                out.append(p)
        else:
            count = int(spec.get("count", 30))
            start = int(spec.get("from", DEFAULT_FROM))
            step = int(spec.get("step", 60000))
            owners = spec.get("owners") or ["bob", "carol"]
            shown = [c for c in self.channels] or [{"id": 1}]
            pictures = int(spec.get("pictures", 4))
            for i in range(count):
                content = {"content": "第%d条动态" % i}
                if pictures and i % 5 == 0:
                    content["type"] = 1
                    content["imgList"] = [{"data": self.pic("moment_pic_%d.png" % k), "width": 64,
                                           "height": 64} for k in range(pictures)]
                post = {"uuid": "m%d" % i, "id": i + 1, "owner": owners[i % len(owners)],
                        "ownerHost": self.domain, "isAnonymous": 0, "isDelete": 0,
                        "reviewStatus": 2, "channelId": shown[i % len(shown)].get("id"),
                        "createTime": start - i * step, "postType": 1, "likeNum": i % 4,
                        "isLike": 0, "commentsNum": 0, "content": content}
                if self.tags and i % 3 == 0:
                    post["tagList"] = [self.tags[(i // 3) % len(self.tags)]]
                out.append(post)
        with _LOCK:
            released = list(_RELEASED)
            likes = dict(_LIKES)
            deleted = set(_DELETED)
        out = released + out
        for p in out:
            if p.get("uuid") in likes:
                p["likeNum"], p["isLike"] = likes[p["uuid"]]
        out = [p for p in out if p.get("uuid") not in deleted]
        out.sort(key=lambda p: -int(p.get("createTime") or 0))
        return out

    def post(self, uuid):
        for p in self.posts:
            if p.get("uuid") == uuid:
                return p
        return None


def _wire(post):
    """A post as the service sends it: its body is the JSON text of the body."""
    if post is None:
        return None
    out = dict(post)
    if isinstance(out.get("content"), (dict, list)):
        out["content"] = json.dumps(out["content"], ensure_ascii=False)
    return out


def _feed(data, req):
    size = max(0, _num(req.get("pageSize"), 20))
    before = _num(req.get("postCreateTime"), 0)
    posts = data.posts
    if "channelId" in req:
        posts = [p for p in posts if p.get("channelId") == req["channelId"]]
    if req.get("owner"):
        posts = [p for p in posts if p.get("owner") == req["owner"] and not p.get("isAnonymous")]
    if req.get("tagId") not in (None, ""):
        tag = str(req["tagId"])
        posts = [p for p in posts if any(str(t.get("tagId")) == tag for t in p.get("tagList") or [])]
    if before > 0:
        posts = [p for p in posts if int(p.get("createTime") or 0) < before]
    page = []
    attach = req.get("attachCommentCount")
    for p in posts[:size]:
        p = dict(p)
        if attach == 0:
            p.pop("attachCommentList", None)
        page.append(_wire(p))
    deleted = data.spec.get("deleted") or []
    with _LOCK:
        gone = [{"id": i, "isDelete": 1, "uuid": u} for u, i in sorted(_DELETED.items())]
    return {"newPost": page, "deletePost": list(deleted) + gone}


def _tag_statistic(data, tag_id):
    tag = next((t for t in data.tags if str(t.get("tagId")) == str(tag_id)), None)
    if tag is None:
        return None
    posts = [p for p in data.posts
             if any(str(t.get("tagId")) == str(tag_id) for t in p.get("tagList") or [])]
    users = []
    for p in posts:
        jid = "%s@%s" % (p.get("owner"), p.get("ownerHost") or data.domain)
        if jid not in users:
            users.append(jid)
    return {"tagId": tag.get("tagId"), "tagTitle": tag.get("tagTitle"), "postTotal": len(posts),
            "activeUserTotal": len(users), "description": tag.get("description", "关于%s的讨论" % tag.get("tagTitle")),
            "topicBGColor": tag.get("topicBGColor", "#F5B871,#EF9358"), "topicColor": tag.get("tagColor"),
            "users": users}


def _topics(data):
    topics = data.spec.get("topics")
    if isinstance(topics, list):
        return topics
    return [{"topicId": 1, "topicTitle": "公司", "tagList": data.tags},
            {"topicId": 2, "topicTitle": "生活",
             "tagList": [{"tagId": 21, "tagTitle": "美食", "tagColor": "#33AA55"},
                         {"tagId": 22, "tagTitle": "运动", "tagColor": "#AA3355"},
                         {"tagId": 23, "tagTitle": "读书", "tagColor": "#5533AA"},
                         {"tagId": 24, "tagTitle": "旅行", "tagColor": "#33AAAA"}]}]


def _hot(data, req):
    spec = data.spec.get("hot") or {}
    posts = data.posts
    count = int(spec.get("count", min(12, len(posts))))
    size = max(1, _num(req.get("pageSize"), 10))
    page = max(1, _num(req.get("curPage"), 1))
    rows = []
    for i in range(count):
        p = posts[i % len(posts)] if posts else {}
        text = ((p.get("content") or {}).get("content") or "热帖%d" % i)
        imgs = (p.get("content") or {}).get("imgList") or []
        rows.append({"hotPostId": i + 1, "postUid": p.get("uuid", "h%d" % i), "showTitle": text,
                     "originTitle": text, "commentNum": p.get("commentsNum", 0),
                     "likeNum": p.get("likeNum", 0), "weight": count - i,
                     "headImg": imgs[0]["data"] if imgs and i % 2 == 0 else ""})
    total = int(spec.get("total", max(1, math.ceil(count / size))))
    return {"rows": rows[(page - 1) * size: page * size], "total": total,
            "pageCount": math.ceil(count / size)}


def _paged_entries(data, name, req):
    entries = data.spec.get(name) or []
    before = _num(req.get("createTime"), 0)
    size = max(0, _num(req.get("pageSize"), 20))
    picked = [e for e in entries if before == 0 or int(e.get("createTime") or 0) < before]
    picked.sort(key=lambda e: -int(e.get("createTime") or 0))
    return picked[:size]


def _with_likes(c):
    c = dict(c)
    if c.get("commentUUID") in _CLIKES:
        c["likeNum"], c["isLike"] = _CLIKES[c["commentUUID"]]
    if c.get("newChild"):
        c["newChild"] = [_with_likes(r) for r in c["newChild"]]
    return c


def _comments(data, post_uuid):
    with _LOCK:
        sent = list(_SENT.get(post_uuid) or [])
        gone = set(_GONE)
        return [_with_likes(c) for c in
                list((data.spec.get("comments") or {}).get(post_uuid) or []) + sent
                if c.get("commentUUID") not in gone]


def _find_comment(data, comment_uuid):
    for comments in list((data.spec.get("comments") or {}).values()) + list(_SENT.values()):
        for c in comments:
            if c.get("commentUUID") == comment_uuid:
                return c
            for r in c.get("newChild") or []:
                if r.get("commentUUID") == comment_uuid:
                    return r
    return None


def _video_record(data, md5):
    info = {"width": "320", "height": "240", "duration": 2000, "videoSize": 4096}
    return {"ready": True, "firstThumb": "video_thumb.png", "firstThumbUrl": data.pic("video_thumb.png"),
            "originFilename": "video_o.mp4", "originUrl": data.base + "/files/video_o.mp4",
            "originFileMd5": md5 or "0" * 32, "originFileInfo": dict(info),
            "transFilename": "video.mp4", "transUrl": data.base + "/files/video.mp4",
            "transFileMd5": "1" * 32, "transFileInfo": dict(info, width="160", height="120")}


def route(path, rec, cfg):
    """The answer of a moments path, or None for any other path."""
    if not (path.startswith(HERON + "/") or path in (PREFIX + "/video/check",
                                                      PREFIX + "/video/upload")):
        return None
    data = Data(cfg)
    req = _body(rec)
    q = rec.get("query") or {}
    sub = path[len(HERON):]
    if sub == "/post/getPostList/v2":
        return _js(_env(_feed(data, req)))
    if sub == "/channel/getChannels":
        return _js(_env(data.channels))
    if sub == "/tag/getTagStatistic":
        stat = _tag_statistic(data, q.get("tagId"))
        return _js(_env(stat, ret=stat is not None))
    if sub == "/like" and _num(req.get("opType")) == 2:
        cid = req.get("commentId")
        with _LOCK:
            c = _find_comment(data, cid)
            if c is None:
                return _js(_env(None, False, 404, "no such comment"))
            num, was = _CLIKES.get(cid, (int(c.get("likeNum") or 0), int(c.get("isLike") or 0)))
            like = 1 if _num(req.get("likeType")) == 1 else 0
            if like and not was:
                num += 1
            elif not like and was:
                num = max(0, num - 1)
            _CLIKES[cid] = (num, like)
        answer = dict(req)
        answer.update({"likeNum": num, "isLike": like})
        return _js(_env(answer))
    if sub == "/like":
        uuid = req.get("postId")
        p = data.post(uuid)
        if p is None:
            return _js(_env(None, False, 404, "no such post"))
        like = 1 if _num(req.get("likeType")) == 1 else 0
        num = int(p.get("likeNum") or 0)
        if like and not p.get("isLike"):
            num += 1
        elif not like and p.get("isLike"):
            num = max(0, num - 1)
        with _LOCK:
            _LIKES[uuid] = (num, like)
        answer = dict(req)
        answer.update({"likeNum": num, "isLike": like})
        return _js(_env(answer))
    if sub == "/deletePost":
        p = data.post(req.get("uuid"))
        if p is None:
            return _js(_env(None, False, 404, "no such post"))
        with _LOCK:
            _DELETED[p["uuid"]] = p.get("id")
        return _js(_env({"id": p.get("id"), "isDelete": 1, "uuid": p.get("uuid")}))
    if sub == "/post/V2":
        post = {"uuid": req.get("uuid") or "r%d" % int(time.time() * 1000),
                "id": 100000 + len(_RELEASED), "owner": req.get("owner"),
                "ownerHost": req.get("owner_host"), "isAnonymous": req.get("isAnonymous", 0),
                "anonymousName": req.get("AnonymousName"), "anonymousPhoto": req.get("AnonymousPhoto"),
                "channelId": req.get("channelId"), "content": _body_of(req.get("content")),
                "createTime": int(time.time() * 1000), "postType": 1, "reviewStatus": 2,
                "isDelete": 0, "likeNum": 0, "isLike": 0, "commentsNum": 0,
                "tagList": [t for t in data.tags if t.get("tagId") in (req.get("tagIdList") or [])]}
        with _LOCK:
            _RELEASED.insert(0, post)
        return _js(_env({"newPost": [_wire(post)], "deletePost": []}))
    if sub == "/getPostDetail":
        p = data.post(req.get("uuid"))
        return _js(_env(_wire(p), ret=p is not None))
    if sub == "/topic/getTopicList":
        return _js(_env(_topics(data)))
    if sub == "/hotPost/getHotPostList":
        return _js(_env(_hot(data, req)))
    if sub == "/search":
        key = str(req.get("key") or "")
        start = _num(req.get("startNum"))
        size = _num(req.get("pageNum"), 20)
        delay = (data.spec.get("searchDelayMs") or {}).get(key)
        if delay:
            time.sleep(int(delay) / 1000.0)
        hits = [p for p in data.posts if key and key in ((p.get("content") or {}).get("content") or "")]
        rows = [{"uuid": "s-" + p["uuid"], "postUUID": p["uuid"], "userFrom": p.get("owner"),
                 "userFromHost": p.get("ownerHost"), "content": (p.get("content") or {}).get("content"),
                 "createTime": p.get("createTime"), "eventType": 1} for p in hits]
        return _js(_env(rows[start:start + size]))
    if sub == "/getHotComment/V2":
        hot = [c for c in _comments(data, req.get("uuid")) if c.get("hot")]
        return _js(_env({"newComment": hot, "deleteComments": [], "attachCommentList": []}))
    if sub in ("/getNewComment/V2", "/getHistoryComment/V2"):
        size = _num(req.get("pgSize"), 10)
        before = _num(req.get("curCommentId"), 0)
        all_ = sorted(_comments(data, req.get("postUUID")), key=lambda c: -int(c.get("id") or 0))
        hot = set(req.get("hotCommentUUID") or [])
        page = [c for c in all_ if (before == 0 or int(c.get("id") or 0) < before)
                and c.get("commentUUID") not in hot][:size]
        attach = all_[:_num(req.get("attachCommentCount"), 0)]
        return _js(_env({"newComment": page, "deleteComments": [], "attachCommentList": attach,
                         "postCommentNum": len(all_)}))
    if sub == "/uploadComment/V2":
        comment = dict(req)
        with _LOCK:
            comment.setdefault("id", 1000000 + sum(len(v) for v in _SENT.values()))
        comment.setdefault("createTime", int(time.time() * 1000))
        comment.setdefault("reviewStatus", 0)
        comment.setdefault("isDelete", 0)
        comment.pop("hotCommentUUID", None)
        post = req.get("postUUID")
        if comment.get("superParentUUID"):
            # A reply goes under its top-level comment.
            with _LOCK:
                parent = _find_comment(data, comment["superParentUUID"])
                if parent is not None:
                    parent.setdefault("newChild", []).append(comment)
        else:
            with _LOCK:
                _SENT.setdefault(post, []).append(comment)
        all_ = sorted(_comments(data, post), key=lambda c: -int(c.get("id") or 0))
        return _js(_env({"newComment": all_[:10], "deleteComments": [], "attachCommentList": all_[:5]}))
    if sub == "/deleteComment/V2":
        with _LOCK:
            _GONE.add(req.get("commentUUID"))
        return _js(_env({"commentUUID": req.get("commentUUID"), "postUUID": req.get("postUUID"),
                         "isDelete": 1}))
    if sub == "/anonymouse/getAnonymouse":
        given = data.spec.get("anonymous")
        if isinstance(given, dict):
            return _js(_env(given))
        return _js(_env({"id": 1, "anonymous": "匿名的海鸥", "anonymousPhoto": data.pic("anonymous.png"),
                         "replaceable": 1}))
    if sub == "/ownerHeron/getAtList":
        entries = _paged_entries(data, "atMe", req)
        return _js(_env({"newAtList": entries, "deleteAtList": data.spec.get("atMeDeleted") or []}))
    if sub == "/ownerHeron/getMyReply":
        entries = _paged_entries(data, "myReply", req)
        return _js(_env({"newComment": entries,
                         "deleteComments": data.spec.get("myReplyDeleted") or []}))
    if sub == "/message/readMark":
        return _js(_env(None))
    if sub == "/notify_config/updateNotifyConfig":
        flag = data.spec.get("noticeFlag", req.get("flag"))
        return _js(_env({"flag": flag, "notifyUser": req.get("notifyUser"), "host": req.get("host")}))
    if path == PREFIX + "/video/check":
        if data.spec.get("videoKnown"):
            return _js(_env(_video_record(data, req.get("videoMd5"))))
        return _js(_env({"ready": False, "originFileMd5": req.get("videoMd5")}))
    if path == PREFIX + "/video/upload":
        return _js(_env(_video_record(data, None)))
    return _js(_env(None, False, 404, "no such moments path"))
