#!/usr/bin/env python3
"""Checks the impairment proxy's loss and jitter options on loopback: the share of datagrams a
seeded loss drops, the length of loss bursts, that one seed repeats exactly, and the delays a
fixed delay with jitter gives. Datagrams go one way, towards a receiver in this process."""

import os
import socket
import subprocess
import sys
import time

PROXY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "netimpair.py")


def run(options, count=2000, spacing=0.0005):
    """Sends `count` numbered datagrams through a proxy with `options`; returns the numbers that
    arrived with their one-way delays (s), the proxy's STATS lines and each datagram's send time
    (s after the first)."""
    sink = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sink.bind(("127.0.0.1", 0))
    sink.settimeout(0.5)
    proc = subprocess.Popen(
        [sys.executable, "-B", PROXY, "--target", "127.0.0.1:%d" % sink.getsockname()[1],
         "--max-seconds", "20"] + options,
        stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    if not line.startswith("PORT "):
        raise RuntimeError("proxy did not start: %r" % line)
    port = int(line.split()[1])
    src = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sent_at = {}
    arrived = {}
    for n in range(count):
        sent_at[n] = time.monotonic()
        src.sendto(n.to_bytes(4, "big") + b"x" * 100, ("127.0.0.1", port))
        time.sleep(spacing)
        drain(sink, sent_at, arrived, 0)
    deadline = time.monotonic() + 1.0
    while time.monotonic() < deadline:
        drain(sink, sent_at, arrived, 0.05)
    proc.terminate()
    out, _ = proc.communicate(timeout=10)
    stats = [l for l in out.splitlines() if l.startswith("STATS ")]
    first = sent_at[0]
    return arrived, stats, {n: t - first for n, t in sent_at.items()}


def rtp(seq, ts, ssrc):
    return bytes([0x80, 100]) + seq.to_bytes(2, "big") + ts.to_bytes(4, "big") + \
        ssrc.to_bytes(4, "big") + b"opus"


def run_rtp(options, datagrams, raw=None):
    """Sends `datagrams` through a proxy with `options`, 2 ms apart; returns (sequence number,
    RTP time, SSRC) of each that arrived, in order, and the proxy's STATS lines. Each datagram
    as it arrived is added to `raw` when given."""
    sink = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sink.bind(("127.0.0.1", 0))
    proc = subprocess.Popen(
        [sys.executable, "-B", PROXY, "--target", "127.0.0.1:%d" % sink.getsockname()[1],
         "--max-seconds", "20"] + options,
        stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    if not line.startswith("PORT "):
        raise RuntimeError("proxy did not start: %r" % line)
    port = int(line.split()[1])
    src = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    got = []
    sink.settimeout(0.0)

    def take(wait):
        sink.settimeout(wait)
        while True:
            try:
                d = sink.recv(2048)
            except (BlockingIOError, socket.timeout):
                return
            got.append((int.from_bytes(d[2:4], "big"), int.from_bytes(d[4:8], "big"),
                        int.from_bytes(d[8:12], "big")))
            if raw is not None:
                raw.append(d)
            sink.settimeout(0.0)

    for d in datagrams:
        src.sendto(d, ("127.0.0.1", port))
        time.sleep(0.002)
        take(0)
    deadline = time.monotonic() + 1.0
    while time.monotonic() < deadline:
        take(0.05)
    proc.terminate()
    out, _ = proc.communicate(timeout=10)
    return got, [l for l in out.splitlines() if l.startswith(("STATS ", "GARBLED "))]


def drain(sink, sent_at, arrived, wait):
    sink.settimeout(wait if wait > 0 else 0.0)
    while True:
        try:
            data = sink.recv(2048)
        except (BlockingIOError, socket.timeout):
            return
        n = int.from_bytes(data[:4], "big")
        arrived[n] = time.monotonic() - sent_at[n]
        sink.settimeout(0.0)


def bursts(arrived, count):
    runs, current = [], 0
    for n in range(count):
        if n in arrived:
            if current:
                runs.append(current)
            current = 0
        else:
            current += 1
    if current:
        runs.append(current)
    return runs


def main():
    failures = []

    def check(ok, text):
        print(("ok   " if ok else "FAIL ") + text)
        if not ok:
            failures.append(text)

    count = 2000
    # Independent losses: a burst entered 5 % of the time and left at the next datagram.
    a, stats_a, _ = run(["--loss", "0.05", "--recover", "1.0", "--seed", "7"], count)
    lost = count - len(a)
    check(60 <= lost <= 140, "5 %% loss drops %d of %d" % (lost, count))
    check(max(bursts(a, count) or [0]) <= 2, "bursts of independent losses stay short")
    check(any("lost=%d" % lost in s for s in stats_a if s.startswith("STATS up")),
          "the proxy counts what it dropped: %s" % stats_a)
    b, _, _ = run(["--loss", "0.05", "--recover", "1.0", "--seed", "7"], count)
    check(set(a) == set(b), "one seed drops the same datagrams")
    c, _, _ = run(["--loss", "0.05", "--recover", "1.0", "--seed", "8"], count)
    check(set(a) != set(c), "another seed drops others")
    # Bursts: leaving one takes four datagrams on average.
    d, _, _ = run(["--loss", "0.02", "--recover", "0.25", "--seed", "3"], count)
    runs = bursts(d, count)
    mean = sum(runs) / len(runs) if runs else 0
    check(len(runs) > 5 and mean >= 2.5, "burst loss: %d bursts of %.1f on average" %
          (len(runs), mean))
    # A loss window: everything from 0.2 s to 0.4 s after the first datagram is lost, nothing
    # outside it. Judged by when each datagram was sent, not by its number: a loaded machine
    # sends fewer than one a millisecond. The proxy reads a datagram a little after it was sent,
    # so the window's edges may move by a scheduling delay.
    f, _, sent_f = run(["--loss", "1.0", "--recover", "0.0", "--loss-window", "0.2:0.4"], 800,
                       0.001)
    lost_f = [n for n in range(800) if n not in f]
    span = (lost_f[-1] - lost_f[0] + 1) if lost_f else 0
    check(lost_f and span == len(lost_f), "the window's losses are one run (%d lost)" % len(lost_f))
    if lost_f:
        opens, closes = sent_f[lost_f[0]], sent_f[lost_f[-1]]
        # Every datagram sent well inside the window is among the lost, however few the sender
        # managed in that time.
        inside = [n for n in range(800) if 0.25 <= sent_f[n] <= 0.35]
        check(0.12 <= opens <= 0.28 and 0.32 <= closes <= 0.48 and
              0.14 <= closes - opens <= 0.26 and inside and
              all(lost_f[0] <= n <= lost_f[-1] for n in inside),
              "the window opens 0.2 s in and lasts 0.2 s (datagrams sent %.3f..%.3f s in, %d lost, "
              "%d sent 0.25..0.35 s in)" % (opens, closes, len(lost_f), len(inside)))
    # Delay with jitter: 10 ms plus up to 20 ms, spread over that range.
    e, _, _ = run(["--delay-ms", "10", "--jitter-ms", "20", "--seed", "5"], 600, 0.002)
    check(len(e) == 600, "jitter loses nothing (%d of 600)" % len(e))
    delays = sorted(v * 1000 for v in e.values())
    if delays:
        # Percentiles rather than extremes: a loaded machine delays a few datagrams more.
        low, high = delays[len(delays) // 50], delays[len(delays) * 9 // 10]
        median = delays[len(delays) // 2]
        check(delays[0] >= 9.5, "no datagram before the fixed delay (%.1f ms)" % delays[0])
        check(high <= 45, "90th percentile within delay + jitter (%.1f ms)" % high)
        check(high - low >= 10, "the jitter spreads the delays (%.1f..%.1f ms)" % (low, high))
        check(14 <= median <= 32, "median near the middle of the range (%.1f ms)" % median)
    # Forged copies and shifts of one SSRC's RTP: a copy after the 3rd datagram, moved by 1000
    # numbers and 2^31 ticks (wrapping); from the 6th on everything moved back by 5 and by 4800
    # ticks, then on by 70000 ticks from the 8th; another SSRC and RTCP pass untouched.
    stream = [rtp(65534 + k & 0xFFFF, 4294967000 + 480 * k & 0xFFFFFFFF, 0xABC11A1)
              for k in range(10)]
    other = rtp(7, 7, 0x22B2)
    rtcp = bytes([0x80, 200]) + bytes(10)
    got, stats_g = run_rtp(["--forge-ssrc-low", "11A1", "--forge", "3:1000:2147483648",
                            "--shift", "6:-5:-4800", "--shift", "8:0:70000"],
                           stream[:5] + [other, rtcp] + stream[5:])
    want = []
    for k in range(10):
        seq, ts = 65534 + k, 4294967000 + 480 * k
        if k >= 5:
            seq, ts = seq - 5, ts - 4800
        if k >= 7:
            ts += 70000
        want.append((seq & 0xFFFF, ts & 0xFFFFFFFF, 0xABC11A1))
        if k == 2:
            want.append((seq + 1000 & 0xFFFF, ts + 2147483648 & 0xFFFFFFFF, 0xABC11A1))
        if k == 4:
            want += [(7, 7, 0x22B2), (0, 0, 0)]
    check(got == want, "forged copies and shifts of one SSRC: %s" % got)
    check(any("forged=1" in l and "shifted=5" in l for l in stats_g if l.startswith("STATS up")),
          "the proxy counts what it forged and shifted: %s" % stats_g)
    # A forged copy's capture time: the 4-byte header extension 11 (after a 1-byte one and
    # padding) moved by 10 s, wrapping; the genuine datagram and its other extension untouched.
    ext = bytes([0xBE, 0xDE, 0, 2, 0x10, 7, 0, 0xB3]) + (4294962296).to_bytes(4, "big")
    with_ext = bytes([0x90, 100]) + (5).to_bytes(2, "big") + (960).to_bytes(4, "big") + \
        (0xABC11A1).to_bytes(4, "big") + ext + b"opus"
    raw = []
    got, _ = run_rtp(["--forge-ssrc-low", "11A1", "--forge", "1:1000:480000:10000"],
                     [with_ext], raw)
    moved_ext = ext[:8] + (5000).to_bytes(4, "big")
    check(got == [(5, 960, 0xABC11A1), (1005, 480960, 0xABC11A1)] and len(raw) == 2 and
          raw[0] == with_ext and raw[1][12:] == moved_ext + b"opus",
          "a forged copy's capture time moved: %s" % [r.hex() for r in raw])
    # Every 3rd datagram of the SSRC damaged, each named as it goes: its number, RTP time, and
    # when it came since the SSRC's first.
    got, lines = run_rtp(["--garble-ssrc-low", "11A1", "--garble-every", "3"], stream)
    named = [l.split() for l in lines if l.startswith("GARBLED ")]
    seqs = [int(f[1][4:]) for f in named]
    since = [int(f[4][6:]) for f in named]
    check(seqs == [0, 3, 6] and [int(f[2][3:]) for f in named] == [
        4294967000 + 480 * k & 0xFFFFFFFF for k in (2, 5, 8)],
          "each damaged datagram is named: %s" % lines)
    check(len(since) == 3 and 0 < since[0] < since[1] < since[2] < 1000000,
          "with when it came after the first: %s" % since)
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
