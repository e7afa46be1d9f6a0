// Which hosts a certificate names: its subjectAltNames only, with one
// left-most wildcard label at most; never its common name.
#include "tools/net_settings.h"

#include "peers/testca/test_ca.h"

#include <gtest/gtest.h>

#include <QSslCertificate>
#include <QTemporaryDir>

#include <string>
#include <utility>
#include <vector>

namespace {

QSslCertificate netSettingsLeaf(const QString& dir,
                                const std::string& commonName,
                                const std::vector<std::string>& names) {
  const auto certs = peers::makeTestCertificatesNamed(dir.toStdString(), commonName, names);
  const auto list = QSslCertificate::fromData(QByteArray::fromStdString(certs.serverCertPem));
  return list.isEmpty() ? QSslCertificate() : list.front();
}

TEST(CertificateNames, OnlySubjectAltNamesNameAHost) {
  struct Case {
    std::string commonName;
    std::vector<std::string> names;  // subjectAltNames
    std::vector<std::pair<const char*, bool>> hosts;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1",
       {"127.0.0.1"},
       {{"127.0.0.1", true}, {"127.0.0.2", false}, {"localhost", false}}},
      {"127.0.0.1", {"other.example"}, {{"127.0.0.1", false}, {"other.example", true}}},
      {"chat.example.com", {}, {{"chat.example.com", false}}},
      {"x", {"::1"}, {{"::1", true}, {"[::1]", true}, {"127.0.0.1", false}}},
      {"x",
       {"*.example.com"},
       {{"a.example.com", true},
        {"A.Example.COM", true},
        {"a.b.example.com", false},
        {"example.com", false},
        {".example.com", false}}},
      {"x", {"*.com"}, {{"a.com", false}}},
      {"x", {"a*.example.com"}, {{"ab.example.com", false}}},
      {"x", {"Chat.Example.com."}, {{"chat.example.com", true}, {"chat.example.com.", true}}},
      {"x",
       {"chat.example.com"},
       {{"", false}, {"chat.example.co", false}, {"hat.example.com", false}}},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  int n = 0;
  for (const Case& c : cases) {
    const QSslCertificate cert =
        netSettingsLeaf(dir.filePath(QString::number(n++)), c.commonName, c.names);
    ASSERT_FALSE(cert.isNull());
    for (const auto& [host, named] : c.hosts) {
      SCOPED_TRACE(c.commonName + " / " + (c.names.empty() ? "no names" : c.names.front()) + " / " +
                   host);
      EXPECT_EQ(NetSettings::certificateNamesHost(cert, QString::fromUtf8(host)), named);
    }
  }
  EXPECT_FALSE(NetSettings::certificateNamesHost(QSslCertificate(), QStringLiteral("localhost")));
}

}  // namespace
