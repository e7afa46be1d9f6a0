// The services the session and the network layer ask for, as this client has
// them; what is not part of the client yet keeps the stand-in's behaviour
// (a log line that it is missing, or a failure), never an invented answer.
#pragma once

#include "manager/session_services.h"

class AppSessionServices : public SessionServices {
 public:
  // The window's instance, installed by the start-up.
  static AppSessionServices& instance();

  void connectSocket(const QString& user, const Secret& secret) override;
  QCoro::Task<void> shutdownSocket() override;
  QCoro::Task<void> initDB(const QString& userName) override;
  QCoro::Task<void> closeDB() override;
  QString databaseFilePath(const QString& userName) override;
  QCoro::Task<void> insertUserConfig(const QString& jid) override;
  void captureError(const QString& what) override;
  // Closes every secondary window of the instance, then gives the main window
  // its login size.
  QCoro::Task<void> setWindowToLoginSize(std::int64_t windowId) override;
  void showLoginPage() override;
  void showToast(const QString& text, int durationMs) override;
  void endToast(const QString& text) override;
  void updateBadge(int count) override;
  QCoro::Task<QString> zipAllLogFile() override;
  bool loginCompleted() override;
  void clearLoginCompleted() override;
};
