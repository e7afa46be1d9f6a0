#!/usr/bin/env python3
"""Userspace UDP impairment proxy for loopback tests.

Clients send to the proxy's port; the proxy forwards to --target through one upstream socket
and sends the replies back to the client it heard last. Each direction ("up" towards the
target, "down" back) can get a fixed delay with jitter, burst loss (a two-state Gilbert
model), reordering, a rate limit with a bounded queue, and dropping of its first N datagrams.
With --loss-window A:B the loss model runs only from A to B seconds after the first datagram
(either way); the proxy then prints "LOSSWINDOW from=<us> until=<us>" in CLOCK_MONOTONIC
microseconds, so hosts on the same machine can place their figures around it.
With --watch-late PT:MS it prints a LATE line (peers/harness/late_watch.py) for each RTP datagram
of payload type PT that comes in, or goes on, more than MS ms after the one before of its SSRC,
and a LOST line for each such datagram its loss model drops.
With --garble-ssrc-low X --garble-every N every Nth RTP datagram going up whose SSRC ends in
the 16 bits X is damaged on its way: by turns cut to half its length, or its second half
inverted (counted as "garbled"); each is named as it goes on its way, "GARBLED seq=<n> ts=<rtp
time> at=<us> since=<us>" (when it came, CLOCK_MONOTONIC, and since that SSRC's first datagram).
With --forge-ssrc-low X, each --forge N:S:T[:C] sends a forged copy after the Nth RTP datagram
going up whose SSRC ends in X: the same datagram, its sequence number moved by S and its RTP time
by T (both wrapping), and its capture time (the 4-byte header extension 11) by C ms (counted as
"forged", the SSRC's datagrams as "forge_seen"); and from the Nth such datagram on, each --shift N:S:T moves
every one's sequence number by S and RTP time by T (shifts add up; counted as "shifted"), as a
sender whose clock and numbering restarted would send them.
Random choices come from --seed, so a run repeats exactly. The proxy talks only to loopback
addresses and ends by itself after --max-seconds or --max-packets; it prints "PORT <n>" when
ready and one "STATS ..." line per direction when it ends (also as JSON to --stats-file).
"""
import argparse
import heapq
import ipaddress
import json
import os
import random
import select
import signal
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from late_watch import LateWatch  # noqa: E402


class Direction:
    def __init__(self, name, args, rng):
        self.name = name
        self.rng = rng
        self.delay = args.delay_ms / 1000.0
        self.jitter = args.jitter_ms / 1000.0
        self.p_loss = args.loss  # good -> bad
        self.p_recover = args.recover  # bad -> good
        self.bad = False
        self.reorder = args.reorder
        self.rate = args.rate_kbps * 1000 / 8.0  # bytes per second, 0 = unlimited
        self.queue_limit = args.queue
        self.drop_first = args.drop_first if name in args.drop_first_dir else 0
        self.busy_until = 0.0
        self.queued = 0
        self.window = None  # (from, until) in monotonic seconds while the loss model runs
        self.stats = {"in": 0, "out": 0, "lost": 0, "overflow": 0, "dropped_first": 0,
                      "reordered": 0, "bytes_out": 0}

    def schedule(self, now, size):
        """Returns the departure time of a datagram, or None when it is dropped."""
        self.stats["in"] += 1
        if self.drop_first > 0:
            self.drop_first -= 1
            self.stats["dropped_first"] += 1
            return None
        in_window = self.window is None or self.window[0] <= now < self.window[1]
        if self.p_loss > 0 and not in_window:
            self.bad = False
        elif self.p_loss > 0:
            if self.bad:
                if self.rng.random() < self.p_recover:
                    self.bad = False
            elif self.rng.random() < self.p_loss:
                self.bad = True
            if self.bad:
                self.stats["lost"] += 1
                return None
        start = now
        if self.rate > 0:
            if self.queued >= self.queue_limit:
                self.stats["overflow"] += 1
                return None
            start = max(now, self.busy_until)
            self.busy_until = start + size / self.rate
            start = self.busy_until
        due = start + self.delay
        if self.jitter > 0:
            due += self.rng.uniform(0, self.jitter)
        if self.reorder > 0 and self.rng.random() < self.reorder:
            # Held back behind the datagrams that follow it.
            due += max(self.delay, 0.005) + self.jitter
            self.stats["reordered"] += 1
        self.queued += 1
        return due


def loopback(host):
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return host == "localhost"


def garbling(args, data):
    if args.garble_every <= 0 or args.garble_ssrc_low < 0:
        return False
    if len(data) < 12 or not 0x80 <= data[0] <= 0xBF or 192 <= data[1] <= 223:
        return False  # not RTP, or RTCP
    return (int.from_bytes(data[8:12], "big") & 0xFFFF) == args.garble_ssrc_low


def rtp_of(data, ssrc_low):
    if ssrc_low < 0 or len(data) < 12 or not 0x80 <= data[0] <= 0xBF or 192 <= data[1] <= 223:
        return False
    return (int.from_bytes(data[8:12], "big") & 0xFFFF) == ssrc_low


def moved(data, seq, ts):
    s = (int.from_bytes(data[2:4], "big") + seq) & 0xFFFF
    t = (int.from_bytes(data[4:8], "big") + ts) & 0xFFFFFFFF
    return data[:2] + s.to_bytes(2, "big") + t.to_bytes(4, "big") + data[8:]


def captured_later(data, ms):
    """The datagram with its capture time (one-byte header extension 11, 4 bytes) moved by ms."""
    if ms == 0 or len(data) < 12 or not data[0] & 0x10:
        return data
    at = 12 + 4 * (data[0] & 0x0F)
    if len(data) < at + 4 or data[at:at + 2] != b"\xbe\xde":
        return data
    end = min(len(data), at + 4 + 4 * int.from_bytes(data[at + 2:at + 4], "big"))
    i = at + 4
    while i < end:
        ext, n = data[i] >> 4, (data[i] & 0x0F) + 1
        if data[i] == 0:
            i += 1
            continue
        if ext == 15:
            break
        if ext == 11 and n == 4 and i + 5 <= end:
            v = (int.from_bytes(data[i + 1:i + 5], "big") + ms) & 0xFFFFFFFF
            return data[:i + 1] + v.to_bytes(4, "big") + data[i + 5:]
        i += 1 + n
    return data


def triple(text):
    n, s, t = (int(v) for v in text.split(":"))
    if n < 1:
        raise ValueError(text)
    return n, s, t


def forgery(text):
    n, s, t, *c = (int(v) for v in text.split(":"))
    if n < 1 or len(c) > 1:
        raise ValueError(text)
    return n, s, t, c[0] if c else 0


def damaged(data, turn):
    half = len(data) // 2
    if turn % 2:
        return data[:max(half, 12)]
    return data[:half] + bytes(b ^ 0xFF for b in data[half:])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--target", required=True, help="host:port on loopback")
    ap.add_argument("--listen-port", type=int, default=0)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--delay-ms", type=float, default=0.0)
    ap.add_argument("--jitter-ms", type=float, default=0.0)
    ap.add_argument("--loss", type=float, default=0.0, help="chance to enter a loss burst")
    ap.add_argument("--recover", type=float, default=1.0, help="chance to leave a loss burst")
    ap.add_argument("--reorder", type=float, default=0.0)
    ap.add_argument("--rate-kbps", type=float, default=0.0)
    ap.add_argument("--queue", type=int, default=64, help="datagrams waiting for the rate limit")
    ap.add_argument("--drop-first", type=int, default=0)
    ap.add_argument("--drop-first-dir", default="up", choices=["up", "down", "up,down"])
    ap.add_argument("--max-seconds", type=float, default=30.0)
    ap.add_argument("--max-packets", type=int, default=100000)
    ap.add_argument("--loss-window", default="",
                    help="A:B, seconds after the first datagram during which loss applies")
    ap.add_argument("--stats-file")
    ap.add_argument("--garble-ssrc-low", type=lambda t: int(t, 16), default=-1,
                    help="hex: damage up-going RTP of SSRCs with these low 16 bits")
    ap.add_argument("--garble-every", type=int, default=0)
    ap.add_argument("--forge-ssrc-low", type=lambda t: int(t, 16), default=-1,
                    help="hex: forge or shift up-going RTP of SSRCs with these low 16 bits")
    ap.add_argument("--forge", type=forgery, action="append", default=[],
                    help="N:S:T[:C], after the Nth such datagram a copy moved by S numbers, T "
                         "ticks and C ms of capture time")
    ap.add_argument("--shift", type=triple, action="append", default=[],
                    help="N:S:T, from the Nth such datagram on, each moved by S numbers, T ticks")
    ap.add_argument("--watch-late", default="",
                    help="PT:MS, print a LATE line for RTP of payload type PT more than MS ms "
                         "after the one before of its SSRC, as it comes in and as it goes on")
    args = ap.parse_args()
    window = None
    if args.loss_window:
        a, _, b = args.loss_window.partition(":")
        window = (float(a), float(b))
        if not 0 <= window[0] < window[1]:
            print("netimpair: bad --loss-window", file=sys.stderr)
            return 2

    host, _, port = args.target.rpartition(":")
    if not loopback(host):
        print("netimpair: target must be a loopback address", file=sys.stderr)
        return 2
    target = (host, int(port))
    rng = random.Random(args.seed)
    dirs = {"up": Direction("up", args, rng), "down": Direction("down", args, rng)}
    late = LateWatch(args.watch_late, lambda line: print(line, flush=True))

    front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    front.bind(("127.0.0.1", args.listen_port))
    back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    back.bind(("127.0.0.1", 0))
    print("PORT %d" % front.getsockname()[1], flush=True)

    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    client = None
    heap = []
    order = 0
    packets = 0
    garbled = 0  # matching datagrams seen; every Nth of them is damaged
    garble_first = 0.0  # when the first of them came
    forge_seen = 0  # datagrams of the forged SSRC seen going up
    end = time.monotonic() + args.max_seconds
    while not stop and time.monotonic() < end and packets < args.max_packets:
        now = time.monotonic()
        while heap and heap[0][0] <= now:
            _, _, name, data, dest = heapq.heappop(heap)
            d = dirs[name]
            d.queued -= 1
            sock = back if name == "up" else front
            if dest is not None:
                late.heard(name + "_out", data)
                sock.sendto(data, dest)
                d.stats["out"] += 1
                d.stats["bytes_out"] += len(data)
        wait = min(0.2, max(0.0, heap[0][0] - now)) if heap else 0.2
        ready, _, _ = select.select([front, back], [], [], wait)
        now = time.monotonic()
        for sock in ready:
            data, addr = sock.recvfrom(65536)
            if not loopback(addr[0]):
                continue
            packets += 1
            late.heard("up_in" if sock is front else "down_in", data, now)
            if window is not None and dirs["up"].window is None:
                w = (now + window[0], now + window[1])
                for d in dirs.values():
                    d.window = w
                print("LOSSWINDOW from=%d until=%d" % (w[0] * 1e6, w[1] * 1e6), flush=True)
            if sock is front:
                client = addr
                name, dest = "up", target
            else:
                if addr != target:
                    continue
                name, dest = "down", client
            if name == "up" and garbling(args, data):
                garbled += 1
                if garbled == 1:
                    garble_first = now
                dirs["up"].stats["garbled"] = garbled // args.garble_every
                if garbled % args.garble_every == 0:
                    print("GARBLED seq=%d ts=%d at=%d since=%d" % (
                        int.from_bytes(data[2:4], "big"), int.from_bytes(data[4:8], "big"),
                        now * 1e6, (now - garble_first) * 1e6), flush=True)
                    data = damaged(data, garbled // args.garble_every)
            extra = []
            if name == "up" and (args.forge or args.shift) and rtp_of(data, args.forge_ssrc_low):
                forge_seen += 1
                dirs["up"].stats["forge_seen"] = forge_seen
                shifts = [(s, t) for n, s, t in args.shift if forge_seen >= n]
                for s, t in shifts:
                    data = moved(data, s, t)
                if shifts:
                    dirs["up"].stats["shifted"] = dirs["up"].stats.get("shifted", 0) + 1
                for n, s, t, c in args.forge:
                    if n == forge_seen:
                        extra.append(captured_later(moved(data, s, t), c))
                        dirs["up"].stats["forged"] = dirs["up"].stats.get("forged", 0) + 1
            for one in [data] + extra:
                lost_before = dirs[name].stats["lost"]
                due = dirs[name].schedule(now, len(one))
                if dirs[name].stats["lost"] != lost_before:
                    late.lost(name, one, now)
                if due is not None:
                    order += 1
                    heapq.heappush(heap, (due, order, name, one, dest))

    report = {name: d.stats for name, d in dirs.items()}
    for name, s in report.items():
        print("STATS %s %s" % (name, " ".join("%s=%d" % kv for kv in sorted(s.items()))),
              flush=True)
    if args.stats_file:
        with open(args.stats_file, "w") as f:
            json.dump(report, f)
    return 0


if __name__ == "__main__":
    sys.exit(main())
