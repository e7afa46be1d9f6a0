#include "tools/net_settings.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <optional>

namespace {
std::optional<QString> g_caFile;
std::optional<QString> g_imService;
std::optional<QString> g_opsService;
std::optional<QString> g_navProd;
std::optional<QString> g_navTest;

QString fromEnv(const char* name, const char* fallback) {
  const QByteArray v = qgetenv(name);
  return v.isEmpty() ? QString::fromUtf8(fallback) : QString::fromUtf8(v);
}
}  // namespace

QString NetSettings::caFile() {
  return g_caFile ? *g_caFile : fromEnv("ZORVI_CA_FILE", "");
}
void NetSettings::setCaFile(const QString& path) {
  g_caFile = path;
}

QString NetSettings::imServiceUrl() {
  return g_imService ? *g_imService : fromEnv("ZORVI_IM_SERVICE_URL", "https://im.zorvi.com");
}
void NetSettings::setImServiceUrl(const QString& url) {
  g_imService = url;
}

QString NetSettings::opsServiceUrl() {
  return g_opsService ? *g_opsService : fromEnv("ZORVI_OPS_SERVICE_URL", "https://ops.zorvi.com");
}
void NetSettings::setOpsServiceUrl(const QString& url) {
  g_opsService = url;
}

QString NetSettings::navProductionUrl() {
  return g_navProd ? *g_navProd
                   : fromEnv("ZORVI_NAV_URL", "https://nav.zorvi.com/package/newapi/nck/nav.belmo");
}
QString NetSettings::navTestUrl() {
  return g_navTest ? *g_navTest
                   : fromEnv("ZORVI_NAV_TEST_URL", "https://navtest.zorvi.com/newapi/nck/nav.belmo");
}
void NetSettings::setNavUrls(const QString& production, const QString& test) {
  g_navProd = production;
  g_navTest = test;
}

QSslConfiguration NetSettings::sslConfiguration() {
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setPeerVerifyMode(QSslSocket::VerifyPeer);
  const QString ca = caFile();
  if (!ca.isEmpty()) {
    const auto extra = QSslCertificate::fromPath(ca, QSsl::Pem);
    if (!extra.isEmpty())
      config.addCaCertificates(extra);
  }
  return config;
}
