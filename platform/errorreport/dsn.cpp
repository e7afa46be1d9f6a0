#include "platform/errorreport/dsn.h"

#include <QRegularExpression>

namespace platform::errorreport {

std::optional<Dsn> Dsn::parse(const QString& text) {
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
    return std::nullopt;
  static const QRegularExpression key(QStringLiteral("^[0-9a-fA-F]{32}$"));
  if (!key.match(url.userName()).hasMatch() || !url.password().isEmpty())
    return std::nullopt;
  if (url.hasQuery() || url.hasFragment())
    return std::nullopt;
  QString path = url.path();
  while (path.endsWith('/'))
    path.chop(1);
  const qsizetype slash = path.lastIndexOf('/');
  const QString project = slash < 0 ? QString() : path.mid(slash + 1);
  static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
  if (!digits.match(project).hasMatch())
    return std::nullopt;
  Dsn dsn;
  dsn.publicKey = url.userName();
  dsn.host = url.host();
  dsn.port = url.port(-1);
  dsn.projectId = project;
  return dsn;
}

QUrl Dsn::envelopeUrl() const {
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  url.setHost(host);
  if (port >= 0)
    url.setPort(port);
  url.setPath(QStringLiteral("/api/%1/envelope/").arg(projectId));
  return url;
}

}  // namespace platform::errorreport
