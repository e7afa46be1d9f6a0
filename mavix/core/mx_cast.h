// The engine's last-error text and the event-signal lookup that the core cycle delivers through.
#pragma once

#include <cstdint>

struct mx_signal;

// Formats into the process-wide 1,024-byte last-error buffer (cut to 1,023 characters) and logs
// the same text at `level` with the source position.
void mx_error_printf(const char* file,
                     uint32_t line,
                     const char* function,
                     int32_t level,
                     const char* format,
                     ...) __attribute__((format(printf, 5, 6)));
// The last-error buffer (never null).
const char* mx_error_text();
void mx_error_clear();

#define MX_ERROR(level, ...) mx_error_printf(__FILE__, __LINE__, __func__, (level), __VA_ARGS__)

// "event.<signal>" -> that signal of the cell before the last dot; reports
// "no event supported for '%s'" and returns null when anything is missing.
mx_signal* get_event_handler(const char* path);
