// The chat client's one logging facade. Every line goes to the record stream
// (the console listens to it); d, w and error lines also go, one at a time, to
// the user's hourly log file. Secrets never reach a line: values of the known
// secret names are masked in every line, and `Secret` cannot be logged at all.
#pragma once

#include "common/secret.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct LogLevel {
  const char* name;
  int value;
  friend bool operator==(const LogLevel& a, const LogLevel& b) { return a.value == b.value; }
};

namespace LogLevels {
inline constexpr LogLevel ALL{"ALL", 0};
inline constexpr LogLevel FINEST{"FINEST", 300};
inline constexpr LogLevel FINER{"FINER", 400};
inline constexpr LogLevel FINE{"FINE", 500};
inline constexpr LogLevel CONFIG{"CONFIG", 700};
inline constexpr LogLevel INFO{"INFO", 800};
inline constexpr LogLevel WARNING{"WARNING", 900};
inline constexpr LogLevel SEVERE{"SEVERE", 1000};
inline constexpr LogLevel SHOUT{"SHOUT", 1200};
inline constexpr LogLevel OFF{"OFF", 2000};
}  // namespace LogLevels

struct LogRecord {
  LogLevel level;
  QString loggerName;  // "ZorviLog"
  QString message;     // already masked
  std::int64_t timeMs;
};

class Log {
 public:
  // Root level INFO; prints every published record to standard output.
  static void init();

  static void d(const QString& message);
  static void w(const QString& message);
  static void error(const QString& message);
  static void f(const QString& message);

  static void d(const char* m) { d(QString::fromUtf8(m)); }
  static void w(const char* m) { w(QString::fromUtf8(m)); }
  static void error(const char* m) { error(QString::fromUtf8(m)); }
  static void f(const char* m) { f(QString::fromUtf8(m)); }
  static void d(std::string_view m) { d(fromView(m)); }
  static void w(std::string_view m) { w(fromView(m)); }
  static void error(std::string_view m) { error(fromView(m)); }
  static void f(std::string_view m) { f(fromView(m)); }
  static void d(const std::string& m) { d(std::string_view(m)); }
  static void w(const std::string& m) { w(std::string_view(m)); }
  static void error(const std::string& m) { error(std::string_view(m)); }
  static void f(const std::string& m) { f(std::string_view(m)); }
  template <typename N>
  requires(std::integral<N> || std::floating_point<N>) static void d(N n) { d(QString::number(n)); }
  template <typename N>
  requires(std::integral<N> || std::floating_point<N>) static void w(N n) { w(QString::number(n)); }

  // A secret is never a log line, not even by accident.
  static void d(const Secret&) = delete;
  static void w(const Secret&) = delete;
  static void error(const Secret&) = delete;
  static void f(const Secret&) = delete;

  // Sets the root level by range (0-299 ALL ... 2000 and above OFF); negative: unchanged.
  static void setLogLevel(int n);
  static LogLevel level();

  // Deletes log files older than five days; does not wait.
  static void clearLog();
  // Drops the queued lines and closes the file; writing resumes 5 s later.
  static QCoro::Task<void> stopLog();

  // The record stream of the logger "ZorviLog" (console, error reporting).
  using Listener = std::function<void(const LogRecord&)>;
  static int addRecordListener(Listener listener);
  static void removeRecordListener(int id);

  // Masks the values of passwords, tokens, keys and cookies in a text.
  static QString redact(const QString& text);

  // Lines waiting for the file, and whether the writer is draining them.
  static std::size_t pendingFileLines();
  static bool fileWriterBusy();

 private:
  static QString fromView(std::string_view m) {
    return QString::fromUtf8(m.data(), static_cast<qsizetype>(m.size()));
  }
};
