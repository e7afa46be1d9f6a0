// The company-binding controller against the cast-platform test server, driven through the
// binding bridge with a recording window side: binding by codes, the stored endpoints after a
// private link, the error texts and their hiding, and a refused authorisation.
#include <gtest/gtest.h>

#include "app_sender/testing/flow_peer_fixture.h"
#include "app_sender/view_manager.h"
#include "dkw/util/local_cache_util.h"

namespace app::sender {
namespace {

using testing::CountOf;

class BindFlowTest : public testing::FlowPeerTest {
 protected:
  const std::vector<std::string>& calls() { return bind_side_->calls; }
  void Type(const std::string& code, const std::string& pin) {
    bind_side_->corp_code = code;
    bind_side_->pin = pin;
  }
  Json::Value Stored() {
    lumora::platform_helper::LocalCacheUtil cache(lumora::baseadapter::GetconfigDir(), kCorpCacheDb,
                                                  AppManager::TableName(lumora::kEnvProduction));
    return cache.LoadCache() ? cache.document() : Json::Value();
  }
};

TEST_F(BindFlowTest, CodesBindANewCompanyInPlaceOfTheOldOne) {
  Open();
  manager()->SetCorpInfo("corp-a", "公司甲");
  StartBind(false);
  Type("5501", "246810");
  bind_->ClickConfirmButton();
  ASSERT_TRUE(WaitBind("showMainView"));
  EXPECT_EQ(calls(), std::vector<std::string>{"showMainView cauth-b-72 246810"});
  EXPECT_EQ(manager()->corp_id, "corp-b");
  EXPECT_EQ(Stored()["corpname"].asString(), "公司乙");
}

TEST_F(BindFlowTest, BindingByCodeAfterAPrivateLinkStoresNoEndpoints) {
  Open();
  manager()->SetExternalParams("ct", "tk", "公司甲",
                               peer_->Url("/private/tools/get_corp_auth_secure"),
                               peer_->Url("/private"), true);
  manager()->SetCorpInfo("corp-a", "公司甲");
  ASSERT_TRUE(Stored()["is_private"].asBool());
  StartBind(false);
  Type("5501", "246810");
  bind_->ClickConfirmButton();
  ASSERT_TRUE(WaitBind("showMainView"));
  Json::Value doc = Stored();
  EXPECT_EQ(doc["corpid"].asString(), "corp-b");
  EXPECT_EQ(doc["corp_auth_url"].asString(), "");
  EXPECT_EQ(doc["config_center_url"].asString(), "");
  EXPECT_FALSE(doc["is_private"].asBool());
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(Tickets("/prod/corp/get").size(), 1u);  // not the private deployment
}

TEST_F(BindFlowTest, ErrorTextsAndTheirHiding) {
  Open();
  struct Case {
    const char* once;
    bool need_pin;
    const char* text;
    bool hidden_after_5s;
  } cases[] = {
      {"once /corp/get ret 340019", false, "尝试次数过多，请稍后再试", true},
      {"once /corp/get status 500", false, "网络异常，请检查网络", true},
      {"once /corp/get ret 7", false, "企业码或投屏码输入有误，请检查后重试", true},
      {"once /corp/join/verify ret 340001", true, "投屏码输入有误，请检查后重试", true},
      {"once /corp/join/verify ret 340027", true, "绑定超时，请联系企业管理员获取新的链接", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.once);
    bind_side_->calls.clear();
    ASSERT_TRUE(peer_->Control(c.once));
    StartBind(c.need_pin);
    Type("5501", "246810");
    bind_->ClickConfirmButton();
    ASSERT_TRUE(WaitBind("showErrorHint"));
    EXPECT_EQ(calls(), std::vector<std::string>{std::string("showErrorHint ") + c.text});
    Advance(4999);
    EXPECT_EQ(calls().size(), 1u);
    Advance(1);
    EXPECT_EQ(CountOf(calls(), "showErrorHint "), c.hidden_after_5s ? 1u : 0u);
  }
}

TEST_F(BindFlowTest, AnAuthorisationFailureKeepsTheCompanyButAnInvalidOneIsForgotten) {
  Open();
  manager()->SetCorpInfo("corp-a", "公司甲");
  StartBind(false);
  Type("5501", "246810");
  // A network failure of the authorisation leaves the company bound before it in place.
  ASSERT_TRUE(peer_->Control("once /tools/get_corp_auth_secure drop"));
  bind_->ClickConfirmButton();
  ASSERT_TRUE(WaitBind("showErrorHint"));
  EXPECT_EQ(calls(), std::vector<std::string>{"showErrorHint 网络异常，请检查网络"});
  EXPECT_EQ(manager()->corp_id, "corp-a");
  EXPECT_EQ(Stored()["corpid"].asString(), "corp-a");
  // A company the server says is no longer valid (340018) is cleared: nothing stays bound,
  // so the binding window shows at the next start.
  bind_side_->calls.clear();
  ASSERT_TRUE(peer_->Control("once /tools/get_corp_auth_secure body {\"retcode\":340018}"));
  bind_->ClickConfirmButton();
  ASSERT_TRUE(WaitBind("showErrorHint"));
  EXPECT_EQ(calls(),
            std::vector<std::string>{"showErrorHint 企业码或投屏码输入有误，请检查后重试"});
  EXPECT_EQ(manager()->corp_id, "");
  EXPECT_EQ(Stored()["corpid"].asString(), "");
}

TEST_F(BindFlowTest, TheMoreMenuStartsNoView) {
  Open();
  StartBind(false);
  size_t before = ViewManager::getInstance()->size();
  bind_->ShowAppMoreView();
  EXPECT_EQ(ViewManager::getInstance()->size(), before);
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace app::sender
