// The desktop shell's timings on a private 1920 x 1080 X server, one figure a
// line (medians of --runs):
//   bare_grab_1920x1080_ms        one still grab of the whole screen
//   capture_file_1920x1080_ms     the grab written as the capture's PNG
//   hotkey_to_editor_ms           the capture hot key's press to the editor's dimmed
//                                 overlay on the screen (from the hub's spare process)
//   secondary_window_painted_ms   a window created through the hub to its first paint
//                                 (from the spare)
//   ..._new_process_ms            the same two with a new process for each window
//   main_window_login_page_ms     the runner started as the main window to its login page
// Options: --runs N (default 5), --zorvi PATH (default <build>/bin/zorvi). Needs Xvfb
// and xdotool.
#include "manager/pc_screen_capture_manager.h"
#include "page_pc/screen_capture_editor_page/screen_capture_editor_page.h"
#include "utils/multiple_windows.h"
#include "window/window_states.h"

#include "platform/hotkeys/x11_hot_keys.h"
#include "platform/screengrab/screen_grab.h"
#include "platform/windows/window_hub.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "suite_test_path.h"

namespace {

double shbMedian(std::vector<double> v) {
  if (v.empty())
    return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double shbMs(const QElapsedTimer& t) {
  return double(t.nsecsElapsed()) / 1e6;
}

bool shbPumpUntil(const std::function<bool()>& done, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

// One pixel of the screen, as 0xRRGGBB.
std::uint32_t shbPixel(platform::screengrab::ScreenGrabber& g, int x, int y) {
  platform::screengrab::GrabbedImage img;
  if (!g.grab({x, y, 1, 1}, &img))
    return 0;
  return (std::uint32_t{img.bytes[2]} << 16) | (std::uint32_t{img.bytes[1]} << 8) | img.bytes[0];
}

// White under the editor's 50 % black.
bool shbDimmed(std::uint32_t rgb) {
  for (int shift : {0, 8, 16}) {
    const int c = static_cast<int>((rgb >> shift) & 0xff);
    if (c < 120 || c > 135)
      return false;
  }
  return true;
}

// Whether anything but white is in the rectangle.
bool shbPainted(platform::screengrab::ScreenGrabber& g, platform::screengrab::GrabRect r) {
  platform::screengrab::GrabbedImage img;
  if (!g.grab(r, &img))
    return false;
  for (std::size_t i = 0; i + 2 < img.bytes.size(); i += 4)
    if (img.bytes[i] != 0xff || img.bytes[i + 1] != 0xff || img.bytes[i + 2] != 0xff)
      return true;
  return false;
}

class ShbBackdrop : public QWidget {
 public:
  ShbBackdrop() { setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(255, 255, 255)); }
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  QString zorvi = QString(SUITE_BINARY_DIR) + "/bin/zorvi";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--runs"))
      runs = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--zorvi"))
      zorvi = QString::fromLocal8Bit(argv[i + 1]);
  }
  QProcess xvfb;
  xvfb.start("Xvfb",
             {"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "1920x1080x24"});
  if (!xvfb.waitForReadyRead(20000)) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  const QString display = ":" + QString::fromLatin1(xvfb.readLine()).trimmed();
  qputenv("DISPLAY", display.toLocal8Bit());
  qunsetenv("QT_QPA_PLATFORM");
  qunsetenv("QT_SCREEN_SCALE_FACTORS");
  qunsetenv(platform::windows::kHubSocketEnv);
  QApplication app(argc, argv);
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
  qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toLocal8Bit());

  ShbBackdrop backdrop;
  backdrop.setGeometry(0, 0, 1920, 1080);
  backdrop.show();
  auto grabber = platform::screengrab::ScreenGrabber::open();
  shbPumpUntil([&] { return shbPixel(*grabber, 5, 5) == 0xffffff; });

  std::vector<double> bare, file;
  for (int r = 0; r < std::max(runs, 10); ++r) {
    platform::screengrab::GrabbedImage img;
    QElapsedTimer t;
    t.start();
    grabber->grab({0, 0, 1920, 1080}, &img);
    bare.push_back(shbMs(t));
    t.restart();
    captureDesktopDisplay(1, home.path() + "/bench.png");
    file.push_back(shbMs(t));
  }

  ScreenCaptureServices services = PCScreenCaptureManager::defaultServices();
  services.currentScreenIndex = []() -> QCoro::Task<int> { co_return 0; };
  services.currentMousePosition = []() -> QCoro::Task<QPointF> { co_return QPointF(600, 400); };
  services.userFolder = [&] { return home.path() + "/user"; };
  PCScreenCaptureManager::instance().setServicesForTest(services);
  // The editor's route is built, as at the client's start: a window whose
  // page is not built is not opened.
  registerScreenCaptureEditorPage();

  auto keys = platform::hotkeys::X11HotKeys::open();
  keys->grab(1, 'a', platform::hotkeys::kMod1);
  QElapsedTimer pressedAt;
  bool pressed = false;
  QObject::connect(keys.get(), &platform::hotkeys::X11HotKeys::pressed, [&](int) {
    pressedAt.start();
    pressed = true;
    QCoro::waitFor(PCScreenCaptureManager::instance().capture(nullptr));
  });
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  std::vector<double> editor[2], secondary[2], mainWindow;
  // First every window as a new process, then as the client does it: from the
  // spare process the hub keeps ahead (given its time to be ready, as between
  // a user's windows).
  for (int spare = 0; spare < 2; ++spare) {
    platform::windows::WindowHub::Options o;
    o.socketDirectory = home.path() + "/sock";
    QDir().mkpath(o.socketDirectory);
    QFile::setPermissions(o.socketDirectory,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    o.program = zorvi;
    o.environment = env;
    // As in the client, the next spare starts a while after one is taken,
    // not beside the window it became.
    if (spare)
      o.spareAfterMs = 1000;
    platform::windows::WindowHub hub(o);
    if (!hub.listen()) {
      std::fprintf(stderr, "the hub does not listen\n");
      return 1;
    }
    MultipleWindowUtils::setHubForTest(&hub);
    auto ready = [&] { return !spare || shbPumpUntil([&] { return hub.spareReady(); }); };
    for (int r = 0; r < runs; ++r) {
      ready();
      pressed = false;
      QProcess::execute("xdotool", {"key", "alt+a"});
      if (!shbPumpUntil([&] { return pressed && shbDimmed(shbPixel(*grabber, 960, 900)); }))
        std::fprintf(stderr, "run %d: the editor did not show\n", r);
      else
        editor[spare].push_back(shbMs(pressedAt));
      const std::int64_t window = PCScreenCaptureManager::instance().captureWindow().value_or(-1);
      hub.closeWindow(window, 1000);
      shbPumpUntil([&] { return shbPixel(*grabber, 960, 900) == 0xffffff; });

      // The about box, centred: its logo and texts over the white backdrop.
      ready();
      QElapsedTimer t;
      t.start();
      const std::int64_t about = MultipleWindowUtils::createWindow(
          AboutWindowState::toInitData({{"appname", "Zorvi"}, {"version", ""}}));
      const platform::screengrab::GrabRect box{760, 425, 400, 230};
      if (shbPumpUntil([&] { return shbPainted(*grabber, box); }))
        secondary[spare].push_back(shbMs(t));
      hub.closeWindow(about, 1000);
      shbPumpUntil([&] { return !shbPainted(*grabber, box); });
    }
    MultipleWindowUtils::resetForTest();
  }
  for (int r = 0; r < runs; ++r) {
    // The main window: a process of its own, with fresh preferences.
    QTemporaryDir mainHome;
    QProcess p;
    QProcessEnvironment penv = env;
    penv.insert("XDG_CONFIG_HOME", mainHome.path() + "/config");
    penv.insert("XDG_DATA_HOME", mainHome.path() + "/data");
    penv.insert("XDG_CACHE_HOME", mainHome.path() + "/cache");
    p.setProcessEnvironment(penv);
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    p.start("stdbuf", {"-oL", zorvi});
    QByteArray out;
    while (t.elapsed() < 20000) {
      p.waitForReadyRead(5);
      out += p.readAll();
      if (out.contains("启动页跳转 pcPage/pcLoginPage")) {
        mainWindow.push_back(shbMs(t));
        break;
      }
    }
    p.kill();
    p.waitForFinished(2000);
  }
  std::printf("bare_grab_1920x1080_ms %.1f\n", shbMedian(bare));
  std::printf("capture_file_1920x1080_ms %.1f\n", shbMedian(file));
  std::printf("hotkey_to_editor_new_process_ms %.1f\n", shbMedian(editor[0]));
  std::printf("hotkey_to_editor_ms %.1f\n", shbMedian(editor[1]));
  std::printf("secondary_window_painted_new_process_ms %.1f\n", shbMedian(secondary[0]));
  std::printf("secondary_window_painted_ms %.1f\n", shbMedian(secondary[1]));
  std::printf("main_window_login_page_ms %.1f\n", shbMedian(mainWindow));
  xvfb.terminate();
  xvfb.waitForFinished(5000);
  return 0;
}
