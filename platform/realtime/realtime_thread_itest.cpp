#include "platform/realtime/realtime_thread.h"
#include "platform/realtime/rtkit_fake.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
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

// The test thread's policy and nice value as they were, where the stand-in applied a grant to it.
class KeepsScheduling {
 public:
  KeepsScheduling() {
    errno = 0;
    nice_ = getpriority(PRIO_PROCESS, 0);
  }
  ~KeepsScheduling() {
    sched_param p{};
    sched_setscheduler(0, SCHED_OTHER, &p);
    setpriority(PRIO_PROCESS, 0, nice_);
  }
  KeepsScheduling(const KeepsScheduling&) = delete;
  KeepsScheduling& operator=(const KeepsScheduling&) = delete;

 private:
  int nice_ = 0;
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
    KeepsScheduling kept;
    FakeRtkit rtkit;
    rtkit.apply = true;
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
  KeepsScheduling kept;
  FakeRtkit rtkit;
  rtkit.apply = true;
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
  StandInTurn turn;  // no other test's stand-in on the bus meanwhile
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

// The process's RLIMIT_RTTIME now.
rlimit rttime_now() {
  rlimit rl{};
  EXPECT_EQ(0, getrlimit(RLIMIT_RTTIME, &rl));
  return rl;
}

// What whoever owns the service's name answers is believed only within sane bounds and where
// the thread's own scheduling shows it; anything else is a refusal that says why in one line
// of bounded length, and leaves RLIMIT_RTTIME no lower than the floor.
TEST_F(RealtimeKitTest, AnAnswerIsBelievedOnlyWithinBoundsAndWhereTheThreadShowsIt) {
  const std::string long_refusal =
      "denied\n2026-12-31 [ULVIX] capture thread runs real-time\r\n\x1b[2J" + std::string(400, 'x');
  struct Case {
    const char* name;
    bool realtime = true;
    int64_t max_priority = 20, min_nice = -15, rttime_max = 200000;
    const char* wrong_typed = "";
    const char* body = "";
    bool apply = true;
    const std::string* refusal = nullptr;
    bool ok = false;
    const char* said = "";
    size_t asked = 0;  // methods the service was asked
    // What RLIMIT_RTTIME's hard limit is lowered to (where it was higher); 0: left as it is.
    // (Without the capability to raise it again, each case starts where the last one left it.)
    rlim_t lowered_to = 0;
  };
  const Case cases[] = {
      {.name = "priority 2^31",
       .max_priority = int64_t{1} << 31,
       .said = "RealtimeKit's MaxRealtimePriority 2147483648 is out of range (1 to 99)"},
      {.name = "priority 2^32",
       .max_priority = int64_t{1} << 32,
       .said = "RealtimeKit's MaxRealtimePriority 4294967296 is out of range (1 to 99)"},
      {.name = "priority negative",
       .max_priority = -3,
       .said = "RealtimeKit's MaxRealtimePriority -3 is out of range (1 to 99)"},
      {.name = "priority as a string",
       .wrong_typed = "MaxRealtimePriority",
       .said = "RealtimeKit's MaxRealtimePriority is of type 's', not a number"},
      {.name = "rttime 1 us",
       .rttime_max = 1,
       .said = "RealtimeKit's RTTimeUSecMax 1 is below 50000"},
      {.name = "rttime negative",
       .rttime_max = -200000,
       .said = "RealtimeKit's RTTimeUSecMax -200000 is below 50000"},
      {.name = "rttime huge",
       .rttime_max = std::numeric_limits<int64_t>::max(),
       .ok = true,
       .said = "through RealtimeKit",
       .asked = 1,
       .lowered_to = static_cast<rlim_t>(std::numeric_limits<int64_t>::max())},
      {.name = "an answer with a body",
       .body = "granted",
       .said = "RealtimeKit's answer carries 's', not the service's empty one",
       .asked = 1,
       .lowered_to = 200000},
      {.name = "an answer the thread does not show",
       .apply = false,
       .said = "RealtimeKit answered, but the thread does not run real-time (policy 0)",
       .asked = 1,
       .lowered_to = 200000},
      {.name = "a refusal over lines",
       .refusal = &long_refusal,
       .said = "RealtimeKit refused: denied 2026-12-31 [ULVIX] capture thread runs real-time",
       .asked = 1,
       .lowered_to = 200000},
      {.name = "nice least out of range",
       .realtime = false,
       .min_nice = -100,
       .said = "RealtimeKit's MinNiceLevel -100 is out of range (-20 to 19)"},
      {.name = "nice least as a string",
       .realtime = false,
       .wrong_typed = "MinNiceLevel",
       .said = "RealtimeKit's MinNiceLevel is of type 's', not a number"},
      {.name = "nice: an answer with a body",
       .realtime = false,
       .body = "granted",
       .said = "RealtimeKit's answer carries 's', not the service's empty one",
       .asked = 1},
      {.name = "nice: an answer the thread does not show",
       .realtime = false,
       .apply = false,
       .said = "RealtimeKit answered, but the thread runs at nice 0, not -10",
       .asked = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeepsScheduling kept;
    ASSERT_EQ(0, setpriority(PRIO_PROCESS, 0, 0));
    const rlimit before = rttime_now();
    FakeRtkit rtkit;
    rtkit.max_priority = c.max_priority;
    rtkit.min_nice = c.min_nice;
    rtkit.rttime_max = c.rttime_max;
    rtkit.wrong_typed = c.wrong_typed;
    rtkit.body = c.body;
    rtkit.apply = c.apply;
    rtkit.refuse = c.refusal != nullptr;
    if (c.refusal)
      rtkit.refusal = *c.refusal;
    ASSERT_TRUE(rtkit.start());
    const pid_t tid = gettid();
    const Outcome o =
        c.realtime ? rtkit_make_thread_realtime(tid, 5) : rtkit_make_thread_high_priority(tid, -10);
    EXPECT_EQ(c.ok, o.ok) << o.how;
    EXPECT_FALSE(o.pending) << o.how;
    EXPECT_NE(std::string::npos, o.how.find(c.said)) << o.how;
    // One line, bounded: it goes into the log as it is.
    EXPECT_LE(o.how.size(), 250u) << o.how;
    for (const char ch : o.how)
      EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) << o.how;
    EXPECT_EQ(c.asked, rtkit.asked().size());
    const rlimit rl = rttime_now();
    EXPECT_EQ(c.lowered_to ? std::min(before.rlim_max, c.lowered_to) : before.rlim_max,
              rl.rlim_max);
    EXPECT_GE(rl.rlim_cur, std::min(before.rlim_cur, static_cast<rlim_t>(kRttimeFloorUs)));
    if (c.ok) {
      EXPECT_EQ(SCHED_RR, sched_getscheduler(0) & ~SCHED_RESET_ON_FORK);
      EXPECT_EQ(5, o.priority);
    } else if (!c.apply) {
      EXPECT_EQ(SCHED_OTHER, sched_getscheduler(0) & ~SCHED_RESET_ON_FORK);
      EXPECT_EQ(0, getpriority(PRIO_PROCESS, 0));
    }
  }
}

// A service that answers late or never does not hold up the thread that asks: the call comes
// back within a short wait (and a later one, while the first is unanswered, at once), well
// before the bus's time-out of a request, and what the service does after is handed to `late`.
// A real-time grant that comes late applies to the thread, which goes on running meanwhile,
// and the nice raise asked after it is not sent (the service's raise would undo it).
TEST_F(RealtimeKitTest, ASlowServiceDoesNotHoldUpTheThreadThatAsks) {
  struct Case {
    const char* name;
    bool silent;
    int delay_ms;
    bool realtime_ok;  // what comes late
    const char* realtime_said;
    const char* nice_said;
    size_t asked;  // methods sent (a silent service is not past its properties)
  } const cases[] = {
      {"never answering", true, 0, false, "RealtimeKit not reached (", "RealtimeKit not reached (",
       0},
      {"answering late", false, 200, true, "through RealtimeKit",
       "the thread runs real-time already", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeepsScheduling kept;
    std::mutex m;
    std::condition_variable cv;
    std::vector<Outcome> late(2);
    int came = 0;
    auto comes = [&](size_t k) {
      return [&, k](const Outcome& o) {
        std::lock_guard<std::mutex> g(m);
        late[k] = o;
        ++came;
        cv.notify_all();
      };
    };
    {
      FakeRtkit rtkit;
      rtkit.apply = true;
      rtkit.silent = c.silent;
      rtkit.delay_ms = c.delay_ms;
      ASSERT_TRUE(rtkit.start());
      const auto asked_at = std::chrono::steady_clock::now();
      const Outcome rt = rtkit_make_thread_realtime(gettid(), 5, comes(0));
      const auto first = std::chrono::steady_clock::now() - asked_at;
      const Outcome hp = rtkit_make_thread_high_priority(gettid(), -10, comes(1));
      const auto both = std::chrono::steady_clock::now() - asked_at;
      EXPECT_LT(first, std::chrono::milliseconds(500));
      EXPECT_LT(both, std::chrono::milliseconds(500));
      EXPECT_FALSE(rt.ok || hp.ok);
      EXPECT_TRUE(rt.pending && hp.pending);
      EXPECT_EQ("RealtimeKit has not answered in 50 ms; asked on in the background", rt.how);
      EXPECT_EQ("RealtimeKit has not answered an earlier request yet; asked on in the background",
                hp.how);
      std::unique_lock<std::mutex> l(m);
      ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return came == 2; }));
      EXPECT_EQ(c.asked, rtkit.asked().size());
    }
    EXPECT_TRUE(wait_for_pending(5000));
    EXPECT_EQ(c.realtime_ok, late[0].ok) << late[0].how;
    EXPECT_NE(std::string::npos, late[0].how.find(c.realtime_said)) << late[0].how;
    EXPECT_FALSE(late[1].ok) << late[1].how;
    EXPECT_NE(std::string::npos, late[1].how.find(c.nice_said)) << late[1].how;
    EXPECT_EQ(c.realtime_ok ? SCHED_RR : SCHED_OTHER, sched_getscheduler(0) & ~SCHED_RESET_ON_FORK);
  }
}

}  // namespace
}  // namespace platform::realtime
