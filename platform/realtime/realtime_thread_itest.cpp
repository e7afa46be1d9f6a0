#include "platform/realtime/realtime_thread.h"
#include "platform/realtime/rtkit_fake.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::realtime {
namespace {

// The layer takes the session bus of the test for its system bus; RLIMIT_RTTIME as it was.
class RealtimeKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dbus_threads_init_default();
    const char* session = getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(nullptr, session) << "run inside scripts/in-test-session";
    const char* system = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (system)
      saved_system_ = system;
    had_system_ = system != nullptr;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", session, 1);
    getrlimit(RLIMIT_RTTIME, &saved_rl_);
    rlimit open{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_RTTIME, &open);  // as root; an ordinary user keeps its own
  }
  void TearDown() override {
    if (had_system_)
      setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_system_.c_str(), 1);
    else
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    setrlimit(RLIMIT_RTTIME, &saved_rl_);
  }
  std::string saved_system_;
  bool had_system_ = false;
  rlimit saved_rl_{};
};

// What the service is asked, within what it allows, and its refusal passed on.
TEST_F(RealtimeKitTest, AsksWithinTheServicesLimitsAndPassesARefusalOn) {
  struct Case {
    const char* name;
    bool realtime;
    int asked;
    int32_t max_priority, min_nice;
    bool refuse;
    bool ok;
    int64_t sent;  // what the service is asked for
  };
  const Case cases[] = {
      {"realtime within the most", true, 5, 20, -15, false, true, 5},
      {"realtime above the most", true, 30, 3, -15, false, true, 3},
      {"realtime refused", true, 5, 20, -15, true, false, 5},
      {"nice within the least", false, -10, 20, -15, false, true, -10},
      {"nice below the least", false, -10, 20, -5, false, true, -5},
      {"nice refused", false, -10, 20, -15, true, false, -10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRtkit rtkit;
    rtkit.max_priority = c.max_priority;
    rtkit.min_nice = c.min_nice;
    rtkit.refuse = c.refuse;
    ASSERT_TRUE(rtkit.start());
    const pid_t tid = gettid();
    const Outcome o = c.realtime ? rtkit_make_thread_realtime(tid, c.asked)
                                 : rtkit_make_thread_high_priority(tid, c.asked);
    EXPECT_EQ(c.ok, o.ok) << o.how;
    const auto asked = rtkit.asked();
    ASSERT_EQ(1u, asked.size());
    EXPECT_EQ(c.realtime ? "realtime" : "high", asked[0].method);
    EXPECT_EQ(static_cast<uint64_t>(tid), asked[0].thread);
    EXPECT_EQ(c.sent, asked[0].value);
    if (c.ok) {
      EXPECT_EQ("through RealtimeKit", o.how);
      EXPECT_EQ(c.sent, o.priority);
    } else {
      EXPECT_NE(std::string::npos, o.how.find("Operation not permitted")) << o.how;
    }
  }
}

// Real-time through the service needs the process's RLIMIT_RTTIME at most the service's own:
// the layer lowers it first, and keeps a lower one as it is.
TEST_F(RealtimeKitTest, LowersRlimitRttimeToTheServicesMost) {
  FakeRtkit rtkit;
  rtkit.rttime_max = 150000;
  ASSERT_TRUE(rtkit.start());
  const Outcome o = rtkit_make_thread_realtime(gettid(), 5);
  EXPECT_TRUE(o.ok) << o.how;
  rlimit rl{};
  ASSERT_EQ(0, getrlimit(RLIMIT_RTTIME, &rl));
  EXPECT_EQ(150000u, rl.rlim_max);
  EXPECT_LE(rl.rlim_cur, 150000u);
  rlimit lower{50000, 100000};
  ASSERT_EQ(0, setrlimit(RLIMIT_RTTIME, &lower));
  EXPECT_TRUE(rtkit_make_thread_realtime(gettid(), 5).ok);
  ASSERT_EQ(0, getrlimit(RLIMIT_RTTIME, &rl));
  EXPECT_EQ(50000u, rl.rlim_cur);
  EXPECT_EQ(100000u, rl.rlim_max);
}

// No service on the bus: a refusal that says so, quickly.
TEST_F(RealtimeKitTest, NoServiceIsARefusalThatSaysSo) {
  Outcome o = rtkit_make_thread_realtime(gettid(), 5);
  EXPECT_FALSE(o.ok);
  EXPECT_NE(std::string::npos, o.how.find("RealtimeKit not reached")) << o.how;
  o = rtkit_make_thread_high_priority(gettid(), -10);
  EXPECT_FALSE(o.ok);
  EXPECT_NE(std::string::npos, o.how.find("RealtimeKit not reached")) << o.how;
}

// No system bus at all (libdbus reads its address once a process, so in a fresh one).
TEST_F(RealtimeKitTest, NoSystemBusIsARefusalThatSaysSo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
        const Outcome o = rtkit_make_thread_realtime(gettid(), 5);
        fprintf(stderr, "%s\n", o.how.c_str());
        _exit(o.ok ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "no system bus for RealtimeKit");
}

}  // namespace
}  // namespace platform::realtime
