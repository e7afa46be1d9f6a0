"""The room's control road in the loopback access server: quality uploads answered as the
heartbeat, ability changes, av-state and screen-share answers, fast-control relay, quality
pushes and redirects.

Tests steer it with datagrams "CTRL <json>" to the server's UDP port; pushes go to the member
heard last. Printed lines: "UPLOAD ...", "ENCSTATE ...", "DECSTATE ...", "ABILITY ...",
"AVSTATE ...", "SUBSTATE ...", "FASTCTRL ...", "FASTCTRLRES ...", "FASTRELAY ...", "PUSHED ...".
Keys are never printed.

A member's fast-control request (fast update or reference slots) is relayed to the member whose
stream it names (`uint64_src_uin`), as the room's S2CVideFastCtrlReq. With a share quality
(--share-quality), a member that starts sharing its screen is pushed that quality for its
screen-share stream right after the answer.
"""

import json
import random
import struct
import threading


# The member's answers to the room's requests (their bodies are not requests).
ANSWERS = (284, 800, 1796)


class Control:
    def __init__(self, room, out, access, signalling_frame):
        self.room = room
        self.out = out
        self.access = access
        self.frame = signalling_frame
        self.lock = threading.Lock()
        self.peer = None  # send function of the member heard last
        self.account = 0
        self.av_answer = None  # None: 1 (started) for a start request, 2 (stopped) otherwise
        self.sub_result = 0
        self.heartbeat_delay = 0.0
        self.heartbeat = True
        self.up_lost_rate = 0
        self.redirected = False
        self.entries = 0
        self.by_account = {}  # account -> send function of the member's last datagram
        self.share_quality = None  # the minor view pushed to a member that starts sharing

    # ---- members

    def heard(self, send):
        with self.lock:
            self.peer = send

    def heard_account(self, account):
        """The member heard last is `account` (its frames name it)."""
        with self.lock:
            if self.peer is not None and account:
                self.by_account[account] = self.peer

    def push_raw(self, data):
        with self.lock:
            peer = self.peer
        if peer:
            peer(data)
        return peer is not None

    def push(self, cmd, field, message, account=None):
        with self.lock:
            peer = self.peer if account is None else self.by_account.get(account)
        if not peer:
            self.out("PUSHED none cmd=%d" % cmd)
            return
        frame = self.frame(random.randint(10000, 1 << 30), cmd, field, message,
                           self.account if account is None else account,
                           self.room.args.room, self.room.args.location, request=True)
        peer(frame)
        self.out("PUSHED cmd=%d" % cmd if account is None else
                 "PUSHED cmd=%d account=%d" % (cmd, account))

    def entered(self, replies, account):
        """After a successful room entry: an entry that follows a redirect gets a video packet.
        Until the member's old connection leaves, each entry does (a request sent again while
        its answer was late is answered again, as a room keeps sending its media)."""
        self.entries += 1
        self.account = account
        if self.redirected:
            ssrc = 0x2A0021A4  # a member's video stream (kind 2)
            replies.append(struct.pack(">BBHII", 0x80, 96, 1, 0, ssrc) + b"\x00" * 16)
            self.out("VIDEO after redirect ssrc=0x%x" % ssrc)

    def left(self):
        """A member's connection left the room: a redirect it was moving for is done."""
        with self.lock:
            self.redirected = False

    # ---- requests

    def signalling(self, cmd, seq, head, body, proto):
        """Replies to a control request, or None when the command is not one of them."""
        a = self.access()
        if cmd == 277:
            req = body.msg_lost_data_upload_req
            vrs = req.msg_video_report_state
            self.out("UPLOAD proto=%s seq=%d delay=%d net=%d real=%d total=%d enc=%d dec=%d "
                     "sendbps=%d recvbr=%d source=%d minor=%d flag=%d share=%d ntp=%s "
                     "lossmodel=%d" % (
                         proto, seq, req.uint32_delay, req.uint32_net_connect_type,
                         req.uint32_real_num, req.uint32_total_num,
                         len(vrs.rpt_msg_video_encstate), len(vrs.rpt_msg_video_decstate),
                         req.uint32_total_send_bps, vrs.uint32_video_flow, req.uint32_source,
                         req.uint32_minor_state, req.uint32_flag, req.uint32_screen_share_stat,
                         ",".join(str(n.uint32_dely) for n in req.ntp_info) or "-",
                         req.uint32_loss_model))
            for e in vrs.rpt_msg_video_encstate:
                self.out("ENCSTATE type=%d size=%dx%d capfps=%d br=%d cpu=%d" % (
                    e.uint32_video_strtype, e.uint32_enc_width, e.uint32_enc_height,
                    e.uint32_capture_fps, e.uint32_enc_br, e.uint32_cpu_info))
            for d in vrs.rpt_msg_video_decstate:
                self.out("DECSTATE uin=%d type=%d size=%dx%d" % (
                    d.uint64_sender_uin, d.uint32_video_strtype, d.uint32_dec_width,
                    d.uint32_dec_height))
            if not self.heartbeat:
                return []
            rsp = a.LostDataUploadRes()
            rsp.uint32_up_lost_rate = self.up_lost_rate
            frame = self.reply(seq, 278, "msg_lost_data_upload_res", rsp, head)
            if self.heartbeat_delay > 0:
                threading.Timer(self.heartbeat_delay, self.push_raw, args=(frame,)).start()
                return []
            return [frame]
        if cmd == 441:
            opt = body.msg_change_ability_req.msg_ability_option
            vid = opt.msg_speci_param.msg_speci_vidparam
            self.out("ABILITY proto=%s seq=%d width=%d height=%d fps=%d screen=%dx%d fastctrl=%d "
                     "role=%d" % (proto, seq, vid.uint32_spcivid_width,
                                  vid.uint32_spcivid_height, vid.uint32_spcivid_fps,
                                  opt.msg_video_limit.uint32_screen_width,
                                  opt.msg_video_limit.uint32_screen_height,
                                  opt.msg_video_limit.uint32_use_video_fast_ctrl,
                                  opt.msg_general_limit.uint32_roletype))
            rsp = a.ChangeAbilityRes()
            return [self.reply(seq, 442, "msg_change_ability_res", rsp, head)]
        if cmd == 1793:
            req = body.msg_video_fast_ctrl_req
            ups = ["%d/%d/%d/%d/%d" % (u.uint64_src_uin, u.uint32_src, u.uint32_gop_index,
                                      u.uint32_last_valid_frame, u.uint32_reason)
                   for u in req.rpt_video_fast_update_report_msg]
            slots = ["%d/%d/%d" % (s.uint32_gop_index, s.uint32_frame_index, s.uint32_is_valid)
                     for s in req.rpt_dpb_slot_msg]
            self.out("FASTCTRL proto=%s optype=%d updates=%s slots=%s" % (
                proto, req.uint32_optype, ",".join(ups) or "-", ",".join(slots) or "-"))
            rsp = a.VideoFastCtrlRes()
            rsp.uint32_optype = req.uint32_optype
            replies = [self.reply(seq, 1794, "msg_video_fast_ctrl_res", rsp, head)]
            self.relay_fast_ctrl(req)
            return replies
        if cmd in ANSWERS:
            self.out("ANSWER proto=%s cmd=%d seq=%d" % (proto, cmd, seq))
            return []
        return None

    def relay_fast_ctrl(self, req):
        """The request goes on to the member whose stream it names."""
        a = self.access()
        to = {}
        for u in req.rpt_video_fast_update_report_msg:
            r = to.setdefault(u.uint64_src_uin, a.S2CVideFastCtrlReq())
            m = r.msg_video_fast_update_msg.add()
            m.uint64_src_uin, m.uint32_src, m.uint32_gop_index = (
                u.uint64_src_uin, u.uint32_src, u.uint32_gop_index)
            m.uint32_last_valid_frame, m.uint32_reason = u.uint32_last_valid_frame, u.uint32_reason
        for d in req.rpt_dpb_slot_msg:
            r = to.setdefault(d.uint64_src_uin, a.S2CVideFastCtrlReq())
            m = r.msg_dpb_slot_msg.add()
            m.uint64_src_uin, m.uint32_src = d.uint64_src_uin, d.uint32_src
            m.uint32_gop_index, m.uint32_frame_index = d.uint32_gop_index, d.uint32_frame_index
            m.uint32_is_valid = d.uint32_is_valid
        for account, r in to.items():
            with self.lock:
                known = account in self.by_account
            if not known:
                self.out("FASTRELAY none account=%d" % account)
                continue
            r.uint32_optype = req.uint32_optype
            self.out("FASTRELAY to=%d optype=%d" % (account, req.uint32_optype))
            self.push(1795, "msg_s2c_video_fast_ctrl_req", r, account)

    def quality_request(self, c):
        """SelectAbilityReq of a "qos" command's views."""
        a = self.access()
        req = a.SelectAbilityReq()
        for name in ("big", "small", "minor"):
            view = c.get(name)
            if view is None:
                continue
            target = {"big": req.msg_video_control.msg_video_major_big,
                      "small": req.msg_video_control.msg_video_major_small,
                      "minor": req.msg_video_control.msg_video_minor}[name]
            for key, value in view.items():
                setattr(target, key, value)
        if "udt" in c:
            for key, value in c["udt"].items():
                setattr(req.msg_net_control.msg_udt_param, key, value)
        return req

    def reply(self, seq, cmd, field, message, head):
        return self.frame(seq, cmd, field, message, head.uint64_account, self.room.args.room,
                          self.room.args.location)

    def binary(self, frame, proto):
        """Replies to a binary control request, or None when it is not one of them."""
        seq, msg_id, account = struct.unpack_from(">IHQ", frame, 3)
        self.heard_account(account)
        if msg_id not in (37, 123, 125):
            return None
        k = frame[25]  # after seq, id, account, room and location
        body = frame[26 + k:-1]
        if msg_id == 37:
            flag, value = struct.unpack_from(">BI", body, 0)
            self.out("AVSTATE proto=%s seq=%d state=%d avstate=%d" % (proto, seq, flag, value))
            answer = self.av_answer if self.av_answer is not None else (1 if flag == 3 else 2)
            return [binary_frame(seq, 38, account, 0, struct.pack(">II", answer, 0))]
        a = struct.unpack_from(">I", body, 0)[0]
        self.out("SUBSTATE proto=%s seq=%d id=%d value=%d" % (proto, seq, msg_id, a))
        replies = [binary_frame(seq, msg_id + 1, account, self.sub_result, struct.pack(">I", 0))]
        if msg_id == 123 and self.sub_result == 0 and self.share_quality:
            req = self.quality_request({"minor": self.share_quality})
            replies.append(self.frame(random.randint(10000, 1 << 30), 283,
                                      "msg_select_ability_req", req, account,
                                      self.room.args.room, self.room.args.location,
                                      request=True))
            self.out("PUSHED cmd=283 account=%d share" % account)
        return replies

    # ---- test commands

    def command(self, text):
        try:
            c = json.loads(text)
        except ValueError:
            self.out("BAD control %r" % text[:40])
            return
        kind = c.get("do")
        a = self.access()
        if kind == "set":
            self.av_answer = c.get("av_answer", self.av_answer)
            self.sub_result = c.get("sub_result", self.sub_result)
            self.heartbeat = c.get("heartbeat", self.heartbeat)
            self.heartbeat_delay = c.get("heartbeat_delay_ms", self.heartbeat_delay * 1000) / 1000
            self.up_lost_rate = c.get("up_lost_rate", self.up_lost_rate)
            self.out("SET %s" % json.dumps(c, sort_keys=True))
        elif kind == "redirect":
            req = a.S2CIpRedirectReq()
            if c.get("privilege", True):
                req.str_privilege_map = "{}"
            self.redirected = True
            self.push(799, "msg_s2c_ip_redirect_req", req)
        elif kind == "fastctrl":
            req = a.S2CVideFastCtrlReq()
            req.uint32_optype = c["optype"]
            for u in c.get("updates", []):
                m = req.msg_video_fast_update_msg.add()
                m.uint64_src_uin, m.uint32_src, m.uint32_gop_index = u[0], u[1], u[2]
                m.uint32_last_valid_frame, m.uint32_reason = u[3], u[4]
            for s in c.get("slots", []):
                m = req.msg_dpb_slot_msg.add()
                m.uint64_src_uin, m.uint32_src = s[0], s[1]
                m.uint32_gop_index, m.uint32_frame_index, m.uint32_is_valid = s[2], s[3], s[4]
            for d in c.get("controls", []):
                m = req.msg_dpb_ctrl_msg.add()
                m.uint64_src_uin, m.uint32_src, m.uint32_status = d[0], d[1], d[2]
            self.push(1795, "msg_s2c_video_fast_ctrl_req", req)
        elif kind == "qos":
            self.push(283, "msg_select_ability_req", self.quality_request(c), c.get("account"))
        elif kind == "binary":
            # A binary server request of one 32-bit value (e.g. 127, the audio selection).
            frame = binary_request(random.randint(10000, 1 << 30), c["id"], self.account,
                                   self.room.args.room, struct.pack(">I", c.get("value", 0)))
            self.out("PUSHED binary=%d sent=%d" % (c["id"], 1 if self.push_raw(frame) else 0))
        else:
            self.out("BAD control do=%s" % kind)


def binary_request(seq, msg_id, account, room, body):
    """A binary server request: head, the room word, then the body (no result or text)."""
    total = 1 + 2 + 4 + 2 + 8 + 4 + len(body) + 1
    return b"\x02" + struct.pack(">HIHQI", total, seq, msg_id, account, room) + body + b"\x03"


def binary_frame(seq, msg_id, account, result, body):
    total = 1 + 2 + 4 + 2 + 8 + 4 + 2 + len(body) + 1
    return (b"\x02" + struct.pack(">HIHQiH", total, seq, msg_id, account, result, 0) + body +
            b"\x03")
