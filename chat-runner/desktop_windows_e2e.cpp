// Secondary windows as real processes under the test's X server, started by a
// hub that this test serves as their main window: the about box and a user
// card at their frames, reopening a handle replaces its window, Escape closes
// a card, a card without its frame ends, and logging out closes them all; a
// picture opened for a favourite's detail gives it the keyboard back when
// Escape closes the picture, so the next Escape closes the detail.
#include "main/main.h"
#include "peers/chat_rest/rest_peer.h"
#include "peers/harness/temp_dir.h"
#include "platform/windows/window_hub.h"
#include "utils/multiple_windows.h"
#include "window/window_opener.h"
#include "window/window_states.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRectF>
#include <QRegularExpression>
#include <QThread>
#include <QVariantMap>

#include <sys/stat.h>

#include <set>

#include "suite_test_path.h"

namespace {

QCoreApplication& dweApp() {
  static int argc = 1;
  static char name[] = "desktop_windows_e2e";
  static char* argv[] = {name, nullptr};
  static QCoreApplication a(argc, argv);
  return a;
}

// True as soon as `done` has held once (it is not asked again: a window search can flicker).
bool dwePumpUntil(const std::function<bool()>& done, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  for (;;) {
    if (done())
      return true;
    if (t.elapsed() >= ms)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(10);
  }
}

QString dweRun(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(10000);
  return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// The visible windows of the kind `title` names ("Zorvi - <class>": the window role <class>).
QStringList dweWindows(const QString& title) {
  const QString role = title.startsWith("Zorvi - ") ? title.mid(8) : title;
  const QString out = dweRun("xdotool", {"search", "--onlyvisible", "--class", "^Zorvi$"});
  QStringList found;
  for (const QString& w : out.split('\n', Qt::SkipEmptyParts)) {
    if (dweRun("xprop", {"-id", w, "WM_WINDOW_ROLE"}).endsWith("\"" + role + "\""))
      found << w;
  }
  return found;
}

QRect dweGeometry(const QString& window) {
  const QString out = dweRun("xdotool", {"getwindowgeometry", window});
  const auto pos = QRegularExpression("Position: (-?\\d+),(-?\\d+)").match(out);
  const auto size = QRegularExpression("Geometry: (\\d+)x(\\d+)").match(out);
  if (!pos.hasMatch() || !size.hasMatch())
    return {};
  return QRect(pos.captured(1).toInt(), pos.captured(2).toInt(), size.captured(1).toInt(),
               size.captured(2).toInt());
}

void dweShot(const QString& window, const QString& name) {
  const QString dir = QString(SUITE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(dir);
  EXPECT_EQ(QProcess::execute("import", {"-window", window, dir + "/" + name}), 0);
}

class DesktopWindowsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    dweApp();
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
    peer.route("/api/2/envelope/", {{"status", 200}, {"json", nlohmann::json::object()}});
    ::chmod(dir.path().c_str(), 0700);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("ZORVI_PLUGIN_DIR");
    env.remove(platform::windows::kHubSocketEnv);
    const QString home = QString::fromStdString(dir.file("home"));
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_CACHE_HOME", home + "/cache");
    env.insert("ZORVI_CA_FILE", QString::fromStdString(peer.caFile()));
    env.insert(
        "ZORVI_ERROR_REPORT_DSN",
        QStringLiteral("https://0123456789abcdef0123456789abcdef@127.0.0.1:%1/2").arg(peer.port()));
    platform::windows::WindowHub::Options o;
    o.socketDirectory = QString::fromStdString(dir.file("sock"));
    o.program = QString(ZORVI_BIN_DIR) + "/zorvi";
    o.environment = env;
    hub = std::make_unique<platform::windows::WindowHub>(o);
    ASSERT_TRUE(hub->listen());
    QObject::connect(hub.get(), &platform::windows::WindowHub::windowClosed,
                     [this](std::int64_t id) { closed.insert(id); });
    MultipleWindowUtils::resetForTest();
    app::registerPages();  // the product's routes, as its root view attaches them
    MultipleWindowUtils::setHubForTest(hub.get());
  }
  void TearDown() override {
    MultipleWindowUtils::resetForTest();
    hub.reset();
  }
  std::int64_t openCard(const QString& jid, QRectF frame) {
    const QString handle = "UserCardInfoWindow-" + jid;
    QCoro::waitFor(MultipleWindowUtils::closeWindowByHandle(handle));
    MultipleWindowUtils::addWindowHandle(handle);
    return MultipleWindowUtils::createWindow(
        UserCardInfoWindowState::toInitData({{"userIdDomain", jid},
                                             {"newWindowOriginX", frame.x()},
                                             {"newWindowOriginY", frame.y()},
                                             {"newWindowWidth", frame.width()},
                                             {"newWindowHeight", frame.height()}}));
  }

  peers::RestPeer peer;
  peers::TempDir dir{"windows-e2e"};
  std::unique_ptr<platform::windows::WindowHub> hub;
  std::set<std::int64_t> closed;
};

const char* const kDweCardTitle = "Zorvi - UserCardInfoWindow";

TEST_F(DesktopWindowsE2e, CardsOpenAtTheirFramesReplaceTheirHandleAndCloseOnEscape) {
  const std::int64_t first = openCard("chen.hao@zorvi.local", {100, 120, 400, 600});
  ASSERT_GT(first, 1);
  ASSERT_TRUE(dwePumpUntil([] { return dweWindows(kDweCardTitle).size() == 1; }));
  const QString window = dweWindows(kDweCardTitle)[0];
  EXPECT_EQ(dweGeometry(window), QRect(100, 120, 400, 600));
  dweShot(window, "desktop-windows-card.png");

  // The same user again: the first window goes, one remains.
  const std::int64_t second = openCard("chen.hao@zorvi.local", {300, 120, 400, 600});
  ASSERT_TRUE(dwePumpUntil([&] { return closed.count(first) == 1; }));
  ASSERT_TRUE(dwePumpUntil([] {
    const QStringList w = dweWindows(kDweCardTitle);
    return w.size() == 1 && dweGeometry(w[0]).x() == 300;
  }));
  // Another user: a second window under its own handle.
  openCard("wang.fang@zorvi.local", {800, 120, 400, 600});
  ASSERT_TRUE(dwePumpUntil([] { return dweWindows(kDweCardTitle).size() == 2; }));
  EXPECT_EQ(MultipleWindowUtils::windowsOf("UserCardInfoWindow-chen.hao@zorvi.local"),
            QList<std::int64_t>{second});

  // Escape closes the window that has the keyboard.
  QString target;
  for (const QString& w : dweWindows(kDweCardTitle))
    if (dweGeometry(w).x() == 300)
      target = w;
  ASSERT_FALSE(target.isEmpty());
  dweRun("xdotool", {"windowfocus", "--sync", target});
  dweRun("xdotool", {"key", "--window", target, "Escape"});
  ASSERT_TRUE(dwePumpUntil([&] { return closed.count(second) == 1; }));
  // Asked until it holds: right after the close, one search listed the remaining window and
  // the next none (seen under load).
  EXPECT_TRUE(dwePumpUntil([] { return dweWindows(kDweCardTitle).size() == 1; }));

  // Logging out closes the rest.
  hub->closeAllWindows();
  ASSERT_TRUE(dwePumpUntil([&] { return hub->connectedWindows().isEmpty(); }));
  EXPECT_TRUE(dwePumpUntil([] { return dweWindows(kDweCardTitle).isEmpty(); }));
}

TEST_F(DesktopWindowsE2e, TheAboutBoxIsCentredAndACardWithoutItsFrameEnds) {
  MultipleWindowUtils::addWindowHandle("AboutWindow");
  const std::int64_t about = MultipleWindowUtils::createWindow(
      AboutWindowState::toInitData({{"appname", "Zorvi"}, {"version", ""}}));
  ASSERT_GT(about, 1);
  ASSERT_TRUE(dwePumpUntil([] { return dweWindows("Zorvi - AboutWindowWindow").size() == 1; }));
  const QString window = dweWindows("Zorvi - AboutWindowWindow")[0];
  const QRect g = dweGeometry(window);
  EXPECT_EQ(g, QRect(600, 385, 400, 230));  // centred on the 1600 x 1000 screen
  dweShot(window, "desktop-windows-about.png");
  QCoro::waitFor(MultipleWindowUtils::closeWindowByHandle("AboutWindow"));
  ASSERT_TRUE(dwePumpUntil([&] { return closed.count(about) == 1; }));

  const std::int64_t broken = MultipleWindowUtils::createWindow(
      UserCardInfoWindowState::toInitData({{"userIdDomain", "x@zorvi.local"}}));
  ASSERT_TRUE(dwePumpUntil([&] { return closed.count(broken) == 1; }));
  EXPECT_TRUE(dweWindows(kDweCardTitle).isEmpty());
}

TEST_F(DesktopWindowsE2e, EscapeClosesTheDetailAfterThePictureItOpenedClosedByEscape) {
  const auto framed = [](QVariantMap m, QRectF frame) {
    m.insert("newWindowOriginX", frame.x());
    m.insert("newWindowOriginY", frame.y());
    m.insert("newWindowWidth", frame.width());
    m.insert("newWindowHeight", frame.height());
    return m;
  };
  const nlohmann::json favourite = {{"id", 7},
                                    {"type", 1},
                                    {"msgid", "fav-1"},
                                    {"xmppid", "lin.xiaoyu@zorvi.local"},
                                    {"name", "林晓雨"},
                                    {"headsrc", ""},
                                    {"content", "会议纪要"},
                                    {"collectionDate", 1767225600000}};
  const std::int64_t detail =
      QCoro::waitFor(window_opener::openHere(CollectionMessageDetailWindowState::toInitData(
          framed({{"message", QString::fromStdString(favourite.dump())}}, {100, 100, 700, 600}))));
  ASSERT_GT(detail, 1);
  QString detailWindow;
  ASSERT_TRUE(dwePumpUntil([&] {
    const QStringList w = dweWindows("Zorvi - CollectionMessageDetailWindow");
    return w.size() == 1 && !(detailWindow = w[0]).isEmpty();
  }));
  const auto focused = [] { return dweRun("xdotool", {"getwindowfocus"}); };
  ASSERT_TRUE(dwePumpUntil([&] { return focused() == detailWindow; }));

  // The detail asks the main window for a picture, which takes the keyboard.
  const QString picture = QString::fromStdString(dir.file("picture.png"));
  QImage image(320, 200, QImage::Format_RGB32);
  image.fill(QColor(0x3A, 0x6E, 0xA5));
  ASSERT_TRUE(image.save(picture));
  const std::int64_t photo = QCoro::waitFor(window_opener::openHere(
      PhotoViewWindowState::toInitData(framed(
          {{"photoList", QVariantList{picture}}, {"currentIndex", 0}}, {200, 150, 700, 535})),
      detail));
  ASSERT_GT(photo, detail);
  QString photoWindow;
  ASSERT_TRUE(dwePumpUntil([&] {
    const QStringList w = dweWindows("Zorvi - PhotoViewWindow");
    return w.size() == 1 && !(photoWindow = w[0]).isEmpty();
  }));
  ASSERT_TRUE(dwePumpUntil([&] { return focused() == photoWindow; }));

  // Escape, where the keyboard is, closes the picture; the detail has the keyboard again.
  dweRun("xdotool", {"key", "Escape"});
  ASSERT_TRUE(dwePumpUntil([&] { return closed.count(photo) == 1; }));
  EXPECT_TRUE(dwePumpUntil([&] { return focused() == detailWindow; }))
      << "the keyboard is with " << focused().toStdString() << ", not the detail "
      << detailWindow.toStdString();
  dweShot(detailWindow, "desktop-windows-detail-after-its-picture.png");
  dweRun("xdotool", {"key", "Escape"});
  EXPECT_TRUE(dwePumpUntil([&] { return closed.count(detail) == 1; }))
      << "Escape did not close the detail";
}

}  // namespace
