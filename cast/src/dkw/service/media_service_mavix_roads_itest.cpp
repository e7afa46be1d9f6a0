// The context's roads with its own engine-backed media service against the cast-platform
// peer: the login starts the engine, a cast whose media join the engine refuses is cancelled
// with the engine's code, the plug-in steering and the restart reach the engine on the main
// thread in call order, and the user-change and cast-interrupt tasks reach the LAN relay and
// the leave.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdio>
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
#include "dkw/util/platform_util.h"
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

// A media join the engine refuses at its checks cancels the cast as a whole (80010) and hands
// the engine's own code to the caller: here the role file the engine was started with is gone
// when the cast comes.
TEST_F(MediaRoadsTest, AMediaJoinTheEngineRefusesCancelsTheCastWithTheEnginesCode) {
  peers::TempDir data("roads-data");
  {
    std::ifstream shipped(platform_helper::GetMavixConfig(), std::ios::binary);
    std::ofstream(data.file(platform_helper::kRoleFileName), std::ios::binary) << shipped.rdbuf();
  }
  platform_helper::HelperSettings helpers = platform_helper::GetHelperSettings();
  helpers.data_dir = data.path();
  platform_helper::SetHelperSettings(helpers);
  const size_t starts = LogCount("mavix_start ret:0");
  context_->FireRestartMediaService();
  ASSERT_TRUE(WaitUntil([&] {
    pump_.Drain();
    return LogCount("mavix_start ret:0") == starts + 1;
  }));
  ASSERT_EQ(std::remove(data.file(platform_helper::kRoleFileName).c_str()), 0);

  bool called = false;
  int code = 0;
  CastParam p;
  p.pin = "cast-pin-5";
  context_->DoCast(p, [&](int c) {
    called = true;
    code = c;
  });
  ASSERT_TRUE(WaitUntil([&] {
    pump_.Drain();
    return called;
  }));
  EXPECT_EQ(code, -104);
  EXPECT_NE(
      Logs().find("Enter media room failed, ret = -104 brondel-config(" +
                  data.file(platform_helper::kRoleFileName) + ") not exists or is not a file."),
      std::string::npos);
  EXPECT_FALSE(media().entering());
  WithSession([](Session& s) {
    EXPECT_FALSE(s.casting);
    EXPECT_TRUE(s.room.confid.empty());
    EXPECT_TRUE(s.room.secretkey.empty());
    return 0;
  });
  // The room the cast had entered is left.
  ASSERT_TRUE(WaitUntil([&] {
    EXPECT_TRUE(peer_->Sync());
    for (const std::string& line : Lines("WSRECV ")) {
      Json::Value v;
      if (Json::Reader().parse(line.substr(7), v) && v["cmd"].asInt() == 9)
        return true;
    }
    return false;
  }));
  // The engine's refusal is the join's event; the cast's cancellation carries 80010.
  EXPECT_TRUE(WaitUntil([&] { return Events(107) == std::vector<std::string>{"107=-104 "}; }))
      << ::testing::PrintToString(Events(107));
  EXPECT_TRUE(WaitUntil([&] { return Events(109) == std::vector<std::string>{"109=80010 "}; }))
      << ::testing::PrintToString(Events(109));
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
