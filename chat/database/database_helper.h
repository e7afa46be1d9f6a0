// The connection to the signed-in user's encrypted database file: its name and
// place, the open with create or upgrade, and the repair of a broken open.
#pragma once

#include "database/database_schema.h"
#include "platform/sql/database.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <functional>
#include <optional>

// The "db" folder under application support (created with its parents).
QCoro::Task<QString> getZVDatabasesPath();

class DbHelper {
 public:
  // The schema this build writes; one number with the schema's own steps.
  static constexpr int kVersion = db_schema::kVersion;

  DbHelper(int version, QString stem);

  // The file key: a deployment setting whose default is the key of every
  // existing file. Applied through SQLCipher's key call, never logged.
  static void setPassphrase(const QString& passphrase);
  static QString passphrase();
  // Shows a short message over the window (the toast of the window layer).
  static void setToastHandler(std::function<void(const QString&)> toast);

  // user name + "_" + domain + "_" + MD5(navigation URL), reduced to a safe file name.
  static QString makeStem(const QString& userName, const QString& domain, const QString& navUrl);

  const QString& stem() const { return stem_; }
  int version() const { return version_; }

  QCoro::Task<QString> getDBPath() const;
  // The encrypted file of `stem`, without creating its folder.
  static QString dbFilePath(const QString& stem);
  QCoro::Task<QString> getUnencryptedDBPath() const;
  // The connection, opened once under the open lock; none when the open failed.
  QCoro::Task<std::optional<platform::sql::Database>> database();
  QCoro::Task<std::optional<platform::sql::Database>> _initDb();
  QCoro::Task<void> _onCreate(platform::sql::Transaction txn, int version);
  QCoro::Task<void> _onUpgrade(platform::sql::Transaction txn, int oldVersion, int newVersion);
  // Keeps a file that failed in an unknown way beside it and starts an empty one.
  QCoro::Task<void> moveAsideAndRecreateFile(QString path);
  QCoro::Task<void> closeDB();

 private:
  const int version_;
  const QString stem_;
  std::optional<platform::sql::Database> connection_;
};
