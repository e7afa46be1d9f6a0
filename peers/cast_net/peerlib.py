"""Shared plumbing of the casting-network test peers: a loopback listener,
optional TLS with the test CA's leaf, one thread per connection, and the
"PORT <n>" line the test harness waits for."""

import argparse
import os
import socket
import ssl
import sys
import threading


def log(*parts):
    print(" ".join(str(p) for p in parts), flush=True)


def arg_parser(description):
    p = argparse.ArgumentParser(description=description)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--tls", metavar="CERTDIR",
                   help="serve TLS with CERTDIR/server.pem and CERTDIR/server.key")
    return p


def tls_context(certdir):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(os.path.join(certdir, "server.pem"), os.path.join(certdir, "server.key"))
    return ctx


def serve(args, handler, backlog=64):
    """Listens on 127.0.0.1, prints PORT, and runs handler(conn, addr) per
    connection on its own thread. Never returns."""
    ctx = tls_context(args.tls) if args.tls else None
    lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lsock.bind(("127.0.0.1", args.port))
    lsock.listen(backlog)
    log("PORT", lsock.getsockname()[1])

    def run(conn, addr):
        try:
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            if ctx is not None:
                try:
                    conn = ctx.wrap_socket(conn, server_side=True)
                except (ssl.SSLError, OSError) as e:
                    log("TLS-FAILED", type(e).__name__)
                    conn.close()
                    return
            handler(conn, addr)
        except (OSError, ssl.SSLError) as e:
            log("CONN-ERROR", type(e).__name__, e)
        finally:
            try:
                conn.close()
            except OSError:
                pass

    while True:
        conn, addr = lsock.accept()
        threading.Thread(target=run, args=(conn, addr), daemon=True).start()


def recv_exact(conn, n):
    buf = bytearray()
    while len(buf) < n:
        chunk = conn.recv(n - len(buf))
        if not chunk:
            raise EOFError("peer closed after %d of %d bytes" % (len(buf), n))
        buf += chunk
    return bytes(buf)


def read_head(conn, limit=65536):
    """Reads up to and including the blank line that ends an HTTP head.
    Returns (head bytes, bytes already read past it)."""
    return read_head_from(conn, b"", limit)


def read_head_from(conn, buf, limit=65536):
    """read_head, starting with bytes already received."""
    while b"\r\n\r\n" not in buf:
        chunk = conn.recv(4096)
        if not chunk:
            raise EOFError("closed inside the head")
        buf += chunk
        if len(buf) > limit:
            raise ValueError("head too long")
    end = buf.index(b"\r\n\r\n") + 4
    return buf[:end], buf[end:]


def parse_head(head):
    """Returns (method, target, version, [(name, value)]) of a request head."""
    lines = head.decode("latin-1").split("\r\n")
    method, target, version = lines[0].split(" ", 2)
    headers = []
    for line in lines[1:]:
        if not line:
            continue
        name, _, value = line.partition(":")
        headers.append((name, value.strip()))
    return method, target, version, headers


def path_of(target):
    """The path and query of a request target, absolute form or origin form."""
    if "//" in target:
        rest = target.split("//", 1)[1]
        slash = rest.find("/")
        return "/" if slash < 0 else rest[slash:]
    return target


def header(headers, name):
    for n, v in headers:
        if n.lower() == name.lower():
            return v
    return None


def main_guard(fn):
    try:
        fn()
    except KeyboardInterrupt:
        sys.exit(0)
