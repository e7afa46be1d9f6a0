// Small helpers of the e2e tests that drive a private X desktop: pumping the
// event loop until a condition holds, finding and measuring top-level windows
// with xdotool, and saving the whole root as a screenshot.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>

#include "suite_test_path.h"

namespace x_desktop_e2e {

inline bool pumpUntil(const std::function<bool()>& done, int ms = 30000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
  return done();
}

// The program's standard output, trimmed.
inline QString run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(15000);
  return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// Visible windows whose title is exactly `title`.
inline QStringList windows(const QString& title) {
  // "Zorvi - <class>" names the window role <class>: every window's class is "Zorvi".
  const QString role = title.startsWith("Zorvi - ") ? title.mid(8) : title;
  const QString out = run("xdotool", {"search", "--onlyvisible", "--class", "^Zorvi$"});
  QStringList found;
  for (const QString& w : out.split('\n', Qt::SkipEmptyParts)) {
    if (run("xprop", {"-id", w, "WM_WINDOW_ROLE"}).endsWith("\"" + role + "\""))
      found << w;
  }
  return found;
}

inline QRect geometry(const QString& window) {
  const QString out = run("xdotool", {"getwindowgeometry", window});
  const auto pos = QRegularExpression("Position: (-?\\d+),(-?\\d+)").match(out);
  const auto size = QRegularExpression("Geometry: (\\d+)x(\\d+)").match(out);
  if (!pos.hasMatch() || !size.hasMatch())
    return {};
  return QRect(pos.captured(1).toInt(), pos.captured(2).toInt(), size.captured(1).toInt(),
               size.captured(2).toInt());
}

// The whole root window into <build>/screenshots/<name>.
inline void shot(const QString& name) {
  const QString dir = QString(SUITE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(dir);
  EXPECT_EQ(QProcess::execute("import", {"-window", "root", dir + "/" + name}), 0);
}

}  // namespace x_desktop_e2e
