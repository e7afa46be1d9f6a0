#include "dkw/util/websocket_util.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log/logger.h"
#include "base/net/net_settings.h"
#include "base/threading/looper.h"
#include "dkw/message/envelopes.h"
#include "dkw/testing/dkw_test_support.h"
#include "dkw/util/clock.h"
#include "peers/harness/temp_dir.h"
#include "peers/testca/test_ca.h"

namespace lumora::platform {
namespace {

// One value handed over from another thread.
template <typename T>
class Handoff {
 public:
  void Set(const T& v) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      value_ = v;
      set_ = true;
    }
    cv_.notify_all();
  }
  bool Get(T& out) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(20), [this] { return set_; }))
      return false;
    out = value_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  T value_{};
  bool set_ = false;
};

bool WsuWaitUntil(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until)
      return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A request of any command with one optional text in its data.
class WsuData : public message::ComplexField {
 public:
  DKW_FIELD(std::string, note, false)
};
class WsuRequest : public message::WssMessage {
 public:
  explicit WsuRequest(int cmd) { this->cmd(cmd); }
  DKW_FIELD(WsuData, data, false)
};
// An answer whose data must hold a number.
class WsuAnswerData : public message::ComplexField {
 public:
  DKW_FIELD(int32_t, value, false)
};
class WsuAnswer : public message::WssResp {
 public:
  DKW_FIELD(WsuAnswerData, data, false)
};
// A push whose data needs "who".
class WsuPushData : public message::ComplexField {
 public:
  DKW_FIELD(std::string, who, true)
};
class WsuPush : public message::WssMessage {
 public:
  DKW_FIELD(WsuPushData, data, true)
};

struct WsuResult {
  int code = -1;
  std::shared_ptr<message::WssResp> reply;
};

// Collects every completion of the requests a test sends.
class WsuResults {
 public:
  WebsocketUtil::SendDone Callback(int id) {
    return [this, id](int code, std::shared_ptr<message::WssResp> reply) {
      std::lock_guard<std::mutex> g(mutex_);
      results_.push_back({id, WsuResult{code, reply}});
    };
  }
  std::vector<std::pair<int, WsuResult>> All() {
    std::lock_guard<std::mutex> g(mutex_);
    return results_;
  }
  size_t Count() { return All().size(); }

 private:
  std::mutex mutex_;
  std::vector<std::pair<int, WsuResult>> results_;
};

class WebsocketUtilTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new peers::TempDir("wsu-peer");
    certs_ = new peers::TestCertificates(peers::makeTestCertificates(dir_->path()));
    peer_ = new testing::CastPlatformPeer(dir_->path());
  }
  static void TearDownTestSuite() {
    delete peer_;
    delete certs_;
    delete dir_;
  }

  void SetUp() override {
    saved_net_ = base::GetNetSettings();
    base::NetSettings net = saved_net_;
    net.tls_ca_file = certs_->caCertPath;
    base::SetNetSettings(net);
    ASSERT_TRUE(peer_->Control("reset"));
    log::SetLogDir(logs_.path().c_str());
    log::SetLogLevel(7);
    looper_ = base::CreateLooper();
    ws_ = std::make_unique<WebsocketUtil>(looper_);
  }
  void TearDown() override {
    ws_.reset();
    looper_->Join();
    log::CloseLog();
    base::SetNetSettings(saved_net_);
  }

  std::string Url() const {
    return "wss://127.0.0.1:" + std::to_string(peer_->port()) +
           "/websocket/connection?app_id=1400&app_uid=u1&app_sign=s1&role=0&os=macOS&device=d"
           "&version=2.2.0.6&insid=3&version_id=1&dkw_version=1&corpid=c";
  }
  // Connects and waits until the socket is open.
  void Open() {
    auto opened = std::make_shared<Handoff<bool>>();
    ws_->OnConnect([opened] { opened->Set(true); });
    ws_->Connect(Url(), 0);
    bool ok = false;
    ASSERT_TRUE(opened->Get(ok));
    ASSERT_EQ(ws_->GetState(), 5);
  }
  // Runs every task the looper holds now (the channel's results are posted there).
  void Drain() {
    Handoff<bool> done;
    looper_->PostRunnable([&done] { done.Set(true); }, base::kDefaultTaskGroup);
    bool ok = false;
    ASSERT_TRUE(done.Get(ok));
  }
  bool WaitCount(WsuResults& r, size_t n) {
    return WsuWaitUntil([&] { return r.Count() >= n; });
  }
  void Send(int cmd, WsuResults& r, int id) {
    ws_->Send(std::make_shared<WsuRequest>(cmd), std::make_shared<WsuAnswer>(), r.Callback(id));
  }
  std::string Logs() { return testing::ReadLogs(logs_.path()); }
  size_t LogCount(const std::string& needle) {
    std::string all = Logs();
    size_t n = 0;
    for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
      ++n;
    return n;
  }

  static peers::TempDir* dir_;
  static peers::TestCertificates* certs_;
  static testing::CastPlatformPeer* peer_;
  ManualClock clock_;
  ScopedClock scoped_clock_{&clock_};
  peers::TempDir logs_{"wsu-logs"};
  base::NetSettings saved_net_;
  std::shared_ptr<base::Looper> looper_;
  std::unique_ptr<WebsocketUtil> ws_;
};

peers::TempDir* WebsocketUtilTest::dir_ = nullptr;
peers::TestCertificates* WebsocketUtilTest::certs_ = nullptr;
testing::CastPlatformPeer* WebsocketUtilTest::peer_ = nullptr;

TEST_F(WebsocketUtilTest, AnswersCompleteTheirRequestWithWhatTheServerSaid) {
  struct Case {
    const char* script;  // the peer's way of answering command 41, empty for a plain answer
    int code;
    bool reply;
  };
  const Case cases[] = {
      {"", 0, true},
      {"ret 1001", 1001, false},
      {"noret", kWsInvalidPackage, false},
      {"badfield", kWsInvalidPackage, false},
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    if (*c.script) {
      ASSERT_TRUE(peer_->Control(std::string("wsonce 41 ") + c.script));
    }
    WsuResults r;
    Send(41, r, 1);
    ASSERT_TRUE(WaitCount(r, 1));
    WsuResult got = r.All()[0].second;
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.reply != nullptr, c.reply);
    if (got.reply) {
      EXPECT_EQ(got.reply->cmd(), 42);
      EXPECT_EQ(got.reply->ret(), 0);
    }
  }
  EXPECT_EQ(ws_->PendingCount(), 0u);
}

TEST_F(WebsocketUtilTest, AnAnswerIsTakenOnceAndASecondFrameOfItsSeqFindsNothing) {
  Open();
  while (ws_->TakeSeq() < 6) {
  }
  WsuResults r;
  Send(41, r, 7);
  ASSERT_TRUE(WaitCount(r, 1));
  // The same answer again, then a fresh request: frames are handled in order, so once the
  // fresh one is answered the repeated seq 7 has been seen and ignored.
  ASSERT_TRUE(peer_->Control("wspush {\"cmd\":42,\"seq\":7,\"ret\":0}"));
  Send(41, r, 8);
  ASSERT_TRUE(WaitCount(r, 2));
  Drain();
  auto all = r.All();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].first, 7);
  EXPECT_EQ(all[1].first, 8);
  EXPECT_EQ(all[0].second.code, 0);
}

TEST_F(WebsocketUtilTest, ARequestWithoutAnswerTimesOutBetween3000And3500Ms) {
  Open();
  ASSERT_TRUE(peer_->Control("wsonce 41 silent"));
  WsuResults r;
  Send(41, r, 1);
  ASSERT_TRUE(peer_->WaitFor("\"cmd\":41"));
  clock_.Advance(2999);
  Drain();
  EXPECT_EQ(r.Count(), 0u);
  EXPECT_EQ(ws_->PendingCount(), 1u);
  clock_.Advance(501);
  ASSERT_TRUE(WaitCount(r, 1));
  EXPECT_EQ(r.All()[0].second.code, kWsTimeout);
  EXPECT_EQ(r.All()[0].second.reply, nullptr);
  EXPECT_EQ(ws_->PendingCount(), 0u);
  EXPECT_GE(LogCount("websocket msg timeout seq:1"), 1u);
}

TEST_F(WebsocketUtilTest, FramesThatAnswerNothingLeaveTheRequestWaiting) {
  // A wrong seq, a push of a registered command carrying the request's seq, and malformed
  // frames: none of them completes the request, which then times out.
  std::atomic<int> pushes{0};
  ws_->OnPush(258, std::make_shared<WsuPush>(),
              [&](std::shared_ptr<message::WssMessage>) { ++pushes; });
  Open();
  for (const char* script : {"wrongseq", "pushseq 258", "malformed"}) {
    SCOPED_TRACE(script);
    ASSERT_TRUE(peer_->Control(std::string("wsonce 41 ") + script));
    WsuResults r;
    Send(41, r, 1);
    // A second request answered normally shows the first one's frames were handled.
    WsuResults probe;
    Send(43, probe, 2);
    ASSERT_TRUE(WaitCount(probe, 1));
    Drain();
    EXPECT_EQ(r.Count(), 0u);
    EXPECT_EQ(ws_->PendingCount(), 1u);
    clock_.Advance(3500);
    ASSERT_TRUE(WaitCount(r, 1));
    EXPECT_EQ(r.All()[0].second.code, kWsTimeout);
  }
  // The push carrying the pending seq went to its handler's prototype only, and without its
  // "data" it did not parse, so it was not delivered either.
  EXPECT_EQ(pushes.load(), 0);
  EXPECT_GE(LogCount("receiver invalid websocket package: "), 2u);
}

TEST_F(WebsocketUtilTest, PushesReachTheirHandlerOnlyWhenTheyParse) {
  std::vector<std::string> seen;
  std::mutex m;
  ws_->OnPush(258, std::make_shared<WsuPush>(), [&](std::shared_ptr<message::WssMessage> p) {
    auto push = std::dynamic_pointer_cast<WsuPush>(p);
    std::lock_guard<std::mutex> g(m);
    seen.push_back(push ? push->data()->who() : "?");
  });
  Open();
  ASSERT_TRUE(peer_->Control("wspush {\"cmd\":258,\"seq\":3,\"data\":{}}"));
  ASSERT_TRUE(peer_->Control("wspush {\"cmd\":258,\"seq\":4,\"data\":{\"who\":\"ann\"}}"));
  ASSERT_TRUE(peer_->Control("wspush {\"cmd\":999,\"seq\":5}"));
  WsuResults probe;
  Send(43, probe, 1);
  ASSERT_TRUE(WaitCount(probe, 1));
  std::lock_guard<std::mutex> g(m);
  EXPECT_EQ(seen, std::vector<std::string>{"ann"});
  EXPECT_EQ(LogCount("parse websocket push package failed:"), 1u);
}

TEST_F(WebsocketUtilTest, AHandlerMayCloseTheChannelFromInsideItsPush) {
  auto handled = std::make_shared<Handoff<bool>>();
  ws_->OnPush(258, std::make_shared<WsuPush>(),
              [this, handled](std::shared_ptr<message::WssMessage>) {
                ws_->Close();
                handled->Set(true);
              });
  Open();
  ASSERT_TRUE(peer_->Control("wspush {\"cmd\":258,\"seq\":4,\"data\":{\"who\":\"ann\"}}"));
  bool ok = false;
  ASSERT_TRUE(handled->Get(ok));
  EXPECT_EQ(ws_->GetState(), 0);
  // The socket was closed with 1000 once its callback had returned.
  ASSERT_TRUE(peer_->WaitFor("WSCLOSED 1000"));
  Open();
  EXPECT_EQ(ws_->GetState(), 5);
}

TEST_F(WebsocketUtilTest, SendingWithoutAnOpenSocketFailsAtOnce) {
  WsuResults r;
  Send(41, r, 1);  // before Connect
  ASSERT_EQ(r.Count(), 1u);
  EXPECT_EQ(r.All()[0].second.code, kWsNotReady);
  Open();
  ws_->Close();
  Send(41, r, 2);  // after Close
  ASSERT_EQ(r.Count(), 2u);
  EXPECT_EQ(r.All()[1].second.code, kWsNotReady);
  EXPECT_EQ(ws_->GetState(), 0);
  EXPECT_EQ(LogCount("send to websocket server failed: socket not ready"), 2u);
}

TEST_F(WebsocketUtilTest, CloseFailsThePendingRequestsOnceAndRunsNoCloseCallback) {
  std::atomic<int> closes{0};
  ws_->OnClose([&](int, const std::string&) { ++closes; });
  Open();
  ASSERT_TRUE(peer_->Control("wsonce 41 silent"));
  ASSERT_TRUE(peer_->Control("wsonce 43 silent"));
  WsuResults r;
  Send(41, r, 1);
  Send(43, r, 2);
  ws_->Close();
  ws_->Close();
  ASSERT_TRUE(WaitCount(r, 2));
  Drain();
  clock_.Advance(5000);
  Drain();
  auto all = r.All();
  ASSERT_EQ(all.size(), 2u);
  for (const auto& [id, res] : all)
    EXPECT_EQ(res.code, kWsTimeout) << id;
  EXPECT_EQ(closes.load(), 0);
}

TEST_F(WebsocketUtilTest, ThePeersCloseAndAFailedConnectReachTheirCallbacks) {
  auto closed = std::make_shared<Handoff<int>>();
  ws_->OnClose([closed](int code, const std::string&) { closed->Set(code); });
  Open();
  ASSERT_TRUE(peer_->Control("wsclose 4002"));
  int code = 0;
  ASSERT_TRUE(closed->Get(code));
  EXPECT_EQ(code, 4002);

  auto failed = std::make_shared<Handoff<int>>();
  ws_->OnError([failed](int c) { failed->Set(c); });
  // The peer refuses a query without its keys with HTTP 400.
  ws_->Connect("wss://127.0.0.1:" + std::to_string(peer_->port()) + "/websocket/connection", 0);
  int err = 0;
  ASSERT_TRUE(failed->Get(err));
  EXPECT_NE(err, 0);
}

TEST_F(WebsocketUtilTest, HeartbeatsAndTheirAnswersAreLoggedOneInThirtyTwo) {
  Open();
  WsuResults r;
  for (int i = 0; i < 40; ++i)
    Send(message::kCmdHeartBeat, r, i);
  ASSERT_TRUE(WaitCount(r, 40));
  EXPECT_EQ(LogCount("send to websocket:{\"cmd\":3,"), 2u);
  EXPECT_EQ(LogCount("websocket on Recv{\"cmd\":4,"), 2u);
  std::string logs = Logs();
  EXPECT_NE(logs.find("send to websocket:{\"cmd\":3,\"seq\":1}"), std::string::npos);
  EXPECT_NE(logs.find("send to websocket:{\"cmd\":3,\"seq\":33}"), std::string::npos);
  // Other commands are logged every time.
  Send(41, r, 100);
  Send(41, r, 101);
  ASSERT_TRUE(WaitCount(r, 42));
  EXPECT_EQ(LogCount("send to websocket:{\"cmd\":41,"), 2u);
}

}  // namespace
}  // namespace lumora::platform
