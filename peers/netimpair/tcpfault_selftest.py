#!/usr/bin/env python3
"""Checks the TCP fault proxy on loopback against an echo server in this process: bytes flow
both ways; a reset reaches both ends as RST; a fault names the connections it met by the ports
the server sees them come from; a silent drop delivers nothing and closes nothing;
a pause holds the bytes and then lets them through in order; a new target takes the next
connections; a target nobody listens on refuses; a malformed command gets an error back."""

import json
import os
import socket
import subprocess
import sys
import threading
import time
import unittest

PROXY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tcpfault.py")


class Echo:
    """Echoes what it gets; remembers how each connection ended."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.ends = []
        self.accepted = 0
        self.ports = []  # each connection's far port, in the order accepted
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            c, addr = self.sock.accept()
            self.ports.append(addr[1])
            self.accepted += 1
            threading.Thread(target=self.one, args=(c,), daemon=True).start()

    def one(self, c):
        try:
            while True:
                data = c.recv(4096)
                if not data:
                    self.ends.append("eof")
                    return
                c.sendall(data)
        except ConnectionResetError:
            self.ends.append("reset")


class TcpFaultTest(unittest.TestCase):
    def setUp(self):
        self.echo = Echo()
        self.proc = subprocess.Popen([sys.executable, "-B", PROXY, "--target-port",
                                      str(self.echo.port), "--max-seconds", "30"],
                                     stdout=subprocess.PIPE, text=True)
        ctl = self.proc.stdout.readline().split()
        front = self.proc.stdout.readline().split()
        self.assertEqual((ctl[0], front[0]), ("CONTROL", "PORT"))
        self.port = int(front[1])
        self.ctl = socket.create_connection(("127.0.0.1", int(ctl[1])))
        self.ctlf = self.ctl.makefile("rw")

    def tearDown(self):
        self.ctl.close()
        self.proc.terminate()
        self.proc.communicate(timeout=10)

    def command(self, cmd):
        self.ctlf.write(json.dumps(cmd) + "\n")
        self.ctlf.flush()
        return json.loads(self.ctlf.readline())

    def client(self):
        c = socket.create_connection(("127.0.0.1", self.port))
        c.settimeout(2)
        return c

    def roundtrip(self, c, data=b"hello"):
        c.sendall(data)
        got = b""
        while len(got) < len(data):
            got += c.recv(4096)
        return got

    def test_bytes_flow_and_reset_reaches_both_ends(self):
        c = self.client()
        self.assertEqual(self.roundtrip(c), b"hello")
        self.assertEqual(self.command({"cmd": "reset"}),
                         {"ok": True, "connections": 1, "ports": self.echo.ports})
        with self.assertRaises(ConnectionResetError):
            c.recv(10)
        deadline = time.monotonic() + 2
        while not self.echo.ends and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertEqual(self.echo.ends, ["reset"])

    def test_silent_drop_delivers_nothing_and_closes_nothing(self):
        c = self.client()
        self.roundtrip(c)
        self.command({"cmd": "drop"})
        c.sendall(b"into the void")  # the write succeeds, as into a pulled cable
        c.settimeout(0.5)
        with self.assertRaises(socket.timeout):
            c.recv(10)
        self.assertEqual(self.echo.ends, [])
        # A new connection is not dropped.
        self.assertEqual(self.roundtrip(self.client(), b"again"), b"again")

    def test_a_fault_names_each_connection_by_the_port_the_server_sees(self):
        answered = self.client()
        self.roundtrip(answered)
        untouched = self.client()  # open, and nothing has passed on it yet
        deadline = time.monotonic() + 2
        while len(self.echo.ports) < 2 and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertEqual(len(self.echo.ports), 2)
        met = self.command({"cmd": "drop"})
        self.assertEqual(met["connections"], 2)
        self.assertEqual(sorted(met["ports"]), sorted(self.echo.ports))
        # A connection made after the fault is not among those it named.
        self.roundtrip(self.client(), b"after")
        self.assertEqual(len(self.echo.ports), 3)
        self.assertNotIn(self.echo.ports[2], met["ports"])
        untouched.close()

    def test_pause_holds_bytes_then_lets_them_through_in_order(self):
        c = self.client()
        self.roundtrip(c)
        self.command({"cmd": "pause", "ms": 600})
        start = time.monotonic()
        c.sendall(b"one")
        c.sendall(b"two")
        got = b""
        while len(got) < 6:
            got += c.recv(4096)
        self.assertEqual(got, b"onetwo")
        self.assertGreater(time.monotonic() - start, 0.5)

    def test_new_target_takes_next_connections_and_nobody_there_refuses(self):
        old = self.client()
        self.roundtrip(old)  # through to the first server before the target changes
        other = Echo()
        self.command({"cmd": "target", "port": other.port})
        self.roundtrip(self.client())
        self.assertEqual((self.echo.accepted, other.accepted), (1, 1))
        self.assertEqual(self.roundtrip(old, b"old"), b"old")  # the open one stays where it was
        free = socket.socket()
        free.bind(("127.0.0.1", 0))
        self.command({"cmd": "target", "port": free.getsockname()[1]})
        free.close()
        c = self.client()
        with self.assertRaises((ConnectionResetError, ConnectionRefusedError, BrokenPipeError)):
            c.sendall(b"x")
            c.recv(10)

    def test_malformed_commands_are_answered_with_errors(self):
        for bad in ["not json", json.dumps({"cmd": "explode"}), json.dumps({"cmd": "pause"}),
                    json.dumps({"cmd": "target", "port": "x"})]:
            self.ctlf.write(bad + "\n")
            self.ctlf.flush()
            self.assertFalse(json.loads(self.ctlf.readline())["ok"], bad)
        self.assertEqual(self.roundtrip(self.client()), b"hello")  # and it still serves


if __name__ == "__main__":
    unittest.main()
