#include "base/net/websocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "base/log/logger.h"
#include "base/net/net_settings.h"
#include "base/net/net_test_support.h"
#include "base/threading/clock.h"
#include "base/threading/looper.h"
#include "peers/harness/temp_dir.h"
#include "peers/testca/test_ca.h"

namespace lumora::base {
namespace {

using testing::EventLog;
using namespace std::chrono_literals;

class WsRecorder : public WebSocketObserver {
 public:
  void OnConnect(WebSocket*) override { log.Add("connect"); }
  void OnError(WebSocket*, WebSocketErrorCode code) override {
    log.Add("error:" + std::to_string(code));
  }
  void OnRecv(WebSocket*, WebSocketMessageType type, const unsigned char*, size_t) override {
    log.Add("recv:" + std::to_string(type));
  }
  void OnRecvText(WebSocket*, const unsigned char* data, size_t len) override {
    log.Add("text:" + std::string(reinterpret_cast<const char*>(data), len));
  }
  void OnRecvBinary(WebSocket*, const unsigned char* data, size_t len) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      binaries.emplace_back(reinterpret_cast<const char*>(data), len);
    }
    log.Add("binary:" + std::to_string(len));
  }
  void OnPong(WebSocket*, const unsigned char* data, size_t len) override {
    log.Add("pong:" + std::string(reinterpret_cast<const char*>(data), len));
  }
  void OnClose(WebSocket*, int32_t code, const char* reason) override {
    log.Add("close:" + std::to_string(code) + ":" + reason);
  }

  // Events other than the per-message OnRecv lines.
  std::vector<std::string> Main() {
    std::vector<std::string> out;
    for (auto& e : log.Events()) {
      if (e.rfind("recv:", 0) != 0) {
        out.push_back(e);
      }
    }
    return out;
  }

  EventLog log;
  std::mutex mutex;
  std::vector<std::string> binaries;
};

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

class WebSocketTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new peers::TempDir("ws-test");
    certs_ = new peers::TestCertificates(peers::makeTestCertificates(dir_->path()));
  }
  static void TearDownTestSuite() {
    delete certs_;
    delete dir_;
  }
  void SetUp() override {
    lumora::log::SetLogPrintf(false);  // keep test output readable
    saved_ = GetNetSettings();
    NetSettings s = saved_;
    s.tls_ca_file = certs_->caCertPath;
    SetNetSettings(s);
    looper_ = CreateLooper();
    ws_peer_ = testing::StartNetPeer("ws_server.py");
  }
  void TearDown() override {
    looper_->Join();
    SetNetSettings(saved_);
  }

  std::string Url(const std::string& path, peers::PeerProcess* peer = nullptr, bool tls = false) {
    peer = peer != nullptr ? peer : ws_peer_.get();
    return std::string(tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(peer->port()) + path;
  }

  std::shared_ptr<WebSocket> Open(WsRecorder& rec, const std::string& url) {
    auto ws = CreateWebSocket(&rec, looper_);
    ws->SetUrl(url.c_str());
    ws->Connect();
    return ws;
  }

  static peers::TempDir* dir_;
  static peers::TestCertificates* certs_;
  std::shared_ptr<Looper> looper_;
  std::unique_ptr<peers::PeerProcess> ws_peer_;
  NetSettings saved_;
};

peers::TempDir* WebSocketTest::dir_ = nullptr;
peers::TestCertificates* WebSocketTest::certs_ = nullptr;

TEST_F(WebSocketTest, EchoesEveryLengthFormOverWsAndWssWithMaskedFrames) {
  auto wss_peer = testing::StartNetPeer("ws_server.py", dir_->path());
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    peers::PeerProcess* peer = tls ? wss_peer.get() : ws_peer_.get();
    WsRecorder rec;
    auto ws = Open(rec, Url("/echo", peer, tls));
    ASSERT_TRUE(rec.log.WaitFor("connect"));
    EXPECT_EQ(ws->GetWebSocketState(), 5);
    const size_t sizes[] = {0, 125, 126, 65535, 65536, 70000};
    for (size_t n : sizes) {
      std::string payload(n, '\0');
      for (size_t i = 0; i < n; ++i) {
        payload[i] = static_cast<char>(i % 253);
      }
      ASSERT_EQ(ws->SendBinary(reinterpret_cast<const unsigned char*>(payload.data()), n), 0);
      ASSERT_TRUE(rec.log.WaitFor("binary:" + std::to_string(n))) << n;
      std::lock_guard<std::mutex> lock(rec.mutex);
      EXPECT_EQ(rec.binaries.back(), payload) << n;
    }
    ASSERT_EQ(ws->SendText(reinterpret_cast<const unsigned char*>("hello"), 5), 0);
    ASSERT_TRUE(rec.log.WaitFor("text:hello"));
    ASSERT_TRUE(rec.log.WaitFor("recv:0"));  // OnRecv follows OnRecvText
    EXPECT_EQ(rec.log.Count("recv:0"), 1u);
    ASSERT_EQ(ws->Ping(), 0);
    ASSERT_TRUE(rec.log.WaitFor("pong:ping"));

    // Close sends 0x03E8 and the peer's answering close frame ends the socket.
    ws->Close(1000, nullptr);
    // Closing until the peer's answer is handled, which a slow caller can miss.
    const int closing = ws->GetWebSocketState();
    EXPECT_TRUE(closing == 1 || (closing == 0 && rec.log.WaitFor("close:1000:"))) << closing;
    ASSERT_TRUE(rec.log.WaitFor("close:1000:"));
    EXPECT_TRUE(peer->waitForOutput("CLIENT-CLOSE 03e8", 5s));
    ASSERT_TRUE(testing::RunLooperFor(looper_, 50));
    EXPECT_EQ(rec.log.Count("close:1000:"), 1u);
    EXPECT_EQ(rec.log.Count("close:1006:tcp disconnect"), 0u);
    EXPECT_EQ(ws->GetWebSocketState(), 0);
    for (const auto& line : peer->output()) {
      EXPECT_NE(line, "UNMASKED");
      if (line.rfind("FRAME ", 0) == 0) {
        EXPECT_EQ(line.substr(line.size() - 2), " 1") << line;
      }
    }
  }
}

TEST_F(WebSocketTest, UpgradeRequestHead) {
  WsRecorder rec;
  const std::string url = Url("/echo");
  auto ws = Open(rec, url);
  ASSERT_TRUE(rec.log.WaitFor("connect"));
  ASSERT_TRUE(ws_peer_->waitForOutput("HEAD ", 5s));  // the peer's line may lag
  std::string head;
  for (const auto& line : ws_peer_->output()) {
    if (line.rfind("HEAD ", 0) == 0) {
      head = Unhex(line.substr(5));
    }
  }
  const std::string authority = "127.0.0.1:" + std::to_string(ws_peer_->port());
  const std::string before = "GET /echo HTTP/1.1\r\nHost:" + authority +
                             "\r\nUpgrade:websocket\r\nConnection:upgrade\r\n"
                             "Sec-WebSocket-Version:13\r\nSec-WebSocket-Key:";
  ASSERT_EQ(head.size(), before.size() + 24 + 4) << head;
  EXPECT_EQ(head.substr(0, before.size()), before);
  const std::string key = head.substr(before.size(), 24);
  EXPECT_EQ(
      key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", 0),
      22u)
      << key;  // 16 bytes in Base64: 22 characters and "=="
  EXPECT_EQ(key.substr(22), "==");
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
}

TEST_F(WebSocketTest, ServerFramesSplitJoinedAndEarly) {
  struct Case {
    const char* path;
    std::vector<std::string> events;  // after "connect"
  } cases[] = {
      {"/split", {"text:split-frame-payload", "text:one", "text:two"}},
      {"/with-upgrade", {"text:early"}},
      {"/caps", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    WsRecorder rec;
    auto ws = Open(rec, Url(c.path));
    ASSERT_TRUE(rec.log.WaitFor("connect"));
    if (!c.events.empty()) {
      ASSERT_TRUE(rec.log.WaitFor(c.events.back()));
    }
    std::vector<std::string> expected = {"connect"};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(rec.Main(), expected);
    ws->DetachObserver();
    ws->Close(1000, nullptr);
  }
}

TEST_F(WebSocketTest, ServerPingsAreAnsweredWithTheirPayload) {
  WsRecorder rec;
  auto ws = Open(rec, Url("/ping"));
  ASSERT_TRUE(rec.log.WaitFor("connect"));
  EXPECT_TRUE(ws_peer_->waitForOutput("PONG 782d70696e67", 5s));  // "x-ping"
  bool empty_pong = false;
  for (int i = 0; i < 250 && !empty_pong; ++i) {
    for (const auto& line : ws_peer_->output()) {
      empty_pong = empty_pong || line == "PONG ";
    }
    if (!empty_pong) {
      std::this_thread::sleep_for(20ms);
    }
  }
  EXPECT_TRUE(empty_pong);
}

TEST_F(WebSocketTest, RefusedUpgradesAndEarlyCloses) {
  int closed_port = 0;
  close(testing::ListenLoopback(1, &closed_port));
  struct Case {
    std::string url;
    const char* event;
  } cases[] = {
      {Url("/bad-status"), "error:7002"},
      {Url("/bad-accept"), "error:7002"},
      {Url("/bad-upgrade"), "error:7002"},
      {"ws://127.0.0.1:" + std::to_string(closed_port) + "/", "error:7003"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    WsRecorder rec;
    auto ws = Open(rec, c.url);
    ASSERT_NE(rec.log.WaitForPrefix("error:"), "");
    ASSERT_TRUE(testing::RunLooperFor(looper_, 50));
    EXPECT_EQ(rec.Main(), std::vector<std::string>{c.event});
    EXPECT_EQ(ws->GetWebSocketState(), 0);
  }
}

TEST_F(WebSocketTest, EndedByThePeer) {
  struct Case {
    const char* path;
    const char* event;
  } cases[] = {
      {"/continuation", "close:1002:protocol error"},  // no message to continue
      {"/close/4000", "close:4000:bye"},
      {"/close/empty", "close:1005:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    WsRecorder rec;
    auto ws = Open(rec, Url(c.path));
    ASSERT_NE(rec.log.WaitForPrefix("close:"), "");
    ASSERT_TRUE(testing::RunLooperFor(looper_, 50));
    EXPECT_EQ(rec.Main(), (std::vector<std::string>{"connect", c.event}));
    EXPECT_EQ(ws->GetWebSocketState(), 0);
  }
}

TEST_F(WebSocketTest, MissingPongsEndTheSocketWith1016) {
  ManualClock clock;  // the ping period runs on it
  ScopedClock installed(&clock);
  NetSettings s = GetNetSettings();
  s.ws_ping_interval_ms = 40;
  SetNetSettings(s);
  WsRecorder rec;
  auto ws = Open(rec, Url("/nopong"));
  ASSERT_TRUE(rec.log.WaitFor("connect"));
  const auto count_pings = [&] {
    size_t n = 0;
    for (const auto& line : ws_peer_->output()) {
      n += line.rfind("FRAME 9 ", 0) == 0 ? 1 : 0;
    }
    return n;
  };
  clock.Advance(4 * 40);
  // The echo of a text sent after the pings comes once the peer has read them all.
  ASSERT_EQ(ws->SendText(reinterpret_cast<const unsigned char*>("after"), 5), 0);
  ASSERT_TRUE(rec.log.WaitFor("text:after"));
  EXPECT_EQ(count_pings(), 4u);  // four unanswered pings...
  EXPECT_EQ(rec.Main(), (std::vector<std::string>{"connect", "text:after"}));
  clock.Advance(39);
  ASSERT_TRUE(testing::RunQueued(looper_));
  EXPECT_EQ(rec.log.Count("close:1016:ping not be response by server"), 0u);
  clock.Advance(1);  // ...and the fifth period ends it
  ASSERT_TRUE(rec.log.WaitFor("close:1016:ping not be response by server"));
  EXPECT_EQ(count_pings(), 4u);
}

TEST_F(WebSocketTest, AMessagePastTheLimitEndsTheSocketWith1009) {
  NetSettings s = GetNetSettings();
  s.ws_max_message = 100;
  SetNetSettings(s);
  WsRecorder rec;
  auto ws = Open(rec, Url("/echo"));
  ASSERT_TRUE(rec.log.WaitFor("connect"));
  const std::string at_limit(100, 'a');
  ASSERT_EQ(ws->SendText(reinterpret_cast<const unsigned char*>(at_limit.data()), 100), 0);
  ASSERT_TRUE(rec.log.WaitFor("text:" + at_limit));
  const std::string past(101, 'b');  // the peer echoes it back in one frame
  ASSERT_EQ(ws->SendText(reinterpret_cast<const unsigned char*>(past.data()), 101), 0);
  ASSERT_TRUE(rec.log.WaitFor("close:1009:message too big"));
  EXPECT_EQ(rec.log.Count("text:" + past), 0u);
  EXPECT_TRUE(ws_peer_->waitForOutput("CLIENT-CLOSE 03f1", 5s));
}

TEST_F(WebSocketTest, CloseWithoutAnAnswerEndsAfterTheWait) {
  ManualClock clock;  // the close wait runs on it
  ScopedClock installed(&clock);
  NetSettings s = GetNetSettings();
  s.ws_close_wait_ms = 100;
  SetNetSettings(s);
  WsRecorder rec;
  auto ws = Open(rec, Url("/hold"));
  ASSERT_TRUE(rec.log.WaitFor("connect"));
  ws->Close(4001, "going away");
  ASSERT_TRUE(
      ws_peer_->waitForOutput("CLIENT-CLOSE 0fa1" + std::string("676f696e672061776179"), 5s));
  clock.Advance(99);
  ASSERT_TRUE(testing::RunQueued(looper_));
  EXPECT_EQ(rec.Main(), std::vector<std::string>{"connect"});
  clock.Advance(1);
  ASSERT_TRUE(rec.log.WaitFor("close:1006:tcp disconnect"));
  EXPECT_EQ(rec.Main(), (std::vector<std::string>{"connect", "close:1006:tcp disconnect"}));
}

TEST_F(WebSocketTest, SendResultsAndPorts) {
  WsRecorder rec;
  auto ws = CreateWebSocket(&rec, looper_);
  EXPECT_EQ(ws->SendText(reinterpret_cast<const unsigned char*>("x"), 1), 7103);
  // SetTcpPort after SetUrl decides the port.
  ws->SetUrl("ws://127.0.0.1/echo");
  ws->SetTcpPort(ws_peer_->port());
  ws->Connect();
  ASSERT_TRUE(rec.log.WaitFor("connect"));
  EXPECT_EQ(ws->Send(static_cast<WebSocketMessageType>(5),
                     reinterpret_cast<const unsigned char*>("x"), 1),
            7102);
  EXPECT_EQ(ws->SendText(reinterpret_cast<const unsigned char*>("x"), 1), 0);
  ASSERT_TRUE(rec.log.WaitFor("text:x"));
  ws->DetachObserver();
  ws->Close(1000, nullptr);
}

// Sockets created, connected and destroyed at every stage of their life, on
// several loopers at once: a destructor that waits on a lock the looper holds
// while it calls into the socket would hang here.
TEST_F(WebSocketTest, ManyConnectCloseCyclesOnSeveralLoopersEnd) {
  auto wss_peer = testing::StartNetPeer("ws_server.py", dir_->path());
  // Connect time-outs are not what this is about: a loaded machine may take long.
  NetSettings s = GetNetSettings();
  s.tcp_connect_timeout_ms = 60000;
  SetNetSettings(s);
  {
    // The process's first TLS client context loads the trust store, which is slow under the
    // sanitizers: it is loaded before the cycles' waits start.
    WsRecorder rec;
    auto ws = Open(rec, Url("/echo", wss_peer.get(), true));
    ASSERT_TRUE(rec.log.WaitFor("connect", 60s));
  }
  constexpr int kLoopers = 4;
  constexpr int kCycles = 24;
  enum Stage { kWhileConnecting, kWhileEchoing, kWhileClosing, kAfterClose, kStages };
  std::atomic<int> finished{0};
  std::mutex done_mutex;
  std::vector<std::string> failures;  // under done_mutex
  std::condition_variable done_cv;
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<Looper>> loopers;
  for (int l = 0; l < kLoopers; ++l) {
    loopers.push_back(l == 0 ? looper_ : CreateLooper());
  }
  for (int l = 0; l < kLoopers; ++l) {
    threads.emplace_back([&, l] {
      for (int i = 0; i < kCycles; ++i) {
        const bool tls = (i / kStages) % 2 == 1;
        const Stage stage = static_cast<Stage>((i + l) % kStages);
        WsRecorder rec;
        auto ws = CreateWebSocket(&rec, loopers[l]);
        ws->SetUrl(Url("/echo", tls ? wss_peer.get() : ws_peer_.get(), tls).c_str());
        ws->Connect();
        bool ok = true;
        if (stage != kWhileConnecting) {
          ok = rec.log.WaitFor("connect") &&
               ws->SendText(reinterpret_cast<const unsigned char*>("x"), 1) == 0;
        }
        if (ok && (stage == kWhileClosing || stage == kAfterClose)) {
          ok = rec.log.WaitFor("text:x");
          ws->Close(1000, nullptr);
        }
        if (ok && stage == kAfterClose) {
          ok = rec.log.WaitFor("close:1000:");
        }
        if (!ok) {
          std::lock_guard<std::mutex> lock(done_mutex);
          failures.push_back("looper " + std::to_string(l) + " cycle " + std::to_string(i) +
                             (tls ? " wss" : " ws") + " stage " + std::to_string(stage) + ": " +
                             ::testing::PrintToString(rec.log.Events()));
        }
        ws.reset();  // the socket goes while its looper may be inside it
      }
      {
        std::lock_guard<std::mutex> lock(done_mutex);
        ++finished;
      }
      done_cv.notify_all();
    });
  }
  bool all_done;
  {
    std::unique_lock<std::mutex> lock(done_mutex);
    all_done = done_cv.wait_for(lock, 60s, [&] { return finished == kLoopers; });
  }
  if (!all_done) {
    // A hung destructor cannot be joined: end the run with its stacks in a core.
    ADD_FAILURE() << "a socket's destruction hung";
    std::abort();
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(failures, std::vector<std::string>{});
  for (int l = 1; l < kLoopers; ++l) {
    loopers[l]->Join();
  }
}

}  // namespace
}  // namespace lumora::base
