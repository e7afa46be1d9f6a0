#!/usr/bin/env python3
"""Loopback TCP/UDP test peer for the engine's network driver.

Modes: tcp-echo, tcp-split (echoes one byte per send), tcp-close (closes each accepted
connection at once), tcp-silent (reads and never answers), udp-echo, udp-other-port (answers
each datagram first from a second socket, then from its own). Prints "PORT <n>" once it
listens and exits by itself after --lifetime seconds.
"""
import argparse
import select
import socket
import sys
import time


def serve_tcp(mode, sock, deadline):
    clients = []
    while time.monotonic() < deadline:
        ready, _, _ = select.select([sock] + clients, [], [], 0.2)
        for s in ready:
            if s is sock:
                conn, _ = sock.accept()
                conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                if mode == "tcp-close":
                    conn.close()
                else:
                    clients.append(conn)
                continue
            try:
                data = s.recv(65536)
            except OSError:
                data = b""
            if not data:
                clients.remove(s)
                s.close()
                continue
            if mode == "tcp-echo":
                s.sendall(data)
            elif mode == "tcp-split":
                for i in range(len(data)):
                    s.sendall(data[i:i + 1])
                    time.sleep(0.001)


def serve_udp(mode, sock, deadline):
    other = None
    if mode == "udp-other-port":
        other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        other.bind(("127.0.0.1", 0))
    while time.monotonic() < deadline:
        ready, _, _ = select.select([sock], [], [], 0.2)
        if not ready:
            continue
        data, addr = sock.recvfrom(65536)
        if other is not None:
            other.sendto(b"WRONG:" + data, addr)
            time.sleep(0.01)
        sock.sendto(data, addr)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mode", required=True)
    ap.add_argument("--lifetime", type=float, default=30.0)
    args = ap.parse_args()
    udp = args.mode.startswith("udp")
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM if udp else socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    if not udp:
        sock.listen(8)
    print("PORT %d" % sock.getsockname()[1], flush=True)
    deadline = time.monotonic() + args.lifetime
    if udp:
        serve_udp(args.mode, sock, deadline)
    else:
        serve_tcp(args.mode, sock, deadline)
    return 0


if __name__ == "__main__":
    sys.exit(main())
