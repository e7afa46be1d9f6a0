// The start-up flow's requests against the cast-platform test server, which opens every ticket
// with its own keys: the sequence numbers, the version check's company, the ticket's blocks,
// private mode's endpoints and keys, the reply tables and the client's time-out.
#include "app_sender/app_util.h"

#include <gtest/gtest.h>

#include <tuple>

#include "base/threading/clock.h"

#include "app_sender/testing/flow_peer_fixture.h"

namespace app::sender {
namespace {

using Reply = std::tuple<int, std::string, std::string>;

class AppUtilTest : public testing::FlowPeerTest {
 public:
  // Each request's code and first two texts.
  Reply CorpAuth(const std::string& corp) {
    lumora::testing::Handoff<Reply> h;
    DoCorpAuthRequest(manager()->env, corp,
                      [&h](AppErrorCode c, const std::string& a, const std::string& n) {
                        h.Set({c, a, n});
                      });
    return Await(h);
  }
  Reply Bind(const std::string& code, const std::string& pin) {
    lumora::testing::Handoff<Reply> h;
    DoBindCorpRequest(manager()->env, code, pin, [&h](AppErrorCode c, const std::string& id) {
      h.Set({c, id, ""});
    });
    return Await(h);
  }
  Reply Choose(const std::string& ct, const std::string& tk) {
    lumora::testing::Handoff<Reply> h;
    DoChooseCorpRequest(manager()->env, ct, tk,
                        [&h](AppErrorCode c, const std::string& id, const std::string& sign) {
                          h.Set({c, id, sign});
                        });
    return Await(h);
  }
  Reply Verify(const std::string& corp,
               const std::string& ct,
               const std::string& pin,
               const std::string& sign) {
    lumora::testing::Handoff<Reply> h;
    DoJoinVerifyCorpRequest(manager()->env, corp, ct, pin, sign, [&h](AppErrorCode c) {
      h.Set({c, "", ""});
    });
    return Await(h);
  }
  Reply Update(const std::string& corp) {
    lumora::testing::Handoff<Reply> h;
    DoCheckUpdateRequest(manager()->env, corp, manager()->user_name, 0,
                         [&h](AppErrorCode c, const std::string& url, const std::string& msg,
                              const std::string&, const std::string&) {
                           h.Set({c, url, msg});
                         });
    return Await(h);
  }

 protected:
  Json::Value LastBody(const std::string& path) {
    std::vector<Json::Value> b = Bodies(path);
    return b.empty() ? Json::Value() : b.back();
  }
};

TEST_F(AppUtilTest, SealedRequestsCountOneToFourAndAuthorisationsDoNot) {
  Open();
  request_seq = 1;
  EXPECT_EQ(std::get<0>(Bind("5501", "246810")), kAppErrorNone);
  EXPECT_EQ(std::get<0>(CorpAuth("corp-b")), kAppErrorNone);
  EXPECT_EQ(std::get<0>(Choose("ct-p", "tk-p")), kAppErrorNeedPinVerify);
  EXPECT_EQ(std::get<0>(CorpAuth("corp-a")), kAppErrorNone);
  EXPECT_EQ(std::get<0>(Verify("corp-b", "ct-p", "135790", "nope")), kAppErrorPinInvalid);
  EXPECT_EQ(std::get<0>(Update("corp-b")), kAppErrorNone);
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(LastBody("/prod/corp/get")["seq"].asUInt(), 1u);
  EXPECT_EQ(LastBody("/prod/corp/choose")["seq"].asUInt(), 2u);
  EXPECT_EQ(LastBody("/prod/corp/join/verify")["seq"].asUInt(), 3u);
  EXPECT_EQ(LastBody("/prod/version/forbid")["seq"].asUInt(), 4u);
  EXPECT_EQ(request_seq.load(), 5u);
  Json::Value auth = LastBody("/prod/tools/get_corp_auth_secure");
  EXPECT_EQ(auth.getMemberNames(), (std::vector<std::string>{"corp_id", "nonce", "ticket"}));
  EXPECT_EQ(Count("TICKET-BAD"), 0u);
  // Every inner text carried the flow's user name and the fixed version.
  Json::Value inner = Tickets("/prod/corp/get").back();
  EXPECT_EQ(inner["user_id"].asString(), manager()->user_name);
  EXPECT_EQ(inner["pin"].asString(), "246810");
  EXPECT_EQ(inner["corpcode"].asString(), "5501");
  EXPECT_EQ(inner["version_int"].asUInt64(), 2000200000006ULL);
}

TEST_F(AppUtilTest, VersionCheckWithoutCompanySendsNullCorpBothWays) {
  Open();
  EXPECT_EQ(std::get<0>(Update("")), kAppErrorNone);
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(LastBody("/prod/version/forbid")["corpid"].asString(), "null_corp");
  Json::Value inner = Tickets("/prod/version/forbid").back();
  EXPECT_EQ(inner["corpid"].asString(), "null_corp");
  EXPECT_EQ(inner["insid"].asInt(), 52);
  EXPECT_TRUE(inner["platform"].isInt());
  EXPECT_EQ(inner["appSubType"].asString(), "app");
  EXPECT_EQ(inner["user_id_update"].asString(), manager()->user_name);
  EXPECT_FALSE(inner.isMember("user_id"));
}

TEST_F(AppUtilTest, AnInnerTextOf250BytesGivesThreeBlocks) {
  Open();
  clock_.Advance(0);
  manager()->user_name = "u";
  // The inner text is the default writer's; pad the link token to 250 bytes of it.
  std::string url_token = "t";
  for (;;) {
    Json::Value inner(Json::objectValue);
    inner["corp_token"] = "ct-b";
    inner["url_token"] = url_token;
    inner["timestamp"] = static_cast<Json::Int64>(lumora::baseadapter::GetTickCount() / 1000);
    inner["version_int"] = static_cast<Json::UInt64>(2000200000006ULL);
    inner["user_id"] = "u";
    size_t size = Json::writeString(Json::StreamWriterBuilder(), inner).size();
    ASSERT_LE(size, 250u);
    if (size == 250)
      break;
    url_token += std::string(250 - size, 't');
  }
  Choose("ct-b", url_token);
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(LastBody("/prod/corp/choose")["ticket"].asString().size(), 512u);
  std::vector<std::string> sizes = Lines("TICKET-SIZE /prod/corp/choose ");
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0], "TICKET-SIZE /prod/corp/choose 250 384");
}

TEST_F(AppUtilTest, PrivateModeUsesTheLinkOrCachedAddressAndThePrivateKeys) {
  Open();
  manager()->config_center_url = peer_->Url("/private-cached");
  manager()->is_private = true;
  // A link without a configuration-centre address: the cached one is used.
  manager()->SetExternalParams("ct-b", "tk-b", "公司乙",
                               peer_->Url("/private-link/tools/get_corp_auth_secure"), "", true);
  ASSERT_TRUE(manager()->has_external);
  EXPECT_EQ(std::get<0>(Choose("ct-b", "tk-b")), kAppErrorNone);
  Reply auth = CorpAuth("corp-b");
  EXPECT_EQ(std::get<0>(auth), kAppErrorNone);
  EXPECT_EQ(std::get<2>(auth), "公司乙");
  ASSERT_TRUE(peer_->Sync());
  EXPECT_EQ(Tickets("/private-cached/corp/choose").size(), 1u);
  EXPECT_EQ(Tickets("/private-link/tools/get_corp_auth_secure").size(), 1u);
  EXPECT_EQ(Count("TICKET-BAD"), 0u);
  // Outside private mode the environment's address and the normal keys.
  manager()->SetExternalParams("", "", "", "", "", false);
  EXPECT_EQ(GetConfigCenterUrl(lumora::kEnvTest, 4), peer_->Url("/test"));
  EXPECT_EQ(GetConfigCenterUrl(lumora::kEnvProduction, 5), peer_->Url("/apptype5"));
  EXPECT_EQ(GetCorpAuthUrl(lumora::kEnvPreRelease), peer_->Url("/pre/tools/get_corp_auth_secure"));
  EXPECT_EQ(GetConfigCenterPubKey(), lumora::config::GetConfigSettings().public_key);
  EXPECT_EQ(GetLumoraConfigPubKey(4), keys_["corp_auth"]);
}

TEST_F(AppUtilTest, RepliesMapByTheirTables) {
  Open();
  struct Case {
    const char* route;
    const char* once;  // the route's next answer
    int code;
    std::function<Reply(AppUtilTest*)> send;
  } cases[] = {
      {"/corp/choose", "body {\"ret\":340021,\"data\":{\"corpid\":\"corp-b\"}}", kAppErrorFailed,
       [](AppUtilTest* t) { return t->Choose("ct-b", "tk-b"); }},
      {"/corp/choose",
       "body {\"ret\":340021,\"data\":{\"corpid\":\"corp-b\",\"token\":{\"sign\":\"sig-9\"}}}",
       kAppErrorNeedPinVerify, [](AppUtilTest* t) { return t->Choose("ct-b", "tk-b"); }},
      {"/corp/choose", "ret 340008", kAppErrorBindTimeout,
       [](AppUtilTest* t) { return t->Choose("ct-b", "tk-b"); }},
      {"/corp/choose", "ret 340018", kAppErrorCorpInvalid,
       [](AppUtilTest* t) { return t->Choose("ct-b", "tk-b"); }},
      {"/corp/join/verify", "malformed", kAppErrorPinInvalid,
       [](AppUtilTest* t) { return t->Verify("corp-b", "ct-p", "1", "s"); }},
      {"/corp/join/verify", "ret 340025", kAppErrorBindTimeout,
       [](AppUtilTest* t) { return t->Verify("corp-b", "ct-p", "1", "s"); }},
      {"/corp/join/verify", "body {\"data\":{}}", kAppErrorPinInvalid,
       [](AppUtilTest* t) { return t->Verify("corp-b", "ct-p", "1", "s"); }},
      {"/version/forbid", "body {\"ret\":0,\"data\":{\"latest\":-1}}", kAppErrorFailed,
       [](AppUtilTest* t) { return t->Update("corp-a"); }},
      {"/version/forbid",
       "body {\"ret\":0,\"data\":{\"latest\":-1,\"version_info\":{\"url\":\"https://dl/x\"}}}",
       kAppErrorNormalUpdate, [](AppUtilTest* t) { return t->Update("corp-a"); }},
      {"/version/forbid",
       "body {\"ret\":340020,\"data\":{\"update_url\":\"https://dl/y\",\"message\":\"升级\"}}",
       kAppErrorForceUpdate, [](AppUtilTest* t) { return t->Update("corp-a"); }},
      {"/version/forbid", "body {\"ret\":\"0\",\"data\":{\"latest\":0}}", kAppErrorFailed,
       [](AppUtilTest* t) { return t->Update("corp-a"); }},
      {"/tools/get_corp_auth_secure",
       "body {\"retcode\":0,\"result\":\"\",\"corp_info\":{\"corp_name\":\"x\"}}", kAppErrorFailed,
       [](AppUtilTest* t) { return t->CorpAuth("corp-a"); }},
      {"/tools/get_corp_auth_secure", "body [1,2]", kAppErrorFailed,
       [](AppUtilTest* t) { return t->CorpAuth("corp-a"); }},
      {"/corp/get", "ret 340019", kAppErrorTooManyAttempts,
       [](AppUtilTest* t) { return t->Bind("5501", "246810"); }},
      {"/corp/get", "body {\"ret\":0}", kAppErrorFailed,
       [](AppUtilTest* t) { return t->Bind("5501", "246810"); }},
      {"/corp/get", "status 502", kAppErrorNetwork,
       [](AppUtilTest* t) { return t->Bind("5501", "246810"); }},
      {"/corp/get", "drop", kAppErrorNetwork,
       [](AppUtilTest* t) { return t->Bind("5501", "246810"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " " + c.once);
    ASSERT_TRUE(peer_->Control(std::string("once ") + c.route + " " + c.once));
    Reply r = c.send(this);
    EXPECT_EQ(std::get<0>(r), c.code);
    if (c.code == kAppErrorNeedPinVerify) {
      EXPECT_EQ(std::get<1>(r), "corp-b");
      EXPECT_EQ(std::get<2>(r), "sig-9");
    }
    if (c.code == kAppErrorForceUpdate) {
      EXPECT_EQ(std::get<1>(r), "https://dl/y");
      EXPECT_EQ(std::get<2>(r), "升级");
    }
  }
  // The peer's own answers, through the same tables.
  EXPECT_EQ(CorpAuth("corp-a"), Reply(kAppErrorNone, "cauth-a-71", "公司甲"));
  EXPECT_EQ(std::get<0>(CorpAuth("corp-zz")), kAppErrorCorpInvalid);
  EXPECT_EQ(Bind("5501", "246810"), Reply(kAppErrorNone, "corp-b", ""));
  EXPECT_EQ(std::get<0>(Bind("5501", "000000")), kAppErrorFailed);
  EXPECT_EQ(std::get<0>(Choose("ct-x", "tk-x")), kAppErrorBindTimeout);
  Reply pin = Choose("ct-p", "tk-p");
  EXPECT_EQ(std::get<0>(pin), kAppErrorNeedPinVerify);
  EXPECT_EQ(std::get<0>(Verify("corp-b", "ct-p", "135790", std::get<2>(pin))), kAppErrorNone);
  EXPECT_EQ(std::get<0>(Verify("corp-b", "ct-p", "999999", std::get<2>(pin))), kAppErrorPinInvalid);
}

TEST_F(AppUtilTest, ASilentServerTimesOutAfterThreeSecondsOnTheHandClock) {
  // The HTTP client's time limit runs on the runtime's clock: driven by hand as well.
  lumora::base::ManualClock client_clock;
  lumora::base::ScopedClock client_scoped(&client_clock);
  Open();
  ASSERT_TRUE(peer_->Control("once /corp/get silent"));
  lumora::testing::Handoff<int> h;
  DoBindCorpRequest(manager()->env, "5501", "246810",
                    [&h](AppErrorCode c, const std::string&) { h.Set(c); });
  ASSERT_TRUE(peer_->WaitFor("REQUEST POST /prod/corp/get"));
  int code = -1;
  client_clock.Advance(2999);
  DrainLooper(manager()->looper);
  EXPECT_FALSE(h.Get(code, std::chrono::milliseconds(0)));
  client_clock.Advance(1);
  ASSERT_TRUE(h.Get(code));
  EXPECT_EQ(code, kAppErrorNetwork);
}

TEST_F(AppUtilTest, NoAddressIsANetworkFailureAndAnUninitialisedFlowNeverAnswers) {
  Open();
  manager()->is_private = true;  // private, with neither a link nor a cached address
  EXPECT_EQ(std::get<0>(Bind("5501", "246810")), kAppErrorNetwork);
  manager()->is_private = false;
  manager()->UnInitialize();
  bool called = false;
  DoBindCorpRequest(lumora::kEnvProduction, "5501", "246810",
                    [&called](AppErrorCode, const std::string&) { called = true; });
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace app::sender
