// The log files: one per local hour under the user's folder + "/log", the
// clean-up of files older than five days, and the writer behind the log queue.
#pragma once

#include "platform/async/clock.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QFile;

class LogsStorage {
 public:
  static LogsStorage& _singleton();

  // Writes one line (stamp, milliseconds, text) to the current hour's file and
  // returns that file; none while stopped. A failed write closes the sink, and
  // the next line opens it again.
  std::optional<QString> writeLogsToFile(const QString& text);
  // The current hour's file (creates the log folder).
  QString _localFile();
  // Closes the file and suspends writing for 5 s.
  void stopLog();
  // Deletes every entry of the log folder older than five days (see the .cpp).
  void clearLogFileBeforeFiveDays();

  // The support archive of the signed-in user: their own database file (with
  // its -wal and -shm files) and their log folder, as
  // "<full JID>_<milliseconds>_log.zip" in the user's folder; entries are named
  // by their absolute paths without the leading "/". Returns the archive's
  // path; throws std::runtime_error when it cannot be written.
  QCoro::Task<QString> zipAllLogFile();
  // The files zipAllLogFile puts in, in order.
  static QStringList archiveFiles();

  std::optional<QString> currentLogFilePath;
  bool stopped() const { return stopped_; }

 private:
  LogsStorage();
  ~LogsStorage();
  bool openSink(const QString& path);
  void closeSink();

  std::unique_ptr<QFile> sink_;
  QStringList cacheLog_;
  bool stopped_ = false;
  platform::async::Timer resume_;
};
