#!/usr/bin/env python3
"""TCP fault proxy for loopback tests.

Clients connect to the proxy's port; each connection is forwarded to --target (a loopback
port) through a connection of its own. A control connection (one JSON object a line, one
answer a line) puts faults on the connections that are open at that moment:
  {"cmd": "reset"}             both ends of every connection get a RST
  {"cmd": "drop"}              every connection goes silent: what either end writes is read
                               and thrown away, nothing arrives, nothing closes (as a cable
                               pulled out); the pair is closed once the client gives it up
  {"cmd": "pause", "ms": N}    nothing is forwarded for N ms (the kernel buffers hold it),
                               then everything flows on; new connections wait too
  {"cmd": "target", "port": N} new connections go to port N (a restarted server)
  {"cmd": "count"}             the open connections and what was done so far
A fault answers how many connections it met and, in "ports", the local port of each one's
connection to the target: the port the server sees the client come from, whether or not the
server has answered that connection yet. Every fault is printed as "FAULT <json>". The proxy
talks only to loopback addresses and ends by itself after --max-seconds; it prints
"CONTROL <n>" and then "PORT <n>" when ready.
"""
import argparse
import json
import select
import signal
import socket
import struct
import sys
import time


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Pair:
    def __init__(self, client, upstream):
        self.client = client
        self.upstream = upstream
        self.silent = False
        # The local port of the connection to the target: the port the server sees the
        # client come from, by which a test finds the server's side of this pair.
        self.target_side_port = upstream.getsockname()[1]

    def socks(self):
        return [s for s in (self.client, self.upstream) if s is not None]


def hard_close(sock):
    # A zero linger time-out makes the close send RST, not FIN.
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    sock.close()


class Proxy:
    def __init__(self, target_port):
        self.target_port = target_port
        self.pairs = []
        self.paused_until = 0.0
        self.faults = {"reset": 0, "drop": 0, "pause": 0, "target": 0}
        self.accepted = 0

    def accept(self, listener):
        client, _ = listener.accept()
        self.accepted += 1
        upstream = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            upstream.connect(("127.0.0.1", self.target_port))
        except OSError:
            # Nobody listens there (the server is down): refused, as it would be directly.
            upstream.close()
            hard_close(client)
            out("REFUSED " + json.dumps({"port": self.target_port}))
            return
        for s in (client, upstream):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.pairs.append(Pair(client, upstream))

    def close_pair(self, pair, rst=False):
        if pair in self.pairs:
            self.pairs.remove(pair)
        for s in pair.socks():
            if rst:
                hard_close(s)
            else:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                s.close()

    def readable(self, sock):
        pair = next((p for p in self.pairs if sock in p.socks()), None)
        if pair is None:
            return
        try:
            data = sock.recv(65536)
        except OSError:
            data = b""
        if not data:
            # One end went away: the other sees it too, unless the pair is silent (then only
            # the client's end ends it, and the server learns nothing).
            if not pair.silent or sock is pair.client:
                self.close_pair(pair, rst=pair.silent)
            else:
                pair.upstream.close()
                pair.upstream = None
            return
        if pair.silent:
            return
        other = pair.upstream if sock is pair.client else pair.client
        try:
            other.sendall(data)
        except OSError:
            self.close_pair(pair, rst=True)

    def control(self, cmd):
        op = cmd.get("cmd")
        n = len(self.pairs)
        met = [p.target_side_port for p in self.pairs]
        if op == "reset":
            for p in list(self.pairs):
                self.close_pair(p, rst=True)
        elif op == "drop":
            for p in self.pairs:
                p.silent = True
        elif op == "pause":
            self.paused_until = time.monotonic() + float(cmd["ms"]) / 1000.0
        elif op == "target":
            self.target_port = int(cmd["port"])
        elif op == "count":
            return {"ok": True, "open": n, "accepted": self.accepted, "faults": self.faults}
        else:
            return {"ok": False, "error": "unknown command"}
        self.faults[op] += 1
        out("FAULT " + json.dumps({"cmd": op, "connections": n, "ports": met,
                                   **{k: v for k, v in cmd.items() if k != "cmd"}}))
        return {"ok": True, "connections": n, "ports": met}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--target-port", type=int, required=True, help="port on 127.0.0.1")
    ap.add_argument("--max-seconds", type=float, default=600.0)
    args = ap.parse_args()

    proxy = Proxy(args.target_port)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    ctl = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ctl.bind(("127.0.0.1", 0))
    ctl.listen(8)
    out("CONTROL %d" % ctl.getsockname()[1])
    out("PORT %d" % listener.getsockname()[1])

    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    controls = {}  # socket -> bytes read so far
    end = time.monotonic() + args.max_seconds
    while not stop and time.monotonic() < end:
        now = time.monotonic()
        paused = now < proxy.paused_until
        watched = [ctl] + list(controls)
        if not paused:
            watched.append(listener)
            for p in proxy.pairs:
                watched.extend(p.socks())
        wait = min(0.2, proxy.paused_until - now) if paused else 0.2
        try:
            ready, _, _ = select.select(watched, [], [], max(wait, 0.0))
        except InterruptedError:
            continue
        for sock in ready:
            if sock is ctl:
                c, addr = ctl.accept()
                if addr[0] != "127.0.0.1":
                    c.close()
                    continue
                controls[c] = b""
            elif sock in controls:
                data = sock.recv(65536)
                if not data:
                    del controls[sock]
                    sock.close()
                    continue
                controls[sock] += data
                while b"\n" in controls[sock]:
                    line, _, rest = controls[sock].partition(b"\n")
                    controls[sock] = rest
                    try:
                        answer = proxy.control(json.loads(line))
                    except Exception as e:  # a malformed command gets its error back
                        answer = {"ok": False, "error": repr(e)}
                    sock.sendall((json.dumps(answer) + "\n").encode())
            elif sock is listener:
                proxy.accept(listener)
            else:
                proxy.readable(sock)
    for p in list(proxy.pairs):
        proxy.close_pair(p)
    out("STATS " + json.dumps({"accepted": proxy.accepted, "faults": proxy.faults}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
