#include "vosk/src/Server/ap_server_manager.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "vosk/include/vosk/vosk.h"
#include "vosk/src/Server/ap_mirroring_service.h"
#include "vosk/src/Server/ap_rtsp_service.h"
#include "vosk/tests/vosk_test_support.h"

namespace vosk {
namespace {

using Op = APServerManagerDelegate::Op;
using M = APServerManager;

class StateMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::mainthread::discardPending();
    manager.setDelegate(delegate);
    manager.setScheduler(&scheduler);
  }
  void TearDown() override { platform::mainthread::discardPending(); }
  std::vector<Op> ops() {
    platform::mainthread::runUntilIdle();
    return delegate->take();
  }
  // Walks the machine to `state` through accepted changes.
  void reach(unsigned long state) {
    manager.setAirPlayState(M::kStarting);
    manager.setAirPlayState(state);
    ops();
  }

  testing::ManualScheduler scheduler;
  std::shared_ptr<testing::RecordingDelegate> delegate =
      std::make_shared<testing::RecordingDelegate>();
  APServerManager manager;
};

TEST_F(StateMachine, AcceptsOrRefusesChangesByTheTable) {
  struct Case {
    unsigned long from, to, want;
  } cases[] = {
      {M::kNotStarted, M::kNotStarted, M::kNotStarted},  // refused, stays
      {M::kNotStarted, M::kStarted, M::kNotStarted},     // only 2000 leaves 1000
      {M::kNotStarted, M::kStarting, M::kStarting},
      {M::kConnected, M::kConnecting, M::kConnected},  // lower: refused
      {M::kConnected, M::kWaitingForConnection, M::kWaitingForConnection},
      {M::kConnected, M::kNotStarted, M::kNotStarted},
      {M::kConnected, M::kConnected, M::kConnected},  // same number
      {M::kPublished, M::kPublishing, M::kPublished},
      {M::kPublished, 4711, 4711},  // unknown numbers are stored
  };
  for (const auto& c : cases) {
    manager.setAirPlayState(M::kNotStarted);
    if (c.from != M::kNotStarted)
      reach(c.from);
    ASSERT_EQ(manager.airPlayState(), c.from);
    manager.setAirPlayState(c.to);
    EXPECT_EQ(manager.airPlayState(), c.want) << c.from << " -> " << c.to;
  }
}

TEST_F(StateMachine, EntryActionsReachTheDelegateOnTheMainThread) {
  reach(M::kPublished);
  manager.setAirPlayState(M::kConnected);
  EXPECT_TRUE(delegate->take().empty()) << "callbacks wait for the main thread";
  EXPECT_EQ(ops(), std::vector<Op>{Op::clientDidConnected});
  manager.setAirPlayState(M::kDisconnected);
  EXPECT_EQ(manager.airPlayState(), M::kWaitingForConnection);
  EXPECT_EQ(ops(), (std::vector<Op>{Op::clientDisConnected, Op::waitForConnection}));
  manager.setAirPlayState(M::kConnectAttemptFailed);
  EXPECT_EQ(manager.airPlayState(), M::kWaitingForConnection);
  EXPECT_EQ(ops(), (std::vector<Op>{Op::clientConnectFailed, Op::waitForConnection}));

  manager.setAirPlayState(M::kNotStarted);
  manager.setAirPlayState(M::kStarting);
  ops();
  manager.setAirPlayState(M::kStartFailed);
  EXPECT_EQ(manager.airPlayState(), M::kNotStarted);
  EXPECT_EQ(ops(), (std::vector<Op>{Op::serverStartFailed, Op::serverNotStart}));
}

TEST_F(StateMachine, ConnectCheckStopsAReceiverThatNeverStreamed) {
  ASSERT_TRUE(manager.start(nullptr));
  ops();
  manager.setAirPlayState(M::kConnecting);
  ASSERT_EQ(scheduler.timers.size(), 1u);
  EXPECT_EQ(scheduler.timers.begin()->second.first, M::kConnectCheckDelayMs);
  scheduler.advance(M::kConnectCheckDelayMs - 1);
  EXPECT_EQ(manager.airPlayState(), M::kConnecting);
  scheduler.advance(1);
  EXPECT_EQ(manager.airPlayState(), M::kNotStarted);
  const auto seen = ops();
  EXPECT_EQ(seen.front(), Op::clientIsConnecting);
  EXPECT_EQ(seen.back(), Op::serverNotStart);
  EXPECT_NE(std::find(seen.begin(), seen.end(), Op::clientConnectFailed), seen.end());
  EXPECT_EQ(manager.rtspPort(), 0);

  // A sender that starts streaming in time cancels the check.
  ASSERT_TRUE(manager.start(nullptr));
  manager.setAirPlayState(M::kConnecting);
  manager.setAirPlayState(M::kConnected);
  EXPECT_TRUE(scheduler.timers.empty());
  manager.stop();
}

TEST_F(StateMachine, ChangesFromTwoThreadsKeepTheOrderRule) {
  // 4000 after 4005 is refused and 4005 after 4000 accepted, so whichever thread wins, the
  // machine ends in 4005.
  for (int round = 0; round < 50; ++round) {
    manager.setAirPlayState(M::kNotStarted);
    reach(M::kPublished);
    std::thread a([&] { manager.setAirPlayState(M::kConnected); });
    std::thread b([&] { manager.setAirPlayState(M::kConnecting); });
    a.join();
    b.join();
    ASSERT_EQ(manager.airPlayState(), M::kConnected) << "round " << round;
    scheduler.timers.clear();
  }
}

TEST_F(StateMachine, StartRunsThroughPublicationAndStopReturnsTo1000) {
  ASSERT_TRUE(manager.start(nullptr));
  EXPECT_EQ(manager.airPlayState(), M::kPublished);
  EXPECT_EQ(ops(), (std::vector<Op>{Op::serverStarted, Op::serverPublishing, Op::serverPublished}));
  const auto rtsp = manager.rtspPort();
  const auto mirror = manager.mirroringPort();
  EXPECT_NE(rtsp, 0);
  EXPECT_NE(mirror, 0);
  EXPECT_NE(rtsp, mirror);
  EXPECT_TRUE(manager.start(nullptr)) << "a second start reports success";
  EXPECT_EQ(manager.rtspPort(), rtsp);

  manager.stop();
  EXPECT_EQ(manager.airPlayState(), M::kNotStarted);
  EXPECT_EQ(ops(), std::vector<Op>{Op::serverNotStart});
  manager.stop();  // in 1000: the change is refused, the services are stopped all the same
  EXPECT_EQ(manager.airPlayState(), M::kNotStarted);
  EXPECT_TRUE(ops().empty());
}

TEST_F(StateMachine, AListeningFailureIsAFailedStart) {
  // Take the loopback port space away: a service whose port is fixed and already in use.
  int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(blocker, reinterpret_cast<sockaddr*>(&addr), &len);

  APMirroringService taken(manager, ntohs(addr.sin_port));
  SocketError err;
  EXPECT_FALSE(taken.start(&err));
  EXPECT_EQ(err.code, SocketError::kBindFailed);
  EXPECT_EQ(err.info, "bind address failed");
  EXPECT_FALSE(taken.isRunning());
  ::close(blocker);
}

TEST(ExportedFunctions, StopBeforeAnyStartDoesNothing) {
  auto& m = APServerManager::sharedInstance();
  stopAPS();
  EXPECT_EQ(m.airPlayState(), M::kNotStarted);
  EXPECT_EQ(m.rtspPort(), 0);
}

}  // namespace
}  // namespace vosk
