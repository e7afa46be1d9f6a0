"""The favourites the REST peer keeps: what "/favourite/new.belmo" sends is
stored, "/favourite/delete.belmo" removes it, "/favourite/get.belmo" lists it
newest first, page by page. The store starts from a seed (the demo's or the
tests' default set) and is written to a file after each change, so a client
that starts again finds its favourites.
"""

import datetime
import json
import os
import threading


def _iso(ms):
    d = datetime.datetime.fromtimestamp(ms / 1000.0, tz=datetime.timezone.utc)
    return d.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (ms % 1000)


def _int(value, default):
    try:
        return int(float(value))
    except (TypeError, ValueError):
        return default


class FavouriteStore:
    def __init__(self, path, seed, page_size=3):
        """`path`: the file the store lives in (none: kept in memory only);
        `seed`: a function answering the first items, called when no file exists;
        `page_size`: the favourites of one list page."""
        self.path = path
        self.page_size = page_size
        self.seed = seed
        self.items = None
        self.lock = threading.Lock()

    def _load(self):
        if self.items is not None:
            return
        if self.path and os.path.exists(self.path):
            try:
                with open(self.path, "r", encoding="utf-8") as f:
                    doc = json.load(f)
                if isinstance(doc, list) and all(isinstance(r, dict) and isinstance(r.get("item"), dict)
                                                 for r in doc):
                    self.items = doc
                    return
            except (OSError, ValueError):
                pass
        # A record: the favourite as the list answers it and when the server kept it
        # (none for the seeded ones, which show a fixed date per id).
        self.items = [{"item": dict(i), "kept": None} for i in self.seed()]

    def _save(self):
        if not self.path:
            return
        tmp = self.path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(self.items, f, ensure_ascii=False)
        os.replace(tmp, self.path)

    def add(self, body, now_ms):
        """Keeps the favourite of a "new" call ({"msgId", "message": JSON text});
        the same message kept again moves to the top. Answers its id, or None
        when the body is no favourite."""
        if not isinstance(body, dict):
            return None
        try:
            message = json.loads(body.get("message") or "")
        except (TypeError, ValueError):
            return None
        if not isinstance(message, dict):
            return None
        msgid = body.get("msgId") or message.get("msgid") or ""
        if not isinstance(msgid, str) or not msgid:
            return None
        with self.lock:
            self._load()
            self.items = [r for r in self.items if r["item"].get("msgid") != msgid]
            ident = max([_int(r["item"].get("id"), 0) for r in self.items] + [0]) + 1
            item = dict(message, id=ident, msgid=msgid, collectionDate=now_ms)
            item["type"] = _int(item.get("type"), 1)
            self.items.insert(0, {"item": item, "kept": now_ms})
            self._save()
            return ident

    def delete(self, ids):
        """Removes the favourites of a "delete" call (a list of ids); answers
        how many went, or None when the body is no list of ids."""
        if not isinstance(ids, list) or not all(isinstance(i, int) and not isinstance(i, bool)
                                                 for i in ids):
            return None
        wanted = set(ids)
        with self.lock:
            self._load()
            before = len(self.items)
            self.items = [r for r in self.items if _int(r["item"].get("id"), 0) not in wanted]
            if len(self.items) != before:
                self._save()
            return before - len(self.items)

    def page(self, body, size):
        """The favourites after the request's "id" (none: from the first), of
        its "type" when it names one, at most `size`, as the list call answers
        them."""
        req = body if isinstance(body, dict) else {}
        kind = _int(req.get("type"), None) if "type" in req else None
        with self.lock:
            self._load()
            records = [r for r in self.items if kind is None or _int(r["item"].get("type"), 1) == kind]
        return favourites_page(req.get("id"), [r["item"] for r in records], size,
                               [r["kept"] for r in records])


def favourites_page(last, items, size, kept=None):
    """The `items` after the one whose id is `last` (none: from the first), at
    most `size` of them, each as {"id", "message": its JSON text, "updateTime"}:
    the keeping time of `kept` (one per item), else a fixed date per id. A last
    id that is not there ends the list."""
    start = 0
    if last is not None:
        after = _int(last, -1)
        ids = [_int(it.get("id"), 0) for it in items]
        start = ids.index(after) + 1 if after in ids else len(items)
    page = []
    for n, it in enumerate(items[start:start + size], start=start):
        ident = _int(it.get("id"), 0)
        at = kept[n] if kept else None
        stamp = _iso(at) if at else "2026-12-%02dT08:00:00.000Z" % max(1, min(28, ident))
        page.append({"id": ident, "message": json.dumps(it, ensure_ascii=False), "updateTime": stamp})
    return page
