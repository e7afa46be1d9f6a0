#!/usr/bin/env python3
"""Test peer of the crash-report exchange.

  crash_peer.py decode-request FILE [--key KEY]
      Reads a request body as the module sends it and prints one "path=value" line per
      field: the packet header, the request record and its deciphered body.
  crash_peer.py encode-reply --out FILE --cmd N [--key KEY] [--result R] [--gateway IP]
                [--jadex J] [--status S] [--server-time MS] [--strategy NAME=VALUE ...]
                [--no-body]
      Writes a reply packet; with command 510 its body is a strategy built from the
      NAME=VALUE pairs (enable, userInfoEnable, queryEnable, url, expUrl, encKey, encPubKey,
      time, httpsUrl, httpsExpUrl, map.KEY).
  crash_peer.py serve --cert PEM --key PEM --dir DIR
      The crash-report server over TLS on 127.0.0.1: prints "PORT n", keeps each request as
      DIR/request-N.bin (headers in DIR/request-N.headers, one "name: value" a line), prints
      "REQUEST N <path>" and answers with the first entry of DIR/replies.json (a JSON list,
      consumed one entry per request; an empty or missing list answers command 630, result 0).
      An entry: {"mode": "reply"|"long-length"|"tiny"|"silent"|"slow"|"status",
      "delay": seconds (slow), "status": code (status), and the encode-reply values "cmd",
      "result", "key", "gateway", "server_time", "strategy": ["NAME=VALUE", ...]}.
"""

import argparse
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time

import crash_codec as cc

REQUEST_FIELDS = {
    0: "platformId", 1: "productId", 2: "bundleId", 3: "productVersion", 4: "channel",
    5: "sdkVersion", 6: "cmd", 7: "sBuffer", 8: "model", 9: "hardwareOs", 10: "reserved",
    11: "sessionId", 12: "strategylastUpdateTime", 13: "sdkId", 14: "deviceId", 15: "apn",
    16: "f16", 17: "f17", 18: "jadex", 19: "f19", 20: "f20", 21: "f21", 22: "networkType",
    23: "idfv",
}
EXCEPTION_FIELDS = {
    0: "crashType", 1: "cashTime", 2: "exceptionType", 3: "causedBy", 4: "excepitonAddress",
    5: "threadName", 6: "callStack", 7: "allStacks", 8: "expUid", 9: "sessionInfo",
    10: "dcount", 11: "userId", 12: "deviceId", 13: "appInfo", 14: "appInfoList",
    15: "reservedAppInfoList", 16: "attachmentList", 17: "valueMap", 18: "userMap",
    19: "gatewayIp", 20: "reservedFlag",
}
APP_INFO_FIELDS = {0: "processName", 1: "cpuArchVersion", 2: "processUUID",
                   3: "processBaseAddr", 4: "version", 5: "reserved"}
SESSION_FIELDS = {0: "sessionId", 1: "events"}
ATTACHMENT_FIELDS = {0: "type", 1: "fileName", 2: "data"}
SUMMARY_FIELDS = {0: "startTime", 1: "startType", 2: "userid", 3: "proc", 4: "sessionId",
                  5: "valueMap", 6: "gatewayIp", 7: "coldStart"}
USER_INFO_FIELDS = {0: "type", 1: "proceName", 2: "deviceId", 3: "summaryInfos", 4: "valueMap"}
NESTED = {
    "sessionInfo": SESSION_FIELDS, "appInfo": APP_INFO_FIELDS, "appInfoList": APP_INFO_FIELDS,
    "reservedAppInfoList": APP_INFO_FIELDS, "attachmentList": ATTACHMENT_FIELDS,
    "summaryInfos": SUMMARY_FIELDS,
}


def text(b):
    s = bytes(b).decode("utf-8", "backslashreplace")
    return s.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r")


def emit(lines, path, value, names=None):
    if isinstance(value, cc.R):
        for tag, v in value:
            name = names.get(tag, "f%d" % tag) if names else "f%d" % tag
            emit(lines, path + "." + name, v, NESTED.get(name))
    elif isinstance(value, cc.L):
        lines.append("%s.count=%d" % (path, len(value)))
        for i, v in enumerate(value):
            emit(lines, "%s.%d" % (path, i), v, names)
    elif isinstance(value, cc.M):
        lines.append("%s.count=%d" % (path, len(value)))
        for k, v in value.items():
            emit(lines, "%s.%s" % (path, text(k)), v, names)
    elif isinstance(value, cc.B):
        lines.append("%s=hex:%s" % (path, bytes(value).hex()))
    elif isinstance(value, bytes):
        lines.append("%s=%s" % (path, text(value)))
    else:
        lines.append("%s=%s" % (path, value))


def decode_request(path, key):
    data = open(path, "rb").read()
    header, attrs = cc.decode_packet(data)
    lines = ["header.length=%d" % int.from_bytes(data[:4], "big"),
             "header.size=%d" % len(data)]
    for tag, name in ((1, "version"), (4, "requestId"), (5, "servantName"), (6, "funcName")):
        emit(lines, "header." + name, header[tag])
    record = attrs[b"detail"][b"hzq.RequestPkg"]
    pkg = cc.parse_record_value(record)
    lines.append("pkg.fieldCount=%d" % len(pkg))
    for tag, v in sorted(pkg.items()):
        if tag != 7:
            emit(lines, "pkg." + REQUEST_FIELDS.get(tag, "f%d" % tag), v)
    sealed = bytes(pkg.get(7, b""))
    lines.append("pkg.sBuffer.size=%d" % len(sealed))
    if sealed:
        body = cc.unseal(sealed, key)
        lines.append("body.size=%d" % len(body))
        fields = cc.Reader(body).fields()
        if pkg[6] == 630:
            (tag, exceptions), = fields
            assert tag == 0, "command 630 body is one list at tag 0"
            emit(lines, "exp", exceptions, EXCEPTION_FIELDS)
        elif pkg[6] == 640:
            emit(lines, "info", fields, USER_INFO_FIELDS)
        else:
            emit(lines, "body", fields)
    print("\n".join(lines))


def parse_bool(v):
    return 1 if v.lower() in ("1", "true", "yes") else 0


def reply_bytes(args):
    """The reply packet for encode-reply's values."""
    body = b""
    if args.cmd == 510 and not args.no_body:
        values = dict(kv.split("=", 1) for kv in args.strategy)
        fields = []
        for tag, name in ((0, "enable"), (1, "userInfoEnable"), (2, "queryEnable")):
            if name in values:
                fields.append((tag, cc.I(parse_bool(values[name]))))
        for tag, name in ((3, "url"), (4, "expUrl")):
            if name in values:
                fields.append((tag, cc.S(values[name].encode())))
        if "encKey" in values or "encPubKey" in values:
            fields.append((5, cc.R([(0, cc.S(values.get("encKey", "").encode())),
                                    (1, cc.S(values.get("encPubKey", "").encode()))])))
        switches = {k[4:]: v for k, v in values.items() if k.startswith("map.")}
        if switches:
            fields.append((6, cc.M({cc.S(k.encode()): cc.S(v.encode())
                                    for k, v in switches.items()})))
        if "time" in values:
            fields.append((7, cc.I(int(values["time"]))))
        for tag, name in ((8, "httpsUrl"), (9, "httpsExpUrl")):
            if name in values:
                fields.append((tag, cc.S(values[name].encode())))
        body = cc.seal(cc.encode_record_fields(fields), args.key)
    rsp = [(0, cc.I(args.result)), (1, cc.I(args.cmd))]
    if body:
        rsp.append((2, cc.B(body)))
    if args.gateway is not None:
        rsp.append((3, cc.S(args.gateway.encode())))
    if args.server_time is not None:
        rsp.append((4, cc.I(args.server_time)))
    if args.status is not None:
        rsp.append((5, cc.S(args.status.encode())))
    if args.jadex is not None:
        rsp.append((6, cc.S(args.jadex.encode())))
    return cc.encode_packet({b"detail": {b"hzq.ResponsePkg": cc.record_bytes(rsp)}})


def encode_reply(args):
    with open(args.out, "wb") as f:
        f.write(reply_bytes(args))


def next_reply(folder):
    path = os.path.join(folder, "replies.json")
    try:
        with open(path) as f:
            queue = json.load(f)
    except (OSError, ValueError):
        queue = []
    entry = queue.pop(0) if queue else {}
    with open(path + ".tmp", "w") as f:
        json.dump(queue, f)
    os.replace(path + ".tmp", path)
    return entry


def serve(args):
    lock = threading.Lock()
    count = [0]
    stop = threading.Event()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            with lock:
                count[0] += 1
                n = count[0]
                base = os.path.join(args.dir, "request-%d" % n)
                with open(base + ".bin", "wb") as f:
                    f.write(body)
                with open(base + ".headers", "w") as f:
                    for k, v in self.headers.items():
                        f.write("%s: %s\n" % (k.lower(), v))
                entry = next_reply(args.dir)
            print("REQUEST %d %s" % (n, self.path), flush=True)
            mode = entry.get("mode", "reply")
            if mode == "silent":
                stop.wait()
                self.close_connection = True
                return
            if mode == "slow":
                time.sleep(float(entry.get("delay", 1)))
            ns = argparse.Namespace(
                cmd=int(entry.get("cmd", 630)), result=int(entry.get("result", 0)),
                key=entry.get("key", "M[&R=R&]"), gateway=entry.get("gateway"),
                jadex=entry.get("jadex"), status=entry.get("status_text"),
                server_time=entry.get("server_time"), strategy=entry.get("strategy", []),
                no_body=False)
            data = b"ok" if mode == "tiny" else reply_bytes(ns)
            status = int(entry.get("status", 200)) if mode == "status" else 200
            self.send_response(status)
            announced = len(data) + (10 if mode == "long-length" else 0)
            self.send_header("Content-Length", str(announced))
            self.end_headers()
            self.wfile.write(data)
            self.wfile.flush()
            if mode == "long-length":
                self.close_connection = True

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True

        def get_request(self):
            sock, addr = self.socket.accept()
            return ctx.wrap_socket(sock, server_side=True), addr

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    server = Server(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    finally:
        stop.set()


def main(argv):
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="mode", required=True)
    d = sub.add_parser("decode-request")
    d.add_argument("file")
    d.add_argument("--key", default="%~#Q&Z?=")
    e = sub.add_parser("encode-reply")
    e.add_argument("--out", required=True)
    e.add_argument("--cmd", type=int, required=True)
    e.add_argument("--key", default="M[&R=R&]")
    e.add_argument("--result", type=int, default=0)
    e.add_argument("--gateway")
    e.add_argument("--jadex")
    e.add_argument("--status")
    e.add_argument("--server-time", type=int)
    e.add_argument("--strategy", action="append", default=[])
    e.add_argument("--no-body", action="store_true")
    v = sub.add_parser("serve")
    v.add_argument("--cert", required=True)
    v.add_argument("--key", required=True)
    v.add_argument("--dir", required=True)
    args = p.parse_args(argv)
    if args.mode == "serve":
        serve(args)
    elif args.mode == "decode-request":
        decode_request(args.file, args.key)
    else:
        encode_reply(args)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
