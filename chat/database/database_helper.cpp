#include "database/database_helper.h"

#include "database/database_schema.h"
#include "platform/async/async_mutex.h"
#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "tools/file_util.h"
#include "utils/credential_store.h"
#include "utils/log.h"

#include <nlohmann/json.hpp>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

QString& passphraseSetting() {
  static QString value = QStringLiteral("big windowsill");
  return value;
}

// Shared by every helper: only one open runs at a time.
platform::async::AsyncMutex& openLock() {
  static platform::async::AsyncMutex lock;
  return lock;
}

// One path component: separators and control characters become "_".
QString safePart(const QString& text) {
  QString out = text;
  for (QChar& c : out) {
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 ||
        c.unicode() == 0x7f)
      c = QLatin1Char('_');
  }
  return out;
}

QString fromStd(const std::string& s) {
  return QString::fromStdString(s);
}

constexpr int kSqliteNotADb = 26;

// The files' own keys live in the Secret Service beside the preference
// credentials, one item per database file.
CredentialStore& fileKeyStore() {
  static CredentialStore store(QStringLiteral("zorvi-database-keys"));
  return store;
}

// 32 bytes of the system's secure random source, as 64 hexadecimal digits.
QString newFileKey() {
  std::array<quint32, 8> words{};
  QRandomGenerator::system()->fillRange(words.data(), words.size());
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(words.data()), sizeof(words)).toHex());
}

// Only keys this client made: they go into SQL text when a file is rekeyed.
bool isFileKey(const QString& key) {
  if (key.size() != 64)
    return false;
  for (QChar c : key)
    if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
          (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
      return false;
  return true;
}

std::function<void(const QString&)>& toastHandler() {
  static std::function<void(const QString&)> handler;
  return handler;
}

void toast(const QString& text) {
  if (toastHandler())
    toastHandler()(text);
}

// Said once per process: the file's key is kept in a file of the user's own instead.
void keyringUnavailable(const QString& why) {
  static bool said = false;
  Log::w(QStringLiteral("数据库密钥无法存入系统钥匙环，改存于本机私有文件: ") + why);
  if (said)
    return;
  said = true;
  toast(QStringLiteral("系统钥匙环不可用，本地聊天记录仅受本机账户的文件权限保护"));
}

// Without a credential store a file's key waits in a file of its own, 0600 inside a 0700
// folder of the user's data folder, until the Secret Service can take it.
QString keyFilePath(const QString& dbPath) {
  return FileUtil::applicationSupportPath() + QStringLiteral("/db-keys/") +
         QFileInfo(dbPath).fileName() + QStringLiteral(".key");
}

std::optional<QString> readKeyFile(const QString& dbPath) {
  QFile f(keyFilePath(dbPath));
  if (!f.open(QIODevice::ReadOnly))
    return std::nullopt;
  const QString key = QString::fromLatin1(f.read(80)).trimmed();
  if (!isFileKey(key))
    return std::nullopt;
  return key;
}

bool writeKeyFile(const QString& dbPath, const QString& key) {
  const QString path = keyFilePath(dbPath);
  if (!FileUtil::makePrivateDir(QFileInfo(path).absolutePath()))
    return false;
  const QByteArray native = QFile::encodeName(path);
  const QByteArray temp = native + ".tmp";
  ::unlink(temp.constData());
  const int fd =
      ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return false;
  const QByteArray bytes = key.toLatin1();
  const bool written =
      ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temp.constData(), native.constData()) != 0) {
    ::unlink(temp.constData());
    return false;
  }
  return true;
}

void removeKeyFile(const QString& dbPath) {
  QFile::remove(keyFilePath(dbPath));
}

struct FileKey {
  std::string open;                    // the key the file is opened with
  std::optional<std::string> rekeyTo;  // the file's own key, set at this open
  bool mayBeLegacy = false;            // a file that refuses `open` may still have the default
};

// The file's own key: from the Secret Service, else from its key file (moved into the Secret
// Service once that takes it), else a new one kept wherever it can be. The built-in phrase
// only ever opens a file an earlier client wrote under it, which is then rekeyed.
FileKey chooseFileKey(const QString& path, bool exists, const std::string& legacy) {
  CredentialStore& store = fileKeyStore();
  QString why;
  const bool keyring = store.load(&why);
  if (keyring) {
    if (const auto stored = store.get(path); stored && isFileKey(*stored)) {
      removeKeyFile(path);
      return {stored->toStdString(), std::nullopt, exists};
    }
  }
  if (const auto kept = readKeyFile(path)) {
    if (keyring && store.put(path, *kept)) {
      removeKeyFile(path);  // the same key: the file needs no rekey
      Log::d("数据库密钥已移入系统钥匙环");
    } else {
      keyringUnavailable(keyring ? QStringLiteral("the Secret Service refused the item") : why);
    }
    return {kept->toStdString(), std::nullopt, exists};
  }
  const QString fresh = newFileKey();
  if (!keyring || !store.put(path, fresh)) {
    keyringUnavailable(keyring ? QStringLiteral("the Secret Service refused the item") : why);
    if (!writeKeyFile(path, fresh))
      throw platform::sql::FileSystemException("Cannot keep the database key",
                                               keyFilePath(path).toStdString(), EACCES);
  }
  if (!exists)
    return {fresh.toStdString(), std::nullopt, false};
  return {legacy, fresh.toStdString(), false};
}

// A new file is made 0600 before SQLite opens it; its journal files take the
// same mode from it. An existing one (and its journals) is narrowed to 0600.
void makeFilePrivate(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  if (!QFileInfo::exists(path)) {
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
      ::close(fd);
    return;
  }
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const QByteArray file = native + suffix;
    struct stat st {};
    if (::stat(file.constData(), &st) == 0 && (st.st_mode & 077))
      ::chmod(file.constData(), 0600);
  }
}

// Write-ahead log, synced at checkpoints: a received message costs no disk
// flush of its own, and a crash loses at most the last commits, never the file.
QCoro::Task<void> configureFile(platform::sql::Database db, std::optional<std::string> rekeyTo) {
  if (rekeyTo) {
    // The file still has the built-in key: it takes its own, in place, with a
    // rollback journal for the rewrite.
    co_await db.rawQuery("PRAGMA journal_mode = DELETE");
    co_await db.execute("PRAGMA rekey = '" + *rekeyTo + "'");
    Log::d("数据库已更换为本机密钥");
  }
  co_await db.rawQuery("PRAGMA journal_mode = WAL");
  co_await db.execute("PRAGMA synchronous = NORMAL");
  // 64 MiB of decrypted pages (the default is 2 MB): the user and group tables
  // of a large organisation stay in memory between the keystrokes of a search
  // instead of being read and decrypted again each time.
  co_await db.execute("PRAGMA cache_size = -65536");
  // A message replaced in place (insert or replace) leaves the record search's
  // index through its delete trigger, which SQLite runs for such a replacement
  // only with recursive triggers on. No other trigger of the file deletes or
  // feeds back into a table with triggers, so nothing else changes.
  co_await db.execute("PRAGMA recursive_triggers = ON");
}

db_schema::SchemaLog schemaLog() {
  return {[](const QString& s) { Log::d(s); }, [](const QString& s) { Log::f(s); }};
}

}  // namespace

QCoro::Task<QString> getZVDatabasesPath() {
  const QString path = FileUtil::applicationSupportPath() + QStringLiteral("/db");
  if (!FileUtil::makePrivateDir(path)) {
    platform::async::reportUnhandled(std::make_exception_ptr(
        std::runtime_error("cannot create the database folder " + path.toStdString())));
    Log::w("creat macos db path fail");
  }
  co_return path;
}

DbHelper::DbHelper(int version, QString stem) : version_(version), stem_(std::move(stem)) {}

void DbHelper::setPassphrase(const QString& passphrase) {
  passphraseSetting() = passphrase;
}

QString DbHelper::passphrase() {
  return passphraseSetting();
}

void DbHelper::setToastHandler(std::function<void(const QString&)> handler) {
  toastHandler() = std::move(handler);
}

QString DbHelper::makeStem(const QString& userName, const QString& domain, const QString& navUrl) {
  const QString digest = QString::fromLatin1(
      QCryptographicHash::hash(navUrl.toUtf8(), QCryptographicHash::Md5).toHex());
  return safePart(userName) + QLatin1Char('_') + safePart(domain) + QLatin1Char('_') + digest;
}

QCoro::Task<QString> DbHelper::getDBPath() const {
  co_await getZVDatabasesPath();
  co_return dbFilePath(stem_);
}

QString DbHelper::dbFilePath(const QString& stem) {
  return FileUtil::applicationSupportPath() + QStringLiteral("/db/") + stem +
         QStringLiteral("_sqlcipher.db");
}

QCoro::Task<QString> DbHelper::getUnencryptedDBPath() const {
  const QString dir = co_await getZVDatabasesPath();
  co_return dir + QLatin1Char('/') + stem_ + QStringLiteral(".db");
}

QCoro::Task<std::optional<platform::sql::Database>> DbHelper::database() {
  // Copies: QCoro moves out of any lvalue given to co_return, members included.
  if (connection_) {
    std::optional<platform::sql::Database> shared = connection_;
    co_return shared;
  }
  auto guard = co_await openLock().scopedLock();
  if (!connection_)
    connection_ = co_await _initDb();
  std::optional<platform::sql::Database> shared = connection_;
  co_return shared;
}

QCoro::Task<std::optional<platform::sql::Database>> DbHelper::_initDb() {
  QString path;
  enum class Repair { none, moveAside } repair = Repair::none;
  try {
    // Files of earlier clients kept everything in the clear: removed, never read.
    const QString unencrypted = co_await getUnencryptedDBPath();
    if (QFileInfo::exists(unencrypted)) {
      QFile file(unencrypted);
      if (!file.remove())
        throw platform::sql::FileSystemException("Cannot delete file", unencrypted.toStdString(),
                                                 EACCES);
    }
    path = co_await getDBPath();
    Log::d(QStringLiteral("数据库初始化 db path : ") + path);

    const bool exists = QFileInfo::exists(path);
    const std::string legacy = passphrase().toStdString();
    const FileKey key = chooseFileKey(path, exists, legacy);
    makeFilePrivate(path);
    auto optionsFor = [this](std::string password, std::optional<std::string> rekeyTo) {
      platform::sql::OpenOptions options;
      options.version = version_;
      options.password = std::move(password);
      options.singleInstance = true;
      options.onConfigure = [rekeyTo](platform::sql::Database db) {
        return configureFile(std::move(db), rekeyTo);
      };
      options.onCreate = [this](platform::sql::Transaction txn, int version) {
        return _onCreate(txn, version);
      };
      options.onUpgrade = [this](platform::sql::Transaction txn, int from, int to) {
        return _onUpgrade(txn, from, to);
      };
      return options;
    };
    std::optional<platform::sql::Database> opened;
    bool tryLegacy = false;
    try {
      opened = co_await platform::sql::openDatabase(path.toStdString(),
                                                    optionsFor(key.open, key.rekeyTo));
    } catch (const platform::sql::DatabaseException& e) {
      if (!key.mayBeLegacy || (e.resultCode() & 0xff) != kSqliteNotADb)
        throw;
      tryLegacy = true;
    }
    if (tryLegacy) {
      // Its key was kept but the file was never rekeyed (an earlier open
      // ended first): still under the built-in key.
      Log::w("数据库未能用本机密钥打开，尝试默认密钥");
      opened =
          co_await platform::sql::openDatabase(path.toStdString(), optionsFor(legacy, key.open));
    }
    platform::sql::Database db = *opened;
    co_await db_schema::ensureQueryIndexes(db);
    const platform::sql::Rows rows = co_await db.rawQuery("PRAGMA cipher_version");
    nlohmann::ordered_json text = nlohmann::ordered_json::array();
    for (const auto& row : rows)
      text.push_back(row);
    Log::f(QStringLiteral("cipher_version = ") + fromStd(text.dump()));
    co_return db;
  } catch (const platform::sql::DatabaseException& e) {
    if (e.message().find("no such table: ") != std::string::npos)
      Log::error(QStringLiteral("表不存在: ") + fromStd(e.what()));
    else if (e.message().find("syntax error") != std::string::npos)
      Log::error(QStringLiteral("SQL语法错误: ") + fromStd(e.what()));
    else
      Log::error(QStringLiteral("数据库异常: ") + fromStd(e.what()));
  } catch (const platform::sql::FileSystemException& e) {
    const QString shown = path.isEmpty() ? fromStd(e.path()) : path;
    if (e.osErrorCode() == EACCES) {
      toast(QStringLiteral("数据库文件 ") + shown + QStringLiteral(" \n操作权限被拒绝"));
      Log::error(QStringLiteral("权限被拒绝: ") + fromStd(e.message()));
    } else {
      toast(QStringLiteral("数据库文件 ") + shown + QStringLiteral(" \n操作发生异常: ") +
            fromStd(e.message()));
      Log::error(QStringLiteral("文件系统异常: ") + fromStd(e.message()));
    }
  } catch (const std::exception& e) {
    Log::error(QStringLiteral("发生未知异常: ") + fromStd(e.what()) +
               QStringLiteral(" 移开数据库文件"));
    repair = Repair::moveAside;
  } catch (...) {
    Log::error(QStringLiteral("发生未知异常: 移开数据库文件"));
    repair = Repair::moveAside;
  }
  if (repair == Repair::moveAside && !path.isEmpty())
    co_await moveAsideAndRecreateFile(path);
  co_return std::nullopt;
}

QCoro::Task<void> DbHelper::_onCreate(platform::sql::Transaction txn, int) {
  co_await db_schema::createSchema(txn, schemaLog());
}

QCoro::Task<void> DbHelper::_onUpgrade(platform::sql::Transaction txn,
                                       int oldVersion,
                                       int newVersion) {
  co_await db_schema::upgradeSchema(txn, oldVersion, newVersion, schemaLog());
}

QCoro::Task<void> DbHelper::moveAsideAndRecreateFile(QString path) {
  if (QFileInfo::exists(path)) {
    const QString aside = path + QStringLiteral(".broken-") +
                          QString::number(platform::async::Clock::current().wallMs());
    if (QFile::rename(path, aside))
      Log::f(QStringLiteral("文件已移至: ") + aside);
    else
      Log::w(QStringLiteral("文件无法移开: ") + path);
    // The write-ahead log belongs to the old file: left behind, it would be
    // replayed into the new one.
    for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
      if (QFileInfo::exists(path + suffix) && !QFile::rename(path + suffix, aside + suffix))
        QFile::remove(path + suffix);
    }
  }
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!QFileInfo::exists(path) && file.open(QIODevice::WriteOnly))
    Log::f(QStringLiteral("文件已重新创建: ") + path);
  co_return;
}

QCoro::Task<void> DbHelper::closeDB() {
  // An open still running finishes first, so its connection is closed too.
  auto guard = co_await openLock().scopedLock();
  if (connection_) {
    platform::sql::Database db = *connection_;
    connection_.reset();
    co_await db.close();
  }
}
