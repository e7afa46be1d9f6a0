// The signed-in user of this window: name, domain, the IM server's key for this
// connection and the own JID. Also the digest helper and the session cookie value.
#pragma once

#include "common/QXmppJidModel.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

class ZorviBaseInfo {
 public:
  // The window's one record (process-wide: one process per window).
  static ZorviBaseInfo& _instance();

  QString userName;
  QString nickName;
  // Per-connection key of the IM server; an input of "q_ckey". Never logged.
  QString remoteKey;
  QString domain;
  QXmppJidModel jidModel;
  std::optional<QStringList> timeKey;

  // MD5 of the UTF-8 bytes as 32 lower-case hex digits.
  static QString generate_MD5(const QString& text);
  static QString generate_MD5(const QByteArray& bytes);

  // Per-user suffix of preference keys and folder names.
  QString userNameMd5() const { return generate_MD5(userName); }
  // userName@domain
  QString getFullJid() const;
  // The session cookie value sent as "q_ckey"; a fresh value on every call
  // (the current wall time goes into it).
  QString thirdPartKeyWithValue() const;
  // Whether a login of the current login type is stored in the preferences.
  bool userHasLoggedIn() const;

  // Back to a fresh record (a new window, or between tests).
  void reset();

 private:
  ZorviBaseInfo() = default;
};
