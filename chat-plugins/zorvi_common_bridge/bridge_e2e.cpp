// The bridge plug-in in a window on a real two-screen X server, with the
// desktop's services played by listeners on a D-Bus connection of their own
// (a file manager, a status-item watcher) that answer from another thread, as
// another program would.
#include <gtest/gtest.h>

#include "Classes/ZorviCommonBridgePlugin.h"
#include "peers/harness/peer_process.h"
#include "platform/channel/channel.h"
#include "platform/notifications/testing/test_notification_server.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include <QCoro/QCoroTask>

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>

extern "C" void zorvi_plugin_register(platform::channel::Registrar* registrar);

namespace {

using platform::channel::MethodChannel;

const QString kBridgeChannel = "com.mbelmo.vantleZorvi/common_bridge";

bool bridgePumpUntil(const std::function<bool()>& done, int limitMs = 15000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limitMs)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

// Moves the pointer onto X screen `xScreen` (Qt's own warp stays on the first).
void bridgeWarpPointer(int xScreen, QPoint at) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  ASSERT_NE(x11, nullptr);
  xcb_connection_t* c = x11->connection();
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int n = 0; n < xScreen && it.rem; ++n)
    xcb_screen_next(&it);
  ASSERT_GT(it.rem, 0) << "no X screen " << xScreen;
  xcb_warp_pointer(c, XCB_NONE, it.data->root, 0, 0, 0, 0, std::int16_t(at.x()),
                   std::int16_t(at.y()));
  xcb_flush(c);
}

// What the desktop's services saw, written from their thread.
struct DesktopLog {
  QMutex mutex;
  QList<QStringList> shownItems;
  QStringList registeredItems;
  QStringList snapshotItems() {
    QMutexLocker lock(&mutex);
    return registeredItems;
  }
  QList<QStringList> snapshotShown() {
    QMutexLocker lock(&mutex);
    return shownItems;
  }
};

// org.freedesktop.FileManager1 or org.kde.StatusNotifierWatcher, by `kind`.
class BridgeDesktopObject : public QDBusVirtualObject {
 public:
  BridgeDesktopObject(QString kind, DesktopLog* log) : kind_(std::move(kind)), log_(log) {}
  QString introspect(const QString&) const override {
    if (kind_ == "files")
      return "<interface name=\"org.freedesktop.FileManager1\"><method name=\"ShowItems\">"
             "<arg type=\"as\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/></method>"
             "</interface>";
    return "<interface name=\"org.kde.StatusNotifierWatcher\">"
           "<method name=\"RegisterStatusNotifierItem\"><arg type=\"s\" direction=\"in\"/></method>"
           "<method name=\"RegisterStatusNotifierHost\"><arg type=\"s\" direction=\"in\"/></method>"
           "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
           "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
           "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
           "</interface>";
  }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString member = message.member();
    if (member == "Introspect") {
      connection.send(message.createReply(
          "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\" "
          "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>" +
          introspect(message.path()) + "</node>"));
      return true;
    }
    if (member == "ShowItems") {
      QMutexLocker lock(&log_->mutex);
      log_->shownItems << message.arguments().value(0).toStringList();
      connection.send(message.createReply());
      return true;
    }
    if (member == "RegisterStatusNotifierItem") {
      QString service = message.arguments().value(0).toString();
      if (!service.startsWith(':') && !service.startsWith("org."))
        service = message.service();
      {
        QMutexLocker lock(&log_->mutex);
        log_->registeredItems << service;
      }
      connection.send(message.createReply());
      return true;
    }
    if (member == "Get" || member == "GetAll") {
      const QString property = message.arguments().value(1).toString();
      QVariant value;
      if (property == "IsStatusNotifierHostRegistered")
        value = true;
      else if (property == "ProtocolVersion")
        value = 0;
      else
        value = snapshot();
      if (member == "Get")
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
      else
        connection.send(message.createReply(QVariantMap{{"IsStatusNotifierHostRegistered", true}}));
      return true;
    }
    connection.send(message.createReply());
    return true;
  }

 private:
  QStringList snapshot() const { return log_->snapshotItems(); }
  QString kind_;
  DesktopLog* log_;
};

// Everything the tests share: one X server, one application, one main window
// and the plug-in registered in it (its state is the process's).
struct BridgeWorld {
  std::unique_ptr<peers::PeerProcess> xserver;
  QTemporaryDir dir;
  std::unique_ptr<platform::channel::Messenger> messenger;
  std::unique_ptr<platform::channel::Registrar> registrar;
  std::unique_ptr<platform::channel::Messenger> secondMessenger;
  std::unique_ptr<platform::channel::Registrar> secondRegistrar;
  QWidget* window = nullptr;
  std::string registrationOutput;
  QRect frameAtSetVantleWindow;
  QRect savedFrame{60, 70, 420, 300};
  QThread desktopThread;
  DesktopLog desktop;
  std::unique_ptr<BridgeDesktopObject> watcher;
  std::unique_ptr<BridgeDesktopObject> files;
  QDBusConnection desktopBus{QString()};
};

BridgeWorld* world = nullptr;

class BridgeE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (world)
      return;
    world = new BridgeWorld;
    BridgeWorld& w = *world;
    ASSERT_TRUE(w.dir.isValid());
    peers::PeerProcess::Options x;
    x.argv = {"sh", "-c",
              "exec Xvfb -displayfd 1 -terminate -nolisten tcp -screen 0 1024x700x24 -screen 1 "
              "800x600x24 "
              "2>/dev/null"};
    x.waitForPort = false;
    w.xserver = peers::PeerProcess::start(x);
    ASSERT_TRUE(w.xserver->waitForOutput("", std::chrono::seconds(20)));
    qputenv("DISPLAY", QByteArray(":") + QByteArray::fromStdString(w.xserver->output().front()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(w.dir.filePath("config")));
    qputenv("ZORVI_PROGRAM_DIR", QFile::encodeName(w.dir.filePath("bin")));
    QDir().mkpath(w.dir.filePath("bin"));
    writeRecorder("zorvi");
    writeRecorder("Lumora");

    static int argc = 1;
    static char name[] = "bridge-e2e";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);

    // The desktop: a status-item watcher before the status item is made.
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run inside a D-Bus session";
    w.desktopBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "bridge-desktop");
    w.desktopThread.start();
    w.watcher = std::make_unique<BridgeDesktopObject>("watcher", &w.desktop);
    w.watcher->moveToThread(&w.desktopThread);
    ASSERT_TRUE(w.desktopBus.registerVirtualObject("/StatusNotifierWatcher", w.watcher.get()));
    ASSERT_TRUE(w.desktopBus.registerService("org.kde.StatusNotifierWatcher"));

    // A frame kept from an earlier run.
    {
      QSettings frames(w.dir.filePath("config/zorvi/window_frames.ini"), QSettings::IniFormat);
      frames.setValue("VantleMainWindow/frame", w.savedFrame);
    }
    w.window = new QWidget;
    w.window->setGeometry(10, 10, 300, 200);
    w.window->show();
    ASSERT_TRUE(bridgePumpUntil(
        [&] { return w.window->windowHandle() && w.window->windowHandle()->isExposed(); }));

    w.messenger = std::make_unique<platform::channel::Messenger>();
    w.registrar = std::make_unique<platform::channel::Registrar>(*w.messenger, w.window);
    w.secondMessenger = std::make_unique<platform::channel::Messenger>();
    w.secondRegistrar = std::make_unique<platform::channel::Registrar>(*w.secondMessenger, nullptr);
    ::testing::internal::CaptureStdout();
    zorvi_plugin_register(w.registrar.get());
    zorvi_plugin_register(w.secondRegistrar.get());
    w.registrationOutput = ::testing::internal::GetCapturedStdout();

    call("setVantleWindow");
    w.frameAtSetVantleWindow = w.window->geometry();
  }

  static void writeRecorder(const QString& name) {
    const QString path = world->dir.filePath("bin/" + name);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("#!/bin/sh\necho \"" + name + " $*\" >> \"$(dirname \"$0\")/started.txt\"\n" +
             "echo $PPID > \"$(dirname \"$0\")/" + name + ".parent\"\n" +
             "echo \"$ZORVI_OPENED_BESIDE\" > \"$(dirname \"$0\")/" + name + ".beside\"\n")
                .toUtf8());
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
  }

  static QStringList started() {
    QFile f(world->dir.filePath("bin/started.txt"));
    if (!f.open(QIODevice::ReadOnly))
      return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  }

  static QVariant call(const QString& method, const QVariant& args = {}) {
    std::exception_ptr error;
    auto wrap = [](MethodChannel ch, QString m, QVariant a,
                   std::exception_ptr* e) -> QCoro::Task<QVariant> {
      try {
        co_return co_await ch.invokeMethod(m, a);
      } catch (...) {
        *e = std::current_exception();
      }
      co_return QVariant();
    };
    QVariant answer = QCoro::waitFor(
        wrap(MethodChannel(*world->messenger, kBridgeChannel), method, args, &error));
    if (error)
      std::rethrow_exception(error);
    return answer;
  }

  static QString xprop(const QString& property) {
    QProcess p;
    p.start("xprop", {"-id", QString::number(world->window->winId()), property});
    bridgePumpUntil([&] { return p.state() == QProcess::NotRunning; });
    return QString::fromLocal8Bit(p.readAllStandardOutput());
  }
};

TEST_F(BridgeE2e, OnlyTheFirstRegistrationGetsTheChannel) {
  const std::string& out = world->registrationOutput;
  EXPECT_NE(out.find("ZorviCommonBridgePlugin register 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ZorviCommonBridgePlugin.commonMethodChannel 注册\n"), std::string::npos);
  EXPECT_NE(out.find("ZorviCommonBridgePlugin register 2\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("注册"), out.rfind("注册")) << "a second channel: " << out;
  EXPECT_TRUE(world->messenger->hasHandler(kBridgeChannel));
  EXPECT_FALSE(world->secondMessenger->hasHandler(kBridgeChannel));
  EXPECT_EQ(call("enumProcess").toString(), "macosProcess");
  // No reply for setCookies or an unknown name: the caller sees a null success.
  EXPECT_FALSE(call("setCookies", QVariantList{QVariantMap{{"key", "k"}}}).isValid());
  EXPECT_FALSE(call("noSuchMethod").isValid());
}

TEST_F(BridgeE2e, KeepsTheMainWindowFrameInItsSettingsFile) {
  EXPECT_EQ(world->frameAtSetVantleWindow, world->savedFrame);
  world->window->setGeometry(90, 80, 500, 350);
  bridgePumpUntil([] { return world->window->geometry() == QRect(90, 80, 500, 350); });
  QSettings frames(world->dir.filePath("config/zorvi/window_frames.ini"), QSettings::IniFormat);
  EXPECT_EQ(frames.value("VantleMainWindow/frame").toRect(), QRect(90, 80, 500, 350));
  // The test wrote the earlier file with the umask's modes: kept frames are the user's alone.
  for (const char* kept : {"config/zorvi/window_frames.ini", "config/zorvi"})
    EXPECT_EQ(QFileInfo(world->dir.filePath(kept)).permissions().toInt() & 0x77, 0) << kept;
}

TEST_F(BridgeE2e, SetWindowSizeKeepsTheLowerLeftCorner) {
  QWidget* w = world->window;
  w->setGeometry(100, 100, 400, 300);
  struct Case {
    const char* name;
    QVariant args;
    QSize size;  // empty: the call is ignored
    bool fixed;
  };
  const Case cases[] = {
      {"fixed",
       QVariantMap{{"resizeble", false}, {"width", 500}, {"height", 200}},
       {500, 200},
       true},
      {"resizable again",
       QVariantMap{{"resizeble", true}, {"width", 320}, {"height", 360}},
       {320, 360},
       false},
      {"64-bit numbers",
       QVariantMap{{"resizeble", true}, {"width", qlonglong(330)}, {"height", qlonglong(250)}},
       {330, 250},
       false},
      {"missing height", QVariantMap{{"resizeble", true}, {"width", 600}}, {}, false},
      {"text width",
       QVariantMap{{"resizeble", true}, {"width", "600"}, {"height", 300}},
       {},
       false},
      {"number for the flag",
       QVariantMap{{"resizeble", 1}, {"width", 600}, {"height", 300}},
       {},
       false},
      {"not a map", QVariantList{true, 600, 300}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QRect before = w->geometry();
    const bool fixedBefore = w->maximumSize() == w->minimumSize();
    call("setWindowSize", c.args);
    const QSize want = c.size.isEmpty() ? before.size() : c.size;
    ASSERT_TRUE(bridgePumpUntil([&] { return w->geometry().size() == want; }, 5000))
        << w->geometry().width() << "x" << w->geometry().height();
    EXPECT_EQ(w->geometry().left(), before.left());
    EXPECT_EQ(w->geometry().bottom(), before.bottom());
    EXPECT_EQ(w->maximumSize() == w->minimumSize(), c.size.isEmpty() ? fixedBefore : c.fixed);
  }
}

// Two X screens, each a desktop of its own starting at the origin: the index
// is the screen the pointer is on, and y is flipped about that screen.
TEST_F(BridgeE2e, ScreenIndexAndPointerFollowThePointerOverTwoScreens) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  ASSERT_EQ(screens.size(), 2);
  ASSERT_EQ(screens[0]->geometry(), QRect(0, 0, 1024, 700));
  ASSERT_EQ(screens[1]->geometry(), QRect(0, 0, 800, 600));
  struct Case {
    int screen;
    QPoint at;
  };
  const Case cases[] = {
      {0, {100, 120}},
      {0, {0, 0}},
      {0, {1023, 699}},
      // Beyond the second screen's size: only the first has it.
      {0, {900, 650}},
      {1, {100, 120}},
      {1, {799, 599}},
      {1, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "screen " << c.screen << " at " << c.at.x() << "," << c.at.y());
    bridgeWarpPointer(c.screen, c.at);
    ASSERT_TRUE(bridgePumpUntil([&] { return QCursor::pos() == c.at; }, 5000));
    EXPECT_EQ(call("getCurrentScreenIndex").toInt(), c.screen);
    const QVariantList p = call("getCurrentMouseP").toList();
    ASSERT_EQ(p.size(), 2);
    EXPECT_EQ(p[0].metaType().id(), QMetaType::Double);
    EXPECT_DOUBLE_EQ(p[0].toDouble(), c.at.x());
    EXPECT_DOUBLE_EQ(p[1].toDouble(), screens[c.screen]->geometry().height() - c.at.y());
  }
  bridgeWarpPointer(0, QPoint(100, 120));
  ASSERT_TRUE(bridgePumpUntil([&] { return QCursor::pos() == QPoint(100, 120); }, 5000));
}

// Which screen holds the pointer, over the layouts a desktop can have; -1
// when the pointer is off every screen of its desktop (an X server always has
// a screen under its pointer, so this shows only here).
TEST(BridgePointer, ScreenIndexIsTheScreenThatHoldsThePointer) {
  const QList<QRect> sideBySide{{0, 0, 800, 600}, {800, 0, 640, 480}};
  const QList<QRect> twoXScreens{{0, 0, 1024, 700}, {0, 0, 800, 600}};
  struct Case {
    const char* name;
    QList<QRect> screens;
    QList<int> desktops;
    int pointerDesktop;
    QPoint pointer;
    int expected;
  };
  const Case cases[] = {
      {"one desktop, first screen", sideBySide, {0, 0}, -1, {100, 120}, 0},
      {"one desktop, second screen", sideBySide, {0, 0}, -1, {850, 70}, 1},
      {"one desktop, last pixel of the second", sideBySide, {0, 0}, -1, {1439, 479}, 1},
      {"one desktop, below the smaller screen", sideBySide, {0, 0}, -1, {900, 590}, -1},
      {"one desktop, right of every screen", sideBySide, {0, 0}, -1, {1440, 10}, -1},
      {"one desktop, above", sideBySide, {0, 0}, -1, {10, -1}, -1},
      {"two X screens, pointer on the second", twoXScreens, {0, 1}, 1, {100, 120}, 1},
      {"two X screens, pointer on the first", twoXScreens, {0, 1}, 0, {100, 120}, 0},
      {"two X screens, off the second's size", twoXScreens, {0, 1}, 1, {900, 650}, -1},
      {"pointer's desktop unknown", twoXScreens, {0, 1}, -1, {100, 120}, 0},
      {"desktop without screens", twoXScreens, {0, 1}, 2, {100, 120}, -1},
      {"no screens", {}, {}, -1, {7, 8}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        ZorviCommonBridgePlugin::screenIndexAt(c.pointer, c.screens, c.desktops, c.pointerDesktop),
        c.expected);
  }
}

TEST(BridgePointer, LowerLeftOriginIsWhatAppUndoes) {
  const QList<QRectF> sideBySide{{0, 0, 800, 600}, {800, 0, 640, 480}};
  const QList<QRectF> leftOfOrigin{{-1280, 100, 1280, 1024}, {0, 0, 1920, 1080}};
  const QList<QRectF> noneAtOrigin{{100, 0, 800, 600}, {900, 50, 640, 480}};
  struct Case {
    const char* name;
    QList<QRectF> screens;
    QPointF pointer;
    QPointF expected;
  };
  const Case cases[] = {
      {"first screen", sideBySide, {100, 120}, {100, 480}},
      {"second screen, flipped about the first", sideBySide, {850, 70}, {850, 530}},
      {"below the smaller screen", sideBySide, {900, 590}, {900, 10}},
      {"screen at the origin listed second", leftOfOrigin, {-100, 200}, {-100, 880}},
      {"no screen at the origin: the one under the pointer",
       noneAtOrigin,
       {1000, 100},
       {1000, 430}},
      {"no screen at the origin, pointer off every span", noneAtOrigin, {5, 100}, {5, 500}},
      {"no screens", {}, {7, 8}, {7, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ZorviCommonBridgePlugin::lowerLeftOrigin(c.pointer, c.screens), c.expected);
  }
}

TEST(BridgePointer, SecondsInTheirShortestForm) {
  EXPECT_EQ(ZorviCommonBridgePlugin::shortestSeconds(1765824000.125), "1765824000.125");
  EXPECT_EQ(ZorviCommonBridgePlugin::shortestSeconds(1765824000.0), "1765824000");
  EXPECT_EQ(ZorviCommonBridgePlugin::shortestSeconds(1765824000.1).toDouble(), 1765824000.1);
}

TEST_F(BridgeE2e, FileMd5ReadsAnySizeAndAnswersNullWhenUnreadable) {
  auto reference = [](const QString& path) {
    QProcess p;
    p.start("md5sum", {path});
    p.waitForFinished(10000);
    return QString::fromLatin1(p.readAllStandardOutput()).section(' ', 0, 0);
  };
  auto makeFile = [](const QString& path, qint64 size) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QByteArray data(size, '\0');
    for (qint64 i = 0; i < size; ++i)
      data[i] = char((i * 131 + i / 977) & 0xff);
    f.write(data);
  };
  const qint64 mib = 1 << 20;
  for (qint64 size : {qint64(0), qint64(1), mib, mib + 1, 3 * mib - 7}) {
    SCOPED_TRACE(size);
    const QString path = world->dir.filePath(QString("md5-%1.bin").arg(size));
    makeFile(path, size);
    const QString digest = call("getFileMd5", path).toString();
    EXPECT_EQ(digest, reference(path));
    EXPECT_EQ(digest.size(), 32);
  }
  EXPECT_EQ(call("getFileMd5", world->dir.filePath("md5-0.bin")).toString(),
            "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_FALSE(call("getFileMd5", world->dir.filePath("missing.bin")).isValid());
  EXPECT_FALSE(call("getFileMd5", world->dir.path()).isValid());  // a folder
  EXPECT_FALSE(call("getFileMd5", 42).isValid());
}

TEST_F(BridgeE2e, LocateFileAsksTheFileManager) {
  const QString file = world->dir.filePath("shown file.txt");
  QFile(file).open(QIODevice::WriteOnly);
  const QString url = QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
  // Nobody answers yet.
  EXPECT_FALSE(call("locateFile", url).toBool());

  auto& w = *world;
  w.files = std::make_unique<BridgeDesktopObject>("files", &w.desktop);
  w.files->moveToThread(&w.desktopThread);
  ASSERT_TRUE(w.desktopBus.registerVirtualObject("/org/freedesktop/FileManager1", w.files.get()));
  ASSERT_TRUE(w.desktopBus.registerService("org.freedesktop.FileManager1"));
  struct Case {
    QVariant argument;
    bool answer;
  };
  const Case cases[] = {
      {"file://" + file, false},  // an unescaped space is no URL
      {"https://example.org/a.txt", false},
      {"", false},
      {42, false},
      {QVariant(), false},
      {url, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument.toString().toStdString());
    EXPECT_EQ(call("locateFile", c.argument).toBool(), c.answer);
  }
  const auto shown = w.desktop.snapshotShown();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown[0], QStringList{url});
}

TEST_F(BridgeE2e, AttentionIsTheUrgencyHint) {
  auto urgent = [] { return xprop("WM_HINTS").contains("urgency hint bit is set"); };
  EXPECT_FALSE(urgent());
  call("requestUserAttention");
  EXPECT_TRUE(urgent()) << xprop("WM_HINTS").toStdString();
  call("cancelUserAttentionRequest");
  EXPECT_FALSE(urgent());
  call("cancelUserAttentionRequest");  // nothing to cancel
  EXPECT_FALSE(urgent());
}

TEST_F(BridgeE2e, StatusItemRestoresTheWindow) {
  auto& w = *world;
  ASSERT_TRUE(bridgePumpUntil([&] { return !w.desktop.snapshotItems().isEmpty(); }))
      << "no status item reached the watcher: " << w.registrationOutput;
  const QString item = w.desktop.snapshotItems().front();
  auto send = [&](const char* member) {
    QDBusMessage m = QDBusMessage::createMethodCall(item, "/StatusNotifierItem",
                                                    "org.kde.StatusNotifierItem", member);
    m << 10 << 10;
    w.desktopBus.asyncCall(m);
  };
  w.window->showMinimized();
  ASSERT_TRUE(bridgePumpUntil([&] { return w.window->isMinimized(); }));
  send("ContextMenu");  // the right button changes nothing
  send("SecondaryActivate");
  // The item answers in order: once this reply is in, the two above were handled.
  QDBusMessage get = QDBusMessage::createMethodCall(item, "/StatusNotifierItem",
                                                    "org.freedesktop.DBus.Properties", "Get");
  get << QString("org.kde.StatusNotifierItem") << QString("Id");
  QDBusPendingCall marker = w.desktopBus.asyncCall(get);
  ASSERT_TRUE(bridgePumpUntil([&] { return marker.isFinished(); }));
  EXPECT_TRUE(w.window->isMinimized());
  send("Activate");
  EXPECT_TRUE(bridgePumpUntil([&] { return !w.window->isMinimized() && w.window->isVisible(); }));
}

TEST_F(BridgeE2e, StartsTheCastingProgramAndASecondClient) {
  QFile::remove(world->dir.filePath("bin/started.txt"));
  EXPECT_EQ(call("openmivro", QVariantMap{}), QVariant(true));
  ASSERT_TRUE(bridgePumpUntil([] { return started().size() == 1; }));
  EXPECT_EQ(started()[0], "Lumora /bin");

  // The first window was moved: the second client learns where it is now.
  world->window->setGeometry(130, 90, 500, 350);
  ASSERT_TRUE(
      bridgePumpUntil([] { return world->window->geometry() == QRect(130, 90, 500, 350); }));
  const double before = QDateTime::currentMSecsSinceEpoch() / 1000.0;
  call("multipleOpen");
  ASSERT_TRUE(bridgePumpUntil([] { return started().size() == 2; }));
  const QStringList args = started()[1].split(' ');
  ASSERT_EQ(args.size(), 3) << started()[1].toStdString();
  EXPECT_EQ(args[0], "zorvi");
  EXPECT_EQ(args[1], "AUTO_LOGIN=OFF");
  ASSERT_TRUE(args[2].startsWith("PUSH_IDENTIFIER_"));
  bool ok = false;
  const double seconds = args[2].mid(16).toDouble(&ok);
  EXPECT_TRUE(ok);
  EXPECT_GE(seconds, before - 1);
  EXPECT_LE(seconds, QDateTime::currentMSecsSinceEpoch() / 1000.0 + 1);
  // The second client is this one's child, which ends with it, not a detached process.
  QFile parent(world->dir.filePath("bin/zorvi.parent"));
  ASSERT_TRUE(bridgePumpUntil([&] { return parent.exists() && parent.size() > 0; }));
  ASSERT_TRUE(parent.open(QIODevice::ReadOnly));
  EXPECT_EQ(parent.readAll().trimmed().toLongLong(), QCoreApplication::applicationPid());
  QFile beside(world->dir.filePath("bin/zorvi.beside"));
  ASSERT_TRUE(bridgePumpUntil([&] { return beside.exists() && beside.size() > 0; }));
  ASSERT_TRUE(beside.open(QIODevice::ReadOnly));
  EXPECT_EQ(beside.readAll().trimmed(), "130,90");

  // A missing casting program is reported and the client goes on.
  qputenv("ZORVI_CASTING_PROGRAM", QFile::encodeName(world->dir.filePath("bin/NoLumora")));
  ::testing::internal::CaptureStdout();
  const QVariant missing = call("openmivro", QVariantMap{});
  const std::string out = ::testing::internal::GetCapturedStdout();
  qunsetenv("ZORVI_CASTING_PROGRAM");
  EXPECT_NE(out.find("openmivro"), std::string::npos) << out;
  EXPECT_NE(out.find("not found"), std::string::npos) << out;
  EXPECT_EQ(missing, QVariant(false)) << "the dialog learns the program is missing";
  EXPECT_EQ(call("enumProcess").toString(), "macosProcess");
}

// Last: it runs the application's loop to its end.
TEST_F(BridgeE2e, QuittingClearsTheLauncherBadge) {
  platform::notifications::testing::TestNotificationServer server;
  ASSERT_TRUE(server.ok());
  qputenv("ZORVI_LAUNCHER_APP_URI", server.appUri().toUtf8());
  QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
  QCoreApplication::exec();
  ASSERT_TRUE(bridgePumpUntil([&] { return !server.badges.empty(); }));
  EXPECT_EQ(server.badges.back().appUri, server.appUri());
  EXPECT_EQ(server.badges.back().count, 0);
  EXPECT_FALSE(server.badges.back().visible);
}

}  // namespace
