// The process's one application object for the widget tests: a QApplication,
// made by the first suite that asks and never deleted (one deleted at a
// suite's end takes the widget globals with it, and later suites' widgets
// crash on what it left behind). Nor does a fixture make one of its own beside
// it: Qt keeps widget globals such as the gesture manager in the first
// application while parenting them to the newest, so the fixture's application
// frees them and the next scroll area's teardown reads freed memory.
#pragma once

#include "platform/async/test_support.h"

#include <QApplication>

namespace testing_support {

// Where the application draws, chosen when it is made: off-screen, wherever the
// environment's QT_QPA_PLATFORM says, or on the test's X server ($DISPLAY).
enum class Display { kOffscreen, kEnvironment, kXServer };

inline QApplication& widgetApp(Display display = Display::kOffscreen) {
  if (!QCoreApplication::instance()) {
    if (display == Display::kOffscreen)
      qputenv("QT_QPA_PLATFORM", "offscreen");
    else if (display == Display::kXServer)
      qunsetenv("QT_QPA_PLATFORM");
  }
  return platform::async::testing::app<QApplication>();
}

}  // namespace testing_support
