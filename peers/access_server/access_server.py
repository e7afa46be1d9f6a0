#!/usr/bin/python3
"""Loopback access server of the room protocol.

One TCP and one UDP access point on the same port of 127.0.0.1. Reads signalling frames
(protocol-buffer head and body) and the older binary frames, answers room entry
(CreateRoomAndInReq), the room info query and the leave request, and misbehaves on demand.
Prints "PORT n" once listening, then one line per request ("CREATE ...", "QUERYINFO ...",
"LEAVE ...") and per refused frame ("BAD ..."). A datagram starting with "PING" is sent back
as it came. Session keys are never printed, only their
length.
"""

import argparse
import importlib
import os
import random
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

PB = {}
LOCK = threading.Lock()


def out(line):
    with LOCK:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def load_schema(proto_dir):
    tmp = tempfile.mkdtemp(prefix="access-server-pb-")
    files = sorted(f for f in os.listdir(proto_dir) if f.endswith(".proto"))
    subprocess.run(["protoc", "-I", proto_dir, "--python_out", tmp] +
                   [os.path.join(proto_dir, f) for f in files], check=True)
    sys.path.insert(0, tmp)
    for f in files:
        PB[f[:-len(".proto")]] = importlib.import_module(f[:-len(".proto")] + "_pb2")


def access():
    return PB["group_video_access"]


# ---- Frames.

def frame_length(data):
    """Length of the frame at the head of data, 0 when more bytes are needed, -1 when bad."""
    if len(data) < 9:
        return 0
    first = data[0]
    if first == 0x28:
        h, b = struct.unpack_from(">II", data, 1)
        return h + b + 10
    if first in (0x02, 0x05, 0x36):
        n = struct.unpack_from(">H", data, 1)[0]
        return n if n >= 9 else -1
    return -1


def signalling_frame(seq, cmd, field, message, account=0, room=0, location=0, ret=0,
                     request=False):
    head = access().GroupVideoHead()
    head.uint32_head_type = 1
    a = head.msg_access_head
    a.uint32_seq = seq
    a.uint32_sub_cmd = cmd
    a.uint64_account = account
    a.uint32_room_num = room
    a.uint32_location_id = location
    a.int32_ret_code = ret
    body = access().GroupVideoBodyReq() if request else access().GroupVideoBodyRes()
    getattr(body, field).CopyFrom(message)
    hb = head.SerializeToString()
    bb = body.SerializeToString()
    return b"\x28" + struct.pack(">II", len(hb), len(bb)) + hb + bb + b"\x29"


def binary_response(seq, msg_id, account, result, value):
    body = struct.pack(">I", value)
    total = 1 + 2 + 4 + 2 + 8 + 4 + 2 + len(body) + 1
    return (b"\x02" + struct.pack(">HIHQiH", total, seq, msg_id, account, result, 0) + body +
            b"\x03")


class Room:
    def __init__(self, args):
        self.args = args
        self.refusals = args.refuse_create

    def handle(self, frame, proto):
        """The replies to one received frame (a list of byte strings)."""
        first = frame[0]
        if first == 0x28:
            return self.signalling(frame, proto)
        if first == 0x02 and len(frame) > 9:
            seq, msg_id = struct.unpack_from(">IH", frame, 3)
            if msg_id == 17:
                account = struct.unpack_from(">Q", frame, 9)[0]
                out("LEAVE proto=%s seq=%d account=%d" % (proto, seq, account))
                return [binary_response(seq, 18, account, 0, 0)]
            out("BINARY proto=%s id=%d" % (proto, msg_id))
            return []
        if 0x80 <= first <= 0xBF:
            out("MEDIA proto=%s len=%d" % (proto, len(frame)))
            return []
        out("BAD proto=%s first=%d len=%d" % (proto, first, len(frame)))
        return []

    def signalling(self, frame, proto):
        h, b = struct.unpack_from(">II", frame, 1)
        if h == 0 or b == 0 or 9 + h + b >= len(frame):
            out("BAD proto=%s lengths %d:%d" % (proto, h, b))
            return []
        head = access().GroupVideoHead()
        head.ParseFromString(frame[9:9 + h])
        a = head.msg_access_head
        cmd = a.uint32_sub_cmd
        body = access().GroupVideoBodyReq()
        if cmd != 357:
            body.ParseFromString(frame[9 + h:9 + h + b])
        if self.args.mode == "silence":
            out("SILENT proto=%s cmd=%d" % (proto, cmd))
            return []
        if cmd == 265:
            req = body.msg_create_room_and_in_req
            out("CREATE proto=%s seq=%d account=%d key_len=%d scene=%d sdk_type=%d rec_mod=%d" % (
                proto, a.uint32_seq, a.uint64_account, len(a.bytes_key), req.uint32_scene,
                req.uint32_sdk_type, req.uint32_video_rec_mod))
            rsp = access().CreateRoomAndInRes()
            rsp.uint32_client_seq = 1
            rsp.uint32_room_num = self.args.room
            rsp.uint32_room_create_time = int(time.time())
            rsp.uint32_location_info = self.args.location
            rsp.uint32_flag = 0
            rsp.uint32_clientip = 0x7F000001
            ret = 0
            if self.refusals > 0:
                self.refusals -= 1
                ret = 10
                out("REFUSED proto=%s seq=%d" % (proto, a.uint32_seq))
            replies = [signalling_frame(a.uint32_seq, 266, "msg_create_room_and_in_res", rsp,
                                        a.uint64_account, self.args.room, self.args.location,
                                        ret)]
            if ret == 0 and self.args.conf_status >= 0:
                push = PB["group_video_common_channel"].S2CCommonChannelReq()
                push.uint32_channel_cmd_no = 5
                push.msg_conf_status_s2c_req.uint32_conf_status = self.args.conf_status
                # Server requests count on from a random start, as separate rooms' do.
                replies.append(signalling_frame(random.randint(10000, 1 << 30), 356, "msg_s2c_common_channel_req", push,
                                                a.uint64_account, self.args.room,
                                                self.args.location, request=True))
                out("CONFSTATUS proto=%s status=%d" % (proto, self.args.conf_status))
            if ret == 0 and self.args.rtcp_after_entry:
                # One receiver report, the last media the member hears from this room.
                replies.append(struct.pack(">BBHI", 0x80, 201, 1, 0x2A0001A1))
                out("RTCP proto=%s after entry" % proto)
            return replies
        if cmd == 267:
            out("QUERYINFO proto=%s seq=%d room=%d" % (proto, a.uint32_seq, a.uint32_room_num))
            rsp = access().QueryRoomInfoRes()
            rsp.uint32_room_num = self.args.room
            rsp.uint32_seq = 0
            return [signalling_frame(a.uint32_seq, 268, "msg_query_room_info_res", rsp,
                                     a.uint64_account, self.args.room, self.args.location)]
        if cmd == 357:
            res = access().GroupVideoBodyRes()
            res.ParseFromString(frame[9 + h:9 + h + b])
            out("COMMONRES proto=%s seq=%d cmd_no=%d" % (
                proto, a.uint32_seq, res.msg_s2c_common_channel_res.uint32_channel_cmd_no))
            return []
        out("CMD proto=%s cmd=%d seq=%d" % (proto, cmd, a.uint32_seq))
        return []


def serve_tcp(conn, room):
    data = b""
    try:
        while True:
            chunk = conn.recv(4096)
            if not chunk:
                return
            data += chunk
            while True:
                n = frame_length(data)
                if n < 0:
                    out("BAD proto=tcp framing")
                    return
                if n == 0 or len(data) < n:
                    break
                frame, data = data[:n], data[n:]
                for reply in room.handle(frame, "tcp"):
                    conn.sendall(reply)
    except (OSError, ValueError, struct.error) as e:
        out("BAD proto=tcp %s" % e)
    finally:
        conn.close()


def serve_udp(sock, room, end):
    while time.time() < end:
        try:
            frame, peer = sock.recvfrom(65536)
        except socket.timeout:
            continue
        if frame.startswith(b"PING"):
            # The bare round trip that benchmarks set beside a join.
            sock.sendto(frame, peer)
            continue
        try:
            for reply in room.handle(frame, "udp"):
                sock.sendto(reply, peer)
        except (ValueError, struct.error) as e:
            out("BAD proto=udp %s" % e)


def bind_pair():
    """A TCP listener and a UDP socket on one port of 127.0.0.1."""
    for _ in range(50):
        tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        tcp.bind(("127.0.0.1", 0))
        port = tcp.getsockname()[1]
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            udp.bind(("127.0.0.1", port))
        except OSError:
            tcp.close()
            udp.close()
            continue
        return tcp, udp, port
    raise OSError("no port free for both protocols")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--proto-dir", required=True)
    ap.add_argument("--mode", default="normal", choices=["normal", "silence"])
    ap.add_argument("--room", type=int, default=880001)
    ap.add_argument("--location", type=int, default=0x2A000)
    ap.add_argument("--refuse-create", type=int, default=0,
                    help="refuse this many room entries with result 10 first")
    ap.add_argument("--conf-status", type=int, default=-1,
                    help="push this conference status after a room entry")
    ap.add_argument("--rtcp-after-entry", action="store_true",
                    help="send one RTCP receiver report after a room entry, then stay silent")
    ap.add_argument("--lifetime", type=float, default=60)
    args = ap.parse_args()
    load_schema(args.proto_dir)
    room = Room(args)
    tcp, udp, port = bind_pair()
    tcp.listen(8)
    tcp.settimeout(0.5)
    udp.settimeout(0.5)
    end = time.time() + args.lifetime
    threading.Thread(target=serve_udp, args=(udp, room, end), daemon=True).start()
    out("PORT %d" % port)
    while time.time() < end:
        try:
            conn, _ = tcp.accept()
        except socket.timeout:
            continue
        threading.Thread(target=serve_tcp, args=(conn, room), daemon=True).start()


if __name__ == "__main__":
    main()
