"""DTLS for the loopback access server's UDP members, carried in 0x36 frames.

A member that asked for "ssl-connection" speaks DTLS inside carrier frames (0x36, total length,
seq, command 929, account, relation id, location, the records, 0x37) until it has entered the
room; the server's DTLS runs over a memory BIO with the test CA's certificate. The create-room
reply gives the member a media key and salt; from then on signalling travels unencrypted and
media is sealed as 'A' + bytes + 'B' under that one key and IV without a tag (the engine's wire:
no integrity, one keystream for every packet).
"""

import os
import struct

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from OpenSSL import SSL

HEAD = 25
RECORD_HEAD = 13
MAX_FRAME = 1400


def is_carrier(frame):
    return len(frame) > HEAD and frame[0] == 0x36 and frame[-1] == 0x37


def carrier(seq, records):
    total = HEAD + len(records) + 1
    return (b"\x36" + struct.pack(">HIHQII", total, seq, 929, 0, 0, 0) + records + b"\x37")


def keystream(kind, key, salt, data):
    """Seals and opens alike: no tag, the keystream laid over the bytes."""
    if kind == 2:
        c = Cipher(algorithms.ChaCha20(key, salt[:16]), mode=None)
    else:
        c = Cipher(algorithms.AES(key), modes.GCM(salt[:12]))
    return c.encryptor().update(data)


class Member:
    def __init__(self, ctx):
        self.conn = SSL.Connection(ctx, None)
        self.conn.set_accept_state()
        self.done = False
        self.off = False  # switched off after the room entry
        self.kind = 0
        self.key = b""
        self.salt = b""
        self.seq = 0


class DtlsCarrier:
    def __init__(self, cert, key, cipher):
        self.ctx = SSL.Context(SSL.DTLS_METHOD)
        self.ctx.use_certificate_file(cert)
        self.ctx.use_privatekey_file(key)
        self.cipher = 2 if cipher == "chacha20" else 1
        self.members = {}
        self.counts = {"opened": 0, "bad": 0}

    def secure(self, peer):
        """A member whose handshake is done and whose room entry is still to come."""
        m = self.members.get(peer)
        return m is not None and m.done and not m.off

    def frames(self, m):
        """What the session wrote, cut at record boundaries into carrier frames."""
        data = b""
        while True:
            try:
                data += m.conn.bio_read(65536)
            except SSL.WantReadError:
                break
        out, chunk = [], b""
        while len(data) >= RECORD_HEAD:
            n = RECORD_HEAD + struct.unpack_from(">H", data, 11)[0]
            record, data = data[:n], data[n:]
            if chunk and len(chunk) + len(record) > MAX_FRAME:
                m.seq += 1
                out.append(carrier(m.seq, chunk))
                chunk = b""
            chunk += record
        if chunk:
            m.seq += 1
            out.append(carrier(m.seq, chunk))
        return out

    def feed(self, peer, frame):
        """(plaintexts, carrier replies) of one carrier frame from a member."""
        m = self.members.get(peer)
        if m is None or m.off:
            m = Member(self.ctx)  # a new handshake: a new session
            self.members[peer] = m
        m.conn.bio_write(frame[HEAD:-1])
        plain = []
        if not m.done:
            try:
                m.conn.do_handshake()
                m.done = True
            except SSL.WantReadError:
                pass
            except SSL.Error as e:
                return [], [], "handshake failed: %s" % e
        if m.done:
            while True:
                try:
                    plain.append(m.conn.recv(65536))
                except (SSL.WantReadError, SSL.ZeroReturnError):
                    break
                except SSL.Error as e:
                    return plain, self.frames(m), "read failed: %s" % e
        return plain, self.frames(m), ""

    def wrap(self, peer, frame):
        m = self.members[peer]
        m.conn.send(frame)
        return self.frames(m)

    def crypto_param(self, peer, param):
        """The media cipher of a member's room entry, into msg_app_crypto_param."""
        m = self.members[peer]
        m.kind = self.cipher
        m.key = os.urandom(16 if m.kind == 1 else 32)
        m.salt = os.urandom(16)
        param.enum_app_crypto_type = m.kind
        param.bytes_key = m.key
        param.uint32_key_length = len(m.key)
        param.bytes_salt = m.salt
        param.uint32_salt_length = len(m.salt)

    def switch_off(self, peer):
        m = self.members.get(peer)
        if m is not None:
            m.off = True

    def sealing(self, peer):
        m = self.members.get(peer)
        return m is not None and m.off and m.kind != 0

    def seal(self, peer, frame):
        m = self.members.get(peer)
        if m is None or not m.off or not m.kind:
            return frame
        return b"A" + keystream(m.kind, m.key, m.salt, frame) + b"B"

    def open(self, peer, frame):
        """The media inside a sealed packet, or None for a refused one."""
        m = self.members.get(peer)
        if m is None or not m.kind or len(frame) <= 8 or frame[-1:] != b"B":
            self.counts["bad"] += 1
            return None
        self.counts["opened"] += 1
        return keystream(m.kind, m.key, m.salt, frame[1:-1])
