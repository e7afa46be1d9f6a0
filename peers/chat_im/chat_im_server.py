#!/usr/bin/python3
"""The chat client's local IM test server.

Speaks the IM socket protocol on loopback: varint-prefixed ProtoHeader frames
(TEA for short messages, gzip for long ones), the welcome / StartTLS /
ProceedTLS handshake that secures the same TCP connection in place, PLAIN
authentication (the password form is RSA-enciphered and deciphered here with
the matching private key), bind with key_value/time_value, ping answers,
delivery acknowledgements, relay of chats between clients with carbons to the
sender's other connections, offline history (below), and pushes and
misbehaviour on demand.

Offline history: a chat (signal 6 or 7) for a user with no bound connection is
held, and so are the chats written to a connection after the last frame the
server heard on it when the client or the network ends that connection (a
reset, a silent drop the client gives up on, a close): nothing proves they
arrived. Held chats go, oldest
first, to the user's bound connections at once or right after the user's next
bind; the client stores a received id once, so one that did arrive is not
stored twice. Each is printed as "HELD <json>" and "REDELIVERED <json>".

Written from the wire protocol alone; it shares no code with the client.

Start: chat_im_server.py --cert C --key K --proto message.proto [--rsa-key P]
Prints "PORT <im port>" and "CONTROL <control port>". The control port takes
one JSON command per line and answers one JSON line. Every frame received from
a client is printed as "RECV <json>", every frame sent as "SENT <json>".
{"cmd": "forget"} ends every connection as the server's own close and drops
what is held, so a client that starts afresh gets nothing an earlier one left.
"""

import argparse
import base64
import gzip
import importlib
import json
import os
import secrets
import socket
import ssl
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import kept_port  # noqa: E402
import register_file  # noqa: E402
from proto_modules import load_protos  # noqa: E402

PB = None  # the generated message module
json_format = None

TEA_DELTA = 0x9E3779B9
MASK = 0xFFFFFFFF


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def load_schema(proto_path):
    global PB, json_format
    folder, name = os.path.split(os.path.abspath(proto_path))
    PB = load_protos(folder, "chat-im-pb-", [name])[os.path.splitext(name)[0]]
    json_format = importlib.import_module("google.protobuf.json_format")


class Tea:
    """TEA on every whole 8-byte block (big-endian words), a tail in the clear."""

    def __init__(self, constants):
        def swap(v):
            return struct.unpack("<I", struct.pack(">I", v))[0]
        self.k = [swap(c) for c in constants]

    def _enc(self, y, z):
        k = self.k
        s = 0
        for _ in range(32):
            s = (s + TEA_DELTA) & MASK
            y = (y + ((((z << 4) & MASK) + k[0]) ^ ((z + s) & MASK) ^ ((z >> 5) + k[1]))) & MASK
            z = (z + ((((y << 4) & MASK) + k[2]) ^ ((y + s) & MASK) ^ ((y >> 5) + k[3]))) & MASK
        return y, z

    def _dec(self, y, z):
        k = self.k
        s = (TEA_DELTA * 32) & MASK
        for _ in range(32):
            z = (z - ((((y << 4) & MASK) + k[2]) ^ ((y + s) & MASK) ^ ((y >> 5) + k[3]))) & MASK
            y = (y - ((((z << 4) & MASK) + k[0]) ^ ((z + s) & MASK) ^ ((z >> 5) + k[1]))) & MASK
            s = (s - TEA_DELTA) & MASK
        return y, z

    def _walk(self, data, fn):
        outb = bytearray()
        whole = len(data) - len(data) % 8
        for at in range(0, whole, 8):
            y, z = struct.unpack(">II", data[at:at + 8])
            outb += struct.pack(">II", *fn(y, z))
        outb += data[whole:]
        return bytes(outb)

    def encrypt(self, data):
        return self._walk(data, self._enc)

    def decrypt(self, data):
        return self._walk(data, self._dec)


def varint(n):
    b = bytearray()
    while n >= 0x80:
        b.append((n & 0x7F) | 0x80)
        n >>= 7
    b.append(n)
    return bytes(b)


class FrameError(Exception):
    pass


class Server:
    def __init__(self, args):
        self.args = args
        constants = [int(x, 16) for x in args.tea.split(",")]
        self.tea = Tea(constants)
        self.lock = threading.RLock()
        self.settings = {
            "mode": "normal",        # normal | plain | hang | never_bind | refuse | never_auth
            "drop_pings": False,
            "users": {},             # user -> secret; empty: any non-empty secret
            "groups": {},            # group jid -> [member bare jids]
            # Refusals of group requests: {"create": true} answers "failed";
            # {"invite": "body" | "error"} a "failed" body or an error IQ.
            "muc_fail": {},
            "ack": True,
            "bind_twice": False,
            "domain": args.domain,
            # Frames written in the clear around the upgrade, as anyone on the
            # path could: "" | "before_welcome" | "after_proceed".
            "inject": "",
        }
        self.conns = []
        self.next_id = 1
        # bare jid -> chats waiting for a live connection: (signal, inner, from, extra)
        self.held = {}
        self.groups_file = getattr(args, "groups_file", "")
        self.sessions_file = getattr(args, "sessions_file", "")
        # bare JID -> {"key", "since"} of its latest binds, newest last
        self.session_keys = {}
        self.server_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.server_ctx.load_cert_chain(args.cert, args.key)
        self.rsa_key = None
        if args.rsa_key:
            from cryptography.hazmat.primitives import serialization
            with open(args.rsa_key, "rb") as f:
                self.rsa_key = serialization.load_pem_private_key(f.read(), password=None)

    # ---- frames ----
    def encode(self, signal, inner=None, frm=None, to=None, **extra):
        m = PB.ProtoMessage()
        m.signalType = signal
        if frm is not None:
            setattr(m, "from", frm)
        if to is not None:
            m.to = to
        for k, v in extra.items():
            setattr(m, k, v)
        if inner is not None:
            m.message = inner.SerializeToString()
        plain = m.SerializeToString()
        h = PB.ProtoHeader()
        if len(plain) <= 200:
            h.options = 5
            h.message = self.tea.encrypt(plain)
        else:
            h.options = 1
            h.message = gzip.compress(plain)
        body = h.SerializeToString()
        return varint(len(body)) + body

    def unwrap(self, header_bytes):
        h = PB.ProtoHeader()
        h.ParseFromString(header_bytes)
        opt = h.options if h.HasField("options") else 0
        if opt == 5:
            plain = self.tea.decrypt(h.message)
        elif opt == 1:
            plain = gzip.decompress(h.message)
        elif opt == 0:
            plain = h.message
        else:
            return None
        m = PB.ProtoMessage()
        m.ParseFromString(plain)
        return m

    # ---- connections ----
    def publish_groups(self):
        """Writes settings["groups"] to the register file, whole and in one
        step, so the REST peer never reads half of it."""
        if not self.groups_file:
            return
        with self.lock:
            doc = json.dumps({"groups": self.settings.get("groups") or {}}, ensure_ascii=False)
            self.write_register(self.groups_file, doc)

    def write_register(self, path, doc):
        """Puts `doc` at `path` through a new file of its own renamed into place
        (peers/harness/register_file.py). Called with the lock held, so the
        registers are written in the order their changes were made and no two
        writes meet; a register that cannot be written is said, and what asked
        for it goes on."""
        try:
            register_file.write(path, doc.encode("utf-8"))
        except register_file.Refused as e:
            out("REGISTER-REFUSED " + json.dumps({"path": path, "why": str(e)}))

    def issue_key(self, bare):
        """A new session key for `bare`'s bind and its time (ms), from which
        on the key makes sessions: random, so no other process can make up the
        cookie digest the REST peer checks it by; the register file (mode 0600)
        is how that peer learns it, and the time, so a digest dated before its
        key is not taken."""
        key = "key-" + secrets.token_hex(16)
        with self.lock:
            since = int(time.time() * 1000)
            keys = self.session_keys.setdefault(bare, [])
            keys.append({"key": key, "since": since})
            del keys[:-8]
            if self.sessions_file:
                self.write_register(self.sessions_file, json.dumps({"sessions": self.session_keys}))
        return key, since

    def sessions_of(self, bare):
        with self.lock:
            return [c for c in self.conns if c.bound and c.bare == bare]

    def hold(self, bare, chats, why, live=None):
        """Keeps `chats` for `bare`'s next live connection, or hands them at
        once to the connections it has bound now. `live` is those connections
        when the caller has already kept the chats under the lock
        (keep_locked)."""
        if not chats:
            return
        if live is None:
            with self.lock:
                live = self.keep_locked(bare, chats)
        for chat in chats:
            out("HELD " + json.dumps({"user": bare, "signal": chat[0], "id": chat[1].messageId,
                                      "why": why}))
        for c in live:
            c.redeliver(chats)

    def keep_locked(self, bare, chats):
        """The connections `bare` has bound now; with none, `chats` are held.
        Called with the lock held."""
        live = [c for c in self.conns if c.bound and c.bare == bare and not c.closed]
        if not live:
            self.held.setdefault(bare, []).extend(chats)
        return live

    def forget(self):
        """A fresh start for the next client: every connection ends as the
        server's own close (so what it carried is not held) and nothing held
        waits. Under the lock, so a connection ending on its own at the same
        moment either holds before the held chats go or sees itself closed."""
        with self.lock:
            conns = list(self.conns)
            for c in conns:
                c.closed = True
            self.held.clear()
        for c in conns:
            c.close()
        return len(conns)

    def take_held(self, bare):
        with self.lock:
            return self.held.pop(bare, [])

    def serve(self, listener):
        while True:
            sock, addr = listener.accept()
            if self.settings["mode"] == "refuse":
                sock.close()
                continue
            with self.lock:
                cid = self.next_id
                self.next_id += 1
                c = Conn(self, sock, cid, addr[1])
                self.conns.append(c)
            threading.Thread(target=c.run, daemon=True).start()


def inner_type(signal):
    return {1: "PresenceMessage", 2: "IQMessage", 3: "IQMessage", 45: "AuthMessage",
            100: "WelcomeMessage", 106: "StartTLS", 51: "StreamEnd", 5: "ResponseFailure"}.get(
                signal, "XmppMessage")


def bare_of(jid):
    return jid.split("/", 1)[0]


class Conn:
    def __init__(self, server, sock, cid, peer_port=0):
        self.server = server
        self.sock = sock
        self.id = cid
        self.peer_port = peer_port  # the client's port, as a proxy in between names it
        self.wlock = threading.Lock()
        self.buf = b""
        self.tls = False
        self.user = None
        self.bare = None
        self.full = None
        self.bound = False
        self.closed = False
        self.resetting = False
        # Chats written since the last frame heard on this connection.
        self.unconfirmed = []

    def send_bytes(self, data, split=None):
        with self.wlock:
            if split:
                at = 0
                for n in split:
                    self.sock.sendall(data[at:at + n])
                    at += n
                    time.sleep(0.02)
                if at < len(data):
                    self.sock.sendall(data[at:])
            else:
                self.sock.sendall(data)

    def send(self, signal, inner=None, frm=None, to=None, **extra):
        data = self.server.encode(signal, inner, frm, to, **extra)
        out("SENT " + json.dumps({"conn": self.id, "user": self.bare, "signal": signal}))
        self.send_bytes(data)

    def send_chat(self, signal, inner, frm, to=None, **extra):
        """A chat for this connection's user, kept until the client is heard
        from again, so that a connection that fails takes none of it along."""
        with self.server.lock:
            self.unconfirmed.append((signal, inner, frm, extra))
        data = self.server.encode(signal, inner, frm, to or self.full, **extra)
        out("SENT " + json.dumps({"conn": self.id, "user": self.bare, "signal": signal}))
        self.send_bytes(data)

    def redeliver(self, chats):
        for signal, inner, frm, extra in chats:
            out("REDELIVERED " + json.dumps({"conn": self.id, "user": self.bare,
                                             "signal": signal, "id": inner.messageId}))
            try:
                self.send_chat(signal, inner, frm, **extra)
            except OSError:
                pass  # this one fails too: its reader holds what it did not confirm

    def reset(self):
        # SO_LINGER with a zero time-out makes the close send RST, not FIN;
        # SHUT_RD wakes the reader thread without sending anything, and the
        # close happens there once the reader is out of the socket.
        self.resetting = True
        self.closed = True
        try:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            socket.socket.shutdown(self.sock, socket.SHUT_RD)
        except OSError:
            pass

    def close(self):
        self.closed = True
        if not self.resetting:
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        try:
            self.sock.close()
        except OSError:
            pass

    def read_frame(self):
        while True:
            # The length prefix.
            n, shift, used = 0, 0, 0
            ok = False
            for i, b in enumerate(self.buf[:10]):
                n |= (b & 0x7F) << shift
                shift += 7
                if not b & 0x80:
                    used = i + 1
                    ok = True
                    break
            if not ok and len(self.buf) >= 10:
                raise FrameError("bad prefix")
            if ok and len(self.buf) >= used + n:
                frame = self.buf[used:used + n]
                self.buf = self.buf[used + n:]
                return frame
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buf += chunk

    def run(self):
        try:
            while not self.closed:
                frame = self.read_frame()
                if frame is None:
                    break
                with self.server.lock:
                    self.unconfirmed.clear()
                try:
                    m = self.server.unwrap(frame)
                except Exception as e:  # a frame that does not parse: log and go on
                    out("BADFRAME " + json.dumps({"conn": self.id, "error": str(e)}))
                    continue
                if m is None:
                    continue
                self.handle(m)
        except (OSError, ssl.SSLError, FrameError) as e:
            out("CONNERR " + json.dumps({"conn": self.id, "error": str(e)}))
        finally:
            # Ended by the client or the network, not by the server's own close
            # or reset: the client never says what it last read, so what came
            # after it was last heard is held (a reset reads as a plain end
            # through TLS).
            out("CLOSED " + json.dumps({"conn": self.id, "user": self.bare}))
            # Whether the peer ended it, and what is held then, in one step with
            # the server's forget (which closes connections and drops the held).
            with self.server.lock:
                ended_by_peer = not self.closed
                if self in self.server.conns:
                    self.server.conns.remove(self)
                unconfirmed, self.unconfirmed = self.unconfirmed, []
                keep = ended_by_peer and self.bound and unconfirmed
                live = self.server.keep_locked(self.bare, unconfirmed) if keep else []
            self.close()
        if keep:
            self.server.hold(self.bare, unconfirmed, "connection ended", live)

    def log_recv(self, m):
        kind = inner_type(m.signalType)
        inner = {}
        if m.message:
            msg = getattr(PB, kind)()
            try:
                msg.ParseFromString(m.message)
                inner = json_format.MessageToDict(msg)
            except Exception:
                inner = {"undecodable": True}
        if kind == "AuthMessage":
            inner = {"mechanism": inner.get("mechanism", "")}  # the credential stays out of the log
        out("RECV " + json.dumps({"conn": self.id, "user": self.bare, "signal": m.signalType,
                                  "from": getattr(m, "from"), "to": m.to, "tls": self.tls,
                                  "inner": inner}, ensure_ascii=False))

    def handle(self, m):
        s = self.server.settings
        self.log_recv(m)
        if s["mode"] == "hang":
            return
        sig = m.signalType
        if sig == 100:
            w = PB.WelcomeMessage()
            w.domain = s["domain"]
            w.version = "1.0"
            w.sockmod = "" if s["mode"] == "plain" else "TLS"
            welcome = self.server.encode(100, w)
            if s["inject"] == "before_welcome":
                welcome = self.injected() + welcome
            out("SENT " + json.dumps({"conn": self.id, "user": self.bare, "signal": 100}))
            self.send_bytes(welcome)
        elif sig == 106:
            proceed = self.server.encode(108, PB.ProceedTLS())
            if s["inject"] == "after_proceed":
                proceed += self.injected()  # one write: the client reads it as one chunk
            out("SENT " + json.dumps({"conn": self.id, "user": self.bare, "signal": 108}))
            self.send_bytes(proceed)
            with self.wlock:
                self.sock = self.server.server_ctx.wrap_socket(self.sock, server_side=True)
            self.tls = True
            out("TLS " + json.dumps({"conn": self.id}))
        elif sig == 45:
            self.handle_auth(m)
        elif sig == 2:
            self.handle_iq(m)
        elif sig in (6, 7, 13, 14):
            self.handle_chat(m)

    def injected(self):
        """A chat, a login failure and a stream end, as a forger would send them."""
        chat = PB.XmppMessage()
        chat.messageId = "forged-%d" % self.id
        chat.messageType = 1
        chat.receivedTime = int(time.time() * 1000)
        chat.body.value = "forged"
        end = PB.StreamEnd()
        end.code = 200
        end.reason = "forged"
        out("INJECT " + json.dumps({"conn": self.id}))
        return (self.server.encode(6, chat, frm="mallory@" + self.server.settings["domain"],
                                   to="alice@" + self.server.settings["domain"]) +
                self.server.encode(5, PB.ResponseFailure()) + self.server.encode(51, end))

    def handle_auth(self, m):
        s = self.server.settings
        a = PB.AuthMessage()
        a.ParseFromString(m.message)
        ok, user = self.check_auth(a)
        if s["mode"] == "never_auth":
            return
        if not ok:
            f = PB.ResponseFailure()
            f.code = 401
            f.error = "not-authorized"
            self.send(5, f)
            return
        self.user = user
        self.bare = user + "@" + s["domain"]
        self.send(4)

    def check_auth(self, a):
        if a.mechanism != "PLAIN":
            return False, None
        try:
            key = a.authKey
            raw = base64.urlsafe_b64decode(key + "=" * (-len(key) % 4))
            _, user, secret = raw.split(b"\0", 2)
            user = user.decode()
            secret = secret.decode()
        except Exception:
            return False, None
        users = self.server.settings["users"]
        given = secret
        expected = users.get(user)
        if isinstance(expected, dict):
            # The password form: Base64 of the RSA of {"a","d","p","u"}.
            if self.server.rsa_key is None:
                return False, None
            from cryptography.hazmat.primitives.asymmetric import padding
            try:
                plain = self.server.rsa_key.decrypt(base64.b64decode(secret), padding.PKCS1v15())
                form = json.loads(plain.decode())
            except Exception:
                return False, None
            ok = form.get("u") == user and form.get("p") == expected.get("password")
            out("AUTH " + json.dumps({"user": user, "form": "rsa", "ok": ok}))
            return ok, user
        if expected is None:
            ok = not users and bool(given)
        else:
            ok = given == expected
        out("AUTH " + json.dumps({"user": user, "form": "plain", "ok": ok}))
        return ok, user

    def handle_iq(self, m):
        s = self.server.settings
        iq = PB.IQMessage()
        iq.ParseFromString(m.message)
        if iq.key == "BIND" and not iq.HasField("definedKey"):
            if self.user is None or s["mode"] == "never_bind":
                return
            self.full = self.bare + "/" + iq.value
            self.bound = True
            key, since = self.server.issue_key(self.bare)
            for _ in range(2 if s["bind_twice"] else 1):
                r = PB.IQMessage()
                r.definedKey = PB.IQKeyResult
                r.value = "bind"
                r.messageId = iq.messageId
                h = r.body.headers.add()
                h.definedKey = PB.StringHeaderTypeKeyValue
                h.value = key
                h = r.body.headers.add()
                h.definedKey = PB.StringHeaderTypeTimeValue
                h.value = str(since)
                self.send(3, r, to=self.full)
            self.redeliver(self.server.take_held(self.bare))
        elif iq.HasField("definedKey") and iq.definedKey == PB.IQKeyPing:
            if s["drop_pings"]:
                return
            r = PB.IQMessage()
            r.definedKey = PB.IQKeyResult
            r.value = "ping"
            r.messageId = iq.messageId
            self.send(3, r, to=self.full)
        elif iq.HasField("definedKey") and self.bound:
            self.handle_group_iq(m, iq)

    # ---- groups: the server keeps settings["groups"] and tells the members ----
    def group_result(self, iq, value, group, body=None):
        r = PB.IQMessage()
        r.definedKey = PB.IQKeyResult
        r.value = value
        r.messageId = iq.messageId
        if body is not None:
            r.body.value = body
        self.send(3, r, frm=group, to=self.full)

    def group_error(self, iq, group):
        r = PB.IQMessage()
        r.definedKey = PB.IQKeyError
        r.messageId = iq.messageId
        r.value = "not-allowed"
        self.send(3, r, frm=group, to=self.full)

    def group_notice(self, group, value, header, jid, to_members):
        """A group-change presence ("invite_user", "del_muc_register",
        "destory_muc") from the group to every connection of `to_members`."""
        p = PB.PresenceMessage()
        p.definedKey = PB.PresenceKeyNotify
        p.value = value
        p.receivedTime = int(time.time() * 1000)
        if header is not None:
            h = p.body.headers.add()
            h.definedKey = header
            h.value = jid
        for member in to_members:
            for c in self.server.sessions_of(member):
                c.send(1, p, frm=group, to=c.full)
        out("GROUP " + json.dumps({"group": group, "value": value, "jid": jid,
                                   "to": sorted(to_members)}, ensure_ascii=False))

    def roles_notice(self, group, to_members):
        p = PB.PresenceMessage()
        p.categoryType = 18
        p.body.value = json.dumps({"groupid": [group]})
        for member in to_members:
            for c in self.server.sessions_of(member):
                c.send(1, p, frm=self.server.settings["domain"], to=c.full)

    def handle_group_iq(self, m, iq):
        s = self.server.settings
        fail = s.get("muc_fail") or {}
        key = iq.definedKey
        group = bare_of(m.to or iq.value)
        with self.server.lock:
            groups = s["groups"]
            members = list(groups.get(group, []))
        if key == PB.IQKeyMucCreate:
            if fail.get("create"):
                self.group_result(iq, "create_muc", group, "failed")
                return
            with self.server.lock:
                groups[group] = [self.bare]
            self.server.publish_groups()
            self.group_result(iq, "create_muc", group, "success")
        elif key == PB.IQKeyMucInviteV2:
            invitees = []
            for b in iq.bodys:
                for h in b.headers:
                    if h.key == "jid" and h.value:
                        invitees.append(bare_of(h.value))
            mode = fail.get("invite")
            if mode == "error":
                self.group_error(iq, group)
                return
            if mode or group not in groups:
                self.group_result(iq, "muc_invite_user_v2", group, "failed")
                return
            with self.server.lock:
                for j in invitees:
                    if j not in groups[group]:
                        groups[group].append(j)
                members = list(groups[group])
            self.server.publish_groups()
            self.group_result(iq, "muc_invite_user_v2", group, "success")
            for j in invitees:
                self.group_notice(group, "invite_user", PB.StringHeaderTypeInviteJid, j, members)
        elif key == PB.IQKeyDelMucUser:
            with self.server.lock:
                if self.bare in groups.get(group, []):
                    groups[group].remove(self.bare)
            self.server.publish_groups()
            self.group_result(iq, "del_muc_register", group)
            self.group_notice(group, "del_muc_register", PB.StringHeaderTypeDeleleJid, self.bare,
                              members)
        elif key == PB.IQKeyDestroyMuc:
            with self.server.lock:
                groups.pop(group, None)
            self.server.publish_groups()
            self.group_result(iq, "destory_muc", group)
            self.group_notice(group, "destory_muc", None, "", members)
        elif key in (PB.IQKeySetAdmin, PB.IQKeySetMember, PB.IQKeyCancelMember):
            target = ""
            for h in iq.body.headers:
                if h.key == "read_jid":
                    target = bare_of(h.value)
            self.group_result(iq, "muc_role", group)
            if key == PB.IQKeyCancelMember:
                with self.server.lock:
                    if target in groups.get(group, []):
                        groups[group].remove(target)
                self.server.publish_groups()
                self.group_notice(group, "del_muc_register", PB.StringHeaderTypeDeleleJid, target,
                                  members)
            self.roles_notice(group, members)
            out("ROLE " + json.dumps({"group": group, "key": key, "jid": target}))

    def handle_chat(self, m):
        s = self.server.settings
        if not self.bound:
            return
        x = PB.XmppMessage()
        x.ParseFromString(m.message)
        now = int(time.time() * 1000)
        target = bare_of(m.to)
        sig = m.signalType
        if sig in (6, 7) and s["ack"]:
            ack = PB.XmppMessage()
            ack.messageId = x.messageId
            ack.messageType = x.messageType
            ack.clientType = x.clientType
            ack.receivedTime = now
            ack.body.value = x.body.value
            self.send(16, ack, frm=m.to, to=self.full)
        x.receivedTime = now
        if sig == 7:
            members = s["groups"].get(target, [])
            for member in members:
                for c in self.server.sessions_of(member):
                    if c is self:
                        continue
                    c.send_chat(7, x, target, realfrom=self.full, sendjid=self.bare)
            return
        for c in self.server.sessions_of(target):
            if sig == 6:
                c.send_chat(6, x, self.full, to=target)
            else:
                c.send(sig, x, frm=self.full, to=target)
        # Carbons: the sender's other connections see what it sent.
        if sig == 6:
            carbon = PB.XmppMessage()
            carbon.CopyFrom(x)
            h = carbon.body.headers.add()
            h.key = "carbon_message"
            h.value = "true"
            for c in self.server.sessions_of(self.bare):
                if c is not self:
                    c.send_chat(6, carbon, target, to=self.full)


# ---- control ----

def build_inner(kind, spec):
    msg = getattr(PB, kind)()
    json_format.ParseDict(spec or {}, msg)
    return msg


def control(server, cmd):
    op = cmd.get("cmd")
    if op == "set":
        with server.lock:
            for k, v in cmd.items():
                if k != "cmd":
                    server.settings[k] = v
        if "groups" in cmd:
            server.publish_groups()
        return {"ok": True}
    if op == "forget":
        return {"ok": True, "closed": server.forget()}
    if op == "sessions":
        with server.lock:
            return {"ok": True, "sessions": [{"conn": c.id, "user": c.bare, "full": c.full,
                                              "bound": c.bound, "tls": c.tls,
                                              "port": c.peer_port}
                                             for c in server.conns]}
    if op == "chat":
        # A colleague writes: one text chat (or group chat) to every bound
        # connection of "user", as the server relays it.
        now = int(time.time() * 1000)
        with server.lock:
            server.chat_seq = getattr(server, "chat_seq", 0) + 1
            seq = server.chat_seq
        inner = {"messageId": cmd.get("id") or "live-%d-%d" % (now, seq), "messageType": 1,
                 "clientType": 3, "receivedTime": now, "body": {"value": cmd.get("text", "")}}
        group = cmd.get("group")
        sender = cmd["from"]
        if group:
            push = {"cmd": "push", "user": cmd["user"], "signal": 7, "inner": inner, "from": group,
                    "extra": {"sendjid": sender, "realfrom": sender}}
        else:
            push = {"cmd": "push", "user": cmd["user"], "signal": 6, "inner": inner,
                    "from": sender + "/pc"}
        answer = control(server, push)
        answer["id"] = inner["messageId"]
        return answer
    targets = []
    with server.lock:
        for c in server.conns:
            if "conn" in cmd and c.id == cmd["conn"]:
                targets.append(c)
            elif "user" in cmd and c.bare == cmd["user"] and c.bound:
                targets.append(c)
    # One chat for a user, as the server relays it: held while the user has no
    # live connection (see the offline history above).
    one_chat = (op == "push" and "user" in cmd and cmd.get("signal") in (6, 7) and
                int(cmd.get("repeat", 1)) == 1 and not cmd.get("split") and "to" not in cmd and
                cmd.get("kind", "XmppMessage") == "XmppMessage")
    if not targets and one_chat:
        chat = (cmd["signal"], build_inner(cmd.get("kind", "XmppMessage"), cmd.get("inner")),
                cmd.get("from"), cmd.get("extra", {}))
        server.hold(cmd["user"], [chat], "no live connection")
        return {"ok": True, "count": 0, "held": 1}
    if not targets:
        return {"ok": False, "error": "no such connection"}
    for c in targets:
        if op == "push" and one_chat:
            inner = build_inner(cmd.get("kind", "XmppMessage"), cmd.get("inner"))
            c.send_chat(cmd["signal"], inner, cmd.get("from"), **cmd.get("extra", {}))
        elif op == "push":
            sig = cmd["signal"]
            kind = cmd.get("kind", inner_type(sig))
            inner = build_inner(kind, cmd.get("inner")) if kind else None
            extra = cmd.get("extra", {})
            frm = cmd.get("from")
            to = cmd.get("to", c.full)
            data = server.encode(sig, inner, frm, to, **extra)
            count = int(cmd.get("repeat", 1))
            c.send_bytes(data * count, cmd.get("split"))
        elif op == "push_series":
            # `count` frames of one kind with ids prefix0, prefix1, ... and
            # rising receivedTime, built first and then sent in one piece from
            # a thread of their own, so the reply does not wait for the reader.
            sig = cmd["signal"]
            kind = cmd.get("kind", inner_type(sig))
            extra = cmd.get("extra", {})
            frm = cmd.get("from")
            to = cmd.get("to", c.full)
            prefix = cmd.get("prefix", "m")
            base = int(cmd.get("time", 1))
            chunks = []
            for i in range(int(cmd.get("count", 1))):
                spec = dict(cmd.get("inner") or {})
                spec["messageId"] = prefix + str(i)
                spec["receivedTime"] = base + i
                chunks.append(server.encode(sig, build_inner(kind, spec), frm, to, **extra))
            data = b"".join(chunks)
            threading.Thread(target=c.send_bytes, args=(data,), daemon=True).start()
        elif op == "raw":
            c.send_bytes(bytes.fromhex(cmd["hex"]), cmd.get("split"))
        elif op == "stream_end":
            end = PB.StreamEnd()
            if "code" in cmd:
                end.code = cmd["code"]
                end.reason = cmd.get("reason", "server")
                c.send(51, end)
            else:
                c.send(51)
        elif op == "close":
            c.close()
        elif op == "reset":
            c.reset()
        else:
            return {"ok": False, "error": "unknown command"}
    return {"ok": True, "count": len(targets)}


def serve_control(server, listener):
    while True:
        sock, _ = listener.accept()

        def one(sock=sock):
            f = sock.makefile("rwb")
            for line in f:
                try:
                    answer = control(server, json.loads(line))
                except Exception as e:
                    answer = {"ok": False, "error": repr(e)}
                f.write((json.dumps(answer) + "\n").encode())
                f.flush()
            sock.close()
        threading.Thread(target=one, daemon=True).start()


def read_groups(path):
    """The groups a previous server left in its register (a restart keeps them); none when
    there is no register or it cannot be read."""
    if not path or not os.path.exists(path):
        return {}
    try:
        with open(path, "r", encoding="utf-8") as f:
            groups = json.load(f).get("groups")
    except (OSError, ValueError, AttributeError):
        return {}
    if not isinstance(groups, dict):
        return {}
    return {g: [m for m in ms if isinstance(m, str)] for g, ms in groups.items()
            if isinstance(g, str) and isinstance(ms, list)}


def demo_groups(path, domain):
    """The groups of the demo data set (peers/demo/demo_data.json), those the demo user is in
    and those it may join, as the register holds them; none when it cannot be read."""
    if not path:
        return {}
    try:
        with open(path, "r", encoding="utf-8") as f:
            data = json.load(f)
    except (OSError, ValueError):
        return {}
    if not isinstance(data, dict):
        return {}
    domain = data.get("domain") if isinstance(data.get("domain"), str) else domain
    out = {}
    for key in ("groups", "joinableGroups"):
        for g in data.get(key) or []:
            if not isinstance(g, dict) or not isinstance(g.get("id"), str):
                continue
            members = g.get("members") if isinstance(g.get("members"), list) else []
            out["%s@conference.%s" % (g["id"], domain)] = [
                "%s@%s" % (m, domain) for m in members if isinstance(m, str) and m]
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--proto", required=True)
    p.add_argument("--rsa-key")
    p.add_argument("--domain", default="zorvi.local")
    p.add_argument("--tea", default="76726F5A,654B6969,4145542D,31363231")
    p.add_argument("--settings", help="JSON object of initial settings")
    p.add_argument("--groups-file", default="",
                   help="where the groups' members are written after every change, for the REST "
                        "peer; read at start, so a restarted server keeps its groups")
    p.add_argument("--sessions-file", default="",
                   help="where the session key of every bind and its time are written (0600), "
                        "for the REST peer's session check")
    p.add_argument("--demo", default="",
                   help="demo data set whose groups this server serves (its register wins)")
    p.add_argument("--port-file", default="",
                   help="the IM port of the last run, listened on again while it is free")
    args = p.parse_args()
    load_schema(args.proto)
    server = Server(args)
    server.settings["groups"].update(demo_groups(args.demo, args.domain))
    server.settings["groups"].update(read_groups(args.groups_file))
    if args.settings:
        server.settings.update(json.loads(args.settings))
    server.publish_groups()
    def listen(port):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            sock.bind(("127.0.0.1", port))
        except OSError:
            sock.close()
            raise
        sock.listen(64)
        return sock, sock.getsockname()[1]

    im, im_port = kept_port.listen_kept(args.port_file, listen, out)
    ctl = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ctl.bind(("127.0.0.1", 0))
    ctl.listen(8)
    threading.Thread(target=serve_control, args=(server, ctl), daemon=True).start()
    out("CONTROL %d" % ctl.getsockname()[1])
    out("PORT %d" % im_port)
    server.serve(im)


if __name__ == "__main__":
    main()
