#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/mx_log.h"
#include "core/mx_cast.h"

const char mx_version_text[] = "KVB_v1.0.5_b0.9.7.55_2db78702d892644909d5741e43372899e3b29ef2";

namespace {
std::mutex g_error_mutex;
char g_error[1024];
}  // namespace

void mx_error_printf(const char* file, uint32_t line, const char* function, int32_t level,
                     const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  {
    std::lock_guard<std::mutex> lock(g_error_mutex);
    memcpy(g_error, text, sizeof g_error);
  }
  (void)function;
  mx_log_print(file, line, level, 1, "%s", text);
}

void mx_error_clear() {
  std::lock_guard<std::mutex> lock(g_error_mutex);
  g_error[0] = 0;
}

const char* mx_error_text() {
  return g_error;
}
