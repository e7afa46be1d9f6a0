#!/usr/bin/env python3
"""Checks the peer's codec against the byte values the exchange fixes."""

import sys

import crash_codec as cc


def enc(value, tag):
    out = bytearray()
    cc.write(out, value, tag)
    return bytes(out)


CASES = [
    (cc.I(0), 1, bytes([0x1C])),
    (cc.I(-1), 0, bytes([0x00, 0xFF])),
    (cc.I(300), 3, bytes([0x31, 0x01, 0x2C])),
    (cc.I(2**31), 0, bytes([0x03, 0, 0, 0, 0, 0x80, 0, 0, 0])),
    (cc.I(0), 20, bytes([0xFC, 0x14])),
    (cc.B(b""), 7, bytes([0x7D, 0x00, 0x0C])),
    (cc.B(b"ab"), 7, bytes([0x7D, 0x00, 0x00, 0x02]) + b"ab"),
    (cc.S(b"x" * 255), 2, bytes([0x26, 0xFF]) + b"x" * 255),
    (cc.S(b"y" * 256), 2, bytes([0x27, 0, 0, 1, 0]) + b"y" * 256),
    (cc.R([]), 0, bytes([0x0A, 0x0B])),
]


def main():
    failed = 0
    checks = 0
    for value, tag, expected in CASES:
        checks += 2
        got = enc(value, tag)
        if got != expected:
            print("FAIL %r tag %d: %s != %s" % (value, tag, got.hex(), expected.hex()))
            failed += 1
        back = cc.Reader(got).fields()
        if back[0][1] != value:
            print("FAIL read back %r" % (value,))
            failed += 1
    checks += 1
    sealed = cc.seal(b"hello", "%~#Q&Z?=")
    if cc.unseal(sealed, "%~#Q&Z?=") != b"hello" or len(sealed) % 8:
        print("FAIL seal round trip")
        failed += 1
    for bad in (b"\x0e", b"\x7d\x01\x00", b"\x06\x05a", b"\x08\x00\xff"):
        checks += 1
        try:
            cc.Reader(bad).fields()
            print("FAIL no error for %s" % bad.hex())
            failed += 1
        except cc.DecodeError:
            pass
    print("%d passed, %d failed" % (checks - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
