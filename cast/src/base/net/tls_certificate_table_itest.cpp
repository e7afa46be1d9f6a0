// The shared certificate table against the platform's TLS clients: only a
// certificate that chains to the trusted CA, is valid now and names the host
// in its subjectAltNames gets through, whatever its common name says.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/log/logger.h"
#include "base/net/http_client.h"
#include "base/net/net_settings.h"
#include "base/net/net_test_support.h"
#include "base/net/tls_connection.h"
#include "base/net/websocket.h"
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

class CertTableHttpRecorder : public HttpClientObserver {
 public:
  void OnConnecting(HttpClient*) override {}
  void OnConnect(HttpClient*) override { log.Add("connect"); }
  void OnRequest(HttpClient*) override {}
  void OnResponse(HttpClient*, int32_t, const unsigned char* body, size_t len) override {
    log.Add("response:" + std::string(reinterpret_cast<const char*>(body), len));
  }
  void OnClose(HttpClient*, int32_t code) override { log.Add("close:" + std::to_string(code)); }
  testing::EventLog log;
};

class CertTableWsRecorder : public WebSocketObserver {
 public:
  void OnConnect(WebSocket*) override { log.Add("connect"); }
  void OnError(WebSocket*, WebSocketErrorCode code) override {
    log.Add("end:error " + std::to_string(code));
  }
  void OnRecvText(WebSocket*, const unsigned char*, size_t) override {}
  void OnClose(WebSocket*, int32_t code, const char*) override {
    log.Add("end:close " + std::to_string(code));
  }
  testing::EventLog log;
};

// dkw's TLS connection, its HTTP client and its WebSocket against every case of the table.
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
      const std::string certdir = table.dir + "/" + c.name;
      {
        SCOPED_TRACE(std::string("TLS: ") + c.name + " for " + host);
        auto server = testing::StartNetPeer("tls_echo.py", certdir);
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
      {
        SCOPED_TRACE(std::string("HTTP: ") + c.name + " for " + host);
        auto server = testing::StartNetPeer("http_server.py", certdir);
        CertTableHttpRecorder rec;
        auto client = CreateHttpClient(looper, &rec);
        client->SetUrl(("https://" + host + ":" + std::to_string(server->port()) + "/ok").c_str(),
                       80);
        client->SetTimeout(20000);  // the script peer's handshake is slow on a loaded machine
        ASSERT_TRUE(client->Get());
        EXPECT_TRUE(rec.log.WaitFor(c.accepted ? "response:hello" : "close:1005"));
        if (!c.accepted) {
          EXPECT_EQ(rec.log.Count("connect"), 0u);
        }
      }
      {
        SCOPED_TRACE(std::string("WebSocket: ") + c.name + " for " + host);
        auto server = testing::StartNetPeer("ws_server.py", certdir);
        CertTableWsRecorder rec;
        auto ws = CreateWebSocket(&rec, looper);
        ws->SetUrl(("wss://" + host + ":" + std::to_string(server->port()) + "/echo").c_str());
        ws->Connect();
        if (c.accepted) {
          EXPECT_TRUE(rec.log.WaitFor("connect"));
        } else {
          EXPECT_NE(rec.log.WaitForPrefix("end:"), "");
          EXPECT_EQ(rec.log.Count("connect"), 0u);
        }
        ws->DetachObserver();
        ws->Close(1000, nullptr);
      }
    }
  }
  looper->Join();
  SetNetSettings(saved);
}

}  // namespace
}  // namespace lumora::base
