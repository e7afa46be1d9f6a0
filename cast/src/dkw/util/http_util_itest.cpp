#include "dkw/util/http_util.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/log/logger.h"
#include "base/net/net_settings.h"
#include "base/net/net_test_support.h"
#include "base/threading/looper.h"
#include "base/threading/mutex.h"
#include "dkw/message/envelopes.h"
#include "dkw/message/special_fields.h"
#include "peers/harness/temp_dir.h"
#include "peers/testca/test_ca.h"

namespace lumora::platform {
namespace {

using base::testing::EventLog;

// A row whose required member is never set: serialising the message fails.
class HuRow : public message::DcField {
 public:
  HuRow() { Initlize(); }
  DKW_FIELD(std::string, needed, true)
};
class HuBadMessage : public message::HttpMessage {
 public:
  HuBadMessage() {
    Initlize();
    method = "POST";
  }
  DKW_FIELD(HuRow, row, true)
};

class HuEchoMessage : public message::HttpMessage {
 public:
  HuEchoMessage() {
    Initlize();
    method = "POST";
  }
  DKW_FIELD(std::string, name, false)
};

class HttpUtilTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new peers::TempDir("http-util-test");
    certs_ = new peers::TestCertificates(peers::makeTestCertificates(dir_->path()));
    http_ = base::testing::StartNetPeer("http_server.py").release();
    https_ = base::testing::StartNetPeer("http_server.py", dir_->path()).release();
  }
  static void TearDownTestSuite() {
    delete http_;
    delete https_;
    delete certs_;
    delete dir_;
  }
  void SetUp() override {
    log::SetLogPrintf(false);
    saved_ = base::GetNetSettings();
    base::NetSettings s = saved_;
    s.tls_ca_file = certs_->caCertPath;
    base::SetNetSettings(s);
    saved_util_ = GetHttpUtilSettings();
    looper_ = base::CreateLooper();
  }
  void TearDown() override {
    HttpUtilUninitalize();
    looper_->Join();
    base::SetNetSettings(saved_);
    SetHttpUtilSettings(saved_util_);
  }
  static std::string Url(const std::string& path, bool tls = false) {
    return std::string(tls ? "https" : "http") +
           "://127.0.0.1:" + std::to_string((tls ? https_ : http_)->port()) + path;
  }
  // Records each delivery as "code:body".
  static HttpUtilCallback Recorder(EventLog& log) {
    return [&log](int code, const char* data, size_t len) {
      log.Add(std::to_string(code) + ":" + std::string(data ? data : "", data ? len : 0));
    };
  }

  static peers::TempDir* dir_;
  static peers::TestCertificates* certs_;
  static peers::PeerProcess* http_;
  static peers::PeerProcess* https_;
  std::shared_ptr<base::Looper> looper_;
  base::NetSettings saved_;
  HttpUtilSettings saved_util_;
};

peers::TempDir* HttpUtilTest::dir_ = nullptr;
peers::TestCertificates* HttpUtilTest::certs_ = nullptr;
peers::PeerProcess* HttpUtilTest::http_ = nullptr;
peers::PeerProcess* HttpUtilTest::https_ = nullptr;

TEST_F(HttpUtilTest, EachRequestGetsAFreshUtilityAndFinishedOnesAreSweptLater) {
  HttpUtilUninitalize();
  EventLog log;
  HttpUtil* first = GetHttpUtil(looper_);
  HttpUtil* second = GetHttpUtil(looper_);
  EXPECT_NE(first, second);
  EXPECT_EQ(HttpUtilPoolSize(), 2u);
  first->SetUpCallBack(Recorder(log));
  first->Send(Url("/ok"), "GET", {}, nullptr, 0);
  ASSERT_TRUE(log.WaitFor("0:hello"));
  // The delivery marks the utility finished once the callback has returned; a task queued
  // behind it runs after that.
  auto marker = base::CreateMutexSignal();
  looper_->PostRunnable([&] { marker->Signal(); }, base::kDefaultTaskGroup);
  ASSERT_TRUE(marker->Wait(10000));
  EXPECT_TRUE(first->finished());
  EXPECT_FALSE(second->finished());
  GetHttpUtil(looper_);  // sweeps the finished one, keeps the idle one
  EXPECT_EQ(HttpUtilPoolSize(), 2u);
}

TEST_F(HttpUtilTest, OneDeliveryPerRequestWhateverEndsIt) {
  struct Case {
    const char* path;
    bool tls;
    std::string want;
  } cases[] = {
      {"/close", false, "0:until the end"},  // the reply, then the server's close
      {"/status/404", false, "6000:status 404"},
      {"/hangup", false, "-"},  // a close code, no body
      {"/ok", true, "0:hello"},
  };
  for (const auto& c : cases) {
    EventLog log;
    HttpUtil* util = GetHttpUtil(looper_);
    util->SetUpCallBack(Recorder(log));
    util->Send(Url(c.path, c.tls), "GET", {}, nullptr, 0);
    ASSERT_TRUE(log.WaitUntil([](const std::vector<std::string>& e) { return !e.empty(); }))
        << c.path;
    // A later request on the same looper has come and gone: nothing more arrived.
    EventLog after;
    HttpUtil* probe = GetHttpUtil(looper_);
    probe->SetUpCallBack(Recorder(after));
    probe->Send(Url("/ok"), "GET", {}, nullptr, 0);
    ASSERT_TRUE(after.WaitFor("0:hello"));
    std::vector<std::string> got = log.Events();
    ASSERT_EQ(got.size(), 1u) << c.path;
    if (c.want == "-") {
      EXPECT_EQ(got[0].back(), ':') << c.path << " " << got[0];
    } else {
      EXPECT_EQ(got[0], c.want) << c.path;
    }
  }
}

TEST_F(HttpUtilTest, SendSyncReturnsStatusFailuresWithTheirBody) {
  HttpUtil* util = GetHttpUtil(looper_);
  int code = -1;
  std::vector<uint8_t> body;
  util->SendSync(Url("/status/404"), "GET", {}, nullptr, 0, code, body);
  EXPECT_EQ(code, 6000);
  EXPECT_EQ(std::string(body.begin(), body.end()), "status 404");
  EXPECT_TRUE(util->finished());
}

TEST_F(HttpUtilTest, SendSyncPostsTheMessageBodyWithItsHeaders) {
  auto msg = std::make_shared<HuEchoMessage>();
  msg->name("n");
  msg->url(Url("/echo"));
  msg->headers["X-Test"] = "yes";
  int code = -1;
  std::vector<uint8_t> body;
  GetHttpUtil(looper_)->SendSync(msg, code, body);
  std::string echoed(body.begin(), body.end());
  EXPECT_EQ(code, 0);
  EXPECT_EQ(echoed.rfind("POST /echo HTTP/1.1\r\n", 0), 0u) << echoed;  // the origin form
  EXPECT_NE(echoed.find("Content-Type: application/json"), std::string::npos) << echoed;
  EXPECT_NE(echoed.find("X-Test: yes"), std::string::npos) << echoed;
  EXPECT_NE(echoed.find("\r\n\r\n{\"name\":\"n\"}"), std::string::npos) << echoed;
}

TEST_F(HttpUtilTest, ASilentServerEndsAtTheTimeLimitWithATimeOutCode) {
  HttpUtilSettings s;
  s.sync_timeout_ms = 300;
  SetHttpUtilSettings(s);
  struct Case {
    const char* name;
    bool form;
  } cases[] = {{"request", false}, {"form upload", true}};
  for (const auto& c : cases) {
    HttpUtil* util = GetHttpUtil(looper_);
    int code = -1;
    std::vector<uint8_t> body;
    if (c.form) {
      util->AddRequestMultiForm("b0undary", "name", "value");
      util->AddRequestMultiFormEnd("b0undary");
      util->SendMultiFormSync(Url("/silence"), {}, code, body);
    } else {
      util->SendSync(Url("/silence"), "GET", {}, nullptr, 0, code, body);
    }
    EXPECT_EQ(code, kHttpUtilTimeout) << c.name;
    EXPECT_TRUE(body.empty()) << c.name;
    EXPECT_TRUE(util->finished()) << c.name;
  }
}

TEST_F(HttpUtilTest, AnUnserialisableMessageReports71001AtOnceOnTheCallersThread) {
  auto msg = std::make_shared<HuBadMessage>();
  msg->url(Url("/ok"));
  msg->row(std::make_shared<HuRow>());
  std::atomic<bool> same_thread{false};
  EventLog log;
  const std::thread::id me = std::this_thread::get_id();
  HttpUtil* util = GetHttpUtil(looper_);
  util->SetUpCallBack([&](int code, const char* data, size_t len) {
    same_thread = std::this_thread::get_id() == me;
    log.Add(std::to_string(code) + ":" + std::string(data, len));
  });
  util->Send(msg);
  ASSERT_EQ(log.Events().size(), 1u);  // already there when Send returned
  EXPECT_TRUE(same_thread);
  EXPECT_EQ(log.Events()[0].substr(0, 6), "71001:");
  EXPECT_NE(log.Events()[0].find("needed"), std::string::npos);

  int code = 0;
  std::vector<uint8_t> body;
  GetHttpUtil(looper_)->SendSync(msg, code, body);
  EXPECT_EQ(code, 71001);
  EXPECT_TRUE(body.empty());
}

TEST_F(HttpUtilTest, UnknownMethodsSendNothingAndNeverCallBack) {
  EventLog log;
  HttpUtil* util = GetHttpUtil(looper_);
  util->SetUpCallBack(Recorder(log));
  IHttpUtil* as_interface = util;
  as_interface->Send(Url("/ok"), "PUT", {}, "x", 1);
  EventLog after;
  HttpUtil* probe = GetHttpUtil(looper_);
  probe->SetUpCallBack(Recorder(after));
  probe->Send(Url("/ok"), "GET", {}, nullptr, 0);
  ASSERT_TRUE(after.WaitFor("0:hello"));
  EXPECT_TRUE(log.Events().empty());
  EXPECT_FALSE(util->finished());
}

TEST_F(HttpUtilTest, UninitialiseFreesRequestsInFlightWithoutCallingThem) {
  EventLog log;
  HttpUtil* util = GetHttpUtil(looper_);
  util->SetUpCallBack(Recorder(log));
  util->Send(Url("/late/300"), "GET", {}, nullptr, 0);
  ASSERT_TRUE(http_->waitForOutput("REQUEST GET /late/300", std::chrono::seconds(10)));
  HttpUtilUninitalize();
  EXPECT_EQ(HttpUtilPoolSize(), 0u);
  looper_->Join();  // the close that Uninitialise caused has been handled too
  looper_ = base::CreateLooper();
  EXPECT_TRUE(log.Events().empty());
}

}  // namespace
}  // namespace lumora::platform
