#include "util/hzq_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace hzq {
namespace {

std::atomic<int> g_level{0};
std::mutex g_sinkMutex;
LogSink g_sink;
std::mutex g_programSinkMutex;
LogSink g_programSink;

constexpr int kErrorLevel = 1;

void emit(int minLevel, const char* prefix, const char* fmt, va_list ap) {
  const bool console = g_level.load() >= minLevel;
  const bool program = minLevel == kErrorLevel;
  if (!console && !program)
    return;
  char buf[1024];
  vsnprintf(buf, sizeof(buf), fmt, ap);
  std::string line = std::string(prefix) + buf;
  if (program) {
    std::lock_guard<std::mutex> lock(g_programSinkMutex);
    if (g_programSink)
      g_programSink(line);
  }
  if (!console)
    return;
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  if (g_sink)
    g_sink(line);
  else
    fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

int logLevel() {
  return g_level.load();
}

void setLogLevel(int level) {
  g_level.store(level);
}

void setLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  g_sink = std::move(sink);
}

void setProgramLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(g_programSinkMutex);
  g_programSink = std::move(sink);
}

void logError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emit(kErrorLevel, "<ERROR> <HZQ> ", fmt, ap);
  va_end(ap);
}

void logWarn(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emit(3, "<WARN> <HZQ> ", fmt, ap);
  va_end(ap);
}

void logAlways(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emit(0, "<HZQ> ", fmt, ap);
  va_end(ap);
}

void logInfo(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emit(4, "<INFO> <HZQ> ", fmt, ap);
  va_end(ap);
}

}  // namespace hzq
