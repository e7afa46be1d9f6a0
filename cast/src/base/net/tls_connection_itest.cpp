#include "base/net/tls_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/log/logger.h"
#include "base/net/net_data.h"
#include "base/net/net_settings.h"
#include "base/net/net_test_support.h"
#include "base/threading/looper.h"
#include "peers/harness/temp_dir.h"
#include "peers/testca/test_ca.h"

namespace lumora::base {
namespace {

using testing::EchoServer;
using testing::EventLog;
using namespace std::chrono_literals;

class TlsRecorder : public TlsConnectionObserver {
 public:
  explicit TlsRecorder(bool handshake) : handshake_(handshake) {}
  TlsConnection* conn = nullptr;
  std::atomic<bool> send_during_handshake{true};

  void OnConnect(NetConnection*) override {
    log.Add("connect");
    if (handshake_) {
      log.Add(conn->HandShake() ? "handshake-started" : "handshake-refused");
      send_during_handshake = conn->Send("early");
      log.Add(conn->HandShake() ? "second-handshake-started" : "second-handshake-refused");
    }
  }
  void OnTlsHandShake(NetConnection*) override { log.Add("tls"); }
  void OnSend(NetConnection*) override { ++sends; }
  void OnRecv(NetConnection*, const unsigned char* data, size_t len) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      received.append(reinterpret_cast<const char*>(data), len);
      chunks.push_back(len);
    }
    log.Add("recv");
  }
  void OnClose(NetConnection*, int code) override { log.Add("close:" + std::to_string(code)); }

  std::string Received() {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
  }
  bool WaitReceived(size_t n) {
    return log.WaitUntil([&](const std::vector<std::string>&) { return Received().size() >= n; });
  }

  EventLog log;
  std::mutex mutex;
  std::string received;
  std::vector<size_t> chunks;
  std::atomic<int> sends{0};

 private:
  bool handshake_;
};

class TlsConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lumora::log::SetLogPrintf(false);  // keep test output readable
    saved_ = GetNetSettings();
    certs_ = peers::makeTestCertificates(dir_.path());
    NetSettings s = saved_;
    s.tls_ca_file = certs_.caCertPath;
    SetNetSettings(s);
    looper_ = CreateLooper();
  }
  void TearDown() override {
    looper_->Join();
    SetNetSettings(saved_);
  }

  peers::TempDir dir_{"tls-test"};
  peers::TestCertificates certs_;
  std::shared_ptr<Looper> looper_;
  NetSettings saved_;
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    s[i] = static_cast<char>('a' + i % 26);
  }
  return s;
}

TEST_F(TlsConnectionTest, WithoutHandShakeBytesPassThrough) {
  EchoServer server;
  TlsRecorder rec(false);
  auto conn = CreateTlsConnection(looper_, &rec, "127.0.0.1", server.port());
  rec.conn = conn.get();
  EXPECT_FALSE(conn->HandShake());  // not connected yet
  conn->Connect();
  ASSERT_TRUE(rec.log.WaitFor("connect"));
  EXPECT_TRUE(conn->Send("plain bytes"));
  ASSERT_TRUE(rec.WaitReceived(11));
  EXPECT_EQ(rec.Received(), "plain bytes");
  EXPECT_EQ(conn->GetTlsState(), TLS_STATE_NONE);
  EXPECT_EQ(rec.sends, 1);
  conn->Disconnect();
  ASSERT_TRUE(rec.log.WaitFor("close:0"));
}

TEST_F(TlsConnectionTest, EchoOverTlsWithTheTestCa) {
  auto peer = testing::StartNetPeer("tls_echo.py", dir_.path());
  TlsRecorder rec(true);
  auto conn = CreateTlsConnection(looper_, &rec, "127.0.0.1", peer->port());
  rec.conn = conn.get();
  conn->Connect();
  ASSERT_TRUE(rec.log.WaitFor("tls"));
  EXPECT_FALSE(rec.send_during_handshake);
  EXPECT_EQ(conn->GetTlsState(), TLS_STATE_ESTABLISHED);
  EXPECT_FALSE(conn->HandShake());

  // 5,000 bytes come back as decrypted chunks of at most 2,048 bytes; a
  // 40,000-byte buffer spans several records and comes back whole.
  const std::string small = Pattern(5000);
  const std::string large = Pattern(40000);
  EXPECT_TRUE(conn->Send(small.c_str()));
  ASSERT_TRUE(rec.WaitReceived(small.size()));
  EXPECT_TRUE(conn->Send(large.c_str()));
  ASSERT_TRUE(rec.WaitReceived(small.size() + large.size()));
  EXPECT_EQ(rec.Received(), small + large);  // "early" never reached the peer
  {
    std::lock_guard<std::mutex> lock(rec.mutex);
    for (size_t c : rec.chunks) {
      EXPECT_LE(c, 2048u);
    }
  }
  const auto events = rec.log.Events();
  EXPECT_EQ(events[0], "connect");
  EXPECT_EQ(events[1], "handshake-started");
  EXPECT_EQ(events[2], "second-handshake-refused");
  conn->Disconnect();
  ASSERT_TRUE(rec.log.WaitFor("close:0"));
  EXPECT_EQ(conn->GetTlsState(), TLS_STATE_NONE);
}

TEST_F(TlsConnectionTest, UntrustedCaOrWrongNameNeverReachTheHandshakeCallback) {
  peers::TempDir other_dir("tls-other");
  const auto other_ca = peers::makeTestCertificates(other_dir.path());
  peers::TempDir wrong_name_dir("tls-name");
  peers::makeTestCertificates(wrong_name_dir.path(), {"other.example"});

  struct Case {
    const char* name;
    std::string certdir;  // the server's certificates
    std::string ca_file;  // what the client trusts
  } cases[] = {
      {"untrusted ca", dir_.path(), other_ca.caCertPath},
      {"no extra ca", dir_.path(), ""},
      {"wrong name", wrong_name_dir.path(), wrong_name_dir.file("ca.pem")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NetSettings s = saved_;
    s.tls_ca_file = c.ca_file;
    SetNetSettings(s);
    auto peer = testing::StartNetPeer("tls_echo.py", c.certdir);
    TlsRecorder rec(true);
    auto conn = CreateTlsConnection(looper_, &rec, "127.0.0.1", peer->port());
    rec.conn = conn.get();
    conn->Connect();
    ASSERT_NE(rec.log.WaitForPrefix("close:"), "");
    EXPECT_EQ(rec.log.Count("close:1005"), 1u);
    EXPECT_EQ(rec.log.Count("tls"), 0u);
    EXPECT_EQ(conn->GetTlsState(), TLS_STATE_NONE);
    EXPECT_TRUE(peer->waitForOutput("TLS-FAILED", 5s));
  }
}

}  // namespace
}  // namespace lumora::base
