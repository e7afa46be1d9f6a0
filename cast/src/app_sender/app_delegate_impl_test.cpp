// The start-up flow's view bridges without a server: no delegate, a delegate answering no
// text, UTF-8 both ways, the splash bridge's empty cast code, the log lines, and the more
// bridge. The flow manager is not initialised, so the controllers the views make send nothing.
#include "app_sender/app_delegate_impl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app_sender/testing/recording_delegates.h"
#include "base/log/logger.h"
#include "dkw/testing/dkw_test_support.h"

namespace app::sender {
namespace {

class RecordingMore : public MoreViewDelegate {
 public:
  std::vector<std::string> calls;
  void showAboutUs() override { calls.push_back("about"); }
  void showFeedback() override { calls.push_back("feedback"); }
  void showNetworkDetect() override { calls.push_back("network"); }
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lumora::log::SetLogDir(home_.path().c_str());
    lumora::log::SetLogLevel(7);
  }
  std::string Logs() { return lumora::testing::ReadLogs(home_.path()); }
  lumora::testing::ScopedDataHome home_;
};

TEST_F(BridgeTest, WithoutADelegateEveryOperationOnlyLogs) {
  auto splash = std::make_shared<AppSplashViewImpl>();
  splash->ShowView();
  splash->ShowErrorHint("提示");
  splash->ShowMainView("cauth-secret-1", true);
  splash->ShowForceUpdate("u", "m", "5", "c");
  splash->ShowNormalUpdate("u", "5", "c");
  splash->OnShowAppCorpBindView(true);
  splash->OnCorpChangeNotify(true);
  auto bind = std::make_shared<AppCorpBindViewImpl>();
  EXPECT_EQ(bind->GetCorpCode(), "");
  EXPECT_EQ(bind->GetPin(), "");
  bind->ShowMainView("cauth-secret-2", "1234");
  auto more = std::make_shared<AppMoreViewImpl>();
  more->ShowAboutUs();
  EXPECT_EQ(more->NewAppCorpBindView(), nullptr);
  EXPECT_EQ(splash->NewAppCorpBindView(), nullptr);
  EXPECT_EQ(bind->NewAppMoreView(), nullptr);
  std::string logs;
  // The logger writes on its own looper: wait for the last line.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((logs = Logs()).find("App Sender.MoreView -  ShowAboutUs") == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  for (const char* line :
       {"App Sender.SplashView -  ShowView", "App Sender.SplashView -  ShowErrorHint:提示",
        "App Sender.SplashView -  ShowMainView:",
        "App Sender.SplashView -  ShowForceUpdate:url - u, message:m, md5:5, config:c",
        "App Sender.SplashView -  ShowNormalUpdate:url - u, md5:5, config:c",
        "App Sender.SplashView -  OnShowAppCorpBindView",
        "App Sender.CorpBindView -  ShowMainView:"})
    EXPECT_NE(logs.find(line), std::string::npos) << line;
  EXPECT_EQ(logs.find("cauth-secret"), std::string::npos);
}

TEST_F(BridgeTest, TextsPassUnchangedAndNoTextIsEmpty) {
  auto side = std::make_shared<testing::RecordingBindDelegate>();
  auto bind = std::make_shared<AppCorpBindViewImpl>();
  bind->SetAppCorpBindViewDelegate(side);
  side->corp_code = "企业码７";
  side->pin = std::nullopt;
  EXPECT_EQ(bind->GetCorpCode(), "企业码７");
  EXPECT_EQ(bind->GetPin(), "");
  bind->ShowErrorHint("网络异常，请检查网络");
  bind->ShowMainView("授权", "投屏码");
  EXPECT_EQ(side->calls, (std::vector<std::string>{"showErrorHint 网络异常，请检查网络",
                                                   "showMainView 授权 投屏码"}));
  bind->UpdateNeedPinVerifyState(true);
  EXPECT_TRUE(bind->need_pin);
}

TEST_F(BridgeTest, TheSplashBridgeForwardsWithAnEmptyCastCode) {
  auto side = std::make_shared<testing::RecordingSplashDelegate>();
  auto splash = std::make_shared<AppSplashViewImpl>();
  splash->SetAppSplashViewDelegate(side);
  splash->ShowMainView("授权甲", false);
  splash->OnCorpChangeNotify(false);
  splash->OnShowAppCorpBindView(true);
  splash->ShowForceUpdate("https://dl", "必须升级", "m", "{}");
  EXPECT_EQ(side->calls, (std::vector<std::string>{"showMainView 授权甲 0 ", "onCorpChangeNotify 0",
                                                   "onShowAppCorpBindView 1",
                                                   "showForceUpdate https://dl 必须升级 m {}"}));
  // A replaced delegate is released and the new one gets the calls.
  auto other = std::make_shared<testing::RecordingSplashDelegate>();
  splash->SetAppSplashViewDelegate(other);
  EXPECT_EQ(side.use_count(), 1);
  splash->ShowView();
  EXPECT_EQ(other->calls, std::vector<std::string>{"showSplashView"});
  splash.reset();
  EXPECT_EQ(other.use_count(), 1);
}

TEST_F(BridgeTest, TheMoreBridgeForwardsItsThreeOperations) {
  auto side = std::make_shared<RecordingMore>();
  auto more = std::make_shared<AppMoreViewImpl>();
  more->SetAppMoreViewDelegate(side);
  more->ShowAboutUs();
  more->ShowFeedback();
  more->ShowNetworkDetect();
  EXPECT_EQ(side->calls, (std::vector<std::string>{"about", "feedback", "network"}));
}

}  // namespace
}  // namespace app::sender
