#!/usr/bin/python3
"""The casting platform's test server: HTTPS JSON routes of the platform's servers.

It makes an RSA key pair at start and prints "PUBKEY <Base64 of the public key's PEM>";
every request body that carries a "ticket" has it opened (Base64, then RSA PKCS#1 v1.5 in
blocks of the key size) and checked; it prints "TICKET <route> <compact JSON>" or
"TICKET-BAD <route> <reason>" (and answers HTTP 400 to a bad ticket). Every request served is
printed as "REQUEST <method> <route> <body>".

Routes: "/config/pull" answers a configuration-centre reply; any other route answers what
the test set for it, else {"ret":0}.

The test drives it over a line protocol on a plain TCP port printed as "CONTROL <port>";
each line gets "OK" or "ERR <reason>":
  reply ROUTE JSON          the route's standing reply body (a JSON document)
  once ROUTE KIND [ARG]     the route's next request gets, once (queued in order):
                              status N       HTTP status N, body "status N"
                              ret N          {"ret":N}
                              delay MS       the standing reply after MS milliseconds
                              drop           the connection closed without a reply
                              silent         no reply, the connection kept open
                              malformed      a body that is not JSON
                              omit PATH      the standing reply without the dotted PATH
                              body TEXT      TEXT as it stands
  reset                     standing replies and queues back to the start
  mark TEXT                 prints "MARK TEXT": every line printed before it is out
"""

import base64
import json
import socket
import threading
import time

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cast_net"))
import peerlib  # noqa: E402

KEY = rsa.generate_private_key(public_exponent=65537, key_size=1024)
PUBLIC_PEM = KEY.public_key().public_bytes(
    serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo)

# Keys each route's ticket must carry: all of "need", exactly one of "one_of".
TICKET_RULES = {
    "/config/pull": {"need": ["timestamp", "uiversion", "app_version_int", "insid"],
                     "one_of": ["userid", "corpid"]},
}

LOCK = threading.Lock()
STANDING = {}
QUEUES = {}


def default_pull_reply(port):
    base = "127.0.0.1:%d" % port
    return {"ret": 0, "data": {
        "domain": {"account": "https://" + base, "conn": "wss://" + base,
                   "conn_cmd": "https://" + base, "file": "https://" + base + "/files"},
        "corpid": "peer-corp"}}


def open_ticket(text):
    raw = base64.b64decode(text, validate=True)
    size = KEY.key_size // 8
    if not raw or len(raw) % size:
        raise ValueError("sealed length %d is not a multiple of %d" % (len(raw), size))
    plain = b"".join(KEY.decrypt(raw[i:i + size], padding.PKCS1v15())
                     for i in range(0, len(raw), size))
    doc = json.loads(plain.decode("utf-8"))
    if not isinstance(doc, dict):
        raise ValueError("not an object")
    return doc


def check_ticket(route, doc):
    rule = TICKET_RULES.get(route)
    if not rule:
        return None
    missing = [k for k in rule["need"] if k not in doc]
    if missing:
        return "missing " + ",".join(missing)
    present = [k for k in rule["one_of"] if k in doc]
    if len(present) != 1:
        return "want exactly one of " + ",".join(rule["one_of"])
    return None


def omit(doc, path):
    doc = json.loads(json.dumps(doc))
    node = doc
    parts = path.split(".")
    for p in parts[:-1]:
        node = node.get(p, {}) if isinstance(node, dict) else {}
    if isinstance(node, dict):
        node.pop(parts[-1], None)
    return doc


def send(conn, status, body, reason="OK"):
    head = "HTTP/1.1 %d %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % (
        status, reason, len(body))
    conn.sendall(head.encode() + body)


def handle_one(conn, leftover):
    head, rest = peerlib.read_head_from(conn, leftover)
    method, target, _, headers = peerlib.parse_head(head)
    n = int(peerlib.header(headers, "Content-Length") or 0)
    while len(rest) < n:
        chunk = conn.recv(65536)
        if not chunk:
            raise EOFError("closed inside the body")
        rest += chunk
    body, rest = rest[:n], rest[n:]
    route = peerlib.path_of(target).split("?", 1)[0]
    peerlib.log("REQUEST", method, route, body.decode("utf-8", "replace"))

    try:
        doc = json.loads(body) if body else None
    except ValueError:
        doc = None
    if isinstance(doc, dict) and "ticket" in doc:
        try:
            ticket = open_ticket(doc["ticket"])
            problem = check_ticket(route, ticket)
        except Exception as e:  # any failure to open is a bad ticket
            ticket, problem = None, "%s: %s" % (type(e).__name__, e)
        if problem:
            peerlib.log("TICKET-BAD", route, problem)
            send(conn, 400, b"bad ticket", "Bad Request")
            return rest
        peerlib.log("TICKET", route, json.dumps(ticket, sort_keys=True, separators=(",", ":")))

    with LOCK:
        standing = STANDING.get(route)
        queue = QUEUES.get(route, [])
        action = queue.pop(0) if queue else None
    if standing is None:
        standing = default_pull_reply(PORT[0]) if route == "/config/pull" else {"ret": 0}

    kind, arg = action if action else ("standing", "")
    if kind == "status":
        send(conn, int(arg), b"status " + arg.encode(), "Scripted")
    elif kind == "ret":
        send(conn, 200, json.dumps({"ret": int(arg)}).encode())
    elif kind == "delay":
        time.sleep(int(arg) / 1000.0)
        send(conn, 200, json.dumps(standing).encode())
    elif kind == "drop":
        return None
    elif kind == "silent":
        while conn.recv(4096):
            pass
        return None
    elif kind == "malformed":
        send(conn, 200, b"{\"ret\":0,\"data\":")
    elif kind == "omit":
        send(conn, 200, json.dumps(omit(standing, arg)).encode())
    elif kind == "body":
        send(conn, 200, arg.encode())
    else:
        send(conn, 200, json.dumps(standing).encode())
    return rest


def control_line(line):
    words = line.split(" ", 2)
    cmd = words[0]
    if cmd == "reset":
        with LOCK:
            STANDING.clear()
            QUEUES.clear()
        return "OK"
    if cmd == "mark" and len(words) >= 2:
        peerlib.log("MARK", " ".join(words[1:]))
        return "OK"
    if cmd == "reply" and len(words) == 3:
        doc = json.loads(words[2])
        with LOCK:
            STANDING[words[1]] = doc
        return "OK"
    if cmd == "once" and len(words) == 3:
        kind, _, arg = words[2].partition(" ")
        if kind not in ("status", "ret", "delay", "drop", "silent", "malformed", "omit", "body"):
            return "ERR unknown kind " + kind
        with LOCK:
            QUEUES.setdefault(words[1], []).append((kind, arg))
        return "OK"
    return "ERR unknown command"


def serve_control(lsock):
    def run(conn):
        with conn:
            f = conn.makefile("rwb")
            for raw in f:
                line = raw.decode("utf-8").rstrip("\r\n")
                if not line:
                    continue
                try:
                    answer = control_line(line)
                except Exception as e:
                    answer = "ERR %s" % e
                f.write((answer + "\n").encode())
                f.flush()

    while True:
        conn, _ = lsock.accept()
        threading.Thread(target=run, args=(conn,), daemon=True).start()


PORT = [0]


def main():
    args = peerlib.arg_parser(__doc__).parse_args()
    control = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    control.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    control.bind(("127.0.0.1", 0))
    control.listen(8)
    threading.Thread(target=serve_control, args=(control,), daemon=True).start()
    peerlib.log("CONTROL", control.getsockname()[1])
    peerlib.log("PUBKEY", base64.b64encode(PUBLIC_PEM).decode())

    # The port is known only once peerlib has bound; the default reply reads it lazily.
    orig_log = peerlib.log

    def log_port(*parts):
        if parts and parts[0] == "PORT":
            PORT[0] = int(parts[1])
        orig_log(*parts)
    peerlib.log = log_port

    def handle(conn, addr):
        leftover = b""
        while leftover is not None:
            try:
                leftover = handle_one(conn, leftover)
            except EOFError:
                return

    peerlib.serve(args, handle)


if __name__ == "__main__":
    peerlib.main_guard(main)
