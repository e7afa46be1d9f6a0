#include "manager/im_database_manager.h"

#include "common/zorvi_nav_config.h"
#include "database/database_helper.h"
#include "utils/log.h"
#include "utils/storage_util.h"

IMDbManager* IMDbManager::_instance = nullptr;

IMDbManager& IMDbManager::instance() {
  // A static object, not a heap one: it lives for the process and is torn down at exit.
  static IMDbManager shared;
  _instance = &shared;
  return *_instance;
}

namespace {
QString stemFor(const QString& userName) {
  const QString navUrl = StorageUtil::_ins()
                             .getString(QStringLiteral("navConfigCurrentUrl"), true)
                             .value_or(QString());
  return DbHelper::makeStem(userName, ZorviNavConfig::domain, navUrl);
}
}  // namespace

QString IMDbManager::databaseFilePath(const QString& userName) {
  return DbHelper::dbFilePath(stemFor(userName));
}

QCoro::Task<void> IMDbManager::initDB(QString userName) {
  const QString stem = stemFor(userName);
  if (initialised_) {
    if (dbHelper_ && dbHelper_->stem() == stem) {
      Log::d("db already init");
      co_return;
    }
    // Another account (or server) signs in without a logout: never share its file.
    Log::d("db init for another account, closing the open file");
    co_await closeDB();
  }
  initialised_ = true;
  Log::d("init db");
  dbHelper_ = std::make_shared<DbHelper>(DbHelper::kVersion, stem);
}

QCoro::Task<platform::sql::Database> IMDbManager::getDatabase() {
  if (!initialised_ || !dbHelper_) {
    Log::d("db not init");
    throw DbNotInitError();
  }
  std::shared_ptr<DbHelper> helper = dbHelper_;
  std::optional<platform::sql::Database> db = co_await helper->database();
  if (!db)
    throw std::runtime_error("db open failed");
  co_return *db;
}

QCoro::Task<void> IMDbManager::closeDB() {
  std::shared_ptr<DbHelper> helper = std::move(dbHelper_);
  dbHelper_.reset();
  initialised_ = false;
  if (helper)
    co_await helper->closeDB();
}
