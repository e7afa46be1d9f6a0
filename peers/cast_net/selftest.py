#!/usr/bin/python3
"""Self-test of the casting-network peers with Python's own clients, so a
fault in a peer is not mistaken for one in the client under test.
Usage: selftest.py PEERS-TESTCA-BINARY"""

import base64
import http.client
import os
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TESTCA = None
CERTDIR = None


class Peer:
    def __init__(self, script, *args):
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, script), *args],
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("PORT "):
            raise RuntimeError("no PORT line: %r" % line)
        self.port = int(line.split()[1])

    def close(self):
        self.proc.terminate()
        out = self.proc.communicate(timeout=5)[0]
        return out


def client_ctx():
    ctx = ssl.create_default_context(cafile=os.path.join(CERTDIR, "ca.pem"))
    return ctx


class HttpPeerTest(unittest.TestCase):
    def setUp(self):
        self.peer = Peer("http_server.py")
        self.addCleanup(self.peer.close)

    def get(self, path):
        c = http.client.HTTPConnection("127.0.0.1", self.peer.port, timeout=5)
        c.request("GET", path)
        r = c.getresponse()
        return r.status, r.read(), r

    def test_scripts(self):
        cases = [("/ok", 200, b"hello"), ("/204", 204, b""),
                 ("/chunked", 200, b"chunk-one|chunk-two|"), ("/zeros", 200, b"a\0b\0\0c"),
                 ("/close", 200, b"until the end"), ("/split", 200, b"split"),
                 ("/late/50", 200, b"late"), ("/status/503", 503, b"status 503"),
                 ("/nothing", 404, b"no such script")]
        for path, status, body in cases:
            with self.subTest(path=path):
                got_status, got_body, _ = self.get(path)
                self.assertEqual((got_status, got_body), (status, body))

    def test_duplicate_header_and_echo(self):
        _, _, r = self.get("/dupheader")
        self.assertEqual(r.msg.get_all("X-Dup"), ["first", "second"])
        _, body, _ = self.get("/echo")
        self.assertTrue(body.startswith(b"GET /echo HTTP/1.1\r\n"))

    def test_silence_never_answers(self):
        c = http.client.HTTPConnection("127.0.0.1", self.peer.port, timeout=0.3)
        c.request("GET", "/silence")
        with self.assertRaises(socket.timeout):
            c.getresponse()


class TlsPeerTest(unittest.TestCase):
    def test_https_and_echo_verify_against_the_test_ca(self):
        http_peer = Peer("http_server.py", "--tls", CERTDIR)
        self.addCleanup(http_peer.close)
        c = http.client.HTTPSConnection("127.0.0.1", http_peer.port, timeout=5,
                                        context=client_ctx())
        c.request("GET", "/ok")
        self.assertEqual(c.getresponse().read(), b"hello")

        echo = Peer("tls_echo.py", "--tls", CERTDIR)
        self.addCleanup(echo.close)
        with socket.create_connection(("127.0.0.1", echo.port)) as raw:
            with client_ctx().wrap_socket(raw, server_hostname="127.0.0.1") as s:
                s.sendall(b"x" * 100000)
                got = b""
                while len(got) < 100000:
                    got += s.recv(65536)
                self.assertEqual(got, b"x" * 100000)

    def test_untrusted_client_fails(self):
        echo = Peer("tls_echo.py", "--tls", CERTDIR)
        self.addCleanup(echo.close)
        with socket.create_connection(("127.0.0.1", echo.port)) as raw:
            with self.assertRaises(ssl.SSLCertVerificationError):
                ssl.create_default_context().wrap_socket(raw, server_hostname="127.0.0.1")


def ws_connect(port, path, tls=False):
    raw = socket.create_connection(("127.0.0.1", port), timeout=5)
    s = client_ctx().wrap_socket(raw, server_hostname="127.0.0.1") if tls else raw
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(("GET ws://127.0.0.1:%d%s HTTP/1.1\r\nHost:127.0.0.1\r\nUpgrade:websocket\r\n"
               "Connection:upgrade\r\nSec-WebSocket-Version:13\r\nSec-WebSocket-Key:%s\r\n\r\n"
               % (port, path, key)).encode())
    buf = b""
    while b"\r\n\r\n" not in buf:
        buf += s.recv(4096)
    end = buf.index(b"\r\n\r\n") + 4
    return s, buf[:end].decode(), buf[end:]


def client_frame(opcode, payload, mask=b"\x01\x02\x03\x04"):
    n = len(payload)
    if n < 126:
        head = struct.pack("!BB", 0x80 | opcode, 0x80 | n)
    elif n < 65536:
        head = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, n)
    else:
        head = struct.pack("!BBQ", 0x80 | opcode, 0x80 | 127, n)
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def read_frame(s, buf):
    while len(buf) < 2:
        buf += s.recv(65536)
    n = buf[1] & 0x7F
    off = 2
    if n == 126:
        off = 4
    elif n == 127:
        off = 10
    while len(buf) < off:
        buf += s.recv(65536)
    if n == 126:
        n = struct.unpack("!H", buf[2:4])[0]
    elif n == 127:
        n = struct.unpack("!Q", buf[2:10])[0]
    while len(buf) < off + n:
        buf += s.recv(65536)
    return buf[0], buf[off:off + n], buf[off + n:]


class WsPeerTest(unittest.TestCase):
    def test_echo_sizes_over_ws_and_wss(self):
        for tls in (False, True):
            peer = Peer("ws_server.py", *(["--tls", CERTDIR] if tls else []))
            self.addCleanup(peer.close)
            s, head, rest = ws_connect(peer.port, "/echo", tls)
            self.assertIn("101", head.split("\r\n")[0])
            for size in (125, 126, 65535, 65536, 70000):
                with self.subTest(tls=tls, size=size):
                    payload = bytes(i % 251 for i in range(size))
                    s.sendall(client_frame(2, payload))
                    first, got, rest = read_frame(s, rest)
                    self.assertEqual((first, got), (0x82, payload))
            s.sendall(client_frame(9, b"pp"))
            self.assertEqual(read_frame(s, rest)[:2], (0x8A, b"pp"))
            s.close()

    def test_unmasked_frame_is_refused(self):
        peer = Peer("ws_server.py")
        s, _, rest = ws_connect(peer.port, "/echo")
        s.sendall(b"\x81\x02hi")
        first, payload, _ = read_frame(s, rest)
        self.assertEqual((first, payload), (0x88, b"\x03\xea"))
        self.assertIn("UNMASKED", peer.close())

    def test_scripted_frames(self):
        peer = Peer("ws_server.py")
        self.addCleanup(peer.close)
        s, _, rest = ws_connect(peer.port, "/split")
        got = []
        for _ in range(3):
            first, payload, rest = read_frame(s, rest)
            got.append(payload)
        self.assertEqual(got, [b"split-frame-payload", b"one", b"two"])
        s, _, rest = ws_connect(peer.port, "/with-upgrade")
        self.assertEqual(read_frame(s, rest)[:2], (0x81, b"early"))
        s, _, rest = ws_connect(peer.port, "/close/4000")
        self.assertEqual(read_frame(s, rest)[:2], (0x88, b"\x0f\xa0bye"))
        s, head, _ = ws_connect(peer.port, "/bad-status")
        self.assertTrue(head.startswith("HTTP/1.1 200"))


def main():
    global TESTCA, CERTDIR
    TESTCA = sys.argv.pop(1)
    with tempfile.TemporaryDirectory() as d:
        CERTDIR = d
        subprocess.run([TESTCA, d], check=True, stdout=subprocess.DEVNULL)
        unittest.main(verbosity=1)


if __name__ == "__main__":
    main()
