// The process's one application object for the widget tests: a QApplication,
// drawn off-screen, made by the first suite that asks and never deleted (one
// deleted at a suite's end takes the widget globals with it, and later suites'
// widgets crash on what it left behind).
#pragma once

#include "platform/async/test_support.h"

#include <QApplication>

namespace testing_support {

inline QApplication& widgetApp() {
  if (!QCoreApplication::instance())
    qputenv("QT_QPA_PLATFORM", "offscreen");
  return platform::async::testing::app<QApplication>();
}

}  // namespace testing_support
