"""The port a peer listened on in its last run, kept in a file, so that a peer started again
(scripts/run-demo's next run) has the same address: the client names its database and keeps
its pictures' addresses after it. When that port is taken the peer listens on a new one and
prints "PORT-NOT-KEPT <port> <reason>" first, so the one who started it can say why, and the
kept port is tried again by the next run.

The file is outside text: only a small regular file of digits is read (a link, a folder, a
device or a FIFO is not opened for reading, so none can hang or end the peer), and the peer then
listens on a new port after printing "PORT-FILE-REFUSED <path> <reason>". A new port is written
to a new file of the peer's own, made beside the kept one and renamed over it, so nothing
planted on the way is followed or truncated; the file is read and written as the peers'
registers are (register_file), in a folder of this user's alone.
"""

import register_file

# "65535\n" with room for a CR: a longer file holds no port of ours.
MAX_FILE_SIZE = 16


def read_port(path, say=None):
    """The port kept in `path`, or 0 when there is none or the file holds no port (which is
    told through `say`, when given, unless the file is missing)."""
    if not path:
        return 0

    def refuse(reason):
        if say:
            say("PORT-FILE-REFUSED %s %s" % (path, reason))
        return 0

    try:
        data = register_file.read(path, MAX_FILE_SIZE)
    except register_file.Refused as e:
        return refuse(str(e))
    if data is None:
        return 0
    text = data.strip()
    # bytes.isdigit is ASCII only: no other script's digits, no sign, no blanks inside.
    if not text.isdigit():
        return refuse("no port")
    port = int(text)
    return port if 0 < port < 65536 else refuse("no port")


def write_port(path, port, say=None):
    """Keeps `port` in `path`; a failure is told through `say` and leaves the peer running."""
    if not path:
        return
    try:
        register_file.write(path, b"%d\n" % port)
    except register_file.Refused as e:
        if say:
            say("PORT-FILE-REFUSED %s %s" % (path, e))


def listen_kept(path, listen, say):
    """`listen(port)` on the port kept in `path` (a new one, 0, when none is kept or it is
    taken), which it returns with the port it got. A new port is kept for the next run unless
    it stands in for a kept one that was taken: that one is tried again next time, so what the
    client keeps under its address comes back once it is free. A kept port that cannot be had,
    or a port file that cannot be read or written, is told through `say`."""
    kept = read_port(path, say)
    if kept:
        try:
            return listen(kept)
        except OSError as e:
            say("PORT-NOT-KEPT %d %s" % (kept, e.strerror or e))
            return listen(0)
    listener, port = listen(0)
    write_port(path, port, say)
    return listener, port
