// Lets the log file's writer finish on a test's hand-driven clock before the
// test puts that clock away: the writer paces itself on the clock it started
// on, and one left waiting on a clock that is gone never writes again, so
// every later test that waits for the log file would wait out its limit.
#pragma once

#include "utils/log.h"

#include "platform/async/clock.h"

#include <QCoreApplication>

inline void finishLogWriterOn(platform::async::ManualClock& clock) {
  for (int i = 0; i < 20000 && (Log::fileWriterBusy() || Log::pendingFileLines()); ++i) {
    clock.advance(50);
    QCoreApplication::processEvents();
  }
}
