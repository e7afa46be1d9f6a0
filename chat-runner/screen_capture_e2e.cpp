// Screen capture end to end on an X server of the test's own whose screen has
// the scale 2: the hot key (typed through XTest) grabs the screen under the
// pointer, a real capture window process shows the editor over it, the
// selection and a rectangle are dragged with the pointer, Enter confirms, and
// the JPEG lands on the X clipboard while this process, as the main window,
// answers the capture window's calls. Screenshots of the overlay and the
// editor go to <build>/screenshots/.
#include "main/main.h"
#include "manager/pc_hotkey_manager.h"
#include "manager/pc_screen_capture_manager.h"
#include "testing/temp_preferences.h"
#include "utils/event_bus.h"
#include "utils/multiple_windows.h"
#include "window/main_window_methods.h"

#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"
#include "platform/hotkeys/x11_hot_keys.h"
#include "platform/windows/window_hub.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include <sys/stat.h>

#include "suite_test_path.h"
#include "x_desktop_e2e_support.h"

namespace {

// The desktop behind the capture: four coloured quarters and a black square.
class SceBackdrop : public QWidget {
 public:
  SceBackdrop() {
    setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    setWindowTitle("backdrop");
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const int w = width() / 2, h = height() / 2;
    p.fillRect(0, 0, w, h, QColor(0, 0, 255));
    p.fillRect(w, 0, width() - w, h, QColor(0, 255, 0));
    p.fillRect(0, h, w, height() - h, QColor(255, 255, 0));
    p.fillRect(w, h, width() - w, height() - h, QColor(0, 255, 255));
    p.fillRect(100, 100, 40, 40, Qt::black);
  }
};

bool sceNear(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) < 48 && std::abs(a.green() - b.green()) < 48 &&
         std::abs(a.blue() - b.blue()) < 48;
}

TEST(ScreenCaptureE2e, TheHotKeyCapturesTheScaledScreenAndTheEditorHandsTheCropBack) {
  if (QCoreApplication::instance())
    GTEST_SKIP() << "needs a process of its own, as ctest runs it";
  peers::PeerProcess::Options xo;
  xo.argv = {"sh", "-c",
             "exec Xvfb -displayfd 1 -noreset -nolisten tcp -screen 0 1920x1080x24 2>/dev/null"};
  xo.waitForPort = false;
  auto xserver = peers::PeerProcess::start(xo);
  ASSERT_TRUE(xserver->waitForOutput("", std::chrono::seconds(20)));
  const QString display = ":" + QString::fromStdString(xserver->output().front());
  qputenv("DISPLAY", display.toLocal8Bit());
  qputenv("QT_SCREEN_SCALE_FACTORS", "2");
  qunsetenv("QT_QPA_PLATFORM");
  int argc = 1;
  char arg0[] = "capture-e2e";
  char* argv[] = {arg0, nullptr};
  QApplication app(argc, argv);
  ASSERT_EQ(QGuiApplication::screens().size(), 1);
  ASSERT_DOUBLE_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
  ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 960, 540));

  testing_support::TempPreferences prefs;
  peers::TempDir dir{"capture-e2e"};
  ::chmod(dir.path().c_str(), 0700);
  SceBackdrop backdrop;
  backdrop.setGeometry(0, 0, 960, 540);
  backdrop.show();
  ASSERT_TRUE(x_desktop_e2e::pumpUntil([&] { return backdrop.isVisible(); }));
  QCoreApplication::processEvents();

  // This process is the main window: its hub starts the capture window.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(platform::windows::kHubSocketEnv);
  env.insert("DISPLAY", display);
  const QString home = QString::fromStdString(dir.file("home"));
  env.insert("XDG_CONFIG_HOME", home + "/config");
  env.insert("XDG_DATA_HOME", home + "/data");
  env.insert("XDG_CACHE_HOME", home + "/cache");
  platform::windows::WindowHub::Options o;
  o.socketDirectory = QString::fromStdString(dir.file("sock"));
  o.program = QString(ZORVI_BIN_DIR) + "/zorvi";
  o.environment = env;
  platform::windows::WindowHub hub(o);
  ASSERT_TRUE(hub.listen());
  hub.setMethodLookup(main_window_methods::onMethodCall);
  std::set<std::int64_t> closed;
  QObject::connect(&hub, &platform::windows::WindowHub::windowClosed,
                   [&](std::int64_t id) { closed.insert(id); });
  MultipleWindowUtils::resetForTest();
  app::registerPages();  // the product's routes, as its root view attaches them
  MultipleWindowUtils::setHubForTest(&hub);

  // The real capture, with the bridge's two answers and the clipboard plug-in
  // taken from this process's own view of the pointer and clipboard.
  ScreenCaptureServices services = PCScreenCaptureManager::defaultServices();
  services.currentScreenIndex = []() -> QCoro::Task<int> {
    co_return static_cast<int>(
        QGuiApplication::screens().indexOf(QGuiApplication::screenAt(QCursor::pos())));
  };
  services.currentMousePosition = []() -> QCoro::Task<QPointF> {
    co_return QPointF(QCursor::pos());
  };
  QList<QVariantList> clipboardCalls;
  services.setClipboard = [&](QVariantList entries) -> QCoro::Task<QVariant> {
    clipboardCalls << entries;
    const QVariantMap first = entries.value(0).toMap();
    QGuiApplication::clipboard()->setImage(QImage::fromData(
        QByteArray::fromBase64(first.value("value").toString().toLatin1()), "JPEG"));
    co_return QVariant();
  };
  services.userFolder = [&] { return home + "/user"; };
  int shows = 0;
  services.showMainWindow = [&] { ++shows; };
  PCScreenCaptureManager::instance().resetForTest();
  PCScreenCaptureManager::instance().setServicesForTest(services);

  QStringList events;
  std::vector<std::pair<QString, EventBus::Handle>> handles;
  for (const char* name : {"copy_image_to_editor", "window_switch_activate"})
    handles.push_back(
        {name, EventBus::instance().addEvent(name, [&](const QString& n, const std::any&,
                                                       const std::any&) { events << n; })});

  // Hot keys as the start-up registers them: no preferences, so Alt+A and Alt+W.
  PCHotKeyManager::instance().resetForTest();
  QCoro::waitFor(PCHotKeyManager::instance().registHotkey());
  ASSERT_EQ(PCHotKeyManager::instance().hotKeys.at("screen_shot").keyCode, "keyA");

  x_desktop_e2e::run("xdotool", {"mousemove", "600", "400"});
  x_desktop_e2e::run("xdotool", {"key", "alt+w"});
  ASSERT_TRUE(x_desktop_e2e::pumpUntil([&] { return events.contains("window_switch_activate"); }));
  x_desktop_e2e::run("xdotool", {"key", "alt+a"});
  const QString title = "Zorvi - ScreenCaptureWindow";
  ASSERT_TRUE(x_desktop_e2e::pumpUntil([&] { return x_desktop_e2e::windows(title).size() == 1; }));
  const QString path = home + "/user/screen_capture/capture0.png";
  const QImage png(path);
  EXPECT_EQ(png.size(), QSize(1920, 1080)) << "the screen in its pixels";
  EXPECT_TRUE(sceNear(png.pixelColor(240, 240), QColor(0, 0, 0))) << "the black square";
  const QString window = x_desktop_e2e::windows(title)[0];
  EXPECT_EQ(x_desktop_e2e::geometry(window), QRect(0, 0, 1920, 1080)) << "covers the scaled screen";
  ASSERT_TRUE(PCScreenCaptureManager::instance().captureWindow());
  // The overlay dims the whole screen while nothing is selected.
  ASSERT_TRUE(x_desktop_e2e::pumpUntil([&] {
    const QImage root = QGuiApplication::primaryScreen()->grabWindow(0, 10, 10, 4, 4).toImage();
    return sceNear(root.pixelColor(0, 0), QColor(0, 0, 128));
  }));
  x_desktop_e2e::shot("capture-overlay.png");

  // A selection from (50, 50) to (250, 200) points, then a rectangle in it.
  x_desktop_e2e::run("xdotool", {"mousemove", "100", "100", "mousedown", "1", "mousemove", "300",
                                 "250", "mousemove", "500", "400", "mouseup", "1"});
  // The toolbar's rectangle tool: the toolbar's right edge is the selection's.
  const QSizeF bar(5 * 30 + 6 * 6, 30 + 2 * 6);
  const QPointF rectTool(250 - bar.width() + 6 + 15, 200 + 8 + 6 + 15);
  x_desktop_e2e::run("xdotool", {"mousemove", QString::number(int(rectTool.x() * 2)),
                                 QString::number(int(rectTool.y() * 2)), "click", "1"});
  x_desktop_e2e::run("xdotool", {"mousemove", "200", "200", "mousedown", "1", "mousemove", "300",
                                 "260", "mousemove", "400", "300", "mouseup", "1"});
  QCoreApplication::processEvents();
  x_desktop_e2e::shot("capture-editor.png");
  x_desktop_e2e::run("xdotool", {"key", "Return"});

  ASSERT_TRUE(x_desktop_e2e::pumpUntil([&] { return events.contains("copy_image_to_editor"); }));
  ASSERT_TRUE(x_desktop_e2e::pumpUntil([&] { return !closed.empty(); }));
  ASSERT_TRUE(x_desktop_e2e::pumpUntil(
      [&] { return !PCScreenCaptureManager::instance().captureWindow(); }));
  EXPECT_TRUE(x_desktop_e2e::windows(title).isEmpty());
  ASSERT_EQ(clipboardCalls.size(), 1);
  EXPECT_EQ(clipboardCalls[0].value(0).toMap().value("type").toString(), "image");
  EXPECT_EQ(shows, 0) << "the capture left the main window in place";

  // What another program reads from the X clipboard.
  QProcess xclip;
  xclip.setProcessEnvironment(env);
  xclip.start("xclip", {"-selection", "clipboard", "-t", "image/png", "-o"});
  QByteArray png2;
  ASSERT_TRUE(x_desktop_e2e::pumpUntil([&] {
    png2 += xclip.readAllStandardOutput();
    return xclip.state() == QProcess::NotRunning;
  }));
  png2 += xclip.readAllStandardOutput();
  const QImage pasted = QImage::fromData(png2, "PNG");
  ASSERT_EQ(pasted.size(), QSize(400, 300)) << "200 x 150 points at scale 2";
  // The crop starts at (100, 100) px: the blue quarter, undimmed, with the
  // black square of (200..280) px at (100..180) of the crop.
  EXPECT_TRUE(sceNear(pasted.pixelColor(20, 20), QColor(0, 0, 255)));
  EXPECT_TRUE(sceNear(pasted.pixelColor(140, 140), QColor(0, 0, 0)));
  // The drawn rectangle's top edge, at y 100 points of the screen.
  EXPECT_GT(pasted.pixelColor(240, 100).red(), 150);
  EXPECT_TRUE(sceNear(pasted.pixelColor(240, 120), QColor(0, 0, 255)));

  // Switched off, the keys do nothing: a key of the test's own marks the end.
  StorageUtil::_ins().putBool("hotkeys_enable", false);
  QCoro::waitFor(PCHotKeyManager::instance().registHotkey());
  auto marker = platform::hotkeys::X11HotKeys::open(display.toLocal8Bit().constData());
  ASSERT_TRUE(marker);
  bool marked = false;
  QObject::connect(marker.get(), &platform::hotkeys::X11HotKeys::pressed,
                   [&](int) { marked = true; });
  ASSERT_TRUE(marker->grab(1, 'z', platform::hotkeys::kMod1));
  events.clear();
  x_desktop_e2e::run("xdotool", {"key", "alt+a", "alt+w", "alt+z"});
  ASSERT_TRUE(x_desktop_e2e::pumpUntil([&] { return marked; }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(events.isEmpty());
  EXPECT_EQ(PCScreenCaptureManager::instance().captureCounter(), 1);

  for (const auto& [name, h] : handles)
    EventBus::instance().removeEvent(name, h);
  PCHotKeyManager::instance().resetForTest();
  PCScreenCaptureManager::instance().resetForTest();
  MultipleWindowUtils::resetForTest();
}

}  // namespace
