// A real TLS handshake on loopback against a leaf of the test CA.
#include "peers/harness/temp_dir.h"
#include "peers/testca/test_ca.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>

namespace {

struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd, 4);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~Listener() { close(fd); }
};

// Serves one TLS connection with the given certificate: reads a line, echoes it.
void serveOnce(int listenFd, const peers::TestCertificates& certs) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate_file(ctx, certs.serverCertPath.c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_use_PrivateKey_file(ctx, certs.serverKeyPath.c_str(), SSL_FILETYPE_PEM);
  int c = accept(listenFd, nullptr, nullptr);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, c);
  if (SSL_accept(ssl) == 1) {
    char buf[64];
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n > 0)
      SSL_write(ssl, buf, n);
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  close(c);
  SSL_CTX_free(ctx);
}

// Connects with full verification (chain and host name or IP); returns the
// echoed text, or "" when the handshake failed.
std::string clientRoundTrip(int port, const std::string& caFile, const std::string& host) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string result;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    SSL* ssl = SSL_new(ctx);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (host == "127.0.0.1")
      X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    else
      X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK) {
      SSL_write(ssl, "hello", 5);
      char buf[64];
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n > 0)
        result.assign(buf, static_cast<size_t>(n));
    }
    SSL_free(ssl);
  }
  close(fd);
  SSL_CTX_free(ctx);
  return result;
}

TEST(TestCaTest, HandshakeSucceedsOnlyWithTheRightCaAndName) {
  peers::TempDir dir;
  auto good = peers::makeTestCertificates(dir.file("good"));
  auto other = peers::makeTestCertificates(dir.file("other"));
  auto wrongName = peers::makeTestCertificates(dir.file("wrong"), {"wrong.example"});

  struct Case {
    const char* what;
    const peers::TestCertificates& serverCerts;
    std::string trustedCa;
    std::string host;
    bool ok;
  } cases[] = {
      {"trusted CA, IP name", good, good.caCertPath, "127.0.0.1", true},
      {"trusted CA, DNS name", good, good.caCertPath, "localhost", true},
      {"untrusted CA", good, other.caCertPath, "127.0.0.1", false},
      {"leaf for another host", wrongName, wrongName.caCertPath, "localhost", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Listener listener;
    std::thread server(serveOnce, listener.fd, std::cref(c.serverCerts));
    std::string echoed = clientRoundTrip(listener.port, c.trustedCa, c.host);
    server.join();
    EXPECT_EQ(echoed, c.ok ? "hello" : "");
  }
}

TEST(TestCaTest, EachCallMakesAFreshCaAndAPrivateKeyFile) {
  peers::TempDir dir;
  auto a = peers::makeTestCertificates(dir.file("a"));
  auto b = peers::makeTestCertificates(dir.file("b"));
  EXPECT_NE(a.caPem, b.caPem);
  EXPECT_NE(a.caPem.find("BEGIN CERTIFICATE"), std::string::npos);
  EXPECT_NE(a.serverKeyPem.find("PRIVATE KEY"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(a.serverKeyPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

// How a client that checks the chain and the name verifies `name`'s leaf for `host`: with
// `readsCommonName` it falls back to the common name when no subjectAltName names a host, as
// a lax client does.
int verifyTableCase(const peers::CertificateTable& table,
                    const std::string& name,
                    const std::string& host,
                    bool readsCommonName) {
  FILE* f = std::fopen(table.certPath(name).c_str(), "r");
  X509* leaf = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
  if (f)
    std::fclose(f);
  if (!leaf)
    return -1;
  X509_STORE* store = X509_STORE_new();
  X509_STORE_load_file(store, table.caCertPath.c_str());
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf, nullptr);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
  if (host == "127.0.0.1")
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  else
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  if (!readsCommonName)
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  const int result = X509_verify_cert(ctx) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  X509_free(leaf);
  return result;
}

// Every case of the table fails for its own reason, for either host; the common-name cases
// carry the host, so a client that reads the common name takes the one without names.
TEST(TestCaTest, TheCertificateTableFailsEachCaseForItsOwnReason) {
  peers::TempDir dir;
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    const peers::CertificateTable table = peers::writeCertificateTable(dir.file(host), host);
    const int mismatch =
        host == "127.0.0.1" ? X509_V_ERR_IP_ADDRESS_MISMATCH : X509_V_ERR_HOSTNAME_MISMATCH;
    const std::map<std::string, int> reasons = {
        {"good", X509_V_OK},
        {"untrusted", X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"expired", X509_V_ERR_CERT_HAS_EXPIRED},
        {"not-yet", X509_V_ERR_CERT_NOT_YET_VALID},
        {"self-signed", X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
        {"wrong-name", mismatch},
        {"cn-only", mismatch},
        {"cn-not-san", mismatch},
    };
    ASSERT_EQ(peers::certificateTable().size(), reasons.size());
    for (const peers::CertificateCase& c : peers::certificateTable()) {
      SCOPED_TRACE(c.name);
      ASSERT_EQ(reasons.count(c.name), 1u);
      EXPECT_EQ(c.accepted, reasons.at(c.name) == X509_V_OK);
      EXPECT_EQ(verifyTableCase(table, c.name, host, false), reasons.at(c.name));
    }
    if (host == "localhost") {
      EXPECT_EQ(verifyTableCase(table, "cn-only", host, true), X509_V_OK);
    }
  }
}

}  // namespace
