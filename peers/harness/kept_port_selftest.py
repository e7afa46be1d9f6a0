"""The kept port file as a hostile local process or a hand-made file leaves it: each case plants
something at the port file (or at the temporary name the old writer used) and starts a listener
through kept_port in a process of its own, bounded in time, which must listen, keep its port
and leave whatever the planted link names untouched.
"""

import os
import socket
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# One listener through kept_port on loopback; prints what it was told and the port it got.
CHILD = r"""
import socket, sys
sys.path.insert(0, sys.argv[1])
import kept_port

def listen(port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        s.close()
        raise
    s.listen(1)
    return s, s.getsockname()[1]

s, port = kept_port.listen_kept(sys.argv[2], listen, lambda l: print(l, flush=True))
print("PORT %d" % port, flush=True)
"""


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def run(port_file):
    """(exit status, PORT line's port, other lines); a listener that hangs is ended."""
    try:
        done = subprocess.run([sys.executable, "-B", "-c", CHILD, HERE, port_file],
                              capture_output=True, text=True, timeout=20)
    except subprocess.TimeoutExpired:
        return "hung", 0, []
    lines = done.stdout.splitlines()
    port = next((int(l.split()[1]) for l in lines if l.startswith("PORT ")), 0)
    said = [l for l in lines if not l.startswith("PORT ")]
    if done.returncode != 0:
        said.append(done.stderr.strip().splitlines()[-1] if done.stderr.strip() else "")
    return done.returncode, port, said


def kept_text(port_file):
    try:
        fd = os.open(port_file, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
    except OSError:
        return None
    try:
        return os.read(fd, 64).decode("ascii", "replace").strip()
    finally:
        os.close(fd)


def main():
    failures = []
    with tempfile.TemporaryDirectory() as work:
        port_file = os.path.join(work, "im.port")
        precious = os.path.join(work, "precious")
        kept = free_port()

        def plant_tmp_link():
            with open(precious, "w", encoding="ascii") as f:
                f.write("the user's own file\n")
            os.symlink(precious, port_file + ".tmp")

        def plant_link_to_port():
            with open(precious, "w", encoding="ascii") as f:
                f.write("%d\n" % kept)
            os.symlink(precious, port_file)

        def plant_text(text):
            def plant():
                with open(port_file, "w", encoding="utf-8") as f:
                    f.write(text)
            return plant

        cases = [
            # what, plant, refused (a PORT-FILE-REFUSED line), port wanted (0: any new one)
            ("a kept port", plant_text("%d\n" % kept), False, kept),
            ("a link at the temporary name", plant_tmp_link, False, 0),
            ("a port of 5,000 digits", plant_text("9" * 5000 + "\n"), True, 0),
            ("a port out of range", plant_text("70000\n"), True, 0),
            ("digits of another script", plant_text("\u0663\u0663\u0663\u0663\n"), True, 0),
            ("a folder", lambda: os.mkdir(port_file), True, 0),
            ("a link to /dev/null", lambda: os.symlink("/dev/null", port_file), True, 0),
            ("a link to /dev/zero", lambda: os.symlink("/dev/zero", port_file), True, 0),
            ("a link to a file of a port", plant_link_to_port, True, 0),
            ("a FIFO", lambda: os.mkfifo(port_file), True, 0),
        ]
        for what, plant, refused, wanted in cases:
            for name in os.listdir(work):
                path = os.path.join(work, name)
                if os.path.isdir(path) and not os.path.islink(path):
                    os.rmdir(path)
                else:
                    os.unlink(path)
            plant()
            before = open(precious, "rb").read() if os.path.exists(precious) else None
            status, port, said = run(port_file)
            problems = []
            if status != 0:
                problems.append("ended with %s" % status)
            if not port or (wanted and port != wanted):
                problems.append("listened on %d" % port)
            told = [l for l in said if l.startswith("PORT-FILE-REFUSED %s " % port_file)]
            if refused != bool(told):
                problems.append("said %s" % said)
            if before is not None and open(precious, "rb").read() != before:
                problems.append("the linked file was changed")
            if not os.path.isdir(port_file) and kept_text(port_file) != str(port):
                problems.append("kept %r" % kept_text(port_file))
            strays = [n for n in os.listdir(work) if n.endswith(".tmp") and
                      n != "im.port.tmp"]
            if strays:
                problems.append("left %s" % strays)
            if problems:
                failures.append("%s: %s" % (what, "; ".join(problems)))
    for f in failures:
        print("FAIL", f)
    print("kept_port selftest: %s" % ("ok" if not failures else "%d failed" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
