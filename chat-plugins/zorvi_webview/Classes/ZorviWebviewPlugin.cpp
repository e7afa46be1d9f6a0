#include "ZorviWebviewPlugin.h"

#include "web_bridge_object.h"

#include "platform/channel/channel.h"
#include "platform/tlsverify/chain_verifies.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QNetworkCookie>
#include <QPointer>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QWidget>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

using platform::channel::MethodCall;
using platform::channel::MethodChannel;
using platform::channel::MethodResult;
using platform::channel::Registrar;

namespace {

void wvSay(const QString& line) {
  std::fprintf(stderr, "%s\n", qPrintable(line));
}

struct WebView {
  QPointer<QWidget> widget;       // what lies in the window: the page, or its error in its place
  QPointer<QWebEngineView> page;  // none once the page could not be shown
  QPointer<QToolButton> closer;   // a box's own close control
  QVariantMap geometry;
  bool popup = false;
  bool box = false;
};

struct WebviewState {
  int enterNum = 0;
  Registrar* registrar = nullptr;
  QPointer<QWidget> host;
  QWebEngineProfile* profile = nullptr;  // made at the first page
  std::map<int, WebView> views;
  int nextTag = 1;
  int current = -1;                // the view the calls without identifier act on
  bool focused = false;            // whether a view holds the keyboard focus, as App was told
  QVariantList cookies;            // the last records App sent
  QObject* resizeWatch = nullptr;  // keeps the views placed
  QObject* boxWatch = nullptr;     // Escape and clicks beside a box close it
};

WebviewState& wvState() {
  static WebviewState s;
  return s;
}

bool wvStartedByWindowHub() {
  const char* hub = std::getenv("ZORVI_WINDOW_HUB");
  return hub && *hub;
}

// Calls App back on "webview_mac:app"; nobody waits for the answer.
QCoro::Task<void> wvTellApp(QString method, QVariant argument) {
  Registrar* r = wvState().registrar;
  if (!r)
    co_return;
  try {
    const MethodChannel app(r->messenger(), QStringLiteral("webview_mac:app"));
    co_await app.invokeMethod(method, argument);
  } catch (const std::exception& e) {
    wvSay(QStringLiteral("zorvi_webview: ") + method + " not delivered: " + e.what());
  }
}

// The views lie in the window over the registrar's view, not inside it: the
// view raises its own pages and overlays whenever it lays them out.
QWidget* wvLayer() {
  WebviewState& s = wvState();
  return s.host ? s.host->window() : nullptr;
}

void wvPlace(WebView& v) {
  WebviewState& s = wvState();
  if (!v.widget || !s.host)
    return;
  const QPoint origin = s.host->mapTo(s.host->window(), QPoint(0, 0));
  const QRect at = ZorviWebviewPlugin::placement(s.host->size(), v.geometry).translated(origin);
  v.widget->setGeometry(at);
  if (v.closer)
    v.closer->move(at.right() - v.closer->width() - 5, at.top() + 5);
}

// Shown on top with its close control above it, or hidden with it.
void wvSetShown(WebView& v, bool shown) {
  for (QWidget* w :
       {static_cast<QWidget*>(v.widget.data()), static_cast<QWidget*>(v.closer.data())})
    if (w) {
      w->setVisible(shown);
      if (shown)
        w->raise();
    }
}

class WvResizeWatch : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if ((event->type() == QEvent::Resize || event->type() == QEvent::Move) &&
        watched == wvState().host.data())
      for (auto& [tag, v] : wvState().views)
        wvPlace(v);
    return false;
  }
};

void wvApplyCookies() {
  WebviewState& s = wvState();
  if (!s.profile)
    return;
  QWebEngineCookieStore* store = s.profile->cookieStore();
  for (const QVariant& c : s.cookies) {
    const QVariantMap m = c.toMap();
    const QString key = m.value(QStringLiteral("key")).toString();
    QString domain = m.value(QStringLiteral("domain")).toString();
    if (key.isEmpty() || domain.isEmpty())
      continue;
    const QString host = domain.startsWith(QLatin1Char('.')) ? domain.mid(1) : domain;
    store->setCookie(ZorviWebviewPlugin::sessionCookie(m),
                     QUrl(QStringLiteral("https://") + host + QStringLiteral("/")));
  }
}

const char* kWvBridgeSetup = R"JS(
(function () {
  if (typeof QWebChannel === 'undefined' || typeof qt === 'undefined') return;
  new QWebChannel(qt.webChannelTransport, function (channel) {
    var bridge = channel.objects.zorvi;
    window.zorviBridge = {
      call: function (method, argument) {
        bridge.postMessage(String(method), argument === undefined ? null : argument);
      }
    };
    document.dispatchEvent(new Event('zorviBridgeReady'));
  });
})();
)JS";

QWebEngineProfile* wvProfile() {
  WebviewState& s = wvState();
  if (s.profile)
    return s.profile;
  // Off the record: the session's cookies come from App at each sign-in.
  s.profile = new QWebEngineProfile();
  QFile channelJs(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  QString source;
  if (channelJs.open(QIODevice::ReadOnly))
    source = QString::fromUtf8(channelJs.readAll());
  else
    wvSay(QStringLiteral("zorvi_webview: the web channel script is missing"));
  QWebEngineScript script;
  script.setName(QStringLiteral("zorviBridge"));
  script.setSourceCode(source + QString::fromLatin1(kWvBridgeSetup));
  script.setInjectionPoint(QWebEngineScript::DocumentReady);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  s.profile->scripts()->insert(script);
  wvApplyCookies();
  return s.profile;
}

// Lets through a certificate the engine rejects only when it verifies against
// the configured CA file for the host (the test servers' own CA).
void wvOnCertificateError(const QWebEngineCertificateError& error) {
  QWebEngineCertificateError e = error;
  const QString caFile = qEnvironmentVariable("ZORVI_CA_FILE");
  QList<QByteArray> chain;
  for (const QSslCertificate& c : e.certificateChain())
    chain << c.toDer();
  if (!caFile.isEmpty() && ZorviWebviewPlugin::chainVerifies(chain, e.url().host(), caFile)) {
    e.acceptCertificate();
  } else {
    wvSay(QStringLiteral("zorvi_webview: certificate refused for ") + e.url().host() + ": " +
          e.description());
    e.rejectCertificate();
  }
}

QVariant wvTopLevel(int tag) {
  auto it = wvState().views.find(tag);
  if (it == wvState().views.end() || !it->second.page)
    return QString();
  return it->second.page->url().toString(QUrl::FullyEncoded);
}

// A call of a page: which view and where it is, as this side knows it.
void wvOnPageCall(int tag, const QString& method, const QVariant& argument) {
  QVariantMap call;
  if (argument.typeId() == QMetaType::QVariantMap)
    call = argument.toMap();
  else if (!argument.isNull())
    call.insert(QStringLiteral("argument"), argument);
  call.insert(QStringLiteral("identifier"), tag);
  call.insert(QStringLiteral("url"), wvTopLevel(tag));
  static const QStringList kPageMethods = {QStringLiteral("closeH5"), QStringLiteral("getQckey"),
                                           QStringLiteral("locateMessage"),
                                           QStringLiteral("macWriteLog")};
  if (!kPageMethods.contains(method)) {
    wvSay(QStringLiteral("zorvi_webview: page call ignored: ") + method);
    return;
  }
  wvTellApp(method, call);
}

bool wvInView(const QWidget* w) {
  for (const auto& [tag, v] : wvState().views)
    if (w && v.widget && (w == v.widget || v.widget->isAncestorOf(w)))
      return true;
  return false;
}

// App's edit entries follow the views: told each time the focus moves into
// a view or out of every view.
void wvOnFocusChanged(QWidget*, QWidget* now) {
  WebviewState& s = wvState();
  const bool inView = wvInView(now);
  if (inView == s.focused)
    return;
  s.focused = inView;
  wvTellApp(QStringLiteral("webViewFocuseChanged"), inView);
}

void wvClose(int tag);

// A box closed by its own control, Escape or a click beside it: App hears of it as it hears
// of a page that closed itself, so it forgets the view as after its own "closeWebView".
void wvDismiss(int tag) {
  if (!wvState().views.count(tag))
    return;
  wvClose(tag);
  wvTellApp(QStringLiteral("webViewClosed"), QVariantMap{{QStringLiteral("identifier"), tag}});
}

// The page cannot be shown: a message takes its place, and the window goes on.
void wvShowError(int tag, const QString& reason) {
  WebviewState& s = wvState();
  auto it = s.views.find(tag);
  if (it == s.views.end())
    return;
  WebView& v = it->second;
  auto* error = new QLabel(QStringLiteral("网页无法显示\n") + reason, wvLayer());
  error->setObjectName(QStringLiteral("zorvi_webview_error_%1").arg(tag));
  error->setAlignment(Qt::AlignCenter);
  error->setWordWrap(true);
  error->setAutoFillBackground(true);
  error->setStyleSheet(QStringLiteral(
      "QLabel { background: #f5f6f7; color: #5a6b7b; font-size: 14px; padding: 24px; }"));
  const bool shown = !v.widget || v.widget->isVisible();
  if (v.page) {
    v.page->hide();
    v.page->deleteLater();
  }
  v.widget = error;
  wvPlace(v);
  wvSetShown(v, shown);
  wvSay(QStringLiteral("zorvi_webview: view %1 shows an error: %2").arg(tag).arg(reason));
}

// Escape anywhere in the window and a press beside a box (not on the menu bar) close the box;
// the press goes on to what it was meant for.
class WvBoxWatch : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    const bool key = type == QEvent::KeyPress || type == QEvent::ShortcutOverride;
    if (!key && type != QEvent::MouseButtonPress)
      return false;
    if (key && static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
      return false;
    auto* w = qobject_cast<QWidget*>(watched);
    QWidget* layer = wvLayer();
    if (!w || !layer || w->window() != layer)
      return false;
    std::optional<int> box;
    for (const auto& [tag, v] : wvState().views)
      if (v.box && v.widget && v.widget->isVisible())
        box = tag;  // the newest box on show
    if (!box)
      return false;
    const WebView& v = wvState().views[*box];
    if (type == QEvent::ShortcutOverride) {
      // Taken before the window's own Escape shortcut: the key press comes next.
      event->accept();
      return true;
    }
    if (type == QEvent::KeyPress) {
      wvDismiss(*box);
      return true;
    }
    // The window's menu bar opens a menu, maybe for the box itself (paste into it):
    // what the user typed there stays.
    for (QWidget* on = w; on && on != layer; on = on->parentWidget())
      if (qobject_cast<QMenuBar*>(on))
        return false;
    const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
    const QRect area(v.widget->mapToGlobal(QPoint(0, 0)), v.widget->size());
    const bool onCloser = v.closer && (w == v.closer || v.closer->isAncestorOf(w));
    if (!area.contains(at) && !onCloser)
      wvDismiss(*box);
    return false;
  }
};

int wvOpen(const QVariantMap& args) {
  WebviewState& s = wvState();
  if (!s.host)
    return -1;
  const QUrl url = QUrl::fromEncoded(args.value(QStringLiteral("url")).toString().toUtf8());
  if (!url.isValid() || url.isEmpty())
    return -1;
  const int tag = s.nextTag++;
  WebView v;
  v.geometry = args;
  v.popup = args.value(QStringLiteral("isPopup")).toBool();
  v.box = v.popup && ZorviWebviewPlugin::isBox(args);
  if (v.box) {
    auto* closer = new QToolButton(wvLayer());
    closer->setObjectName(QStringLiteral("zorvi_webview_close_%1").arg(tag));
    closer->setText(QStringLiteral("×"));
    closer->setAccessibleName(QStringLiteral("关闭"));
    closer->setToolTip(QStringLiteral("关闭"));
    closer->setFixedSize(26, 26);
    closer->setCursor(Qt::PointingHandCursor);
    closer->setStyleSheet(QStringLiteral(
        "QToolButton { border: none; border-radius: 13px; background: rgba(0,0,0,0.08);"
        " color: #333; font-size: 18px; } QToolButton:hover { background: rgba(0,0,0,0.18); }"));
    QObject::connect(closer, &QToolButton::clicked, closer, [tag] { wvDismiss(tag); });
    v.closer = closer;
    if (!s.boxWatch) {
      s.boxWatch = new WvBoxWatch(QCoreApplication::instance());
      QCoreApplication::instance()->installEventFilter(s.boxWatch);
    }
  }
  const std::optional<QString> refusal =
      s.profile ? std::nullopt
                : ZorviWebviewPlugin::engineStartRefusal(::geteuid(),
                                                         QProcessEnvironment::systemEnvironment(),
                                                         QCoreApplication::arguments());
  if (refusal) {
    s.views[tag] = v;
    wvShowError(tag, *refusal);
    s.current = tag;
    return tag;
  }
  auto* view = new QWebEngineView(wvLayer());
  auto* page = new QWebEnginePage(wvProfile(), view);
  QObject::connect(page, &QWebEnginePage::certificateError, page, &wvOnCertificateError);
  // A renderer that died leaves an empty area that answers nothing: say so in its place.
  QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page,
                   [tag](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                     if (status == QWebEnginePage::NormalTerminationStatus)
                       return;
                     QTimer::singleShot(0, [tag, status, code] {
                       wvShowError(tag, status == QWebEnginePage::KilledTerminationStatus
                                            ? QStringLiteral("网页进程被结束（%1）").arg(code)
                                            : QStringLiteral("网页进程意外退出（%1）").arg(code));
                     });
                   });
  auto* channel = new QWebChannel(page);
  auto* bridge = new WebBridgeObject(
      [tag](const QString& m, const QVariant& a) { wvOnPageCall(tag, m, a); }, page);
  channel->registerObject(QStringLiteral("zorvi"), bridge);
  page->setWebChannel(channel);
  view->setPage(page);
  view->setObjectName(QStringLiteral("zorvi_webview_%1").arg(tag));
  v.widget = view;
  v.page = view;
  s.views[tag] = v;
  wvPlace(s.views[tag]);
  // A script for a view whose first page is still loading waits for it: run now, it would
  // reach the empty document before the page and be lost.
  QObject::connect(view, &QWebEngineView::loadFinished, view, [view](bool) {
    view->setProperty("zorviLoaded", true);
    const QStringList pending = view->property("zorviPending").toStringList();
    view->setProperty("zorviPending", QVariant());
    for (const QString& script : pending)
      view->page()->runJavaScript(script);
  });
  view->load(url);
  wvSetShown(s.views[tag], true);
  s.current = tag;
  wvSay(QStringLiteral("zorvi_webview: view %1 opened%2").arg(tag).arg(v.popup ? " (popup)" : ""));
  return tag;
}

void wvClose(int tag) {
  WebviewState& s = wvState();
  auto it = s.views.find(tag);
  if (it == s.views.end())
    return;
  // A view closed with the focus takes it along: no later focus change says so.
  QWidget* focus = QApplication::focusWidget();
  const QWidget* closing = it->second.widget.data();
  const bool hadFocus =
      s.focused && closing && focus && (focus == closing || closing->isAncestorOf(focus));
  if (it->second.widget)
    it->second.widget->deleteLater();
  if (it->second.closer)
    it->second.closer->deleteLater();
  s.views.erase(it);
  if (hadFocus) {
    s.focused = false;
    wvTellApp(QStringLiteral("webViewFocuseChanged"), false);
  }
  if (s.current == tag)
    s.current = s.views.empty() ? -1 : s.views.rbegin()->first;
  wvSay(QStringLiteral("zorvi_webview: view %1 closed").arg(tag));
}

WebView* wvCurrent(const QVariantMap& args) {
  WebviewState& s = wvState();
  const int tag = args.contains(QStringLiteral("identifier"))
                      ? args.value(QStringLiteral("identifier")).toInt()
                      : s.current;
  auto it = s.views.find(tag);
  return it == s.views.end() ? nullptr : &it->second;
}

QWebEngineView* wvCurrentPage(const QVariantMap& args) {
  WebView* v = wvCurrent(args);
  return v ? v->page.data() : nullptr;
}

void wvHandle(const MethodCall& call, MethodResult result) {
  WebviewState& s = wvState();
  const QString& m = call.method;
  const QVariantMap args = call.arguments.toMap();
  if (m == QLatin1String("showWebView")) {
    result.success(QVariantMap{{QStringLiteral("tag"), wvOpen(args)}});
  } else if (m == QLatin1String("closeWebView")) {
    wvClose(args.value(QStringLiteral("identifier")).toInt());
    result.success();
  } else if (m == QLatin1String("closeAllWebView")) {
    while (!s.views.empty())
      wvClose(s.views.begin()->first);
    result.success();
  } else if (m == QLatin1String("hideAllWebView")) {
    for (auto& [tag, v] : s.views)
      wvSetShown(v, false);
    result.success();
  } else if (m == QLatin1String("showViewWithIdentifier")) {
    if (WebView* v = wvCurrent(args); v && v->widget) {
      wvSetShown(*v, true);
      s.current = args.value(QStringLiteral("identifier")).toInt();
    }
    result.success();
  } else if (m == QLatin1String("runJavaScript")) {
    QWebEngineView* v = wvCurrentPage(args);
    const auto script =
        ZorviWebviewPlugin::pageCall(args.value(QStringLiteral("functionName")).toString(),
                                     args.value(QStringLiteral("executeString")).toString());
    if (!script)
      wvSay(QStringLiteral("zorvi_webview: refused page function ") +
            args.value(QStringLiteral("functionName")).toString());
    else if (v && v->property("zorviLoaded").toBool())
      v->page()->runJavaScript(*script);
    else if (v)
      v->setProperty("zorviPending", v->property("zorviPending").toStringList() << *script);
    result.success();
  } else if (m == QLatin1String("webGoBack") || m == QLatin1String("webGoForward") ||
             m == QLatin1String("webReload")) {
    if (QWebEngineView* v = wvCurrentPage({})) {
      if (m == QLatin1String("webGoBack"))
        v->back();
      else if (m == QLatin1String("webGoForward"))
        v->forward();
      else
        v->reload();
    }
    result.success();
  } else if (m == QLatin1String("mac_webview_set_cookie")) {
    s.cookies = call.arguments.toList();
    wvApplyCookies();
    result.success();
  } else if (m == QLatin1String("mac_webview_cmd_c")) {
    // Only a view holding the focus has a selection the user means.
    QWidget* focus = QApplication::focusWidget();
    if (QWebEngineView* v = wvCurrentPage({});
        v && v->isVisible() && focus && (focus == v || v->isAncestorOf(focus)))
      v->page()->triggerAction(QWebEnginePage::Copy);
    result.success();
  } else {
    result.notImplemented();
  }
}

}  // namespace

void ZorviWebviewPlugin::registerWith(Registrar* registrar) {
  WebviewState& s = wvState();
  s.enterNum += (s.enterNum == 0 && wvStartedByWindowHub()) ? 2 : 1;
  if (s.enterNum != 1 || !registrar)
    return;
  s.registrar = registrar;
  s.host = registrar->view();
  if (s.host) {
    s.resizeWatch = new WvResizeWatch(s.host);
    s.host->installEventFilter(s.resizeWatch);
    // The views go with the window; their profile must not outlive them by
    // much, nor the engine it belongs to.
    QObject::connect(s.host, &QObject::destroyed, [] {
      WebviewState& st = wvState();
      for (auto& [tag, v] : st.views) {
        delete v.widget.data();
        delete v.closer.data();
      }
      st.views.clear();
      st.current = -1;
      delete st.profile;
      st.profile = nullptr;
    });
  }
  MethodChannel(registrar->messenger(), QStringLiteral("webview_mac"))
      .setMethodCallHandler(&wvHandle);
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
    QObject::connect(app, &QApplication::focusChanged, app, &wvOnFocusChanged);
}

QRect ZorviWebviewPlugin::placement(QSize parent, const QVariantMap& a) {
  auto num = [&a](const char* key) -> std::optional<double> {
    const QVariant v = a.value(QString::fromLatin1(key));
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!v.isValid() || !ok || !std::isfinite(d))
      return std::nullopt;
    return std::abs(d);
  };
  const std::optional<double> givenLeft = num("left"), givenTop = num("top");
  const std::optional<double> givenWidth = num("width"), givenHeight = num("height");
  const double right = num("right").value_or(0), bottom = num("bottom").value_or(0);
  // A size with only the far edge given hangs from that edge (a panel at the
  // right: width and right, no left).
  const bool fromRight = !givenLeft && givenWidth && num("right");
  const bool fromBottom = !givenTop && givenHeight && num("bottom");
  const double width = givenWidth.value_or(parent.width() - givenLeft.value_or(0) - right);
  const double height = givenHeight.value_or(parent.height() - givenTop.value_or(0) - bottom);
  const double left = fromRight ? parent.width() - right - width : givenLeft.value_or(0);
  const double top = fromBottom ? parent.height() - bottom - height : givenTop.value_or(0);
  return QRect(int(std::lround(left)), int(std::lround(top)), std::max(0, int(std::lround(width))),
               std::max(0, int(std::lround(height))));
}

bool ZorviWebviewPlugin::isBox(const QVariantMap& a) {
  for (const char* key : {"left", "top", "width", "height"})
    if (!a.value(QString::fromLatin1(key)).isValid())
      return false;
  return true;
}

std::optional<QString> ZorviWebviewPlugin::engineStartRefusal(unsigned euid,
                                                              const QProcessEnvironment& env,
                                                              const QStringList& arguments) {
  if (euid != 0 || env.contains(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX")))
    return std::nullopt;
  const QString noSandbox = QStringLiteral("--no-sandbox");
  if (arguments.contains(noSandbox) || env.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"))
                                           .split(QLatin1Char(' '))
                                           .contains(noSandbox))
    return std::nullopt;
  // The engine ends the whole process in this case rather than fail its page.
  return QStringLiteral(
      "以 root 身份运行时网页引擎只能关闭沙箱启动，而本次启动要求开启沙箱"
      "（QTWEBENGINE_DISABLE_SANDBOX 未设置）。");
}

bool ZorviWebviewPlugin::isPlainDottedName(const QString& name) {
  static const QRegularExpression kName(
      QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]*(\\.[A-Za-z_$][A-Za-z0-9_$]*)*$"));
  return kName.match(name).hasMatch();
}

QString ZorviWebviewPlugin::scriptString(const QString& text) {
  QString json = QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
  json = json.mid(1, json.size() - 2);
  json.replace(QChar(0x2028), QStringLiteral("\\u2028"));
  json.replace(QChar(0x2029), QStringLiteral("\\u2029"));
  return json;
}

std::optional<QString> ZorviWebviewPlugin::pageCall(const QString& functionName,
                                                    const QString& argument) {
  if (!isPlainDottedName(functionName))
    return std::nullopt;
  return QStringLiteral(
             "(function(){try{var f=window.%1;if(typeof f==='function')f(%2);}"
             "catch(e){console.log(String(e));}})();")
      .arg(functionName, scriptString(argument));
}

bool ZorviWebviewPlugin::chainVerifies(const QList<QByteArray>& chainDer,
                                       const QString& host,
                                       const QString& caFile) {
  return platform::tlsverify::chainVerifies(chainDer, host, caFile);
}

QList<int> ZorviWebviewPlugin::openViews() {
  QList<int> out;
  for (const auto& [tag, v] : wvState().views)
    out << tag;
  return out;
}

QWidget* ZorviWebviewPlugin::viewWidget(int tag) {
  auto it = wvState().views.find(tag);
  return it == wvState().views.end() ? nullptr : it->second.widget.data();
}

ZORVI_PLUGIN_EXPORT void zorvi_plugin_register(Registrar* registrar) {
  ZorviWebviewPlugin::registerWith(registrar);
}

QNetworkCookie ZorviWebviewPlugin::sessionCookie(const QVariantMap& record) {
  static const QStringList kSecrets{QStringLiteral("q_ckey"), QStringLiteral("_k"),
                                    QStringLiteral("zorvi_token"),
                                    QStringLiteral("zorvi_login_token")};
  const QString key = record.value(QStringLiteral("key")).toString();
  const QString domain = record.value(QStringLiteral("domain")).toString();
  QNetworkCookie cookie(key.toUtf8(), record.value(QStringLiteral("value")).toString().toUtf8());
  cookie.setPath(QStringLiteral("/"));
  cookie.setSecure(true);
  cookie.setHttpOnly(kSecrets.contains(key));
  const QString host = domain.startsWith(QLatin1Char('.')) ? domain.mid(1) : domain;
  // An address has no sub-hosts: its cookie is the host's own.
  if (QHostAddress(host).isNull())
    cookie.setDomain(domain);
  return cookie;
}
