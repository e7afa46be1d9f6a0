#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/mx_thread.h"
#include "core/mx_test_support.h"
#include "platform/realtime/rtkit_fake.h"

namespace {

// A thread asked to run at the highest priority whose nice raise is refused asks RealtimeKit
// (here the stand-in on the test session's bus, which applies it as the service does): the
// thread runs at nice -10 and the log says how it got there.
TEST(MxThreadRefusedRaise, IsAskedOfRealtimeKit) {
  const char* session = getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(nullptr, session) << "run inside scripts/in-test-session";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", session, 1);
  platform::realtime::FakeRtkit rtkit;
  rtkit.apply = true;
  ASSERT_TRUE(rtkit.start());
  mx_test::LogCapture log;
  static std::atomic<int> seen{100};
  static std::atomic<int32_t> tid{0};
  std::thread asking([] {
    ASSERT_TRUE(platform::realtime::refuse_raises_in_this_thread());
    mx_thread* t = mx_thread_new("refused", nullptr);
    ASSERT_EQ(0, mx_thread_start(t, [](mx_thread* self, void*) {
                tid = static_cast<int32_t>(gettid());
                while (!mx_thread_should_stop(self)) {
                  seen = getpriority(PRIO_PROCESS, 0);
                  usleep(1000);
                }
              }));
    EXPECT_EQ(0, mx_thread_set_priority(t, mx_thread_max_priority()));
    for (int k = 0; k < 5000 && seen != -10; ++k)
      usleep(1000);
    mx_thread_join(t);
    mx_thread_free(t);
  });
  asking.join();
  EXPECT_EQ(-10, seen.load());
  const auto asked = rtkit.asked();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ("high", asked[0].method);
  EXPECT_EQ(static_cast<uint64_t>(tid.load()), asked[0].thread);
  EXPECT_EQ(-10, asked[0].value);
  size_t said = 0;
  for (const std::string& l : log.lines())
    said += l.find("thread 'refused' priority raised through RealtimeKit to nice -10") !=
            std::string::npos;
  EXPECT_EQ(1u, said);
}

}  // namespace
