// The table of certificate cases against the platform's TLS client: only a
// certificate that chains to the trusted CA, is valid now and names the host
// in its subjectAltNames gets through, whatever its common name says.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/log/logger.h"
#include "base/net/net_settings.h"
#include "base/net/net_test_support.h"
#include "base/net/tls_connection.h"
#include "base/threading/looper.h"
#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"
#include "suite_test_path.h"

namespace lumora::base {
namespace {

using namespace std::chrono_literals;

class CertTableRecorder : public TlsConnectionObserver {
 public:
  TlsConnection* conn = nullptr;
  void OnConnect(NetConnection*) override {
    log.Add(conn->HandShake() ? "handshake" : "no-handshake");
  }
  void OnTlsHandShake(NetConnection*) override { log.Add("tls"); }
  void OnSend(NetConnection*) override {}
  void OnRecv(NetConnection*, const unsigned char*, size_t) override {}
  void OnClose(NetConnection*, int code) override { log.Add("close:" + std::to_string(code)); }
  testing::EventLog log;
};

TEST(TlsCertificateTableTest, OnlyATrustedCurrentCertificateNamingTheHostInItsAltNamesPasses) {
  lumora::log::SetLogPrintf(false);
  peers::TempDir dir("cert-table");
  {
    peers::PeerProcess::Options options;
    options.argv = {"/usr/bin/python3",
                    std::string(SUITE_SOURCE_DIR) + "/peers/dkw_clients/make_certs.py", dir.path()};
    options.waitForPort = false;
    auto maker = peers::PeerProcess::start(options);
    ASSERT_TRUE(maker->waitForOutput("DONE", 30s));
  }
  const NetSettings saved = GetNetSettings();
  NetSettings s = saved;
  s.tls_ca_file = dir.file("ca.pem");
  SetNetSettings(s);
  auto looper = CreateLooper();

  struct Case {
    const char* certificate;
    bool accepted;
  } cases[] = {
      {"good", true},     {"untrusted", false},  {"expired", false},    {"not-yet", false},
      {"cn-only", false}, {"cn-not-san", false}, {"wrong-name", false}, {"self-signed", false},
  };
  for (const auto& c : cases) {
    auto server = testing::StartNetPeer("tls_echo.py", dir.file(c.certificate));
    for (const char* host : {"127.0.0.1", "localhost"}) {
      SCOPED_TRACE(std::string(c.certificate) + " for " + host);
      CertTableRecorder rec;
      auto conn = CreateTlsConnection(looper, &rec, host, server->port());
      rec.conn = conn.get();
      conn->Connect();
      if (c.accepted) {
        EXPECT_TRUE(rec.log.WaitFor("tls"));
        conn->Disconnect();
        EXPECT_TRUE(rec.log.WaitFor("close:0"));
      } else {
        EXPECT_TRUE(rec.log.WaitFor("close:1005"));
        EXPECT_EQ(rec.log.Count("tls"), 0u);
      }
      conn->DetachObserver();
    }
  }
  looper->Join();
  SetNetSettings(saved);
}

}  // namespace
}  // namespace lumora::base
