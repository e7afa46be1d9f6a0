#!/usr/bin/python3
"""Scripted HTTP/1.1 server (plain or TLS). The request path picks the reply:

  /ok          200, Content-Length, body "hello"
  /status/N    status N, body "status N"
  /204         204 No Content, no body
  /chunked     200, chunked body "chunk-one|chunk-two|" sent in three writes
  /zeros       200, a body holding zero bytes: b"a\\0b\\0\\0c"
  /close       200, "Connection: close", no Content-Length; body ends at EOF
  /silence     reads the request, never answers, keeps the connection open
  /late/MS     waits MS milliseconds, then answers like /ok
  /split       status line and headers in small pieces with pauses between
  /dupheader   "X-Dup" twice: "first" then "second"
  /echo        200, body = the whole request as received (head and body)
  /garbage     a reply http-parser must reject
  /hangup      closes the connection without a reply

Each request is logged as "REQUEST <method> <path>"."""

import time

import peerlib


def reply(conn, status, body=b"", extra=(), reason="OK", length=True):
    head = "HTTP/1.1 %d %s\r\n" % (status, reason)
    for name, value in extra:
        head += "%s: %s\r\n" % (name, value)
    if length:
        head += "Content-Length: %d\r\n" % len(body)
    conn.sendall(head.encode() + b"\r\n" + body)


def handle_one(conn, leftover):
    head, rest = peerlib.read_head_from(conn, leftover)
    method, target, _, headers = peerlib.parse_head(head)
    n = int(peerlib.header(headers, "Content-Length") or 0)
    while len(rest) < n:
        chunk = conn.recv(65536)
        if not chunk:
            raise EOFError("closed inside the body")
        rest += chunk
    body, rest = rest[:n], rest[n:]
    path = peerlib.path_of(target).split("?", 1)[0]
    peerlib.log("REQUEST", method, path)

    if path == "/ok":
        reply(conn, 200, b"hello")
    elif path.startswith("/status/"):
        code = int(path.split("/")[2])
        reply(conn, code, b"status %d" % code, reason="Whatever")
    elif path == "/204":
        reply(conn, 204, reason="No Content", length=False)
    elif path == "/chunked":
        conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
        time.sleep(0.03)
        conn.sendall(b"a\r\nchunk-one|\r\n")
        time.sleep(0.03)
        conn.sendall(b"a\r\nchunk-two|\r\n0\r\n\r\n")
    elif path == "/zeros":
        reply(conn, 200, b"a\0b\0\0c")
    elif path == "/close":
        conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end")
        return None
    elif path == "/silence":
        while conn.recv(4096):
            pass
        return None
    elif path.startswith("/late/"):
        time.sleep(int(path.split("/")[2]) / 1000.0)
        reply(conn, 200, b"late")
    elif path == "/split":
        pieces = [b"HTTP/1.1 200 OK\r\nX-Spl", b"it-Name: spl", b"it-value\r\nContent-Len",
                  b"gth: 5\r\n", b"\r\n", b"sp", b"lit"]
        for piece in pieces:
            conn.sendall(piece)
            time.sleep(0.03)
    elif path == "/dupheader":
        reply(conn, 200, b"dup", extra=[("X-Dup", "first"), ("X-Dup", "second")])
    elif path == "/echo":
        reply(conn, 200, head + body, extra=[("Content-Type", "application/octet-stream")])
    elif path == "/garbage":
        conn.sendall(b"HTTP/1.1 2x0 Broken\r\nContent-Length: zz\r\n\r\n")
        while conn.recv(4096):
            pass
        return None
    elif path == "/hangup":
        return None
    else:
        reply(conn, 404, b"no such script", reason="Not Found")
    return rest


def main():
    args = peerlib.arg_parser(__doc__).parse_args()

    def handle(conn, addr):
        leftover = b""
        while leftover is not None:
            try:
                leftover = handle_one(conn, leftover)
            except EOFError:
                return

    peerlib.serve(args, handle)


if __name__ == "__main__":
    peerlib.main_guard(main)
