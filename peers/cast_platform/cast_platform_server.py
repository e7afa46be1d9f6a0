#!/usr/bin/python3
"""The casting platform's test server: HTTPS JSON routes of the platform's servers.

It makes an RSA key pair at start and prints "PUBKEY <Base64 of the public key's PEM>";
every request body that carries a "ticket" has it opened (Base64, then RSA PKCS#1 v1.5 in
blocks of the key size) and checked; it prints "TICKET <route> <compact JSON>" or
"TICKET-BAD <route> <reason>" (and answers HTTP 400 to a bad ticket). Every request served is
printed as "REQUEST <method> <route> <body>".

Routes: "/config/pull" answers a configuration-centre reply; the account routes answer as an
account server would ("/corp/verify" checks its plain "ticket" against the authorisation code
set with "authcode"; "/account/login", "/account/login4zeltra" and "/account/register" open
and check their tickets, a login issues a fresh token and signature with the lifetimes set by
"rest"); "/conference/getconfsign", "/app/report", "/app/getkestosig" and "/app/uploadkestourl"
answer 94003 to a token that is not the one last issued; "/app/report" prints every row it
received as "ROW <table> <compact JSON of the row's pairs>" and answers one result per table
(a table set with "tableret" answers that value); "/app/getkestosig" answers a fresh storage
signature, and a POST to a path below "/files/" is the object-storage upload: it checks the
multipart form and the signature header, opens the archive, prints
"UPLOAD <name> <entry>|<entry>..." and answers {"code":0,"data":{"access_url":...}} (a refusal
answers its HTTP status with {"code":status,"message":...}).
Any other route answers what the test set for it, else {"ret":0}. A scripted "once" action
replaces any route's own answer.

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
                              statusbody N TEXT  HTTP status N with TEXT as its body
  reset                     standing replies, queues and account state back to the start
  authcode TEXT             the company authorisation code "/corp/verify" accepts
  rest TOKEN SIGN           lifetimes in seconds that the next logins answer
  token TEXT                the token the token-checked routes accept, as if issued
  kestosig TEXT             the storage signature the upload accepts, as if issued
  expire                    the issued token stops being valid (reports answer 94003)
  tableret TABLE N          "/app/report" answers N for that table (0 clears it)
  mark TEXT                 prints "MARK TEXT": every line printed before it is out

The cast channel: "GET /websocket/connection?QUERY" upgraded to a WebSocket. The query is
decoded and checked (every key of the first-connection form, plus "dkw_uid" and
"isreconnect" in the reconnection form; "app_sign" must be the signature last issued, when
one was); a bad query answers HTTP 400. It prints "WSCONNECT <decoded query as JSON, app_sign
replaced by match|mismatch>", then sends the login push (256: "ret" 0 with "dkw_uid",
"accounttype" and the user configuration, or a refusal: 4002 for a signature that does not
match, or what "wslogin" scripted). Every text frame received is printed as "WSRECV <JSON>"
(or "WSRECV-BAD <text>"); requests are answered with "cmd"+1, the same "seq" and "ret" 0:
heartbeat 3 with 4, ability update 23 (its "info" printed as "ABILITY <text>"), ability query
25 with the simulated receiver's record as "info" text. "WSCLOSED <code>" when the client
closes. "/version/highest" answers a newer version and "/corp/token/get" a company token
("ct-N", signature "cts-N", the ticket's "rest"), unless a standing reply is set; both open
and check their tickets. "/websocket/gettoken" answers a WebSocket HTTP token to the issued signature (94003
otherwise), "/websocket/wscmd" answers a heartbeat carried in "data" to that token (94003
otherwise). Controls of the channel:
  wslogin KIND [ARG]        the next connection's login push, once: ret N | silent |
                            data JSON (the push's "data" as given)
  wsuserconf TEXT           the "userconf" text of later login pushes
  receiver JSON             the simulated receiver's ability record
  wsonce CMD KIND [ARG]     the next request of command CMD gets, once:
                              ret N        the answer with "ret" N
                              silent       no answer
                              wrongseq     the answer with another seq
                              pushseq P    a push of command P carrying the request's seq
                              noret        an answer without "ret"
                              badfield     "ret" 0 and "data" that is not an object
                              malformed    a frame that is not JSON and one without "seq"
                              close CODE   a close frame with CODE instead of an answer
                              drop         the connection dropped without a close frame
  wspush JSON               the JSON sent now as a text frame on every open channel
  wsc2c TEXT                TEXT relayed now as another room member's 33 would be: push 1536
                            type 4 with TEXT as its "data", on every open channel
  wsclose CODE              a close frame with CODE on every open channel
  wsdrop                    every open channel dropped without a close frame
  wsstop on|off             stop (on) or resume (off) answering requests
  wstokenrest N             the "rest" of later tokens (seconds)
  (wsonce kinds also: data JSON  "ret" 0 with the given "data")
Rooms: 5 creates room "conf-N" (code "code-N", room number 1000+N); 7 enters it when its
"confsig" is the peer's conference signature ("confsig-<confid>"; 80001 for another room,
80002 for a wrong signature) and answers the member list, a 16-byte key (1..16), creator app
id "1400123", code and room number; 9 leaves it; 35 answers "conf_state" 1 for a member of
the room, else 0; 37 is answered with "ret" 0; 1 answers the PIN "pin-4711" with the
validity set by "pinrest MS" (600000 at start); 11 answers the room's member list; 13
answers a PIN "spin-N" for the sender and the invited receiver joins (push 258 type 1 after
the answer; a request by PIN alone invites the receiver "rx-by-pin"); 19 is answered with
"ret" 0 and, when a member reports for the room, its "lan_ip" and "lan_port" follow as push 259
on every open channel of another member (never the reporter's: a client given its own
address would relay to itself); 516 is answered with "ret" 0; 33 is answered with the room's member ids and relayed to every open channel as
push 1536 type 4. 31 (query recovery) answers as "recovery" set it: by default 80004 (no
conference held). Controls of recovery and user state:
  recovery with NAME        31 answers a held conference ("rconf-N", code "rcode-N", room number
                            2000+N, the same key and creator app id as 7, "intime" 1700000000 s)
                            with the asking device and receiver NAME as members; it becomes
                            the room that later commands act on
  recovery without          the same conference with the asking device alone
  recovery none             31 answers 80004 again
  rxstate NAME busy|free|room   35 answers "conf_state" 1 (busy) or 0 (free) for NAME, or
                            (room, the start) 1 only while NAME is a member of the room
Simulated receivers (role 1):
  rxjoin NAME [JSON]        NAME joins the room (JSON: fields of its member record); push 258
                            type 1 to every open channel
  rxleave NAME              NAME leaves: push 258 type 2
  rxchange NAME JSON        NAME's record changes: push 258 type 6
  rxlan NAME IP PORT        NAME, a member of the room, reports its LAN address: push 259
                            to every open channel

The casting app's start-up flow: "/tools/get_corp_auth_secure" (the company authorisation,
{"corp_id","nonce","ticket"}: the ticket holds the same two keys), "/corp/get", "/corp/choose",
"/corp/join/verify" and "/version/forbid" (sealed: "version" 0, "seq" from 1, the inner keys
checked, "/corp/join/verify" with the envelope's "token", "/version/forbid" with the same "corpid"
in envelope and ticket), each also below a deployment prefix such as "/prod"; a prefix that
starts with "/private" is the private deployment and its tickets are opened with its own keys.
At start it prints "FLOWKEY <name> <Base64 of the public key's PEM>" for corp_auth,
corp_auth_private and config_center_private (the configuration centre's normal key is PUBKEY),
and for each opened ticket "TICKET <path> <JSON>" and "TICKET-SIZE <path> <text bytes> <sealed
bytes>". Answers, from what the test set: the authorisation "retcode" 0 with "result" (the
company's authorisation text) and "corp_info"."corp_name" for a known company, else 340018;
binding by code "ret" 0 with "data"."corpid", else 340010; company choice 0 (open link), 340021
with "data"."token"."sign" (link with a cast-code check), 340027 (expired link), 340018
(unknown); join verification 0 for the link's sign, company and cast code, 340027 for an
expired link, else 340022; the version check {"ret":0,"data":{"latest":0}}. Controls:
  corp ID NAME AUTH         a company and its authorisation text
  corpcode CODE PIN ID      binding by company code CODE and cast code PIN gives company ID
  link CT TK ID KIND [PIN]  a bind link (company token CT, link token TK) for company ID;
                            KIND open | pin (cast code PIN checked) | expired

The QR-code authorisation routes "/gen_auth_code" and "/get_auth_result", their key (printed
as "QRKEY") and their controls (qrvalid, qrnext, qrauth, qrexpire): see qr_auth.py.

Demo mode (--demo), for scripts/run-cast: the company --demo-corp with its authorisation code
--demo-auth stands (a reset keeps it); one simulated receiver, --demo-receiver, is reached with
the cast code --demo-code, printed at start as "DEMO corp <corp> receiver <name> code <code>";
an ability query (25) with another code is refused with 92011, as the cast server refuses an
unknown cast code; the invited receiver joins as in 13 above. The demo company ("演示企业")
binds by the company code --demo-corpcode and the demo cast code, printed at start as
"DEMO bind corpcode <code> code <cast code>". With --app-channel HOST:PORT the
configuration reply's "stream_media" names that application-channel peer.
"""

import base64
import hashlib
import io
import json
import re
import select
import socket
import ssl
import urllib.parse
import zipfile
import threading
import time

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cast_net"))
import peerlib  # noqa: E402
import qr_auth  # noqa: E402

_PRINT_LOCK = threading.Lock()


def _locked_log(*parts):
    # One write per line under a lock: print() from several connection threads can
    # interleave a line with another's line end.
    line = " ".join(str(p) for p in parts) + "\n"
    with _PRINT_LOCK:
        sys.stdout.write(line)
        sys.stdout.flush()


peerlib.log = _locked_log

KEY = rsa.generate_private_key(public_exponent=65537, key_size=1024)
PUBLIC_PEM = KEY.public_key().public_bytes(
    serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo)


def _pem(key):
    return key.public_key().public_bytes(
        serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo)


# The start-up flow's keys: the configuration centre's is KEY (the platform's configuration
# service holds the same); company authorisation, and both again for a private deployment.
FLOW_KEYS = {"corp_auth": rsa.generate_private_key(public_exponent=65537, key_size=1024),
             "corp_auth_private": rsa.generate_private_key(public_exponent=65537, key_size=1024),
             "config_center": KEY,
             "config_center_private": rsa.generate_private_key(public_exponent=65537,
                                                               key_size=1024)}

# Keys each route's ticket must carry: all of "need", exactly one of "one_of".
ACCOUNT_KEYS = ["corpid", "user_id", "password", "insid", "role", "nick", "app_version",
                "rom_version"]
TICKET_RULES = {
    "/config/pull": {"need": ["timestamp", "uiversion", "app_version_int", "insid"],
                     "one_of": ["userid", "corpid"]},
    "/account/login": {"need": ACCOUNT_KEYS + ["language"], "one_of": []},
    "/account/login4zeltra": {"need": ACCOUNT_KEYS + ["language"], "one_of": []},
    "/account/register": {"need": ACCOUNT_KEYS, "one_of": []},
    "/version/highest": {"need": ["corpid", "timestamp", "version_int", "insid",
                                  "user_id_update", "platform", "appType", "appSubType"],
                         "one_of": []},
    "/corp/token/get": {"need": ["timestamp", "version_int", "user_id", "corpid", "rest"],
                        "one_of": []},
}
# Routes whose "ticket" is a plain text, not a sealed one.
PLAIN_TICKET = {"/corp/verify"}
TOKEN_ROUTES = {"/conference/getconfsign", "/app/report", "/app/getkestosig",
                "/app/uploadkestourl"}
ACCOUNT = {}
WS = {}
WS_CONNS = set()


DEMO = {"on": False, "corp": "", "auth": "", "code": "", "receiver": "", "app_channel": "",
        "corpcode": ""}


def account_reset():
    ACCOUNT.clear()
    ACCOUNT.update({"authcode": DEMO["auth"] if DEMO["on"] else "null", "token": None, "sign": None, "serial": 0,
                    "token_rest": 7200, "sign_rest": 7200, "kestosig": None,
                    "tableret": {}, "wstoken": None, "wstoken_rest": 7200})
    WS.update({"login": [], "userconf": "", "once": {}, "stopped": False, "uid": 0,
               "receiver": {"url": "https://127.0.0.1:1", "cmd-multi-app": "peer-app",
                            "cmd-multi-info": "peer-info", "client_encryption_support": 1,
                            "encryption_flag": 1, "talvex_flag": 1,
                            "client_full_range_support": 1},
               "recovery": ("none", ""), "rxstate": {}})
    ROOM.clear()
    ROOM.update({"serial": 0, "confid": None, "conf_code": "", "roomnum": 0, "members": [],
                 "pinrest": 600000})

ROOM = {}

LOCK = threading.Lock()
STANDING = {}
QUEUES = {}


def default_pull_reply(port):
    base = "127.0.0.1:%d" % port
    reply = {"ret": 0, "data": {
        "domain": {"account": "https://" + base, "conn": "wss://" + base,
                   "conn_cmd": "https://" + base, "file": "https://" + base + "/files"},
        "corpid": DEMO["corp"] if DEMO["on"] else "peer-corp"}}
    if DEMO["on"] and DEMO["app_channel"]:
        reply["data"]["stream_media"] = {"url": DEMO["app_channel"], "cmd_multi_app": "demo-app",
                                         "cmd_multi_info": "demo-info", "encryption_support": 1}
    return reply


def open_plain(text, key=None):
    """The plain text of a sealed ticket, opened block by block."""
    key = key or KEY
    raw = base64.b64decode(text, validate=True)
    size = key.key_size // 8
    if not raw or len(raw) % size:
        raise ValueError("sealed length %d is not a multiple of %d" % (len(raw), size))
    return b"".join(key.decrypt(raw[i:i + size], padding.PKCS1v15())
                    for i in range(0, len(raw), size)), len(raw)


def open_ticket(text, key=None):
    plain, _ = open_plain(text, key)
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
    if rule["one_of"] and len(present) != 1:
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


# The demo's own pages behind the program's feedback, licence and privacy links.
DEMO_PAGES = {
    "/demo/feedback": ("意见反馈", "这是演示服务器的意见反馈页。"),
    "/demo/licence": ("软件许可及服务协议", "这是演示服务器的软件许可及服务协议页。"),
    "/demo/privacy": ("隐私政策", "这是演示服务器的隐私政策页。"),
}


def send_page(conn, title, text):
    body = ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%s</title></head>"
            "<body><h1>%s</h1><p>%s</p></body></html>" % (title, title, text)).encode()
    head = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n" \
        "Content-Length: %d\r\n\r\n" % len(body)
    conn.sendall(head.encode() + body)


def handle_one(conn, leftover):
    head, rest = peerlib.read_head_from(conn, leftover)
    method, target, _, headers = peerlib.parse_head(head)
    if method == "GET" and peerlib.path_of(target).split("?", 1)[0] == "/websocket/connection":
        ws_session(conn, target, headers, rest)
        return None
    page = DEMO_PAGES.get(peerlib.path_of(target).split("?", 1)[0])
    if method == "GET" and DEMO["on"] and page:
        peerlib.log("REQUEST", method, peerlib.path_of(target), "")
        send_page(conn, *page)
        return rest
    n = int(peerlib.header(headers, "Content-Length") or 0)
    while len(rest) < n:
        chunk = conn.recv(65536)
        if not chunk:
            raise EOFError("closed inside the body")
        rest += chunk
    body, rest = rest[:n], rest[n:]
    route = peerlib.path_of(target).split("?", 1)[0]
    if route.startswith("/files/"):  # binary: its size only
        peerlib.log("REQUEST", method, route, "<%d bytes>" % len(body))
    else:
        peerlib.log("REQUEST", method, route, body.decode("utf-8", "replace"))

    try:
        doc = json.loads(body) if body else None
    except ValueError:
        doc = None
    ticket = None
    flow = flow_route(route)
    if flow:
        route = flow[0]
        problem, ticket = flow_ticket(flow, doc)
        if problem:
            peerlib.log("TICKET-BAD", flow[2], problem)
            send(conn, 400, b"bad ticket", "Bad Request")
            return rest
    elif route in qr_auth.ROUTES:
        problem, ticket = qr_auth.check(route, target, peerlib.log)
        if problem:
            peerlib.log("TICKET-BAD", route, problem)
            send(conn, 400, b"bad ticket", "Bad Request")
            return rest
        peerlib.log("TICKET", route, json.dumps(ticket, sort_keys=True, separators=(",", ":")))
    elif isinstance(doc, dict) and "ticket" in doc and route not in PLAIN_TICKET:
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
    if action is None:
        try:
            own = route_answer(route, doc, body, headers, ticket)
        except Exception as e:  # a malformed row or form: the client sent something wrong
            peerlib.log("BAD", route, "%s: %s" % (type(e).__name__, e))
            send(conn, 400, b"bad request", "Bad Request")
            return rest
        if own is not None:
            status, doc = own if isinstance(own, tuple) else (200, own)
            send(conn, status, json.dumps(doc).encode(), "OK" if status == 200 else "Refused")
            return rest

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
    elif kind == "statusbody":
        code, _, text = arg.partition(" ")
        send(conn, int(code), text.encode(), "Scripted")
    else:
        send(conn, 200, json.dumps(standing).encode())
    return rest


# --- the start-up flow --------------------------------------------------------------------

FLOW_ROUTES = ("/tools/get_corp_auth_secure", "/corp/get", "/corp/choose", "/corp/join/verify",
               "/version/forbid")
# The inner keys each sealed route's ticket must carry (besides "timestamp" and "version_int").
FLOW_TICKET = {"/corp/get": ["user_id", "pin", "corpcode"],
               "/corp/choose": ["user_id", "corp_token", "url_token"],
               "/corp/join/verify": ["user_id", "corp_token", "corpid", "pin"],
               "/version/forbid": ["corpid", "insid", "language", "user_id_update", "platform",
                                   "appType", "appSubType"]}
FLOW = {}


def flow_reset():
    FLOW.clear()
    FLOW.update({"corps": {}, "codes": {}, "links": {}, "serial": 0})
    if DEMO["on"]:
        FLOW["corps"][DEMO["corp"]] = ("演示企业", DEMO["auth"])
        FLOW["codes"][DEMO["corpcode"]] = (DEMO["code"], DEMO["corp"])


def flow_route(path):
    """(route, private, path) of a start-up flow path: the route may sit below a deployment
    prefix; a prefix starting "/private" is the private deployment with its own keys."""
    for route in FLOW_ROUTES:
        if path.endswith(route):
            prefix = path[:-len(route)]
            if prefix and not re.match(r"^(/[\w.-]+)+$", prefix):
                return None
            return route, prefix.startswith("/private"), path
    return None


def flow_ticket(flow, doc):
    """(problem, opened ticket) of a start-up flow request."""
    route, private, path = flow
    if not isinstance(doc, dict):
        return "body is not a JSON object", None
    suffix = "_private" if private else ""
    try:
        if route == "/tools/get_corp_auth_secure":
            if set(doc) != {"corp_id", "nonce", "ticket"}:
                return "keys %s" % ",".join(sorted(doc)), None
            plain, size = open_plain(doc["ticket"], FLOW_KEYS["corp_auth" + suffix])
            inner = json.loads(plain.decode("utf-8"))
            if inner != {"corp_id": doc["corp_id"], "nonce": doc["nonce"]}:
                return "inner object differs from the plain one", None
        else:
            if doc.get("version") != 0 or not isinstance(doc.get("seq"), int) or doc["seq"] < 1:
                return "envelope version or seq", None
            plain, size = open_plain(doc.get("ticket", ""), FLOW_KEYS["config_center" + suffix])
            inner = json.loads(plain.decode("utf-8"))
            if not isinstance(inner, dict):
                return "inner not an object", None
            need = FLOW_TICKET[route] + ["timestamp", "version_int"]
            missing = [k for k in need if k not in inner]
            if missing:
                return "missing " + ",".join(missing), None
            if inner["version_int"] != 2000200000006 or not isinstance(inner["timestamp"], int):
                return "version_int or timestamp", None
            if route == "/corp/join/verify" and not isinstance(doc.get("token"), str):
                return "no token", None
            if route == "/version/forbid" and doc.get("corpid") != inner["corpid"]:
                return "corpid differs between envelope and ticket", None
    except Exception as e:  # any failure to open is a bad ticket
        return "%s: %s" % (type(e).__name__, e), None
    peerlib.log("TICKET", path, json.dumps(inner, sort_keys=True, separators=(",", ":")))
    peerlib.log("TICKET-SIZE", path, len(plain), size)
    return None, inner


def flow_answer(route, doc, inner):
    """The start-up flow's own answers, from the companies, codes and links set."""
    if route == "/tools/get_corp_auth_secure":
        corp = FLOW["corps"].get(doc.get("corp_id"))
        if corp is None:
            return {"retcode": 340018}
        return {"retcode": 0, "result": corp[1], "corp_info": {"corp_name": corp[0]}}
    if route == "/corp/get":
        entry = FLOW["codes"].get(inner.get("corpcode"))
        if entry is None or entry[0] != inner.get("pin"):
            return {"ret": 340010}
        return {"ret": 0, "data": {"corpid": entry[1]}}
    if route == "/corp/choose":
        link = FLOW["links"].get((inner.get("corp_token"), inner.get("url_token")))
        if link is None:
            return {"ret": 340018}
        if link["kind"] == "expired":
            return {"ret": 340027}
        if link["kind"] == "pin":
            FLOW["serial"] += 1
            link["sign"] = "lsig-%d" % FLOW["serial"]
            return {"ret": 340021, "data": {"corpid": link["corp"], "token": {"sign": link["sign"]}}}
        return {"ret": 0, "data": {"corpid": link["corp"]}}
    if route == "/corp/join/verify":
        for (ct, _), link in FLOW["links"].items():
            if ct != inner.get("corp_token") or link["corp"] != inner.get("corpid"):
                continue
            if link["kind"] == "expired":
                return {"ret": 340027}
            if link.get("sign") and doc.get("token") == link["sign"] and \
                    inner.get("pin") == link["pin"]:
                return {"ret": 0}
        return {"ret": 340022}
    return {"ret": 0, "data": {"latest": 0}}


def flow_control(cmd, words):
    """corp ID NAME AUTH | corpcode CODE PIN ID | link CT TK ID open|pin PIN|expired"""
    with LOCK:
        if cmd == "corp" and len(words) == 3:
            FLOW["corps"][words[0]] = (words[1], words[2])
        elif cmd == "corpcode" and len(words) == 3:
            FLOW["codes"][words[0]] = (words[1], words[2])
        elif cmd == "link" and len(words) >= 4 and words[3] in ("open", "pin", "expired"):
            FLOW["links"][(words[0], words[1])] = {
                "corp": words[2], "kind": words[3], "pin": words[4] if len(words) > 4 else ""}
        else:
            return "ERR bad flow control"
    return "OK"


def row_pairs(text):
    """The key=value pairs of a report row (values percent-encoded)."""
    out = {}
    for piece in text.split("&"):
        if "=" not in piece:
            raise ValueError("row piece without '=': %r" % piece)
        k, v = piece.split("=", 1)
        out[urllib.parse.unquote(k)] = urllib.parse.unquote(v)
    return out


def multipart_parts(body, boundary):
    """{name: (filename or None, bytes)} of a multipart/form-data body."""
    parts = {}
    delim = b"--" + boundary.encode()
    chunks = body.split(delim)
    if len(chunks) < 3 or not chunks[-1].startswith(b"--"):
        raise ValueError("form without its closing boundary")
    for chunk in chunks[1:-1]:
        if not chunk.startswith(b"\r\n"):
            raise ValueError("part not on its own line")
        head, sep, data = chunk[2:].partition(b"\r\n\r\n")
        if not sep or not data.endswith(b"\r\n"):
            raise ValueError("part without its blank line or line end")
        disp = [l for l in head.decode().split("\r\n")
                if l.lower().startswith("content-disposition:")]
        if not disp:
            raise ValueError("part without Content-Disposition")
        fields = dict(re.findall(r'(\w+)="([^"]*)"', disp[0]))
        parts[fields.get("name")] = (fields.get("filename"), data[:-2])
    return parts


def next_serial():
    ACCOUNT["serial"] += 1
    return ACCOUNT["serial"]


def route_answer(route, doc, body, headers, ticket):
    """A route's own answer, or None to fall back to the standing reply."""
    with LOCK:
        if route in FLOW_ROUTES and route not in STANDING:
            return flow_answer(route, doc, ticket)
        if route.startswith("/files/"):
            return storage_upload(route, body, headers)
        if route in qr_auth.ROUTES and route not in STANDING:
            return qr_auth.answer(route, ticket, peerlib.log)
        if not isinstance(doc, dict):
            return None
        if route == "/corp/verify":
            ok = doc.get("ticket") == ACCOUNT["authcode"] and "corpid" in doc
            return {"ret": 0, "msg": "ok"} if ok else {"ret": 21016}
        if route in ("/account/login", "/account/login4zeltra"):
            if route in STANDING:
                return None
            n = next_serial()
            ACCOUNT["token"], ACCOUNT["sign"] = "tok-%d" % n, "sig-%d" % n
            t = ticket or {}
            return {"ret": 0, "data": {
                "appid": "1400%d" % n, "corpid": t.get("corpid", ""),
                "user_id": t.get("user_id", ""), "sign": ACCOUNT["sign"],
                "token": ACCOUNT["token"], "nick": "peer-nick",
                "sign_rest": ACCOUNT["sign_rest"], "token_rest": ACCOUNT["token_rest"],
                "insid": t.get("insid", 0), "role": t.get("role", 0)}}
        if route in TOKEN_ROUTES and (ACCOUNT["token"] is None
                                      or doc.get("token") != ACCOUNT["token"]):
            return {"ret": 94003}
        if route == "/corp/token/get" and route not in STANDING:
            n = next_serial()
            return {"ret": 0, "data": {"corp_token": "ct-%d" % n, "token": {
                "sign": "cts-%d" % n, "rest": (ticket or {}).get("rest", 0)}}}
        if route == "/version/highest" and route not in STANDING:
            return {"ret": 0, "data": {"latest": 1, "version_info": {
                "version_int": "2000300000000", "url": "https://dl.peer/lumora.pkg",
                "md5": "0123abcd", "config": "{\"notes\":1}"}}}
        if route == "/websocket/gettoken":
            if ACCOUNT["sign"] is not None and doc.get("sign") != ACCOUNT["sign"]:
                return {"ret": 94003}
            ACCOUNT["wstoken"] = "wstok-%d" % next_serial()
            return {"ret": 0, "data": {"token": ACCOUNT["wstoken"],
                                       "rest": ACCOUNT["wstoken_rest"]}}
        if route == "/websocket/wscmd":
            if ACCOUNT["wstoken"] is None or doc.get("token") != ACCOUNT["wstoken"]:
                return {"ret": 94003}
            inner = doc.get("data") if isinstance(doc.get("data"), dict) else {}
            return {"ret": 0, "data": {"cmd": int(inner.get("cmd", 0)) + 1,
                                       "seq": inner.get("seq", 0), "ret": 0}}
        if route == "/conference/getconfsign":
            return {"ret": 0, "data": {"confsign": "confsig-" + str(doc.get("confid"))}}
        if route == "/app/getkestosig":
            ACCOUNT["kestosig"] = "kesto-%d" % next_serial()
            return {"ret": 0, "data": {"kestosig": ACCOUNT["kestosig"]}}
        if route == "/app/report":
            tables = []
            for item in (doc.get("data") or {}).get("dc_info") or []:
                pairs = row_pairs(item["msg"])
                peerlib.log("ROW", item["dc_table"],
                            json.dumps(pairs, sort_keys=True, separators=(",", ":")))
                if item["dc_table"] not in tables:
                    tables.append(item["dc_table"])
            return {"ret": 0, "dc_result": [
                {"table": t, "ret": ACCOUNT["tableret"].get(t, 0)} for t in tables]}
        return None


def storage_upload(route, body, headers):
    ctype = peerlib.header(headers, "Content-Type") or ""
    m = re.match(r"multipart/form-data; boundary=(\S+)$", ctype)
    if not m:
        return 400, {"code": 400, "message": "not a multipart form"}
    if ACCOUNT["kestosig"] is None or \
            peerlib.header(headers, "Authorization") != ACCOUNT["kestosig"]:
        return 403, {"code": 403, "message": "bad signature"}
    parts = multipart_parts(body, m.group(1))
    name = route.rsplit("/", 1)[1]
    if parts.get("op", (None, b""))[1] != b"upload" or \
            parts.get("insertOnly", (None, b""))[1] != b"0":
        return 400, {"code": 400, "message": "bad form fields"}
    filename, data = parts.get("filecontent", (None, b""))
    if filename != name:
        return 400, {"code": 400, "message": "file name differs from the path"}
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        entries = z.namelist()
        z.testzip()
    peerlib.log("UPLOAD", name, "|".join(entries))
    return {"code": 0, "data": {"access_url": "https://storage.test" + route}}


def control_line(line):
    words = line.split(" ", 2)
    cmd = words[0]
    if cmd == "reset":
        with LOCK:
            STANDING.clear()
            QUEUES.clear()
            account_reset()
            flow_reset()
            qr_auth.reset()
            conns = list(WS_CONNS)
        for ch in conns:  # a channel left over from an earlier test
            ch.drop()
        return "OK"
    if cmd in ("corp", "corpcode", "link"):
        return flow_control(cmd, line.split(" ")[1:])
    if cmd in ("qrvalid", "qrnext", "qrauth", "qrexpire"):
        return qr_auth.control(line.split(" "))
    if cmd == "authcode" and len(words) >= 2:
        with LOCK:
            ACCOUNT["authcode"] = " ".join(words[1:])
        return "OK"
    if cmd == "rest" and len(words) == 3:
        with LOCK:
            ACCOUNT["token_rest"], ACCOUNT["sign_rest"] = int(words[1]), int(words[2])
        return "OK"
    if cmd == "token" and len(words) == 2:
        with LOCK:
            ACCOUNT["token"] = words[1]
        return "OK"
    if cmd == "kestosig" and len(words) == 2:
        with LOCK:
            ACCOUNT["kestosig"] = words[1]
        return "OK"
    if cmd == "expire":
        with LOCK:
            ACCOUNT["token"] = None
        return "OK"
    if cmd == "tableret" and len(words) == 3:
        with LOCK:
            ACCOUNT["tableret"][words[1]] = int(words[2])
        return "OK"
    if cmd == "pinrest" and len(words) == 2:
        with LOCK:
            ROOM["pinrest"] = int(words[1])
        return "OK"
    if cmd == "recovery" and len(words) >= 2 and words[1] in ("with", "without", "none"):
        if words[1] == "with" and len(words) != 3:
            return "ERR recovery with needs a receiver name"
        with LOCK:
            WS["recovery"] = (words[1], words[2] if len(words) > 2 else "")
        return "OK"
    if cmd == "rxstate" and len(words) == 3 and words[2] in ("busy", "free", "room"):
        with LOCK:
            WS["rxstate"][words[1]] = words[2]
        return "OK"
    if cmd == "rxlan" and len(words) == 3 and len(words[2].split(" ")) == 2:
        return receiver_lan_info(words[1], *words[2].split(" "))
    if cmd in ("rxjoin", "rxleave", "rxchange"):
        return room_control(cmd, words[1] if len(words) > 1 else "",
                            words[2] if len(words) > 2 else "")
    if cmd in ("wslogin", "wsuserconf", "receiver", "wsonce", "wspush", "wsc2c", "wsclose",
               "wsdrop", "wsstop", "wstokenrest"):
        return ws_control(cmd, line.split(" ", 1)[1] if " " in line else "")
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
        if kind not in ("status", "ret", "delay", "drop", "silent", "malformed", "omit", "body",
                        "statusbody"):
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


# --- the cast channel -------------------------------------------------------------------

WS_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
FIRST_KEYS = ["app_id", "app_uid", "app_sign", "role", "os", "device", "version", "insid",
              "version_id", "dkw_version", "corpid"]
RECONNECT_KEYS = FIRST_KEYS + ["dkw_uid", "isreconnect"]
INT_KEYS = ["role", "insid", "version_id", "dkw_version"]


def ws_frame(opcode, payload=b""):
    n = len(payload)
    if n < 126:
        head = struct.pack("!BB", 0x80 | opcode, n)
    elif n < 65536:
        head = struct.pack("!BBH", 0x80 | opcode, 126, n)
    else:
        head = struct.pack("!BBQ", 0x80 | opcode, 127, n)
    return head + payload


def compact(doc):
    return json.dumps(doc, sort_keys=True, separators=(",", ":"))


class WsChannel:
    """One open channel. Only its own thread touches the socket (a TLS socket must not be
    read and written from two threads at once): other threads queue frames and wake it."""

    def __init__(self, conn):
        self.conn = conn
        self.lock = threading.Lock()
        self.out = []
        self.closed = False
        self.uid = ""
        self.wake_r, self.wake_w = os.pipe()
        # The thread that reads and writes the socket (the one that opened the channel).
        self.owner = threading.get_ident()

    def send_text(self, text):
        self.send(1, text.encode())

    def send(self, opcode, payload=b""):
        self._queue(ws_frame(opcode, payload))

    def close(self, code):
        self.send(8, struct.pack("!H", code))

    def drop(self):
        self._queue(None)

    def _queue(self, item):
        with self.lock:
            if self.closed:
                return
            self.out.append(item)
        if threading.get_ident() == self.owner:
            return  # the channel's own thread writes what is queued before it waits again
        try:
            os.write(self.wake_w, b"x")
        except OSError:
            pass

    def flush(self):
        """Writes what is queued; False once the channel is to be dropped."""
        with self.lock:
            items, self.out = self.out, []
        for item in items:
            if item is None:
                return False
            try:
                self.conn.sendall(item)
            except OSError:
                return False
        return True

    def finish(self):
        with self.lock:
            self.closed = True
        for fd in (self.wake_r, self.wake_w):
            try:
                os.close(fd)
            except OSError:
                pass


def check_query(query):
    """The decoded query, or None and the reason."""
    pairs = urllib.parse.parse_qs(query, keep_blank_values=True, strict_parsing=False)
    doc = {k: v[0] for k, v in pairs.items() if len(v) == 1}
    if any(len(v) != 1 for v in pairs.values()):
        return None, "a key given twice"
    keys = RECONNECT_KEYS if "isreconnect" in doc else FIRST_KEYS
    missing = [k for k in keys if k not in doc]
    if missing:
        return None, "missing " + ",".join(missing)
    for k in INT_KEYS:
        if not re.fullmatch(r"-?[0-9]+", doc[k]):
            return None, k + " is not a number"
    if "isreconnect" in doc and doc["isreconnect"] != "1":
        return None, "isreconnect is not 1"
    return doc, None


def login_push(doc):
    with LOCK:
        script = WS["login"].pop(0) if WS["login"] else None
        sign_ok = ACCOUNT["sign"] is None or doc.get("app_sign") == ACCOUNT["sign"]
        WS["uid"] += 1
        # A device keeps its uid; with --device-uid every login of this device has that one
        # (a number, as the media engine needs its user ids), else a new "dkw-N" each time.
        uid = doc.get("dkw_uid") or DEVICE_UID[0] or "dkw-%d" % WS["uid"]
        userconf = WS["userconf"]
    if script and script[0] == "silent":
        return None
    if script and script[0] == "ret":
        return {"cmd": 256, "seq": 0, "ret": int(script[1])}
    if not sign_ok:
        return {"cmd": 256, "seq": 0, "ret": 4002}
    data = {"dkw_uid": uid, "accounttype": 2, "userconf": {"ret": 0, "userconf": userconf}}
    if script and script[0] == "data":
        data = json.loads(script[1])
    return {"cmd": 256, "seq": 0, "ret": 0, "data": data}


def answer_request(ch, req):
    cmd, seq = req.get("cmd"), req.get("seq")
    if not isinstance(cmd, int) or not isinstance(seq, int):
        return
    with LOCK:
        if WS["stopped"]:
            return
        queue = WS["once"].get(cmd, [])
        action = queue.pop(0) if queue else None
        receiver = dict(WS["receiver"])
    data = req.get("data") if isinstance(req.get("data"), dict) else {}
    if cmd == 23:
        peerlib.log("ABILITY", data.get("info", ""))
    answer = {"cmd": cmd + 1, "seq": seq, "ret": 0}
    if cmd == 25:
        answer["data"] = {"info": compact(receiver)}
        if DEMO["on"] and action is None and data.get("dst_pin") != DEMO["code"] \
                and not data.get("dst_dkw_uid"):
            action = ("ret", "92011")  # an unknown cast code
    kind, arg = action if action else ("answer", "")
    after = []
    if kind == "answer" and cmd in ROOM_COMMANDS:
        answer.update(ROOM_COMMANDS[cmd](ch, data))
        after = answer.pop("_after", [])
    if kind == "ret":
        answer = {"cmd": cmd + 1, "seq": seq, "ret": int(arg)}
    elif kind == "silent":
        return
    elif kind == "wrongseq":
        answer["seq"] = seq + 1000
    elif kind == "pushseq":
        answer = {"cmd": int(arg), "seq": seq, "ret": 0}
    elif kind == "noret":
        answer.pop("ret")
    elif kind == "badfield":
        answer["data"] = "not an object"
    elif kind == "data":
        answer["data"] = json.loads(arg)
    elif kind == "malformed":
        ch.send_text("{\"seq\":%d,\"cmd\":" % seq)
        ch.send_text(compact({"cmd": cmd + 1, "ret": 0}))
        return
    elif kind == "close":
        ch.close(int(arg))
        return
    elif kind == "drop":
        ch.drop()
        return
    ch.send_text(compact(answer))
    for target, frame in after:  # pushes that follow the answer
        for other in ([ch] if target is None else target):
            other.send_text(compact(frame))


# --- rooms --------------------------------------------------------------------------------

SECRET_KEY = list(range(1, 17))
CREATOR_APPID = "1400123"


def room_reply():
    return {"member_list": list(ROOM["members"]), "secretkey": SECRET_KEY,
            "creator_sdk_appid": CREATOR_APPID, "conf_code": ROOM["conf_code"],
            "roomnum": ROOM["roomnum"]}


def room_create(ch, data):
    with LOCK:
        ROOM["serial"] += 1
        n = ROOM["serial"]
        ROOM.update({"confid": "conf-%d" % n, "conf_code": "code-%d" % n, "roomnum": 1000 + n,
                     "members": []})
        return {"data": {"conf_code": ROOM["conf_code"], "confid": ROOM["confid"],
                         "roomnum": ROOM["roomnum"]}}


def room_enter(ch, data):
    with LOCK:
        if data.get("confid") != ROOM["confid"]:
            return {"ret": 80001}
        if data.get("confsig") != "confsig-" + str(data.get("confid")):
            return {"ret": 80002}
        uid = data.get("dkw_uid", "")
        ROOM["members"] = [m for m in ROOM["members"] if m["dkw_uid"] != uid]
        ROOM["members"].append({"dkw_uid": uid, "appid": "1400", "corpid": "corp-a",
                                "role": data.get("role", 0), "ins_id": 3,
                                "device_name": data.get("device_name", ""),
                                "extra": data.get("extra", "")})
        return {"data": room_reply()}


def room_exit(ch, data):
    with LOCK:
        uid = data.get("dkw_uid", "")
        if data.get("confid") == ROOM["confid"]:
            ROOM["members"] = [m for m in ROOM["members"] if m["dkw_uid"] != uid]
    return {}


def user_state(ch, data):
    with LOCK:
        name = data.get("dst_dkw_uid")
        busy = any(m["dkw_uid"] == name for m in ROOM["members"])
        state = WS["rxstate"].get(name, "room")
        if state != "room":
            busy = state == "busy"
    return {"data": {"dkw_uid": data.get("dkw_uid", ""),
                     "dst_dkw_uid": data.get("dst_dkw_uid", ""), "conf_state": 1 if busy else 0}}


def get_pin(ch, data):
    with LOCK:
        return {"data": {"pin": "pin-4711", "rest": ROOM["pinrest"]}}


def conf_info(ch, data):
    with LOCK:
        return {"data": {"member_list": list(ROOM["members"])}}


def invite(ch, data):
    """The invited receiver answers by joining the room: push 258 after the answer."""
    with LOCK:
        if data.get("confid") != ROOM["confid"]:
            return {"ret": 80003}
        by_pin = DEMO["receiver"] if DEMO["on"] else "rx-by-pin"
        name = data.get("invitee_dkw_uid", "") or (by_pin if data.get("invitee_pin") else "")
        member = receiver_member(name, {k: data[v] for k, v in (("appid", "invitee_appid"),
                                                                 ("corpid", "invitee_corpid"))
                                        if data.get(v)})
        ROOM["members"] = [m for m in ROOM["members"] if m["dkw_uid"] != name] + [member]
        push = {"cmd": 258, "seq": 0,
                "data": {"type": 1, "member": member, "member_list": list(ROOM["members"])}}
        ROOM["serial"] += 1
        return {"data": {"pin": "spin-%d" % ROOM["serial"], "invitee_dkw_uid": name},
                "_after": [(list(WS_CONNS), push)]}


def c2c(ch, data):
    """Relayed to every open channel as cast push 1536 type 4 (the sender's too, so a
    single client sees what the others would)."""
    with LOCK:
        ids = [m["dkw_uid"] for m in ROOM["members"]]
        push = {"cmd": 1536, "seq": 0,
                "data": {"type": 4, "src_dkw_uid": data.get("dkw_uid", ""),
                         "confid": data.get("confid", ""), "data": data.get("data", "")}}
        return {"data": {"dkw_uid": data.get("dkw_uid", ""), "suc_member_list": ids,
                         "confid": data.get("confid", "")},
                "_after": [(list(WS_CONNS), push)]}


def lan_push(ip, port):
    return {"cmd": 259, "seq": 0, "data": {"lan_ip": ip, "lan_port": port}}


def lan_info(ch, data):
    """A member's LAN address, relayed as push 259 to the channels of the room's other
    members only; a report outside the room (no or another "confid", or not a member) is
    answered and goes nowhere."""
    with LOCK:
        uid = data.get("dkw_uid", "")
        if (not ROOM["confid"] or data.get("confid") != ROOM["confid"]
                or not any(m["dkw_uid"] == uid for m in ROOM["members"])):
            return {}
        others = [c for c in WS_CONNS if c is not ch and c.uid != uid]
        return {"_after": [(others, lan_push(data.get("lan_ip", ""), data.get("lan_port", "")))]}


def receiver_lan_info(name, ip, port):
    """A simulated receiver's LAN report: it has no channel, so every open one gets it."""
    with LOCK:
        if not any(m["dkw_uid"] == name for m in ROOM["members"]):
            return "ERR %s is not a member of the room" % name
        for ch in list(WS_CONNS):
            ch.send_text(compact(lan_push(ip, port)))
    return "OK"


def query_recovery(ch, data):
    """The conference the server still holds for the asking device, as "recovery" set it."""
    with LOCK:
        kind, name = WS["recovery"]
        if kind == "none":
            return {"ret": 80004}
        ROOM["serial"] += 1
        n = ROOM["serial"]
        uid = data.get("dkw_uid", "")
        members = [{"dkw_uid": uid, "appid": "1400", "corpid": "corp-a", "role": 0, "ins_id": 3,
                    "device_name": "sender " + uid}]
        if kind == "with":
            members.append(receiver_member(name, {}))
        ROOM.update({"confid": "rconf-%d" % n, "conf_code": "rcode-%d" % n, "roomnum": 2000 + n,
                     "members": members})
        reply = room_reply()
        reply.update({"confid": ROOM["confid"], "intime": 1700000000})
        return {"data": reply}


ROOM_COMMANDS = {31: query_recovery, 13: invite, 33: c2c, 1: get_pin, 5: room_create, 7: room_enter, 9: room_exit, 11: conf_info,
                 19: lan_info, 35: user_state}


def receiver_member(name, fields):
    member = {"dkw_uid": name, "appid": "rx-app", "corpid": "rx-corp", "role": 1, "ins_id": 3,
              "device_name": "TV " + name,
              "extra": compact({"platform": "tv", "version": "2.2.0.6", "model": "box"})}
    member.update(fields)
    return member


def push_user_change(kind, member):
    """Sends push 258 to every open channel; the caller holds LOCK."""
    push = {"cmd": 258, "seq": 0,
            "data": {"type": kind, "member": member, "member_list": list(ROOM["members"])}}
    for ch in list(WS_CONNS):
        ch.send_text(compact(push))


def room_control(cmd, name, arg):
    """Simulated receivers: join, leave or change their record, each pushed as a user
    change; a JSON argument adds to or replaces fields of the member record."""
    if not name:
        return "ERR no receiver name"
    fields = json.loads(arg) if arg else {}
    with LOCK:
        member = receiver_member(name, fields)
        others = [m for m in ROOM["members"] if m["dkw_uid"] != name]
        if cmd == "rxjoin":
            ROOM["members"] = others + [member]
            push_user_change(1, member)
        elif cmd == "rxleave":
            ROOM["members"] = others
            push_user_change(2, member)
        else:
            ROOM["members"] = others + [member]
            push_user_change(6, member)
    return "OK"


def ws_session(conn, target, headers, rest):
    query = peerlib.path_of(target).split("?", 1)[1] if "?" in target else ""
    doc, problem = check_query(query)
    key = peerlib.header(headers, "Sec-WebSocket-Key")
    if doc is None or not key:
        peerlib.log("WSCONNECT-BAD", problem or "no key")
        send(conn, 400, b"bad query", "Bad Request")
        return
    with LOCK:
        sign_ok = ACCOUNT["sign"] is None or doc["app_sign"] == ACCOUNT["sign"]
    shown = dict(doc)
    shown["app_sign"] = "match" if sign_ok else "mismatch"
    peerlib.log("WSCONNECT", compact(shown))
    accept = base64.b64encode(hashlib.sha1(key.encode() + WS_GUID).digest()).decode()
    # Listed before the upgrade is answered: a control line sent once the client sees the
    # channel open must reach it.
    ch = WsChannel(conn)
    with LOCK:
        WS_CONNS.add(ch)
    try:
        conn.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                      "Connection: Upgrade\r\nSec-WebSocket-Accept: %s\r\n\r\n" % accept)
                     .encode())
        push = login_push(doc)
        if push is not None and isinstance(push.get("data"), dict):
            ch.uid = push["data"].get("dkw_uid", "")
        if push is not None:
            ch.send_text(compact(push))
        ws_read_loop(ch, rest)
    finally:
        with LOCK:
            WS_CONNS.discard(ch)
        ch.finish()


def ws_read_loop(ch, buf):
    buf = bytearray(buf)
    message = bytearray()
    while True:
        while True:
            if len(buf) < 2:
                break
            b0, b1 = buf[0], buf[1]
            n, at = b1 & 0x7F, 2
            if n == 126:
                if len(buf) < 4:
                    break
                (n,), at = struct.unpack("!H", bytes(buf[2:4])), 4
            elif n == 127:
                if len(buf) < 10:
                    break
                (n,), at = struct.unpack("!Q", bytes(buf[2:10])), 10
            masked = bool(b1 & 0x80)
            need = at + (4 if masked else 0) + n
            if len(buf) < need:
                break
            mask = bytes(buf[at:at + 4]) if masked else b"\0\0\0\0"
            start = at + (4 if masked else 0)
            payload = bytes(b ^ mask[i % 4] for i, b in enumerate(buf[start:need]))
            del buf[:need]
            opcode = b0 & 0x0F
            if opcode == 8:
                code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else 1005
                peerlib.log("WSCLOSED", code)
                ch.send(8, payload[:2])
                ch.flush()
                return
            if opcode == 9:
                ch.send(10, payload)
                continue
            if opcode in (1, 0):
                message += payload
                if not b0 & 0x80:
                    continue
                text = bytes(message).decode("utf-8", "replace")
                message = bytearray()
                try:
                    req = json.loads(text)
                except ValueError:
                    peerlib.log("WSRECV-BAD", text)
                    continue
                peerlib.log("WSRECV", compact(req))
                if isinstance(req, dict):
                    answer_request(ch, req)
        if not ch.flush():
            try:
                ch.conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        pending = ch.conn.pending() if hasattr(ch.conn, "pending") else 0
        if not pending:
            ready, _, _ = select.select([ch.conn, ch.wake_r], [], [], 1.0)
            if ch.wake_r in ready:
                os.read(ch.wake_r, 4096)
            if ch.conn not in ready:
                continue
        try:
            chunk = ch.conn.recv(65536)
        except ssl.SSLWantReadError:
            continue
        if not chunk:
            return
        buf += chunk


def ws_control(cmd, arg):
    words = arg.split(" ", 2) if arg else []
    if cmd == "wslogin" and words and words[0] in ("ret", "silent", "data"):
        with LOCK:
            WS["login"].append((words[0], arg.split(" ", 1)[1] if " " in arg else ""))
        return "OK"
    if cmd == "wsuserconf":
        with LOCK:
            WS["userconf"] = arg
        return "OK"
    if cmd == "receiver":
        doc = json.loads(arg)
        with LOCK:
            WS["receiver"] = doc
        return "OK"
    if cmd == "wsonce" and len(words) >= 2:
        if words[1] not in ("ret", "silent", "wrongseq", "pushseq", "noret", "badfield",
                            "malformed", "close", "drop", "data"):
            return "ERR unknown kind " + words[1]
        with LOCK:
            WS["once"].setdefault(int(words[0]), []).append(
                (words[1], words[2] if len(words) > 2 else ""))
        return "OK"
    if cmd == "wstokenrest" and len(words) == 1:
        with LOCK:
            ACCOUNT["wstoken_rest"] = int(words[0])
        return "OK"
    if cmd == "wsstop" and words and words[0] in ("on", "off"):
        with LOCK:
            WS["stopped"] = words[0] == "on"
        return "OK"
    with LOCK:
        conns = list(WS_CONNS)
    if cmd == "wsc2c":
        push = {"cmd": 1536, "seq": 0,
                "data": {"type": 4, "src_dkw_uid": "rx-member", "confid": ROOM.get("confid", ""),
                         "data": arg}}
        for ch in conns:
            ch.send_text(compact(push))
        return "OK"
    if cmd == "wspush":
        json.loads(arg)
        for ch in conns:
            ch.send_text(arg)
        return "OK"
    if cmd == "wsclose" and len(words) == 1:
        for ch in conns:
            ch.close(int(words[0]))
        return "OK"
    if cmd == "wsdrop":
        for ch in conns:
            ch.drop()
        return "OK"
    return "ERR bad channel control"


PORT = [0]
DEVICE_UID = [""]
account_reset()


def main():
    parser = peerlib.arg_parser(__doc__)
    parser.add_argument("--demo", action="store_true", help="the demo company and receiver")
    parser.add_argument("--demo-corp", default="demo-corp")
    parser.add_argument("--demo-auth", default="demo-auth")
    parser.add_argument("--demo-code", default="864213")
    parser.add_argument("--demo-receiver", default="demo-tv")
    parser.add_argument("--demo-corpcode", default="7319")
    parser.add_argument("--app-channel", default="", metavar="HOST:PORT")
    parser.add_argument("--device-uid", default="", metavar="UID",
                        help="the dkw uid of every login that brings none (the engine's user id)")
    args = parser.parse_args()
    if args.device_uid and not args.device_uid.isdigit():
        parser.error("--device-uid takes a number")
    DEVICE_UID[0] = args.device_uid
    if args.demo:
        DEMO.update({"on": True, "corp": args.demo_corp, "auth": args.demo_auth,
                     "code": args.demo_code, "receiver": args.demo_receiver,
                     "app_channel": args.app_channel, "corpcode": args.demo_corpcode})
        account_reset()
    flow_reset()
    control = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    control.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    control.bind(("127.0.0.1", 0))
    control.listen(8)
    threading.Thread(target=serve_control, args=(control,), daemon=True).start()
    peerlib.log("CONTROL", control.getsockname()[1])
    peerlib.log("PUBKEY", base64.b64encode(PUBLIC_PEM).decode())
    for name in sorted(FLOW_KEYS):
        if name != "config_center":
            peerlib.log("FLOWKEY", name, base64.b64encode(_pem(FLOW_KEYS[name])).decode())
    peerlib.log("QRKEY", qr_auth.public_key_line())
    if DEMO["on"]:
        peerlib.log("DEMO", "corp", DEMO["corp"], "receiver", DEMO["receiver"], "code", DEMO["code"])
        peerlib.log("DEMO", "bind", "corpcode", DEMO["corpcode"], "code", DEMO["code"])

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
