#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "components/ulvix/pulse_io.h"
#include "core/mx_test_support.h"
#include "platform/realtime/rtkit_fake.h"

namespace ulvix {
namespace {

// Where the process may not make its threads real-time, the sound threads ask RealtimeKit
// (here the stand-in on the test session's bus, which applies it as the service does); without
// a sound server they go on retrying, real-time all the same.
TEST(PulseThreads, AskRealtimeKitWhereARaiseIsRefused) {
  const char* session = getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(nullptr, session) << "run inside scripts/in-test-session";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", session, 1);
  setenv("PULSE_SERVER", "unix:/nonexistent/pulse", 1);
  platform::realtime::FakeRtkit rtkit;
  rtkit.apply = true;
  ASSERT_TRUE(rtkit.start());
  mx_test::LogCapture log;
  PulseCapture capture;
  PulsePlayback playback;
  std::thread starting([&] {
    ASSERT_TRUE(platform::realtime::refuse_raises_in_this_thread());
    capture.start(
        10, "", [] { return int64_t{0}; }, [](const int16_t*, int, int64_t) {});
    playback.start(
        "", [] { return int64_t{0}; }, [](int64_t, int16_t*, int) {});
  });
  starting.join();
  for (int i = 0; i < 5000 && rtkit.asked().size() < 2; ++i)
    usleep(1000);
  const auto asked = rtkit.asked();
  ASSERT_EQ(2u, asked.size());
  for (const auto& a : asked) {
    EXPECT_EQ("realtime", a.method);
    EXPECT_EQ(5, a.value);
    EXPECT_EQ(SCHED_RR, sched_getscheduler(static_cast<pid_t>(a.thread)) & ~SCHED_RESET_ON_FORK);
  }
  capture.stop();
  playback.stop();
  for (const char* what : {"capture", "playback"}) {
    const std::string line = std::string("[ULVIX] ") + what +
                             " thread runs real-time (round-robin priority 5, through RealtimeKit)";
    size_t said = 0;
    for (const std::string& l : log.lines())
      said += l.find(line) != std::string::npos;
    EXPECT_EQ(1u, said) << line;
  }
}

}  // namespace
}  // namespace ulvix
