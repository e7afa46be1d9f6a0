// The in-app web page on the test's X server against the REST peer's bridge
// page: on a navigation host the page gets its answers (version, the picked
// file, the position from an NMEA source, the unknown message, its title, the
// footer switched off), a function name that is not a plain identifier is
// refused, and the user agent is "Zorvi-Mac"; the same page from a host the
// navigation does not list gets no answer; the position's error codes.
#include "manager/home_peers_fixture.h"

#include "page/moment_post_pages.h"
#include "page/zorvi_webview_page/zorvi_webview_page.h"
#include "routers_config/route_config.h"
#include "tools/vantle_device_info.h"

#include "platform/navigator/navigator.h"

#include <QBuffer>
#include <QDir>
#include <QLabel>
#include <QNmeaPositionInfoSource>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QWebEngineView>

#include <signal.h>
#include <unistd.h>

#include "suite_test_path.h"
#include "testing/widget_app.h"

namespace {

using testing_support::pumpUntil;

constexpr const char* kZwvNmea =
    "$GPRMC,120000.000,A,3113.5000,N,12128.2000,E,0.0,0.0,171226,,,A*63\r\n"
    "$GPRMC,120001.000,A,3113.5000,N,12128.2000,E,0.0,0.0,171226,,,A*62\r\n"
    "$GPRMC,120002.000,A,3113.5000,N,12128.2000,E,0.0,0.0,171226,,,A*61\r\n";

QGeoPositionInfoSource* zwvNmeaSource(QObject* parent, const QByteArray& sentences) {
  auto* source = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::SimulationMode, parent);
  auto* device = new QBuffer(source);
  device->setData(sentences);
  device->open(QIODevice::ReadOnly);
  source->setDevice(device);
  return source;
}

class ZorviWebviewPageE2E : public home_test::HomePeersTest {
 public:
  static void SetUpTestSuite() {
    // The engine refuses root with its sandbox on; only tests turn it off.
    if (geteuid() == 0)
      qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    testing_support::widgetApp(testing_support::Display::kXServer);
    HomePeersTest::SetUpTestSuite();
  }

 protected:
  void SetUp() override {
    HomePeersTest::SetUp();
    registerZorviWebviewPage();
    VantleDeviceInfo::instance().version = "3.8.1";
    nav = std::make_unique<platform::navigator::Navigator>();
    nav->resize(900, 700);
    nav->show();
    platform::navigator::setRootNavigator(nav.get());
    platform::async::spawn(nav->push(new QWidget()));
    const QString picked = QString::fromStdString(dir.file("picked.txt"));
    QFile f(picked);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("hello bridge");
    f.close();
    ZorviWebviewPage::setFilePickers(
        [picked] {
          return std::optional<ZVFile>(ZVFile{"", picked, 0, ""});
        },
        {});
    before = rest().requestsTo("/pages/answer").size();
  }
  void TearDown() override {
    ZorviWebviewPage::setFilePickers({}, {});
    ZorviWebviewPage::setPositionSourceFactory({});
    ZorviWebviewPage::setPositionTimeoutMs(8000);
    platform::navigator::setRootNavigator(nullptr);
    nav.reset();
    testing_support::settle(50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    RouteConfig::detachAllForTest();
    HomePeersTest::TearDown();
  }

  QWidget* open(const std::string& url) {
    QWidget* page =
        RouteConfig::buildPage(ZorviWebviewPage::kRoute, {{"url", testing_support::q(url)}});
    EXPECT_NE(page, nullptr);
    platform::async::spawn(nav->push(page));
    return page;
  }
  // The answers the in-app page posted since the test began, under `name`.
  std::vector<nlohmann::ordered_json> answers(const std::string& name,
                                              const std::string& host = "") {
    std::vector<nlohmann::ordered_json> out;
    const auto all = rest().requestsTo("/pages/answer");
    for (std::size_t i = before; i < all.size(); ++i) {
      const auto body = nlohmann::ordered_json::parse(all[i].value("body", "{}"), nullptr, false);
      if (!body.is_object() || body.value("page", "") != "inapp" || body.value("name", "") != name)
        continue;
      if (!host.empty() && body.value("href", "").find("//" + host + ":") == std::string::npos)
        continue;
      out.push_back(body);
    }
    return out;
  }
  bool waitFor(const std::string& name, int ms = 30000) {
    return pumpUntil([&] { return !answers(name).empty(); }, ms);
  }
  void shot(const QString& name) {
    const QString out = QString(SUITE_BINARY_DIR) + "/screenshots";
    QDir().mkpath(out);
    nav->window()->screen()->grabWindow(nav->window()->winId()).save(out + "/" + name);
  }

  std::unique_ptr<platform::navigator::Navigator> nav;
  std::size_t before = 0;
};

TEST_F(ZorviWebviewPageE2E, APageOnANavigationHostGetsEveryAnswer) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  ZorviWebviewPage::setPositionSourceFactory(
      [](QObject* parent) { return zwvNmeaSource(parent, kZwvNmea); });
  QWidget* page = open(rest().base() + "/pages/inapp");
  ASSERT_TRUE(waitFor("getZorviVersion")) << "no version answer";
  EXPECT_EQ(answers("channels").front().value("value", ""), "object");
  EXPECT_EQ(answers("getZorviVersion").front().value("value", ""), "3.8.1");

  ASSERT_TRUE(waitFor("fileDone"));
  // The answer is the object itself, the function's one argument.
  const auto file = answers("fileDone").front()["value"];
  EXPECT_EQ(file.value("name", ""), "picked.txt");
  EXPECT_EQ(file.value("size", 0), 12);
  EXPECT_EQ(file.value("bytes", ""), QByteArray("hello bridge").toBase64().toStdString());
  EXPECT_EQ(file.value("md5", ""), "7eee825be674b3e34a001965c245b2af") << file.dump();
  EXPECT_EQ(file.value("messageId", ""), "m-1");
  std::vector<std::string> keys;
  for (const auto& [k, v] : file.items())
    keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "size", "md5", "bytes", "messageId"}));

  ASSERT_TRUE(waitFor("getLocationDone"));
  const auto location =
      nlohmann::json::parse(answers("getLocationDone").front()["value"].get<std::string>());
  EXPECT_TRUE(location.value("ret", false)) << location.dump();
  EXPECT_EQ(location.value("errorCode", -1), 0);
  ASSERT_TRUE(location["data"].is_object()) << location.dump();
  EXPECT_NEAR(location["data"].value("latitude", 0.0), 31.225, 1e-6);
  EXPECT_NEAR(location["data"].value("longitude", 0.0), 121.47, 1e-6);

  ASSERT_TRUE(waitFor("messageIdNotExist"));
  EXPECT_EQ(answers("messageIdNotExist").front().value("value", ""), "1");
  // The title from the page, the footer switched off by it.
  ASSERT_TRUE(pumpUntil([&] {
    QWidget* bar = page->findChild<QWidget*>("zorviWebviewBar");
    return bar && bar->property("title").toString() == "In-app bridge page";
  }));
  ASSERT_TRUE(
      pumpUntil([&] { return page->findChild<QWidget*>("zorviWebviewFooter")->isHidden(); }));
  // The user agent is the client's, in the page and on the wire.
  const auto loaded = answers("loaded");
  ASSERT_FALSE(loaded.empty());
  EXPECT_EQ(loaded.front().value("value", ""), "Zorvi-Mac");
  const auto fetched = rest().requestsTo("/pages/inapp");
  ASSERT_FALSE(fetched.empty());
  EXPECT_EQ(fetched.back()["headers"].value("User-Agent", ""), "Zorvi-Mac");
  // The function name with a statement in it got no answer.
  testing_support::settle(300);
  for (const auto& a : answers("fileDone"))
    EXPECT_EQ(a["value"].value("messageId", ""), "m-1") << a.dump();
  EXPECT_TRUE(answers("cookie").empty());
  EXPECT_EQ(loaded.front().value("cookie", "x"), "");
  testing_support::settle(500);
  shot("inapp-web-page.png");
}

// "分享到鹭圈" of the share menu opens the moments compose page with the page's
// address as the post's text.
TEST_F(ZorviWebviewPageE2E, SharingToMomentsOpensTheComposePageWithTheLink) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  registerMomentPostPages();
  const std::string url = rest().base() + "/pages/inapp";
  QWidget* page = open(url);
  ASSERT_TRUE(waitFor("loaded"));
  QPushButton* share = nullptr;
  ASSERT_TRUE(
      pumpUntil([&] { return (share = page->findChild<QPushButton*>("zorviWebviewShare")); }));
  share->click();
  QPushButton* moment = nullptr;
  ASSERT_TRUE(
      pumpUntil([&] { return (moment = page->findChild<QPushButton*>("menu_sharemoment")); }));
  moment->click();
  ASSERT_TRUE(pumpUntil([&] { return nav->currentName() == "page/momentSendCirclePage"; }));
  auto* input = nav->currentWidget()->findChild<QPlainTextEdit*>("momentSendInput");
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->toPlainText().toStdString(), url);
}

// A renderer that dies leaves a message where the page was, and the footer's reload brings
// the page back with a new renderer.
TEST_F(ZorviWebviewPageE2E, APageWhoseRendererDiedShowsAnErrorUntilItIsReloaded) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  QWidget* page = open(rest().base() + "/pages/inapp");
  ASSERT_TRUE(waitFor("loaded"));
  auto* view = page->findChild<QWebEngineView*>("zorviWebviewView");
  auto* error = page->findChild<QLabel*>("zorviWebviewError");
  ASSERT_TRUE(view && error);
  EXPECT_FALSE(error->isVisible());
  const QRect place = view->geometry();
  const qint64 renderer = view->page()->renderProcessPid();
  ASSERT_GT(renderer, 0);
  ASSERT_EQ(::kill(pid_t(renderer), SIGKILL), 0);
  ASSERT_TRUE(pumpUntil([&] { return error->isVisible(); }, 15000));
  EXPECT_FALSE(view->isVisible());
  // Where the page was (the footer below may have come or gone meanwhile).
  EXPECT_EQ(error->geometry().topLeft(), place.topLeft());
  EXPECT_EQ(error->width(), place.width());
  EXPECT_GE(error->height(), place.height());
  EXPECT_TRUE(error->text().startsWith("网页无法显示")) << error->text().toStdString();
  testing_support::settle(300);  // drawn, for the picture
  shot("zorvi-webview-page-renderer-died.png");
  const std::size_t loads = answers("loaded").size();
  page->findChild<QPushButton*>("zorviWebviewRefresh")->click();
  ASSERT_TRUE(pumpUntil([&] { return answers("loaded").size() > loads; }, 30000));
  EXPECT_TRUE(view->isVisible());
  EXPECT_FALSE(error->isVisible());
}

TEST_F(ZorviWebviewPageE2E, TheSamePageFromAnotherHostGetsNoAnswer) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  const std::string other = "https://localhost:" + std::to_string(rest().port()) + "/pages/inapp";
  open(other);
  ASSERT_TRUE(pumpUntil([&] { return !answers("channels", "localhost").empty(); }, 30000));
  // Every call has been made by now; none is answered.
  testing_support::settle(1500);
  for (const char* name : {"getZorviVersion", "fileDone", "getLocationDone", "messageIdNotExist"})
    EXPECT_TRUE(answers(name).empty()) << name;
  EXPECT_EQ(answers("loaded").front().value("cookie", "x"), "");
}

TEST_F(ZorviWebviewPageE2E, PositionErrorCodes) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  // No position service.
  ZorviWebviewPage::setPositionSourceFactory([](QObject*) { return nullptr; });
  open(rest().base() + "/pages/inapp");
  ASSERT_TRUE(waitFor("getLocationDone"));
  auto first =
      nlohmann::json::parse(answers("getLocationDone").front()["value"].get<std::string>());
  EXPECT_EQ(first.value("errorCode", -1), 1);
  EXPECT_EQ(first.value("errorMsg", ""), "定位服务不可用");
  EXPECT_TRUE(first["data"].is_null());
  // A source that never gives a fix: the request's time limit ends it.
  nav->pop();
  before = rest().requestsTo("/pages/answer").size();
  ZorviWebviewPage::setPositionTimeoutMs(300);
  ZorviWebviewPage::setPositionSourceFactory(
      [](QObject* parent) { return zwvNmeaSource(parent, QByteArray()); });
  open(rest().base() + "/pages/inapp");
  ASSERT_TRUE(waitFor("getLocationDone"));
  auto second =
      nlohmann::json::parse(answers("getLocationDone").front()["value"].get<std::string>());
  EXPECT_FALSE(second.value("ret", true));
  EXPECT_EQ(second.value("errorCode", -1), 4);
  EXPECT_EQ(second.value("errorMsg", ""), "获取定位超时");
}

}  // namespace
