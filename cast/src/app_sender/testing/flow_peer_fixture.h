// The start-up flow's tests against the cast-platform test server: the configuration centre
// and company authorisation pointed at it per environment (prefixes "/prod", "/pre", "/test";
// "/private..." is its private deployment), its keys set, 127.0.0.1 an allowed private host,
// a few companies, codes and links, and window-side doubles that record every call in order.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_sender/app_delegate_impl.h"
#include "app_sender/app_manager.h"
#include "app_sender/app_util.h"
#include "app_sender/testing/recording_delegates.h"
#include "base/log/logger.h"
#include "base/util/base_util.h"
#include "dkw/lumora_config.h"
#include "dkw/testing/service_peer_fixture.h"

namespace app::sender::testing {

class FlowPeerTest : public lumora::testing::ServicePeerTest {
 protected:
  void SetUp() override {
    ServicePeerTest::SetUp();
    for (const std::string& line : peer_->Lines("FLOWKEY ")) {
      size_t space = line.find(' ', 8);
      std::string pem;
      lumora::base::Base64Decode(line.substr(space + 1), pem);
      keys_[line.substr(8, space - 8)] = pem;
    }
    ASSERT_EQ(keys_.size(), 3u);
    lumora::config::ConfigSettings cs = lumora::config::GetConfigSettings();
    cs.config_center_url[0] = peer_->Url("/prod");
    cs.config_center_url[1] = peer_->Url("/pre");
    cs.config_center_url[2] = peer_->Url("/test");
    cs.private_config_center_url = peer_->Url("/apptype5");
    cs.private_public_key = keys_["config_center_private"];
    lumora::config::SetConfigSettings(cs);
    saved_flow_ = GetAppSenderSettings();
    AppSenderSettings s;
    s.corp_auth_url[0] = peer_->Url("/prod");
    s.corp_auth_url[1] = peer_->Url("/pre");
    s.corp_auth_url[2] = peer_->Url("/test");
    s.corp_auth_pub_key = keys_["corp_auth"];
    s.private_corp_auth_pub_key = keys_["corp_auth_private"];
    s.allowed_private_hosts = {"127.0.0.1"};
    SetAppSenderSettings(s);
    for (const char* control :
         {"corp corp-a 公司甲 cauth-a-71", "corp corp-b 公司乙 cauth-b-72",
          "corpcode 5501 246810 corp-b", "link ct-b tk-b corp-b open", "link ct-a tk-a corp-a open",
          "link ct-p tk-p corp-b pin 135790", "link ct-x tk-x corp-b expired"})
      ASSERT_TRUE(peer_->Control(control)) << control;
    lumora::log::SetLogLevel(7);
  }
  void TearDown() override {
    splash_.reset();
    bind_.reset();
    AppManager* m = manager();
    m->UnInitialize();
    m->restart = false;
    pump_.Drain();
    // No ticket, link sign or company authorisation reached a log line.
    std::string logs = Logs();
    EXPECT_EQ(logs.find("cauth-"), std::string::npos);
    for (const std::string& line : Lines("REQUEST POST ")) {
      size_t at = line.find(" {");
      Json::Value body;
      if (at == std::string::npos || !Json::Reader().parse(line.substr(at + 1), body))
        continue;
      std::string ticket = body.get("ticket", "").asString();
      if (ticket.size() > 32) {
        EXPECT_EQ(logs.find(ticket.substr(0, 32)), std::string::npos) << "a ticket was logged";
      }
    }
    SetAppSenderSettings(saved_flow_);
    ServicePeerTest::TearDown();
  }

  AppManager* manager() { return AppManager::getInstance(); }
  void Open(lumora::EnvConfig env = lumora::kEnvProduction) {
    manager()->Initialize(env);
    // The logger applies settings on its own looper: wait until the flow's lines reach it.
    int probe = 0;
    ASSERT_TRUE(WaitUntil([&] {
      std::string mark = "flow log probe " + std::to_string(++probe);
      lumora::log::PrintLog(__FILE__, __LINE__, 5, mark);
      return Logs().find(mark) != std::string::npos;
    }));
  }
  // The splash bridge with its recording window side, registered as the main window does.
  void StartSplash() {
    splash_ = std::make_shared<AppSplashViewImpl>();
    splash_->SetAppSplashViewDelegate(splash_side_);
    splash_->BindSelf();
  }
  void StartBind(bool need_pin) {
    bind_ = std::make_shared<AppCorpBindViewImpl>();
    bind_->SetAppCorpBindViewDelegate(bind_side_);
    bind_->UpdateNeedPinVerifyState(need_pin);
    bind_->BindSelf();
  }
  // Moves the hand clock and runs what the timers posted to the main thread.
  void Advance(int64_t ms) {
    clock_.Advance(ms);
    DrainLooper(manager()->looper);
    pump_.Drain();
  }
  bool WaitSplash(const std::string& prefix) {
    return pump_.Wait([&] { return HasPrefix(splash_side_->calls, prefix); });
  }
  bool WaitBind(const std::string& prefix) {
    return pump_.Wait([&] { return HasPrefix(bind_side_->calls, prefix); });
  }
  // A reply of the flow's requests, handed over from the flow's looper.
  template <typename T>
  T Await(lumora::testing::Handoff<T>& h) {
    T out{};
    EXPECT_TRUE(h.Get(out));
    return out;
  }

  std::map<std::string, std::string> keys_;
  AppSenderSettings saved_flow_;
  std::shared_ptr<RecordingSplashDelegate> splash_side_ =
      std::make_shared<RecordingSplashDelegate>();
  std::shared_ptr<RecordingBindDelegate> bind_side_ = std::make_shared<RecordingBindDelegate>();
  std::shared_ptr<AppSplashViewImpl> splash_;
  std::shared_ptr<AppCorpBindViewImpl> bind_;
};

}  // namespace app::sender::testing
