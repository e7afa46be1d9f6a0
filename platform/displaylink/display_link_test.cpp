// The display link: refresh rates from mode timings, the fallback without a server, and ticks
// on the link's own thread that end when it stops.
#include "platform/displaylink/display_link.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <xcb/randr.h>

#include <condition_variable>
#include <mutex>
#include <string>

namespace platform::displaylink {
namespace {

TEST(DisplayLink, ModeRefreshRates) {
  struct Case {
    const char* name;
    uint32_t clock;
    uint16_t htotal, vtotal;
    uint32_t flags;
    double hz;
  } cases[] = {
      {"1080p60", 148500000, 2200, 1125, 0, 60},
      {"1080i60", 74250000, 2200, 1125, XCB_RANDR_MODE_FLAG_INTERLACE, 60},
      {"double scan", 25175000, 800, 525, XCB_RANDR_MODE_FLAG_DOUBLE_SCAN, 25175000.0 / 840000},
      {"no clock", 0, 2200, 1125, 0, 0},
      {"no htotal", 148500000, 0, 1125, 0, 0},
      {"no vtotal", 148500000, 2200, 0, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(c.hz, ModeRefreshRate(c.clock, c.htotal, c.vtotal, c.flags), 1e-9) << c.name;
}

TEST(DisplayLink, WithoutAServerTheLinkRunsAt60Hz) {
  EXPECT_EQ(0, ActiveDisplaysRefreshRate(":9999"));
  const char* old = getenv("DISPLAY");
  std::string saved = old ? old : "";
  setenv("DISPLAY", ":9999", 1);
  auto link = DisplayLink::CreateWithActiveDisplays([] {});
  if (old)
    setenv("DISPLAY", saved.c_str(), 1);
  else
    unsetenv("DISPLAY");
  ASSERT_TRUE(link);
  EXPECT_EQ(std::chrono::nanoseconds(16666666), link->period());
  EXPECT_FALSE(link->IsRunning());
  EXPECT_FALSE(DisplayLink::CreateWithPeriod(std::chrono::nanoseconds(0), [] {}));
  EXPECT_FALSE(DisplayLink::CreateWithPeriod(std::chrono::milliseconds(1), nullptr));
}

TEST(DisplayLink, TicksOnItsThreadUntilStopped) {
  std::mutex m;
  std::condition_variable cv;
  int ticks = 0;
  bool stopped = false, late = false;
  std::string thread;
  auto link = DisplayLink::CreateWithPeriod(std::chrono::milliseconds(1), [&] {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard<std::mutex> l(m);
    thread = name;
    late = late || stopped;
    ++ticks;
    cv.notify_all();
  });
  ASSERT_TRUE(link);
  auto wait_for = [&](int n) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return ticks >= n; });
  };
  link->Start();
  link->Start();  // once running, a second start changes nothing
  ASSERT_TRUE(wait_for(3));
  link->Stop();
  {
    std::lock_guard<std::mutex> l(m);
    stopped = true;
    EXPECT_EQ("display-link", thread);
  }
  EXPECT_FALSE(link->IsRunning());
  link->Stop();
  // A stopped link starts again.
  int before;
  {
    std::lock_guard<std::mutex> l(m);
    before = ticks;
    stopped = false;
  }
  link->Start();
  ASSERT_TRUE(wait_for(before + 2));
  link.reset();
  std::lock_guard<std::mutex> l(m);
  EXPECT_FALSE(late);
}

}  // namespace
}  // namespace platform::displaylink
