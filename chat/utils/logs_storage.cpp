#include "utils/logs_storage.h"

#include "manager/session_services.h"
#include "models/zorvi_base_info.h"
#include "tools/data_utils.h"
#include "tools/file_util.h"
#include "utils/log.h"
#include "utils/zip_writer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace {
constexpr std::int64_t kKeepMs = 5LL * 24 * 3600 * 1000;  // five days
constexpr std::int64_t kStopMs = 5000;

QDateTime now() {
  return QDateTime::fromMSecsSinceEpoch(platform::async::Clock::current().wallMs());
}
}  // namespace

LogsStorage& LogsStorage::_singleton() {
  // Never destroyed: lines may still arrive while the process ends.
  static auto* storage = new LogsStorage();
  return *storage;
}

LogsStorage::LogsStorage() = default;
LogsStorage::~LogsStorage() = default;

QString LogsStorage::_localFile() {
  const QString name = now().toString(QStringLiteral("yyyy-MM-dd_HH")) + QStringLiteral(".txt");
  const QString local = FileUtil::localPath();
  const QString dir = local + QStringLiteral("/log");
  if (!FileUtil::makePrivateDir(dir)) {
    Log::f(QStringLiteral("log directory cannot be created: ") + dir);
    return local + QLatin1Char('/') + name;
  }
  return dir + QLatin1Char('/') + name;
}

bool LogsStorage::openSink(const QString& path) {
  closeSink();
  auto file = std::make_unique<QFile>(path);
  if (!file->open(QIODevice::WriteOnly | QIODevice::Append))
    return false;
  file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  sink_ = std::move(file);
  return true;
}

void LogsStorage::closeSink() {
  if (sink_) {
    sink_->flush();
    sink_->close();
    sink_.reset();
  }
}

std::optional<QString> LogsStorage::writeLogsToFile(const QString& text) {
  if (stopped_)
    return std::nullopt;
  const QString file = _localFile();
  try {
    const QDateTime t = now();
    const QString stamp = t.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    auto fail = [](const QString& what) { throw std::runtime_error(what.toStdString()); };
    // A file removed or replaced under the open sink is opened again, so that
    // later lines do not vanish into an unlinked file.
    if (currentLogFilePath && *currentLogFilePath == file && !QFileInfo(file).isFile()) {
      closeSink();
      currentLogFilePath.reset();
    }
    if (!currentLogFilePath || currentLogFilePath->isEmpty()) {
      currentLogFilePath = file;
      Log::f(QStringLiteral("log writing stream opened: ") + file);
      if (!openSink(file))
        fail(QStringLiteral("cannot open ") + file);
    }
    const QString line = stamp + QStringLiteral("  ") + QString::number(t.toMSecsSinceEpoch()) +
                         QStringLiteral(" : ") + text + QStringLiteral(" \n");
    if (*currentLogFilePath == file) {
      if (!sink_ || sink_->write(line.toUtf8()) < 0 || !sink_->flush())
        fail(QStringLiteral("cannot write ") + file);
    } else {
      // The hour or the user changed: the line goes whole into the new file.
      cacheLog_.append(line);
      Log::f(QStringLiteral("log file changes, old: ") + *currentLogFilePath);
      closeSink();
      currentLogFilePath = file;
      if (!openSink(file))
        fail(QStringLiteral("cannot open ") + file);
      Log::f(QStringLiteral("log writing stream opened: ") + file);
      while (!cacheLog_.isEmpty()) {
        const QString cached = cacheLog_.takeFirst();
        Log::f(QStringLiteral("cached log line written"));
        if (sink_->write(cached.toUtf8()) < 0 || !sink_->flush())
          fail(QStringLiteral("cannot write ") + file);
      }
    }
  } catch (const std::exception& e) {
    Log::f(QStringLiteral("log write failed: ") + QString::fromUtf8(e.what()));
    closeSink();
    cacheLog_.clear();
    // Reopen on the next line rather than lose every later one.
    currentLogFilePath.reset();
  }
  return file;
}

void LogsStorage::stopLog() {
  stopped_ = true;
  currentLogFilePath.reset();
  resume_.start(kStopMs, [this] { stopped_ = false; });
  closeSink();
  cacheLog_.clear();
}

void LogsStorage::clearLogFileBeforeFiveDays() {
  const QDir dir(FileUtil::localPath() + QStringLiteral("/log"));
  if (!dir.exists())
    return;
  const std::int64_t limit = platform::async::Clock::current().wallMs() - kKeepMs;
  const auto entries =
      dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  for (const QFileInfo& entry : entries) {
    const QString name = entry.fileName();
    const qsizetype underscore = name.indexOf(QLatin1Char('_'));
    bool remove = true;
    if (underscore > 0) {
      const auto when = DateUtil::getDateMsByTimeStr(name.left(underscore));
      remove = when && *when < limit;
    }
    if (!remove)
      continue;
    if (entry.isDir() && !entry.isSymLink())
      QDir(entry.absoluteFilePath()).removeRecursively();
    else
      QFile::remove(entry.absoluteFilePath());
  }
}

QStringList LogsStorage::archiveFiles() {
  QStringList files;
  const QString user = ZorviBaseInfo::_instance().userName;
  if (!user.isEmpty()) {
    // Only the signed-in user's own database, never the other users' of this computer.
    const QString db = SessionServices::current().databaseFilePath(user);
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
      if (!db.isEmpty() && QFileInfo(db + suffix).isFile())
        files << db + suffix;
  }
  const QDir logs(FileUtil::localPath() + QStringLiteral("/log"));
  for (const QFileInfo& f : logs.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
    files << f.absoluteFilePath();
  return files;
}

QCoro::Task<QString> LogsStorage::zipAllLogFile() {
  const std::int64_t ms = platform::async::Clock::current().wallMs();
  const QString path = FileUtil::localPath() + QLatin1Char('/') +
                       ZorviBaseInfo::_instance().getFullJid() + QLatin1Char('_') +
                       QString::number(ms) + QStringLiteral("_log.zip");
  QList<ZipWriter::Entry> entries;
  for (const QString& file : archiveFiles()) {
    QString name = QFileInfo(file).absoluteFilePath();
    while (name.startsWith(QLatin1Char('/')))
      name.remove(0, 1);
    entries.append({name, file});
  }
  // The current hour's file is written to as lines come: flush it first.
  if (sink_)
    sink_->flush();
  QString error;
  if (!ZipWriter::write(path, entries, &error))
    throw std::runtime_error(("the log archive cannot be written: " + error).toStdString());
  co_return path;
}
