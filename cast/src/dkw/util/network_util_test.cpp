#include "dkw/util/network_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/threading/looper.h"
#include "dkw/testing/dkw_test_support.h"
#include "dkw/util/clock.h"
#include "dkw/util/websocket_util.h"
#include "platform/notifycenter/notification_center.h"

namespace lumora::platform {
namespace {

using ::platform::notifycenter::NotificationCenter;

// Steps of a case, one a word pair: "net V" posts NetworkRecovery V, "bg V" posts
// DKWBackGroundRecovery V, "close C" and "open" tell the channel's state, "wait MS" moves the
// clock, "run" runs what the main looper holds.
struct NetCase {
  const char* name;
  const char* steps;
  int reconnects;  // reconnect callbacks run at the end (after a final run)
  bool immediate;  // should_connected_immediately at the end
  bool lost;       // socket_lost at the end
};

class NetworkUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::GetMainLooper();  // this thread is the main thread
    ASSERT_FALSE(NetworkMonitorExists());
  }
  void Run(NetworkUtil& util, const std::string& steps) {
    std::istringstream in(steps);
    std::string word;
    while (in >> word) {
      if (word == "run") {
        pump_.Drain();
        continue;
      }
      if (word == "open") {
        util.UpdateWebSocketConnectedState(true, 0);
        continue;
      }
      long long v = 0;
      in >> v;
      if (word == "net")
        NotificationCenter::Default().Post(kNetworkRecoveryNotification, v);
      else if (word == "bg")
        NotificationCenter::Default().Post(kBackGroundRecoveryNotification, v);
      else if (word == "close")
        util.UpdateWebSocketConnectedState(false, static_cast<int>(v));
      else if (word == "wait")
        clock_.Advance(v);
      else
        FAIL() << "unknown step " << word;
    }
  }

  ManualClock clock_;
  ScopedClock scoped_clock_{&clock_};
  testing::MainPump pump_;
  std::shared_ptr<base::Looper> looper_ = base::CreateLooper();
  std::unique_ptr<WebsocketUtil> channel_ = std::make_unique<WebsocketUtil>(looper_);
};

TEST_F(NetworkUtilTest, NoticesAndChannelStatesDecideTheReconnects) {
  const NetCase cases[] = {
      // A new monitor's last state is 1: another 1 is an interface change, no window.
      {"interface change", "net 1 run close 1006 run", 1, false, true},
      {"loss then return, close inside the window", "net 0 net 1 close 1006 run", 2, false, true},
      {"close after the window", "net 0 run net 1 wait 3000 close 1006 run", 1, false, true},
      {"the window alone", "net 0 run net 1 wait 2999", 1, true, false},
      {"a lost channel is reconnected when the window opens", "close 1012 bg 0 run", 1, false,
       true},
      {"1012 inside the window waits for the next recovery", "bg 0 close 1012 run", 0, true, true},
      {"a normal close changes nothing", "bg 0 close 1000 run", 0, true, false},
      {"an open channel is healthy again", "close 1012 open bg 0 run", 0, true, false},
      {"back in the foreground", "bg 1 run run", 1, false, false},
      {"back in the foreground clears the window", "bg 0 bg 1 run run", 1, false, false},
  };
  for (const NetCase& c : cases) {
    SCOPED_TRACE(c.name);
    int reconnects = 0;
    {
      NetworkUtil util(channel_.get());
      util.MonitorCastReconnectCallback([&] { ++reconnects; });
      Run(util, c.steps);
      pump_.Drain();
      EXPECT_EQ(reconnects, c.reconnects);
      EXPECT_EQ(util.should_connected_immediately(), c.immediate);
      EXPECT_EQ(util.socket_lost(), c.lost);
    }
    clock_.Advance(kReconnectWindowMs);
    pump_.Drain();
  }
}

TEST_F(NetworkUtilTest, TheMonitorLivesWithItsNetworkUtilAndStartsAfreshWithTheNext) {
  int first = 0;
  {
    NetworkUtil util(channel_.get());
    util.MonitorCastReconnectCallback([&] { ++first; });
    EXPECT_TRUE(NetworkMonitorExists());
    EXPECT_EQ(NotificationCenter::Default().ObserverCount(kNetworkRecoveryNotification), 1u);
    Run(util, "net 0 run");
    EXPECT_EQ(first, 1);
  }
  EXPECT_FALSE(NetworkMonitorExists());
  EXPECT_EQ(NotificationCenter::Default().ObserverCount(kNetworkRecoveryNotification), 0u);
  EXPECT_EQ(NotificationCenter::Default().ObserverCount(kBackGroundRecoveryNotification), 0u);
  // Nobody observes now: a notice changes nothing.
  NotificationCenter::Default().Post(kNetworkRecoveryNotification, 0);
  pump_.Drain();
  EXPECT_EQ(first, 1);

  int second = 0;
  NetworkUtil util(channel_.get());
  util.MonitorCastReconnectCallback([&] { ++second; });
  // The new monitor's last state is 1 again, so 1 is an interface change, not a return.
  Run(util, "net 1 run");
  EXPECT_EQ(second, 1);
  EXPECT_FALSE(util.should_connected_immediately());
}

TEST_F(NetworkUtilTest, AReconnectTaskQueuedBeforeTheUtilWentRunsNothing) {
  int calls = 0;
  {
    NetworkUtil util(nullptr);
    util.MonitorCastReconnectCallback([&] { ++calls; });
    util.OnCastDidReconnect();
  }
  pump_.Drain();
  EXPECT_EQ(calls, 0);
}

TEST_F(NetworkUtilTest, TheTerminateCallbackRunsOnlyWhenSet) {
  NetworkUtil util(nullptr);
  util.OnCastTerminate();
  int calls = 0;
  util.MonitorCastAppTerminateCallback([&] { ++calls; });
  util.OnCastTerminate();
  util.MonitorCastAppTerminateCallback({});
  util.OnCastTerminate();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace lumora::platform
