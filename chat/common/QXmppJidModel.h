// The connection's own JID: who signs in, where, with which secret and resource.
#pragma once

#include <QString>

#include <optional>

struct QXmppJidModel {
  std::optional<QString> user;
  std::optional<QString> domain;
  // The secret the connection authenticates with; never logged.
  std::optional<QString> password;
  std::optional<QString> resource;

  // user@domain/resource; only meaningful once user, domain and resource are set.
  QString full() const;
};
