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
        failures += a_restart_keeps_its_port(cert, key, work)
        failures += the_demo_groups_are_served(cert, key, work)
        for f in failures:
            print("FAIL", f)
        if failures:
            sys.exit(1)
        print("the IM peer started twice and left its temporary folder empty both times; "
              "its sessions and the proxy's faults name connections alike; a restart keeps "
              "its groups and its port while that is free; it serves the demo's groups")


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


def start_server(cert, key, *extra):
    p = subprocess.Popen(
        ["/usr/bin/python3", "-B", os.path.join(HERE, "chat_im_server.py"), "--cert", cert,
         "--key", key, "--proto", os.path.join(ROOT, "chat", "network", "message.proto"),
         *extra], stdout=subprocess.PIPE, text=True)
    lines = []
    for line in p.stdout:
        lines.append(line.strip())
        if line.startswith("PORT "):
            break
    return p, lines


def stop_server(p):
    p.terminate()
    p.wait(timeout=30)


def a_restart_keeps_its_port(cert, key, work):
    """Started again on its port file, the server listens where the last one did; when that
    port is taken it listens on a new one, says why, and keeps the old one for the next start,
    which has it again once it is free; a file that holds no port gets a new one kept."""
    failures = []
    port_file = os.path.join(work, "im.port")

    def run():
        p, lines = start_server(cert, key, "--port-file", port_file)
        stop_server(p)
        port = next((int(l.split()[1]) for l in lines if l.startswith("PORT ")), 0)
        with open(port_file, encoding="ascii") as f:
            kept = f.read().strip()
        return port, kept, [l for l in lines if l.startswith("PORT-NOT-KEPT ")]

    first, kept, said = run()
    again, kept_again, said_again = run()
    if not first or kept != str(first) or again != first or kept_again != kept or said \
            or said_again:
        failures.append(f"a restart listened on {again} after {first}, kept {kept_again!r} "
                        f"(said {said_again})")
    holder = socket.socket()
    holder.bind(("127.0.0.1", first))
    holder.listen(1)
    try:
        moved, kept, said = run()
    finally:
        holder.close()
    if moved in (0, first) or kept != str(first) \
            or said != [f"PORT-NOT-KEPT {first} Address already in use"]:
        failures.append(f"with its port taken it listened on {moved}, kept {kept!r} and said "
                        f"{said}")
    back, kept, said = run()
    if back != first or said:
        failures.append(f"with its port free again it listened on {back} (said {said})")
    for content in ("", "port\n", "70000\n", "-5\n"):
        with open(port_file, "w", encoding="ascii") as f:
            f.write(content)
        port, kept, said = run()
        if not port or kept != str(port) or said:
            failures.append(f"with {content!r} kept: port {port}, kept {kept!r}, said {said}")
    return failures


def the_demo_groups_are_served(cert, key, work):
    """With the demo data set the server serves its groups (the register it writes lists
    them with their members), and the register's members win over the data set's."""
    failures = []
    register = os.path.join(work, "demo-groups.json")
    demo = os.path.join(ROOT, "peers", "demo", "demo_data.json")
    aurora = "aurora@conference.zorvi.local"
    for kept, wanted in ((None, "chen.hao@zorvi.local"), ([ "demo@zorvi.local"], None)):
        if kept is None:
            if os.path.exists(register):
                os.remove(register)
        else:
            with open(register, "w", encoding="utf-8") as f:
                json.dump({"groups": {aurora: kept}}, f)
        p, _ = start_server(cert, key, "--demo", demo, "--groups-file", register)
        stop_server(p)
        with open(register, encoding="utf-8") as f:
            groups = json.load(f)["groups"]
        members = groups.get(aurora)
        if kept is not None and members != kept:
            failures.append(f"the register's {kept} became {members}")
        if kept is None and (not members or wanted not in members
                             or "open-house@conference.zorvi.local" not in groups):
            failures.append(f"the demo's groups are not served: {sorted(groups)}, {members}")
    return failures


if __name__ == "__main__":
    main()
