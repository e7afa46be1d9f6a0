#!/usr/bin/env python3
"""A crowd of silent clients: opens many TCP connections at a loopback port and holds them
without sending a byte. Raises its own descriptor limit to fit them, so the crowd can be larger
than the limit the server under test runs with.

Prints "OPENED <n>" once every connection attempt is under way (the server's backlog decides
how many complete), then waits for one line on the control FIFO, closes every connection,
prints "CLOSED <n>" and exits 0.

The connections close with a reset. A plain close would leave the attempts that the server's
full backlog held half-open there: their end would reach the server only with the kernel's
backed-off retransmissions, up to a minute later, and the server would go on holding them."""

import argparse
import errno
import resource
import socket
import struct
import sys


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--count", type=int, required=True)
    ap.add_argument("--control", required=True, help="FIFO: one line before closing them all")
    args = ap.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = args.count + 64
    if soft < wanted:
        if hard != resource.RLIM_INFINITY and hard < wanted:
            print("FAIL limit", hard, "descriptors, need", wanted, flush=True)
            return 1
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))

    socks = []
    for _ in range(args.count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        rc = s.connect_ex(("127.0.0.1", args.port))
        if rc not in (0, errno.EINPROGRESS):
            print("FAIL connect", errno.errorcode.get(rc, rc), flush=True)
            return 1
        socks.append(s)
    print("OPENED", len(socks), flush=True)

    with open(args.control) as f:
        f.readline()
    for s in socks:
        s.close()
    print("CLOSED", len(socks), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
