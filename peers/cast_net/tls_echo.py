#!/usr/bin/python3
"""TLS echo server: every byte a client sends comes back unchanged. With
--close-after N it closes a connection after echoing N bytes."""

import peerlib


def main():
    p = peerlib.arg_parser(__doc__)
    p.add_argument("--close-after", type=int, default=0)
    args = p.parse_args()
    if not args.tls:
        p.error("--tls CERTDIR is required")

    def handle(conn, addr):
        total = 0
        while True:
            data = conn.recv(65536)
            if not data:
                break
            conn.sendall(data)
            total += len(data)
            if args.close_after and total >= args.close_after:
                break
        peerlib.log("ECHOED", total)

    peerlib.serve(args, handle)


if __name__ == "__main__":
    peerlib.main_guard(main)
