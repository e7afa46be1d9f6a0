// The native web views in a real window under Xvfb, with pages served by the
// REST peer over TLS: placement and re-placement, the pages' calls back with
// the view's own record of where it is, scripts run into a view, cookies only
// where App sent them, and closing.
#include <gtest/gtest.h>

#include "Classes/ZorviWebviewPlugin.h"
#include "peers/chat_rest/rest_peer.h"
#include "platform/channel/channel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <signal.h>
#include <unistd.h>

#include <memory>

extern "C" void zorvi_plugin_register(platform::channel::Registrar* registrar);

namespace {

using platform::channel::MethodChannel;

QApplication& wvE2eApp() {
  static int argc = 1;
  static char name[] = "zorvi_webview_e2e";
  static char* argv[] = {name, nullptr};
  // The engine refuses root with its sandbox on; only tests turn it off.
  if (geteuid() == 0)
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // Never destroyed: the engine's GL teardown cannot run among the exit handlers.
  static auto* a = new QApplication(argc, argv);
  return *a;
}

bool wvPumpUntil(const std::function<bool()>& done, int ms = 30000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::msleep(2);
  }
  return true;
}

struct WvCall {
  QString method;
  QVariant argument;
};

struct WvWorld {
  platform::channel::Messenger messenger;
  std::unique_ptr<QWidget> window;
  QWidget* view = nullptr;
  QMenuBar* menuBar = nullptr;
  QMenu* editMenu = nullptr;
  std::unique_ptr<platform::channel::Registrar> registrar;
  std::vector<WvCall> calls;
};

class ZorviWebviewE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    wvE2eApp();
    peer = new peers::RestPeer();
    qputenv("ZORVI_CA_FILE", QByteArray::fromStdString(peer->caFile()));
    world = new WvWorld;
    world->window = std::make_unique<QWidget>();
    // The registrar's view lies below a bar, as the runner's lies below its menu.
    world->window->resize(1000, 730);
    world->view = new QWidget(world->window.get());
    world->view->setGeometry(0, 30, 1000, 700);
    world->menuBar = new QMenuBar(world->window.get());
    world->menuBar->setGeometry(0, 0, 1000, 30);
    world->editMenu = world->menuBar->addMenu(QStringLiteral("编辑"));
    world->editMenu->addAction(QStringLiteral("粘贴"));
    world->registrar =
        std::make_unique<platform::channel::Registrar>(world->messenger, world->view);
    zorvi_plugin_register(world->registrar.get());
    MethodChannel(world->messenger, "webview_mac:app")
        .setMethodCallHandler(
            [](const platform::channel::MethodCall& call, platform::channel::MethodResult r) {
              world->calls.push_back({call.method, call.arguments});
              r.success();
            });
    world->window->show();
  }
  static void TearDownTestSuite() {
    delete world;
    world = nullptr;
    delete peer;
    peer = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  }

  static QVariant call(const QString& method, const QVariant& args = {}) {
    auto wrap = [](MethodChannel ch, QString m, QVariant a) -> QCoro::Task<QVariant> {
      co_return co_await ch.invokeMethod(m, a);
    };
    return QCoro::waitFor(wrap(MethodChannel(world->messenger, "webview_mac"), method, args));
  }
  // A new view of the peer's bridge page placed by `placement`; its identifier.
  static int showBridgePage(QVariantMap placement) {
    placement.insert("url", QString::fromStdString("https://127.0.0.1:" +
                                                   std::to_string(peer->port()) + "/pages/bridge"));
    return call("showWebView", placement).toMap().value("tag").toInt();
  }
  // The first call of `method` from view `tag` after `from`.
  static std::optional<QVariantMap> callFrom(int tag, const QString& method, std::size_t from = 0) {
    for (std::size_t i = from; i < world->calls.size(); ++i) {
      const QVariantMap m = world->calls[i].argument.toMap();
      if (world->calls[i].method == method && m.value("identifier").toInt() == tag)
        return m;
    }
    return std::nullopt;
  }
  // The answers page `page` posted back to the peer, by name.
  static std::vector<nlohmann::json> answers(const std::string& href, const std::string& name) {
    std::vector<nlohmann::json> out;
    for (const auto& r : peer->requestsTo("/pages/answer")) {
      const auto body = nlohmann::json::parse(r.value("body", "{}"), nullptr, false);
      if (body.is_object() && body.value("name", "") == name && body.value("href", "") == href) {
        out.push_back(body);
        out.back()["sentCookies"] = r.value("cookies", nlohmann::json::object());
      }
    }
    return out;
  }
  static void shot(const QString& name) {
    const QString dir = QString(SUITE_BINARY_DIR) + "/screenshots";
    QDir().mkpath(dir);
    EXPECT_EQ(QProcess::execute(
                  "import", {"-window", QString::number(world->window->winId()), dir + "/" + name}),
              0);
  }

  static inline peers::RestPeer* peer = nullptr;
  static inline WvWorld* world = nullptr;
};

TEST_F(ZorviWebviewE2e, ViewsPlaceRunScriptsGetCookiesOnlyWhereSentAndClose) {
  const std::string port = std::to_string(peer->port());
  const std::string navigated = "https://127.0.0.1:" + port + "/pages/bridge";
  const std::string other = "https://localhost:" + port + "/pages/bridge";
  // App sends the session's records for the navigation host only.
  call(
      "mac_webview_set_cookie",
      QVariantList{QVariantMap{{"key", "q_ckey"}, {"value", "secret-1"}, {"domain", "127.0.0.1"}}});

  const QVariant opened =
      call("showWebView", QVariantMap{{"url", QString::fromStdString(navigated)},
                                      {"isPopup", false},
                                      {"left", 66},
                                      {"top", 20},
                                      {"right", 0},
                                      {"bottom", -40}});
  const int tag = opened.toMap().value("tag").toInt();
  ASSERT_GT(tag, 0);
  QPointer<QWidget> first = ZorviWebviewPlugin::viewWidget(tag);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->geometry(), QRect(66, 50, 934, 640));

  // The page calls every channel; each call names the view and its address.
  ASSERT_TRUE(wvPumpUntil([&] { return callFrom(tag, "locateMessage").has_value(); }));
  for (const char* method : {"macWriteLog", "getQckey", "locateMessage"}) {
    const auto c = callFrom(tag, method);
    ASSERT_TRUE(c) << method;
    EXPECT_EQ(c->value("url").toString().toStdString(), navigated) << method;
  }
  EXPECT_EQ(callFrom(tag, "locateMessage")->value("messageId").toString(), "no-such-message");
  EXPECT_EQ(callFrom(tag, "macWriteLog")->value("argument").toString(), "bridge loaded");

  // A function run into the view answers the page, which posts it back with its cookies.
  call("runJavaScript",
       QVariantMap{
           {"identifier", tag}, {"functionName", "setQckey"}, {"executeString", "k\u2028v"}});
  ASSERT_TRUE(wvPumpUntil([&] { return !answers(navigated, "setQckey").empty(); }));
  const auto key = answers(navigated, "setQckey").front();
  EXPECT_EQ(key.value("value", ""), "k\u2028v");
  // The session cookie goes with the page's requests, out of its script's reach (HttpOnly).
  EXPECT_EQ(key["sentCookies"].value("q_ckey", ""), "secret-1") << key.dump();
  EXPECT_EQ(key.value("cookie", "").find("q_ckey="), std::string::npos) << key.dump();
  // A name that is not a plain identifier is never run.
  call("runJavaScript",
       QVariantMap{
           {"identifier", tag}, {"functionName", "setQckey('x');alert"}, {"executeString", "1"}});

  // The same page from a host App sent no cookie for.
  const int second = call("showWebView", QVariantMap{{"url", QString::fromStdString(other)},
                                                     {"isPopup", true},
                                                     {"width", 370},
                                                     {"top", 50},
                                                     {"right", 0},
                                                     {"bottom", -50}})
                         .toMap()
                         .value("tag")
                         .toInt();
  ASSERT_GT(second, tag);
  // The title bar's panel: 370 wide, hanging from the host's right edge (1000 wide).
  EXPECT_EQ(ZorviWebviewPlugin::viewWidget(second)->geometry(), QRect(630, 80, 370, 600));
  ASSERT_TRUE(wvPumpUntil([&] { return !answers(other, "loaded").empty(); }));
  EXPECT_EQ(answers(other, "loaded").front().value("cookie", "?"), "");
  EXPECT_FALSE(answers(other, "loaded").front()["sentCookies"].contains("q_ckey"));
  ASSERT_TRUE(wvPumpUntil([&] { return callFrom(second, "getQckey").has_value(); }));
  EXPECT_EQ(callFrom(second, "getQckey")->value("url").toString().toStdString(), other);
  EXPECT_TRUE(answers(navigated, "setQckey").size() == 1);

  // Resizing the window keeps the views placed.
  world->window->resize(1200, 830);
  world->view->setGeometry(0, 30, 1200, 800);
  ASSERT_TRUE(wvPumpUntil([&] { return first && first->geometry() == QRect(66, 50, 1134, 740); }));
  EXPECT_EQ(ZorviWebviewPlugin::viewWidget(second)->geometry(), QRect(830, 80, 370, 700));
  wvPumpUntil([] { return false; }, 500);  // a frame drawn before the picture
  shot("webview_two_views.png");

  call("hideAllWebView", QVariantMap{});
  EXPECT_FALSE(first->isVisible());
  call("showViewWithIdentifier", QVariantMap{{"identifier", tag}});
  EXPECT_TRUE(first->isVisible());

  call("closeWebView", QVariantMap{{"identifier", second}});
  EXPECT_EQ(ZorviWebviewPlugin::openViews(), QList<int>{tag});
  call("closeAllWebView", QVariantMap{});
  ASSERT_TRUE(wvPumpUntil([&] { return !first; }));
  EXPECT_TRUE(ZorviWebviewPlugin::openViews().isEmpty());
}

// App hears where the keyboard focus is: into a view, out to a field of the
// window, and away with a view closed while it had the focus.
TEST_F(ZorviWebviewE2e, TheFocusOfAViewIsToldToAppAsAFlag) {
  const std::string page = "https://127.0.0.1:" + std::to_string(peer->port()) + "/pages/bridge";
  auto* field = new QLineEdit(world->view);
  field->setGeometry(0, 0, 60, 20);
  field->show();
  field->setFocus();
  world->window->activateWindow();
  const int tag = call("showWebView", QVariantMap{{"url", QString::fromStdString(page)},
                                                  {"isPopup", false},
                                                  {"left", 66},
                                                  {"top", 20}})
                      .toMap()
                      .value("tag")
                      .toInt();
  ASSERT_GT(tag, 0);
  QPointer<QWidget> view = ZorviWebviewPlugin::viewWidget(tag);
  ASSERT_TRUE(wvPumpUntil([&] { return view && view->property("zorviLoaded").toBool(); }));
  // The last flag App was told; none before the first.
  auto told = []() -> std::optional<QVariant> {
    for (auto it = world->calls.rbegin(); it != world->calls.rend(); ++it)
      if (it->method == "webViewFocuseChanged")
        return it->argument;
    return std::nullopt;
  };
  world->window->activateWindow();
  ASSERT_TRUE(wvPumpUntil([&] { return world->window->isActiveWindow(); }, 5000));
  field->setFocus();
  ASSERT_TRUE(
      wvPumpUntil([&] { return field->hasFocus() && !(told() && told()->toBool()); }, 5000));
  view->setFocus();
  ASSERT_TRUE(wvPumpUntil([&] { return told() && told()->toBool(); }, 5000));
  EXPECT_EQ(told()->typeId(), QMetaType::Bool);
  field->setFocus();
  ASSERT_TRUE(wvPumpUntil([&] { return told() && !told()->toBool(); }, 5000));
  view->setFocus();
  ASSERT_TRUE(wvPumpUntil([&] { return told() && told()->toBool(); }, 5000));
  // Closed with the focus: no later focus change would say so.
  call("closeWebView", QVariantMap{{"identifier", tag}});
  ASSERT_TRUE(wvPumpUntil([&] { return told() && !told()->toBool(); }, 5000));
  ASSERT_TRUE(wvPumpUntil([&] { return !view; }));
  delete field;
}

// A popup given as a box (the to-do creator) closes by its own control, by Escape and by a
// press beside it, and each time App hears "webViewClosed" for it; a panel hanging from the
// right edge stays through the same press.
TEST_F(ZorviWebviewE2e, ABoxClosesByItsControlEscapeAndAPressBesideIt) {
  const int panel = showBridgePage(
      {{"isPopup", true}, {"width", 300}, {"top", 50}, {"right", 0}, {"bottom", -50}});
  ASSERT_GT(panel, 0);
  auto closedTold = [](int tag) {
    for (const WvCall& c : world->calls)
      if (c.method == "webViewClosed" && c.argument.toMap().value("identifier").toInt() == tag)
        return true;
    return false;
  };
  enum class How { Control, Escape, PressBeside };
  for (How how : {How::Control, How::Escape, How::PressBeside}) {
    const int box = showBridgePage(
        {{"isPopup", true}, {"left", 150}, {"top", 100}, {"width", 500}, {"height", 330}});
    ASSERT_GT(box, 0);
    QPointer<QWidget> view = ZorviWebviewPlugin::viewWidget(box);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->geometry(), QRect(150, 130, 500, 330));
    QPointer<QToolButton> closer =
        world->window->findChild<QToolButton*>(QStringLiteral("zorvi_webview_close_%1").arg(box));
    ASSERT_TRUE(closer);
    EXPECT_EQ(closer->accessibleName(), "关闭");
    EXPECT_TRUE(view->geometry().contains(closer->geometry())) << "the control lies on the box";
    ASSERT_TRUE(wvPumpUntil([&] { return view->property("zorviLoaded").toBool(); }));
    if (how == How::Control) {
      shot("webview_box.png");
      QTest::mouseClick(closer, Qt::LeftButton);
    } else if (how == How::Escape) {
      // The key goes where the page's keys go: the view's input widget.
      world->window->activateWindow();
      ASSERT_TRUE(wvPumpUntil([&] { return world->window->isActiveWindow(); }, 5000));
      view->setFocus();
      QWidget* input = view->focusProxy() ? view->focusProxy() : view.data();
      ASSERT_TRUE(wvPumpUntil([&] { return input->hasFocus(); }, 5000));
      QTest::keyClick(input, Qt::Key_Escape);
    } else {
      // A press in the window's free area left of the box, as on another conversation.
      QTest::mouseClick(world->view, Qt::LeftButton, {}, QPoint(60, 300));
    }
    ASSERT_TRUE(wvPumpUntil([&] { return !view && !closer; }, 5000)) << int(how);
    EXPECT_TRUE(closedTold(box)) << int(how);
    EXPECT_EQ(ZorviWebviewPlugin::openViews(), QList<int>{panel}) << int(how);
  }
  // The panel heard nothing of it and is still there.
  EXPECT_FALSE(closedTold(panel));
  EXPECT_TRUE(ZorviWebviewPlugin::viewWidget(panel)->isVisible());
  call("closeAllWebView", QVariantMap{});
}

// A press on the window's menu bar opens its menu and leaves the box, and what was typed in
// it, as it was: the menu may be for the box itself (粘贴 into it).
TEST_F(ZorviWebviewE2e, TheMenuBarOpensItsMenuAndLeavesABoxOpen) {
  const std::size_t callsBefore = world->calls.size();
  const int box = showBridgePage(
      {{"isPopup", true}, {"left", 150}, {"top", 100}, {"width", 500}, {"height", 330}});
  ASSERT_GT(box, 0);
  QPointer<QWidget> view = ZorviWebviewPlugin::viewWidget(box);
  ASSERT_TRUE(view);
  ASSERT_TRUE(wvPumpUntil([&] { return view->property("zorviLoaded").toBool(); }));
  const QRect edit = world->menuBar->actionGeometry(world->editMenu->menuAction());
  ASSERT_FALSE(edit.isEmpty());
  QTest::mouseClick(world->menuBar, Qt::LeftButton, {}, edit.center());
  ASSERT_TRUE(wvPumpUntil([] { return world->editMenu->isVisible(); }, 5000));
  world->editMenu->hide();
  // Whatever comes after the press has been handled, a deferred close included.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(view) << "the box stays";
  EXPECT_TRUE(ZorviWebviewPlugin::openViews().contains(box));
  bool toldClosed = false;
  for (std::size_t i = callsBefore; i < world->calls.size(); ++i)
    toldClosed = toldClosed || world->calls[i].method == "webViewClosed";
  EXPECT_FALSE(toldClosed) << "App heard of no close";
  call("closeAllWebView", QVariantMap{});
}

// A renderer that dies leaves a message in the view's place, where the page was; the window
// and the other calls go on.
TEST_F(ZorviWebviewE2e, APageWhoseRendererDiedShowsAnErrorInItsPlace) {
  const int tag = showBridgePage(
      {{"isPopup", false}, {"left", 66}, {"top", 20}, {"right", 0}, {"bottom", -40}});
  ASSERT_GT(tag, 0);
  auto* view = qobject_cast<QWebEngineView*>(ZorviWebviewPlugin::viewWidget(tag));
  ASSERT_TRUE(view);
  ASSERT_TRUE(wvPumpUntil([&] { return view->property("zorviLoaded").toBool(); }));
  const QRect place = view->geometry();
  const qint64 renderer = view->page()->renderProcessPid();
  ASSERT_GT(renderer, 0);
  ASSERT_EQ(::kill(pid_t(renderer), SIGKILL), 0);
  ASSERT_TRUE(wvPumpUntil(
      [&] { return qobject_cast<QLabel*>(ZorviWebviewPlugin::viewWidget(tag)) != nullptr; }));
  auto* error = qobject_cast<QLabel*>(ZorviWebviewPlugin::viewWidget(tag));
  EXPECT_EQ(error->geometry(), place);
  EXPECT_TRUE(error->isVisible());
  EXPECT_TRUE(error->text().startsWith("网页无法显示")) << error->text().toStdString();
  wvPumpUntil([] { return false; }, 300);
  shot("webview_renderer_died.png");
  // The calls for it still work: a script is dropped, hiding and closing act on the message.
  call("runJavaScript",
       QVariantMap{{"identifier", tag}, {"functionName", "setQckey"}, {"executeString", "1"}});
  call("hideAllWebView", QVariantMap{});
  EXPECT_FALSE(error->isVisible());
  call("showViewWithIdentifier", QVariantMap{{"identifier", tag}});
  EXPECT_TRUE(error->isVisible());
  QPointer<QLabel> gone(error);
  call("closeWebView", QVariantMap{{"identifier", tag}});
  ASSERT_TRUE(wvPumpUntil([&] { return !gone; }));
  EXPECT_TRUE(ZorviWebviewPlugin::openViews().isEmpty());
}

}  // namespace
