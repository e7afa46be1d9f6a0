"""Web pages of the chat client's web views, served by the REST peer.

/todo, /calendar and /plugin/<appcode> are the pages the rail's tabs and the
title bar's plug-in panels open, /apps/<code> the workbench's entries; /todo/create is the to-do creation page
("todoCreateUrl"); /todo/approve, /todo/project and /todo/notepad are the mobile to-do menu's
pages ("mobileApproveListUrl", "mobileTodoProjectUrl", "notepadListUrl"); /pages/bridge calls every channel of the
native web views; /pages/inapp calls the channels of the in-app web page
(window.<channel>.postMessage). Each page reports what it got by posting JSON to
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
  return fetch('/pages/answer', {method: 'POST', headers: {'Content-Type': 'application/json'},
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

INAPP_SCRIPT = r"""
function post(name, value) {
  var body = JSON.stringify({page: 'inapp', name: name, value: value === undefined ? null : value,
                             cookie: document.cookie, href: location.href});
  fetch('/pages/answer', {method: 'POST', headers: {'Content-Type': 'application/json'},
                          body: body}).catch(function () {});
}
window.getZorviVersion = function (v) { post('getZorviVersion', v); };
window.getLocationDone = function (v) { post('getLocationDone', v); };
window.fileDone = function (v) { post('fileDone', v); };
window.messageIdNotExist = function (v) { post('messageIdNotExist', v); };
window.webViewIsBack = function (v) { post('webViewIsBack', v); };
var started = false;
function start() {
  if (started) return;
  started = true;
  post('channels', typeof window.zorviVersion);
  zorviVersion.postMessage('');
  setTitle.postMessage('In-app bridge page');
  getNativeFile.postMessage(JSON.stringify({messageId: 'm-1', functionName: 'fileDone'}));
  getLocation.postMessage('');
  locateMessage.postMessage(JSON.stringify({messageId: 'no-such-message', lastUpdateTime: 1}));
  getNativeFile.postMessage(JSON.stringify({messageId: 'm-2', functionName: 'alert(1);x'}));
  enableFooter.postMessage('false');
}
document.addEventListener('zorviChannelsReady', start);
window.addEventListener('load', function () {
  post('loaded', navigator.userAgent);
  if (window.zorviVersion) start();
  // A page without channels says so after a while.
  setTimeout(function () { if (!started) post('channels', typeof window.zorviVersion); }, 3000);
});
"""


TODO_CREATE_SCRIPT = r"""
function post(name, value) {
  var body = JSON.stringify({page: 'todoCreate', name: name, value: value === undefined ? null : value,
                             cookie: document.cookie, href: location.href});
  fetch('/pages/answer', {method: 'POST', headers: {'Content-Type': 'application/json'},
                          body: body}).catch(function () {});
}
window.setTodoData = function (v) {
  post('setTodoData', v);
  document.getElementById('state').textContent = typeof v === 'string' ? v : JSON.stringify(v);
};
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
    """The to-do creation page: it reports what "setTodoData" hands it, and in the in-app web
    page it says "todoWebIsLoaded" once its channels are there."""
    return ("<!doctype html><html><head><meta charset='utf-8'><title>新建待办</title></head>"
            "<body style='background:#fff8ee;font-family:sans-serif;margin:16px'>"
            "<h2>新建待办</h2><p id='state' style='word-break:break-all'>waiting for the data</p>"
            "<script>%s</script></body></html>") % TODO_CREATE_SCRIPT


def inapp_page():
    return ("<!doctype html><html><head><meta charset='utf-8'><title>In-app page</title></head>"
            "<body style='background:#eef3fb;font-family:sans-serif;margin:24px'>"
            "<h1>In-app bridge page</h1><p>The client answers this page's channels.</p>"
            "<script>%s</script></body></html>") % INAPP_SCRIPT


PAGES = {
    "/todo": ("待办", "#e8f4ff", "todo", False),
    "/todo/approve": ("流程/审批", "#fff0f0", "todo:approve", False),
    "/todo/project": ("项目任务", "#eefaf0", "todo:project", False),
    "/todo/notepad": ("日常待办", "#f4f0ff", "todo:notepad", False),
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
            "onclick=\"post('closing', true).then(function () { zorviBridge.call('closeH5'); })\">"
            "关闭</button>"
            "<script>%s</script></body></html>") % (
                html.escape(title), colour, html.escape(title), script)


def route(path, rec):
    """(status, body, content type) of a page, or None."""
    H = "text/html; charset=utf-8"
    if path in PAGES:
        return (200, page(*PAGES[path]), H)
    if path == "/pages/inapp":
        return (200, inapp_page(), H)
    if path == "/todo/create":
        return (200, todo_create_page(), H)
    if path.startswith("/apps/"):
        code = path.rsplit("/", 1)[1] or "app"
        return (200, page("应用 " + code, "#eef6ff", "app:" + code, False), H)
    if path.startswith("/plugin/"):
        code = path.rsplit("/", 1)[1] or "plugin"
        return (200, page("群插件 " + code, "#f6eefc", "plugin:" + code, False), H)
    if path == "/pages/answer" and rec.get("method") == "POST":
        return (200, "{}", "application/json; charset=utf-8")
    return None
