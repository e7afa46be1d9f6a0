// What the session, the navigation configuration and the file transfers ask of
// parts of the client that live elsewhere: the IM connection, the user-
// configuration store, error reporting, toasts, the desktop shell and the log
// archive. The owners install their implementation at start-up; until then
// each call says in the log that its service is missing and does nothing, and
// the calls that return something fail instead of inventing an answer.
#pragma once

#include "common/secret.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>

class SessionServices {
 public:
  virtual ~SessionServices() = default;

  // The installed services, or the built-in stand-in.
  static SessionServices& current();
  // Installs `services` (not owned); nullptr goes back to the stand-in.
  static void install(SessionServices* services);

  // IM connection (WebSocketManager connectSocket / shutdown).
  virtual void connectSocket(const QString& user, const Secret& secret);
  virtual QCoro::Task<void> shutdownSocket();
  // The user's database (IMDbManager initDB / closeDB).
  virtual QCoro::Task<void> initDB(const QString& userName);
  virtual QCoro::Task<void> closeDB();
  // The user's database file (the path the database itself uses).
  virtual QString databaseFilePath(const QString& userName);
  // User-configuration store: records the user's own JID (IMDbManager insertUserConfig).
  virtual QCoro::Task<void> insertUserConfig(const QString& jid);
  // Error-reporting client.
  virtual void captureError(const QString& what);
  // ToastUtils show.
  virtual void showToast(const QString& text, int durationMs);
  // ToastUtils dismiss: the toast of `text` ends now if it still shows.
  virtual void endToast(const QString& text);
  // Post-login synchronisation's login-completed flag.
  virtual bool loginCompleted();
  virtual void clearLoginCompleted();
  // Desktop shell after a logout: shrink the window, show the login page.
  virtual QCoro::Task<void> setWindowToLoginSize(std::int64_t windowId);
  virtual void showLoginPage();
  // Dock badge (NotificationService updateBadge).
  virtual void updateBadge(int count);
  // Log archive of every log file (LogsStorage zipAllLogFile): the zip's path.
  virtual QCoro::Task<QString> zipAllLogFile();
};
