#include "tools/net_settings.h"

#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include <optional>

namespace {
std::optional<QString> g_caFile;
std::optional<QString> g_imService;
std::optional<QString> g_opsService;
std::optional<QString> g_navProd;
std::optional<QString> g_navTest;

// Lower-case ACE form without a trailing dot; a wildcard label is kept.
QString canonicalName(const QString& name) {
  if (name.startsWith(QLatin1String("*.")))
    return QStringLiteral("*.") + canonicalName(name.mid(2));
  QString out = QString::fromLatin1(QUrl::toAce(name)).toLower();
  if (out.endsWith(QLatin1Char('.')))
    out.chop(1);
  return out;
}

bool dnsNameMatches(const QString& pattern, const QString& host) {
  if (pattern.isEmpty() || host.isEmpty())
    return false;
  if (pattern == host)
    return true;
  // "*.example.com" stands for one whole left-most label, and never for a
  // label directly under a top-level domain.
  if (!pattern.startsWith(QLatin1String("*.")))
    return false;
  const QString suffix = pattern.mid(1);
  if (suffix.count(QLatin1Char('.')) < 2 || pattern.indexOf(QLatin1Char('*'), 1) >= 0)
    return false;
  if (!host.endsWith(suffix))
    return false;
  const QString label = host.left(host.size() - suffix.size());
  return !label.isEmpty() && !label.contains(QLatin1Char('.'));
}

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
  return g_navTest
             ? *g_navTest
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

bool NetSettings::certificateNamesHost(const QSslCertificate& cert, const QString& host) {
  if (cert.isNull() || host.isEmpty())
    return false;
  QString bare = host;
  if (bare.startsWith(QLatin1Char('[')) && bare.endsWith(QLatin1Char(']')))
    bare = bare.mid(1, bare.size() - 2);
  const auto names = cert.subjectAlternativeNames();
  QHostAddress address;
  if (address.setAddress(bare)) {
    for (const QString& entry : names.values(QSsl::IpAddressEntry))
      if (QHostAddress(entry).isEqual(address, QHostAddress::StrictConversion))
        return true;
    return false;
  }
  const QString wanted = canonicalName(bare);
  for (const QString& entry : names.values(QSsl::DnsEntry))
    if (dnsNameMatches(canonicalName(entry), wanted))
      return true;
  return false;
}
