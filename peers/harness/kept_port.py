"""The port a peer listened on in its last run, kept in a file, so that a peer started again
(scripts/run-demo's next run) has the same address: the client names its database and keeps
its pictures' addresses after it. When that port is taken the peer listens on a new one and
prints "PORT-NOT-KEPT <port> <reason>" first, so the one who started it can say why, and the
kept port is tried again by the next run.

The file is outside text: only a small regular file of digits is read (a link, a folder, a
device or a FIFO is not opened for reading, so none can hang or end the peer), and the peer then
listens on a new port after printing "PORT-FILE-REFUSED <path> <reason>". A new port is written
to a new file of the peer's own, made beside the kept one and renamed over it, so nothing
planted on the way is followed or truncated.
"""

import errno
import os
import secrets
import stat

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
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except FileNotFoundError:
        return 0
    except OSError as e:
        return refuse("link" if e.errno == errno.ELOOP else (e.strerror or str(e)))
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            return refuse("not a regular file")
        if st.st_size > MAX_FILE_SIZE:
            return refuse("%d bytes" % st.st_size)
        data = os.read(fd, MAX_FILE_SIZE + 1)
    except OSError as e:
        return refuse(e.strerror or str(e))
    finally:
        os.close(fd)
    text = data.strip()
    # bytes.isdigit is ASCII only: no other script's digits, no sign, no blanks inside.
    if len(data) > MAX_FILE_SIZE or not text.isdigit():
        return refuse("no port")
    port = int(text)
    return port if 0 < port < 65536 else refuse("no port")


def write_port(path, port, say=None):
    """Keeps `port` in `path`; a failure is told through `say` and leaves the peer running."""
    if not path:
        return
    folder = os.path.dirname(path) or "."
    dir_fd = None
    tmp = None
    try:
        dir_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        for _ in range(16):
            tmp = "%s.%s.tmp" % (os.path.basename(path), secrets.token_hex(8))
            try:
                fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW |
                             os.O_CLOEXEC, 0o600, dir_fd=dir_fd)
                break
            except FileExistsError:
                tmp = None
        if tmp is None:
            raise FileExistsError(errno.EEXIST, "no free temporary name")
        with os.fdopen(fd, "w", encoding="ascii") as f:
            f.write("%d\n" % port)
        os.replace(tmp, os.path.basename(path), src_dir_fd=dir_fd, dst_dir_fd=dir_fd)
        tmp = None
    except OSError as e:
        if say:
            say("PORT-FILE-REFUSED %s %s" % (path, e.strerror or e))
    finally:
        if dir_fd is not None:
            if tmp is not None:
                try:
                    os.unlink(tmp, dir_fd=dir_fd)
                except OSError:
                    pass
            os.close(dir_fd)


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
