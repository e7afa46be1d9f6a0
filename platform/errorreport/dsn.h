// The address of an error-reporting project: https://<public key>@<host>[:port]/<project>.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace platform::errorreport {

struct Dsn {
  QString publicKey;  // 32 hexadecimal digits; never logged
  QString host;
  int port = -1;  // -1: the scheme's default
  QString projectId;

  // Only https DSNs with a key, a host and a project are accepted: events are
  // never sent in the clear.
  static std::optional<Dsn> parse(const QString& text);
  // Where events are posted: https://host[:port]/api/<project>/envelope/
  QUrl envelopeUrl() const;
};

}  // namespace platform::errorreport
