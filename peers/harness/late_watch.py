"""Where a stream's packets come late on a loopback road: a peer that carries media prints
"LATE <leg> ssrc=0x<ssrc> seq=<n> after_ms=<ms> missing=<k> at=<us>" for an RTP packet of the
watched payload type that comes more than the watched time after the one before it of its SSRC
on that leg (after_ms: the pause; missing: the sequence numbers skipped; at: CLOCK_MONOTONIC
microseconds), so that a benchmark can say where a stall of the sound began.
"""

import struct
import time


def parse(spec):
    """"PT:MS" -> (payload type, seconds), or None for an empty spec."""
    if not spec:
        return None
    pt, _, ms = spec.partition(":")
    return int(pt), float(ms or 25) / 1000.0


class LateWatch:
    def __init__(self, spec, log):
        self.watch = parse(spec)
        self.log = log
        self.last = {}  # (leg, ssrc) -> (seq, arrival)

    def watched(self, frame):
        """(ssrc, seq) of an RTP packet of the watched payload type, else None."""
        if self.watch is None or len(frame) < 12 or not 0x80 <= frame[0] <= 0xBF:
            return None
        if (frame[1] & 0x7F) != self.watch[0] or 192 <= frame[1] <= 223:
            return None
        return struct.unpack_from(">I", frame, 8)[0], struct.unpack_from(">H", frame, 2)[0]

    def lost(self, leg, frame, now=None):
        """Says that a packet of the watched type was lost on `leg`:
        "LOST <leg> ssrc=0x<ssrc> seq=<n> at=<us>"."""
        got = self.watched(frame)
        if got is not None:
            now = time.monotonic() if now is None else now
            self.log("LOST %s ssrc=0x%08x seq=%d at=%d" % (leg, got[0], got[1], now * 1e6))

    def heard(self, leg, frame, now=None):
        got = self.watched(frame)
        if got is None:
            return
        now = time.monotonic() if now is None else now
        ssrc, seq = got
        before = self.last.get((leg, ssrc))
        if before is not None:
            ahead = (seq - before[0]) & 0xFFFF
            if ahead == 0 or ahead >= 0x8000:
                return  # a resend or a late one: the stream went on without it
            if now - before[1] > self.watch[1] or ahead > 1:
                self.log("LATE %s ssrc=0x%08x seq=%d after_ms=%.1f missing=%d at=%d"
                         % (leg, ssrc, seq, (now - before[1]) * 1000, ahead - 1, now * 1e6))
        self.last[(leg, ssrc)] = (seq, now)
