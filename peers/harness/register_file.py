"""A register one peer writes and another reads: the IM peer's session keys and groups, which the
REST peer checks sessions and answers member lists by.

The writer puts each document in a new file of its own, made beside the register (exclusively,
never through a link, mode 0600) and renamed over it, so a reader sees the last whole document
and never one that a planted file or link holds or that another write is halfway through. It
writes only into a folder of this user's that nobody else can write to.

The reader takes the register only when it is a regular file no larger than the writer makes
it: it is opened without following a link and without waiting (a FIFO there does not hold the
reader), and anything else is refused with the reason.
"""

import errno
import os
import secrets
import stat


class Refused(Exception):
    """The register is not written or not read; str() is the reason."""


def read(path, limit):
    """The bytes of the register at `path`, None when there is none; Refused when it is a link,
    not a regular file or larger than `limit` bytes, or cannot be read."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except FileNotFoundError:
        return None
    except OSError as e:
        raise Refused("a link" if e.errno == errno.ELOOP else (e.strerror or str(e))) from None
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise Refused("not a regular file")
        if st.st_size > limit:
            raise Refused("%d bytes, more than %d" % (st.st_size, limit))
        chunks, left = [], limit + 1
        while left > 0:
            chunk = os.read(fd, left)
            if not chunk:
                break
            chunks.append(chunk)
            left -= len(chunk)
    except OSError as e:
        raise Refused(e.strerror or str(e)) from None
    finally:
        os.close(fd)
    data = b"".join(chunks)
    if len(data) > limit:  # grew since the size was looked at
        raise Refused("more than %d bytes" % limit)
    return data


def write(path, data):
    """Puts `data` (bytes) at `path` whole, as the module's text says; Refused when the folder is
    not this user's alone or the file cannot be written (nothing is changed then)."""
    folder = os.path.dirname(os.path.abspath(path))
    name = os.path.basename(path)
    tmp = None
    try:
        dir_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError as e:
        raise Refused("its folder: %s" % (e.strerror or e)) from None
    try:
        st = os.fstat(dir_fd)
        if st.st_uid != os.geteuid() or st.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
            raise Refused("its folder %s is not this user's alone (owner %d, mode %o)" %
                          (folder, st.st_uid, stat.S_IMODE(st.st_mode)))
        for _ in range(16):
            candidate = ".%s.%s.tmp" % (name, secrets.token_hex(8))
            try:
                fd = os.open(candidate, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW |
                             os.O_CLOEXEC, 0o600, dir_fd=dir_fd)
            except FileExistsError:
                continue
            tmp = candidate
            break
        if tmp is None:
            raise Refused("no free temporary name")
        with os.fdopen(fd, "wb") as f:
            os.fchmod(f.fileno(), 0o600)
            f.write(data)
        os.replace(tmp, name, src_dir_fd=dir_fd, dst_dir_fd=dir_fd)
        tmp = None
    except OSError as e:
        raise Refused(e.strerror or str(e)) from None
    finally:
        if tmp is not None:
            try:
                os.unlink(tmp, dir_fd=dir_fd)
            except OSError:
                pass
        os.close(dir_fd)
