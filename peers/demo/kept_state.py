"""What the demo user changed at the demo peer (groups created or renamed, to-dos, votes,
the common workbench entries, signatures) and the time its data set is dated from, kept
in one JSON file of the peer's folder and written after each change, so a demo started
again on the same folder finds it (scripts/run-demo keeps the folder unless --fresh). A file that cannot be read counts as empty.
"""

import json
import os
import threading


class KeptState:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.doc = {}
        if path and os.path.exists(path):
            try:
                with open(path, "r", encoding="utf-8") as f:
                    doc = json.load(f)
                if isinstance(doc, dict):
                    self.doc = doc
            except (OSError, ValueError):
                pass

    def get(self, key, kind, default):
        """The kept value of `key` when it is of `kind`, else `default`."""
        with self.lock:
            value = self.doc.get(key)
        return value if isinstance(value, kind) else default

    def put(self, key, value):
        with self.lock:
            self.doc[key] = value
            if not self.path:
                return
            tmp = self.path + ".tmp"
            fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                json.dump(self.doc, f, ensure_ascii=False)
            os.replace(tmp, self.path)
