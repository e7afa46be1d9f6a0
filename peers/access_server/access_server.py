#!/usr/bin/python3
"""Loopback access server of the room protocol.

One TCP and one UDP access point on the same port of 127.0.0.1. Reads signalling frames
(protocol-buffer head and body) and the older binary frames, answers room entry
(CreateRoomAndInReq), the room info query and the leave request, and misbehaves on demand.
Prints "PORT n" once listening, then one line per request ("CREATE ...", "QUERYINFO ...",
"LEAVE ...") and per refused frame ("BAD ..."). UDP members' media is relayed
(media_relay.py). A datagram starting with "PING" is sent back
as it came. Session keys are never printed, only their
length.
"""

import argparse
import os
import random
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from proto_modules import load_protos  # noqa: E402
from late_watch import LateWatch  # noqa: E402
from media_relay import MediaRelay
from room_members import Members
import dtls_carrier
import room_control

PB = {}
LOCK = threading.Lock()


def out(line):
    with LOCK:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def load_schema(proto_dir):
    PB.update(load_protos(proto_dir, "access-server-pb-"))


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


def view_answer(frame, proto, seq):
    """A member's view request (int.cs0x13_0x14.req): its entries logged, answered with 0."""
    account = struct.unpack_from(">Q", frame, 9)[0]
    at = 26 + frame[25]
    count = struct.unpack_from(">H", frame, at)[0]
    at += 2
    views = []
    for _ in range(count):
        uin, w, h = struct.unpack_from(">QHH", frame, at)
        views.append("%d:%dx%d" % (uin, w, h))
        at += 17
    view_type = struct.unpack_from(">I", frame, at)[0]
    out("VIEW proto=%s count=%d type=%d views=%s" % (proto, count, view_type, ",".join(views)))
    return binary_response(seq, 20, account, 0, 0)


class Room:
    def __init__(self, args):
        self.args = args
        self.refusals = args.refuse_create
        self.relay = None  # the UDP members' media (media_relay.MediaRelay)
        self.members = None  # room_members.Members
        self.pushes = []  # (peer, frame) server requests waiting for the UDP socket
        self.dtls = None  # dtls_carrier.DtlsCarrier with --cert and --key
        self.switch_after = None  # the DTLS member whose entry reply is on its way
        self.delayed = []  # (peer, datagrams) sent 0.3 s later
        self.control = room_control.Control(self, out, access, signalling_frame)
        self.control.heartbeat = not args.no_heartbeat

    def handle(self, frame, proto, peer=None, secure=False):
        """The replies to one received frame (a list of byte strings)."""
        first = frame[0]
        if first == 0x28:
            return self.signalling(frame, proto, peer, secure)
        if first == 0x02 and len(frame) > 26:
            replies = self.control.binary(frame, proto)
            if replies is not None:
                return replies
        if first == 0x02 and len(frame) > 9:
            seq, msg_id = struct.unpack_from(">IH", frame, 3)
            if msg_id == 17:
                account = struct.unpack_from(">Q", frame, 9)[0]
                out("LEAVE proto=%s seq=%d account=%d" % (proto, seq, account))
                self.control.left()
                if self.relay is not None and peer is not None:
                    self.relay.left(peer)
                if self.members is not None and peer is not None:
                    self.members.leave(peer)
                return [binary_response(seq, 18, account, 0, 0)]
            if msg_id == 19:
                return [view_answer(frame, proto, seq)]
            out("BINARY proto=%s id=%d" % (proto, msg_id))
            return []
        if 0x80 <= first <= 0xBF:
            out("MEDIA proto=%s len=%d" % (proto, len(frame)))
            return []
        out("BAD proto=%s first=%d len=%d" % (proto, first, len(frame)))
        return []

    def signalling(self, frame, proto, peer=None, secure=False):
        h, b = struct.unpack_from(">II", frame, 1)
        if h == 0 or b == 0 or 9 + h + b >= len(frame):
            out("BAD proto=%s lengths %d:%d" % (proto, h, b))
            return []
        head = access().GroupVideoHead()
        head.ParseFromString(frame[9:9 + h])
        a = head.msg_access_head
        cmd = a.uint32_sub_cmd
        self.control.heard_account(a.uint64_account)
        body = access().GroupVideoBodyReq()
        if cmd not in (357,) + room_control.ANSWERS:
            body.ParseFromString(frame[9 + h:9 + h + b])
        if self.args.mode == "silence":
            out("SILENT proto=%s cmd=%d" % (proto, cmd))
            return []
        if cmd == 265:
            req = body.msg_create_room_and_in_req
            out("CREATE proto=%s seq=%d account=%d key_len=%d scene=%d sdk_type=%d rec_mod=%d "
                "secure=%d crypto=%d" % (
                    proto, a.uint32_seq, a.uint64_account, len(a.bytes_key), req.uint32_scene,
                    req.uint32_sdk_type, req.uint32_video_rec_mod, 1 if secure else 0,
                    req.enum_app_crypto_type))
            rsp = access().CreateRoomAndInRes()
            rsp.uint32_client_seq = 1
            rsp.uint32_room_num = self.args.room
            rsp.uint32_room_create_time = int(time.time())
            location = self.args.location
            pushes = []
            if self.members is not None and not self.refusals:
                location, pushes = self.members.enter(a.uint64_account, peer)
            rsp.uint32_location_info = location
            rsp.uint32_flag = 0
            rsp.uint32_clientip = 0x7F000001
            if self.args.hwacc_flag >= 0:
                rsp.msg_ability_option_res.msg_video_limit_res.uint32_hwacc_flag = \
                    self.args.hwacc_flag
            if self.args.ability_enable >= 0:
                rsp.msg_ability_option_res.msg_general_limit_res.uint32_ability_enable = \
                    self.args.ability_enable
            if secure and self.dtls is not None:
                self.dtls.crypto_param(peer, rsp.msg_app_crypto_param)
                self.switch_after = peer
            ret = 0
            if self.refusals > 0:
                self.refusals -= 1
                ret = 10
                out("REFUSED proto=%s seq=%d" % (proto, a.uint32_seq))
            replies = [signalling_frame(a.uint32_seq, 266, "msg_create_room_and_in_res", rsp,
                                        a.uint64_account, self.args.room, location, ret)]
            for to, req in pushes:
                frame = signalling_frame(random.randint(10000, 1 << 30), 281,
                                         "msg_inc_sync_room_req", req, 0, self.args.room, 0,
                                         request=True)
                if to == peer:
                    replies.append(frame)
                elif to is not None:
                    self.pushes.append((to, frame))
                out("SYNC proto=%s seq=%d members=%d" % (proto, req.uint32_seq,
                                                         len(req.rpt_account_list)))
            if ret == 0 and self.relay is not None and peer is not None:
                self.relay.entered(peer, a.uint64_account)
            if ret == 0 and self.args.conf_status >= 0:
                push = PB["group_video_common_channel"].S2CCommonChannelReq()
                push.uint32_channel_cmd_no = 5
                push.msg_conf_status_s2c_req.uint32_conf_status = self.args.conf_status
                # Server requests count on from a random start, as separate rooms' do.
                replies.append(signalling_frame(random.randint(10000, 1 << 30), 356, "msg_s2c_common_channel_req", push,
                                                a.uint64_account, self.args.room,
                                                self.args.location, request=True))
                out("CONFSTATUS proto=%s status=%d" % (proto, self.args.conf_status))
            if ret == 0:
                self.control.entered(replies, a.uint64_account)
            if ret == 0 and self.args.rtcp_after_entry and not secure:
                # One receiver report, the last media the member hears from this room.
                replies.append(struct.pack(">BBHI", 0x80, 201, 1, 0x2A0001A1))
                out("RTCP proto=%s after entry" % proto)
            return replies
        if cmd == 267:
            out("QUERYINFO proto=%s seq=%d room=%d client_seq=%d" % (
                proto, a.uint32_seq, a.uint32_room_num,
                body.msg_query_room_info_req.uint32_client_seq))
            rsp = self.members.room_info(self.args.room, a.uint64_account)
            media = []
            if self.args.share_media_after_entry:
                # Screen-share packets of the made-up members, as the room relays them, a moment
                # after the member has entered and been given the list.
                for m in self.members.made_up:
                    ssrc = ((m["location"] & 0xFFFF) << 16) | 0x71A4
                    for n in range(self.args.share_media_after_entry):
                        media.append(struct.pack(">BBHII", 0x80, 102, n, 0, ssrc) + bytes(40))
                out("SHAREMEDIA proto=%s after the room info" % proto)
            if media and peer is not None:
                self.delayed.append((peer, media))
            return [signalling_frame(a.uint32_seq, 268, "msg_query_room_info_res", rsp,
                                     a.uint64_account, self.args.room, self.args.location)]
        replies = self.control.signalling(cmd, a.uint32_seq, a, body, proto)
        if replies is not None:
            return replies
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
            room.control.heard(conn.sendall)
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
        if frame.startswith(b"CTRL "):
            room.control.command(frame[5:].decode("utf-8", "replace"))
            continue
        room.control.heard(lambda d, p=peer: sock.sendto(d, p))
        if frame.startswith(b"PING"):
            # The bare round trip that benchmarks set beside a join.
            sock.sendto(frame, peer)
            continue
        if room.dtls is not None and dtls_carrier.is_carrier(frame):
            serve_dtls(sock, room, frame, peer)
            continue
        if room.dtls is not None and frame[:1] == b"A" and room.dtls.sealing(peer):
            frame = room.dtls.open(peer, frame)
            if frame is None:
                out("BADSEAL proto=udp")
                continue
        if room.relay is not None and room.relay.from_peer(frame, peer):
            continue
        answer_udp(sock, room, frame, peer)


def serve_dtls(sock, room, frame, peer):
    """One carrier frame: the handshake, or signalling inside DTLS until the room entry."""
    plains, replies, err = room.dtls.feed(peer, frame)
    if err:
        out("DTLS proto=udp %s" % err)
    for r in replies:
        sock.sendto(r, peer)
    for plain in plains:
        answer_udp(sock, room, plain, peer)


def answer_udp(sock, room, frame, peer):
    """Replies to a UDP member; a member with DTLS gets them inside it until its room entry
    (its create-room request itself comes in the clear)."""
    secure = room.dtls is not None and room.dtls.secure(peer)
    try:
        for reply in room.handle(frame, "udp", peer, secure):
            if secure and room.dtls.secure(peer):
                for f in room.dtls.wrap(peer, reply):
                    sock.sendto(f, peer)
            else:
                sock.sendto(reply, peer)
    except (ValueError, struct.error) as e:
        out("BAD proto=udp %s" % e)
    if secure and room.switch_after == peer:
        # Entered: from here on the signalling is in the clear and media is sealed.
        room.dtls.switch_off(peer)
        room.switch_after = None
        out("SWITCHED proto=udp")
        if room.args.rtcp_after_entry:
            # One sealed receiver report: the member opens it with its media key.
            sock.sendto(room.dtls.seal(peer, struct.pack(">BBHI", 0x80, 201, 1, 0x2A0001A1)),
                        peer)
            out("RTCP proto=udp sealed")
    while room.pushes:
        to, push = room.pushes.pop(0)
        sock.sendto(push, to)
    while room.delayed:
        to, frames = room.delayed.pop(0)
        threading.Timer(0.3, lambda t=to, f=frames: [sock.sendto(x, t) for x in f]).start()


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
    ap.add_argument("--no-heartbeat", action="store_true",
                    help="leave the quality uploads unanswered (they are the room's heartbeat)")
    ap.add_argument("--relay-to", default="",
                    help="HOST:PORT of a bare receiver that gets the members' media")
    ap.add_argument("--member-flag", type=lambda v: int(v, 0), default=0x01,
                    help="the flag byte the room shows for every member that entered")
    ap.add_argument("--peer-member", action="append", default=[],
                    help="ACCOUNT:FLAG:LOCATION of a made-up member of the room")
    ap.add_argument("--sync-seqs", default="",
                    help="comma-separated IncSyncRoomReq sequences pushed after an entry")
    ap.add_argument("--share-media-after-entry", type=int, default=0,
                    help="screen-share RTP packets of each made-up member after the room info")
    ap.add_argument("--cert", default="", help="PEM certificate for DTLS members")
    ap.add_argument("--key", default="", help="PEM private key for DTLS members")
    ap.add_argument("--cipher", default="aes-128-gcm", choices=["aes-128-gcm", "chacha20"],
                    help="the media cipher given to DTLS members")
    ap.add_argument("--share-quality", default="",
                    help="WIDTHxHEIGHTxFPSxKBPS pushed to a member that starts sharing its screen")
    ap.add_argument("--share-engine", type=int, default=5, choices=[3, 4, 5, 6, 7],
                    help="the codec type of that push: 3-5 H.264, 6 and 7 H.265")
    ap.add_argument("--share-enc-mode", type=int, default=4,
                    help="the encode mode of that push (7: the screen-content mode)")
    ap.add_argument("--hwacc-flag", type=lambda v: int(v, 0), default=-1,
                    help="the create-room reply's hardware-acceleration flag (absent when < 0)")
    ap.add_argument("--ability-enable", type=lambda v: int(v, 0), default=-1,
                    help="the create-room reply's general ability bits (absent when < 0)")
    ap.add_argument("--lifetime", type=float, default=60)
    ap.add_argument("--watch-late", default="",
                    help="PT:MS, print a LATE line for relayed RTP of payload type PT more than "
                         "MS ms after the one before of its SSRC, as it comes in and goes on")
    args = ap.parse_args()
    load_schema(args.proto_dir)
    room = Room(args)
    seqs = [int(x) for x in args.sync_seqs.split(",") if x]
    if args.share_quality:
        w, h, fps, kbps = (int(x) for x in args.share_quality.split("x"))
        # H.264 (engine 5) unless asked otherwise, a long GOP (key frames come when asked for),
        # some FEC.
        room.control.share_quality = {
            "uint32_video_engine": args.share_engine, "uint32_width": w, "uint32_height": h, "uint32_FPS": fps,
            "uint32_video_bitrate": kbps, "uint32_video_goptype": 2, "uint32_GOP": 3000,
            "uint32_min_QP": 18, "uint32_max_QP": 40, "uint32_enc_mode": args.share_enc_mode,
            "uint32_video_MTU": 1200, "uint32_SP_MTU": 1200, "uint32_P_MTU": 1200,
            "uint32_I_FEC": 20, "uint32_SP_FEC": 10, "uint32_P_FEC": 10}
    room.members = Members(access(), args.location, args.member_flag, args.peer_member, seqs)
    tcp, udp, port = bind_pair()
    tcp.listen(8)
    tcp.settimeout(0.5)
    udp.settimeout(0.5)
    target = None
    if args.relay_to:
        host, _, tport = args.relay_to.rpartition(":")
        target = (host, int(tport))
    if args.cert and args.key:
        room.dtls = dtls_carrier.DtlsCarrier(args.cert, args.key, args.cipher)
    room.relay = MediaRelay(udp, target, room.dtls.seal if room.dtls is not None else None, out,
                            LateWatch(args.watch_late, out) if args.watch_late else None)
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
