"""The port a peer listened on in its last run, kept in a file, so that a peer started again
(scripts/run-demo's next run) has the same address: the client names its database and keeps
its pictures' addresses after it. When that port is taken the peer listens on a new one and
prints "PORT-NOT-KEPT <port> <reason>" first, so the one who started it can say why, and the
kept port is tried again by the next run.
"""

import os


def read_port(path):
    """The port kept in `path`, or 0 when there is none or the file holds no port."""
    if not path:
        return 0
    try:
        with open(path, "r", encoding="ascii") as f:
            text = f.read().strip()
    except (OSError, ValueError):
        return 0
    if not text.isdigit():
        return 0
    port = int(text)
    return port if 0 < port < 65536 else 0


def write_port(path, port):
    if not path:
        return
    tmp = path + ".tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="ascii") as f:
        f.write("%d\n" % port)
    os.replace(tmp, path)


def listen_kept(path, listen, say):
    """`listen(port)` on the port kept in `path` (a new one, 0, when none is kept or it is
    taken), which it returns with the port it got. A new port is kept for the next run unless
    it stands in for a kept one that was taken: that one is tried again next time, so what the
    client keeps under its address comes back once it is free. A kept port that cannot be had
    is told through `say`."""
    kept = read_port(path)
    if kept:
        try:
            return listen(kept)
        except OSError as e:
            say("PORT-NOT-KEPT %d %s" % (kept, e.strerror or e))
            return listen(0)
    listener, port = listen(0)
    write_port(path, port)
    return listener, port
