#!/usr/bin/env python3
"""The IM peer leaves nothing in the temporary folder: started with a TMPDIR of its own, it
serves its ports and, killed as the fault campaigns kill it, that folder is empty."""
import os
import signal
import subprocess
import sys
import tempfile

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
        for f in failures:
            print("FAIL", f)
        if failures:
            sys.exit(1)
        print("the IM peer started twice and left its temporary folder empty both times")


if __name__ == "__main__":
    main()
