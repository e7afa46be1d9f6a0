#!/usr/bin/python3
"""Local REST, navigation and file server of the chat client's tests.

Speaks HTTPS on loopback with a certificate made by the test CA. It answers the
navigation document, the login calls, uploads and downloads, the health page and
the mail call, each wrapped in the reply envelope {"ret","errcode","errmsg","data"}.
Every request it gets is printed as one line "REQUEST <json>" (method, path,
query, headers, body up to a bound, the names of its cookies and "session", the
user its session cookie proves), so tests can check what the client sent; with
--record-cookies the line also holds the cookies, the Cookie header and the
decoded session cookie, for tests that read them from the peer's output (a log
file the demo keeps gets no cookie). A control file, read again for every
connection and request, makes it misbehave: answer with another status or body,
hang, close without a reply, cut the body short, or stall the TLS handshake.

Control file (JSON object, every member optional):
  {"handshake": "stall",                    # accept TCP, never do TLS
   "routes": {"/path": {                    # exact path, without the query
       "status": 200, "json": <value> | "text": "<body>", "headers": {...},
       "mode": "normal" | "hang" | "close" | "truncate" | "hang_body" | "steps",
       "cut": <bytes sent before a truncate or a hang_body>,
       "steps": [<percent>, ...], "pauseMs": <ms>}   # "steps": the body flushed
                                                      # up to each percentage in
                                                      # turn, a pause after each
       | {"fail": <errcode>}},               # the envelope with "ret" false
   "data": {...}}                           # the paged data (im_rest_routes.py)
Update packages a test signs are served from <files>/download as /files/<name>.
Uploads are kept in <files>/upload and served as /file/v2/download/[perm/]<name>; the file
server's own permanent files (the default group picture a new group's card names) come from
perm/ beside this script.
Prints "PORT <n>" once it listens, and after each answer a line
"SERVED {"path", "ms"}": the time from the request's headers to its last byte
written, so a benchmark can tell the server's share of a call from the client's.
"""

import argparse
import base64
import email.parser
import email.policy
import hashlib
import http.server
import json
import os
import select
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import register_file  # noqa: E402

import favourite_store  # noqa: E402
import group_book  # noqa: E402
import im_rest_routes  # noqa: E402
import logged  # noqa: E402
import web_pages  # noqa: E402

# The file server's own files, there before any upload: new groups name its default picture.
PERMANENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "perm")
PRINT_LOCK = threading.Lock()
STOP = threading.Event()


def emit(line):
    with PRINT_LOCK:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def envelope(data=None, ret=True, errcode=0, errmsg=""):
    return {"ret": ret, "errcode": errcode, "errmsg": errmsg, "data": data}


def decode_qckey(value, remote_key):
    """Decodes a q_ckey cookie value: URL-safe Base64 of u=..&d=..&k=..&t=..&r=.."""
    out = {"raw": value}
    try:
        plain = base64.b64decode(value.encode("ascii"), altchars=b"-_", validate=True).decode("utf-8")
    except Exception as e:  # noqa: BLE001 - report, never crash the server
        out["error"] = "base64: %s" % e
        return out
    out["plain"] = plain
    fields = {}
    for part in plain.split("&"):
        k, _, v = part.partition("=")
        fields[k] = v
    for k in ("u", "d", "k", "t", "r"):
        out[k] = fields.get(k)
    t = fields.get("t") or ""
    expected = hashlib.md5((remote_key + t).encode("utf-8")).hexdigest()
    out["k_matches"] = fields.get("k") == expected
    return out


# The registers the IM peer writes (its session keys, its groups) are read only up to this size:
# eight keys of a few hundred users, or the groups of a large company, fit well below it.
REGISTER_LIMIT = 1 << 20
# How far a digest's time may lie before its key's time or ahead of this peer's clock: both are
# this machine's clock, so only its steps.
CLOCK_SLACK_MS = 2000
# When this peer started: the time from which the tests' fixed key (--remote-key) makes sessions.
STARTED_MS = int(time.time() * 1000)
_REFUSED = {}  # register path -> the reason it was last refused, said once until it changes


def read_register(path):
    """The JSON object of a register the IM peer writes, or None (none written yet, or refused:
    a link, not a regular file, too large, not a JSON object). A refusal is said once on the
    peer's error output until its reason changes; the caller goes on without the register."""
    if not path:
        return None
    try:
        data = register_file.read(path, REGISTER_LIMIT)
        doc = json.loads(data) if data is not None else None
        if data is not None and not isinstance(doc, dict):
            raise ValueError("not a JSON object")
    except (register_file.Refused, ValueError) as e:
        reason = str(e)
        with PRINT_LOCK:
            if _REFUSED.get(path) != reason:
                _REFUSED[path] = reason
                sys.stderr.write("peer: the register %s is not read: %s\n" % (path, reason))
                sys.stderr.flush()
        return None
    with PRINT_LOCK:
        _REFUSED.pop(path, None)
    return doc


def digest_time(t):
    """The milliseconds of a digest's "t", or None when it is no plain decimal time."""
    # str.isdigit takes other scripts' digits too: ASCII only, and no more than a clock has.
    if not isinstance(t, str) or not t.isascii() or not t.isdigit() or len(t) > 15:
        return None
    return int(t)


def session_user(qckey, remote_key, sessions_file):
    """The user a decoded q_ckey belongs to, or None: its digest must be made with a session key
    the IM peer issued to that user (its register, --sessions-file) or with --remote-key, the
    tests' fixed key, and its time must lie in that key's time: from the key's issue (the
    bind's time; this peer's start for the fixed key) to now. Without either nothing is a
    session."""
    user, domain, k, t = (qckey.get(f) for f in ("u", "d", "k", "t"))
    if not user or not k or t is None:
        return None
    keys = []
    register = read_register(sessions_file) if sessions_file else None
    if register is not None:
        entries = register.get("sessions")
        entries = entries.get("%s@%s" % (user, domain or "")) if isinstance(entries, dict) else None
        for e in entries if isinstance(entries, list) else []:
            if isinstance(e, dict) and isinstance(e.get("key"), str) and \
                    isinstance(e.get("since"), int) and not isinstance(e.get("since"), bool):
                keys.append((e["key"], e["since"]))
    if remote_key:
        keys.append((remote_key, STARTED_MS))
    when = digest_time(t)
    now = int(time.time() * 1000)
    for key, since in keys:
        if hashlib.md5((key + t).encode("utf-8")).hexdigest() != k:
            continue
        if when is not None and since - CLOCK_SLACK_MS <= when <= now + CLOCK_SLACK_MS:
            return user
        # Nothing of the cookie itself goes to the log.
        sys.stderr.write("peer: a session cookie made with a known key but dated %s, outside "
                         "its session's time: no session\n" %
                         ("without a plain time" if when is None else
                          "%d ms before its key" % (since - when) if when < since else
                          "%d ms ahead of the clock" % (when - now)))
        return None
    return None


def logged_record(rec, with_cookies):
    """What a REQUEST line prints of `rec`: the body and form fields cut to the log's bound
    (logged.py; "bodyCut": the body's whole length), and, unless `with_cookies` (tests that
    read the lines from the peer's output), no cookie: only the cookies' names, without their
    values, the Cookie header or the decoded q_ckey; "session", the user a q_ckey proved,
    stays."""
    out = dict(rec)
    if isinstance(out.get("body"), str) and len(out["body"]) > logged.LOGGED_BODY_LIMIT:
        out["bodyCut"] = len(out["body"])
        out["body"] = logged.cut(out["body"])
    if isinstance(out.get("multipart"), dict):
        fields = out["multipart"].get("fields") or {}
        out["multipart"] = dict(out["multipart"], fields={
            k: logged.cut(v) if isinstance(v, str) else v for k, v in fields.items()})
    if not with_cookies:
        out["headers"] = {k: v for k, v in out["headers"].items() if k.lower() != "cookie"}
        if "cookies" in out:
            out["cookieNames"] = sorted(out.pop("cookies"))
        out.pop("qckey", None)
    return out


def parse_cookies(header):
    cookies = {}
    for part in header.split(";"):
        part = part.strip()
        if not part:
            continue
        k, _, v = part.partition("=")
        cookies[k.strip()] = v.strip()
    return cookies


def hang(sock):
    """Holds a connection open until the client gives up (or the peer stops)."""
    while not STOP.is_set():
        r, _, _ = select.select([sock], [], [], 0.2)
        if r:
            try:
                if not sock.recv(1024):
                    return
            except (OSError, ssl.SSLError):
                return


class Config:
    def __init__(self, args):
        self.args = args
        self.port = 0
        self.demo = None
        # Group cards and members as the client and the IM peer change them.
        self.groups = group_book.GroupBook(args.groups_file, read_register)
        self.lock = threading.Lock()
        # The favourites the client keeps, from the demo's set or the tests' default one.
        self.favourites = favourite_store.FavouriteStore(
            os.path.join(args.files, "favourites.json"), self._favourite_seed)

    def _favourite_seed(self):
        if self.demo is not None and hasattr(self.demo, "favourites"):
            return self.demo.favourites(self.base())
        return im_rest_routes.default_favourites()

    def control(self):
        path = self.args.control
        if not path or not os.path.exists(path):
            return {}
        try:
            with open(path, "r", encoding="utf-8") as f:
                doc = json.load(f)
            return doc if isinstance(doc, dict) else {}
        except (OSError, ValueError):
            return {}

    def base(self):
        return "https://%s:%d" % (self.args.advertise, self.port)

    def emit(self, line):
        """One line of the peer's output, for routes that report what they saw."""
        emit(line)

    def nav_document(self, test):
        base = self.base()
        return {
            "public_key": {"rsa_pub_key_fullkey": self.args.rsa_key_text,
                           "pub_key_fullkey": self.args.pub_key_text},
            "imConfig": {"foundConfigUrl": base + "/found/config.belmo", "mail": "",
                         "showOA": False, "uploadLog": "", "RsaEncodeType": 0},
            "tip": {"login_fail": "登录失败"},
            "threshold": {"messageForward": 1048576, "codeMessage": 60},
            "baseaddess": {
                "domain": "test.zorvi" if test else "zorvi.local",
                "shareurl": base + "/share",
                "httpurl": base + "/package/newapi",
                "leaderurl": base + "/leader",
                "domainhost": "127.0.0.1",
                "socketurl": "127.0.0.1",
                "javaurl": base,
                "pubkey": "zorvi_pub_test.pem" if test else "zorvi_pub.pem",
                "fileurl": base,
                "mobileurl": base + "/mobile",
                "host": "127.0.0.1",
                "port": self.args.im_port,
            },
            "ability": {"new_searchurl": base + "/search"},
        }


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ZorviRestPeer/1"

    def log_message(self, fmt, *args):  # keep stdout for PORT and REQUEST lines
        sys.stderr.write("peer: " + (fmt % args) + "\n")

    # --- request plumbing -------------------------------------------------

    def _read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _record(self, body, multipart):
        cfg = self.server.cfg
        url = urllib.parse.urlsplit(self.path)
        query = {k: v[0] if len(v) == 1 else v
                 for k, v in urllib.parse.parse_qs(url.query, keep_blank_values=True).items()}
        headers = {}
        for k, v in self.headers.items():
            headers[k] = v if k not in headers else headers[k] + ", " + v
        rec = {"method": self.command, "path": url.path, "rawQuery": url.query,
               "query": query, "headers": headers}
        if multipart is not None:
            rec["multipart"] = multipart
        else:
            rec["body"] = body.decode("utf-8", errors="replace")
        cookie = self.headers.get("Cookie")
        if cookie is not None:
            rec["cookies"] = parse_cookies(cookie)
            if "q_ckey" in rec["cookies"]:
                rec["qckey"] = decode_qckey(rec["cookies"]["q_ckey"], cfg.args.remote_key)
                rec["session"] = session_user(rec["qckey"], cfg.args.remote_key,
                                              cfg.args.sessions_file)
        emit("REQUEST " + json.dumps(logged_record(rec, cfg.args.record_cookies),
                                     ensure_ascii=False, sort_keys=True))
        return rec

    def _parse_multipart(self, body):
        ctype = self.headers.get("Content-Type", "")
        msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + ctype.encode("latin-1") + b"\r\n\r\n" + body)
        fields, files = {}, []
        if not msg.is_multipart():
            return {"error": "not multipart", "fields": fields, "files": files}
        for part in msg.iter_parts():
            name = part.get_param("name", header="content-disposition")
            filename = part.get_filename()
            payload = part.get_payload(decode=True) or b""
            if filename is not None:
                files.append({"field": name, "filename": filename, "size": len(payload),
                              "md5": hashlib.md5(payload).hexdigest(),
                              "contentType": part.get_content_type(), "_data": payload})
            else:
                fields[name] = payload.decode("utf-8", errors="replace")
        return {"fields": fields, "files": files}

    # --- answering --------------------------------------------------------

    def _send(self, status, body, ctype="application/json; charset=utf-8", headers=None,
              mode="normal", cut=0, steps=(), pause_ms=0):
        if isinstance(body, str):
            body = body.encode("utf-8")
        if mode == "close":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if mode == "hang":
            self._hang()
            return
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if mode in ("truncate", "hang_body"):
            self.wfile.write(body[:cut])
            self.wfile.flush()
            if mode == "hang_body":
                self._hang()
            self.close_connection = True
            return
        if mode == "steps":
            sent = 0
            for percent in steps:
                upto = min(len(body), max(sent, len(body) * int(percent) // 100))
                self.wfile.write(body[sent:upto])
                self.wfile.flush()
                sent = upto
                time.sleep(pause_ms / 1000.0)
            self.wfile.write(body[sent:])
            return
        self.wfile.write(body)

    def _hang(self):
        self.close_connection = True
        hang(self.connection)

    def _send_json(self, obj, status=200):
        self._send(status, json.dumps(obj, ensure_ascii=False))

    def _handle(self):
        started = time.monotonic()
        try:
            self._answer()
        finally:
            emit("SERVED " + json.dumps({"path": urllib.parse.urlsplit(self.path).path,
                                         "ms": round((time.monotonic() - started) * 1000.0, 3)}))

    def _answer(self):
        cfg = self.server.cfg
        body = self._read_body()
        multipart = None
        if self.headers.get("Content-Type", "").startswith("multipart/"):
            multipart = self._parse_multipart(body)
        rec = self._record(body, None if multipart is None else
                           {"fields": multipart.get("fields"),
                            "files": [{k: v for k, v in f.items() if k != "_data"}
                                      for f in multipart.get("files", [])]})
        path = rec["path"]
        override = cfg.control().get("routes", {}).get(path)
        if isinstance(override, dict) and "fail" not in override:
            mode = override.get("mode", "normal")
            status = int(override.get("status", 200))
            if "text" in override:
                payload, ctype = override["text"], "text/plain; charset=utf-8"
            elif "json" in override:
                payload, ctype = json.dumps(override["json"], ensure_ascii=False), \
                    "application/json; charset=utf-8"
            else:
                payload, ctype = None, None
            if payload is None:
                # Misbehave with the regular answer's body.
                status_body = self._route(path, rec, multipart, dry=True)
                payload = status_body[1] if status_body else ""
                ctype = "application/json; charset=utf-8"
            steps = override.get("steps")
            self._send(status, payload, ctype=ctype, headers=override.get("headers"),
                       mode=mode, cut=int(override.get("cut", 0)),
                       steps=steps if isinstance(steps, list) else [],
                       pause_ms=int(override.get("pauseMs", 0)))
            return
        answer = self._route(path, rec, multipart)
        if answer is None:
            self._send(404, json.dumps(envelope(None, False, 404, "no such path")))
        else:
            status, payload, ctype = answer
            self._send(status, payload, ctype=ctype)

    def _route(self, path, rec, multipart, dry=False):
        """Returns (status, body, content type) of the regular answer, or None."""
        cfg = self.server.cfg
        J = "application/json; charset=utf-8"

        def js(obj):
            return (200, json.dumps(obj, ensure_ascii=False), J)

        pageAnswer = cfg.demo.page(path, rec) if hasattr(cfg.demo, "page") else None
        if pageAnswer is not None:
            return pageAnswer
        pageAnswer = web_pages.route(path, rec)
        if pageAnswer is not None:
            return pageAnswer
        failing = (cfg.control().get("routes") or {}).get(path)
        # A test's generated my-groups list, user cards or pull-down histories stand in for the
        # demo's.
        generated_data = cfg.control().get("data") or {}
        generated = (path == "/package/newapi/mucmanage/search.belmo" and "my_groups" in generated_data) \
            or (path == "/package/newapi/domain/get_vcard_info.belmo" and "cards" in generated_data) \
            or (path in im_rest_routes.SINGLE_PULLS and "single" in generated_data) \
            or (path in im_rest_routes.GROUP_PULLS and "group" in generated_data)
        if cfg.demo is not None and not (isinstance(failing, dict) and "fail" in failing) \
                and not generated:
            answer = cfg.demo.route(path, rec, cfg.base(), envelope, js)
            if answer is not None:
                return answer
        if path == "/package/newapi/nck/nav.belmo":
            return js(cfg.nav_document(test=False))
        if path == "/newapi/nck/nav.belmo":
            return js(cfg.nav_document(test=True))
        if path.endswith("/healthcheck.html"):
            return (200, "ok", "text/html")
        if path == "/package/newapi/nck/preCheck.belmo":
            return js(envelope({"forbidden": False, "clear": False, "reason": ""}))
        if path == "/zvapi/nck/rsa/get_public_key.do":
            return js(envelope({"rsa_pub_key_fullkey": cfg.args.rsa_key_text,
                                "pub_key_fullkey": cfg.args.pub_key_text}))
        if path == "/package/newapi/nck/get_sms_verifycode.belmo":
            try:
                req = json.loads(rec.get("body") or "{}")
            except ValueError:
                req = {}
            ident = req.get("userIdentity") if isinstance(req, dict) else None
            if not ident:
                return js(envelope(None, False, 1, "请输入账号"))
            return js(envelope({"username": ident}))
        if path == "/package/newapi/nck/veirfy_sms_verifycode.belmo":
            try:
                req = json.loads(rec.get("body") or "{}")
            except ValueError:
                req = {}
            if not isinstance(req, dict) or req.get("verify_code") != cfg.args.sms_code:
                return js(envelope(None, False, 1001, "验证码错误"))
            user = req.get("username") or ""
            return js(envelope({"token": "token-" + user, "username": user,
                                "device_token": req.get("device_token")}))
        if path in ("/file/v3/upload/img", "/file/v4/upload/file.belmo"):
            if dry:
                return (200, json.dumps(envelope(cfg.base() + "/file/v2/download/x")), J)
            files = (multipart or {}).get("files") or []
            if not files:
                return js(envelope(None, False, 2, "no file"))
            name = rec["query"].get("name") or files[0]["filename"]
            safe = os.path.basename(str(name)) or "unnamed"
            # "data"."uploadDelayMs": {"<stored name without extension>": ms} answers late.
            delay = ((cfg.control().get("data") or {}).get("uploadDelayMs") or {}).get(
                os.path.splitext(safe)[0])
            if delay:
                time.sleep(int(delay) / 1000.0)
            os.makedirs(os.path.join(cfg.args.files, "upload"), exist_ok=True)
            with open(os.path.join(cfg.args.files, "upload", safe), "wb") as f:
                f.write(files[0]["_data"])
            return js(envelope(cfg.base() + "/file/v2/download/" + urllib.parse.quote(safe)))
        if path.startswith("/file/v2/download/") or path.startswith("/files/"):
            sub = "upload" if path.startswith("/file/v2/download/") else "download"
            name = os.path.basename(urllib.parse.unquote(path.rsplit("/", 1)[1]))
            full = os.path.join(cfg.args.files, sub, name)
            if name and not os.path.isfile(full) and path.startswith("/file/v2/download/perm/"):
                full = os.path.join(PERMANENT, name)
            if not name or not os.path.isfile(full):
                return (404, "not found", "text/plain")
            with open(full, "rb") as f:
                return (200, f.read(), "application/octet-stream")
        if path == "/file/v1/emo/d/e/config":
            # The packs of the control data ("emoticons"), else one fixed pack.
            packs = cfg.control().get("data", {}).get("emoticons")
            if isinstance(packs, list):
                return js(packs)
            if cfg.demo is not None:
                return js(cfg.demo.sticker_packs(cfg.base()))
            return js([{"pkgid": "p1", "name": "pack one", "file": cfg.base() + "/files/p1.zip",
                        "desc": "", "thumb": "", "md5": "", "file_size": 10}])
        if path == "/package/newapi/nck/sendmail.belmo":
            # The feedback mail: kept in the peer's output as one "MAIL" line and in
            # <files>/mails.jsonl (no mail leaves this machine); one without a body is refused.
            try:
                mail = json.loads(rec.get("body") or "null")
            except ValueError:
                mail = None
            if not isinstance(mail, dict) or not isinstance(mail.get("body"), str) or not mail["body"]:
                return js(envelope(None, False, 400, "a mail needs a body"))
            if not dry:
                fields = {k: mail.get(k) for k in ("subject", "body", "plat", "version")}
                kept = json.dumps(fields, ensure_ascii=False, sort_keys=True)
                # The line holds each text up to the log's bound; the file keeps the mail whole.
                emit("MAIL " + json.dumps({k: logged.cut(v) if isinstance(v, str) else v
                                           for k, v in fields.items()},
                                          ensure_ascii=False, sort_keys=True))
                # And in the peer's folder, one a line, where a later run still finds it.
                fd = os.open(os.path.join(cfg.args.files, "mails.jsonl"),
                             os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
                with os.fdopen(fd, "a", encoding="utf-8") as f:
                    f.write(kept + "\n")
                sys.stderr.write("peer: feedback mail from %s: %s\n" % (
                    logged.cut(str(mail.get("subject"))), logged.cut(mail["body"])))
            return js(envelope(None))
        if path == "/innerpackage/corp/message/send_http_message.belmo":
            # The log robot's report message to the support staff.
            return js(envelope(None))
        if path == "/package/newapi/nck/client/get_version.belmo":
            # The version check: the answer is control["data"]["update"], else "latest".
            answer = cfg.control().get("data", {}).get("update")
            if answer is None:
                answer = {"version": 0, "platform": "mac", "isUpdated": False}
            return js(envelope(answer))
        if path == "/package/newapi/nck/client/report_upgrade.belmo":
            return js(envelope(None))
        if path == "/echo":
            # The request as received, inside the envelope (tests of the HTTP layer).
            return js(envelope({k: v for k, v in rec.items()}))
        if path == "/status":
            code = int(rec["query"].get("code", "200"))
            return (code, rec["query"].get("body", ""), "text/plain; charset=utf-8")
        # The calls after login (and the "fail" switch of every route).
        return im_rest_routes.route(path, rec, cfg)

    def do_GET(self):
        self._handle()

    def do_POST(self):
        self._handle()

    def do_PUT(self):
        self._handle()

    def do_DELETE(self):
        self._handle()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, addr, cfg, ctx):
        self.cfg = cfg
        self.ctx = ctx
        super().__init__(addr, Handler)

    def finish_request(self, request, client_address):
        # TLS is done per connection in its own thread, so a stalled or failed
        # handshake never holds up the other clients.
        if self.cfg.control().get("handshake") == "stall":
            hang(request)
            return
        try:
            tls = self.ctx.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            sys.stderr.write("peer: handshake failed: %s\n" % e)
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        except (ConnectionError, ssl.SSLError, OSError) as e:
            sys.stderr.write("peer: connection ended: %s\n" % e)
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        sys.stderr.write("peer: error while serving %s\n" % (client_address,))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--files", required=True, help="folder for uploads and served downloads")
    ap.add_argument("--control", default="", help="control file, read for every request")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--advertise", default="127.0.0.1",
                    help="host name put into the navigation document's addresses")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file", default="",
                    help="without --port: the port of the last run, listened on again while free")
    ap.add_argument("--im-port", type=int, default=5222)
    ap.add_argument("--remote-key", default="", help="session key the q_ckey digest is checked with")
    ap.add_argument("--sessions-file", default="",
                    help="the IM peer's register of session keys (chat_im_server.py --sessions-file); "
                         "a request's session user is the one whose key made its q_ckey digest")
    ap.add_argument("--record-cookies", action="store_true",
                    help="REQUEST lines print the cookies, the Cookie header and the decoded q_ckey, "
                         "for tests that read them from the peer's output; without it a line names "
                         "the cookies only")
    ap.add_argument("--sms-code", default="123456")
    ap.add_argument("--rsa-key-file", default="", help="PEM served as rsa_pub_key_fullkey")
    ap.add_argument("--pub-key-file", default="", help="PEM served as pub_key_fullkey")
    ap.add_argument("--demo", default="", help="demo data set (peers/demo/demo_data.json)")
    ap.add_argument("--demo-site", action="store_true",
                    help="with --demo: the demo's pages as a person meets them (peers/demo/demo_site.py) "
                         "in place of the tests' pages")
    ap.add_argument("--groups-file", default="",
                    help="the IM peer's group register (chat_im_server.py --groups-file)")
    ap.add_argument("--heavy", type=float, default=0.0,
                    help="serve the benchmarks' heavy user at this scale (peers/demo/heavy_routes.py)")
    args = ap.parse_args()

    def read_or(path, default):
        if not path:
            return default
        with open(path, "r", encoding="utf-8") as f:
            return f.read()

    args.rsa_key_text = read_or(args.rsa_key_file, "-----BEGIN PUBLIC KEY-----\nrsa\n-----END PUBLIC KEY-----\n")
    args.pub_key_text = read_or(args.pub_key_file, "-----BEGIN PUBLIC KEY-----\npub\n-----END PUBLIC KEY-----\n")
    os.makedirs(os.path.join(args.files, "download"), exist_ok=True)
    os.makedirs(os.path.join(args.files, "upload"), exist_ok=True)

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    cfg = Config(args)
    if args.demo:
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "demo"))
        import demo_routes
        cfg.demo = demo_routes.Demo(args.demo, args.files, site=args.demo_site)
        cfg.demo.register = cfg.groups.register
        cfg.favourites.page_size = 20
    elif args.heavy > 0:
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "demo"))
        import heavy_routes
        cfg.demo = heavy_routes.Heavy(args.heavy)
    if args.port or not args.port_file:
        srv = Server((args.host, args.port), cfg, ctx)
    else:
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
        import kept_port

        def listen(port):
            s = Server((args.host, port), cfg, ctx)
            return s, s.server_address[1]

        srv, _ = kept_port.listen_kept(args.port_file, listen, emit)
    cfg.port = srv.server_address[1]
    emit("PORT %d" % cfg.port)
    try:
        srv.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        STOP.set()


if __name__ == "__main__":
    import signal

    def on_term(*_):
        raise KeyboardInterrupt()

    signal.signal(signal.SIGTERM, on_term)
    main()
