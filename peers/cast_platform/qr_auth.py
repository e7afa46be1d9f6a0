"""The casting service's QR-code authorisation routes of the cast platform's test server.

"GET /gen_auth_code?type=1&ticket=T" issues an authorisation code; "GET /get_auth_result?
type=1&code=C&ticket=T" tells whether someone has authorised code C. The ticket is the Base64
text of the RSA (PKCS #1 v1.5, blocks of the key size) encryption of a JSON object, opened
with this module's own key, printed at start as "QRKEY <Base64 of the public key's PEM>".
The code request's ticket holds exactly "type" (1) and "random" (a text); the status
request's "type", "code" (the query's code) and "random". The query's values must be
percent-encoded (only unreserved characters and %XX escapes: a raw "+" would read as a space,
and a raw "/" or "=" is not what a client that encodes sends); anything else is a bad ticket
("TICKET-BAD <route> <reason>", HTTP 400). A good one prints "TICKET <route> <compact JSON>"
and "QRSEAL <route> <the first 24 characters of its Base64 text>", so that a test can look
for the ticket in the client's logs.

Answers: a code {"code": "qc-N", "expire_time": MS}, printed as "QRCODE <code>"; a status
{"retcode": 0} once the code was authorised, 30005 once it expired, else 30006 (not yet
authorised; also for a code never issued). The server's "once" actions (silent, drop,
malformed, body ...) apply to both routes as to any other. Controls:
  qrvalid MS      the "expire_time" of later codes (300000 at start)
  qrnext TEXT     the next code issued is TEXT
  qrauth          the last code issued is authorised
  qrexpire        every code issued so far has expired
"""

import base64
import json
import re
import threading
import urllib.parse

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

ROUTES = ("/gen_auth_code", "/get_auth_result")

KEY = rsa.generate_private_key(public_exponent=65537, key_size=1024)
_LOCK = threading.Lock()
_STATE = {}
_ENCODED = re.compile(r"^(?:[A-Za-z0-9._~-]|%[0-9A-Fa-f]{2})*$")


def reset():
    with _LOCK:
        _STATE.clear()
        _STATE.update({"codes": {}, "serial": 0, "valid": 300000, "next": None, "last": None})


reset()


def public_key_line():
    pem = KEY.public_key().public_bytes(serialization.Encoding.PEM,
                                        serialization.PublicFormat.SubjectPublicKeyInfo)
    return base64.b64encode(pem).decode()


def _query(target):
    """The query's values, each checked to be percent-encoded, then decoded."""
    _, _, query = target.partition("?")
    out = {}
    for piece in query.split("&") if query else []:
        name, sep, value = piece.partition("=")
        if not sep:
            raise ValueError("query piece without '=': %r" % piece)
        if not _ENCODED.match(value):
            raise ValueError("%s is not percent-encoded" % name)
        if name in out:
            raise ValueError("%s given twice" % name)
        out[name] = urllib.parse.unquote(value)
    return out


def _open(text):
    raw = base64.b64decode(text, validate=True)
    size = KEY.key_size // 8
    if not raw or len(raw) % size:
        raise ValueError("sealed length %d is not a multiple of %d" % (len(raw), size))
    plain = b"".join(KEY.decrypt(raw[i:i + size], padding.PKCS1v15())
                     for i in range(0, len(raw), size))
    doc = json.loads(plain.decode("utf-8"))
    if not isinstance(doc, dict):
        raise ValueError("inner not an object")
    return doc


def check(route, target, log):
    """(problem, opened ticket) of a request on one of ROUTES."""
    try:
        query = _query(target)
        want = {"type", "ticket"} | ({"code"} if route == "/get_auth_result" else set())
        if set(query) != want:
            return "query keys %s" % ",".join(sorted(query)), None
        if query["type"] != "1":
            return "query type %r" % query["type"], None
        inner = _open(query["ticket"])
        keys = {"type", "random"} | ({"code"} if route == "/get_auth_result" else set())
        if set(inner) != keys:
            return "ticket keys %s" % ",".join(sorted(inner)), None
        if inner["type"] != 1 or not isinstance(inner["random"], str) or not inner["random"]:
            return "ticket type or random", None
        if route == "/get_auth_result" and inner["code"] != query["code"]:
            return "ticket code differs from the query's", None
    except Exception as e:  # any failure to read or open is a bad ticket
        return "%s: %s" % (type(e).__name__, e), None
    log("QRSEAL", route, query["ticket"][:24])
    return None, inner


def answer(route, inner, log):
    with _LOCK:
        if route == "/gen_auth_code":
            _STATE["serial"] += 1
            code = _STATE["next"] or "qc-%d" % _STATE["serial"]
            _STATE["next"] = None
            _STATE["codes"][code] = "waiting"
            _STATE["last"] = code
            log("QRCODE", code)
            return {"code": code, "expire_time": _STATE["valid"]}
        state = _STATE["codes"].get(inner["code"])
        return {"retcode": 0 if state == "authorised" else 30005 if state == "expired" else 30006}


def control(words):
    cmd = words[0]
    with _LOCK:
        if cmd == "qrvalid" and len(words) == 2 and words[1].isdigit():
            _STATE["valid"] = int(words[1])
        elif cmd == "qrnext" and len(words) == 2:
            _STATE["next"] = words[1]
        elif cmd == "qrauth" and len(words) == 1 and _STATE["last"]:
            _STATE["codes"][_STATE["last"]] = "authorised"
        elif cmd == "qrexpire" and len(words) == 1:
            for code in _STATE["codes"]:
                _STATE["codes"][code] = "expired"
        else:
            return "ERR bad qr control"
    return "OK"
