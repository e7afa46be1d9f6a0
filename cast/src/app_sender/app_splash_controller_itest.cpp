// The splash controller against the cast-platform test server, driven through the splash
// bridge with a recording window side: the first start, bind links for the bound and for
// another company, the restart for a change, the cast-code check, an expired link, errors and
// their hiding on the hand clock, and the view manager's stack.
#include <gtest/gtest.h>

#include "app_sender/testing/flow_peer_fixture.h"
#include "app_sender/view_manager.h"

namespace app::sender {
namespace {

using testing::CountOf;
using testing::HasPrefix;

class SplashFlowTest : public testing::FlowPeerTest {
 protected:
  const std::vector<std::string>& calls() { return splash_side_->calls; }
};

TEST_F(SplashFlowTest, FirstStartShowsTheBindingAfterOneAndAHalfSeconds) {
  Open();
  StartSplash();
  EXPECT_EQ(splash_->GetSplashSlogan(), "Varnisk云投屏正在初始化...");
  ASSERT_FALSE(calls().empty());
  EXPECT_EQ(calls().front(), "showSplashView");
  Advance(1499);
  EXPECT_FALSE(HasPrefix(calls(), "onShowAppCorpBindView"));
  Advance(1);
  EXPECT_EQ(CountOf(calls(), "onShowAppCorpBindView 0"), 1u);
  EXPECT_TRUE(splash_->finished);
  // The version check ran once beside it, with no company; a second call sends nothing.
  ASSERT_TRUE(peer_->WaitFor("TICKET /prod/version/forbid"));
  EXPECT_EQ(Tickets("/prod/version/forbid").back()["corpid"].asString(), "null_corp");
  splash_->splash_controller()->CheckUpdate();
  lumora::testing::Handoff<int> later;
  DoCorpAuthRequest(
      manager()->env, "corp-a",
      [&later](AppErrorCode c, const std::string&, const std::string&) { later.Set(c); });
  EXPECT_EQ(Await(later), kAppErrorNone);
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(Tickets("/prod/version/forbid").size(), 1u);
}

TEST_F(SplashFlowTest, ABoundCompanyIsAuthorisedAndAnUpdateIsOffered) {
  Open();
  manager()->SetCorpInfo("corp-a", "公司甲");
  ASSERT_TRUE(peer_->Control(
      "reply /version/forbid {\"ret\":0,\"data\":{\"latest\":-1,\"version_info\":{\"url\":"
      "\"https://dl/n\",\"md5\":\"m5\",\"config\":\"c\"}}}"));
  StartSplash();
  EXPECT_EQ(splash_->GetSplashSlogan(), "投屏应用正在启动...");
  ASSERT_TRUE(WaitSplash("showMainView"));
  EXPECT_EQ(CountOf(calls(), "showMainView cauth-a-71 0 "), 1u);
  ASSERT_TRUE(WaitSplash("showNormalUpdate"));
  EXPECT_EQ(CountOf(calls(), "showNormalUpdate https://dl/n m5 c"), 1u);
}

TEST_F(SplashFlowTest, ALinkForTheBoundCompanyKeepsIt) {
  Open();
  manager()->SetCorpInfo("corp-a", "公司甲");
  manager()->SetExternalParams("ct-a", "tk-a", "公司甲", "", "", false);
  StartSplash();
  ASSERT_TRUE(WaitSplash("showMainView"));
  EXPECT_EQ(CountOf(calls(), "onCorpChangeNotify 0"), 1u);
  EXPECT_EQ(CountOf(calls(), "showMainView cauth-a-71 0 "), 1u);
}

TEST_F(SplashFlowTest, ALinkForAnotherCompanyAsksAndThenChanges) {
  Open();
  manager()->SetCorpInfo("corp-a", "公司甲");
  manager()->SetExternalParams("ct-b", "tk-b", "公司乙", "", "", false);
  StartSplash();
  ASSERT_TRUE(WaitSplash("onCorpChangeNotify"));
  EXPECT_EQ(CountOf(calls(), "onCorpChangeNotify 1"), 1u);
  EXPECT_EQ(manager()->corp_id, "corp-a");
  splash_->ChangeCorp();
  ASSERT_TRUE(WaitSplash("showMainView"));
  EXPECT_EQ(CountOf(calls(), "showMainView cauth-b-72 1 "), 1u);
  EXPECT_EQ(manager()->corp_id, "corp-b");
  EXPECT_EQ(manager()->corp_name, "公司乙");
}

TEST_F(SplashFlowTest, RefusingTheChangeAuthorisesTheBoundCompany) {
  Open();
  manager()->SetCorpInfo("corp-a", "公司甲");
  manager()->SetExternalParams("ct-b", "tk-b", "公司乙", "", "", false);
  StartSplash();
  ASSERT_TRUE(WaitSplash("onCorpChangeNotify"));
  splash_->CancelChangeCorp();
  ASSERT_TRUE(WaitSplash("showMainView"));
  EXPECT_EQ(CountOf(calls(), "showMainView cauth-a-71 0 "), 1u);
  EXPECT_FALSE(manager()->has_external);
}

TEST_F(SplashFlowTest, AfterARestartForAChangeItChangesAtOnce) {
  Open();
  manager()->SetCorpInfo("corp-a", "公司甲");
  manager()->SetExternalParams("ct-b", "tk-b", "公司乙", "", "", false);
  manager()->restart = true;
  StartSplash();
  ASSERT_TRUE(WaitSplash("showMainView"));
  EXPECT_FALSE(HasPrefix(calls(), "onCorpChangeNotify"));
  EXPECT_EQ(CountOf(calls(), "showMainView cauth-b-72 1 "), 1u);
  EXPECT_FALSE(manager()->restart);
}

TEST_F(SplashFlowTest, ACastCodeCheckOpensTheBindingWithItsStepAndVerifies) {
  Open();
  manager()->SetCorpInfo("corp-a", "公司甲");
  manager()->SetExternalParams("ct-p", "tk-p", "公司乙", "", "", false);
  StartSplash();
  ASSERT_TRUE(WaitSplash("onCorpChangeNotify 1"));
  splash_->ChangeCorp();
  Advance(0);
  ASSERT_TRUE(WaitSplash("onShowAppCorpBindView"));
  EXPECT_EQ(CountOf(calls(), "onShowAppCorpBindView 1"), 1u);
  // The window side opens the binding with the cast-code step; only the cast code is sent.
  bind_side_->pin = "135790";
  bind_side_->corp_code = "ignored";
  StartBind(true);
  bind_->ClickConfirmButton();
  ASSERT_TRUE(WaitBind("showMainView"));
  EXPECT_EQ(CountOf(bind_side_->calls, "showMainView cauth-b-72 135790"), 1u);
  EXPECT_EQ(manager()->corp_id, "corp-b");
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(Tickets("/prod/corp/get").size(), 0u);
  EXPECT_EQ(Tickets("/prod/corp/join/verify").back()["pin"].asString(), "135790");
}

TEST_F(SplashFlowTest, AnExpiredLinkIsForgottenAndRetryUsesTheBoundCompany) {
  Open();
  manager()->SetCorpInfo("corp-a", "公司甲");
  manager()->SetExternalParams("ct-x", "tk-x", "公司乙", "", "", false);
  StartSplash();
  ASSERT_TRUE(WaitSplash("showErrorHint"));
  EXPECT_EQ(CountOf(calls(), "showErrorHint 绑定超时，请联系企业管理员获取新的链接"), 1u);
  EXPECT_FALSE(manager()->has_external);
  EXPECT_TRUE(manager()->external_param.corp_token.empty());
  splash_->Retry();
  ASSERT_TRUE(WaitSplash("showMainView"));
  EXPECT_EQ(CountOf(calls(), "showMainView cauth-a-71 0 "), 1u);
}

TEST_F(SplashFlowTest, ErrorsHideFiveSecondsAfterTheLastOneAndACompanyStaysBound) {
  Open();
  manager()->SetCorpInfo("corp-a", "公司甲");
  ASSERT_TRUE(peer_->Control("once /tools/get_corp_auth_secure ret 1"));
  ASSERT_TRUE(peer_->Control("once /tools/get_corp_auth_secure status 503"));
  StartSplash();
  const std::string hint = "showErrorHint 无线投屏初始化失败，请检查网络";
  ASSERT_TRUE(WaitSplash(hint));
  EXPECT_TRUE(manager()->HasCorpInfoCache());
  Advance(3000);
  splash_->Retry();
  ASSERT_TRUE(pump_.Wait([&] { return CountOf(calls(), hint) == 2; }));
  Advance(4999);
  EXPECT_EQ(CountOf(calls(), "showErrorHint "), 0u);
  Advance(1);
  EXPECT_EQ(CountOf(calls(), "showErrorHint "), 1u);
  Advance(10000);
  EXPECT_EQ(CountOf(calls(), "showErrorHint "), 1u);
  EXPECT_EQ(manager()->corp_id, "corp-a");
}

TEST_F(SplashFlowTest, AnUnknownCompanyIsForgottenSoRetryOpensTheBinding) {
  Open();
  manager()->SetCorpInfo("corp-gone", "旧公司");
  StartSplash();
  ASSERT_TRUE(WaitSplash("showErrorHint"));
  EXPECT_FALSE(manager()->HasCorpInfoCache());
  splash_->Retry();
  Advance(1500);
  EXPECT_EQ(CountOf(calls(), "onShowAppCorpBindView 0"), 1u);
}

TEST_F(SplashFlowTest, AViewGoneBeforeItsReplyIsNotCalled) {
  Open();
  manager()->SetCorpInfo("corp-a", "公司甲");
  ASSERT_TRUE(peer_->Control("once /tools/get_corp_auth_secure delay 100"));
  StartSplash();
  splash_.reset();
  // The reply arrives and is handled on the flow's looper; nothing reaches the window side.
  ASSERT_TRUE(WaitUntil(
      [] { return Logs().find("app sender get corp auth resp: ") != std::string::npos; }));
  DrainLooper(manager()->looper);
  pump_.Drain();
  EXPECT_EQ(calls(), std::vector<std::string>{"showSplashView"});
}

// A view that records the view manager's calls.
class StackView : public BaseView {
 public:
  explicit StackView(std::vector<std::string>* log, std::string name)
      : log_(log), name_(std::move(name)) {}
  void ShowView() override { log_->push_back(name_ + " show"); }
  void OnPauseView() override { log_->push_back(name_ + " pause"); }
  void OnResumeView() override { log_->push_back(name_ + " resume"); }
  void OnDestroyView() override { log_->push_back(name_ + " destroy"); }

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

TEST(ViewManagerTest, TheStackPausesShowsResumesAndSkipsDeletedViews) {
  std::vector<std::string> log;
  ViewManager* vm = ViewManager::getInstance();
  vm->StartView(nullptr);
  EXPECT_TRUE(log.empty());
  auto a = std::make_shared<StackView>(&log, "a");
  auto b = std::make_shared<StackView>(&log, "b");
  a->BindSelf();
  b->BindSelf();
  EXPECT_EQ(log, (std::vector<std::string>{"a show", "a pause", "b show"}));
  log.clear();
  b->finished = true;
  vm->FinishView(b.get());
  EXPECT_EQ(log, (std::vector<std::string>{"b destroy", "a resume"}));
  log.clear();
  a->finished = true;
  vm->FinishView(b.get());
  EXPECT_EQ(log, (std::vector<std::string>{"b destroy"}));  // only finished views behind
  // A view its owner deleted is neither paused nor kept.
  b.reset();
  a.reset();
  log.clear();
  auto c = std::make_shared<StackView>(&log, "c");
  c->BindSelf();
  EXPECT_EQ(log, (std::vector<std::string>{"c show"}));
  c.reset();
}

}  // namespace
}  // namespace app::sender
