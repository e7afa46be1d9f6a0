"""Web pages of the chat client's web views, served by the REST peer.

/todo, /calendar and /plugin/<appcode> are the pages the rail's tabs and the
title bar's plug-in panels open; /pages/bridge calls every channel of the
native web views. Each page reports what it got by posting JSON to
/pages/answer ({"page", "name", "value", "cookie"}), so the peer's REQUEST
lines show every answer the client gave and the cookies the page sees.
"""

import html
import json

PAGE_SCRIPT = r"""
var PAGE = %(page)s;
function post(name, value) {
  var body = JSON.stringify({page: PAGE, name: name, value: value === undefined ? null : value,
                             cookie: document.cookie, href: location.href});
  fetch('/pages/answer', {method: 'POST', headers: {'Content-Type': 'application/json'},
                          body: body}).catch(function () {});
}
function show(text) { document.getElementById('state').textContent = text; }
window.setQckey = function (v) { post('setQckey', v); show('session key received'); };
window.messageIdNotExist = function (v) { post('messageIdNotExist', v); };
window.refreshTodo = function (v) { post('refreshTodo', v); };
window.setTodoData = function (v) { post('setTodoData', v); };
function start() {
  post('bridge', true);
  zorviBridge.call('macWriteLog', PAGE + ' loaded');
  zorviBridge.call('getQckey');
  if (%(locate)s)
    zorviBridge.call('locateMessage', {messageId: 'no-such-message', lastUpdateTime: 1});
}
document.addEventListener('zorviBridgeReady', start);
window.addEventListener('load', function () { post('loaded', location.href); });
"""

PAGES = {
    "/todo": ("待办", "#e8f4ff", "todo", False),
    "/calendar": ("日历", "#fff4e0", "calendar", False),
    "/pages/bridge": ("Bridge test page", "#eef8ee", "bridge", True),
}


def page(title, colour, name, locate):
    script = PAGE_SCRIPT % {"page": json.dumps(name), "locate": "true" if locate else "false"}
    return ("<!doctype html><html><head><meta charset='utf-8'><title>%s</title></head>"
            "<body style='background:%s;font-family:sans-serif;margin:24px'>"
            "<h1 id='title'>%s</h1><p id='state'>waiting for the client</p>"
            "<button id='close' style='position:fixed;left:24px;top:160px;width:200px;height:60px;"
            "font-size:20px' "
            "onclick=\"post('closing', true); zorviBridge.call('closeH5')\">关闭</button>"
            "<script>%s</script></body></html>") % (
                html.escape(title), colour, html.escape(title), script)


def route(path, rec):
    """(status, body, content type) of a page, or None."""
    H = "text/html; charset=utf-8"
    if path in PAGES:
        return (200, page(*PAGES[path]), H)
    if path.startswith("/plugin/"):
        code = path.rsplit("/", 1)[1] or "plugin"
        return (200, page("群插件 " + code, "#f6eefc", "plugin:" + code, False), H)
    if path == "/pages/answer" and rec.get("method") == "POST":
        return (200, "{}", "application/json; charset=utf-8")
    return None
