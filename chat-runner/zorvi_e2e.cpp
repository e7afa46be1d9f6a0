// Starts the runner under the test's X server, waits for its window, takes a
// screenshot of the screen and checks that the window was drawn.
#include <gtest/gtest.h>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include "suite_test_path.h"

namespace {

// Polls `done` for up to `ms` of real time: the program runs on its own clock.
template <class F>
bool waitUntil(int ms, F done) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    if (done())
      return true;
    QThread::msleep(50);
  }
  return done();
}

QString run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(20000))
    return {};
  return QString::fromLocal8Bit(p.readAllStandardOutput());
}

TEST(ZorviE2e, StartsLoadsBothPluginsAndShowsItsWindow) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());

  QProcess zorvi;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("QT_QPA_PLATFORM");  // a real X window
  env.remove("ZORVI_PLUGIN_DIR");
  zorvi.setProcessEnvironment(env);
  QString err;
  zorvi.start(QString(ZORVI_BIN_DIR) + "/zorvi", {"AUTO_LOGIN=OFF"});
  ASSERT_TRUE(zorvi.waitForStarted(10000));
  bool shown = waitUntil(20000, [&] {
    zorvi.waitForReadyRead(10);
    err += QString::fromLocal8Bit(zorvi.readAllStandardError());
    return err.contains("zorvi: window shown");
  });
  ASSERT_TRUE(shown) << err.toStdString();
  EXPECT_TRUE(err.contains("zorvi: plug-in klipset registered")) << err.toStdString();
  EXPECT_TRUE(err.contains("zorvi: plug-in zorvi_common_bridge registered")) << err.toStdString();

  // The window is mapped under its title.
  EXPECT_TRUE(waitUntil(10000, [] {
    return run("xwininfo", {"-root", "-tree"}).contains("\"Zorvi\"");
  }));

  // Give the window a moment to paint, then take the screen.
  const QString shot = dir.filePath("screen.png");
  bool drawn = waitUntil(10000, [&] {
    QFile::remove(shot);
    QProcess::execute("import", {"-window", "root", shot});
    QImage img(shot);
    if (img.isNull())
      return false;
    // The screen's background is one colour (taken in the far corner, which
    // the window does not cover); the window must cover most of its 800x600
    // with something else, and show more than one colour of its own.
    const QRgb background = img.pixel(img.width() - 1, img.height() - 1);
    QSet<QRgb> colours;
    int covered = 0;
    for (int y = 0; y < img.height(); y += 7)
      for (int x = 0; x < img.width(); x += 7) {
        const QRgb c = img.pixel(x, y);
        colours.insert(c);
        covered += c != background ? 1 : 0;
      }
    return colours.size() > 2 && covered >= 0.9 * (800 * 600) / 49;
  });
  EXPECT_TRUE(drawn);
  QImage img(shot);
  EXPECT_GT(img.width(), 0);
  EXPECT_GT(img.height(), 0);
  EXPECT_GT(QFileInfo(shot).size(), 0);
  if (const char* keep = std::getenv("ZORVI_E2E_SCREENSHOT"))
    QFile::copy(shot, keep);

  zorvi.terminate();
  EXPECT_TRUE(zorvi.waitForFinished(10000));
}

}  // namespace
