#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "components/ulvix/pulse_io.h"
#include "core/mx_test_support.h"
#include "platform/realtime/realtime_thread.h"
#include "platform/realtime/rtkit_fake.h"

namespace ulvix {
namespace {

// The stand-in RealtimeKit listens on the test session's bus; no sound server answers, so the
// threads go on retrying while the test watches their asking.
bool UseTheSessionBusAndNoSoundServer() {
  const char* session = getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!session)
    return false;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", session, 1);
  setenv("PULSE_SERVER", "unix:/nonexistent/pulse", 1);
  return true;
}

// Both sound threads started from a thread that may not raise itself, as in a process without
// the right to: they inherit it and must ask RealtimeKit.
void StartFromAThreadThatMayNotRaise(PulseCapture& capture, PulsePlayback& playback) {
  std::thread starting([&] {
    ASSERT_TRUE(platform::realtime::refuse_raises_in_this_thread());
    capture.start(
        10, "", [] { return int64_t{0}; }, [](const int16_t*, int, int64_t) {});
    playback.start(
        "", [] { return int64_t{0}; }, [](int64_t, int16_t*, int) {});
  });
  starting.join();
}

// Each thread said `said` (after its name) once.
void ExpectEachThreadSaidOnce(mx_test::LogCapture& log, const std::string& said) {
  const std::vector<std::string> lines = log.lines();
  for (const char* what : {"capture", "playback"}) {
    const std::string line = std::string("[ULVIX] ") + what + said;
    size_t times = 0;
    for (const std::string& l : lines)
      times += l.find(line) != std::string::npos;
    EXPECT_EQ(1u, times) << line;
  }
}

// Where the process may not make its threads real-time, the sound threads ask RealtimeKit (here
// the stand-in on the test session's bus, which applies what it grants as the service does);
// each says what it got. A playback thread left at its priority keeps a longer queue at its
// server. Without a sound server the threads go on retrying.
TEST(PulseThreads, AskRealtimeKitWhereARaiseIsRefused) {
  ASSERT_TRUE(UseTheSessionBusAndNoSoundServer()) << "run inside scripts/in-test-session";
  struct Case {
    bool grants;
    int policy;
    const char* said;
    int queue_ms;
  } const cases[] = {
      {true, SCHED_RR, " thread runs real-time (round-robin priority 5, through RealtimeKit)", 30},
      {false, SCHED_OTHER, " thread not real-time (SCHED_RR refused", 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grants ? "granted" : "refused");
    platform::realtime::FakeRtkit rtkit;
    rtkit.apply = true;
    rtkit.refuse = !c.grants;
    ASSERT_TRUE(rtkit.start());
    mx_test::LogCapture log;
    PulseCapture capture;
    PulsePlayback playback;
    StartFromAThreadThatMayNotRaise(capture, playback);
    // Each asks for real-time, and where refused for a raised nice value.
    const size_t asks = c.grants ? 2 : 4;
    for (int i = 0; i < 5000 && (rtkit.asked().size() < asks || playback.queue_target_ms() == 0);
         ++i)
      usleep(1000);
    const auto asked = rtkit.asked();
    ASSERT_EQ(asks, asked.size());
    for (const auto& a : asked) {
      EXPECT_EQ(a.method == "realtime" ? 5 : -10, a.value) << a.method;
      EXPECT_EQ(c.policy, sched_getscheduler(static_cast<pid_t>(a.thread)) & ~SCHED_RESET_ON_FORK);
    }
    EXPECT_EQ(c.queue_ms, playback.queue_target_ms());
    capture.stop();
    playback.stop();
    ExpectEachThreadSaidOnce(log, c.said);
  }
}

// A RealtimeKit that answers late does not hold the sound up: the threads begin their work
// (here the playback's first opening of its stream) well before the service's answer (over a
// second here) and its bus time-out of 2 s, on the longer queue of a thread not known to be
// raised; what the service grants when it comes applies to the running threads and is said.
TEST(PulseThreads, StartAtOnceWhereRealtimeKitAnswersLate) {
  ASSERT_TRUE(UseTheSessionBusAndNoSoundServer()) << "run inside scripts/in-test-session";
  struct Case {
    const char* name;
    bool refuse_realtime;
    const char* method;  // the request granted
    const char* said;
  } const cases[] = {
      {"real-time granted", false, "realtime",
       " thread runs real-time now (round-robin priority 5, through RealtimeKit, late)."},
      {"nice granted", true, "high", " thread runs at nice -10 now (through RealtimeKit, late)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::realtime::FakeRtkit rtkit;
    rtkit.apply = true;
    rtkit.refuse_realtime = c.refuse_realtime;
    rtkit.delay_ms = 400;  // each of a request's three messages: 1.2 s in all
    ASSERT_TRUE(rtkit.start());
    mx_test::LogCapture log;
    PulseCapture capture;
    PulsePlayback playback;
    const auto started = std::chrono::steady_clock::now();
    StartFromAThreadThatMayNotRaise(capture, playback);
    while (playback.queue_target_ms() == 0 &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
      usleep(1000);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    EXPECT_EQ(50, playback.queue_target_ms());
    // Both threads run as granted once the grants come.
    auto granted = [&] {
      size_t n = 0;
      for (const auto& a : rtkit.asked()) {
        const auto tid = static_cast<pid_t>(a.thread);
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        n += a.method == c.method &&
             (a.method == std::string("realtime")
                  ? (sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK) == SCHED_RR
                  : errno == 0 && nice == -10);
      }
      return n;
    };
    while (granted() < 2 && std::chrono::steady_clock::now() - started < std::chrono::seconds(20))
      usleep(1000);
    EXPECT_EQ(2u, granted());
    EXPECT_TRUE(platform::realtime::wait_for_pending(10000));
    capture.stop();
    playback.stop();
    ExpectEachThreadSaidOnce(log, c.said);
  }
}

}  // namespace
}  // namespace ulvix
