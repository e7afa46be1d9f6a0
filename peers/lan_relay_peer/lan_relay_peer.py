#!/usr/bin/python3
"""A LAN relay peer on 127.0.0.1: the other engine's side of the relay's heartbeats.

Listens on one UDP port (printed as "PORT n"). Answers heartbeat requests (kind 1) with
responses (kind 2) that carry a receive time of the echoed send time plus --clock-offset-ms,
as an engine whose clock runs that far ahead would; prints "REQ seq=.. rtt=..", "RSP seq=..",
"DELTA d" and "MEDIA len=.. first=..". Steered by datagrams "CTRL <json>":
{"do": "silence"} stops answering, {"do": "answer"} resumes, {"do": "request", "to": port}
sends kind-1 requests to that port every 500 ms, {"do": "stop-requests"},
{"do": "media", "to": port} sends one RTP packet, {"do": "third", "to": port} sends a request
from another socket and prints "THIRD answered" if anything comes back within 1 s.
"""

import argparse
import json
import socket
import struct
import sys
import threading
import time

LOCK = threading.Lock()


def out(line):
    with LOCK:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def request(seq, send_us, rtt_us):
    return struct.pack(">BHHIQQIB", 5, 38, 1, seq, send_us, 0, rtt_us, 6)


def parse(data):
    if len(data) < 14 or data[0] != 5:
        return None
    second, kind = struct.unpack_from(">HH", data, 1)
    if kind == 3 and data[13] == 6:
        return {"kind": 3, "delta": struct.unpack_from(">q", data, 5)[0]}
    if kind in (1, 2) and len(data) >= 30 and data[29] == 6:
        seq, send_us, nrecv, rtt = struct.unpack_from(">IQQI", data, 5)
        h = {"kind": kind, "second": second, "seq": seq, "send_us": send_us, "nrecv": nrecv,
             "rtt": rtt}
        if kind == 2 and len(data) >= 38:
            h["recv_us"] = struct.unpack_from(">Q", data, 30)[0]
        return h
    return None


class Peer:
    def __init__(self, args, sock):
        self.args = args
        self.sock = sock
        self.answer = True
        self.target = None
        self.seq = 0
        self.nrecv = 0

    def serve(self, end):
        while time.time() < end:
            try:
                data, addr = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            if data.startswith(b"CTRL "):
                self.command(json.loads(data[5:].decode()))
                continue
            if 0x80 <= data[0] <= 0xBF:
                self.nrecv += 1
                out("MEDIA len=%d first=%d" % (len(data), data[0]))
                continue
            h = parse(data)
            if not h:
                out("BAD len=%d" % len(data))
                continue
            if h["kind"] == 1:
                out("REQ seq=%d rtt=%d" % (h["seq"], h["rtt"]))
                if self.answer:
                    recv_us = h["send_us"] + self.args.clock_offset_ms * 1000
                    rsp = struct.pack(">BHHIQQIBQ", 5, 38, 2, h["seq"], h["send_us"], self.nrecv,
                                      0, 6, recv_us)
                    self.sock.sendto(rsp, addr)
            elif h["kind"] == 2:
                out("RSP seq=%d has_time=%d" % (h["seq"], 1 if "recv_us" in h else 0))
            else:
                out("DELTA %d" % h["delta"])

    def command(self, c):
        kind = c.get("do")
        if kind == "silence":
            self.answer = False
        elif kind == "answer":
            self.answer = True
        elif kind == "request":
            self.target = ("127.0.0.1", c["to"])
            threading.Thread(target=self.requests, daemon=True).start()
        elif kind == "stop-requests":
            self.target = None
        elif kind == "media":
            rtp = struct.pack(">BBHII", 0x80, 96, 7, 0, 0x2A0071A4) + b"\x11" * 20
            self.sock.sendto(rtp, ("127.0.0.1", c["to"]))
        elif kind == "third":
            threading.Thread(target=self.third, args=(c["to"],), daemon=True).start()
        out("DID %s" % kind)

    def requests(self):
        target = self.target
        while self.target == target and target:
            self.seq += 1
            self.sock.sendto(request(self.seq, int(time.monotonic() * 1e6), 1234), target)
            time.sleep(0.5)

    def third(self, port):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        s.settimeout(1.0)
        s.sendto(request(77, int(time.monotonic() * 1e6), 1), ("127.0.0.1", port))
        s.sendto(struct.pack(">BBHII", 0x80, 96, 8, 0, 0x2A0071A4) + b"\x22" * 20,
                 ("127.0.0.1", port))
        try:
            s.recvfrom(65536)
            out("THIRD answered")
        except socket.timeout:
            out("THIRD unanswered")
        s.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--clock-offset-ms", type=int, default=0)
    ap.add_argument("--lifetime", type=float, default=60)
    args = ap.parse_args()
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(0.5)
    peer = Peer(args, sock)
    out("PORT %d" % sock.getsockname()[1])
    peer.serve(time.time() + args.lifetime)


if __name__ == "__main__":
    main()
