#!/usr/bin/python3
"""WebSocket server (ws, or wss with --tls) for the casting client's tests.
The request path picks the script:

  /echo          echoes text and binary messages, answers pings with pongs,
                 answers a close frame with the same close frame and hangs up
  /nopong        like /echo but never answers a ping
  /split         sends "split-frame-payload" as one text frame in three writes,
                 then two text frames "one" and "two" in one write
  /with-upgrade  sends a text frame "early" in the same write as the 101 reply
  /fragment      sends a text frame with FIN clear
  /continuation  sends a continuation frame (opcode 0)
  /close/CODE    sends a close frame with CODE and reason "bye"; CODE "empty"
                 sends an empty close payload; then waits for the client's
                 close frame and hangs up
  /ping          sends a ping "x-ping" and an empty ping after the upgrade
  /hold          like /echo, but a close frame from the client is neither
                 answered nor followed by a hang-up
  /bad-status    answers the upgrade with 200
  /bad-accept    answers 101 with a wrong Sec-WebSocket-Accept
  /bad-upgrade   answers 101 with "Upgrade: h2c"
  /caps          answers 101 with header names and tokens in other capitals

Printed lines: "HEAD <hex>" (the upgrade request head as received), "FRAME
<opcode> <length> <masked>" per client frame, "PONG <hex>", "CLIENT-CLOSE
<hex>", "UNMASKED" when a client frame was not masked (the server then closes
with 1002)."""

import base64
import hashlib
import struct
import time

import peerlib

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def accept_of(key):
    return base64.b64encode(hashlib.sha1(key.encode() + GUID).digest()).decode()


def frame(opcode, payload=b"", fin=True):
    first = (0x80 if fin else 0) | opcode
    n = len(payload)
    if n < 126:
        head = struct.pack("!BB", first, n)
    elif n < 65536:
        head = struct.pack("!BBH", first, 126, n)
    else:
        head = struct.pack("!BBQ", first, 127, n)
    return head + payload


class Reader:
    def __init__(self, conn, buf):
        self.conn = conn
        self.buf = bytearray(buf)

    def take(self, n):
        while len(self.buf) < n:
            chunk = self.conn.recv(65536)
            if not chunk:
                raise EOFError("closed")
            self.buf += chunk
        out = bytes(self.buf[:n])
        del self.buf[:n]
        return out

    def frame(self):
        b0, b1 = self.take(2)
        opcode = b0 & 0x0F
        masked = bool(b1 & 0x80)
        n = b1 & 0x7F
        if n == 126:
            (n,) = struct.unpack("!H", self.take(2))
        elif n == 127:
            (n,) = struct.unpack("!Q", self.take(8))
        key = self.take(4) if masked else b"\0\0\0\0"
        payload = bytearray(self.take(n))
        for i in range(n):
            payload[i] ^= key[i % 4]
        peerlib.log("FRAME", opcode, n, int(masked))
        return bool(b0 & 0x80), opcode, masked, bytes(payload)


def upgrade_reply(path, key):
    accept = accept_of(key)
    if path == "/bad-status":
        return b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
    if path == "/bad-accept":
        accept = accept_of(key + "x")
    upgrade = "h2c" if path == "/bad-upgrade" else "websocket"
    if path == "/caps":
        return ("HTTP/1.1 101 Switching Protocols\r\nUPGRADE: WebSocket\r\n"
                "connection: Upgrade\r\nsec-websocket-accept: %s\r\n\r\n" % accept).encode()
    return ("HTTP/1.1 101 Switching Protocols\r\nUpgrade: %s\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: %s\r\n\r\n" % (upgrade, accept)).encode()


def handle(conn, addr):
    head, rest = peerlib.read_head(conn)
    peerlib.log("HEAD", head.hex())
    _, target, _, headers = peerlib.parse_head(head)
    path = peerlib.path_of(target)
    key = peerlib.header(headers, "Sec-WebSocket-Key") or ""
    reply = upgrade_reply(path, key)
    if path == "/with-upgrade":
        conn.sendall(reply + frame(1, b"early"))
    else:
        conn.sendall(reply)
    if not reply.startswith(b"HTTP/1.1 101"):
        time.sleep(0.2)
        return

    if path == "/split":
        whole = frame(1, b"split-frame-payload")
        for piece in (whole[:1], whole[1:7], whole[7:]):
            conn.sendall(piece)
            time.sleep(0.05)
        conn.sendall(frame(1, b"one") + frame(1, b"two"))
    elif path == "/fragment":
        conn.sendall(frame(1, b"part", fin=False))
    elif path == "/continuation":
        conn.sendall(frame(0, b"more"))
    elif path.startswith("/close/"):
        code = path.split("/")[2]
        conn.sendall(frame(8, b"" if code == "empty" else struct.pack("!H", int(code)) + b"bye"))
    elif path == "/ping":
        conn.sendall(frame(9, b"x-ping") + frame(9, b""))

    reader = Reader(conn, rest)
    while True:
        try:
            fin, opcode, masked, payload = reader.frame()
        except EOFError:
            return
        if not masked:
            peerlib.log("UNMASKED")
            conn.sendall(frame(8, struct.pack("!H", 1002)))
            return
        if opcode in (1, 2):
            conn.sendall(frame(opcode, payload))
        elif opcode == 9:
            if path != "/nopong":
                conn.sendall(frame(10, payload))
        elif opcode == 10:
            peerlib.log("PONG", payload.hex())
        elif opcode == 8:
            peerlib.log("CLIENT-CLOSE", payload.hex())
            if path == "/hold":
                while conn.recv(4096):
                    pass
                return
            if not path.startswith("/close/"):
                conn.sendall(frame(8, payload))
            time.sleep(0.05)
            return


def main():
    args = peerlib.arg_parser(__doc__).parse_args()
    peerlib.serve(args, handle)


if __name__ == "__main__":
    peerlib.main_guard(main)
