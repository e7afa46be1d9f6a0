#!/usr/bin/python3
"""HTTPS server for the engine's application channel.

Speaks the SSO frame both ways (clear header, TEA-enciphered block), answers the room query
with access points and a session key, acknowledges quality reports, answers device
configuration requests, and misbehaves on demand. Prints "PORT n" once listening, then one
line per request it read ("REQ ...") and per report it decoded ("REPORT ...").
"""

import argparse
import os
import random
import socket
import ssl
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from proto_modules import load_protos  # noqa: E402

MASK = 0xFFFFFFFF
DELTA = 0x9E3779B9
ROUNDS = 16

PB = {}


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def load_schema(proto_dir):
    PB.update(load_protos(proto_dir, "app-channel-pb-"))


# ---- The chained TEA of the peer services (16 rounds, big-endian words).

def _key_words(key):
    return struct.unpack(">4I", key)


def _encipher(k, block):
    l, r = struct.unpack(">2I", block)
    s = 0
    for _ in range(ROUNDS):
        s = (s + DELTA) & MASK
        l = (l + ((((r << 4) & MASK) + k[0]) ^ ((r + s) & MASK) ^ ((r >> 5) + k[1]))) & MASK
        r = (r + ((((l << 4) & MASK) + k[2]) ^ ((l + s) & MASK) ^ ((l >> 5) + k[3]))) & MASK
    return struct.pack(">2I", l, r)


def _decipher(k, block):
    l, r = struct.unpack(">2I", block)
    s = (DELTA * ROUNDS) & MASK
    for _ in range(ROUNDS):
        r = (r - ((((l << 4) & MASK) + k[2]) ^ ((l + s) & MASK) ^ ((l >> 5) + k[3]))) & MASK
        l = (l - ((((r << 4) & MASK) + k[0]) ^ ((r + s) & MASK) ^ ((r >> 5) + k[1]))) & MASK
        s = (s - DELTA) & MASK
    return struct.pack(">2I", l, r)


def _xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


def tea_encrypt(data, key):
    k = _key_words(key)
    pad = (8 - (len(data) + 10) % 8) % 8
    plain = bytes([(random.getrandbits(8) & 0xF8) | pad]) + \
        bytes(random.getrandbits(8) for _ in range(pad + 2)) + data + bytes(7)
    prev_c = bytes(8)
    prev_x = bytes(8)
    res = b""
    for off in range(0, len(plain), 8):
        x = _xor(plain[off:off + 8], prev_c)
        c = _xor(_encipher(k, x), prev_x)
        res += c
        prev_c, prev_x = c, x
    return res


def tea_decrypt(data, key):
    if len(data) < 16 or len(data) % 8:
        return None
    k = _key_words(key)
    d = _decipher(k, data[:8])
    pad = d[0] & 7
    if len(data) < pad + 10:
        return None
    plain = bytearray(d)
    prev_d = d
    for off in range(8, len(data), 8):
        t = _xor(data[off:off + 8], prev_d)
        d = _decipher(k, t)
        plain += _xor(d, data[off - 8:off])
        prev_d = d
    if any(plain[-7:]):
        return None
    return bytes(plain[1 + pad + 2:len(plain) - 7])


def tea_decrypt_ticket(data, key):
    """The account ticket's chaining: each block enciphered after the XOR with the previous
    cipher block; the plain stream is salted and padded as the other form's."""
    if len(data) < 16 or len(data) % 8:
        return None
    k = _key_words(key)
    plain = bytearray()
    prev = bytes(8)
    for off in range(0, len(data), 8):
        block = data[off:off + 8]
        plain += _xor(_decipher(k, block), prev)
        prev = block
    pad = plain[0] & 7
    if len(plain) < pad + 10 or any(plain[-7:]):
        return None
    return bytes(plain[1 + pad + 2:len(plain) - 7])


def ticket_line(body, key):
    """The auth buffer (TLV 15) of a room query, read as a locally made ticket."""
    # Behind the application channel's head (25 bytes): the service type, a nonce, the count.
    head = 25
    if len(body) < head + 8:
        return "TICKET none (short body)"
    (count,) = struct.unpack_from(">H", body, head + 6)
    at = head + 8
    ticket = None
    for _ in range(count):
        if at + 4 > len(body):
            return "TICKET none (truncated)"
        kind, n = struct.unpack_from(">HH", body, at)
        if kind == 15:
            ticket = body[at + 4:at + 4 + n]
        at += 4 + n
    if ticket is None:
        return "TICKET none"
    plain = tea_decrypt_ticket(ticket, key)
    if plain is None or len(plain) < 3 or len(plain) != 3 + plain[2] + 20:
        return "TICKET bad"
    n = plain[2]
    account = plain[3:3 + n].decode("ascii", "replace")
    appid, relation, expiry, bits, kind = struct.unpack_from(">5I", plain, 3 + n)
    return "TICKET account=%s appid=%d relation=%d expires_in=%d auth_bits=%d account_type=%d" % (
        account, appid, relation, expiry - int(time.time()), bits, kind)


# ---- SSO frames.

def lstring(b):
    return struct.pack(">I", len(b) + 4) + b


def read_lstring(b, at):
    (n,) = struct.unpack_from(">I", b, at)
    if n < 4 or at + n > len(b):
        raise ValueError("bad lstring")
    return b[at + 4:at + n], at + n


def parse_request(frame, key):
    (total,) = struct.unpack_from(">I", frame, 0)
    at = 9
    _, at = read_lstring(frame, at)
    at += 1
    account, at = read_lstring(frame, at)
    header_len = at
    block = tea_decrypt(frame[at:total], key)
    if block is None:
        raise ValueError("request does not decipher")
    head_len, seq = struct.unpack_from(">II", block, 0)
    appid = struct.unpack_from("<I", block, 12)[0]
    p = 28
    _, p = read_lstring(block, p)
    cmd, p = read_lstring(block, p)
    for _ in range(3):
        _, p = read_lstring(block, p)
    p += 2
    if p != head_len:
        raise ValueError("block head length %d, read %d" % (head_len, p))
    body, p = read_lstring(block, p)
    return {"total": total, "header_len": header_len, "account": account.decode(),
            "seq": seq, "appid": appid, "cmd": cmd.decode(), "body": body}


def build_response(seq, cmd, body, key, result=0, bad_padding=False):
    head = struct.pack(">III", 0, seq, result & MASK) + lstring(b"") + lstring(cmd.encode()) + \
        lstring(b"") + struct.pack(">I", 0)
    head = struct.pack(">I", len(head)) + head[4:]
    block = tea_encrypt(head + lstring(body), key)
    if bad_padding:
        block = block[:-1] + bytes([block[-1] ^ 0x5A])
    ident = lstring(b"0")
    frame_head = struct.pack(">II", 0, 0) + bytes([0, 0]) + ident
    total = len(frame_head) + len(block)
    return struct.pack(">I", total) + frame_head[4:] + block


# ---- Answers by service.

def room_query_reply(args):
    key = args.session_key.encode()
    points = [("127.0.0.2", 8000, 0), ("127.0.0.3", 8443, 1)]
    if args.points:
        points = [(ip, int(port), int(kind)) for ip, port, kind in
                  (p.split(":") for p in args.points.split(","))]
    text = args.query_error_text.encode()
    b = (struct.pack(">HHHIH", 0, 462, 1, 0, 2) + struct.pack(">i", args.query_result) +
         struct.pack(">H", len(text)) + text)
    b += bytes([len(key)]) + key + bytes([1, 2]) + struct.pack(">HH", 3, 4)
    b += bytes([len(points)])
    for ip, port, kind in points:
        b += socket.inet_aton(ip) + struct.pack(">H", port) + bytes([kind])
    return b + struct.pack(">I", 0)


def report_reply(req):
    body = req["body"]
    if body[:1] == b"\x28":
        h, b = struct.unpack_from(">II", body, 1)
        head = PB["hd_quality_report"].Head()
        head.ParseFromString(body[9:9 + h])
        report = PB["mavix_quality_report"].mavixQualityReport()
        report.ParseFromString(body[9 + h:9 + h + b])
        out("REPORT service=%d uin=%d seq=%d room=%d end=%d sends=%d recvs=%d" % (
            head.enum_service_type, report.msg_basic_info.uint64_uin, req["seq"],
            report.msg_room_info.uint64_room_id, report.msg_room_info.uint64_end_result,
            len(report.msg_video_send_channel.rpt_video_send_info),
            len(report.msg_video_recv_channel)))
    rsp = PB["hd_quality_report"].RspBody()
    rsp.uint32_result = 0
    return rsp.SerializeToString()


def putinfo_reply():
    rsp = PB["hd_video_putinfo"].RspBody()
    rsp.msg_putinfo_head.SetInParent()
    return rsp.SerializeToString()


# ---- HTTP.

def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None, None
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        chunk = conn.recv(4096)
        if not chunk:
            return None, None
        rest += chunk
    return head.decode("latin-1"), rest[:length]


def http_response(status, body):
    reason = {200: "OK", 404: "Not Found"}.get(status, "Error")
    return ("HTTP/1.1 %d %s\r\nContent-Type: application/octet-stream\r\n"
            "Content-Length: %d\r\nConnection: close\r\n\r\n" % (status, reason, len(body))
            ).encode() + body


def serve(conn, args, key):
    try:
        head, body = read_request(conn)
        if head is None:
            return
        req = parse_request(body, key)
        out("REQ seq=%d cmd=%s account=%s appid=%d header_len=%d total=%d body_len=%d path=%s" % (
            req["seq"], req["cmd"], req["account"], req["appid"], req["header_len"],
            req["total"], len(req["body"]), head.split(" ")[1]))
        mode = args.mode
        if mode == "silence":
            # Never answers; a request sent again on the connection is reported.
            while True:
                head, body = read_request(conn)
                if head is None:
                    return
                out("RESENT seq=%d" % parse_request(body, key)["seq"])
        if mode == "404":
            conn.sendall(http_response(404, b"no such service"))
            return
        cmd = req["cmd"]
        if cmd == args.cmd_report:
            answer = report_reply(req)
        elif cmd == args.cmd_app:
            if args.ticket_key:
                out(ticket_line(req["body"], args.ticket_key.encode()))
            answer = room_query_reply(args)
        elif cmd == args.cmd_putinfo:
            answer = putinfo_reply()
        else:
            answer = b""
        seq = req["seq"] + (1000 if mode == "wrong-seq" else 0)
        if mode == "unknown-cmd":
            cmd = "unknown.service"
        frame = build_response(seq, cmd, answer, key, bad_padding=(mode == "bad-padding"))
        data = http_response(200, frame)
        if mode == "split":
            half = len(data) // 2
            conn.sendall(data[:half])
            time.sleep(0.2)
            conn.sendall(data[half:])
        else:
            conn.sendall(data)
    except (ValueError, struct.error) as e:
        out("BAD %s" % e)
    except (ssl.SSLError, OSError) as e:
        out("TLS %s" % e)
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--tea-key", required=True, help="32 hex digits")
    ap.add_argument("--proto-dir", required=True)
    ap.add_argument("--mode", default="normal")
    ap.add_argument("--cmd-app", default="")
    ap.add_argument("--cmd-report", default="")
    ap.add_argument("--cmd-putinfo", default="")
    ap.add_argument("--session-key", default="session-key-1")
    ap.add_argument("--query-result", type=int, default=0,
                    help="result code of the room query reply")
    ap.add_argument("--query-error-text", default="")
    ap.add_argument("--points", default="", help="ip:port:type,... (type 0 UDP, 1 TCP)")
    ap.add_argument("--ticket-key", default="",
                    help="16 bytes: room queries' locally made tickets are read with it")
    ap.add_argument("--lifetime", type=float, default=60)
    args = ap.parse_args()
    load_schema(args.proto_dir)
    key = bytes.fromhex(args.tea_key)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    srv.settimeout(0.5)
    out("PORT %d" % srv.getsockname()[1])
    end = time.time() + args.lifetime
    while time.time() < end:
        try:
            raw, _ = srv.accept()
        except socket.timeout:
            continue
        try:
            conn = ctx.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError) as e:
            out("TLS %s" % e)
            raw.close()
            continue
        threading.Thread(target=serve, args=(conn, args, key), daemon=True).start()


if __name__ == "__main__":
    main()
