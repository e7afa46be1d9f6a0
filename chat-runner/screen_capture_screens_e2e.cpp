// Screen capture on a desktop of two screens side by side, on an X server of the
// test's own (one wide root cut into two RandR monitors): the left one at scale
// 1, the right one at scale 2. The hot key captures the screen under the
// pointer, the capture window process covers that screen only, and the crop
// follows that screen's own scale; the window takes the keyboard, so Escape
// closes it before any click. Screenshots go to <build>/screenshots/.
#include "main/main.h"
#include "manager/pc_hotkey_manager.h"
#include "manager/pc_screen_capture_manager.h"
#include "testing/temp_preferences.h"
#include "utils/event_bus.h"
#include "utils/multiple_windows.h"
#include "window/main_window_methods.h"

#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"
#include "platform/screengrab/screen_grab.h"
#include "platform/windows/window_hub.h"
#include "platform/windows/window_shell.h"

#include <gtest/gtest.h>

#include <QApplication>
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

bool stsNear(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) < 48 && std::abs(a.green() - b.green()) < 48 &&
         std::abs(a.blue() - b.blue()) < 48;
}

// One screen's backdrop: its own colour and a black square 40 x 40 points at
// (100, 100) points of the screen.
class StsBackdrop : public QWidget {
 public:
  explicit StsBackdrop(QColor colour) : colour_(colour) {
    setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    setWindowTitle("backdrop");
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), colour_);
    p.fillRect(100, 100, 40, 40, Qt::black);
  }

 private:
  QColor colour_;
};

// The colour of one pixel of the root, in device pixels.
QColor stsRootPixel(int x, int y) {
  static std::unique_ptr<platform::screengrab::ScreenGrabber> grabber =
      platform::screengrab::ScreenGrabber::open();
  platform::screengrab::GrabbedImage img;
  if (!grabber || !grabber->grab({x, y, 1, 1}, &img) || img.bytes.size() < 3)
    return {};
  return QColor(img.bytes[2], img.bytes[1], img.bytes[0]);
}

TEST(ScreenCaptureScreensE2e, TheScreenUnderThePointerIsCapturedAtItsOwnScale) {
  if (QCoreApplication::instance())
    GTEST_SKIP() << "needs a process of its own, as ctest runs it";
  peers::PeerProcess::Options xo;
  xo.argv = {"sh", "-c",
             "exec Xvfb -displayfd 1 -noreset -nolisten tcp -screen 0 2560x800x24 2>/dev/null"};
  xo.waitForPort = false;
  auto xserver = peers::PeerProcess::start(xo);
  ASSERT_TRUE(xserver->waitForOutput("", std::chrono::seconds(20)));
  const QString display = ":" + QString::fromStdString(xserver->output().front());
  qputenv("DISPLAY", display.toLocal8Bit());
  // The root cut in two monitors (the server keeps them: -noreset).
  ASSERT_EQ(QProcess::execute("xrandr", {"--setmonitor", "L", "1280/339x800/212+0+0", "screen"}),
            0);
  ASSERT_EQ(QProcess::execute("xrandr", {"--setmonitor", "R", "1280/339x800/212+1280+0", "none"}),
            0);
  qputenv("QT_SCREEN_SCALE_FACTORS", "L=1;R=2");
  qunsetenv("QT_QPA_PLATFORM");
  int argc = 1;
  char arg0[] = "capture-screens-e2e";
  char* argv[] = {arg0, nullptr};
  QApplication app(argc, argv);

  // What the shell reports: two screens, each with its frame and scale.
  const QList<platform::windows::ScreenInfo> screens = platform::windows::desktopScreens();
  ASSERT_EQ(screens.size(), 2);
  int left = -1, right = -1;
  for (const auto& s : screens) {
    if (s.frame == QRectF(0, 0, 1280, 800) && s.scale == 1.0)
      left = s.id;
    if (s.frame == QRectF(1280, 0, 640, 400) && s.scale == 2.0)
      right = s.id;
  }
  ASSERT_GE(left, 0);
  ASSERT_GE(right, 0);

  testing_support::TempPreferences prefs;
  peers::TempDir dir{"capture-screens-e2e"};
  ::chmod(dir.path().c_str(), 0700);
  StsBackdrop leftBackdrop(QColor(0, 0, 255)), rightBackdrop(QColor(0, 255, 0));
  leftBackdrop.setGeometry(0, 0, 1280, 800);
  rightBackdrop.setGeometry(1280, 0, 640, 400);
  leftBackdrop.show();
  rightBackdrop.show();
  ASSERT_TRUE(x_desktop_e2e::pumpUntil([&] {
    return stsNear(stsRootPixel(10, 10), QColor(0, 0, 255)) &&
           stsNear(stsRootPixel(1290, 10), QColor(0, 255, 0));
  }));

  // This process is the main window: its hub starts the capture windows.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(platform::windows::kHubSocketEnv);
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
  MultipleWindowUtils::resetForTest();
  app::registerPages();  // the product's routes, as its root view attaches them
  MultipleWindowUtils::setHubForTest(&hub);

  ScreenCaptureServices services = PCScreenCaptureManager::defaultServices();
  services.currentScreenIndex = []() -> QCoro::Task<int> {
    co_return static_cast<int>(
        QGuiApplication::screens().indexOf(QGuiApplication::screenAt(QCursor::pos())));
  };
  services.currentMousePosition = []() -> QCoro::Task<QPointF> {
    co_return QPointF(QCursor::pos());
  };
  QList<QImage> pasted;
  services.setClipboard = [&](QVariantList entries) -> QCoro::Task<QVariant> {
    pasted << QImage::fromData(
        QByteArray::fromBase64(entries.value(0).toMap().value("value").toString().toLatin1()),
        "JPEG");
    co_return QVariant();
  };
  services.userFolder = [&] { return home + "/user"; };
  PCScreenCaptureManager::instance().resetForTest();
  PCScreenCaptureManager::instance().setServicesForTest(services);
  PCHotKeyManager::instance().resetForTest();
  QCoro::waitFor(PCHotKeyManager::instance().registHotkey());

  // Device pixels throughout: the pointer, the window and the root.
  struct Case {
    const char* name;
    QPoint pointer;
    QRect window;      // the capture window: the whole screen under the pointer
    QColor colour;     // that screen's backdrop
    QColor otherSide;  // a pixel of the other screen, not dimmed
    QPoint otherAt;
    int squareInCrop;  // where the black square starts in the crop, pixels
    const char* shot;
  };
  const std::vector<Case> cases = {
      // Scale 2: the square's 80 px start 200 px into the screen; the
      // selection's 200 x 150 points from (50, 50) start at 100 px.
      {"right, scale 2",
       {1280 + 600, 300},
       {1280, 0, 1280, 800},
       QColor(0, 255, 0),
       QColor(0, 0, 255),
       {10, 10},
       100,
       "capture-two-screens-right.png"},
      // Scale 1: the square starts at 100 px, as does the selection.
      {"left, scale 1",
       {600, 300},
       {0, 0, 1280, 800},
       QColor(0, 0, 255),
       QColor(0, 255, 0),
       {1290, 10},
       0,
       "capture-two-screens-left.png"},
  };
  const QString title = "Zorvi - ScreenCaptureWindow";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    x_desktop_e2e::run(
        "xdotool", {"mousemove", QString::number(c.pointer.x()), QString::number(c.pointer.y())});
    x_desktop_e2e::run("xdotool", {"key", "alt+a"});
    ASSERT_TRUE(
        x_desktop_e2e::pumpUntil([&] { return x_desktop_e2e::windows(title).size() == 1; }));
    const QImage png(home + QStringLiteral("/user/screen_capture/capture%1.png").arg(n++));
    EXPECT_EQ(png.size(), QSize(1280, 800)) << "the screen under the pointer, in its pixels";
    EXPECT_TRUE(stsNear(png.pixelColor(20, 20), c.colour));
    const QString window = x_desktop_e2e::windows(title)[0];
    EXPECT_EQ(x_desktop_e2e::geometry(window), c.window);
    // That screen dims; the other one does not.
    const QColor dimmed(c.colour.red() / 2, c.colour.green() / 2, c.colour.blue() / 2);
    ASSERT_TRUE(x_desktop_e2e::pumpUntil(
        [&] { return stsNear(stsRootPixel(c.window.x() + 10, 10), dimmed); }));
    EXPECT_TRUE(stsNear(stsRootPixel(c.otherAt.x(), c.otherAt.y()), c.otherSide));
    // A selection from 100, 100 to 500, 400 px of that screen.
    const int x0 = c.window.x();
    x_desktop_e2e::run("xdotool", {"mousemove", QString::number(x0 + 100), "100", "mousedown", "1",
                                   "mousemove", QString::number(x0 + 300), "250", "mousemove",
                                   QString::number(x0 + 500), "400", "mouseup", "1"});
    QCoreApplication::processEvents();
    x_desktop_e2e::shot(c.shot);
    const qsizetype before = pasted.size();
    x_desktop_e2e::run("xdotool", {"key", "Return"});
    ASSERT_TRUE(x_desktop_e2e::pumpUntil(
        [&] { return !PCScreenCaptureManager::instance().captureWindow(); }));
    ASSERT_TRUE(x_desktop_e2e::pumpUntil([&] { return x_desktop_e2e::windows(title).isEmpty(); }));
    ASSERT_EQ(pasted.size(), before + 1);
    const QImage crop = pasted.back();
    EXPECT_EQ(crop.size(), QSize(400, 300));
    EXPECT_TRUE(
        stsNear(crop.pixelColor(c.squareInCrop + 20, c.squareInCrop + 20), QColor(0, 0, 0)));
    EXPECT_TRUE(stsNear(crop.pixelColor(c.squareInCrop + 120, c.squareInCrop + 120), c.colour));
  }

  // The overlay takes the keyboard when it is shown: Escape, before any click into it, closes
  // it and nothing is pasted.
  {
    SCOPED_TRACE("Escape at once");
    x_desktop_e2e::run("xdotool", {"mousemove", "600", "300"});
    x_desktop_e2e::run("xdotool", {"key", "alt+a"});
    ASSERT_TRUE(
        x_desktop_e2e::pumpUntil([&] { return x_desktop_e2e::windows(title).size() == 1; }));
    const QString window = x_desktop_e2e::windows(title)[0];
    QString focused;
    EXPECT_TRUE(x_desktop_e2e::pumpUntil(
        [&] { return (focused = x_desktop_e2e::run("xdotool", {"getwindowfocus"})) == window; },
        10000))
        << "the keyboard is with " << focused.toStdString() << ", not the overlay";
    const qsizetype before = pasted.size();
    x_desktop_e2e::run("xdotool", {"key", "Escape"});
    ASSERT_TRUE(x_desktop_e2e::pumpUntil([&] { return x_desktop_e2e::windows(title).isEmpty(); }))
        << "Escape closes the overlay";
    EXPECT_TRUE(x_desktop_e2e::pumpUntil(
        [] { return !PCScreenCaptureManager::instance().captureWindow(); }));
    EXPECT_EQ(pasted.size(), before);
  }

  PCHotKeyManager::instance().resetForTest();
  PCScreenCaptureManager::instance().resetForTest();
  MultipleWindowUtils::resetForTest();
}

}  // namespace
