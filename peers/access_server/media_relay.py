"""Media between the members of the loopback access server's room.

Members are the UDP peers that entered the room. An RTP packet from a member goes to every
other member with its SSRC's low twelve bits turned from 0x1A1 (own stream) to 0x1A4 (another
member's stream); in RTCP every SSRC field is seen from the other side (0x1A1 and 0x1A4 swap),
so a receiver's reports, NACKs and transport-wide feedback on a member's stream reach that
member as feedback on its own stream. With a relay target (a bare
receiving engine that never enters the room), a member's media goes there unchanged, and what
the target sends goes to the members.
"""

import struct
import threading


def is_media(frame):
    return len(frame) >= 8 and 0x80 <= frame[0] <= 0xBF


def is_rtcp(frame):
    return 192 <= frame[1] <= 223


def swapped(ssrc):
    low = ssrc & 0xFFF
    if low == 0x1A1:
        return (ssrc & ~0xFFF) | 0x1A4
    if low == 0x1A4:
        return (ssrc & ~0xFFF) | 0x1A1
    return ssrc


def rtcp_as_others(frame):
    """A compound RTCP packet with its SSRC fields seen from the other side."""
    out = bytearray(frame)

    def swap_at(at):
        if at + 4 <= len(out):
            struct.pack_into(">I", out, at, swapped(struct.unpack_from(">I", out, at)[0]))

    at = 0
    while at + 4 <= len(out):
        first, pt, words = struct.unpack_from(">BBH", out, at)
        end = min(len(out), at + 4 * (words + 1))
        count = first & 0x1F
        if pt == 203:  # BYE: the SSRCs leaving
            for i in range(count):
                swap_at(at + 4 + 4 * i)
        else:
            swap_at(at + 4)
        if pt in (200, 201):  # report blocks after the sender info
            blocks = at + (28 if pt == 200 else 8)
            for i in range(count):
                if blocks + 24 * i + 24 <= end:
                    swap_at(blocks + 24 * i)
        elif pt in (205, 206):  # the media source, and the SSRCs of FIR items
            swap_at(at + 8)
            if count == 4:
                for item in range(at + 12, end - 7, 8):
                    swap_at(item)
        elif pt == 207:  # DLRR sub-blocks name the SSRC they answer
            b = at + 8
            while b + 4 <= end:
                bt, _, blen = struct.unpack_from(">BBH", out, b)
                if bt == 5:
                    for sub in range(b + 4, min(end, b + 4 + 4 * blen) - 11, 12):
                        swap_at(sub)
                b += 4 + 4 * blen
        if end <= at:
            break
        at = end
    return bytes(out)


def as_others(frame):
    """A packet as the other members see it (their SSRC rule)."""
    if is_rtcp(frame):
        return rtcp_as_others(frame)
    if len(frame) < 12:
        return frame
    ssrc = struct.unpack_from(">I", frame, 8)[0]
    if ssrc & 0xFFF == 0x1A1:
        ssrc = (ssrc & ~0xFFF) | 0x1A4
        frame = frame[:8] + struct.pack(">I", ssrc) + frame[12:]
    return frame


class MediaRelay:
    def __init__(self, sock, target=None, seal=None, log=print, late=None):
        self.log = log
        self.late = late  # a LateWatch, or None
        self.sock = sock
        self.target = target
        self.members = {}  # peer address -> account
        self.lock = threading.Lock()
        self.counts = {"relayed": 0, "from_target": 0}
        # seal(peer, frame) -> bytes and open(peer, frame) -> bytes or None, for members
        # whose media is sealed; identity without.
        self.seal = seal

    def entered(self, peer, account):
        with self.lock:
            self.members[peer] = account

    def left(self, peer):
        with self.lock:
            self.members.pop(peer, None)

    def others(self, peer):
        with self.lock:
            return [p for p in self.members if p != peer]

    def from_peer(self, frame, peer):
        """True when the datagram was media of the room (relayed or dropped here)."""
        if self.target is not None and peer == self.target:
            self.counts["from_target"] += 1
            for p in self.others(None):
                self.send(p, frame)
            return True
        if not is_media(frame):
            return False
        if self.late is not None:
            self.late.heard("relay_in_from_%s" % self.members.get(peer, "unknown"), frame)
        if self.target is not None:
            self.sock.sendto(frame, self.target)
        others = self.others(peer)
        for p in others:
            self.send(p, as_others(frame))
        if self.late is not None and others:
            self.late.heard("relay_out_from_%s" % self.members.get(peer, "unknown"), frame)
        self.counts["relayed"] += 1
        if self.counts["relayed"] <= 3 and not is_rtcp(frame) and len(frame) >= 12:
            self.log("RELAYED ssrc=0x%08x to=%d" % (struct.unpack_from(">I", frame, 8)[0],
                                                    len(others)))
        return True

    def send(self, peer, frame):
        if self.seal is not None:
            frame = self.seal(peer, frame)
        self.sock.sendto(frame, peer)
