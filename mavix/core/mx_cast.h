// The engine's own front behind the exported interface: the last-error text, the version, and
// the functions that resolve a dotted path into the cell tree (core thread, or a call serialised
// with the engine thread).
#pragma once

#include <cstdint>

#include "base/mx_signal.h"

struct mx_variant_s;

// "KVB_v1.0.5_b0.9.7.55_<commit>": build platform, release, build number and commit id.
extern const char mx_version_text[];

// Formats the text into the process-wide last-error buffer (1,024 bytes) and logs the same text
// with the source position. Every failure the engine reports to its host goes through here.
void mx_error_printf(const char* file, uint32_t line, const char* function, int32_t level,
                     const char* format, ...) __attribute__((format(printf, 5, 6)));
void mx_error_clear();
const char* mx_error_text();  // never null

#define MX_REPORT(...) mx_error_printf(__FILE__, __LINE__, __func__, 2, __VA_ARGS__)
#define MX_REPORT_AT(level, ...) mx_error_printf(__FILE__, __LINE__, __func__, (level), __VA_ARGS__)

// Path front. Get returns an owned deep copy (or null); the others return 0 or an engine code.
mx_variant_s* mx_cast_get_property(const char* path);
int32_t mx_cast_set_property(const char* path, mx_variant_s* value);
int32_t mx_cast_execute(const char* path, mx_variant_s* argument);
// Replaces every slot of the event signal by this one handler (none for a null handler).
int32_t mx_handle_event(const char* path, mx_signal_fn handler, void* user_data);
// The signal an event path names; reports "no event supported for '%s'" when there is none.
mx_signal* get_event_handler(const char* path);

// Marks the core as shutting down and, unless a host event handler runs, tears it down.
void mx_cast_shutdown();
