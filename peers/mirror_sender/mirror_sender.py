#!/usr/bin/env python3
"""Test sender for the local mirroring receiver: finds it through the local DNS-SD records
(avahi-browse) or takes a port, speaks the RTSP/1.0 control exchange with pairing
(binary property lists, X25519, Ed25519, SHA-512, AES-128-CTR) and streams mirroring
packets (128-byte header whose first word is the little-endian payload length).

Prints one line per step ("OK <step> ..." or "FAIL <step> ...") and exits 0 when every
step of the scenario behaved as the receiver must, 1 otherwise."""

import argparse
import hashlib
import os
import plistlib
import socket
import struct
import subprocess
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.exceptions import InvalidSignature

RAW = serialization.Encoding.Raw
RAW_PUB = serialization.PublicFormat.Raw
RAW_PRIV = serialization.PrivateFormat.Raw
NOENC = serialization.NoEncryption()

failures = []


def say(*parts):
    print(" ".join(str(p) for p in parts), flush=True)


def ok(step, *info):
    say("OK", step, *info)


def fail(step, *info):
    failures.append(step)
    say("FAIL", step, *info)


def check(cond, step, *info):
    (ok if cond else fail)(step, *info)
    return cond


# ---------------------------------------------------------------- discovery

def browse(service_type="_airplay._tcp"):
    """Resolved records of one type as dicts (avahi-browse -rpt)."""
    out = subprocess.run(["avahi-browse", "-rptk", service_type], capture_output=True, text=True,
                         timeout=30).stdout
    records = []
    for line in out.splitlines():
        if not line.startswith("="):
            continue
        f = line.split(";")
        if len(f) < 10:
            continue
        txt = {}
        for item in f[9:]:
            for tok in parse_txt_tokens(item):
                k, _, v = tok.partition("=")
                txt[k] = v
        records.append({"iface": f[1], "proto": f[2], "name": unescape(f[3]), "type": f[4],
                        "host": unescape(f[6]), "address": f[7], "port": int(f[8]), "txt": txt})
    return records


def unescape(s):
    # avahi-browse -p writes unusual bytes as \DDD (decimal)
    out = bytearray()
    i = 0
    b = s.encode()
    while i < len(b):
        if b[i:i + 1] == b"\\" and i + 3 < len(b) + 0 and b[i + 1:i + 4].isdigit():
            out.append(int(b[i + 1:i + 4]))
            i += 4
        else:
            out.append(b[i])
            i += 1
    return out.decode("utf-8", "replace")


def parse_txt_tokens(field):
    toks, cur, inq = [], "", False
    for ch in field:
        if ch == '"':
            if inq:
                toks.append(cur)
                cur = ""
            inq = not inq
        elif inq:
            cur += ch
    return toks


# ---------------------------------------------------------------- RTSP

class Rtsp:
    def __init__(self, port, timeout):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.cseq = 0
        self.buf = b""

    def encode(self, method, uri, body=b"", headers=None, cseq=True, content_length=None):
        self.cseq += 1
        h = "%s %s RTSP/1.0\r\n" % (method, uri)
        if cseq:
            h += "CSeq: %d\r\n" % self.cseq
        for k, v in (headers or {}).items():
            h += "%s: %s\r\n" % (k, v)
        n = len(body) if content_length is None else content_length
        if body or content_length is not None:
            h += "Content-Length: %s\r\n" % n
        return h.encode() + b"\r\n" + body

    def send_raw(self, data, split=None):
        """Writes data; `split` gives byte offsets at which separate segments are sent."""
        if not split:
            self.sock.sendall(data)
            return
        last = 0
        for cut in list(split) + [len(data)]:
            self.sock.sendall(data[last:cut])
            last = cut

    def read_reply(self):
        """One reply as (status line, headers dict, body); None when nothing came in time."""
        try:
            while b"\r\n\r\n" not in self.buf:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return None
                self.buf += chunk
            head, _, rest = self.buf.partition(b"\r\n\r\n")
            lines = head.decode().split("\r\n")
            headers = {}
            for line in lines[1:]:
                k, _, v = line.partition(":")
                headers[k.strip()] = v.strip()
            n = int(headers.get("Content-Length", "0"))
            while len(rest) < n:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return None
                rest += chunk
            self.buf = rest[n:]
            return lines[0], headers, rest[:n]
        except (socket.timeout, ConnectionResetError):
            return None

    def request(self, method, uri, body=b"", **kw):
        self.send_raw(self.encode(method, uri, body, **kw))
        return self.read_reply()

    def send(self, method, uri, body=b""):
        self.send_raw(self.encode(method, uri, body))

    def expect_no_reply(self, step):
        """The request just sent must get no reply bytes: a probe sent after it must be the
        first one answered (replies on one connection come in request order)."""
        self.send_raw(self.encode("GET_PARAMETER", "/probe"))
        probe = self.cseq
        reply = self.read_reply()
        return check(reply is not None and reply[1].get("CSeq") == str(probe), step,
                     "no reply before the probe's")

    def request_split(self, method, uri, body, split):
        self.send_raw(self.encode(method, uri, body), split)
        return self.read_reply()


def pk_matches(txt_pk, key):
    return txt_pk == key.hex()


class Pairing:
    def __init__(self):
        self.ed = Ed25519PrivateKey.generate()
        self.ed_pub = self.ed.public_key().public_bytes(RAW, RAW_PUB)
        self.curve = X25519PrivateKey.generate()
        self.curve_pub = self.curve.public_key().public_bytes(RAW, RAW_PUB)


def verify_exchange(rtsp, receiver_pk, wrong_signature=False):
    """Both pair-verify steps. Returns (first step ok, second reply or None, shared secret);
    with a wrong signature the second step is only sent, its reply is not awaited."""
    p = Pairing()
    first = rtsp.request("POST", "/pair-verify", b"\x01\x00\x00\x00" + p.curve_pub + p.ed_pub)
    if not first or len(first[2]) != 96:
        fail("pair-verify-1", "reply", first and len(first[2]))
        return False, None, None
    recv_curve = first[2][:32]
    shared = p.curve.exchange(X25519PublicKey.from_public_bytes(recv_curve))
    key = hashlib.sha512(b"Pair-Verify-AES-Key" + shared).digest()[:16]
    iv = hashlib.sha512(b"Pair-Verify-AES-IV" + shared).digest()[:16]
    ctr = Cipher(algorithms.AES(key), modes.CTR(iv)).encryptor()
    signature = ctr.update(first[2][32:])
    good = True
    try:
        Ed25519PublicKey.from_public_bytes(receiver_pk).verify(signature, recv_curve + p.curve_pub)
        ok("pair-verify-1", "receiver signature verified with the published key")
    except InvalidSignature:
        fail("pair-verify-1", "receiver signature does not verify with the published key")
        good = False
    mine = p.ed.sign(p.curve_pub + recv_curve)
    if wrong_signature:
        mine = bytes([mine[0] ^ 0x80]) + mine[1:]
    body = b"\x00\x00\x00\x00" + ctr.update(mine)
    if wrong_signature:
        rtsp.send("POST", "/pair-verify", body)
        return good, None, shared
    second = rtsp.request("POST", "/pair-verify", body)
    return good, second, shared


# ---------------------------------------------------------------- mirroring stream

def packet(payload):
    return struct.pack("<I", len(payload)) + b"\0" * 124 + payload


def stream(port, packets=8):
    s = socket.create_connection(("127.0.0.1", port))
    data = b"".join(packet(os.urandom(i * 37 % 3000)) for i in range(packets))
    # A zero-length packet and two packets in one segment.
    data += packet(b"") + packet(b"ab") + packet(b"")
    s.sendall(data)
    return s


def refused_data(port, timeout):
    """Whether a connection to `port` that sends one packet is closed without a byte."""
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    except OSError:
        return False
    try:
        s.sendall(packet(b"hello"))
        return s.recv(1) == b""
    except (ConnectionResetError, BrokenPipeError):
        return True
    except OSError:
        return False
    finally:
        s.close()


# ---------------------------------------------------------------- scenarios

def full(args, port, pk_text):
    r = Rtsp(port, args.timeout)
    status, headers, body = r.request("GET", "/info")
    info = plistlib.loads(body)
    check(status.startswith("RTSP/1.0 200"), "info", status)
    if pk_text:
        check(info.get("pk") == pk_text.encode(), "info-pk", "matches the published key")
    pk_text = pk_text or info["pk"].decode()
    receiver_pk = bytes.fromhex(pk_text)
    check(info.get("name") == args.name if args.name else True, "info-name", info.get("name"))

    p = Pairing()
    reply = r.request("POST", "/pair-setup", p.ed_pub)
    check(reply and reply[2] == receiver_pk, "pair-setup", "returns the receiver key")

    good, second, _ = verify_exchange(r, receiver_pk)
    check(good and second is not None and second[2] == b"", "pair-verify-2", "empty reply")
    if args.hold:
        say("CONNECTED")
        with open(args.hold) as f:
            f.readline()

    setup = {"streams": [{"type": 110, "streamConnectionID": 123456789}],
             "ekey": os.urandom(72), "eiv": os.urandom(16), "timingPort": 0}
    reply = r.request("SETUP", "rtsp://127.0.0.1/1", plistlib.dumps(setup, fmt=plistlib.FMT_BINARY))
    res = plistlib.loads(reply[2])
    data_port = res["streams"][0]["dataPort"]
    check(res["eventPort"] == port and res["streams"][0]["type"] == 110, "setup-110",
          "dataPort", data_port)
    reply = r.request("SETUP", "rtsp://127.0.0.1/1",
                      plistlib.dumps({"streams": [{"type": 96}]}, fmt=plistlib.FMT_BINARY))
    s96 = plistlib.loads(reply[2])["streams"][0]
    check(s96["dataPort"] == 58600 and s96["controlPort"] == 58400, "setup-96")
    reply = r.request("RECORD", "rtsp://127.0.0.1/1")
    check(reply[1].get("Audio-Latency") == "3750" and "Audio-Jack-Status" not in reply[1], "record")
    reply = r.request("SET_PARAMETER", "rtsp://127.0.0.1/1", b"volume: -20\r\n")
    check(reply[0].startswith("RTSP/1.0 200") and "Audio-Jack-Status" not in reply[1],
          "set-parameter")
    reply = r.request("GET_PARAMETER", "rtsp://127.0.0.1/1", b"volume\r\n")
    check(reply[2] == b"volume: 0.000000\r\n", "get-parameter")

    conns = [stream(data_port) for _ in range(args.data_connections)]
    if args.second_data:
        # The stream's data port takes one data connection: a second one is closed unanswered.
        check(refused_data(data_port, args.timeout), "second-data", "refused")
    say("STREAMING", len(conns))
    for i, c in enumerate(conns):
        command = wait_command(args)
        c.close()
        say("CLOSED", i, command)
    if args.reconnect:
        # The data connection dropped: the sender connects again at once and streams on.
        again = stream(data_port)
        say("STREAMING AGAIN")
        command = wait_command(args)
        again.close()
        say("CLOSED AGAIN", command)
    reply = r.request("TEARDOWN", "rtsp://127.0.0.1/1",
                      plistlib.dumps({"streams": [{"type": 110}]}, fmt=plistlib.FMT_BINARY))
    check(reply is not None and reply[0].startswith("RTSP/1.0 200"), "teardown")


def wait_command(args):
    if not args.control:
        return "auto"
    with open(args.control) as f:
        return f.readline().strip()


def faults(args, port, pk_text):
    """Malformed and hostile requests: the receiver must refuse them and stay usable."""
    r = Rtsp(port, args.timeout)
    receiver_pk = bytes.fromhex(pk_text) if pk_text else None
    # Split segments: the header across several writes, "\r\n\r\n" across two.
    data = r.encode("GET", "/info")
    reply = (r.send_raw(data, split=[3, 10, len(data) - 3, len(data) - 1]), r.read_reply())[1]
    check(reply and reply[0].startswith("RTSP/1.0 200"), "split-header")
    info = plistlib.loads(reply[2])
    receiver_pk = receiver_pk or bytes.fromhex(info["pk"].decode())
    # Two requests in one segment, answered in order: a command of this unpaired connection is
    # refused, the capability list is not.
    r.send_raw(r.encode("GET_PARAMETER", "/a") + r.encode("GET", "/info"))
    a, b = r.read_reply(), r.read_reply()
    check(a and b and a[0].startswith("RTSP/1.0 470") and b[1].get("Content-Type", "").endswith(
        "plist"), "back-to-back")
    # Nothing but pairing and the capability list before this connection has paired.
    setup = {"streams": [{"type": 110, "streamConnectionID": 99}], "ekey": b"x" * 72,
             "eiv": b"y" * 16}
    for step, method, body in (
            ("unpaired-setup", "SETUP", plistlib.dumps(setup, fmt=plistlib.FMT_BINARY)),
            ("unpaired-record", "RECORD", b""),
            ("unpaired-teardown", "TEARDOWN",
             plistlib.dumps({"streams": [{"type": 110}]}, fmt=plistlib.FMT_BINARY))):
        reply = r.request(method, "rtsp://127.0.0.1/1", body)
        check(reply and reply[0].startswith("RTSP/1.0 470") and reply[2] == b"", step)
    # No CSeq.
    reply = r.request("OPTIONS", "*", cseq=False)
    check(reply and "CSeq" not in reply[1], "no-cseq")
    # Short bodies: a 31-byte pair-setup still answers the key; short verify bodies get nothing.
    reply = r.request("POST", "/pair-setup", b"\x07" * 31)
    check(reply and reply[2] == receiver_pk, "short-pair-setup")
    r.send("POST", "/pair-verify", b"\x01" * 40)
    r.expect_no_reply("short-pair-verify")
    # A second step before any first step on a fresh service is refused the same way; here a
    # wrong signature in the second step: no reply bytes at all, the connection stays usable.
    verify_exchange(r, receiver_pk, wrong_signature=True)
    r.expect_no_reply("wrong-signature")
    reply = r.request("GET", "/info")
    check(reply and reply[0].startswith("RTSP/1.0 200"), "usable-after-refusal")
    r.sock.close()

    # Oversize lengths close the connection: a negative and a too-large Content-Length.
    for step, value in (("negative-length", "-5"), ("oversize-length", str(64 * 1024 * 1024))):
        c = Rtsp(port, args.timeout)
        c.send_raw(("GET_PARAMETER /x RTSP/1.0\r\nCSeq: 1\r\nContent-Length: %s\r\n\r\n" % value)
                   .encode())
        check(c.read_reply() is None, step, "connection closed")
        c.sock.close()
    # An endless header closes the connection too.
    c = Rtsp(port, args.timeout)
    try:
        c.send_raw(b"GET /info RTSP/1.0\r\nX: " + b"a" * (128 * 1024))
    except OSError:
        pass
    check(c.read_reply() is None, "oversize-header", "connection closed")
    c.sock.close()
    # Abrupt closes: mid-header, and mid-body.
    c = Rtsp(port, args.timeout)
    c.send_raw(b"GET /info RTSP/1.0\r\nCSe")
    c.sock.close()
    c = Rtsp(port, args.timeout)
    c.send_raw(b"POST /pair-setup RTSP/1.0\r\nContent-Length: 32\r\n\r\nabc")
    c.sock.close()
    # The receiver still answers.
    c = Rtsp(port, args.timeout)
    reply = c.request("GET", "/info")
    check(reply and reply[0].startswith("RTSP/1.0 200"), "alive-after-faults")


def paired_idle(args, port, pk_text):
    """A crowd that pairs and then sets nothing up: --count control connections, each paired,
    held open without a word until a line comes on --control."""
    receiver_pk = bytes.fromhex(pk_text)
    conns = []
    for i in range(args.count):
        r = Rtsp(port, args.timeout)
        good, second, _ = verify_exchange(r, receiver_pk)
        if not check(good and second is not None and second[2] == b"", "paired-idle", i):
            break
        conns.append(r)
    say("PAIRED", len(conns))
    wait_command(args)
    for r in conns:
        r.sock.close()


def records(args):
    for service_type in ("_airplay._tcp", "_raop._tcp"):
        for rec in browse(service_type):
            say("|".join(["RECORD", rec["type"], rec["iface"], rec["proto"], rec["name"],
                          rec["host"], rec["address"], str(rec["port"]), rec["txt"].get("pk", "")]))


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--port", type=int)
    ap.add_argument("--pk", help="receiver key text when not browsing")
    ap.add_argument("--browse", metavar="NAME", help="find the receiver by its published name")
    ap.add_argument("--name", help="expected receiver name")
    ap.add_argument("--scenario", choices=["full", "faults", "records", "paired-idle"],
                    default="full")
    ap.add_argument("--count", type=int, default=1, help="connections of the paired-idle crowd")
    ap.add_argument("--data-connections", type=int, default=1)
    ap.add_argument("--second-data", action="store_true",
                    help="check that a second data connection to the stream's port is refused")
    ap.add_argument("--reconnect", action="store_true",
                    help="after the data connections closed, stream on a new one to the same port")
    ap.add_argument("--control", help="FIFO: one line before each data connection is closed")
    ap.add_argument("--hold", help="FIFO: one line after the control connection has paired, "
                    "before the stream is set up on it")
    ap.add_argument("--timeout", type=float, default=10.0)
    args = ap.parse_args()

    if args.scenario == "records":
        records(args)
        return 0
    port, pk_text = args.port, args.pk
    if args.browse:
        found = [r for r in browse() if r["name"] == args.browse]
        if not found:
            fail("browse", "no record named", args.browse)
            return 1
        port, pk_text = found[0]["port"], found[0]["txt"].get("pk")
        ok("browse", "port", port, "address", found[0]["address"], "iface", found[0]["iface"])
    if args.scenario == "full":
        full(args, port, pk_text)
    elif args.scenario == "paired-idle":
        paired_idle(args, port, pk_text)
    else:
        faults(args, port, pk_text)
    say("DONE", "failures", len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
