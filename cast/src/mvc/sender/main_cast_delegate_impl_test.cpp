#include "mvc/sender/main_cast_delegate_impl.h"

#include <gtest/gtest.h>

#include "platform/mainthread/main_thread.h"

namespace lumora::controller::sender {
namespace {

namespace mt = ::platform::mainthread;

struct BridgeRecorder : MainCastUIDelegate, MainCastLogicDelegate, MainCastCommonDelegate {
  std::vector<std::string> calls;
  void onUIConfigUpdate(const std::optional<std::string>& c) override {
    calls.push_back("config " + (c ? *c : std::string("<none>")));
  }
  void loginSuccess() override { calls.push_back("loginSuccess"); }
  void onRecover(const std::string& name, int64_t t, bool re) override {
    calls.push_back("recover " + name + " " + std::to_string(t) + " " + (re ? "1" : "0"));
  }
  void loginFailed(int32_t c) override { calls.push_back("loginFailed " + std::to_string(c)); }
  void enterLoading(bool on) override {
    calls.push_back(std::string("loading ") + (on ? "1" : "0"));
  }
  void clearEdit() override { calls.push_back("clearEdit"); }
  void editFocus() override { calls.push_back("editFocus"); }
  void showError(UIErrorCode c, const std::string& cause) override {
    calls.push_back("showError " + std::to_string(c) + (cause.empty() ? "" : " " + cause));
  }
  void pushToCastingView() override { calls.push_back("casting"); }
  void appHasUpdate(const UpdateInfo& i) override { calls.push_back("update " + i.url); }
  void pushToErrorLoadingView() override { calls.push_back("errorLoading"); }
  void pushToLoadingView() override { calls.push_back("loading"); }
  void pushToMainView() override { calls.push_back("main"); }
  void authCodeExpired() override { calls.push_back("expired"); }
  void OnNetworkDetectFinished(std::vector<baseadapter::IpPingTask> t,
                               int32_t a,
                               int32_t b) override {
    calls.push_back("detect " + std::to_string(t.size()) + " " + std::to_string(a) + " " +
                    std::to_string(b));
  }
  void OnNetworkStateUpdate(std::string s, int32_t a, int32_t b) override {
    calls.push_back("state " + s + " " + std::to_string(a) + " " + std::to_string(b));
  }
};

class MainCastDelegateImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mt::setPoster({});
    mt::discardPending();
    bridge_->SetMainCastUIDelegate(rec_);
    bridge_->SetMainCastLogicDelegate(rec_);
    bridge_->SetMainCastCommonDelegate(rec_);
  }
  void TearDown() override { mt::discardPending(); }
  std::shared_ptr<BridgeRecorder> rec_ = std::make_shared<BridgeRecorder>();
  std::shared_ptr<MainCastDelegateImpl> bridge_ = std::make_shared<MainCastDelegateImpl>();
};

TEST_F(MainCastDelegateImplTest, OnlyConfigurationAndRecoveryGoThroughTheMainQueue) {
  Json::Value obj(Json::objectValue);
  obj["a"] = 1;
  obj["b"]["c"] = "d";
  bridge_->OnUIConfigUpdate(Json::Value());
  bridge_->OnUIConfigUpdate(obj);
  RecoveryInfo info;
  info.invitee_device_name = "TV \xe5\xae\xa2\xe5\x8e\x85";
  info.last_exit_time = 1700000000123;
  info.reinvite = true;
  bridge_->OnRecover(info);
  EXPECT_TRUE(rec_->calls.empty());
  EXPECT_EQ(mt::pendingCount(), 3u);
  // The synchronous ones arrive at once.
  bridge_->LoginSuccess();
  bridge_->LoginFailed(kUIErrorServer);
  bridge_->EnterLoading(true);
  bridge_->ClearEdit();
  bridge_->EditFocus();
  bridge_->ShowError(kUIErrorPinInvalid, "");
  bridge_->PushToCastingView();
  bridge_->AuthCodeExpired();
  bridge_->PushToErrorLoadingView();
  bridge_->PushToLoadingView();
  bridge_->PushToMainView();
  UpdateInfo u;
  u.url = "https://u";
  bridge_->AppHasUpdate(u);
  bridge_->OnNetworkDetectFinished({baseadapter::IpPingTask{"h", "n", 1}}, 4, 3000);
  bridge_->OnNetworkStateUpdate("probing", 1, 2);
  std::vector<std::string> now = {
      "loginSuccess", "loginFailed 9",    "loading 1",       "clearEdit",        "editFocus",
      "showError 2",  "casting",          "expired",         "errorLoading",     "loading",
      "main",         "update https://u", "detect 1 4 3000", "state probing 1 2"};
  EXPECT_EQ(rec_->calls, now);
  rec_->calls.clear();
  mt::runPending();
  std::vector<std::string> queued = {"config <none>", "config {\"a\":1,\"b\":{\"c\":\"d\"}}",
                                     "recover TV \xe5\xae\xa2\xe5\x8e\x85 1700000000123 1"};
  EXPECT_EQ(rec_->calls, queued);
}

TEST_F(MainCastDelegateImplTest, NothingIsQueuedWithoutAUIDelegateNorForABadDeviceName) {
  auto bare = std::make_shared<MainCastDelegateImpl>();
  bare->OnUIConfigUpdate(Json::Value(1));
  bare->OnRecover(RecoveryInfo{});
  bare->LoginSuccess();
  bare->PushToMainView();
  EXPECT_EQ(mt::pendingCount(), 0u);
  for (const char* bad : {"\xff", "ok\xc3", "\xc0\xaf", "\xed\xa0"}) {
    RecoveryInfo info;
    info.invitee_device_name = bad;
    bridge_->OnRecover(info);
  }
  EXPECT_EQ(mt::pendingCount(), 0u);
}

TEST_F(MainCastDelegateImplTest, SilentOperationsReachNoWindow) {
  MainCastControllerDelegate& d = *bridge_;
  d.OnNetworkDisconnect(true);
  d.OnAuthQrCodeUpdate("https://qr");
  d.OnAuthQrCodeDisable(1, true, false);
  d.OnAuthQrCodeAccess();
  d.OnNetworkSocketInitailizeFailed();
  d.LoginFailedPaas(static_cast<PaasErrorCode>(2));
  d.OnCastFailed(static_cast<PaasErrorCode>(151));
  EXPECT_TRUE(rec_->calls.empty());
  EXPECT_EQ(mt::pendingCount(), 0u);
}

TEST_F(MainCastDelegateImplTest, QueuedWorkReadsTheUIDelegateWhenItRuns) {
  bridge_->OnUIConfigUpdate(Json::Value(Json::objectValue));
  auto other = std::make_shared<BridgeRecorder>();
  bridge_->SetMainCastUIDelegate(other);
  mt::runPending();
  EXPECT_TRUE(rec_->calls.empty());
  EXPECT_EQ(other->calls, std::vector<std::string>{"config {}"});
}

}  // namespace
}  // namespace lumora::controller::sender
