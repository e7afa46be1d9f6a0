// The path front behind the exported functions: resolves a dotted path into the cell tree on the
// core thread (or inside a call serialised with the engine thread), and the internal start.
#pragma once

#include <cstdint>

#include "base/mx_signal.h"

struct mx_variant_s;

// An owned deep copy of the value, or null.
mx_variant_s* mx_cast_get_property(const char* path);
int32_t mx_cast_set_property(const char* path, mx_variant_s* value);
int32_t mx_cast_execute(const char* path, mx_variant_s* argument);
// Replaces every slot of the event signal by this one handler (none for a null handler).
int32_t mx_handle_event(const char* path, mx_signal_fn handler, void* user_data);

// Builds the core, the fixed tree and the modules; on failure takes down what was built.
int32_t mx_start_internal(mx_variant_s* startup, mx_variant_s* local_config);
// Engine shutdown: marks the core as shutting down and, unless a host event handler runs,
// tears it down.
void mx_cast_shutdown();
