#!/usr/bin/python3
"""The session register the IM peer writes for the REST peer (--sessions-file, and the group
register beside it): a link or a file planted where it writes is neither followed nor kept, a
folder that others can write to or a folder in the register's place gets no register but the
bind its answer, clients binding at once are all bound, and whoever reads the register while
they bind (a reader of the file, the REST peer checking a session) finds a whole document.

Clients speak the IM protocol on loopback without TLS, as far as the bind: welcome, PLAIN
authentication, the bind IQ and its answer (the session key and its time)."""

import base64
import hashlib
import http.client
import json
import os
import socket
import ssl
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PROTO = os.path.join(ROOT, "chat", "network", "message.proto")
TESTCA = None
DOMAIN = "zorvi.local"

sys.path.insert(0, HERE)
import chat_im_server as im  # noqa: E402  (its frame coding: the TEA and the schema)

im.load_schema(PROTO)
PB = im.PB
TEA = im.Tea([int(x, 16) for x in "76726F5A,654B6969,4145542D,31363231".split(",")])


def frame(signal, inner):
    m = PB.ProtoMessage()
    m.signalType = signal
    m.message = inner.SerializeToString()
    h = PB.ProtoHeader()
    h.options = 5
    h.message = TEA.encrypt(m.SerializeToString())
    body = h.SerializeToString()
    return im.varint(len(body)) + body


class Ended(Exception):
    """The server ended the connection."""


class Client:
    """One IM connection signed in as `user`, binding again and again."""

    def __init__(self, port, user):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.buf = b""
        self.user = user
        self.next_id = 0
        w = PB.WelcomeMessage()
        w.domain = DOMAIN
        self.sock.sendall(frame(100, w))
        self.read_until(lambda m: m.signalType == 100)
        a = PB.AuthMessage()
        a.mechanism = "PLAIN"
        a.authKey = base64.urlsafe_b64encode(b"\0" + user.encode() + b"\0secret").decode()
        self.sock.sendall(frame(45, a))
        self.read_until(lambda m: m.signalType == 4)

    def close(self):
        self.sock.close()

    def read_frame(self):
        while True:
            n, shift, used = 0, 0, 0
            for i, b in enumerate(self.buf[:10]):
                n |= (b & 0x7F) << shift
                shift += 7
                if not b & 0x80:
                    used = i + 1
                    break
            if used and len(self.buf) >= used + n:
                body, self.buf = self.buf[used:used + n], self.buf[used + n:]
                h = PB.ProtoHeader()
                h.ParseFromString(body)
                m = PB.ProtoMessage()
                m.ParseFromString(TEA.decrypt(h.message) if h.options == 5 else
                                  __import__("gzip").decompress(h.message))
                return m
            try:
                chunk = self.sock.recv(65536)
            except OSError as e:
                raise Ended(str(e)) from None
            if not chunk:
                raise Ended("closed")
            self.buf += chunk

    def read_until(self, wanted):
        while True:
            m = self.read_frame()
            if wanted(m):
                return m

    def bind(self):
        """(session key, its time) of one more bind."""
        self.next_id += 1
        mid = "bind-%s-%d" % (self.user, self.next_id)
        iq = PB.IQMessage()
        iq.key = "BIND"
        iq.value = "desk"
        iq.messageId = mid
        try:
            self.sock.sendall(frame(2, iq))
        except OSError as e:
            raise Ended(str(e)) from None
        m = self.read_until(lambda m: m.signalType == 3)
        r = PB.IQMessage()
        r.ParseFromString(m.message)
        assert r.messageId == mid, (r.messageId, mid)
        heads = {h.definedKey: h.value for h in r.body.headers}
        return heads[PB.StringHeaderTypeKeyValue], int(heads[PB.StringHeaderTypeTimeValue])


def certificates(folder):
    out = subprocess.run([TESTCA, os.path.join(folder, "certs")], check=True,
                         capture_output=True, text=True).stdout.split()
    return out[0], out[1], out[2]  # CA, certificate, key


class Peer:
    """A peer process whose output lines are kept as they come."""

    def __init__(self, argv, first):
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True)
        self.lines = []
        self.cond = threading.Condition()
        self.ports = {}
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))
            word = line.split()
            if word and word[0] in ("PORT", "CONTROL"):
                self.ports[word[0]] = int(word[1])
            if word and word[0] == first:
                break
        assert first in self.ports, self.lines
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()

    def await_line(self, prefix, timeout=10):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                found = [l for l in self.lines if l.startswith(prefix)]
                if found or time.monotonic() > deadline:
                    return found
                self.cond.wait(0.1)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(30)
        self.proc.stdout.close()


def im_peer(cert, key, register, groups=None):
    argv = ["/usr/bin/python3", "-B", os.path.join(HERE, "chat_im_server.py"), "--cert", cert,
            "--key", key, "--proto", PROTO, "--domain", DOMAIN, "--sessions-file", register]
    if groups:
        argv += ["--groups-file", groups]
    return Peer(argv, "PORT")


def keys_of(register, bare):
    with open(register, encoding="utf-8") as f:
        return [e["key"] for e in json.load(f)["sessions"].get(bare, [])]


class RegisterTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="im-register-")
        self.ca, self.cert, self.key = certificates(self.tmp.name)
        self.peers = []

    def tearDown(self):
        for p in self.peers:
            p.stop()
        self.tmp.cleanup()

    def folder(self, name):
        path = os.path.join(self.tmp.name, name)
        os.mkdir(path, 0o700)
        return path

    def start(self, register, groups=None):
        p = im_peer(self.cert, self.key, register, groups)
        self.peers.append(p)
        return p

    def test_planted_links_and_files_are_neither_followed_nor_kept(self):
        planter = os.path.join(self.folder("planter"), "catch.json")

        def link_to_planter(path):
            os.symlink(planter, path)

        def forged_file(path):
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            os.write(fd, json.dumps({"sessions": {"demo@" + DOMAIN: [
                {"key": "key-forged", "since": 0}]}}).encode())
            os.close(fd)
            os.chmod(path, 0o644)

        cases = [
            # (what, where it is planted, how)
            ("a link at the old temporary name", "sessions.json.tmp", link_to_planter),
            ("a file of 0644 with a key of its own at the old temporary name", "sessions.json.tmp",
             forged_file),
            ("a link in the register's place", "sessions.json", link_to_planter),
            ("a register of 0644 with a key of its own", "sessions.json", forged_file),
            ("a link at the group register's old temporary name", "groups.json.tmp",
             link_to_planter),
        ]
        for n, (what, name, plant) in enumerate(cases):
            with self.subTest(what):
                with open(planter, "w", encoding="utf-8") as f:
                    f.write("the planter's own\n")
                folder = self.folder("case%d" % n)
                register = os.path.join(folder, "sessions.json")
                groups = os.path.join(folder, "groups.json")
                planted = os.path.join(folder, name)
                plant(planted)
                before = os.lstat(planted)
                peer = self.start(register, groups)
                client = Client(peer.ports["PORT"], "demo")
                try:
                    key, since = client.bind()
                finally:
                    client.close()
                with open(planter, encoding="utf-8") as f:
                    self.assertEqual(f.read(), "the planter's own\n")
                st = os.lstat(register)
                self.assertTrue(stat.S_ISREG(st.st_mode))
                self.assertEqual(stat.S_IMODE(st.st_mode), 0o600)
                with open(register, encoding="utf-8") as f:
                    doc = json.load(f)
                self.assertEqual(doc, {"sessions": {"demo@" + DOMAIN: [
                    {"key": key, "since": since}]}})
                st = os.lstat(groups)
                self.assertEqual((stat.S_ISREG(st.st_mode), stat.S_IMODE(st.st_mode)),
                                 (True, 0o600))
                if name.endswith(".tmp"):
                    # Left as it was planted: never written through, never taken as its own.
                    after = os.lstat(planted)
                    self.assertEqual((after.st_ino, after.st_mode, after.st_size),
                                     (before.st_ino, before.st_mode, before.st_size))
                left = sorted(set(os.listdir(folder)) - {"sessions.json", "groups.json", name})
                self.assertEqual(left, [], "temporaries left behind")
                peer.stop()
                self.peers.remove(peer)

    def test_a_register_that_cannot_be_written_is_said_and_the_bind_answered(self):
        def open_to_all(folder, register):
            os.chmod(folder, 0o777)

        def a_folder_in_its_place(folder, register):
            os.mkdir(register)

        cases = [
            ("a folder others can write to", open_to_all, "not this user's alone"),
            ("a folder in the register's place", a_folder_in_its_place, "directory"),
        ]
        for n, (what, spoil, reason) in enumerate(cases):
            with self.subTest(what):
                folder = self.folder("spoilt%d" % n)
                register = os.path.join(folder, "sessions.json")
                spoil(folder, register)
                peer = self.start(register)
                client = Client(peer.ports["PORT"], "demo")
                try:
                    first = client.bind()
                    second = client.bind()  # the connection goes on
                finally:
                    client.close()
                self.assertNotEqual(first[0], second[0])
                said = peer.await_line("REGISTER-REFUSED ")
                self.assertTrue(said, peer.lines[-5:])
                line = json.loads(said[0][len("REGISTER-REFUSED "):])
                self.assertEqual(line["path"], register)
                self.assertIn(reason, line["why"])
                self.assertFalse(os.path.isfile(register))
                self.assertEqual([f for f in os.listdir(folder) if f.endswith(".tmp")], [])

    def test_binds_at_once_are_all_bound_and_every_reader_finds_a_whole_register(self):
        folder = self.folder("storm")
        register = os.path.join(folder, "sessions.json")
        peer = self.start(register)
        rest = Peer(["/usr/bin/python3", "-B",
                     os.path.join(ROOT, "peers", "chat_rest", "chat_rest_server.py"),
                     "--cert", self.cert, "--key", self.key, "--files", self.folder("files"),
                     "--sessions-file", register], "PORT")
        self.peers.append(rest)
        # One session that stays while the others bind: the REST peer is asked for it throughout.
        steady = Client(peer.ports["PORT"], "steady")
        steady_key, _ = steady.bind()
        steady.close()

        clients, binds = 8, 50
        got = {i: [] for i in range(clients)}
        failed = {i: 0 for i in range(clients)}
        start = threading.Barrier(clients + 2)
        done = threading.Event()

        def binder(i):
            c = Client(peer.ports["PORT"], "user%d" % i)
            start.wait()
            for _ in range(binds):
                try:
                    got[i].append(c.bind()[0])
                except Ended:
                    failed[i] += 1
                    c.close()
                    c = Client(peer.ports["PORT"], "user%d" % i)
            c.close()

        reads = {"file": 0, "half": [], "rest": 0, "refused": []}

        def file_reader():
            start.wait()
            while not done.is_set():
                with open(register, "rb") as f:
                    data = f.read()
                reads["file"] += 1
                try:
                    json.loads(data)["sessions"]["steady@" + DOMAIN]
                except (ValueError, KeyError) as e:
                    reads["half"].append("%s: %r" % (e, data[-40:]))

        def rest_reader():
            ctx = ssl.create_default_context(cafile=self.ca)
            start.wait()
            while not done.is_set() or reads["rest"] < 80:
                t = str(int(time.time() * 1000))
                plain = "u=steady&d=%s&k=%s&t=%s&r=desk" % (
                    DOMAIN, hashlib.md5((steady_key + t).encode()).hexdigest(), t)
                cookie = "q_ckey=" + base64.urlsafe_b64encode(plain.encode()).decode()
                c = http.client.HTTPSConnection("127.0.0.1", rest.ports["PORT"], context=ctx,
                                                timeout=10)
                c.request("GET", "/echo", headers={"Cookie": cookie})
                data = json.loads(c.getresponse().read())["data"]
                c.close()
                reads["rest"] += 1
                if data.get("session") != "steady":
                    reads["refused"].append(data.get("session"))

        threads = [threading.Thread(target=binder, args=(i,)) for i in range(clients)]
        readers = [threading.Thread(target=file_reader), threading.Thread(target=rest_reader)]
        for t in threads + readers:
            t.start()
        for t in threads:
            t.join(120)
        done.set()
        for t in readers:
            t.join(60)
        bound = sum(len(v) for v in got.values())
        print("%d clients x %d binds at once: %d bound, %d failed; %d reads of the file (%d half), "
              "%d session checks of the REST peer (%d refused)" %
              (clients, binds, bound, sum(failed.values()), reads["file"], len(reads["half"]),
               reads["rest"], len(reads["refused"])), file=sys.stderr)
        self.assertEqual(bound, clients * binds, failed)
        self.assertEqual(reads["half"], [])
        self.assertEqual(reads["refused"], [])
        self.assertGreaterEqual(reads["rest"], 80)
        # Each user's latest eight keys, newest last, as its client was given them.
        for i in range(clients):
            self.assertEqual(keys_of(register, "user%d@%s" % (i, DOMAIN)), got[i][-8:])
        self.assertEqual(keys_of(register, "steady@" + DOMAIN), [steady_key])


if __name__ == "__main__":
    TESTCA = sys.argv.pop(1)
    unittest.main()
