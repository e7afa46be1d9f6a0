// A SessionServices for tests: records every call in order, so a test checks
// what the session asked of the connection, the database and the shell.
#pragma once

#include "manager/session_services.h"

#include <QStringList>

#include <stdexcept>

namespace testing_support {

class RecordingServices : public SessionServices {
 public:
  QStringList calls;  // "connectSocket alice secret", "shutdownSocket", ...
  QStringList toasts;
  std::vector<int> toastDurations;
  bool failInitDB = false;
  bool completed = false;
  QString zipPath;
  QString dbPath;

  void connectSocket(const QString& user, const Secret& secret) override {
    calls << "connectSocket " + user + " " + secret.reveal();
  }
  QCoro::Task<void> shutdownSocket() override {
    calls << "shutdownSocket";
    co_return;
  }
  QCoro::Task<void> initDB(const QString& user) override {
    calls << "initDB " + user;
    if (failInitDB)
      throw std::runtime_error("disk full");
    co_return;
  }
  QCoro::Task<void> closeDB() override {
    calls << "closeDB";
    co_return;
  }
  QString databaseFilePath(const QString& user) override {
    calls << "databaseFilePath " + user;
    return dbPath;
  }
  QCoro::Task<void> insertUserConfig(const QString& jid) override {
    calls << "insertUserConfig " + jid;
    co_return;
  }
  void captureError(const QString& what) override { calls << "captureError " + what; }
  void showToast(const QString& text, int durationMs) override {
    toasts << text;
    toastDurations.push_back(durationMs);
  }
  void endToast(const QString& text) override { calls << "endToast " + text; }
  bool loginCompleted() override { return completed; }
  void clearLoginCompleted() override {
    calls << "clearLoginCompleted";
    completed = false;
  }
  QCoro::Task<void> setWindowToLoginSize(std::int64_t windowId) override {
    calls << "setWindowToLoginSize " + QString::number(windowId);
    co_return;
  }
  void showLoginPage() override { calls << "showLoginPage"; }
  void updateBadge(int count) override { calls << "updateBadge " + QString::number(count); }
  QCoro::Task<QString> zipAllLogFile() override {
    calls << "zipAllLogFile";
    co_return zipPath;
  }
};

}  // namespace testing_support
