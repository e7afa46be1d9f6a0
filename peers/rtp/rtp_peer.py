#!/usr/bin/env python3
"""Independent RTP/RTCP codec for the engine's tests (RFC 3550, RFC 4585 generic NACK,
RFC 3611 XR, transport-wide congestion control feedback, RFC 8285 one-byte extensions).

  rtp_peer.py decode HEX...   one line per packet of each compound/packet, in canonical form
  rtp_peer.py encode JSON...  for each spec: "HEX <bytes>" and the canonical lines of what it wrote
  rtp_peer.py MODE --input FILE   the arguments one a line from FILE

Canonical lines (numbers in decimal):
  RTP pt=P seq=S ts=T ssrc=X marker=M ext=ID:HEX,... payload=HEX
  SR ssrc=X ntp=SEC:FRAC rtp=T packets=N octets=N blocks=SSRC/EHS/JIT/LSR/DLSR,...
  RR reporter=X blocks=...
  NACK sender=X media=Y lost=A,B,...
  TWCC sender=X media=Y base=B count=C ref=R fb=F recv=SEQ:TICKS,...
  XR ssrc=X rrtr=SEC:FRAC dlrr=SSRC:LRR:DLRR,...
  BYE ssrcs=A,B reason=TEXT
"""
import json
import struct
import sys


def blocks_text(blocks):
    return ",".join("%d/%d/%d/%d/%d" % b for b in blocks)


def decode_rtp(b):
    if len(b) < 12 or b[0] >> 6 != 2:
        return ["ERROR rtp"]
    cc = b[0] & 0x0F
    marker = b[1] >> 7
    pt = b[1] & 0x7F
    seq, ts, ssrc = struct.unpack("!HII", b[2:12])
    pos = 12 + 4 * cc
    exts = []
    if b[0] & 0x10:
        profile, words = struct.unpack("!HH", b[pos:pos + 4])
        data = b[pos + 4:pos + 4 + 4 * words]
        pos += 4 + 4 * words
        i = 0
        while profile == 0xBEDE and i < len(data):
            ident = data[i] >> 4
            if ident == 0:
                i += 1
                continue
            if ident == 15:
                break
            n = (data[i] & 0x0F) + 1
            exts.append("%d:%s" % (ident, data[i + 1:i + 1 + n].hex()))
            i += 1 + n
    end = len(b)
    if b[0] & 0x20:
        end -= b[-1]
    return ["RTP pt=%d seq=%d ts=%d ssrc=%d marker=%d ext=%s payload=%s" %
            (pt, seq, ts, ssrc, marker, ",".join(exts), b[pos:end].hex())]


def decode_twcc(sender, media, body):
    base, count = struct.unpack("!HH", body[0:4])
    ref = (body[4] << 16 | body[5] << 8 | body[6])
    fb = body[7]
    pos = 8
    statuses = []
    while len(statuses) < count:
        (chunk,) = struct.unpack("!H", body[pos:pos + 2])
        pos += 2
        if chunk & 0x8000 == 0:
            statuses += [(chunk >> 13) & 3] * min(chunk & 0x1FFF, count - len(statuses))
        elif chunk & 0x4000:
            statuses += [(chunk >> (12 - 2 * i)) & 3 for i in range(7)]
        else:
            statuses += [(chunk >> (13 - i)) & 1 for i in range(14)]
    recv = []
    for i, st in enumerate(statuses[:count]):
        if st == 1:
            recv.append("%d:%d" % ((base + i) & 0xFFFF, body[pos]))
            pos += 1
        elif st == 2:
            (d,) = struct.unpack("!h", body[pos:pos + 2])
            recv.append("%d:%d" % ((base + i) & 0xFFFF, d))
            pos += 2
    return "TWCC sender=%d media=%d base=%d count=%d ref=%d fb=%d recv=%s" % (
        sender, media, base, count, ref, fb, ",".join(recv))


def decode_rtcp(b):
    out = []
    pos = 0
    while pos + 4 <= len(b):
        first, ptype, length = struct.unpack("!BBH", b[pos:pos + 4])
        count = first & 0x1F
        pkt = b[pos + 4:pos + 4 + 4 * length]
        pos += 4 + 4 * length
        if ptype in (200, 201):
            at = 0
            if ptype == 200:
                ssrc, sec, frac, ts, npk, noct = struct.unpack("!IIIIII", pkt[0:24])
                at = 24
            else:
                (ssrc,) = struct.unpack("!I", pkt[0:4])
                at = 4
            blocks = []
            for _ in range(count):
                s, _lost, ehs, jit, lsr, dlsr = struct.unpack("!IIIIII", pkt[at:at + 24])
                blocks.append((s, ehs, jit, lsr, dlsr))
                at += 24
            if ptype == 200:
                out.append("SR ssrc=%d ntp=%d:%d rtp=%d packets=%d octets=%d blocks=%s" %
                           (ssrc, sec, frac, ts, npk, noct, blocks_text(blocks)))
            else:
                out.append("RR reporter=%d blocks=%s" % (ssrc, blocks_text(blocks)))
        elif ptype == 205:
            sender, media = struct.unpack("!II", pkt[0:8])
            if count == 1:
                lost = []
                for i in range(8, len(pkt) - 3, 4):
                    pid, blp = struct.unpack("!HH", pkt[i:i + 4])
                    lost.append(pid)
                    lost += [(pid + k + 1) & 0xFFFF for k in range(16) if blp >> k & 1]
                out.append("NACK sender=%d media=%d lost=%s" %
                           (sender, media, ",".join(map(str, lost))))
            elif count == 15:
                out.append(decode_twcc(sender, media, pkt[8:]))
        elif ptype == 207:
            (ssrc,) = struct.unpack("!I", pkt[0:4])
            at = 4
            rrtr = ""
            dlrr = []
            while at + 4 <= len(pkt):
                bt, _r, words = struct.unpack("!BBH", pkt[at:at + 4])
                blk = pkt[at + 4:at + 4 + 4 * words]
                at += 4 + 4 * words
                if bt == 4:
                    rrtr = "%d:%d" % struct.unpack("!II", blk[0:8])
                elif bt == 5:
                    for i in range(0, len(blk) - 11, 12):
                        dlrr.append("%d:%d:%d" % struct.unpack("!III", blk[i:i + 12]))
            out.append("XR ssrc=%d rrtr=%s dlrr=%s" % (ssrc, rrtr, ",".join(dlrr)))
        elif ptype == 203:
            ssrcs = [struct.unpack("!I", pkt[4 * i:4 * i + 4])[0] for i in range(count)]
            reason = ""
            at = 4 * count
            if at < len(pkt) and pkt[at] > 0:
                reason = pkt[at + 1:at + 1 + pkt[at]].decode()
            out.append("BYE ssrcs=%s reason=%s" % (",".join(map(str, ssrcs)), reason))
    return out


def rtcp_packet(ptype, count, body, pad=False):
    if pad and len(body) % 4:
        body += b"\0" * (4 - len(body) % 4)
    return struct.pack("!BBH", 0x80 | count, ptype, len(body) // 4) + body


def nack_items(lost):
    items = []
    for n in lost:
        if items and 1 <= (n - items[-1][0]) % 65536 <= 16:
            items[-1][1] |= 1 << ((n - items[-1][0]) % 65536 - 1)
        else:
            items.append([n, 0])
    return items


def twcc_body(spec):
    # Receive times in 250 µs ticks after the reference time; status chunks chosen differently
    # from the engine: run-length chunks for every run of two or more, else two-bit vectors.
    base = spec["base"]
    recv = {int(k): v for k, v in spec["recv"].items()}
    count = spec["count"]
    statuses, deltas, last = [], [], 0
    for i in range(count):
        seq = (base + i) & 0xFFFF
        if seq in recv:
            d = recv[seq] - last
            last = recv[seq]
            statuses.append(1 if 0 <= d <= 255 else 2)
            deltas.append(d)
        else:
            statuses.append(0)
    chunks, i = [], 0
    while i < count:
        j = i
        while j < count and statuses[j] == statuses[i] and j - i < 0x1FFF:
            j += 1
        if j - i >= 2:
            chunks.append((statuses[i] << 13) | (j - i))
            i = j
        else:
            part = statuses[i:i + 7]
            c = 0xC000
            for k, st in enumerate(part):
                c |= st << (12 - 2 * k)
            chunks.append(c)
            i += len(part)
    body = struct.pack("!IIHH", spec.get("sender", 0), spec["media"], base, count)
    body += struct.pack("!I", spec["ref"] << 8 | spec.get("fb", 0))
    body += b"".join(struct.pack("!H", c) for c in chunks)
    for d, st in zip(deltas, [s for s in statuses if s]):
        body += struct.pack("!B", d) if st == 1 else struct.pack("!h", d)
    return body


def encode(spec):
    kind = spec["kind"]
    if kind == "rtp":
        ext = b""
        for ident, value in spec.get("ext", []):
            v = bytes.fromhex(value)
            ext += bytes([ident << 4 | (len(v) - 1)]) + v
        first = 0x80
        if ext:
            first |= 0x10
            ext += b"\0" * (-len(ext) % 4)
            ext = struct.pack("!HH", 0xBEDE, len(ext) // 4) + ext
        payload = bytes.fromhex(spec["payload"])
        pkt = struct.pack("!BBHII", first, spec.get("marker", 0) << 7 | spec["pt"], spec["seq"],
                          spec["ts"], spec["ssrc"]) + ext + payload
        pad = spec.get("pad", 0)
        if pad:
            pkt = bytes([pkt[0] | 0x20]) + pkt[1:] + b"\0" * (pad - 1) + bytes([pad])
        return pkt
    out = b""
    for p in spec["packets"]:
        t = p["type"]
        if t == "SR":
            body = struct.pack("!IIIIII", p["ssrc"], p["sec"], p["frac"], p["rtp"], p["packets"],
                               p["octets"])
            out += rtcp_packet(200, 0, body)
        elif t == "RR":
            body = struct.pack("!I", p["reporter"])
            for b in p["blocks"]:
                body += struct.pack("!IIIIII", b[0], 0, b[1], b[2], b[3], b[4])
            out += rtcp_packet(201, len(p["blocks"]), body)
        elif t == "NACK":
            body = struct.pack("!II", p["sender"], p["media"])
            for pid, blp in nack_items(p["lost"]):
                body += struct.pack("!HH", pid, blp)
            out += rtcp_packet(205, 1, body)
        elif t == "TWCC":
            out += rtcp_packet(205, 15, twcc_body(p), pad=True)
        elif t == "XR":
            body = struct.pack("!I", p["ssrc"])
            if "rrtr" in p:
                body += struct.pack("!BBHII", 4, 0, 2, p["rrtr"][0], p["rrtr"][1])
            if p.get("dlrr"):
                body += struct.pack("!BBH", 5, 0, 3 * len(p["dlrr"]))
                for d in p["dlrr"]:
                    body += struct.pack("!III", *d)
            out += rtcp_packet(207, 0, body)
        elif t == "BYE":
            body = b"".join(struct.pack("!I", s) for s in p["ssrcs"])
            out += rtcp_packet(203, len(p["ssrcs"]), body)
    return out


def decode(b):
    if len(b) >= 2 and (b[1] in (192, 195) or 200 <= b[1] <= 207):
        return decode_rtcp(b)
    return decode_rtp(b)


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    if args[:1] == ["--input"]:
        with open(args[1]) as f:
            args = [line.strip() for line in f if line.strip()]
    for a in args:
        if mode == "decode":
            lines = decode(bytes.fromhex(a))
        else:
            wire = encode(json.loads(a))
            lines = ["HEX " + wire.hex()] + decode(wire)
        for line in lines:
            print(line)
    print("END")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
