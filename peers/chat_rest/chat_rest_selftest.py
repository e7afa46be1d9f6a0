#!/usr/bin/python3
"""Self-test of the REST test peer: starts it with fresh test certificates and
checks, with Python's own verified TLS client, what the chat client's tests rely
on: the navigation document, the envelope, the request lines with the decoded
session cookie, uploads and downloads, and each way of misbehaving."""

import base64
import hashlib
import http.client
import io
import json
import os
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
TESTCA = None


def session_cookie(user, key="rk", domain="zorvi.local"):
    """The cookies a client signed in as `user` sends: q_ckey's digest is made with its key."""
    t = str(int(time.time() * 1000))
    k = hashlib.md5((key + t).encode()).hexdigest()
    plain = "u=%s&d=%s&k=%s&t=%s&r=desk" % (user, domain, k, t)
    return "q_ckey=%s;p_user=%s" % (base64.urlsafe_b64encode(plain.encode()).decode(), user)


class Peer:
    def __init__(self, tmp, remote_key="rk", extra=(), record_cookies=True):
        out = subprocess.run([TESTCA, os.path.join(tmp, "certs")], check=True,
                             capture_output=True, text=True).stdout.split()
        self.ca, cert, key = out[0], out[1], out[2]
        self.control = os.path.join(tmp, "control.json")
        self.files = os.path.join(tmp, "files")
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(HERE, "chat_rest_server.py"), "--cert", cert,
             "--key", key, "--files", self.files, "--control", self.control,
             "--remote-key", remote_key] + (["--record-cookies"] if record_cookies else []) +
            list(extra), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.errors = []  # the lines of its error output, shown on ours as well
        self.lines = []
        self.cond = threading.Condition()
        first = self.proc.stdout.readline()
        assert first.startswith("PORT "), first
        self.port = int(first.split()[1])
        threading.Thread(target=self._drain, daemon=True).start()
        threading.Thread(target=self._drain_errors, daemon=True).start()

    def _drain(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()

    def _drain_errors(self):
        for line in self.proc.stderr:
            sys.stderr.write(line)
            with self.cond:
                self.errors.append(line.rstrip("\n"))
                self.cond.notify_all()

    def errors_with(self, text, timeout=5):
        """The lines of its error output holding `text`, once there is one (none after
        `timeout`)."""
        deadline = time.time() + timeout
        with self.cond:
            while True:
                found = [l for l in self.errors if text in l]
                if found or time.time() > deadline:
                    return found
                self.cond.wait(0.1)

    def requests(self, count, timeout=5):
        deadline = time.time() + timeout
        with self.cond:
            while True:
                reqs = [json.loads(l[8:]) for l in self.lines if l.startswith("REQUEST ")]
                if len(reqs) >= count or time.time() > deadline:
                    return reqs
                self.cond.wait(0.1)

    def lines_with(self, tag, count, timeout=5):
        deadline = time.time() + timeout
        with self.cond:
            while True:
                found = [json.loads(l[len(tag):]) for l in self.lines if l.startswith(tag)]
                if len(found) >= count or time.time() > deadline:
                    return found
                self.cond.wait(0.1)

    def set_control(self, doc):
        with open(self.control, "w", encoding="utf-8") as f:
            json.dump(doc, f)

    def conn(self, timeout=5):
        ctx = ssl.create_default_context(cafile=self.ca)
        return http.client.HTTPSConnection("127.0.0.1", self.port, context=ctx, timeout=timeout)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)
        self.proc.stdout.close()
        self.proc.stderr.close()


class PeerTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.peer = Peer(self.tmp.name)

    def tearDown(self):
        self.peer.stop()
        self.tmp.cleanup()

    def get(self, path, headers=None, method="GET", body=None):
        c = self.peer.conn()
        c.request(method, path, body=body, headers=headers or {})
        r = c.getresponse()
        data = r.read()
        c.close()
        return r.status, data

    def test_navigation_document_points_at_the_peer(self):
        status, body = self.get("/package/newapi/nck/nav.belmo?u=&d=&p=Mac&v=1")
        self.assertEqual(status, 200)
        doc = json.loads(body)
        base = doc["baseaddess"]
        self.assertEqual(base["httpurl"], "https://127.0.0.1:%d/package/newapi" % self.peer.port)
        self.assertIsInstance(base["port"], int)
        _, test_body = self.get("/newapi/nck/nav.belmo")
        self.assertEqual(json.loads(test_body)["baseaddess"]["domain"], "test.zorvi")

    def test_the_mobile_todo_addresses_are_pages_of_the_peer(self):
        status, body = self.get("/package/newapi/configuration/getClientconfigJsonNew.belmo",
                                method="POST", body="{}")
        self.assertEqual(status, 200)
        config = json.loads(body)["data"]
        base = "https://127.0.0.1:%d" % self.peer.port
        titles = {"mobileApproveListUrl": "流程/审批", "mobileTodoProjectUrl": "项目任务",
                  "notepadListUrl": "日常待办"}
        self.assertEqual(len({config[k] for k in titles}), 3)
        for key, title in titles.items():
            url = config[key]
            self.assertTrue(url.startswith(base + "/"), url)
            status, page = self.get(url[len(base):])
            self.assertEqual(status, 200, url)
            self.assertIn("<title>%s</title>" % title, page.decode("utf-8"))

    def test_request_line_decodes_the_session_cookie(self):
        t = "1700000000123"
        k = hashlib.md5(("rk" + t).encode()).hexdigest()
        plain = "u=alice&d=zorvi.local&k=%s&t=%s&r=desk" % (k, t)
        value = base64.urlsafe_b64encode(plain.encode()).decode()
        status, body = self.get("/echo?token=x", headers={"Cookie": "q_ckey=%s;p_user=alice" % value})
        self.assertEqual(status, 200)
        env = json.loads(body)
        self.assertEqual(set(env), {"ret", "errcode", "errmsg", "data"})
        rec = self.peer.requests(1)[0]
        self.assertEqual(rec["cookies"]["p_user"], "alice")
        self.assertEqual((rec["qckey"]["u"], rec["qckey"]["d"], rec["qckey"]["t"], rec["qckey"]["r"]),
                         ("alice", "zorvi.local", t, "desk"))
        self.assertTrue(rec["qckey"]["k_matches"])
        self.assertEqual(rec["query"]["token"], "x")

    def test_the_card_exchange_takes_the_token_from_the_header_only(self):
        path = "/package/newapi/nck/moka/exchangeTokenNew.belmo"
        card = "url=https%3A%2F%2Fops%2Fshowcardid%2FGetCardIDbyWorkID%2FWorkID%2FW7&source=qrcode"
        cases = [
            ("header", "?" + card, {"verifyToken": "vt-1"}, 200, "IC-W7",
             {"headerToken": "vt-1", "queryToken": None}),
            ("no token", "?" + card, {}, 200, "",
             {"headerToken": None, "queryToken": None}),
            ("query", "?" + card + "&token=vt-1", {}, 400, None,
             {"headerToken": None, "queryToken": "vt-1"}),
            ("both", "?" + card + "&token=vt-2", {"VERIFYTOKEN": "vt-1"}, 400, None,
             {"headerToken": "vt-1", "queryToken": "vt-2"}),
            ("no work id", "?url=x", {"verifyToken": "vt-1"}, 200, "",
             {"headerToken": "vt-1", "queryToken": None}),
        ]
        for n, (name, query, headers, status, icno, printed) in enumerate(cases, 1):
            with self.subTest(name):
                got, body = self.get(path + query, headers=headers)
                self.assertEqual(got, status)
                if icno is not None:
                    self.assertEqual(json.loads(body), {"ICNO": icno})
                self.assertEqual(self.peer.lines_with("CARD_EXCHANGE ", n)[n - 1], printed)

    def test_garbage_cookie_is_reported_not_fatal(self):
        self.get("/echo", headers={"Cookie": "q_ckey=%%%"})
        rec = self.peer.requests(1)[0]
        self.assertIn("error", rec["qckey"])
        status, _ = self.get("/echo")
        self.assertEqual(status, 200)

    def upload(self, payload):
        """Uploads `payload` as the client names it (its MD5 + ".png"): the status, the MD5
        and the address answered."""
        body = (b"--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n"
                b"Content-Type: image/png\r\n\r\n" + payload + b"\r\n--XyZ--\r\n")
        md5 = hashlib.md5(payload).hexdigest()
        status, resp = self.get("/file/v3/upload/img?name=%s.png&key=%s" % (md5, md5), method="POST",
                                body=body, headers={"Content-Type": "multipart/form-data; boundary=XyZ"})
        return status, md5, json.loads(resp)["data"] if status == 200 else None

    def test_upload_is_stored_and_downloadable(self):
        payload = b"\x89PNG\r\n\x1a\nfake image bytes"
        status, md5, url = self.upload(payload)
        self.assertEqual(status, 200)
        rec = self.peer.requests(1)[0]
        self.assertEqual(rec["multipart"]["files"][0]["md5"], md5)
        self.assertEqual(rec["multipart"]["files"][0]["filename"], "a.png")
        status, got = self.get(url.split(str(self.peer.port), 1)[1])
        self.assertEqual((status, got), (200, payload))
        status, _ = self.get("/files/missing.bin")
        self.assertEqual(status, 404)

    def test_perm_serves_the_default_group_picture_and_uploads_also_after_a_restart(self):
        # A new group's card names the file server's default picture, which no one uploads.
        default = "2227ff2e304cb44a1980e9c1a3d78164.png"
        with open(os.path.join(HERE, "perm", default), "rb") as f:
            picture = f.read()
        self.assertTrue(picture.startswith(b"\x89PNG"))
        payload = b"\x89PNG\r\n\x1a\nan uploaded group picture"
        status, md5, url = self.upload(payload)
        self.assertEqual(status, 200)
        cases = [
            ("default picture", "/file/v2/download/perm/" + default, (200, picture)),
            ("upload as answered", url.split(str(self.peer.port), 1)[1], (200, payload)),
            ("upload under perm", "/file/v2/download/perm/%s.png" % md5, (200, payload)),
            ("unknown under perm", "/file/v2/download/perm/%s.png" % ("0" * 32), (404, b"not found")),
            ("perm folder itself", "/file/v2/download/perm/", (404, b"not found")),
            ("not among the downloads", "/files/" + default, (404, b"not found")),
        ]
        for run in ("first run", "after a restart on the same folder"):
            if run != "first run":
                self.peer.stop()
                self.peer = Peer(self.tmp.name)
            for name, path, want in cases:
                with self.subTest(run=run, case=name):
                    self.assertEqual(self.get(path), want)

    def test_overrides(self):
        cases = [
            ({"status": 500, "text": "boom"}, (500, b"boom")),
            ({"json": {"ret": "yes"}}, (200, b'{"ret": "yes"}')),
        ]
        for spec, want in cases:
            with self.subTest(spec=spec):
                self.peer.set_control({"routes": {"/echo": spec}})
                self.assertEqual(self.get("/echo"), want)

    def test_card_lookup_answers_the_control_datas_cards_by_domain(self):
        self.peer.set_control({"data": {"cards": [
            {"domain": "zorvi.local", "username": "demo", "name": "Demo User", "mood": "m",
             "avatar": "demo.png"},
            {"domain": "zorvi.local", "username": "plain"},
            {"username": "no-domain"}, "not a card"]}})
        body = json.dumps([{"domain": "zorvi.local",
                            "users": [{"user": "demo"}, {"user": "plain"}, {"user": "nobody"}, 7]},
                           {"domain": "other.domain", "users": [{"user": "demo"}]}, "x"])
        status, data = self.get("/package/newapi/domain/get_vcard_info.belmo", method="POST",
                                body=body, headers={"Content-Type": "application/json"})
        self.assertEqual(status, 200)
        got = json.loads(data)["data"]
        self.assertEqual([d["domain"] for d in got], ["zorvi.local", "other.domain"])
        self.assertEqual([u["username"] for u in got[0]["users"]], ["demo", "plain"])
        self.assertEqual(got[1]["users"], [], "a card of another domain is not given")
        demo, plain = got[0]["users"]
        self.assertEqual((demo["nickname"], demo["mood"]), ("Demo User", "m"))
        self.assertTrue(demo["imageurl"].endswith("/files/demo.png"))
        self.assertEqual((plain["nickname"], plain["imageurl"]), ("plain", ""))
        for bad in ("not json", "null", json.dumps({"domain": "zorvi.local"})):
            status, data = self.get("/package/newapi/domain/get_vcard_info.belmo", method="POST",
                                    body=bad)
            self.assertEqual((status, json.loads(data)["data"]), (200, []), bad)

    def test_close_and_truncate_and_hang(self):
        self.peer.set_control({"routes": {"/echo": {"mode": "close"}}})
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            self.get("/echo")
        self.peer.set_control({"routes": {"/echo": {"mode": "truncate", "cut": 3}}})
        with self.assertRaises(http.client.IncompleteRead):
            self.get("/echo")
        self.peer.set_control({"routes": {"/echo": {"mode": "hang"}}})
        c = self.peer.conn(timeout=0.5)
        c.request("GET", "/echo")
        with self.assertRaises(socket.timeout):
            c.getresponse()
        c.close()

    def test_steps_send_the_whole_body_in_paced_pieces(self):
        payload = bytes(range(256)) * 8
        os.makedirs(os.path.join(self.peer.files, "download"), exist_ok=True)
        with open(os.path.join(self.peer.files, "download", "paced.bin"), "wb") as f:
            f.write(payload)
        self.peer.set_control({"routes": {"/files/paced.bin": {
            "mode": "steps", "steps": [10, 50, 50, 90], "pauseMs": 100}}})
        c = self.peer.conn()
        c.request("GET", "/files/paced.bin")
        r = c.getresponse()
        self.assertEqual(int(r.getheader("Content-Length")), len(payload))
        started = time.monotonic()
        got = b""
        while len(got) < len(payload):
            piece = r.read1(len(payload))
            if not piece:
                break
            got += piece
        c.close()
        self.assertEqual(got, payload)
        self.assertGreaterEqual(time.monotonic() - started, 0.3)  # three pauses at least

    def test_stalled_handshake(self):
        self.peer.set_control({"handshake": "stall"})
        c = self.peer.conn(timeout=0.5)
        with self.assertRaises(socket.timeout):
            c.request("GET", "/echo")
        c.close()

    def test_untrusted_client_view(self):
        # A client trusting another CA refuses the peer's certificate.
        other = os.path.join(self.tmp.name, "other")
        out = subprocess.run([TESTCA, other], check=True, capture_output=True, text=True).stdout.split()
        ctx = ssl.create_default_context(cafile=out[0])
        c = http.client.HTTPSConnection("127.0.0.1", self.peer.port, context=ctx, timeout=5)
        with self.assertRaises(ssl.SSLCertVerificationError):
            c.request("GET", "/echo")
        c.close()


class HeavyPeerTest(unittest.TestCase):
    """The heavy user's data (--heavy SCALE) as a synchronisation pages through it."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.peer = Peer(self.tmp.name, extra=["--heavy", "0.01"])

    def tearDown(self):
        self.peer.stop()
        self.tmp.cleanup()

    def post(self, path, body):
        c = self.peer.conn()
        c.request("POST", path, body=body if isinstance(body, str) else json.dumps(body))
        r = c.getresponse()
        data = r.read()
        c.close()
        self.assertEqual(r.status, 200, path)
        env = json.loads(data)
        self.assertTrue(env["ret"], path)
        return env["data"]

    def page_all(self, path, num):
        """Every message from time 0 on, page by page as the client asks for them."""
        out, at = [], 0
        while True:
            page = self.post(path, {"time": str(at), "num": str(num)})
            out += page
            if len(page) < num:
                return out
            at = page[-1]["t"]

    def test_history_pages_cover_every_new_message_once_in_order(self):
        single = self.page_all("/zvapi/gethistory.belmo", 7)
        group = self.page_all("/zvapi/getmuchistory.belmo", 7)
        # 10,000 new messages at scale 1, 100 at 0.01, over both kinds of conversation.
        self.assertEqual(len(single) + len(group), 100)
        for msgs in (single, group):
            ts = [m["t"] for m in msgs]
            self.assertEqual(ts, sorted(set(ts)))
        self.assertTrue(single and group)
        # The peers are the heavy user's single chats, the groups g0000..g0005.
        for m in single:
            self.assertIn("heavy", (m["from"], m["to"]))
        self.assertTrue({m["muc"] for m in group} <= {"g%04d" % j for j in range(6)})
        # Asked from the newest one on, nothing is waiting.
        self.assertEqual(self.post("/zvapi/gethistory.belmo", {"time": single[-1]["t"], "num": 50}), [])

    def test_incremental_calls_answer_only_what_is_newer(self):
        cases = [
            ("/package/newapi/update/getUpdateUsers.belmo", {"version": 0},
             lambda d: (len(d["update"]), d["version"]), (1000, 1)),
            ("/package/newapi/update/getUpdateUsers.belmo", {"version": 1},
             lambda d: (len(d["update"]), d["version"]), (0, 1)),
            ("/package/newapi/configuration/getincreclientconfig.belmo", {"version": 0},
             lambda d: [k["key"] for k in d["clientConfigInfos"]],
             ["kStickJidDic", "kNoticeStickJidDic", "kStarContact"]),
            ("/package/newapi/configuration/getincreclientconfig.belmo", {"version": "1"},
             lambda d: d["clientConfigInfos"], []),
            ("/package/newapi/muc/get_increment_mucs.belmo", {"u": "heavy", "d": "zorvi.bench", "t": 0},
             lambda d: [g["M"] for g in d], ["g%04d" % j for j in range(6)]),
            ("/package/newapi/muc/get_user_increment_muc_vcard.belmo",
             {"userid": "heavy", "lastupdtime": 9e15}, lambda d: d, []),
        ]
        for path, body, pick, want in cases:
            with self.subTest(path=path, body=body):
                self.assertEqual(pick(self.post(path, body)), want)
        users = self.post("/package/newapi/update/getUpdateUsers.belmo", {"version": 0})["update"]
        self.assertEqual(users[0]["U"], "u000000")
        self.assertEqual(users[-1]["U"], "u000999")

    def test_own_card_and_unknown_users(self):
        got = self.post("/package/newapi/domain/get_vcard_info.belmo",
                        [{"domain": "zorvi.bench", "users": [{"user": "heavy"}, {"user": "u000003"},
                                                             {"user": "u999999"}, {"user": "x"}, 7]}])
        self.assertEqual([u["username"] for u in got[0]["users"]], ["heavy", "u000003"])
        self.assertTrue(got[0]["users"][0]["imageurl"])

    def test_malformed_requests_get_empty_answers(self):
        bodies = ["not json", "[1,2]", json.dumps({"time": "abc", "num": "x"}), "", "null",
                  json.dumps({"time": None, "version": {"a": 1}, "t": [], "lastupdtime": "?"})]
        for path in ("/zvapi/gethistory.belmo", "/zvapi/getmuchistory.belmo",
                     "/zvapi/getreadflag.belmo", "/zvapi/get_muc_readmark1.belmo",
                     "/package/newapi/configuration/getincreclientconfig.belmo",
                     "/package/newapi/update/getUpdateUsers.belmo",
                     "/package/newapi/domain/get_vcard_info.belmo",
                     "/package/newapi/muc/get_increment_mucs.belmo"):
            for body in bodies:
                with self.subTest(path=path, body=body):
                    self.post(path, body)

    def test_every_answer_reports_its_serving_time(self):
        self.post("/zvapi/getreadflag.belmo", {"time": 0})
        self.post("/package/newapi/nck/preCheck.belmo", {})
        served = self.peer.lines_with("SERVED ", 2)
        self.assertEqual([s["path"] for s in served],
                         ["/zvapi/getreadflag.belmo", "/package/newapi/nck/preCheck.belmo"])
        for s in served:
            self.assertGreaterEqual(s["ms"], 0)

    def test_demo_pictures_are_written_as_the_client_writes_them(self):
        sys.path.insert(0, os.path.join(HERE, "..", "demo"))
        import demo_routes
        demo = demo_routes.Demo(os.path.join(HERE, "..", "demo", "demo_data.json"),
                                os.path.join(self.tmp.name, "files"))
        pictures = []
        for conv in demo.data["conversations"]:
            for _, text in conv["messages"]:
                if isinstance(text, dict) and "image" in text:
                    pictures.append(demo._body(text, "https://127.0.0.1:1")[1])
        self.assertGreaterEqual(len(pictures), 3)
        for markup in pictures:
            self.assertRegex(markup, r'^\[obj type="image" value="[^"]+" width=\d+ height=\d+\]$')

    def test_demo_media_in_two_conversations_with_their_files_served(self):
        """Pictures, a file and a link in a single chat and in a group, as the
        history pages carry them; the pictures and the file lie in the served
        folder (the file with its digest), the link opens a page."""
        sys.path.insert(0, os.path.join(HERE, "..", "demo"))
        import demo_routes
        files = os.path.join(self.tmp.name, "files")
        demo = demo_routes.Demo(os.path.join(HERE, "..", "demo", "demo_data.json"), files)
        base = "https://127.0.0.1:1"
        kinds = {}
        for m in demo.single_history(0, 1000, base):
            peer = m["to"] if m["from"] == "demo" else m["from"]
            kinds.setdefault(peer + "@" + demo.domain, []).append(m["body"])
        for m in demo.group_history(0, 1000, base):
            kinds.setdefault(m["muc"] + "@conference." + demo.domain, []).append(m["body"])
        with_media = []
        for conv, bodies in sorted(kinds.items()):
            pictures = [b for b in bodies if b["msgType"] == "3"]
            shared = [json.loads(b["extendInfo"]) for b in bodies if b["msgType"] == "5"]
            links = [b for b in bodies if 'type="url"' in b["content"]]
            if not (pictures and shared and links):
                continue
            with_media.append(conv)
            for b in pictures:
                name = re.search(r'value="([^"]+)"', b["content"]).group(1).rsplit("/", 1)[1]
                with open(os.path.join(files, "download", name), "rb") as f:
                    self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n", name)
            for ext in shared:
                self.assertTrue(ext["HttpUrl"].startswith(base + "/files/"))
                with open(os.path.join(files, "download", ext["FileName"]), "rb") as f:
                    self.assertEqual(hashlib.md5(f.read()).hexdigest(), ext["FILEMD5"])
            for b in links:
                path = re.search(r'type="url" value="([^"]+)"', b["content"]).group(1)[len(base):]
                page = demo.route(path, {}, base, None, None)
                self.assertEqual((page[0], page[2]), (200, "text/html; charset=utf-8"), path)
        self.assertEqual(with_media, ["design-review@conference.zorvi.local",
                                      "lin.xiaoyu@zorvi.local"])

    def test_demo_workbench_groups_keep_the_saved_common_entries(self):
        sys.path.insert(0, os.path.join(HERE, "..", "demo"))
        import demo_routes
        demo = demo_routes.Demo(os.path.join(HERE, "..", "demo", "demo_data.json"),
                                os.path.join(self.tmp.name, "files"))
        base = "https://127.0.0.1:1"

        def env(data=None, ret=True, errcode=0, errmsg=""):
            return {"ret": ret, "errcode": errcode, "errmsg": errmsg, "data": data}

        def call(path, body):
            answer = demo.route(path, {"body": json.dumps(body)}, base, env,
                                lambda o: (200, json.dumps(o, ensure_ascii=False), "j"))
            return None if answer is None else json.loads(answer[1])

        configs = "/package/newapi/workplatform/workbench/get_configs.belmo"
        groups = call(configs, {})["data"]
        self.assertEqual(groups[0]["categorySort"], 1)
        self.assertTrue(all(g["categorySort"] != 1 for g in groups[1:]))
        entries = [e for g in groups[1:] for e in g["children"]]
        self.assertTrue(all(e["showIcon"].startswith(base + "/files/wb2_") for e in entries))
        with_badge = [e for e in entries if e["redDotUrl"]]
        self.assertTrue(with_badge and len(with_badge) < len(entries))
        counts = [call(e["redDotUrl"][len(base):], {})["data"]["count"] for e in with_badge]
        self.assertIn(128, counts)
        self.assertIsNone(call("/badge/count", {}), "the fixed badge stays the REST peer's")
        save = "/package/newapi/workplatform/workbench/change_favourite_config.belmo"
        chosen = [entries[-1]["id"], entries[0]["id"]]
        self.assertTrue(call(save, {"username": "demo", "workbenchEntryIds": chosen})["ret"])
        self.assertEqual([e["id"] for e in call(configs, {})["data"][0]["children"]], chosen)
        for bad in ("1,2", [True], None):
            self.assertFalse(call(save, {"workbenchEntryIds": bad})["ret"])
        self.assertEqual([e["id"] for e in call(configs, {})["data"][0]["children"]], chosen)

    def test_demo_me_entries_show_icons_the_demo_serves(self):
        sys.path.insert(0, os.path.join(HERE, "..", "demo"))
        import demo_routes
        files = os.path.join(self.tmp.name, "files")
        demo = demo_routes.Demo(os.path.join(HERE, "..", "demo", "demo_data.json"), files)
        base = "https://127.0.0.1:1"
        env = lambda data=None, ret=True, errcode=0, errmsg="": {"ret": ret, "data": data}
        answer = demo.route("/package/newapi/workplatform/mine/get_configs.belmo",
                            {"body": "{}"}, base, env, lambda o: (200, json.dumps(o), "j"))
        entries = json.loads(answer[1])["data"]
        self.assertEqual([e["sortNum"] for e in entries], list(range(1, len(entries) + 1)))
        self.assertGreaterEqual(len(entries), 2)
        for e in entries:
            self.assertTrue(e["status"] and e["entranceName"])
            self.assertTrue(e["linkUrl"].startswith(base + "/apps/"), e["linkUrl"])
            icon = e["showIcon"]
            self.assertTrue(icon.startswith(base + "/files/"), icon)
            with open(os.path.join(files, "download", icon[len(base + "/files/"):]), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n", icon)

    def test_demo_configuration_names_the_mobile_todo_pages(self):
        sys.path.insert(0, os.path.join(HERE, "..", "demo"))
        import demo_routes
        import web_pages
        demo = demo_routes.Demo(os.path.join(HERE, "..", "demo", "demo_data.json"),
                                os.path.join(self.tmp.name, "files"))
        base = "https://127.0.0.1:1"

        def env(data=None, ret=True, errcode=0, errmsg=""):
            return {"ret": ret, "errcode": errcode, "errmsg": errmsg, "data": data}

        answer = demo.route("/package/newapi/configuration/getClientconfigJsonNew.belmo",
                            {"body": "{}"}, base, env,
                            lambda o: (200, json.dumps(o, ensure_ascii=False), "j"))
        config = json.loads(answer[1])["data"]
        keys = ("mobileApproveListUrl", "mobileTodoProjectUrl", "notepadListUrl")
        paths = [config[k][len(base):] for k in keys if config.get(k, "").startswith(base + "/")]
        self.assertEqual(len(set(paths)), 3, config)
        for path in paths:
            # The demo leaves these pages to the REST peer, which serves them.
            self.assertIsNone(demo.route(path, {"body": ""}, base, env, lambda o: o), path)
            self.assertIn(path, web_pages.PAGES)

    def test_full_scale_counts(self):
        sys.path.insert(0, os.path.join(HERE, "..", "demo"))
        import heavy_routes
        h = heavy_routes.Heavy(1.0, now_ms=1765000000000)
        self.assertEqual((h.sessions, h.group_count, h.users, h.offline, len(h.singles)),
                         (3000, 600, 100000, 10000, 2400))
        self.assertEqual(len(h.single) + len(h.group), 10000)
        with self.assertRaises(ValueError):
            heavy_routes.Heavy(0)


class DemoPeerTest(unittest.TestCase):
    """The demo peer (--demo) keeps what the client sends."""

    DEMO = os.path.join(HERE, "..", "demo", "demo_data.json")

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.peer = Peer(self.tmp.name, extra=["--demo", self.DEMO])

    def tearDown(self):
        self.peer.stop()
        self.tmp.cleanup()

    def call(self, path, body, cookie=None, user="demo"):
        c = self.peer.conn()
        c.request("POST", path + "?u=%s&d=zorvi.local&p=Mac&v=1" % user,
                  body=(body if isinstance(body, str) else json.dumps(body, ensure_ascii=False)).encode(),
                  headers={"Cookie": session_cookie("demo") if cookie is None else cookie})
        r = c.getresponse()
        data = r.read()
        c.close()
        self.assertEqual(r.status, 200, path)
        return json.loads(data)

    def favourites(self, body=None):
        env = self.call("/package/newapi/favourite/get.belmo", body or {})
        self.assertTrue(env["ret"])
        return [(f["id"], json.loads(f["message"])) for f in env["data"]]

    def test_favourites_are_kept_listed_by_type_and_page_and_removed(self):
        seeded = self.favourites()
        self.assertEqual(len(seeded), 8)
        kept = {"id": 0, "type": 1, "msgid": "m-kept", "xmppid": "chen.hao@zorvi.local",
                "mFrom": "chen.hao@zorvi.local", "name": "陈浩", "content": "下午三点评审",
                "extendInfo": None}
        before = int(time.time() * 1000)
        env = self.call("/package/newapi/favourite/new.belmo",
                        {"msgId": "m-kept", "message": json.dumps(kept, ensure_ascii=False)})
        self.assertTrue(env["ret"])
        first = self.call("/package/newapi/favourite/get.belmo", {})["data"][0]
        message = json.loads(first["message"])
        self.assertEqual((first["id"], message["msgid"], message["content"]), (9, "m-kept", "下午三点评审"))
        self.assertEqual(message["id"], 9)
        self.assertGreaterEqual(message["collectionDate"], before)
        self.assertTrue(first["updateTime"].startswith(time.strftime("%Y-", time.gmtime())))
        # Kept again: still one, on top.
        self.call("/package/newapi/favourite/new.belmo",
                  {"msgId": "m-kept", "message": json.dumps(kept, ensure_ascii=False)})
        listed = self.favourites()
        self.assertEqual([m["msgid"] for _, m in listed].count("m-kept"), 1)
        self.assertEqual(listed[0][1]["msgid"], "m-kept")
        self.assertEqual(len(listed), 9)
        # By type, and the page after a given id.
        self.assertEqual({m["type"] for _, m in self.favourites({"type": 5})}, {5})
        self.assertEqual(self.favourites({"id": str(listed[3][0])}), listed[4:])
        self.assertEqual(self.favourites({"id": "12345"}), [])
        # What the peer cannot read is refused and changes nothing.
        for path, body in (("new", "not json"), ("new", {"msgId": "x"}),
                           ("new", {"msgId": "x", "message": "[1]"}), ("new", [1]),
                           ("delete", {"ids": [1]}), ("delete", ["1"]), ("delete", "null")):
            with self.subTest(path=path, body=body):
                env = self.call("/package/newapi/favourite/%s.belmo" % path, body)
                self.assertFalse(env["ret"])
        self.assertEqual(self.favourites(), listed)
        # The peer started again (the client's restart sees the same): still kept.
        self.peer.stop()
        self.peer = Peer(self.tmp.name, extra=["--demo", self.DEMO])
        self.assertEqual(self.favourites(), listed)
        env = self.call("/package/newapi/favourite/delete.belmo", [listed[0][0], listed[8][0]])
        self.assertTrue(env["ret"])
        self.assertEqual(self.favourites(), listed[1:8])

    def test_the_feedback_mail_is_accepted_and_logged(self):
        mail = {"body": "界面卡住了   日志地址:https://127.0.0.1/file/v2/download/log.zip",
                "subject": "demo@zorvi.local/pc", "plat": "Mac", "version": "1.0"}
        env = self.call("/package/newapi/nck/sendmail.belmo", mail)
        self.assertTrue(env["ret"])
        logged = self.peer.lines_with("MAIL ", 1)
        self.assertEqual(logged, [{k: mail[k] for k in ("body", "subject", "plat", "version")}])
        for body in ("not json", [mail], {"subject": "s"}, {"body": ""}, {"body": 3}):
            with self.subTest(body=body):
                self.assertFalse(self.call("/package/newapi/nck/sendmail.belmo", body)["ret"])
        self.assertEqual(len(self.peer.lines_with("MAIL ", 2, timeout=0.5)), 1)

    def test_a_new_group_has_no_history_and_counts_from_its_creation(self):
        pulls = ("/zvapi/getmucmsgs.belmo", "/package/newapi/history/getmucmsgs.belmo")
        for path in pulls:
            page = self.call(path, {"muc": "design-review", "direction": "0", "time": "0",
                                    "domain": "zorvi.local", "num": "20"})["data"]
            self.assertTrue(page, path)
            self.assertEqual({m["muc"] for m in page}, {"design-review"})
            stamps = [m["t"] for m in page]
            self.assertEqual(stamps, sorted(stamps, reverse=True))
            older = self.call(path, {"muc": "design-review", "time": str(int(stamps[0])),
                                     "num": "20"})["data"]
            self.assertEqual([m["t"] for m in older], stamps[1:])
        created = int(time.time() * 1000)
        self.call("/package/newapi/muc/set_muc_vcard.belmo",
                  [{"muc_name": "fresh1@conference.zorvi.local", "nick": "新项目组", "title": "",
                    "desc": ""}])
        for path in pulls:
            env = self.call(path, {"muc": "fresh1", "direction": "0", "time": "0", "num": "20"})
            self.assertEqual((env["ret"], env["data"]), (True, []), path)
        groups = {g["mucName"]: g["time"] for g in
                  self.call("/package/newapi/mucmanage/search.belmo", {"showName": ""})["data"]}
        new = groups.pop("fresh1@conference.zorvi.local")
        self.assertGreaterEqual(new, created)
        self.assertTrue(groups and all(t < new for t in groups.values()), groups)
        # A single chat's pull-down: that conversation's messages only.
        page = self.call("/zvapi/getmsgs.belmo", {"from": "demo", "to": "lin.xiaoyu", "time": "0",
                                                  "num": "20"})["data"]
        self.assertTrue(page)
        self.assertTrue(all("lin.xiaoyu" in (m["from"], m["to"]) for m in page))
        self.assertEqual(self.call("/zvapi/getmsgs.belmo", {"to": "nobody", "time": "0"})["data"], [])

    def test_the_demo_pages_and_the_rail_count_share_one_to_do_list(self):
        def get(path):
            c = self.peer.conn()
            c.request("GET", path)
            r = c.getresponse()
            data = r.read().decode("utf-8")
            c.close()
            return r.status, data
        counts = lambda: self.call("/package/newapi/workplatform/daily_todo/all_num/get.belmo", {})["data"]
        self.assertEqual(counts(), {"all": 5, "approval": 1, "project": 1, "daily": 3})
        for path, title in (("/todo", "待办"), ("/todo/create", "新建待办"), ("/calendar", "日历"),
                            ("/plugin/board?group=aurora", "任务看板"), ("/plugin/vote?group=aurora", "发起投票")):
            with self.subTest(path=path):
                status, page = get(path)
                self.assertEqual(status, 200)
                self.assertIn("<title>%s</title>" % title, page)
                self.assertNotIn("waiting for the client", page)
        self.assertIn("<title>群插件 board</title>", get("/plugin/board?group=nosuch")[1])
        status, listed = get("/todo/api/items")
        self.assertEqual(json.loads(listed)["open"], 5)
        added = self.call("/todo/api/items", {"title": "准备演示", "kind": "project", "due": "明天",
                                              "msgid": "m1"})
        self.assertEqual(added["open"], 6)
        self.assertEqual(counts(), {"all": 6, "approval": 1, "project": 2, "daily": 3})
        self.assertEqual(self.call("/todo/api/done", {"id": added["id"]})["open"], 5)
        items = json.loads(get("/todo/api/items")[1])["items"]
        self.assertEqual([t["title"] for t in items if t["done"]], ["准备演示"])
        for path, body in (("/todo/api/items", {"title": " "}), ("/todo/api/items", "[]"),
                           ("/plugin/api/vote?group=aurora", {"option": 7}),
                           ("/plugin/api/vote?group=aurora", {"option": True})):
            with self.subTest(path=path, body=body):
                c = self.peer.conn()
                c.request("POST", path, body=json.dumps(body) if not isinstance(body, str) else body)
                self.assertEqual(c.getresponse().status, 400)
                c.close()
        self.assertEqual(counts()["all"], 5)
        # The vote: the user's choice counts once, and may change.
        first = self.call("/plugin/api/vote?group=aurora&u=demo", {"option": 1})
        self.assertEqual((first["mine"], first["counts"]), (1, [1, 2, 2]))
        again = self.call("/plugin/api/vote?group=aurora&u=demo", {"option": 0})
        self.assertEqual(again["counts"], [2, 1, 2])
        # The calendar: the two entries the home announces start within minutes, as its times say.
        now = time.time() * 1000
        entries = json.loads(get("/calendar/api/entries")[1])["entries"]
        soon = [e["title"] for e in entries if 0 < e["start"] - now <= 15 * 60000]
        self.assertEqual(len(soon), 2)
        times = self.call("/package/newapi/calendar/get_calendar_eventings.belmo", {})["data"]
        self.assertEqual(len(times), len(entries))
        self.assertEqual(sum(1 for t in times if 0 < int(t) - now <= 15 * 60000), 2)

    def test_the_kept_stickers_are_in_the_user_configuration_with_their_pictures_served(self):
        infos = {c["key"]: c["infos"] for c in self.call(
            "/package/newapi/configuration/getincreclientconfig.belmo", {"version": 0})["data"]["clientConfigInfos"]}
        kept = infos["kCollectionCacheKey"]
        self.assertGreaterEqual(len(kept), 3)
        for entry in kept:
            with self.subTest(entry=entry):
                self.assertEqual(entry["configinfo"], "/files/%s.png" % entry["subkey"])
                c = self.peer.conn()
                c.request("GET", entry["configinfo"])
                r = c.getresponse()
                self.assertEqual((r.status, r.read()[:8]), (200, b"\x89PNG\r\n\x1a\n"))
                c.close()

    def test_the_sticker_packs_hold_the_drawn_pictures_of_their_names(self):
        def get(path):
            c = self.peer.conn()
            c.request("GET", path)
            r = c.getresponse()
            data = r.read()
            c.close()
            self.assertEqual(r.status, 200, path)
            return data
        drawn = os.path.join(HERE, "..", "demo", "pictures", "stickers")
        packs = json.loads(get("/file/v1/emo/d/e/config"))
        self.assertEqual([(p["pkgid"], p["name"]) for p in packs], [("demo_cats", "猫咪"), ("demo_dogs", "狗狗")])
        seen = set()
        for pack in packs:
            with self.subTest(pack=pack["pkgid"]):
                pkgid = pack["pkgid"]
                archive = get(urllib.parse.urlparse(pack["file"]).path)
                self.assertEqual(hashlib.md5(archive).hexdigest(), pack["md5"])
                with zipfile.ZipFile(io.BytesIO(archive)) as z:
                    xml = z.read("%s/%s.xml" % (pkgid, pkgid)).decode()
                    names = re.findall(r'<FILE_ORG>([^<]+)</FILE_ORG>', xml)
                    self.assertEqual(len(names), 4)
                    for name in names:
                        picture = z.read("%s/%s" % (pkgid, name))
                        with open(os.path.join(drawn, pkgid, name), "rb") as f:
                            self.assertEqual(picture, f.read(), name)
                        seen.add(picture)
                self.assertEqual(get(urllib.parse.urlparse(pack["thumb"]).path),
                                 open(os.path.join(drawn, pkgid + "_thumb.png"), "rb").read())
        # Eight pictures, no two alike.
        self.assertEqual(len(seen), 8)

    def test_a_demo_started_again_on_its_folder_keeps_what_the_user_changed(self):
        todo = self.call("/todo/api/items", {"title": "准备演示", "kind": "project", "due": "明天"})
        self.call("/todo/api/done", {"id": 1})
        c = self.peer.conn()
        c.request("POST", "/plugin/api/vote?group=aurora&u=demo", body=json.dumps({"option": 2}))
        self.assertEqual(c.getresponse().status, 200)
        c.close()
        self.call("/package/newapi/muc/set_muc_vcard.belmo",
                  [{"muc_name": "fresh1@conference.zorvi.local", "nick": "新项目组", "title": "",
                    "desc": "一起做新项目"}])
        entries = self.call("/package/newapi/workplatform/workbench/get_configs.belmo", {})["data"]
        ids = [e["id"] for e in entries[1]["children"]][:2]
        self.call("/package/newapi/workplatform/workbench/change_favourite_config.belmo",
                  {"workbenchEntryIds": ids})
        mail = {"body": "收不到通知   日志地址:https://127.0.0.1/file/v2/download/log.zip",
                "subject": "demo@zorvi.local", "plat": "Mac", "version": "1.0"}
        self.call("/package/newapi/nck/sendmail.belmo", mail)

        def got(path):
            c = self.peer.conn()
            c.request("GET", path)
            doc = json.loads(c.getresponse().read())
            c.close()
            return doc

        def seen():
            items = got("/todo/api/items")
            groups = {g["mucName"]: g["content"] for g in
                      self.call("/package/newapi/mucmanage/search.belmo", {"showName": ""})["data"]}
            vote = got("/plugin/api/vote?group=aurora&u=demo")
            common = self.call("/package/newapi/workplatform/workbench/get_configs.belmo", {})["data"][0]
            return (items["open"], sorted(t["title"] for t in items["items"] if t["done"]),
                    groups.get("fresh1@conference.zorvi.local"), vote.get("mine"),
                    [e["id"] for e in common["children"]])
        before = seen()
        self.assertEqual(before[0], 5)
        self.assertEqual(before[2:], ("一起做新项目", 2, ids))
        self.peer.stop()
        self.peer = Peer(self.tmp.name, extra=["--demo", self.DEMO])
        self.assertEqual(seen(), before)
        # A to-do added now takes the next number, not one of the kept ones.
        self.assertGreater(self.call("/todo/api/items", {"title": "又一项"})["open"], before[0])
        with open(os.path.join(self.peer.files, "mails.jsonl"), encoding="utf-8") as f:
            kept = [json.loads(line) for line in f]
        self.assertEqual([m["body"] for m in kept], [mail["body"]])
        self.assertEqual(os.stat(os.path.join(self.peer.files, "demo_state.json")).st_mode & 0o777, 0o600)
        self.assertNotIn(todo["id"], (None, 0))
        # A kept state that cannot be read counts as none: the data set's again.
        self.peer.stop()
        with open(os.path.join(self.peer.files, "demo_state.json"), "w", encoding="utf-8") as f:
            f.write("{half")
        self.peer = Peer(self.tmp.name, extra=["--demo", self.DEMO])
        self.assertEqual(seen()[0:2], (5, []))

    def test_the_signature_and_the_data_sets_history_stay_as_they_were_at_the_next_start(self):
        def cards():
            reply = self.call("/package/newapi/domain/get_vcard_info.belmo",
                              [{"domain": "zorvi.local", "users": [{"user": "demo", "version": "0"},
                                                                   {"user": "chen.hao", "version": "0"}]}])
            return {u["username"]: u["mood"] for u in reply["data"][0]["users"]}

        def history():
            # Pictures are served from the peer's own address, which a restart changes.
            text = json.dumps((self.call("/zvapi/gethistory.belmo", {"time": 0, "num": 1000})["data"],
                               self.call("/zvapi/getmuchistory.belmo", {"time": 0, "num": 1000})["data"],
                               self.call("/zvapi/get_muc_readmark1.belmo", {"time": 0})["data"]),
                              ensure_ascii=False)
            return json.loads(text.replace("127.0.0.1:%d" % self.peer.port, "PEER"))
        self.assertEqual(cards(), {"demo": "", "chen.hao": ""})
        changed = self.call("/package/newapi/profile/set_profile.belmo",
                            [{"user": "demo", "mood": "今天在家办公", "domain": "zorvi.local"}])
        self.assertEqual([c["mood"] for c in changed["data"]], ["今天在家办公"])
        self.assertEqual(cards(), {"demo": "今天在家办公", "chen.hao": ""})
        before = history()
        self.assertTrue(all(before))
        self.peer.stop()
        self.peer = Peer(self.tmp.name, extra=["--demo", self.DEMO])
        self.assertEqual(cards(), {"demo": "今天在家办公", "chen.hao": ""})
        # The same messages at the same times, and read marks that cover what they covered.
        self.assertEqual(history(), before)

    def test_a_signature_is_kept_only_for_the_sessions_own_user_and_within_a_line(self):
        profile = "/package/newapi/profile/set_profile.belmo"

        def cards():
            reply = self.call("/package/newapi/domain/get_vcard_info.belmo",
                              [{"domain": "zorvi.local", "users": [{"user": "demo"}, {"user": "chen.hao"}]}])
            return {u["username"]: u["mood"] for u in reply["data"][0]["users"]}

        def change(user, mood):
            return [{"user": user, "mood": mood, "domain": "zorvi.local"}]

        long_line = "x" * 7340032
        cases = [
            # (what, body, cookie, query user, error code)
            ("another's, from the demo's session", change("chen.hao", "pwned"), None, "demo", 403),
            ("another's, his name in the query and p_user only", change("chen.hao", "pwned"),
             "p_user=chen.hao", "chen.hao", 401),
            ("another's, a q_ckey made up without his key", change("chen.hao", "pwned"),
             session_cookie("chen.hao", key="guessed"), "chen.hao", 401),
            ("the own one among another's", change("demo", "mine") + change("chen.hao", "pwned"),
             None, "demo", 403),
            ("the own one, seven million characters", change("demo", long_line), None, "demo", 400),
        ]
        for what, body, cookie, user, code in cases:
            with self.subTest(what):
                env = self.call(profile, body, cookie=cookie, user=user)
                self.assertEqual((env["ret"], env["errcode"]), (False, code), env["errmsg"])
                self.assertEqual(cards(), {"demo": "", "chen.hao": ""})
        state = os.path.join(self.peer.files, "demo_state.json")
        self.assertLess(os.path.getsize(state) if os.path.exists(state) else 0, 100000)
        # The own signature of the session's user, at the longest a profile keeps.
        line = "签" * 1000
        self.assertTrue(self.call(profile, change("demo", line))["ret"])
        self.assertEqual(cards(), {"demo": line, "chen.hao": ""})

    def test_the_session_is_the_one_the_im_peer_issued_the_key_for(self):
        self.peer.stop()
        register = os.path.join(self.tmp.name, "sessions.json")
        with open(register, "w", encoding="utf-8") as f:
            json.dump({"sessions": {"demo@zorvi.local": [{"key": "key-old", "since": 0},
                                                         {"key": "key-now", "since": 0}]}}, f)
        self.peer = Peer(self.tmp.name, remote_key="",
                         extra=["--demo", self.DEMO, "--sessions-file", register])
        profile = "/package/newapi/profile/set_profile.belmo"
        body = [{"user": "demo", "mood": "在开会", "domain": "zorvi.local"}]
        for key, kept in (("rk", False), ("key-other", False), ("key-now", True), ("key-old", True)):
            with self.subTest(key):
                env = self.call(profile, body, cookie=session_cookie("demo", key=key))
                self.assertEqual(env["ret"], kept, env["errmsg"])
        # A register that cannot be read holds no session.
        with open(register, "w", encoding="utf-8") as f:
            f.write("{half")
        env = self.call(profile, body, cookie=session_cookie("demo", key="key-now"))
        self.assertEqual((env["ret"], env["errcode"]), (False, 401))

    def test_every_picture_the_demo_hands_out_is_served(self):
        self.call("/package/newapi/muc/set_muc_vcard.belmo",
                  [{"muc_name": "fresh2@conference.zorvi.local", "nick": "新群", "title": "", "desc": ""}])
        cards = self.call("/package/newapi/domain/get_vcard_info.belmo",
                          [{"domain": "zorvi.local", "users": [{"user": "chen.hao"}, {"user": "demo"}]}])["data"]
        mucs = self.call("/package/newapi/muc/get_muc_vcard.belmo",
                         [{"domain": "zorvi.local", "mucs": [{"muc_name": "fresh2@conference.zorvi.local"},
                                                             {"muc_name": "aurora@conference.zorvi.local"}]}])["data"]
        pictures = [u["imageurl"] for d in cards for u in d["users"]] + \
            [m["MP"] for d in mucs for m in d["mucs"]]
        self.assertEqual(len(pictures), 4)
        for address in pictures:
            with self.subTest(address=address):
                c = self.peer.conn()
                c.request("GET", urllib.parse.urlparse(address).path)
                r = c.getresponse()
                self.assertEqual((r.status, r.read()[:8]), (200, b"\x89PNG\r\n\x1a\n"))
                c.close()

    def test_every_person_has_a_real_supervisor_or_none(self):
        sys.path.insert(0, os.path.join(HERE, "..", "demo"))
        import demo_routes
        demo = demo_routes.Demo(self.DEMO, os.path.join(self.tmp.name, "org"))
        tops = []
        for name in demo.people:
            with self.subTest(name=name):
                rec = demo.ops_record({"zorvi_id": name})
                self.assertNotEqual(rec["zorvi_id"], name)
                if rec["zorvi_id"]:
                    self.assertEqual(rec["leader"], demo.people[rec["zorvi_id"]]["name"])
                else:
                    self.assertEqual(rec["leader"], "")
                    tops.append(name)
        self.assertEqual(tops, ["lin.xiaoyu"])


class DemoSiteTest(unittest.TestCase):
    """The demo's pages as a person meets them (--demo-site): a page for every address the
    demo hands out, controls at the top, and what is done on them kept."""

    DEMO = DemoPeerTest.DEMO
    PLACEHOLDERS = ("waiting for the client", "<title>应用 ", "<title>群插件 ", "Zorvi demo:")

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.peer = Peer(self.tmp.name, extra=["--demo", self.DEMO, "--demo-site"])

    def tearDown(self):
        self.peer.stop()
        self.tmp.cleanup()

    call = DemoPeerTest.call

    def get(self, path):
        c = self.peer.conn()
        c.request("GET", path)
        r = c.getresponse()
        data = r.read().decode("utf-8")
        c.close()
        return r.status, data, r.getheader("Content-Type")

    def addresses(self):
        """Every page address the demo data hands the client, by where it comes from."""
        base = "https://127.0.0.1:%d" % self.peer.port
        out = {}
        config = self.call("/package/newapi/configuration/getClientconfigJsonNew.belmo", {})["data"]
        for key in ("calendarUrl", "todoListUrl", "todoCreateUrl", "mobileApproveListUrl",
                    "mobileTodoProjectUrl", "notepadListUrl"):
            out[key] = config[key]
        for g in self.call("/found/config.belmo", {})["data"]:
            for m in g["members"]:
                if m["memberAction"].startswith("https://"):
                    out["workbench " + m["memberName"]] = m["memberAction"]
        for g in self.call("/package/newapi/workplatform/workbench/get_configs.belmo", {})["data"]:
            for e in g["children"]:
                out["workbench2 " + e["entranceName"]] = e["linkUrl"]
        for e in self.call("/package/newapi/workplatform/mine/get_configs.belmo", {})["data"]:
            out["mine " + e["entranceName"]] = e["linkUrl"]
        for p in self.call("/package/newapi/muc_plugin/get_muc_plugins_new.belmo",
                           {"muc_name": "aurora"})["data"]:
            out["plugin " + p["appcode"]] = p["plugin_data"]["eventurl"]
        history = self.call("/zvapi/gethistory.belmo", {"time": 0, "num": 1000})["data"] + \
            self.call("/zvapi/getmuchistory.belmo", {"time": 0, "num": 1000})["data"]
        for m in history:
            for link in re.findall(r'type="url" value="([^"]+)"', json.dumps(m, ensure_ascii=False)
                                   .replace('\\"', '"')):
                out["link " + link] = link
        self.assertTrue(all(a.startswith(base) for a in out.values()), out)
        self.assertGreaterEqual(len([k for k in out if k.startswith("link ")]), 2)
        return out

    def test_every_address_of_the_demo_data_is_a_page_with_its_controls_at_the_top(self):
        for where, address in sorted(self.addresses().items()):
            with self.subTest(where=where):
                parts = urllib.parse.urlsplit(address)
                status, page, kind = self.get(parts.path + ("?" + parts.query if parts.query else ""))
                self.assertEqual(status, 200)
                self.assertTrue(kind.startswith("text/html"))
                title = re.search(r"<title>([^<]*)</title>", page)
                self.assertTrue(title and title.group(1).strip())
                for placeholder in self.PLACEHOLDERS:
                    self.assertNotIn(placeholder, page)
                if where != "todoCreateUrl":  # the small pop-up form has its own button row
                    # The close control is the small x at the top right, not a big button mid-page.
                    self.assertIn("<button id='close' title='关闭'", page)
                    self.assertNotIn(">关闭</button>", page)
                    self.assertIn("<header>", page)

    def test_the_tests_keep_their_own_pages_without_the_site(self):
        self.peer.stop()
        self.peer = Peer(self.tmp.name, extra=["--demo", self.DEMO])
        self.assertIn("<title>应用 approve</title>", self.get("/apps/approve")[1])
        self.assertIn(">关闭</button>", self.get("/todo")[1])
        self.assertIn("<title>流程/审批</title>", self.get("/todo/approve")[1])

    def test_what_is_done_on_an_app_page_is_kept(self):
        records = lambda code: json.loads(self.get("/apps/api/" + code)[1])["records"]
        pending = [r for r in records("approve") if r["status"] == "待审批"]
        self.assertEqual(len(pending), 2)
        self.call("/apps/api/approve/status", {"id": pending[0]["id"], "status": "已同意"})
        self.call("/apps/api/expense", {"title": "客户拜访打车", "detail": "86"})
        for path, body in (("/apps/api/approve/status", {"id": pending[0]["id"], "status": "随便"}),
                           ("/apps/api/approve/status", {"id": 999, "status": "已同意"}),
                           ("/apps/api/expense", {"title": " "}), ("/apps/api/expense", "[1]"),
                           ("/apps/api/contract", {"title": "造一份合同"})):
            with self.subTest(path=path, body=body):
                c = self.peer.conn()
                c.request("POST", path, body=json.dumps(body) if not isinstance(body, str) else body)
                self.assertEqual(c.getresponse().status, 400)
                c.close()
        self.assertEqual(self.get("/apps/api/nosuch")[0], 404)
        self.peer.stop()
        self.peer = Peer(self.tmp.name, extra=["--demo", self.DEMO, "--demo-site"])
        self.assertEqual([r["status"] for r in records("approve") if r["id"] == pending[0]["id"]], ["已同意"])
        expense = records("expense")
        self.assertEqual((expense[0]["title"], expense[0]["detail"], expense[0]["status"]),
                         ("客户拜访打车", "86", "审批中"))


class GroupBookTest(unittest.TestCase):
    """Group cards and member lists from the peer's own state (group_book.py)."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.register = os.path.join(self.tmp.name, "groups.json")
        self.peer = Peer(self.tmp.name, extra=["--groups-file", self.register])

    def tearDown(self):
        self.peer.stop()
        self.tmp.cleanup()

    post = HeavyPeerTest.post

    def test_group_cards_and_members_follow_the_client_and_the_im_register(self):
        register = self.register
        self.peer.set_control({"data": {"my_groups": {"count": 3}, "groups": {"team": {
            "name": "Team", "topic": "周会", "owner": "alice", "admins": ["bob"],
            "members": ["alice", "bob", "carol"]}}}})
        vcard = "/package/newapi/muc/get_muc_vcard.belmo"
        users = "/package/newapi/muc/get_muc_users.belmo"

        def cards(*names):
            got = self.post(vcard, [{"domain": "conference.test.zorvi",
                                     "mucs": [{"muc_name": n, "version": 0} for n in names]}])
            return {m["MN"]: (m["SN"], m["MT"]) for m in got[0]["mucs"]}

        def members(gid):
            got = self.post(users, {"muc_id": gid, "muc_domain": "conference.test.zorvi"})
            return [(u["user"], u["role"]) for u in got["users"]]

        # The control data's groups and the generated my-groups list.
        self.assertEqual(cards("team@conference.test.zorvi", "g2@conference.test.zorvi",
                               "g3@conference.test.zorvi", "new1@conference.test.zorvi"),
                         {"team@conference.test.zorvi": ("Team", "周会"),
                          "g2@conference.test.zorvi": ("群2", "")})
        self.assertEqual(members("team"), [("alice", "owner"), ("bob", "admin"),
                                           ("carol", "member")])
        # A group created over IM: its creator in the register, then the card
        # the client writes names it, and its invitees join in the register.
        with open(register, "w", encoding="utf-8") as f:
            json.dump({"groups": {"new1@conference.test.zorvi": ["demo@test.zorvi"]}}, f)
        self.post("/package/newapi/muc/set_muc_vcard.belmo?u=demo",
                  [{"muc_name": "new1@conference.test.zorvi", "nick": "Weekly", "title": "欢迎加入",
                    "desc": "没有公告", "pic": "p.png"}])
        self.assertEqual(cards("new1@conference.test.zorvi"),
                         {"new1@conference.test.zorvi": ("Weekly", "欢迎加入")})
        self.assertEqual(members("new1"), [("demo", "owner")])
        with open(register, "w", encoding="utf-8") as f:
            json.dump({"groups": {"new1@conference.test.zorvi":
                                  ["demo@test.zorvi", "bob@test.zorvi", "carol@test.zorvi"]}}, f)
        self.assertEqual(members("new1"), [("demo", "owner"), ("bob", "member"),
                                           ("carol", "member")])
        roles = self.post("/package/newapi/muc/muc_member_role.belmo", {"groupid": "new1"})
        self.assertEqual([(r["zorviId"], r["roleName"]) for r in roles], [("demo", "群主")])
        # A rename keeps the members; a removal in the register shows.
        self.post("/package/newapi/muc/set_muc_vcard.belmo?u=bob",
                  [{"muc_name": "new1@conference.test.zorvi", "nick": "Weekly sync"}])
        self.assertEqual(cards("new1@conference.test.zorvi"),
                         {"new1@conference.test.zorvi": ("Weekly sync", "欢迎加入")})
        with open(register, "w", encoding="utf-8") as f:
            json.dump({"groups": {"new1@conference.test.zorvi": ["demo@test.zorvi", "carol@test.zorvi"]}}, f)
        self.assertEqual(members("new1"), [("demo", "owner"), ("carol", "member")])
        # Unknown groups and malformed asks: no card, "no such group".
        for body in ({"muc_id": "nobody", "muc_domain": "conference.test.zorvi"}, {"muc_id": 5},
                     {}, [1], "not json"):
            with self.subTest(body=body):
                c = self.peer.conn()
                c.request("POST", users, body=body if isinstance(body, str) else json.dumps(body))
                env = json.loads(c.getresponse().read())
                c.close()
                self.assertEqual((env["ret"], env["errcode"]), (False, 404))
        for body in ("not json", "null", [7, {"mucs": 3}], [{"domain": 1, "mucs": [{"muc_name": 2}]}]):
            with self.subTest(body=body):
                got = self.post(vcard, body)
                self.assertTrue(all(not d["mucs"] for d in got), got)
        # A register that is no JSON counts as none: the card's writer is the owner.
        with open(register, "w", encoding="utf-8") as f:
            f.write("{half")
        self.assertEqual(members("new1"), [("demo", "owner")])


def digest_cookie(user, key, t, domain="zorvi.local", extra=""):
    """A q_ckey made with `key` and dated `t` (a text, as the cookie carries it)."""
    k = hashlib.md5((key + t).encode()).hexdigest()
    plain = "u=%s&d=%s&k=%s&t=%s&r=desk" % (user, domain, k, t)
    return "q_ckey=%s%s" % (base64.urlsafe_b64encode(plain.encode()).decode(), extra), plain, k


class SessionRegisterTest(unittest.TestCase):
    """The session the REST peer takes from the IM peer's register (--sessions-file): a digest
    made with a key the register lists and dated within that key's time, the register read only
    as a small regular file; and the peer's log, which holds no cookie and bodies to a bound."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.register = os.path.join(self.tmp.name, "sessions.json")
        self.groups = os.path.join(self.tmp.name, "groups.json")
        self.peer = None

    def tearDown(self):
        if self.peer is not None:
            self.peer.stop()
        self.tmp.cleanup()

    def start(self, **kw):
        self.peer = Peer(self.tmp.name, extra=["--sessions-file", self.register,
                                               "--groups-file", self.groups] +
                         list(kw.pop("extra", [])), **kw)
        return self.peer

    def write_register(self, entries):
        with open(self.register, "w", encoding="utf-8") as f:
            json.dump({"sessions": {"demo@zorvi.local": entries}}, f)

    def session(self, cookie, timeout=5):
        c = self.peer.conn(timeout=timeout)
        c.request("GET", "/echo", headers={"Cookie": cookie})
        data = json.loads(c.getresponse().read())["data"]
        c.close()
        return data.get("session")

    def test_a_digest_is_taken_only_within_its_keys_time(self):
        now = int(time.time() * 1000)
        since = now - 60000  # the bind a minute ago
        self.write_register([{"key": "key-bound", "since": since}, "key-plain",
                             {"key": "key-untimed"}, {"key": "key-true", "since": True},
                             {"key": "key-text", "since": str(since)}])
        self.start(remote_key="rk")
        started = now  # the peer started after this
        hour = 3600000
        cases = [
            # (what, key, t, the session)
            ("made now", "key-bound", lambda n: str(n), "demo"),
            ("made at the bind", "key-bound", lambda n: str(since), "demo"),
            ("made an hour before the bind", "key-bound", lambda n: str(since - hour), None),
            ("made five seconds before the bind", "key-bound", lambda n: str(since - 5000), None),
            ("dated 0", "key-bound", lambda n: "0", None),
            ("dated an hour ahead", "key-bound", lambda n: str(n + hour), None),
            ("without a time", "key-bound", lambda n: "", None),
            ("a negative time", "key-bound", lambda n: "-5", None),
            ("a time in other digits", "key-bound", lambda n: "\uff11" * 13, None),
            ("a time with an exponent", "key-bound", lambda n: "1e12", None),
            ("a time of forty digits", "key-bound", lambda n: "9" * 40, None),
            ("a time with blanks", "key-bound", lambda n: " %d " % n, None),
            ("a key listed without its time", "key-plain", lambda n: str(n), None),
            ("a key listed with no time member", "key-untimed", lambda n: str(n), None),
            ("a key whose time is not a number", "key-true", lambda n: str(n), None),
            ("a key whose time is a text", "key-text", lambda n: str(n), None),
            ("a key the register does not list", "key-other", lambda n: str(n), None),
            ("the fixed key, made now", "rk", lambda n: str(n), "demo"),
            ("the fixed key, dated 0", "rk", lambda n: "0", None),
            ("the fixed key, made before the peer started", "rk",
             lambda n: str(started - hour), None),
        ]
        for what, key, t, wanted in cases:
            with self.subTest(what):
                cookie, _, _ = digest_cookie("demo", key, t(int(time.time() * 1000)))
                self.assertEqual(self.session(cookie), wanted)
        self.assertTrue(self.peer.errors_with("outside its session's time"))

    def test_the_registers_are_read_only_as_small_regular_files(self):
        whole = json.dumps({"sessions": {"demo@zorvi.local": [
            {"key": "key-bound", "since": int(time.time() * 1000) - 1000}]}})
        elsewhere = os.path.join(self.tmp.name, "elsewhere.json")
        with open(elsewhere, "w", encoding="utf-8") as f:
            f.write(whole)

        def fifo(path):
            os.mkfifo(path, 0o600)

        def link(path):
            os.symlink(elsewhere, path)

        def folder(path):
            os.mkdir(path)

        def oversize(path):
            with open(path, "w", encoding="utf-8") as f:
                f.write(whole[:-1] + " " * (2 << 20) + "}")

        def array(path):
            with open(path, "w", encoding="utf-8") as f:
                f.write("[1, 2]")

        cases = [
            # (what, how it is made, the reason said)
            ("a FIFO", fifo, "not a regular file"),
            ("a link to a whole register", link, "a link"),
            ("a folder", folder, "not a regular file"),
            ("two megabytes", oversize, "more than"),
            ("a JSON array", array, "not a JSON object"),
        ]
        self.start()
        members = "/package/newapi/muc/get_muc_users.belmo"
        def remove(path):
            if os.path.isdir(path) and not os.path.islink(path):
                os.rmdir(path)
            elif os.path.lexists(path):
                os.remove(path)

        for what, make, reason in cases:
            with self.subTest(what):
                try:
                    for path in (self.register, self.groups):
                        make(path)
                    cookie, _, _ = digest_cookie("demo", "key-bound",
                                                 str(int(time.time() * 1000)))
                    started = time.monotonic()
                    self.assertIsNone(self.session(cookie, timeout=10))
                    c = self.peer.conn(timeout=10)
                    c.request("POST", members, body=json.dumps(
                        {"muc_id": "team", "muc_domain": "conference.zorvi.local"}))
                    self.assertEqual(c.getresponse().status, 200)
                    c.close()
                    self.assertLess(time.monotonic() - started, 5)
                    for path in (self.register, self.groups):
                        said = self.peer.errors_with("the register %s is not read: " % path)
                        self.assertTrue(said, path)
                        self.assertIn(reason, said[-1])
                finally:
                    remove(self.register)
                    remove(self.groups)
        # A whole register of its own, made again: the session is taken.
        with open(self.register, "w", encoding="utf-8") as f:
            f.write(whole)
        cookie, _, _ = digest_cookie("demo", "key-bound", str(int(time.time() * 1000)))
        self.assertEqual(self.session(cookie), "demo")

    def test_the_log_holds_no_cookie_and_bodies_to_a_bound(self):
        self.write_register([{"key": "key-bound", "since": int(time.time() * 1000) - 1000}])
        self.start(remote_key="", record_cookies=False,
                   extra=["--demo", os.path.join(HERE, "..", "demo", "demo_data.json")])
        q, plain, k = digest_cookie("demo", "key-bound", str(int(time.time() * 1000)),
                                    extra=";p_user=pu-value-31;other=ck-value-77")
        value = q[len("q_ckey="):].split(";")[0]
        profile = "/package/newapi/profile/set_profile.belmo?u=demo&d=zorvi.local"
        small = json.dumps([{"user": "demo", "mood": "签" * 300, "domain": "zorvi.local"}],
                           ensure_ascii=False)
        large = json.dumps([{"user": "demo", "mood": "x" * 7340032, "domain": "zorvi.local"}])
        answers = []
        for body in (small, large):
            c = self.peer.conn(timeout=30)
            c.request("POST", profile, body=body.encode(), headers={"Cookie": q})
            answers.append(json.loads(c.getresponse().read()))
            c.close()
        self.assertEqual([(a["ret"], a["errcode"]) for a in answers], [(True, 0), (False, 400)])
        recs = self.peer.requests(2)
        self.assertEqual(len(recs), 2)
        # The session the cookie proved and the cookies' names are told, nothing of their values.
        for rec in recs:
            self.assertEqual(rec["session"], "demo")
            self.assertEqual(rec["cookieNames"], ["other", "p_user", "q_ckey"])
            self.assertNotIn("Cookie", {h.title() for h in rec["headers"]})
        # A body under the bound is printed whole, one over it to the bound with its length.
        self.assertEqual(recs[0]["body"], small)
        self.assertNotIn("bodyCut", recs[0])
        self.assertEqual(recs[1]["bodyCut"], len(large))
        self.assertTrue(large.startswith(recs[1]["body"][:65536]))
        # A feedback mail of seven million characters: its line holds the bound, its file all.
        mail = {"subject": "s", "body": "m" * 7340032, "plat": "Mac", "version": "1"}
        c = self.peer.conn(timeout=30)
        c.request("POST", "/package/newapi/nck/sendmail.belmo", body=json.dumps(mail).encode(),
                  headers={"Cookie": q})
        self.assertTrue(json.loads(c.getresponse().read())["ret"])
        c.close()
        line = self.peer.lines_with("MAIL ", 1)[0]
        self.assertTrue(mail["body"].startswith(line["body"][:65536]))
        self.assertLess(len(line["body"]), 65600)
        with open(os.path.join(self.peer.files, "mails.jsonl"), encoding="utf-8") as f:
            self.assertEqual(json.loads(f.readlines()[-1])["body"], mail["body"])
        self.peer.stop()
        printed = "\n".join(self.peer.lines + self.peer.errors)
        self.peer = None
        for secret in (value, plain, k, "key-bound", "pu-value-31", "ck-value-77"):
            with self.subTest(secret=secret[:24]):
                self.assertNotIn(secret, printed)
        self.assertLess(len(printed.encode("utf-8")), 1 << 20)


if __name__ == "__main__":
    TESTCA = sys.argv.pop(1)
    unittest.main()
