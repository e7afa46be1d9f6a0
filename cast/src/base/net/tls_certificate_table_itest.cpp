// The shared certificate table against the platform's TLS client: only a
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
#include "peers/harness/temp_dir.h"
#include "peers/testca/test_ca.h"

namespace lumora::base {
namespace {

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
  const NetSettings saved = GetNetSettings();
  auto looper = CreateLooper();
  // One table per host: its common-name cases carry the host the client connects to.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    const peers::CertificateTable table = peers::writeCertificateTable(dir.file(host), host);
    NetSettings s = saved;
    s.tls_ca_file = table.caCertPath;
    SetNetSettings(s);
    for (const peers::CertificateCase& c : peers::certificateTable()) {
      SCOPED_TRACE(std::string(c.name) + " for " + host);
      auto server = testing::StartNetPeer("tls_echo.py", table.dir + "/" + c.name);
      CertTableRecorder rec;
      auto conn = CreateTlsConnection(looper, &rec, host.c_str(), server->port());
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
