// Deployment settings of the chat client's network layer: the extra CA file
// tests trust, and the built-in server addresses. Each has a built-in default
// and may be overridden by the environment (the demo and tests point them at
// the local peers) or set in code.
#pragma once

#include <QString>

class QSslCertificate;
class QSslConfiguration;

class NetSettings {
 public:
  // A PEM file whose certificates are trusted besides the system roots
  // ("ZORVI_CA_FILE"). Verification itself can never be switched off.
  static QString caFile();
  static void setCaFile(const QString& path);

  // The IM service's HTTPS base: its health page and the feedback mail call
  // ("ZORVI_IM_SERVICE_URL").
  static QString imServiceUrl();
  static void setImServiceUrl(const QString& url);

  // The operations service's HTTPS base: the door-card address of a work id
  // ("ZORVI_OPS_SERVICE_URL").
  static QString opsServiceUrl();
  static void setOpsServiceUrl(const QString& url);

  // Built-in navigation URLs ("ZORVI_NAV_URL", "ZORVI_NAV_TEST_URL").
  static QString navProductionUrl();
  static QString navTestUrl();
  static void setNavUrls(const QString& production, const QString& test);

  // System roots plus the CA file; peers are always verified.
  static QSslConfiguration sslConfiguration();
  // Whether the certificate's subjectAltNames name `host` (a DNS name, one
  // left-most "*" label at most, or an IP address). Its common name does not
  // count: Qt's own check accepts it, every TLS client here checks this too.
  static bool certificateNamesHost(const QSslCertificate& cert, const QString& host);
};
