"""The demo's pages as a person meets them (chat_rest_server.py --demo FILE --demo-site, which
scripts/run-demo gives): a page for every address the demo data hands out, the workbench's
and the Me page's apps (/apps/<code>), the documents the conversations link to (/share/...),
the mobile to-do menu's lists (/todo/approve, /todo/project, /todo/notepad) and the retired
group plug-in, each with its title and tool row at the top and a close × at the top right.
What a person does on them (an approval, a claim, a booking) is kept by the peer like the
to-dos. Without --demo-site the tests' own pages (web_pages.py) answer these addresses.
"""

import html
import json
import threading
import time

# Each app: its title, a line under it, the fields of its form (none: nothing to create),
# the records it starts with and the actions a record's status allows.
APPS = {
    "approve": {"title": "审批", "intro": "等你处理的申请，处理后申请人会收到通知。",
                "fields": [("title", "申请事项"), ("detail", "说明")],
                "status": "待审批",
                "seed": [{"title": "王芳的差旅报销 ¥1,280", "who": "王芳", "status": "待审批"},
                         {"title": "陈浩的年假申请 3 天", "who": "陈浩", "status": "待审批"},
                         {"title": "采购申请：测试机 2 台", "who": "吴涛", "status": "已同意"}],
                "actions": [{"label": "同意", "from": ["待审批"], "to": "已同意"},
                            {"label": "驳回", "from": ["待审批"], "to": "已驳回"}]},
    "expense": {"title": "报销", "intro": "提交报销单，审批通过后款项打入工资卡。",
                "fields": [("title", "事由"), ("detail", "金额（元）")],
                "status": "审批中",
                "seed": [{"title": "3 月出差交通费", "detail": "¥420", "who": "我", "status": "已到账"}],
                "actions": [{"label": "撤回", "from": ["审批中"], "to": "已撤回"}]},
    "contract": {"title": "合同", "intro": "公司的合同与到期提醒。", "fields": [],
                 "seed": [{"title": "云服务年度框架协议", "detail": "2027-03-31 到期", "who": "法务部",
                           "status": "生效中"},
                          {"title": "办公室租赁合同", "detail": "2028-06-30 到期", "who": "行政部",
                           "status": "生效中"}],
                 "actions": []},
    "rooms": {"title": "会议室", "intro": "今天的会议室，点“预订”即可占用下一个空闲时段。", "fields": [],
              "seed": [{"title": "3楼 会议室 A", "detail": "8 人 · 投屏", "status": "空闲"},
                       {"title": "3楼 会议室 B", "detail": "6 人", "status": "已预订"},
                       {"title": "5楼 会议室 C", "detail": "12 人 · 视频会议", "status": "空闲"}],
              "actions": [{"label": "预订", "from": ["空闲"], "to": "已预订"},
                          {"label": "取消预订", "from": ["已预订"], "to": "空闲"}]},
    "daily": {"title": "日报", "intro": "今天做了什么、明天打算做什么，提交后主管可见。",
              "fields": [("title", "今日完成"), ("detail", "明日计划")], "status": "已提交",
              "seed": [{"title": "完成会话列表置顶的评审", "detail": "跟进回归测试", "who": "我",
                        "status": "已提交"}],
              "actions": []},
    "attendance": {"title": "考勤", "intro": "上下班打卡与本月的出勤记录。",
                   "fields": [("title", "打卡备注")], "status": "已打卡",
                   "seed": [{"title": "上班打卡", "detail": "09:02", "who": "我", "status": "正常"}],
                   "actions": []},
    "leave": {"title": "假期", "intro": "年假余额 5 天 · 调休 1 天。",
              "fields": [("title", "假期类型与日期"), ("detail", "事由")], "status": "审批中",
              "seed": [], "actions": [{"label": "撤回", "from": ["审批中"], "to": "已撤回"}]},
    "repair": {"title": "报修", "intro": "办公设备与网络的故障，IT 服务台会尽快处理。",
               "fields": [("title", "设备与位置"), ("detail", "问题描述")], "status": "已受理",
               "seed": [{"title": "3楼打印机", "detail": "卡纸", "who": "我", "status": "处理中"}],
               "actions": [{"label": "已解决", "from": ["已受理", "处理中"], "to": "已解决"}]},
    "myfile": {"title": "我的文件", "intro": "会话里收到和发出的文件。", "fields": [],
               "seed": [{"title": "review-notes.pdf", "detail": "林晓雨 · 需求评审纪要",
                         "link": "/files/review-notes.pdf"},
                        {"title": "icon-guidelines.pdf", "detail": "王芳 · 图标规范",
                         "link": "/files/icon-guidelines.pdf"}],
               "actions": []},
    "help": {"title": "帮助与反馈", "intro": "常见问题见下方；也可以在这里留言，IT 服务台会回复你。",
             "fields": [("title", "你的问题或建议")], "status": "已收到",
             "seed": [{"title": "如何把会话置顶？", "detail": "在会话列表里右键该会话，选“置顶”。"},
                      {"title": "如何找回聊天记录？", "detail": "打开会话，点右上角的“聊天记录”。"}],
             "actions": []},
}

# The documents the conversations' links open.
DOCS = {
    "/share/review": ("需求评审文档", "林晓雨 · 产品部", [
        "评审时间：周四 10:30，3楼 会议室 A。",
        "议题一：会话列表的置顶与免打扰，移动端与桌面端保持一致。",
        "议题二：首页的日程提醒，开始前 15 分钟显示在列表上方。",
        "结论与待办在会后补充到本文档。"]),
    "/share/icons": ("图标规范", "王芳 · 设计部", [
        "图标画在 24 × 24 的网格上，线宽 1.5，圆角 2。",
        "深色主题用同一套图形，颜色取主题的前景色。",
        "导出 SVG 与 2 倍 PNG，命名用英文小写加下划线。"]),
}

SITE_STYLE = """
body { font-family: sans-serif; margin: 0; color: #1f2d3d; }
header { display: flex; align-items: center; min-height: 56px; padding: 0 64px 0 20px;
         border-bottom: 1px solid rgba(0,0,0,.08); background: rgba(255,255,255,.6); }
header .heading { flex: 1; min-width: 0; }
header h1 { margin: 8px 0 2px; font-size: 18px; }
header p { margin: 0 0 8px; color: #5a6b7b; font-size: 13px; }
.toolrow { display: flex; gap: 8px; }
.tool { height: 28px; font-size: 13px; padding: 0 12px; border: 1px solid #c8d0d8;
        background: #fff; border-radius: 4px; cursor: pointer; }
#close { position: fixed; top: 12px; right: 14px; width: 32px; height: 32px; font-size: 20px;
         line-height: 30px; border: none; border-radius: 16px; background: transparent;
         color: #5a6b7b; cursor: pointer; }
#close:hover { background: rgba(0,0,0,.08); }
main { padding: 12px 20px 24px; max-width: 760px; }
.row { display: flex; align-items: center; min-height: 36px; border-bottom: 1px solid rgba(0,0,0,.08);
       font-size: 14px; background: rgba(255,255,255,.7); padding: 0 8px; gap: 10px; }
.row .kind { width: 84px; color: #fff; font-size: 12px; border-radius: 4px; text-align: center;
             padding: 2px 0; }
.row .title { flex: 1; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.row .due { color: #7a8a9a; font-size: 12px; }
.row .status { color: #3b82c4; font-size: 12px; }
.row button { font-size: 12px; }
.done .title { text-decoration: line-through; color: #9aa; }
form { margin: 8px 0 12px; padding: 10px; background: rgba(255,255,255,.8); border-radius: 6px; }
form label { display: block; font-size: 13px; color: #5a6b7b; margin: 4px 0; }
form input { width: 100%; box-sizing: border-box; font-size: 14px; padding: 4px; }
article p { line-height: 1.7; font-size: 15px; }
#state { color: #5a6b7b; font-size: 13px; }
"""

APP_SCRIPT = r"""
window.reload = function () {
  api('/apps/api/' + APP).then(function (d) {
    var rows = d.records.map(function (r) {
      var acts = SPEC.actions.filter(function (a) { return a.from.indexOf(r.status) >= 0; })
        .map(function (a) {
          return '<button data-id="' + r.id + '" data-to="' + esc(a.to) + '" onclick="act(this)">' +
            esc(a.label) + '</button>';
        }).join('');
      var title = r.link ? '<a href="' + esc(r.link) + '">' + esc(r.title) + '</a>' : esc(r.title);
      return '<div class="row"><span class="title">' + title +
        (r.detail ? ' <span class="due">' + esc(r.detail) + '</span>' : '') + '</span>' +
        '<span class="due">' + esc([r.who, r.time].filter(Boolean).join(' · ')) + '</span>' +
        (r.status ? '<span class="status">' + esc(r.status) + '</span>' : '') + acts + '</div>';
    });
    document.getElementById('list').innerHTML = rows.join('') || '<p id="state">暂无记录</p>';
    post('records', d.records.length);
  });
};
function act(b) {
  api('/apps/api/' + APP + '/status', {id: Number(b.dataset.id), status: b.dataset.to})
    .then(window.reload);
}
function toggleForm() {
  var f = document.getElementById('form');
  if (f) f.hidden = !f.hidden;
}
function submitForm(e) {
  e.preventDefault();
  var body = {};
  SPEC.fields.forEach(function (f) { body[f[0]] = document.getElementById('f-' + f[0]).value.trim(); });
  if (!body.title) { document.getElementById('formState').textContent = '请填写' + SPEC.fields[0][1]; return; }
  api('/apps/api/' + APP, body).then(function () {
    document.getElementById('form').reset();
    document.getElementById('form').hidden = true;
    window.reload();
  });
}
window.onSession = function () { window.reload(); };
window.addEventListener('load', function () { window.reload(); });
"""

DOC_SCRIPT = "window.addEventListener('load', function () { post('document', document.title); });"


class Site:
    """The apps' records, kept by the peer (and in the demo's kept state)."""

    def __init__(self, kept=None):
        self.lock = threading.Lock()
        self.kept = kept
        kept_apps = kept.get("apps", dict, {}) if kept is not None else {}
        self.records = {}
        for code, spec in APPS.items():
            rows = kept_apps.get(code)
            if isinstance(rows, list) and all(isinstance(r, dict) and isinstance(r.get("id"), int)
                                              for r in rows):
                self.records[code] = rows
            else:
                self.records[code] = [dict(r, id=i + 1) for i, r in enumerate(spec["seed"])]

    def _keep(self):
        if self.kept is not None:
            self.kept.put("apps", self.records)

    def app_page(self, page, code):
        spec = APPS[code]
        header = "<h1>%s</h1><p>%s</p>" % (html.escape(spec["title"]), html.escape(spec["intro"]))
        tools = ""
        form = ""
        if spec["fields"]:
            tools += "<button class='tool' id='new' onclick='toggleForm()'>新建</button>"
            inputs = "".join("<label for='f-%s'>%s</label><input id='f-%s'>" % (k, html.escape(label), k)
                             for k, label in spec["fields"])
            form = ("<form id='form' hidden onsubmit='submitForm(event)'>%s"
                    "<p><button type='submit'>提交</button> <span id='formState'></span></p></form>") % inputs
        tools += "<button class='tool' onclick='window.reload()'>刷新</button>"
        public = {"fields": spec["fields"], "actions": spec["actions"]}
        script = "var APP = %s; var SPEC = %s;" % (json.dumps(code), json.dumps(public, ensure_ascii=False))
        return page(spec["title"], "#f4f8fc", "app:" + code, header, tools,
                    form + "<div id='list'><p id='state'>正在载入…</p></div>", script + APP_SCRIPT)

    def doc_page(self, page, path):
        title, source, paragraphs = DOCS[path]
        header = "<h1>%s</h1><p>%s</p>" % (html.escape(title), html.escape(source))
        body = "<article>%s</article>" % "".join("<p>%s</p>" % html.escape(p) for p in paragraphs)
        return page(title, "#ffffff", "doc:" + path, header, "", body, DOC_SCRIPT)

    @staticmethod
    def retired_plugin_page(page):
        header = "<h1>旧版插件</h1><p>这个群插件已停用。</p>"
        body = "<p>它的功能已并入“任务看板”，在群的标题栏打开即可。</p>"
        return page("旧版插件", "#f4f4f4", "plugin:legacy", header, "", body, "")

    def route(self, path, post, body, page, js):
        """(status, body, content type) of an app page, a document or their calls, or None."""
        H = "text/html; charset=utf-8"
        if path.startswith("/apps/api/"):
            rest = path[len("/apps/api/"):]
            code, _, action = rest.partition("/")
            if code not in APPS:
                return js({"error": "no such app"}, 404)
            if not action and not post:
                with self.lock:
                    return js({"records": [dict(r) for r in self.records[code]]})
            if not isinstance(body, dict):
                return js({"error": "a JSON object is needed"}, 400)
            with self.lock:
                rows = self.records[code]
                if action == "status":
                    allowed = {a["to"] for a in APPS[code]["actions"]}
                    found = [r for r in rows if r["id"] == body.get("id")]
                    if not found or body.get("status") not in allowed:
                        return js({"error": "no such record or status"}, 400)
                    found[0]["status"] = body["status"]
                elif not action and APPS[code]["fields"]:
                    title = str(body.get("title") or "").strip()[:200]
                    if not title:
                        return js({"error": "a record needs a title"}, 400)
                    rows.insert(0, {"id": max([r["id"] for r in rows], default=0) + 1, "title": title,
                                    "detail": str(body.get("detail") or "").strip()[:200], "who": "我",
                                    "time": time.strftime("%m-%d %H:%M"),
                                    "status": APPS[code].get("status", "")})
                else:
                    return js({"error": "nothing to create here"}, 400)
                self._keep()
                return js({"records": [dict(r) for r in rows]})
        if path.startswith("/apps/"):
            code = path[len("/apps/"):]
            if code in APPS:
                return (200, self.app_page(page, code), H)
            return (404, page("没有这个应用", "#ffffff", "app:none", "<h1>没有这个应用</h1>", "",
                              "<p>这个地址没有对应的应用。</p>", ""), H)
        if path in DOCS:
            return (200, self.doc_page(page, path), H)
        if path == "/plugin/legacy":
            return (200, self.retired_plugin_page(page), H)
        return None
