#!/usr/bin/env python3
"""TLS test peer for a client that reconnects without a second handshake.

It serves one TLS session over two TCP connections: the first carries the handshake and lines
of data; on the line "reset" it resets that connection (RST). The second connection is fed
into the same session, so it can only be read when the client goes on with the records of the
first session instead of starting a new handshake. Each line is answered reversed, in the
session. Prints "PORT <n>", "HANDSHAKE", "LINE <n> <text>", "RESET" and "SECOND <first record
type>"; a new ClientHello on the second connection prints "SECOND 22" and ends the peer.
Exits by itself after --lifetime seconds.
"""
import argparse
import select
import socket
import ssl
import struct
import sys
import time


def out(text):
    print(text, flush=True)


class Session:
    def __init__(self, ctx):
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.obj = ctx.wrap_bio(self.incoming, self.outgoing, server_side=True)
        self.pending = b""

    def flush(self, conn):
        data = self.outgoing.read()
        if data:
            conn.sendall(data)


def recv_some(conn, deadline):
    while time.monotonic() < deadline:
        ready, _, _ = select.select([conn], [], [], 0.2)
        if ready:
            try:
                return conn.recv(65536)
            except OSError:
                return b""
    return b""


def handshake(sess, conn, deadline):
    while time.monotonic() < deadline:
        try:
            sess.obj.do_handshake()
            sess.flush(conn)
            return True
        except ssl.SSLWantReadError:
            sess.flush(conn)
        data = recv_some(conn, deadline)
        if not data:
            return False
        sess.incoming.write(data)
    return False


def serve_lines(sess, conn, index, deadline, first_bytes=b""):
    """Answers lines until "reset" (returns True) or the end of the connection."""
    if first_bytes:
        sess.incoming.write(first_bytes)
    while time.monotonic() < deadline:
        while True:
            try:
                sess.pending += sess.obj.read(65536)
            except ssl.SSLWantReadError:
                break
            except ssl.SSLError as e:
                out("ERROR " + str(e))
                return False
        while b"\n" in sess.pending:
            line, sess.pending = sess.pending.split(b"\n", 1)
            text = line.decode(errors="replace")
            out("LINE %d %s" % (index, text))
            if text == "reset":
                return True
            sess.obj.write(line[::-1] + b"\n")
            sess.flush(conn)
        data = recv_some(conn, deadline)
        if not data:
            return False
        sess.incoming.write(data)
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--lifetime", type=float, default=30)
    args = ap.parse_args()
    deadline = time.monotonic() + args.lifetime

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    ctx.num_tickets = 0  # nothing of the first connection may be left unread by the client

    lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(4)
    out("PORT %d" % lsock.getsockname()[1])

    def accept():
        while time.monotonic() < deadline:
            ready, _, _ = select.select([lsock], [], [], 0.2)
            if ready:
                conn, _ = lsock.accept()
                conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                return conn
        return None

    sess = Session(ctx)
    first = accept()
    if first is None or not handshake(sess, first, deadline):
        out("NO HANDSHAKE")
        return 1
    out("HANDSHAKE")
    if not serve_lines(sess, first, 1, deadline):
        return 1
    first.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    first.close()
    out("RESET")

    second = accept()
    if second is None:
        return 1
    data = recv_some(second, deadline)
    if not data:
        return 1
    out("SECOND %d" % data[0])
    if data[0] == 22:  # a handshake record: the client started over
        return 1
    serve_lines(sess, second, 2, deadline, data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
