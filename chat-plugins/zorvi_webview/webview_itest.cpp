// A certificate chain the engine refused is let through only when it
// verifies against the configured CA for the host it was served for.
#include <gtest/gtest.h>

#include "Classes/ZorviWebviewPlugin.h"
#include "peers/harness/temp_dir.h"
#include "peers/testca/test_ca.h"

#include <QFile>
#include <QSslCertificate>

namespace {

QList<QByteArray> wvChainOf(const std::string& pemPath) {
  QList<QByteArray> out;
  for (const QSslCertificate& c : QSslCertificate::fromPath(QString::fromStdString(pemPath)))
    out << c.toDer();
  return out;
}

TEST(ZorviWebviewCertificates, ChainVerifiesOnlyForItsCaAndNames) {
  peers::TempDir dir("webview-ca");
  const auto served = peers::makeTestCertificates(dir.file("a"), {"localhost", "127.0.0.1"});
  const auto other = peers::makeTestCertificates(dir.file("b"), {"localhost", "127.0.0.1"});
  const QList<QByteArray> chain = wvChainOf(served.serverCertPath);
  ASSERT_FALSE(chain.isEmpty());
  const QString ca = QString::fromStdString(served.caCertPath);
  struct Case {
    const char* name;
    QList<QByteArray> chain;
    QString host;
    QString caFile;
    bool ok;
  } cases[] = {
      {"address in the names", chain, "127.0.0.1", ca, true},
      {"host name in the names", chain, "localhost", ca, true},
      {"name not in the certificate", chain, "zorvi.example", ca, false},
      {"another address", chain, "127.0.0.2", ca, false},
      {"another CA", chain, "127.0.0.1", QString::fromStdString(other.caCertPath), false},
      {"no CA file", chain, "127.0.0.1", QString::fromStdString(dir.file("missing.pem")), false},
      {"empty chain", {}, "127.0.0.1", ca, false},
      {"garbage bytes", {QByteArray("not a certificate")}, "127.0.0.1", ca, false},
      {"no host", chain, "", ca, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ZorviWebviewPlugin::chainVerifies(c.chain, c.host, c.caFile), c.ok) << c.name;
}

}  // namespace
