// Small helpers for the chat client's Qt tests: the process's one application
// object and running a task to its end (platform::async::testing's), and
// pumping events until something happened (bounded in real time, so a broken
// test fails instead of hanging).
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include "platform/async/test_support.h"

#include <functional>
#include <string>

namespace testing_support {

using platform::async::testing::app;
using platform::async::testing::wait;

inline QString q(const std::string& s) {
  return QString::fromStdString(s);
}

// Processes events until `done` holds or `limitMs` of real time passed.
inline bool pumpUntil(const std::function<bool()>& done, int limitMs = 10000) {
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

// Processes events for a short while (lets queued signals arrive).
inline void settle(int ms = 50) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
}

}  // namespace testing_support
