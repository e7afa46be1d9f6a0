// The engine's log: lines are formatted on the caller's thread and written by "log-worker",
// to the host's callback when one is set, else to the daily log file.
#pragma once

#include <cstdarg>
#include <cstdint>

struct mx_variant_s;

using mx_log_callback = void (*)(int32_t level, const char* text, uint32_t length);

void mx_log_print(const char* file,
                  uint32_t line,
                  int32_t level,
                  int queue,
                  const char* format,
                  ...) __attribute__((format(printf, 5, 6)));
void mx_log_vprint(const char* file,
                   uint32_t line,
                   int32_t level,
                   int queue,
                   const char* format,
                   va_list args);
int mx_log_setup(const mx_variant_s* dict);
void mx_log_teardown();
int mx_log_set_path(const mx_variant_s* path);
void mx_log_request_reopen();
void mx_log_flush();
int mx_log_set_level(int32_t level);
int32_t mx_log_level();
bool mx_log_enabled(int32_t level);
bool mx_log_is_down();
const char* mx_log_dir();
// The file the worker writes to now ("" before the first open).
const char* mx_log_current_file(char* buffer, uint32_t size);

#define MX_LOG(level, ...) mx_log_print(__FILE__, __LINE__, (level), 1, __VA_ARGS__)
#define MX_LOGE(...) MX_LOG(2, __VA_ARGS__)
#define MX_LOGW(...) MX_LOG(3, __VA_ARGS__)
#define MX_LOGI(...) MX_LOG(4, __VA_ARGS__)
#define MX_LOGD(...) MX_LOG(5, __VA_ARGS__)
