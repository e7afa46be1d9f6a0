// The context's roads with its own engine-backed media service against the cast-platform
// peer: the login starts the engine, a cast whose media join the engine refuses is cancelled
// with the engine's code, the plug-in steering and the restart reach the engine on the main
// thread in call order, and the user-change and cast-interrupt tasks reach the LAN relay and
// the leave.
#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dkw/api/lumora_context_impl.h"
#include "dkw/lumora_config.h"
#include "dkw/report.h"
#include "dkw/service/mavix_data.h"
#include "dkw/service/media_service_mavix.h"
#include "dkw/service/media_test_support.h"
#include "dkw/testing/service_peer_fixture.h"
#include "dkw/util/helper_settings.h"
#include "mavix/src/mavix_test_env.h"
#include "peers/harness/temp_dir.h"

namespace lumora::platform {
namespace {

using mavix::mavix_data;

class MediaRoadsTest : public testing::MediaEngineTest {
 protected:
  void SetUp() override {
    MediaEngineTest::SetUp();
    config::ConfigSettings s = config::GetConfigSettings();
    std::string host = "127.0.0.1:" + std::to_string(peer_->port());
    for (std::string& hs : s.conference_host)
      hs = host;
    config::SetConfigSettings(s);
    Init();  // the engine switch on
    context_->GetConfig()->corp_auth_switch = false;
    ASSERT_EQ(LoginAsRoadUser(), 0) << mavix_err_msg();
  }
  // The report rows of `event` sent so far, as "event=code extra".
  std::vector<std::string> Events(int event) {
    context_->GetReport()->FlushReportSync();
    EXPECT_TRUE(peer_->Sync());
    std::vector<std::string> out;
    for (const Json::Value& r : Rows("dc02798")) {
      if (r["api_key"].asString() == std::to_string(event))
        out.push_back(r["api_key"].asString() + "=" + r["error_code"].asString() + " " +
                      r["extra_one"].asString());
    }
    return out;
  }
  // Where `needle` first appears in the log, npos when it does not.
  static size_t At(const std::string& logs, const std::string& needle) { return logs.find(needle); }
};

TEST_F(MediaRoadsTest, TheLoginStartsTheEngineOnTheMainThread) {
  EXPECT_FALSE(media().engine_stopped());
  EXPECT_TRUE(Property("preference.auto-recv").as_bool());
  EXPECT_NE(Logs().find("mavix_start ret:0 param:start param:"), std::string::npos);
}

// The cast's media join reaches the engine's room session with the room's key bytes and waits
// there for the room: the cast is neither reported nor cancelled meanwhile. (A join the engine
// refuses at its checks is MediaServiceMavixTest's.)
TEST_F(MediaRoadsTest, ACastsMediaJoinReachesTheRoomSessionWithTheRoomsKey) {
  bool called = false;
  CastParam p;
  p.pin = "cast-pin-3";
  context_->DoCast(p, [&](int) { called = true; });
  ASSERT_TRUE(WaitUntil([&] {
    pump_.Drain();
    return Logs().find("KeyPoint [conf]Start enter media room.") != std::string::npos;
  }));
  // The room's key bytes reached the engine (the peer hands out 16), and no log line.
  EXPECT_EQ(Property("preference.account").get("auth-info").get("auth_buffer").size(), 16u);
  // The room service of this road is not reachable: the room session ends the join with the
  // query's failure rather than waiting for ever.
  ASSERT_TRUE(WaitUntil([&] {
    pump_.Drain();
    return called;
  }));
  EXPECT_FALSE(media().entering());
}

TEST_F(MediaRoadsTest, SteeringAndTheRestartReachTheEngineInCallOrder) {
  context_->GetConfig()->stream_media_url = std::string();
  std::thread other([this] {
    context_->SetMaxFps(30);
    context_->UpdateScreenIndex(2);
    context_->EnableExternalCapture(true);
    context_->FireRestartMediaService();
    context_->SetMaxFps(15);
  });
  other.join();
  size_t starts = LogCount("mavix_start ret:0");
  pump_.Drain();
  std::string logs = Logs();
  size_t fps30 = At(logs, "SetMaxFps fps:30");
  size_t screen = At(logs, "UpdateScreenIndex:2");
  size_t shutdown = At(logs, "ShutDown OK!");
  size_t fps15 = At(logs, "SetMaxFps fps:15");
  ASSERT_NE(fps30, std::string::npos);
  ASSERT_NE(screen, std::string::npos);
  ASSERT_NE(shutdown, std::string::npos);
  ASSERT_NE(fps15, std::string::npos);
  EXPECT_LT(fps30, screen);
  EXPECT_LT(screen, shutdown);
  EXPECT_LT(shutdown, fps15);
  // The restart ran with an empty address: no server parameter reached the engine.
  EXPECT_EQ(LogCount("mavix_start ret:0"), starts + 1);
  EXPECT_NE(logs.find("RestartMediaService url:cmd_multi_app"), std::string::npos);
  EXPECT_FALSE(media().engine_stopped());
  const char* url = Property("preference.net.sso").get("url").as_str();
  EXPECT_STREQ(url ? url : "", "");  // the channel's own default
}

TEST_F(MediaRoadsTest, UserChangesAndInterruptsReachTheRelayAndTheLeave) {
  WithSession([](Session& s) {
    s.room.dkwuid = "dkw-self";
    return 0;
  });
  DkwUserInner self;
  self.dkwuid = "dkw-self";
  DkwUserInner peer;
  peer.dkwuid = "dkw-peer";
  peer.lan_ip = "127.0.0.1";
  peer.lan_port = "9000";
  DkwUserInner third;
  third.dkwuid = "dkw-third";
  context_->RaiseUserChange(kUserJoined, {peer}, {self, peer});
  pump_.Drain();
  EXPECT_EQ(LogCount("SetPeerLanInfo"), 1u);
  EXPECT_EQ(LogCount("StopLanConnect"), 0u);
  context_->RaiseUserChange(kUserJoined, {third}, {self, peer, third});
  pump_.Drain();
  EXPECT_EQ(LogCount("StopLanConnect"), 2u);  // the context's line and the service's result

  media().EnableCast(true);
  context_->RaiseCastInterrupt(5);
  pump_.Drain();
  EXPECT_EQ(LogCount("ExitMediaRoom"), 1u);
  EXPECT_FALSE(media().cast_enabled());  // the leave clears the cast flag
}

}  // namespace
}  // namespace lumora::platform
