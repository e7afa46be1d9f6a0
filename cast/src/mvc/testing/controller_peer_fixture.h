// The fixture of the controller tests against the cast-platform test server: the deployment
// settings pointed at the server, a hand-driven clock, a private data folder, a main-thread
// pump, and a window-side double that records every delegate call in order.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/net/net_settings.h"
#include "base/store/store.h"
#include "dkw/api/lumora_context_impl.h"
#include "dkw/lumora_config.h"
#include "dkw/report.h"
#include "dkw/testing/dkw_test_support.h"
#include "dkw/testing/service_peer_fixture.h"
#include "dkw/util/clock.h"
#include "mvc/mvc_settings.h"
#include "mvc/sender/main_cast_controller.h"
#include "mvc/sender/main_cast_controller_delegate.h"
#include "peers/harness/temp_dir.h"
#include "peers/testca/test_ca.h"

namespace lumora::testing {

// Every delegate call as a line, e.g. "ShowError 2", "PushToMainView".
class RecordingMainDelegate : public controller::sender::MainCastControllerDelegate {
 public:
  std::vector<std::string> calls;
  // Calls that came on another thread than the one that made the double (the main thread).
  size_t off_main_thread = 0;
  std::vector<UpdateInfo> updates;
  std::vector<RecoveryInfo> recoveries;

  size_t Count(const std::string& call) const {
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
  }
  std::string Last(const std::string& prefix) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->rfind(prefix, 0) == 0)
        return *it;
    return std::string();
  }

  void OnNetworkDisconnect(bool d) override { Record("OnNetworkDisconnect " + B(d)); }
  void OnUIConfigUpdate(const Json::Value& v) override {
    Record(std::string("OnUIConfigUpdate ") + (v.isNull() ? "null" : "value"));
  }
  void LoginSuccess() override { Record("LoginSuccess"); }
  void LoginFailed(UIErrorCode c) override { Record("LoginFailed " + N(c)); }
  void OnRecover(const RecoveryInfo& info) override {
    recoveries.push_back(info);
    Record("OnRecover");
  }
  void EnterLoading(bool on) override { Record("EnterLoading " + B(on)); }
  void ClearEdit() override { Record("ClearEdit"); }
  void EditFocus() override { Record("EditFocus"); }
  void ShowError(UIErrorCode c, const std::string& cause) override {
    Record("ShowError " + N(c) + (cause.empty() ? "" : " " + cause));
  }
  void PushToCastingView() override { Record("PushToCastingView"); }
  void AuthCodeExpired() override { Record("AuthCodeExpired"); }
  void PushToErrorLoadingView() override { Record("PushToErrorLoadingView"); }
  void PushToLoadingView() override { Record("PushToLoadingView"); }
  void PushToMainView() override { Record("PushToMainView"); }
  void AppHasUpdate(const UpdateInfo& info) override {
    updates.push_back(info);
    Record("AppHasUpdate");
  }
  void OnNetworkDetectFinished(std::vector<baseadapter::IpPingTask>, int32_t, int32_t) override {
    Record("OnNetworkDetectFinished");
  }
  void OnNetworkStateUpdate(std::string, int32_t, int32_t) override {
    Record("OnNetworkStateUpdate");
  }
  void LoginFailedPaas(PaasErrorCode c) override { Record("LoginFailedPaas " + N(c)); }
  void OnCastFailed(PaasErrorCode c) override { Record("OnCastFailed " + N(c)); }
  void OnAuthQrCodeUpdate(const std::string& url) override { Record("OnAuthQrCodeUpdate " + url); }
  void OnAuthQrCodeDisable(int32_t code, bool disabled, bool expired) override {
    Record("OnAuthQrCodeDisable " + N(code) + " " + B(disabled) + " " + B(expired));
  }
  void OnAuthQrCodeAccess() override { Record("OnAuthQrCodeAccess"); }

 private:
  void Record(const std::string& call) {
    if (std::this_thread::get_id() != main_thread_)
      ++off_main_thread;
    calls.push_back(call);
  }
  static std::string B(bool b) { return b ? "1" : "0"; }
  static std::string N(int n) { return std::to_string(n); }
  std::thread::id main_thread_ = std::this_thread::get_id();
};

// The services' peer fixture (server, hand clock, data folder, main pump, the log check for
// secrets) with the conference hosts pointed at the server and the controller settings kept.
class ControllerPeerTest : public ServicePeerTest {
 protected:
  void SetUp() override {
    ServicePeerTest::SetUp();
    config::ConfigSettings s = config::GetConfigSettings();
    std::string host = "127.0.0.1:" + std::to_string(peer_->port());
    for (std::string& h : s.conference_host)
      h = host;
    config::SetConfigSettings(s);
    saved_controller_ = controller::GetControllerSettings();
  }
  void TearDown() override {
    controller_.reset();  // its destructor ends the context
    pump_.Drain();
    if (!last_password_.empty()) {
      EXPECT_EQ(Logs().find(last_password_), std::string::npos) << "the device password was logged";
    }
    controller::SetControllerSettings(saved_controller_);
    ServicePeerTest::TearDown();
  }

  InitializeParam Params(const std::string& subtype = "app", int insid = 3) {
    InitializeParam p;
    p.lumora_app_type = 1;
    p.insid = insid;
    p.corpid = "corp-a";
    p.auth_code = "auth-code-1";
    p.ins_subtype = subtype;
    p.config_url = peer_->Url();
    p.using_mavix = false;
    return p;
  }
  // A controller in the main view controller's order, short of LoadConfig.
  void Start(const InitializeParam& p) {
    controller_ = std::make_unique<controller::sender::MainCastController>();
    controller_->SetEnvironment(kEnvProduction);
    controller_->Initialize(p);
    controller_->SetMainCastControllerDelegate(&delegate_);
    last_password_ = controller_->user_info().password;
  }
  // Start, LoadConfig, and the first login's answer.
  void StartAndLogIn(const InitializeParam& p) {
    Start(p);
    controller_->LoadConfig();
    ASSERT_TRUE(pump_.Wait([&] { return !controller_->startup_pending(); }));
    ASSERT_TRUE(controller_->logged_in());
  }
  platform::LumoraContextImpl* context() { return platform::LumoraContextImpl::GetInstance(); }

  // Cast-channel requests of command `cmd` the server received, as JSON.
  std::vector<Json::Value> WsRequests(int cmd) const {
    std::vector<Json::Value> out;
    for (const std::string& line : Lines("WSRECV ")) {
      Json::Value v;
      Json::Reader().parse(line.substr(7), v);
      if (v["cmd"].asInt() == cmd)
        out.push_back(v);
    }
    return out;
  }
  // The app events ("api_key") the server received in report rows.
  std::vector<int> ReportedEvents() const {
    std::vector<int> out;
    for (const std::string& line : Lines("ROW ")) {
      size_t at = line.find(' ', 4);
      Json::Value v;
      Json::Reader().parse(line.substr(at + 1), v);
      if (v.isMember("api_key"))
        out.push_back(std::atoi(v["api_key"].asString().c_str()));
    }
    return out;
  }
  // Flushes the report queue and waits until the server printed `event` `times` times.
  bool WaitForEvent(int event, size_t times = 1) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      context()->GetReport()->FlushReport();
      peer_->Sync();
      std::vector<int> ev = ReportedEvents();
      if (static_cast<size_t>(std::count(ev.begin(), ev.end(), event)) >= times)
        return true;
      if (std::chrono::steady_clock::now() > until)
        return false;
      // The upload answers on the network looper and may post to the main thread.
      pump_.Wait([] { return false; }, std::chrono::milliseconds(20));
    }
  }
  // Empties the platform's own configuration cache, so a failed pull cannot fall back to it.
  void DropPlatformConfigCache() {
    std::unique_ptr<base::Store> store = baseadapter::NewStoreService();
    std::string table = std::string(config::kConfigCacheTablePrefix) + "0" + "1";
    ASSERT_EQ(store->Init(baseadapter::GetconfigDir(), config::kConfigCacheDb, table), 0);
    ASSERT_EQ(store->Truncate(), 0);
  }
  // Moves the hand clock and runs the work the timers moved to the main thread.
  void Advance(int64_t ms) {
    clock_.Advance(ms);
    pump_.Drain();
  }

  RecordingMainDelegate delegate_;
  std::unique_ptr<controller::sender::MainCastController> controller_;
  std::string last_password_;
  controller::ControllerSettings saved_controller_;
};

}  // namespace lumora::testing
