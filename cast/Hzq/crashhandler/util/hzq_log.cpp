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

void emit(int minLevel, const char* prefix, const char* fmt, va_list ap) {
  if (g_level.load() < minLevel)
    return;
  char buf[1024];
  vsnprintf(buf, sizeof(buf), fmt, ap);
  std::string line = std::string(prefix) + buf;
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

void logError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emit(1, "<ERROR> <HZQ> ", fmt, ap);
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
