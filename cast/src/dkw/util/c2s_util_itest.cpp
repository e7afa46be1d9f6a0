#include "dkw/util/c2s_util.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include "base/log/logger.h"
#include "base/net/net_settings.h"
#include "base/net/net_test_support.h"
#include "base/threading/looper.h"
#include "dkw/message/envelopes.h"
#include "dkw/testing/dkw_test_support.h"
#include "dkw/util/http_util.h"
#include "peers/harness/temp_dir.h"
#include "peers/testca/test_ca.h"

namespace lumora::platform {
namespace {

using base::testing::EventLog;

class CsData : public message::ComplexField {
 public:
  CsData() { Initlize(); }
  DKW_FIELD(std::string, name, true)
};
class CsResp : public message::HttpResp {
 public:
  CsResp() { Initlize(); }
  DKW_FIELD(CsData, data, true)
};
// A request carrying secrets that must never reach a log line.
class CsReq : public message::HttpMessage {
 public:
  CsReq() {
    Initlize();
    method = "POST";
  }
  DKW_FIELD(std::string, password, false)
  DKW_FIELD(std::string, token, false)
  DKW_FIELD(std::string, user, false)
};

class C2SUtilTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new peers::TempDir("c2s-test");
    certs_ = new peers::TestCertificates(peers::makeTestCertificates(dir_->path()));
    peer_ = new testing::CastPlatformPeer(dir_->path());
  }
  static void TearDownTestSuite() {
    delete peer_;
    delete certs_;
    delete dir_;
  }
  void SetUp() override {
    log::SetLogPrintf(false);
    log::SetLogLevel(7);
    log::SetLogDir(logs_.path().c_str());
    saved_ = base::GetNetSettings();
    base::NetSettings s = saved_;
    s.tls_ca_file = certs_->caCertPath;
    base::SetNetSettings(s);
    ASSERT_TRUE(peer_->Control("reset"));
    looper_ = base::CreateLooper();
  }
  void TearDown() override {
    HttpUtilUninitalize();
    looper_->Join();
    base::SetNetSettings(saved_);
  }

  struct Outcome {
    int code = -1;
    std::shared_ptr<CsResp> resp;
    size_t requests = 0;
  };
  // Sends to `route` and waits for the one callback; counts the requests the peer served.
  Outcome Send(const std::string& route) {
    size_t before = peer_->Lines("REQUEST POST " + route).size();
    auto req = std::make_shared<CsReq>();
    req->url(peer_->Url(route));
    req->password("pw-never-logged");
    req->token("tk-never-logged");
    req->user("alice");
    auto resp = std::make_shared<CsResp>();
    EventLog log;
    Outcome out;
    C2SUtil::SendToHttpServer(looper_, req, resp,
                              [&](int code, std::shared_ptr<message::HttpResp> r) {
                                out.code = code;
                                EXPECT_EQ(r.get(), resp.get());
                                log.Add("done");
                              });
    EXPECT_TRUE(log.WaitFor("done"));
    EXPECT_EQ(log.Count("done"), 1u);
    out.resp = resp;
    EXPECT_TRUE(peer_->Sync());
    out.requests = peer_->Lines("REQUEST POST " + route).size() - before;
    return out;
  }

  static peers::TempDir* dir_;
  static peers::TestCertificates* certs_;
  static testing::CastPlatformPeer* peer_;
  peers::TempDir logs_{"c2s-logs"};
  std::shared_ptr<base::Looper> looper_;
  base::NetSettings saved_;
};

peers::TempDir* C2SUtilTest::dir_ = nullptr;
peers::TestCertificates* C2SUtilTest::certs_ = nullptr;
testing::CastPlatformPeer* C2SUtilTest::peer_ = nullptr;

TEST_F(C2SUtilTest, RepliesAndTransferFailuresGiveTheirResultAfterTheRightNumberOfRequests) {
  struct Case {
    const char* name;
    std::vector<std::string> script;  // "once /r ..." lines after the route
    int code;
    size_t requests;
    bool parsed;
  } cases[] = {
      {"success", {"reply /c2s/a {\"ret\":0,\"data\":{\"name\":\"n1\"}}"}, 0, 1, true},
      {"server code, no retry", {"once /c2s/b ret 1001"}, 1001, 1, false},
      {"status 500 three times",
       {"once /c2s/c status 500", "once /c2s/c status 500", "once /c2s/c status 500"},
       6000,
       3,
       false},
      {"two failures, then an answer",
       {"reply /c2s/d {\"ret\":0,\"data\":{\"name\":\"n2\"}}", "once /c2s/d status 503",
        "once /c2s/d status 502"},
       0,
       3,
       true},
      {"plain text", {"once /c2s/e body not json at all"}, 71001, 1, false},
      {"JSON that is not an object", {"once /c2s/f body [1]"}, 71001, 1, false},
      {"no ret", {"once /c2s/g body {\"data\":{}}"}, 71001, 1, false},
      {"ret 0, fields missing", {"once /c2s/h body {\"ret\":0,\"data\":{}}"}, 71001, 1, false},
      {"truncated JSON", {"once /c2s/i malformed"}, 71001, 1, false},
  };
  for (const auto& c : cases) {
    std::string route;
    for (const std::string& line : c.script) {
      ASSERT_TRUE(peer_->Control(line)) << line;
      route = line.substr(line.find(' ') + 1);
      route = route.substr(0, route.find(' '));
    }
    Outcome out = Send(route);
    EXPECT_EQ(out.code, c.code) << c.name;
    EXPECT_EQ(out.requests, c.requests) << c.name;
    if (c.parsed) {
      EXPECT_FALSE(out.resp->data()->name().empty()) << c.name;
    }
  }
}

TEST_F(C2SUtilTest, ServerCodesKeepTheDocumentAnd21008KeepsTheText) {
  ASSERT_TRUE(peer_->Control("once /c2s/k ret 1001"));
  Outcome plain = Send("/c2s/k");
  EXPECT_EQ(plain.resp->raw_reply_json["ret"].asInt(), 1001);
  EXPECT_TRUE(plain.resp->raw_reply_text.empty());
  EXPECT_FALSE(plain.resp->IsSet("data"));  // not parsed

  ASSERT_TRUE(peer_->Control("once /c2s/l body {\"ret\":21008,\"msg\":\"elsewhere\"}"));
  Outcome kept = Send("/c2s/l");
  EXPECT_EQ(kept.code, 21008);
  EXPECT_EQ(kept.resp->raw_reply_text, "{\"ret\":21008,\"msg\":\"elsewhere\"}");
}

TEST_F(C2SUtilTest, LogsShowTheAttemptsAndNoSecret) {
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(peer_->Control("once /c2s/m status 500"));
  Send("/c2s/m");
  std::string logs = testing::ReadLogs(logs_.path());
  for (const char* attempt : {"try times:1", "try times:2", "try times:3"})
    EXPECT_NE(logs.find(attempt), std::string::npos) << attempt;
  EXPECT_NE(logs.find("alice"), std::string::npos);  // the request itself was logged
  EXPECT_EQ(logs.find("pw-never-logged"), std::string::npos);
  EXPECT_EQ(logs.find("tk-never-logged"), std::string::npos);
}

TEST_F(C2SUtilTest, UpdateQueriesStayOutOfTheDetailLevelWrittenByDefault) {
  log::SetLogLevel(6);  // the level the configuration sets
  log::FlushLog();      // from here on the level holds
  Send("/version/update");
  Send("/c2s/detail");
  std::string logs = testing::ReadLogs(logs_.path());
  EXPECT_EQ(logs.find("/version/update"), std::string::npos);
  EXPECT_NE(logs.find("c2s send to http:" + peer_->Url("/c2s/detail")), std::string::npos);
  EXPECT_NE(logs.find("C2SUtil " + peer_->Url("/c2s/detail") + " rsp:"), std::string::npos);
}

TEST_F(C2SUtilTest, TheWebSocketHttpChannelParsesItsDataOnceAndNeverRetries) {
  struct Case {
    const char* name;
    std::string script;
    int code;
    size_t requests;
  } cases[] = {
      {"answer in data", "once /ws/a body {\"ret\":0,\"data\":{\"ret\":0,\"seq\":5,\"cmd\":4}}", 0,
       1},
      {"answer with a server code",
       "once /ws/b body {\"ret\":0,\"data\":{\"ret\":42,\"seq\":5,\"cmd\":4}}", 42, 1},
      {"no data", "once /ws/c ret 0", 71001, 1},
      {"envelope code", "once /ws/d ret 7", 7, 1},
      {"data that does not parse", "once /ws/e body {\"ret\":0,\"data\":{\"seq\":5}}", 71001, 1},
      {"transfer failure", "once /ws/f status 502", 6000, 1},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(peer_->Control(c.script)) << c.name;
    std::string route = c.script.substr(5, c.script.find(' ', 5) - 5);
    size_t before = peer_->Lines("REQUEST POST " + route).size();
    auto req = std::make_shared<message::HttpMessage>();
    req->method = "POST";
    req->url(peer_->Url(route));
    auto resp = std::make_shared<message::WssResp>();
    EventLog log;
    int code = -1;
    C2SUtil::SendToWsHttpServer(looper_, req, resp,
                                [&](int result, std::shared_ptr<message::WssResp>) {
                                  code = result;
                                  log.Add("done");
                                });
    ASSERT_TRUE(log.WaitFor("done")) << c.name;
    ASSERT_TRUE(peer_->Sync());
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(peer_->Lines("REQUEST POST " + route).size() - before, c.requests) << c.name;
  }
}

}  // namespace
}  // namespace lumora::platform
