"""The demo's own web pages, served by the REST peer (chat_rest_server.py --demo) on
127.0.0.1 over TLS: the rail's to-do list (/todo) with its count, the new-to-do
form that the client's to-do creator opens (/todo/create), the calendar (/calendar),
and the Aurora group's plug-ins, a task board (/plugin/board) and a vote
(/plugin/vote). They speak to the client over its bridge: in a native web view
they ask for the session key ("getQckey", answered by "setQckey"), log through
"macWriteLog" and close with "closeH5"; the client calls "refreshTodo" and
"setTodoData" into them. What they change (a to-do added or done, a vote) is kept
by the peer, so the rail's badge and the pages agree.

Every page keeps the test peer's reporting (web_pages.PAGE_SCRIPT: each answer of
the client is posted to /pages/answer) and its close button's place (24, 160;
200 x 60), and leaves its right edge and the row 480 points down clear, where the
web-view tests find the page by its colour.
"""

import html
import json
import threading
import time

import demo_site
import web_pages

KINDS = {"approval": "流程/审批", "project": "项目任务", "daily": "日常待办"}

PAGE_STYLE = """
body { font-family: sans-serif; margin: 0; color: #1f2d3d; }
header { position: absolute; left: 24px; top: 16px; right: 64px; height: 130px; }
header h1 { margin: 0 0 6px; font-size: 24px; }
header p { margin: 0; color: #5a6b7b; font-size: 14px; }
#close { position: fixed; left: 24px; top: 160px; width: 200px; height: 60px; font-size: 20px; }
.tool { position: absolute; top: 160px; height: 60px; font-size: 16px; padding: 0 18px; }
main { position: absolute; left: 24px; top: 236px; right: 64px; max-width: 720px; }
.row { display: flex; align-items: center; height: 34px; border-bottom: 1px solid rgba(0,0,0,.08);
       font-size: 14px; background: rgba(255,255,255,.7); padding: 0 8px; }
.row .kind { width: 84px; color: #fff; font-size: 12px; border-radius: 4px; text-align: center;
             margin-right: 10px; padding: 2px 0; }
.row .title { flex: 1; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.row .due { color: #7a8a9a; margin: 0 10px; font-size: 12px; }
.done .title { text-decoration: line-through; color: #9aa; }
#state { color: #5a6b7b; font-size: 13px; }
"""

BRIDGE = r"""
var SESSION = null;
window.setQckey = function (v) {
  post('setQckey', v);
  SESSION = v;
  if (window.onSession) window.onSession(v);
};
window.refreshTodo = function (v) { post('refreshTodo', v); if (window.reload) window.reload(); };
function api(path, body) {
  var init = body === undefined ? {} : {method: 'POST', body: JSON.stringify(body),
                                        headers: {'Content-Type': 'application/json'}};
  init.credentials = 'same-origin';
  return fetch(path, init).then(function (r) { return r.json(); });
}
function esc(t) {
  return String(t).replace(/[&<>"]/g, function (c) {
    return {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;'}[c];
  });
}
function closePage() {
  post('closing', true).then(function () { if (window.zorviBridge) zorviBridge.call('closeH5'); });
}
// The test peer's script asks for the session key once the bridge is there; a page
// opened outside the client (no bridge) loads without it.
window.addEventListener('load', function () {
  setTimeout(function () { if (!SESSION && !window.zorviBridge && window.reload) window.reload(); }, 1500);
});
"""


def _page(title, colour, name, header, tools, body, script, site=False):
    base = web_pages.PAGE_SCRIPT % {"page": json.dumps(name), "locate": "false"}
    if site:
        # As a page puts them: the title and the tool row at the top, a close x at the top right.
        return ("<!doctype html><html><head><meta charset='utf-8'><title>%s</title>"
                "<style>%s</style></head><body style='background:%s'>"
                "<header><div class='heading'>%s</div><div class='toolrow'>%s</div></header>"
                "<button id='close' title='关闭' aria-label='关闭' onclick='closePage()'>&#215;</button>"
                "<main>%s</main>"
                "<script>%s</script><script>%s</script><script>%s</script></body></html>") % (
                    html.escape(title), demo_site.SITE_STYLE, colour, header, tools, body, base,
                    BRIDGE, script)
    return ("<!doctype html><html><head><meta charset='utf-8'><title>%s</title>"
            "<style>%s</style></head><body style='background:%s'>"
            "<header>%s</header>"
            "<button id='close' onclick='closePage()'>关闭</button>%s"
            "<main>%s</main>"
            "<script>%s</script><script>%s</script><script>%s</script></body></html>") % (
                html.escape(title), PAGE_STYLE, colour, header, tools, body, base, BRIDGE, script)


TODO_SCRIPT = r"""
var COLOURS = {approval: '#e5534b', project: '#3b82c4', daily: '#3aa76d'};
window.reload = function () {
  api('/todo/api/items').then(function (d) {
    var items = KIND ? d.items.filter(function (it) { return it.kind === KIND; }) : d.items;
    document.getElementById('count').textContent =
      KIND ? items.filter(function (it) { return !it.done; }).length : d.open;
    var rows = items.map(function (it) {
      return '<div class="row' + (it.done ? ' done' : '') + '" id="todo-' + it.id + '">' +
        '<span class="kind" style="background:' + COLOURS[it.kind] + '">' + esc(it.kindName) + '</span>' +
        '<span class="title">' + esc(it.title) + '</span><span class="due">' + esc(it.due) + '</span>' +
        (it.done ? '<span>已完成</span>' :
         '<button onclick="finish(' + it.id + ')">完成</button>') + '</div>';
    });
    document.getElementById('list').innerHTML = rows.join('') || '<p>没有待办</p>';
    post('items', d.open);
  });
};
function finish(id) { api('/todo/api/done', {id: id}).then(window.reload); }
window.onSession = function () { window.reload(); };
"""


def todo_page(site=False, kind=None):
    """The to-do list; with `kind`, the mobile menu's list of that kind alone."""
    title = KINDS[kind] if kind else "待办"
    header = ("<h1>%s <span id='count' style='color:#e5534b'></span></h1>"
              "<p>未完成的审批、项目任务和日常待办。在会话里对一条消息选“添加待办”即可新建。</p>") % title
    tools = "<button class='tool' style='left:240px' onclick='window.reload()'>刷新</button>"
    script = "var KIND = %s;" % json.dumps(kind) + TODO_SCRIPT
    return _page(title, "#e8f4ff", "todo:" + kind if kind else "todo", header, tools,
                 "<div id='list'><p id='state'>正在载入…</p></div>", script, site)


CREATE_SCRIPT = r"""
var DATA = null;
window.setTodoData = function (v) {
  post('setTodoData', v);
  try { DATA = typeof v === 'string' ? JSON.parse(v) : v; } catch (e) { DATA = null; }
  if (!DATA || !DATA.data) return;
  var m = DATA.data[DATA.index] || DATA.data[0] || {};
  document.getElementById('title').value = m.content || '';
  document.getElementById('source').textContent =
    '来自 ' + (DATA.conversationName || '') + (m.name ? ' · ' + m.name : '');
};
function add() {
  var title = document.getElementById('title').value.trim();
  if (!title) { document.getElementById('state').textContent = '请填写待办内容'; return; }
  api('/todo/api/items', {title: title, kind: document.getElementById('kind').value,
                          due: document.getElementById('due').value,
                          msgid: DATA ? DATA.msgid : '', conversationId: DATA ? DATA.conversationId : ''})
    .then(function (d) {
      post('added', d.id);
      document.getElementById('state').textContent = '已添加到待办（共 ' + d.open + ' 项）';
      if (window.zorviBridge) setTimeout(function () { zorviBridge.call('closeH5'); }, 1200);
    });
}
var told = false;
function loaded() {
  if (told || !window.todoWebIsLoaded) return;
  told = true;
  todoWebIsLoaded.postMessage('');
}
document.addEventListener('zorviChannelsReady', loaded);
window.addEventListener('load', function () { post('loaded', location.href); loaded(); });
"""


def todo_create_page():
    """The new-to-do form: "setTodoData" fills it from the message; "添加" keeps the
    to-do at the peer. In the in-app web page it says "todoWebIsLoaded" once its
    channels are there."""
    script = web_pages.TODO_CREATE_SCRIPT.split("var told")[0] + BRIDGE + CREATE_SCRIPT
    return ("<!doctype html><html><head><meta charset='utf-8'><title>新建待办</title></head>"
            "<body style='background:#fff8ee;font-family:sans-serif;margin:16px'>"
            "<h2 style='margin:0 0 8px'>新建待办</h2>"
            "<div id='source' style='color:#7a8a9a;font-size:13px;margin-bottom:8px'></div>"
            "<textarea id='title' rows='3' style='width:100%%;box-sizing:border-box;font-size:14px'>"
            "</textarea>"
            "<div style='margin:8px 0'>类型 <select id='kind'><option value='daily'>日常待办</option>"
            "<option value='project'>项目任务</option><option value='approval'>流程/审批</option>"
            "</select> 截止 <input id='due' value='今天' size='8'></div>"
            # At the bottom right of the 500 x 330 pop-up, where a test finds it.
            "<button id='add' onclick='add()' style='position:fixed;right:16px;bottom:16px;"
            "width:120px;height:40px;font-size:16px'>添加</button>"
            "<p id='state' style='word-break:break-all'></p>"
            "<script>%s</script></body></html>") % script


BOARD_SCRIPT = r"""
window.reload = function () {
  api('/plugin/api/board?group=' + encodeURIComponent(GROUP)).then(function (d) {
    document.getElementById('board').innerHTML = d.columns.map(function (c) {
      return '<div style="flex:1;margin-right:6px"><div style="font-weight:bold;font-size:13px;' +
        'margin-bottom:4px">' + esc(c.column) + ' ' + c.cards.length + '</div>' +
        c.cards.map(function (k) {
          return '<div style="background:#fff;border-radius:6px;padding:5px;margin-bottom:5px;' +
            'font-size:12px;box-shadow:0 1px 2px rgba(0,0,0,.15)">' + esc(k.title) +
            '<div style="color:#8a7a9a;font-size:11px">' + esc(k.owner) + '</div></div>';
        }).join('') + '</div>';
    }).join('');
  });
};
window.onSession = function () { window.reload(); };
"""

VOTE_SCRIPT = r"""
window.reload = function () {
  api('/plugin/api/vote?group=' + encodeURIComponent(GROUP)).then(show);
};
function show(d) {
  document.getElementById('question').textContent = d.question;
  var total = d.counts.reduce(function (a, b) { return a + b; }, 0);
  document.getElementById('options').innerHTML = d.options.map(function (o, i) {
    var share = total ? Math.round(d.counts[i] * 100 / total) : 0;
    return '<div class="row"><label class="title"><input type="radio" name="o" value="' + i + '"' +
      (d.mine === i ? ' checked' : '') + '> ' + esc(o) + '</label><span class="due">' +
      d.counts[i] + ' 票 · ' + share + '%</span></div>';
  }).join('');
  document.getElementById('state').textContent = d.mine === null ? '还没有投票' : '已投票，可以改选';
}
function vote() {
  var chosen = document.querySelector('input[name=o]:checked');
  if (!chosen) { document.getElementById('state').textContent = '请选择一项'; return; }
  api('/plugin/api/vote?group=' + encodeURIComponent(GROUP), {option: Number(chosen.value)})
    .then(function (d) { post('voted', d.mine); show(d); });
}
window.onSession = function () { window.reload(); };
"""

CALENDAR_SCRIPT = r"""
function clock(ms) {
  var d = new Date(ms);
  return ('0' + d.getHours()).slice(-2) + ':' + ('0' + d.getMinutes()).slice(-2);
}
window.reload = function () {
  api('/calendar/api/entries').then(function (d) {
    var now = Date.now();
    document.getElementById('list').innerHTML = d.entries.map(function (e) {
      var soon = e.start > now && e.start - now <= 15 * 60000;
      var past = e.start + e.minutes * 60000 < now;
      return '<div class="row"' + (past ? ' style="color:#9aa"' : '') + '>' +
        '<span class="kind" style="background:' + (soon ? '#f08c00' : past ? '#b8c0c8' : '#3b82c4') +
        '">' + clock(e.start) + '</span><span class="title">' + esc(e.title) + '</span>' +
        '<span class="due">' + esc(e.place) + ' · ' + e.minutes + ' 分钟' +
        (soon ? ' · 即将开始' : '') + '</span></div>';
    }).join('');
    post('entries', d.entries.length);
  });
};
window.onSession = function () { window.reload(); };
"""


def calendar_page(site=False):
    header = "<h1>今日日程</h1><p id='day'></p>"
    script = CALENDAR_SCRIPT + ("document.getElementById('day').textContent = "
                                "new Date().toLocaleDateString('zh-CN', {month: 'long', day: 'numeric', "
                                "weekday: 'long'});")
    return _page("日历", "#fff4e0", "calendar", header, "", "<div id='list'></div>", script, site)


def plugin_page(code, group, group_name, site=False):
    g = "var GROUP = %s;" % json.dumps(group)
    if code == "board":
        header = "<h1>任务看板</h1><p>%s</p>" % html.escape(group_name)
        return _page("任务看板", "#f6eefc", "plugin:board", header, "",
                     "<div id='board' style='display:flex;max-width:300px'></div>", g + BOARD_SCRIPT,
                     site)
    header = "<h1>发起投票</h1><p id='question'></p>"
    tools = ("<button class='tool' style='left:240px;width:90px;padding:0' onclick='vote()'>投票</button>")
    body = "<div id='options' style='max-width:300px'></div><p id='state'></p>"
    return _page("发起投票", "#fdf6e3", "plugin:vote", header, tools, body, g + VOTE_SCRIPT, site)


class DemoPages:
    """The pages and the state behind them: the to-dos, the board and the votes."""

    def __init__(self, data, calendar_entries, kept=None, site=False):
        """`kept`: the to-dos and votes of an earlier run (kept_state.KeptState), which
        replace the data set's and are written after each change; `site`: the pages as a
        person meets them (demo_site.py), else the layout the tests find their controls in."""
        self.lock = threading.Lock()
        self.kept = kept
        self.site = demo_site.Site(kept) if site else None
        self.todos = []
        for it in (data.get("todo") or {}).get("items", []):
            self._add(it)
        self.boards = data.get("board") or {}
        self.votes = {g: {"question": v["question"], "options": list(v["options"]),
                          "votes": dict(v.get("votes") or {})}
                      for g, v in (data.get("vote") or {}).items()}
        self.groups = {g["id"]: g["name"] for g in data.get("groups", [])}
        self.calendar_entries = calendar_entries
        if kept is not None:
            todos = kept.get("todos", list, None)
            if todos is not None and all(isinstance(t, dict) and isinstance(t.get("id"), int)
                                         and t.get("kind") in KINDS for t in todos):
                self.todos = todos
            for g, chosen in kept.get("votes", dict, {}).items():
                if g in self.votes and isinstance(chosen, dict):
                    self.votes[g]["votes"] = {str(u): c for u, c in chosen.items()
                                              if isinstance(c, int) and not isinstance(c, bool)}

    def _keep(self):
        """Writes the to-dos and the votes (called with the lock held)."""
        if self.kept is not None:
            self.kept.put("todos", self.todos)
            self.kept.put("votes", {g: v["votes"] for g, v in self.votes.items()})

    def _add(self, it):
        kind = it.get("kind") if it.get("kind") in KINDS else "daily"
        todo = {"id": max([t["id"] for t in self.todos], default=0) + 1, "title": str(it.get("title") or "")[:200], "kind": kind,
                "kindName": KINDS[kind], "due": str(it.get("due") or "")[:40], "done": False,
                "msgid": str(it.get("msgid") or ""), "conversationId": str(it.get("conversationId") or "")}
        self.todos.append(todo)
        return todo

    def counts(self):
        """The rail's to-do counts: the open ones, in all and by kind."""
        with self.lock:
            open_ = [t for t in self.todos if not t["done"]]
        out = {"all": len(open_)}
        out.update({k: sum(1 for t in open_ if t["kind"] == k) for k in KINDS})
        return out

    def todo_list(self):
        with self.lock:
            items = [dict(t) for t in self.todos]
        items.sort(key=lambda t: t["done"])
        return {"items": items, "open": sum(1 for t in items if not t["done"])}

    def vote_state(self, group, voter):
        v = self.votes[group]
        counts = [0] * len(v["options"])
        for choice in v["votes"].values():
            if 0 <= choice < len(counts):
                counts[choice] += 1
        return {"question": v["question"], "options": v["options"], "counts": counts,
                "mine": v["votes"].get(voter)}

    def route(self, path, rec, body, voter):
        """(status, body, content type) of a page or its call, or None."""
        H = "text/html; charset=utf-8"
        J = "application/json; charset=utf-8"
        q = rec.get("query") or {}
        post = rec.get("method") == "POST"

        def js(obj, status=200):
            return (status, json.dumps(obj, ensure_ascii=False), J)

        site = self.site is not None
        if path == "/todo":
            return (200, todo_page(site), H)
        if path == "/todo/create":
            return (200, todo_create_page(), H)
        if path == "/calendar":
            return (200, calendar_page(site), H)
        if site:
            mobile = {"/todo/approve": "approval", "/todo/project": "project", "/todo/notepad": "daily"}
            if path in mobile:
                return (200, todo_page(True, mobile[path]), H)

            def page(*args):
                return _page(*args, site=True)
            answer = self.site.route(path, post, body, page, js)
            if answer is not None:
                return answer
        if path == "/todo/api/items":
            if not post:
                return js(self.todo_list())
            if not isinstance(body, dict) or not str(body.get("title") or "").strip():
                return js({"error": "a to-do needs a title"}, 400)
            with self.lock:
                todo = self._add(body)
                self._keep()
            return js({"id": todo["id"], "open": self.counts()["all"]})
        if path == "/todo/api/done" and post:
            ident = body.get("id") if isinstance(body, dict) else None
            with self.lock:
                found = [t for t in self.todos if t["id"] == ident]
                for t in found:
                    t["done"] = True
                self._keep()
            return js({"open": self.counts()["all"]}, 200 if found else 404)
        if path == "/calendar/api/entries":
            return js({"entries": self.calendar_entries(int(time.time() * 1000))})
        group = str(q.get("group") or "")
        if path in ("/plugin/board", "/plugin/vote") and group in self.groups:
            code = path.rsplit("/", 1)[1]
            if (code == "board" and group in self.boards) or (code == "vote" and group in self.votes):
                return (200, plugin_page(code, group, self.groups[group], site), H)
        if path == "/plugin/api/board" and group in self.boards:
            return js({"columns": self.boards[group]})
        if path == "/plugin/api/vote" and group in self.votes:
            if post:
                choice = body.get("option") if isinstance(body, dict) else None
                if not isinstance(choice, int) or isinstance(choice, bool) or \
                        not 0 <= choice < len(self.votes[group]["options"]):
                    return js({"error": "no such option"}, 400)
                with self.lock:
                    self.votes[group]["votes"][voter] = choice
                    self._keep()
            return js(self.vote_state(group, voter))
        return None
