#include "vosk/src/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace vosk {
namespace {
std::atomic<bool> g_enabled{true};
}

void setLogEnabled(bool enabled) {
  g_enabled = enabled;
}

bool logEnabled() {
  return g_enabled;
}

void log(const char* format, ...) {
  if (!g_enabled)
    return;
  char line[2048];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  std::fprintf(stderr, "[VOSK] %s\n", line);
}

}  // namespace vosk
