// The main cast controller against the cast-platform test server: start-up per instance kind,
// the device account's register and login replies, the configuration retries on the hand
// clock, the authorisation code, update notices, the cast request, errors and recovery.
#include "mvc/sender/main_cast_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "dkw/api/lumora_context_impl.h"
#include "dkw/lumora_config.h"
#include "dkw/media_service.h"
#include "mvc/lumora_user_info.h"
#include "mvc/sender/casting_controller.h"
#include "mvc/testing/controller_peer_fixture.h"
#include "platform/mainthread/main_thread.h"

namespace lumora::controller::sender {
namespace {

using testing::ControllerPeerTest;

class MainCastControllerTest : public ControllerPeerTest {
 protected:
  size_t Requests(const std::string& route) const { return Count("REQUEST POST " + route + " "); }
  void SyncPeer() { ASSERT_TRUE(peer_->Sync()); }
};

TEST_F(MainCastControllerTest, AppInstanceRegistersLogsInAndReportsEachStep) {
  Start(Params("app"));
  controller_->LoadConfig();
  // Nothing cached yet: the loading view first, then the server's configuration.
  ASSERT_FALSE(delegate_.calls.empty());
  EXPECT_EQ(delegate_.calls.front(), "PushToLoadingView");
  ASSERT_TRUE(pump_.Wait([&] { return delegate_.Count("LoginSuccess") == 1; }));
  EXPECT_FALSE(controller_->startup_pending());
  EXPECT_TRUE(controller_->logged_in());
  EXPECT_TRUE(controller_->network_available());
  EXPECT_EQ(delegate_.Count("OnUIConfigUpdate value") + delegate_.Count("OnUIConfigUpdate null"),
            1u);
  EXPECT_EQ(delegate_.Count("PushToMainView"), 1u);
  SyncPeer();
  EXPECT_EQ(Requests("/version/highest"), 0u);  // the stand-alone app checks elsewhere
  EXPECT_EQ(Requests("/account/register"), 1u);
  EXPECT_EQ(Requests("/account/login"), 1u);
  LumoraUserInfo& account = controller_->user_info();
  EXPECT_TRUE(account.b_register);
  EXPECT_FALSE(account.username.empty());
  EXPECT_EQ(account.password.size(), 8u);
  EXPECT_FALSE(account.dkwuid.empty());
  EXPECT_TRUE(WaitForEvent(193));
}

TEST_F(MainCastControllerTest, NormalInstanceChecksForUpdatesEvenWhenTheCheckFails) {
  ASSERT_TRUE(peer_->Control("once /version/highest ret 4001"));
  Start(Params("normal"));
  ASSERT_TRUE(pump_.Wait([&] { return delegate_.Count("AppHasUpdate") == 1; }));
  EXPECT_TRUE(delegate_.updates.back().url.empty());
  SyncPeer();
  EXPECT_EQ(Requests("/version/highest"), 1u);
  controller_.reset();
  pump_.Drain();
  delegate_.calls.clear();
  Start(Params("normal"));
  ASSERT_TRUE(pump_.Wait([&] { return delegate_.Count("AppHasUpdate") == 1; }));
  EXPECT_EQ(delegate_.updates.back().url, "https://dl.peer/lumora.pkg");
  EXPECT_EQ(controller_->update_info().md5_string, "0123abcd");
}

TEST_F(MainCastControllerTest, VisitorInstanceDoesNotLogIn) {
  Start(Params("visitor"));
  controller_->LoadConfig();
  ASSERT_TRUE(pump_.Wait([&] { return delegate_.Count("PushToMainView") == 1; }));
  SyncPeer();
  pump_.Drain();
  EXPECT_EQ(Requests("/account/register"), 0u);
  EXPECT_EQ(Requests("/account/login"), 0u);
  EXPECT_TRUE(controller_->startup_pending());
}

TEST_F(MainCastControllerTest, RegisterRepliesThatCountAsRegisteredLeadToALogin) {
  for (const char* reply : {"21011", "21002"}) {
    SCOPED_TRACE(reply);
    ASSERT_TRUE(peer_->Control(std::string("once /account/register ret ") + reply));
    StartAndLogIn(Params("app"));
    EXPECT_TRUE(controller_->user_info().b_register);
    controller_->ResetLocalCache();  // the next round registers again
    controller_.reset();
  }
  SyncPeer();
  EXPECT_EQ(Requests("/account/register"), 2u);
  EXPECT_EQ(Requests("/account/login"), 2u);
}

TEST_F(MainCastControllerTest, RegisterRefusalStaysUnregisteredAndShowsItsError) {
  ASSERT_TRUE(peer_->Control("once /account/register ret 21010"));
  Start(Params("app"));
  controller_->LoadConfig();
  ASSERT_TRUE(pump_.Wait([&] { return !controller_->startup_pending(); }));
  EXPECT_FALSE(controller_->user_info().b_register);
  EXPECT_EQ(delegate_.Count("LoginFailed 9"), 1u);
  EXPECT_EQ(delegate_.Count("LoginFailedPaas 2"), 1u);
  EXPECT_EQ(controller_->permanent_error(), kUIErrorServer);
  SyncPeer();
  EXPECT_EQ(Requests("/account/login"), 0u);
}

TEST_F(MainCastControllerTest, AccountErrorOnLoginRegistersAgainWithTheSameUserName) {
  StartAndLogIn(Params("app"));
  std::string name = controller_->user_info().username;
  controller_->Logout();
  ASSERT_TRUE(peer_->Control("once /account/login ret 21004"));
  bool answered = false;
  controller_->Login([&](int) { answered = true; });
  ASSERT_TRUE(pump_.Wait([&] { return answered; }));
  EXPECT_TRUE(controller_->user_info().b_register);  // only the default completion clears it
  controller_->Logout();
  ASSERT_TRUE(peer_->Control("once /account/login ret 21004"));
  controller_->Login();
  ASSERT_TRUE(pump_.Wait([&] { return delegate_.Count("LoginFailed 9") == 1; }));
  EXPECT_FALSE(controller_->user_info().b_register);
  size_t registers = Requests("/account/register");
  controller_->Login();
  ASSERT_TRUE(pump_.Wait([&] { return delegate_.Count("LoginSuccess") == 2; }));
  SyncPeer();
  EXPECT_EQ(Requests("/account/register"), registers + 1);
  std::vector<std::string> tickets = Lines("TICKET /account/register ");
  ASSERT_EQ(tickets.size(), 2u);
  Json::Value first, last;
  Json::Reader().parse(tickets.front().substr(tickets.front().find('{')), first);
  Json::Reader().parse(tickets.back().substr(tickets.back().find('{')), last);
  EXPECT_EQ(first["user_id"], last["user_id"]);
  EXPECT_EQ(last["user_id"].asString(), name);
}

TEST_F(MainCastControllerTest,
       ConfigurationFailuresWithACacheRetryAfterTwoFourSixThenEightSeconds) {
  StartAndLogIn(Params("app"));  // leaves the configuration in the platform's cache
  controller_.reset();
  delegate_.calls.clear();
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(peer_->Control("once /config/pull ret 4001"));
  Start(Params("app"));
  // Loaded at start; gone now, so a failed pull has nothing to fall back on.
  DropPlatformConfigCache();
  controller_->LoadConfig();
  // The cached configuration is shown at once.
  ASSERT_GE(delegate_.calls.size(), 2u);
  EXPECT_EQ(delegate_.calls[0].rfind("OnUIConfigUpdate", 0), 0u);
  EXPECT_EQ(delegate_.calls[1], "PushToMainView");
  auto failures = [&] { return delegate_.Count("ShowError 1"); };
  ASSERT_TRUE(pump_.Wait([&] { return failures() == 1; }));
  const int64_t waits[] = {2000, 4000, 6000, 8000, 8000};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    SyncPeer();
    size_t pulls = Requests("/config/pull");
    Advance(waits[i] - 1);
    SyncPeer();
    EXPECT_EQ(Requests("/config/pull"), pulls);
    Advance(1);
    ASSERT_TRUE(pump_.Wait([&] { return failures() == i + 2; }));
    EXPECT_EQ(Requests("/config/pull"), pulls + 1);
  }
  EXPECT_EQ(controller_->config_retry_delay(), 8000);
  // The next pull succeeds and the account logs in, so the queued reports can go up.
  Advance(8000);
  ASSERT_TRUE(pump_.Wait([&] { return controller_->logged_in(); }));
  EXPECT_TRUE(WaitForEvent(205, 6));
}

// The cached interface configuration is the server's text: nested too deep it is refused and
// the views get no configuration, instead of the program ending.
TEST_F(MainCastControllerTest, AnInterfaceConfigurationNestedTooDeepIsRefused) {
  StartAndLogIn(Params("app"));
  config::LumoraConfig* config = context()->GetConfig();
  config->ui_config = std::string(5000, '{');
  config->local_config_loaded = true;
  delegate_.calls.clear();
  controller_->LoadConfig();
  ASSERT_GE(delegate_.calls.size(), 2u);
  EXPECT_EQ(delegate_.calls[0], "OnUIConfigUpdate null");
  EXPECT_EQ(delegate_.calls[1], "PushToMainView");
  EXPECT_NE(Logs().find("refused interface configuration: nested deeper than 64"),
            std::string::npos);
}

TEST_F(MainCastControllerTest, ConfigurationFailureWithoutACacheShowsTheErrorLoadingView) {
  ASSERT_TRUE(peer_->Control("once /config/pull ret 4001"));
  Start(Params("app"));
  controller_->LoadConfig();
  ASSERT_TRUE(pump_.Wait([&] { return delegate_.Count("PushToErrorLoadingView") == 1; }))
      << ::testing::PrintToString(delegate_.calls);
  controller_->OnLoadingRetryButtonClick();
  ASSERT_TRUE(pump_.Wait([&] { return delegate_.Count("LoginSuccess") == 1; }));
  controller_->OnLoadingCloseButtonClick();
  EXPECT_TRUE(WaitForEvent(518));
  EXPECT_TRUE(WaitForEvent(517));
  EXPECT_TRUE(WaitForEvent(205));
}

TEST_F(MainCastControllerTest, UpdateAuthCodeStoresBeforeTheReplyAndLogsInAgainAfterAFailure) {
  Start(Params("app"));
  controller_->UpdateAuthCode("auth-code-2");
  SyncPeer();
  pump_.Drain();
  EXPECT_EQ(Requests("/account/login") + Requests("/account/register"), 0u);
  EXPECT_EQ(controller_->user_info().auth_code, "auth-code-2");
  controller_.reset();

  const struct {
    int insid;
    size_t extra_logins;
  } cases[] = {{3, 1}, {20, 0}, {21, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.insid);
    delegate_.calls.clear();
    ASSERT_TRUE(peer_->Control("once /account/login ret 21010"));
    Start(Params("app", c.insid));
    controller_->LoadConfig();
    ASSERT_TRUE(pump_.Wait([&] { return !controller_->startup_pending(); }));
    ASSERT_FALSE(controller_->logged_in());
    SyncPeer();
    size_t logins = Requests("/account/login");
    controller_->UpdateAuthCode("auth-code-3");
    if (c.extra_logins) {
      ASSERT_TRUE(pump_.Wait([&] { return controller_->logged_in(); }));
    }
    SyncPeer();
    pump_.Drain();
    EXPECT_EQ(Requests("/account/login"), logins + c.extra_logins);
    controller_->ResetLocalCache();
    controller_.reset();
  }
}

TEST_F(MainCastControllerTest, ForcedUpdateWithAStoredUrlReportsAtOnceAndWithoutOneChecksFirst) {
  // Without a stored url: one check, then event 185 and the notice with the reply's url.
  StartAndLogIn(Params("app"));
  SyncPeer();
  size_t checks = Requests("/version/highest");
  UpdateInfo push;
  push.msg = "must update";
  push.force_url = "https://dl.peer/force.pkg";
  context()->RaiseForceUpdate(push);
  ASSERT_TRUE(pump_.Wait([&] { return delegate_.Count("AppHasUpdate") == 1; }));
  SyncPeer();
  EXPECT_EQ(Requests("/version/highest"), checks + 1);
  const UpdateInfo& got = delegate_.updates.back();
  EXPECT_TRUE(got.need_update && got.b_force_update);
  EXPECT_EQ(got.msg, "must update");
  EXPECT_EQ(got.force_url, "https://dl.peer/force.pkg");
  EXPECT_EQ(got.url, "https://dl.peer/lumora.pkg");
  // Now stored: the next push reports without asking.
  context()->RaiseForceUpdate(push);
  ASSERT_TRUE(pump_.Wait([&] { return delegate_.Count("AppHasUpdate") == 2; }));
  SyncPeer();
  EXPECT_EQ(Requests("/version/highest"), checks + 1);
  EXPECT_TRUE(WaitForEvent(185, 2));
}

TEST_F(MainCastControllerTest, NetworkQualitySixShowsTheLostNetworkOnceAndZeroClearsIt) {
  StartAndLogIn(Params("app"));
  delegate_.calls.clear();
  for (int q : {6, 6, 3})
    context()->RaiseNetworkQualityChange(q);
  pump_.Drain();
  ASSERT_TRUE(pump_.Wait([&] { return delegate_.Count("OnNetworkDisconnect 1") == 1; }));
  context()->RaiseNetworkQualityChange(3);
  SyncPeer();
  pump_.Drain();
  EXPECT_EQ(delegate_.Count("OnNetworkDisconnect 1"), 1u);
  EXPECT_EQ(delegate_.Count("ShowError 11"), 1u);
  EXPECT_EQ(controller_->permanent_error(), kUIErrorNetworkLost);
  context()->RaiseNetworkQualityChange(0);
  ASSERT_TRUE(pump_.Wait([&] { return delegate_.Count("OnNetworkDisconnect 0") == 1; }));
  EXPECT_EQ(delegate_.Last("ShowError"), "ShowError 0");
}

TEST_F(MainCastControllerTest, TwoClicksDuringStartUpLeaveOneRetryWithTheSecondPin) {
  Start(Params("app"));
  controller_->OnCastButtonClick("first-code");
  Advance(300);
  controller_->OnCastButtonClick("second-code");
  Advance(300);  // the first click's 500 ms have passed: its timer is gone
  EXPECT_EQ(testing::ReadLogs(baseadapter::GetLogDir()).find("|cast later"), std::string::npos);
  EXPECT_EQ(delegate_.Count("EnterLoading 1"), 2u);
  controller_->LoadConfig();
  ASSERT_TRUE(pump_.Wait([&] { return controller_->logged_in(); }));
  Advance(200);  // the second click's retry
  ASSERT_TRUE(pump_.Wait(
      [&] { return controller_->cast_state() != 0 || !delegate_.Last("OnCastFailed").empty(); }));
  SyncPeer();
  std::vector<Json::Value> ability = WsRequests(25);
  ASSERT_EQ(ability.size(), 1u);
  EXPECT_EQ(ability[0]["data"]["dst_pin"].asString(), "second-code");
  EXPECT_TRUE(WaitForEvent(500, 1));
}

TEST_F(MainCastControllerTest, CastWhileItsLoginIsPendingSendsTheLastPinOnce) {
  ASSERT_TRUE(peer_->Control("once /account/login ret 21010"));
  Start(Params("app"));
  controller_->LoadConfig();
  ASSERT_TRUE(pump_.Wait([&] { return !controller_->startup_pending(); }));
  ASSERT_FALSE(controller_->logged_in());
  SyncPeer();
  size_t logins = Requests("/account/login");
  controller_->OnCastButtonClick("code-one");
  controller_->OnCastButtonClick("code-two");  // the first request's login has not answered
  ASSERT_TRUE(pump_.Wait([&] { return controller_->cast_state() >= 2; }))
      << ::testing::PrintToString(delegate_.calls);
  EXPECT_EQ(delegate_.Count("PushToCastingView"), 1u);
  SyncPeer();
  EXPECT_EQ(Requests("/account/login"), logins + 1);
  std::vector<Json::Value> ability = WsRequests(25);
  ASSERT_EQ(ability.size(), 1u);
  EXPECT_EQ(ability[0]["data"]["dst_pin"].asString(), "code-two");
  EXPECT_TRUE(WaitForEvent(500, 2));
}

TEST_F(MainCastControllerTest, TransientErrorHoldsFiveSecondsThenThePermanentOneShows) {
  StartAndLogIn(Params("app"));
  delegate_.calls.clear();
  controller_->ShowError(kUIErrorPinInvalid, false);
  EXPECT_EQ(delegate_.calls, std::vector<std::string>{"ShowError 2"});
  Advance(2000);
  controller_->ShowError(kUIErrorNetworkLost, true);
  EXPECT_EQ(delegate_.calls.size(), 1u);  // held behind the transient one
  Advance(2999);
  EXPECT_EQ(delegate_.calls.size(), 1u);
  Advance(1);
  EXPECT_EQ(delegate_.Last("ShowError"), "ShowError 11");
  EXPECT_EQ(controller_->transient_error(), kUIErrorNone);
  // An edit makes a transient error give way at once to the permanent one.
  controller_->ShowError(kUIErrorServer, false);
  controller_->OnEditChange("x");
  EXPECT_EQ(delegate_.Last("ShowError"), "ShowError 11");
  // An unchanged permanent error calls nothing.
  size_t n = delegate_.calls.size();
  Advance(5000);
  controller_->ShowError(kUIErrorNetworkLost, true);
  EXPECT_EQ(delegate_.calls.size(), n + 1);  // only the timer's fall-back
}

TEST_F(MainCastControllerTest, CastReachesStateThreeAndAnAbnormalEndOffersRecovery) {
  StartAndLogIn(Params("app"));
  delegate_.calls.clear();
  controller_->OnCastButtonClick("4711");
  ASSERT_TRUE(pump_.Wait([&] { return delegate_.Count("PushToCastingView") == 1; }));
  std::shared_ptr<CastingController> casting = controller_->CreateCastVc();
  ASSERT_TRUE(casting);
  // The invited receiver joins after the answer.
  ASSERT_TRUE(pump_.Wait([&] { return controller_->cast_state() == 3; }));

  ASSERT_TRUE(peer_->Control("recovery with rx-back"));
  context()->RaiseCastInterrupt(80009);
  ASSERT_TRUE(pump_.Wait([&] { return controller_->cast_state() == 0; }));
  EXPECT_EQ(delegate_.Last("ShowError"), "ShowError 8");
  pump_.Drain();
  EXPECT_FALSE(controller_->casting_controller());  // made and dropped
  EXPECT_EQ(casting->cast_state(), 0u);
  ASSERT_TRUE(controller_->has_recovery_timer());
  // The recovery query follows 1 s after the end (the platform may query on its own too).
  SyncPeer();
  size_t queries = WsRequests(31).size();
  Advance(999);
  SyncPeer();
  EXPECT_EQ(WsRequests(31).size(), queries);
  Advance(1);
  ASSERT_TRUE(pump_.Wait([&] {
    peer_->Sync();
    return WsRequests(31).size() > queries;
  }));
  ASSERT_TRUE(pump_.Wait([&] { return delegate_.Count("OnRecover") >= 1; }))
      << ::testing::PrintToString(delegate_.calls) << ::testing::PrintToString(Lines("WSRECV"));
  EXPECT_FALSE(WsRequests(31).empty());
  EXPECT_EQ(delegate_.recoveries.back().invitee_device_name.rfind("TV rx-", 0), 0u);

  controller_->OnReconnectConfirmButtonClick();
  controller_->DoRecover(false);
  ASSERT_TRUE(pump_.Wait([&] { return delegate_.Count("PushToCastingView") == 2; }))
      << ::testing::PrintToString(delegate_.calls);
  EXPECT_EQ(controller_->cast_state(), 3);
  for (int event : {198, 199, 522})
    EXPECT_TRUE(WaitForEvent(event)) << event;
}

TEST_F(MainCastControllerTest, ACastWhoseLoginFailsShowsItsErrorAndEndsItsProgress) {
  ASSERT_TRUE(peer_->Control("once /account/login ret 21010"));
  Start(Params("app"));
  controller_->LoadConfig();
  ASSERT_TRUE(pump_.Wait([&] { return !controller_->startup_pending(); }));
  ASSERT_FALSE(controller_->logged_in());
  // The cast's own login fails as well: the account server answers with errors.
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(peer_->Control("once /account/login status 500"));
  delegate_.calls.clear();
  controller_->OnCastButtonClick("code-one");
  EXPECT_EQ(delegate_.calls.front(), "EnterLoading 1");
  ASSERT_TRUE(pump_.Wait([&] { return !delegate_.Last("OnCastFailed").empty(); }))
      << ::testing::PrintToString(delegate_.calls);
  EXPECT_EQ(delegate_.Last("EnterLoading"), "EnterLoading 0");
  EXPECT_EQ(delegate_.Last("ShowError"), "ShowError 1");
  EXPECT_EQ(controller_->cast_state(), 0);
}

TEST_F(MainCastControllerTest, WhyACastEndedStaysUntilTheUserTypes) {
  StartAndLogIn(Params("app"));
  controller_->OnCastButtonClick("4711");
  ASSERT_TRUE(pump_.Wait([&] { return delegate_.Count("PushToCastingView") == 1; }));
  std::shared_ptr<CastingController> casting = controller_->CreateCastVc();
  ASSERT_TRUE(pump_.Wait([&] { return controller_->cast_state() == 3; }));
  context()->RaiseCastInterrupt(80009);
  ASSERT_TRUE(pump_.Wait([&] { return controller_->cast_state() == 0; }));
  EXPECT_EQ(delegate_.Last("ShowError"), "ShowError 8");
  Advance(60000);
  EXPECT_EQ(delegate_.Last("ShowError"), "ShowError 8");
  controller_->OnEditChange("1");
  EXPECT_EQ(delegate_.Last("ShowError"), "ShowError 0");
}

TEST_F(MainCastControllerTest, RefusedCastShowsItsErrorForFiveSeconds) {
  StartAndLogIn(Params("app"));
  ASSERT_TRUE(peer_->Control("wsonce 25 ret 92011"));
  delegate_.calls.clear();
  controller_->OnCastButtonClick("0000");
  ASSERT_TRUE(pump_.Wait([&] { return delegate_.Count("OnCastFailed 151") == 1; }));
  EXPECT_EQ(delegate_.Last("ShowError"), "ShowError 2");
  EXPECT_EQ(controller_->cast_state(), 0);
  Advance(5000);
  EXPECT_EQ(delegate_.Last("ShowError"), "ShowError 0");
}

// A media service whose room entry answers with the engine code the test sets.
class FailingMedia : public platform::MediaService {
 public:
  explicit FailingMedia(std::shared_ptr<std::atomic<int>> code) : code_(std::move(code)) {}
  void EnterMediaRoom(const platform::MediaRoomParam&,
                      const platform::MediaCompletion& done) override {
    if (done)
      done(code_->load());
  }

 private:
  std::shared_ptr<std::atomic<int>> code_;
};

// A cast whose media servers cannot be reached says which one after the network text; a
// channel not connected at the cast server (its own 71006) names no media server.
TEST_F(MainCastControllerTest, AStartThatCannotReachAMediaServerSaysWhich) {
  auto engine_code = std::make_shared<std::atomic<int>>(0);
  context()->ReplaceMediaService(std::make_unique<FailingMedia>(engine_code));
  StartAndLogIn(Params("app"));
  const struct {
    int engine;
    const char* control;
    const char* url;
    const char* shown;
  } cases[] = {
      {-1, "", "https://127.0.0.1:35601/sso", "ShowError 7 媒体接入服务器无法连接"},
      {-153, "", "https://127.0.0.1:35601/sso",
       "ShowError 7 流媒体服务器 127.0.0.1:35601 无法连接"},
      {-153, "", "https://media.example.test/sso",
       "ShowError 7 流媒体服务器 media.example.test:443 无法连接"},
      {-153, "", "", "ShowError 7 流媒体服务器无法连接"},
      {0, "wsonce 25 ret 71006", "https://127.0.0.1:35601/sso", "ShowError 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.engine) + " " + c.control + " " + c.url);
    if (*c.control) {
      ASSERT_TRUE(peer_->Control(c.control));
    }
    *engine_code = c.engine;
    context()->GetConfig()->stream_media_url = c.url;
    delegate_.calls.clear();
    controller_->OnCastButtonClick("4711");
    ASSERT_TRUE(pump_.Wait([&] { return !delegate_.Last("OnCastFailed").empty(); }))
        << ::testing::PrintToString(delegate_.calls);
    EXPECT_EQ(delegate_.Last("OnCastFailed"), "OnCastFailed 1");
    EXPECT_EQ(delegate_.Last("ShowError"), c.shown);
    // The server goes with the transient text: five seconds on, the line is cleared.
    Advance(5000);
    EXPECT_EQ(delegate_.Last("ShowError"), "ShowError 0");
  }
}

}  // namespace
}  // namespace lumora::controller::sender
