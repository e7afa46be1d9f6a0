// The signed-in user of this window: name, domain, the IM server's key for this
// connection and the own JID. Also the digest helper and the session cookie value.
#pragma once

#include "common/QXmppJidModel.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "models/result/login_entity.h"

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>

// The server's answer to "may this user log in": a missing or unreadable
// answer is `unknown`, never taken for a yes.
enum class AllowLogin { allowed, forbidden, unknown };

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

  // --- Local login and logout (zorvi_base_info_session.cpp) ---

  // Stores the credentials of the current login type, opens the user's
  // database and starts the IM connection. Throws std::invalid_argument, before
  // anything is stored, when the entity has no user name.
  QCoro::Task<void> login(LoginEntity entity);
  // Forgets the stored login, stops the connection, closes the database and
  // goes back to the login page (`window`: the desktop window to shrink).
  QCoro::Task<void> logout(std::optional<std::int64_t> window = std::nullopt);
  // The server's permission check before a login. A refusal shows the
  // server's reason (and deletes the database when it says so); no reply, a
  // failed request or an unreadable reply is `unknown`.
  QCoro::Task<AllowLogin> checkIsAllowLogin();
  // Deletes the user's database file.
  QCoro::Task<void> clearData();
  // Nothing to check on this platform.
  QCoro::Task<void> windowsCheckProcess() { co_return; }

 private:
  ZorviBaseInfo() = default;
};
