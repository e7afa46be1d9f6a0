// The one gateway to the chat database: every store operation starts with
// getDatabase.
#pragma once

#include "platform/sql/database.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <memory>
#include <stdexcept>

class DbHelper;

// "db not init": a store operation before initDB or after closeDB.
class DbNotInitError : public std::runtime_error {
 public:
  DbNotInitError() : std::runtime_error("db not init") {}
};

class IMDbManager {
 public:
  static IMDbManager& instance();

  // Prepares the file of `userName` on the navigation's domain and address
  // without touching it. A different account's file that is open is closed first.
  QCoro::Task<void> initDB(QString userName);
  // The open connection; the first call opens the file.
  QCoro::Task<platform::sql::Database> getDatabase();
  // Waits for the close and forgets the file.
  QCoro::Task<void> closeDB();

  bool isInitialised() const { return initialised_; }
  // The current helper, for checks of its file name.
  const DbHelper* helper() const { return dbHelper_.get(); }

  // ---- Messages, history, sessions, read marks and the small stores ----

  // ---- end of messages and sessions ----

  // ---- Users, groups, organisation, records, search and moments ----

  // ---- end of directory and feed ----

 private:
  IMDbManager() = default;
  static IMDbManager* _instance;
  bool initialised_ = false;
  std::shared_ptr<DbHelper> dbHelper_;
};
