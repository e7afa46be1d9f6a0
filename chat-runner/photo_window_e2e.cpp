// The photo window as its own process under the test's X server: started by a
// hub with two pictures, it shows the gallery; a right click on a picture that
// holds a QR code offers the QR entry, and choosing it hands the code's text to
// the main window ("SEND_SCHEME_FROM_PC"), which acts on it. Screenshots go to
// <build>/screenshots/.
#include "peers/chat_rest/rest_peer.h"
#include "peers/harness/temp_dir.h"
#include "platform/windows/window_hub.h"
#include "testing/client_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QThread>

#include <qrcodegen.hpp>

#include <sys/stat.h>

#include "suite_test_path.h"

using testing_support::pollUntil;
using testing_support::runTool;
using testing_support::screenshot;

namespace {

// The window whose WM_WINDOW_ROLE is `role` (every window's class is "Zorvi").
QString pweWindowOfRole(const QString& role) {
  QString list;
  runTool("xdotool", {"search", "--onlyvisible", "--class", "^Zorvi$"}, &list);
  for (const QString& w : list.split('\n', Qt::SkipEmptyParts)) {
    QString prop;
    runTool("xprop", {"-id", w, "WM_WINDOW_ROLE"}, &prop);
    if (prop.endsWith("\"" + role + "\""))
      return w;
  }
  return QString();
}

QString pweRead(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool pwePump(const std::function<bool()>& done, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(10);
  }
  return done();
}

void pweQrPicture(const QString& path, const std::string& text) {
  const auto code = qrcodegen::QrCode::encodeText(text.c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
  const int module = 8;
  const int side = (code.getSize() + 8) * module;
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  for (int y = 0; y < code.getSize(); ++y)
    for (int x = 0; x < code.getSize(); ++x)
      if (code.getModule(x, y))
        p.fillRect((x + 4) * module, (y + 4) * module, module, module, Qt::black);
  p.end();
  ASSERT_TRUE(image.save(path));
}

TEST(PhotoWindowE2E, TheGalleryInItsWindowAndItsQrEntryActsInTheMainWindow) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "photo-window-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  peers::TempDir dir("photo-window-e2e");
  ::chmod(dir.path().c_str(), 0700);
  const QString photo = QString::fromStdString(dir.file("sunrise.png"));
  {
    QImage image(640, 360, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 360);
    sky.setColorAt(0, QColor(0x3A, 0x6E, 0xA5));
    sky.setColorAt(1, QColor(0xF6, 0xC3, 0x6B));
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor(0xFF, 0xE0, 0x8A));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPoint(320, 300), 90, 90);
    p.end();
    ASSERT_TRUE(image.save(photo));
  }
  const QString coded = QString::fromStdString(dir.file("group-code.png"));
  const std::string scheme = "zorvi://group?id=aurora@conference.zorvi.local";
  pweQrPicture(coded, scheme);

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("QT_QPA_PLATFORM");
  env.remove("ZORVI_PLUGIN_DIR");
  env.remove(platform::windows::kHubSocketEnv);
  const QString home = QString::fromStdString(dir.file("home"));
  QDir().mkpath(home + "/runtime");
  ::chmod((home + "/runtime").toUtf8().constData(), 0700);
  env.insert("XDG_CONFIG_HOME", home + "/config");
  env.insert("XDG_DATA_HOME", home + "/data");
  env.insert("XDG_CACHE_HOME", home + "/cache");
  env.insert("XDG_RUNTIME_DIR", home + "/runtime");

  // The test's hub stands in for the main window and records its methods.
  platform::windows::WindowHub::Options o;
  o.socketDirectory = QString::fromStdString(dir.file("hub"));
  QDir().mkpath(o.socketDirectory);
  ::chmod(o.socketDirectory.toUtf8().constData(), 0700);
  const QString childLog = QString::fromStdString(dir.file("child.log"));
  o.program = "/bin/sh";
  o.arguments = {"-c", "exec \"$0\" >>\"$1\" 2>&1", QString(ZORVI_BIN_DIR) + "/zorvi", childLog};
  o.environment = env;
  platform::windows::WindowHub hub(o);
  QStringList schemes;
  hub.setMethodLookup(
      [&schemes](const QString& name) -> platform::windows::WindowHub::MethodHandler {
        if (name != QLatin1String("SEND_SCHEME_FROM_PC"))
          return {};
        return [&schemes](QVariant text) -> QCoro::Task<QVariant> {
          schemes << text.toString();
          co_return QVariant();
        };
      });
  ASSERT_TRUE(hub.listen());
  ASSERT_GT(hub.createWindow({{"class", "PhotoViewWindow"},
                              {"photoList", QVariantList{photo, coded}},
                              {"currentIndex", 0},
                              {"newWindowOriginX", 200.0},
                              {"newWindowOriginY", 100.0},
                              {"newWindowWidth", 700.0},
                              {"newWindowHeight", 535.0}}),
            0);
  QString win;
  ASSERT_TRUE(pwePump([&] { return !(win = pweWindowOfRole("PhotoViewWindow")).isEmpty(); }, 30000))
      << pweRead(childLog).toStdString();
  ASSERT_TRUE(pwePump([&] { return pweRead(childLog).contains("start-up step 19 global data"); }))
      << pweRead(childLog).toStdString();
  // Shown, it has the keyboard (nothing else would give it, with no window manager here), so
  // its Escape works without a click into it first.
  QString focused;
  EXPECT_TRUE(pwePump([&] {
    runTool("xdotool", {"getwindowfocus"}, &focused);
    return focused.trimmed() == win;
  })) << "the keyboard is with "
      << focused.toStdString() << ", not the photo window " << win.toStdString();
  QThread::msleep(800);
  screenshot("photo-window-1-picture.png");

  // The next picture, then its menu with the QR entry first.
  testing_support::clickAt(win, 150, 37);
  QThread::msleep(500);
  runTool("xdotool", {"mousemove", "--window", win, "350", "300", "click", "3"});
  QThread::msleep(1200);
  screenshot("photo-window-2-qr-menu.png");
  runTool("xdotool", {"key", "Down", "Return"});
  ASSERT_TRUE(pwePump([&] { return !schemes.isEmpty(); }, 20000))
      << pweRead(childLog).toStdString();
  EXPECT_EQ(schemes.front().toStdString(), scheme);
  EXPECT_EQ(schemes.size(), 1);
}

}  // namespace
