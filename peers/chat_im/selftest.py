#!/usr/bin/env python3
"""The IM peer leaves nothing in the temporary folder: started with a TMPDIR of its own, it
serves its ports and, killed as the fault campaigns kill it, that folder is empty. Behind the
TCP fault proxy, its list of sessions names each connection by the port the proxy's faults name
it by, also before anything has passed on it, so a test knows which of the server's connections
a fault met."""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def main():
    with tempfile.TemporaryDirectory(prefix="chat-im-selftest-") as work:
        tmp = os.path.join(work, "tmp")
        os.mkdir(tmp)
        key, cert = os.path.join(work, "key.pem"), os.path.join(work, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                        "/CN=127.0.0.1", "-days", "1", "-keyout", key, "-out", cert],
                       check=True, capture_output=True)
        failures = []
        for stop in (signal.SIGTERM, signal.SIGKILL):
            env = dict(os.environ, TMPDIR=tmp)
            proc = subprocess.Popen(
                ["/usr/bin/python3", "-B", os.path.join(HERE, "chat_im_server.py"), "--cert", cert,
                 "--key", key, "--proto", os.path.join(ROOT, "chat", "network", "message.proto")],
                stdout=subprocess.PIPE, text=True, env=env)
            seen = []
            for line in proc.stdout:
                seen.append(line.split()[0])
                if line.startswith("PORT "):
                    break
            proc.send_signal(stop)
            proc.wait(timeout=30)
            left = os.listdir(tmp)
            if seen[-1:] != ["PORT"]:
                failures.append(f"{stop.name}: the peer did not start (printed {seen})")
            if left:
                failures.append(f"{stop.name}: left in its temporary folder: {left}")
        failures += behind_the_proxy(cert, key)
        failures += groups_survive_a_restart(cert, key, work)
        for f in failures:
            print("FAIL", f)
        if failures:
            sys.exit(1)
        print("the IM peer started twice and left its temporary folder empty both times; "
              "its sessions and the proxy's faults name connections alike; a restart keeps "
              "its groups")


def printed(proc, *tags):
    """The ports a peer prints on its first lines ("CONTROL n", "PORT n"), by tag."""
    ports = {}
    for line in proc.stdout:
        word = line.split()
        if word and word[0] in tags:
            ports[word[0]] = int(word[1])
        if len(ports) == len(tags):
            break
    return ports


class Control:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.f = self.sock.makefile("rw")

    def __call__(self, cmd):
        self.f.write(json.dumps(cmd) + "\n")
        self.f.flush()
        return json.loads(self.f.readline())


def behind_the_proxy(cert, key):
    failures = []
    im = subprocess.Popen(
        ["/usr/bin/python3", "-B", os.path.join(HERE, "chat_im_server.py"), "--cert", cert,
         "--key", key, "--proto", os.path.join(ROOT, "chat", "network", "message.proto")],
        stdout=subprocess.PIPE, text=True)
    proxy = None
    clients = []
    try:
        im_ports = printed(im, "CONTROL", "PORT")
        proxy = subprocess.Popen(
            ["/usr/bin/python3", "-B", os.path.join(ROOT, "peers", "netimpair", "tcpfault.py"),
             "--target-port", str(im_ports["PORT"]), "--max-seconds", "60"],
            stdout=subprocess.PIPE, text=True)
        proxy_ports = printed(proxy, "CONTROL", "PORT")
        im_control, proxy_control = Control(im_ports["CONTROL"]), Control(proxy_ports["CONTROL"])
        # Two connections that have not said a word yet: the server has them, unanswered.
        clients = [socket.create_connection(("127.0.0.1", proxy_ports["PORT"])) for _ in range(2)]
        deadline = time.monotonic() + 10
        sessions = []
        while len(sessions) < 2 and time.monotonic() < deadline:
            sessions = im_control({"cmd": "sessions"})["sessions"]
            time.sleep(0.02)
        met = proxy_control({"cmd": "drop"})
        listed = sorted(s.get("port", 0) for s in sessions)
        if len(sessions) != 2 or sorted(met.get("ports", [])) != listed:
            failures.append(f"the server lists {sessions}, the drop met {met}")
    finally:
        for c in clients:
            c.close()
        for p in (proxy, im):
            if p is not None:
                p.terminate()
                p.wait(timeout=30)
    return failures


def groups_survive_a_restart(cert, key, work):
    """A server started again on its register keeps the groups the last one had; a register
    it cannot read counts as none."""
    failures = []
    register = os.path.join(work, "groups.json")
    group = {"new1@conference.zorvi.local": ["demo@zorvi.local", "chen.hao@zorvi.local"]}

    def start():
        p = subprocess.Popen(
            ["/usr/bin/python3", "-B", os.path.join(HERE, "chat_im_server.py"), "--cert", cert,
             "--key", key, "--proto", os.path.join(ROOT, "chat", "network", "message.proto"),
             "--groups-file", register], stdout=subprocess.PIPE, text=True)
        return p, printed(p, "CONTROL", "PORT")

    def listed():
        with open(register, encoding="utf-8") as f:
            return json.load(f)["groups"]

    for content, wanted in ((None, group), ("{half", {})):
        first, ports = start()
        try:
            Control(ports["CONTROL"])({"cmd": "set", "groups": group})
        finally:
            first.terminate()
            first.wait(timeout=30)
        if content is not None:
            with open(register, "w", encoding="utf-8") as f:
                f.write(content)
        again, _ = start()
        try:
            if listed() != wanted:
                failures.append(f"after a restart on {content or 'its register'}: {listed()}")
        finally:
            again.terminate()
            again.wait(timeout=30)
    return failures


if __name__ == "__main__":
    main()
