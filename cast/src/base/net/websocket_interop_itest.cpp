// The platform's WebSocket client against a server built on Python's
// websockets package, which no one here wrote: masked frames, fragmented
// messages, close reasons, and the close codes the client answers a faulty
// server with.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/log/logger.h"
#include "base/net/net_test_support.h"
#include "base/net/websocket.h"
#include "base/threading/looper.h"
#include "peers/harness/peer_process.h"
#include "suite_test_path.h"

namespace lumora::base {
namespace {

using namespace std::chrono_literals;

std::string WsInteropHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

class WsInteropRecorder : public WebSocketObserver {
 public:
  void OnConnect(WebSocket*) override { log.Add("connect"); }
  void OnError(WebSocket*, WebSocketErrorCode code) override {
    log.Add("error:" + std::to_string(code));
  }
  void OnRecvText(WebSocket*, const unsigned char* data, size_t len) override {
    log.Add("text:" + std::string(reinterpret_cast<const char*>(data), len));
  }
  void OnRecvBinary(WebSocket*, const unsigned char* data, size_t len) override {
    log.Add("binary:" + WsInteropHex(std::string(reinterpret_cast<const char*>(data), len)));
  }
  void OnPong(WebSocket*, const unsigned char* data, size_t len) override {
    log.Add("pong:" + std::string(reinterpret_cast<const char*>(data), len));
  }
  void OnClose(WebSocket*, int32_t code, const char* reason) override {
    log.Add("close:" + std::to_string(code) + ":" + reason);
  }

  testing::EventLog log;
};

class WebSocketInteropTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peers::PeerProcess::Options options;
    options.argv = {"/usr/bin/python3",
                    std::string(SUITE_SOURCE_DIR) + "/peers/dkw_clients/ws_peer.py"};
    server_ = peers::PeerProcess::start(options).release();
    for (const auto& line : server_->output()) {
      if (line.rfind("PORT6 ", 0) == 0) {
        port6_ = std::stoi(line.substr(6));
      }
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    lumora::log::SetLogPrintf(false);
    looper_ = CreateLooper();
  }
  void TearDown() override { looper_->Join(); }

  static std::string Url(const std::string& path) {
    return "ws://127.0.0.1:" + std::to_string(server_->port()) + path;
  }

  std::shared_ptr<WebSocket> Open(WsInteropRecorder& rec, const std::string& url) {
    auto ws = CreateWebSocket(&rec, looper_);
    ws->SetUrl(url.c_str());
    ws->Connect();
    return ws;
  }

  static void Send(WebSocket& ws, const std::string& text) {
    ASSERT_EQ(ws.SendText(reinterpret_cast<const unsigned char*>(text.data()), text.size()), 0);
  }

  static peers::PeerProcess* server_;
  static int port6_;
  std::shared_ptr<Looper> looper_;
};

peers::PeerProcess* WebSocketInteropTest::server_ = nullptr;
int WebSocketInteropTest::port6_ = 0;

TEST_F(WebSocketInteropTest, EchoOverEveryHostFormEndedByACloseWithItsReason) {
  const std::string port = std::to_string(server_->port());
  std::vector<std::string> urls = {Url("/echo?via=ip4"),
                                   "ws://localhost:" + port + "/echo?via=name#frag"};
  if (port6_ != 0) {
    urls.push_back("ws://[::1]:" + std::to_string(port6_) + "/echo?via=ip6");
  }
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    const std::string target = url.substr(url.find("/echo"), url.find('#') - url.find("/echo"));
    WsInteropRecorder rec;
    auto ws = Open(rec, url);
    ASSERT_TRUE(rec.log.WaitFor("connect"));
    // The package refuses unmasked client frames and invalid UTF-8: an echo
    // shows that every frame was as RFC 6455 wants it.
    Send(*ws, "h\xC3\xA9llo");
    ASSERT_TRUE(rec.log.WaitFor("text:h\xC3\xA9llo"));
    const std::string big(70000, 'b');
    ASSERT_EQ(ws->SendBinary(reinterpret_cast<const unsigned char*>(big.data()), big.size()), 0);
    ASSERT_TRUE(rec.log.WaitFor("binary:" + WsInteropHex(big)));
    ASSERT_EQ(ws->Ping(), 0);
    ASSERT_TRUE(rec.log.WaitFor("pong:ping"));
    ws->Close(1000, "bye now");
    // The package answers with the same code and reason.
    ASSERT_TRUE(rec.log.WaitFor("close:1000:bye now"));
    EXPECT_EQ(ws->GetWebSocketState(), 0);
    EXPECT_TRUE(server_->waitForOutput("CLIENT-CLOSE " + target + " 1000 bye now", 5s));
    // The origin form, not the whole URL, and no fragment.
    EXPECT_TRUE(server_->waitForOutput("PATH " + target, 5s));
  }
  for (const auto& line : server_->output()) {
    EXPECT_EQ(line.find("ws://"), std::string::npos) << line;
  }
  if (port6_ == 0) {
    GTEST_SKIP() << "no IPv6 loopback here: [::1] not tried";
  }
}

TEST_F(WebSocketInteropTest, FragmentedMessagesArriveWhole) {
  WsInteropRecorder rec;
  auto ws = Open(rec, Url("/fragments"));
  ASSERT_TRUE(rec.log.WaitFor("text:done"));
  std::vector<std::string> got;
  for (const auto& e : rec.log.Events()) {
    got.push_back(e);
  }
  // The ping between two fragments is answered; its pong is the server's to see.
  EXPECT_EQ(got, (std::vector<std::string>{"connect", "text:fragmented text", "binary:00010203",
                                           "text:w\xC3\xB6", "binary:61626364", "text:done"}));
  ws->Close(1000, nullptr);
  ASSERT_TRUE(rec.log.WaitForPrefix("close:") != "");
}

TEST_F(WebSocketInteropTest, CloseReasonsOfAnyLengthAreKept) {
  for (int n : {0, 1, 2, 3, 60, 123}) {
    SCOPED_TRACE(n);
    WsInteropRecorder rec;
    auto ws = Open(rec, Url("/close/" + std::to_string(n)));
    ASSERT_TRUE(rec.log.WaitFor("close:4000:" + std::string(n, 'r')));
    EXPECT_EQ(ws->GetWebSocketState(), 0);
  }
}

TEST_F(WebSocketInteropTest, ProtocolViolationsAreAnsweredWithTheirCloseCode) {
  struct Case {
    const char* fault;
    int code;
  } cases[] = {
      {"masked", 1002},
      {"rsv1", 1002},
      {"rsv3", 1002},
      {"opcode3", 1002},
      {"opcode11", 1002},
      {"badutf8", 1007},
      {"surrogate", 1007},
      {"overlong", 1007},
      {"badutf8-fragmented", 1007},
      {"bigping", 1002},
      {"fragmented-ping", 1002},
      {"orphan-continuation", 1002},
      {"interleaved-data", 1002},
      {"close-one-byte", 1002},
      {"close-code-999", 1002},
      {"close-bad-reason", 1007},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    WsInteropRecorder rec;
    const std::string target = std::string("/raw/") + c.fault;
    auto ws = Open(rec, Url(target));
    const std::string closed = rec.log.WaitForPrefix("close:");
    ASSERT_EQ(closed.substr(0, 11), "close:" + std::to_string(c.code) + ":");
    EXPECT_EQ(ws->GetWebSocketState(), 0);
    // Nothing of the faulty frame reached the observer.
    for (const auto& e : rec.log.Events()) {
      EXPECT_TRUE(e == "connect" || e == closed) << e;
    }
    // The server got a close frame with the code before the connection went
    // (1006 would mean it was dropped without one).
    EXPECT_TRUE(
        server_->waitForOutput("CLIENT-CLOSE " + target + " " + std::to_string(c.code) + " ", 5s));
  }
}

}  // namespace
}  // namespace lumora::base
