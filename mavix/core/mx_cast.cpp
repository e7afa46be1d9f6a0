#include "core/mx_cast.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/mx_log.h"
#include "base/mx_string.h"
#include "core/mx_cell.h"

namespace {

std::mutex g_error_mutex;
char g_error[1024];

}  // namespace

void mx_error_printf(const char* file,
                     uint32_t line,
                     const char* function,
                     int32_t level,
                     const char* format,
                     ...) {
  (void)function;
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  {
    std::lock_guard<std::mutex> guard(g_error_mutex);
    memcpy(g_error, text, sizeof text);
  }
  mx_log_print(file, line, level, 1, "%s", text);
}

const char* mx_error_text() {
  return g_error;
}

void mx_error_clear() {
  std::lock_guard<std::mutex> guard(g_error_mutex);
  g_error[0] = 0;
}

mx_signal* get_event_handler(const char* path) {
  mx_signal* signal = nullptr;
  const char* dot = path ? strrchr(path, '.') : nullptr;
  if (dot && dot[1]) {
    char* cell_path = strndup(path, static_cast<size_t>(dot - path));
    mx_cell* cell = cell_path ? mx_cell_find(cell_path) : nullptr;
    free(cell_path);
    if (cell)
      signal = mx_cell_signal_get(cell, dot + 1);
  }
  if (!signal)
    MX_ERROR(2, "no event supported for '%s'", path ? path : "");
  return signal;
}
