#include "utils/log.h"

#include "utils/logs_storage.h"
#include "utils/task_queue_runner.h"

#include "platform/async/clock.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cstdio>
#include <map>

namespace {

constexpr std::int64_t kPauseMs = 50;
// A burst beyond this many waiting lines drops the oldest ones.
constexpr std::size_t kQueueCapacity = 5000;

struct LogState {
  LogLevel root = LogLevels::INFO;
  std::map<int, Log::Listener> listeners;
  int nextListener = 1;
  int consoleListener = 0;
};

LogState& state() {
  static LogState s;
  return s;
}

TaskQueueRunner<QString>& taskQueueRunner() {
  // Never destroyed: a line logged during shutdown must not meet a dead queue.
  static auto* runner = new TaskQueueRunner<QString>(
      [](QString text) -> QCoro::Task<void> {
        LogsStorage::_singleton().writeLogsToFile(text);
        co_return;
      },
      kPauseMs, kQueueCapacity,
      [](std::size_t dropped) {
        return QStringLiteral(" w | log queue full, %1 lines dropped").arg(dropped);
      });
  return *runner;
}

void publish(const LogLevel& level, const QString& message) {
  auto& s = state();
  if (level.value < s.root.value || s.listeners.empty())
    return;
  const LogRecord record{level, QStringLiteral("ZorviLog"), message,
                         platform::async::Clock::current().wallMs()};
  // A copy: a listener may add or remove listeners.
  const auto listeners = s.listeners;
  for (const auto& [id, fn] : listeners)
    fn(record);
}

void writeLogToFile(const QString& text) {
  taskQueueRunner().add(text);
}

}  // namespace

void Log::init() {
  auto& s = state();
  s.root = LogLevels::INFO;
  if (s.consoleListener)
    return;
  s.consoleListener = addRecordListener([](const LogRecord& r) {
    const QString line = QString::fromLatin1(r.level.name) + QStringLiteral(": ") +
                         QDateTime::fromMSecsSinceEpoch(r.timeMs).toString(Qt::ISODateWithMs) +
                         QStringLiteral(": ") + r.message + QLatin1Char('\n');
    std::fputs(line.toUtf8().constData(), stdout);
  });
}

void Log::d(const QString& message) {
  const QString m = redact(message);
  publish(LogLevels::INFO, m);
  if (state().root.value <= LogLevels::INFO.value)
    writeLogToFile(QStringLiteral(" d | ") + m);
}

void Log::w(const QString& message) {
  const QString m = redact(message);
  publish(LogLevels::WARNING, m);
  if (state().root.value <= LogLevels::WARNING.value)
    writeLogToFile(QStringLiteral(" w | ") + m);
}

void Log::error(const QString& message) {
  const QString m = redact(message);
  publish(LogLevels::SEVERE, m);
  if (state().root.value <= LogLevels::SEVERE.value)
    writeLogToFile(QStringLiteral(" w | ") + m);
}

void Log::f(const QString& message) {
  // Masking is the costly part of a line: none for a level that is off (the usual case for
  // these, which carry whole stored rows).
  if (LogLevels::FINEST.value < state().root.value)
    return;
  publish(LogLevels::FINEST, redact(message));
}

void Log::setLogLevel(int n) {
  if (n < 0)
    return;
  using namespace LogLevels;
  LogLevel level = OFF;
  if (n < 300)
    level = ALL;
  else if (n < 400)
    level = FINEST;
  else if (n < 500)
    level = FINER;
  else if (n < 700)
    level = FINE;
  else if (n < 800)
    level = CONFIG;
  else if (n < 900)
    level = INFO;
  else if (n < 1000)
    level = WARNING;
  else if (n < 1200)
    level = SEVERE;
  else if (n < 2000)
    level = SHOUT;
  state().root = level;
}

LogLevel Log::level() {
  return state().root;
}

void Log::clearLog() {
  LogsStorage::_singleton().clearLogFileBeforeFiveDays();
}

QCoro::Task<void> Log::stopLog() {
  taskQueueRunner().breakTask();
  LogsStorage::_singleton().stopLog();
  co_return;
}

int Log::addRecordListener(Listener listener) {
  auto& s = state();
  const int id = s.nextListener++;
  s.listeners.emplace(id, std::move(listener));
  return id;
}

void Log::removeRecordListener(int id) {
  auto& s = state();
  s.listeners.erase(id);
  if (id == s.consoleListener)
    s.consoleListener = 0;
}

std::size_t Log::pendingFileLines() {
  return taskQueueRunner().pending();
}

bool Log::fileWriterBusy() {
  return taskQueueRunner().running() || taskQueueRunner().breaking();
}

QString Log::redact(const QString& text) {
  // name=value (query strings, cookies), "name":"value" and name: value (JSON,
  // headers), for every name that carries a secret.
  static const QString names = QStringLiteral(
      "password|passwd|pwd|secret|token|device_token|verifyToken|verify_code|ckey|q_ckey|"
      "remoteKey|key_value|session_key|_k|wifi_password");
  static const QRegularExpression pair(
      QStringLiteral(R"((\b(?:%1)\b)(\s*[=:]\s*)([^&;,\s"']+))").arg(names),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression quoted(
      QStringLiteral(R"((["']?\b(?:%1)\b["']?)(\s*:\s*)(["'])((?:\\.|(?!\3).)*)\3)").arg(names),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression header(
      QStringLiteral(R"(\b((?:set-)?cookie|authorization)(\s*[:=]\s*)([^\r\n]+))"),
      QRegularExpression::CaseInsensitiveOption);
  if (text.isEmpty())
    return text;
  QString out = text;
  out.replace(header, QStringLiteral("\\1\\2***"));
  out.replace(quoted, QStringLiteral("\\1\\2\\3***\\3"));
  out.replace(pair, QStringLiteral("\\1\\2***"));
  return out;
}
