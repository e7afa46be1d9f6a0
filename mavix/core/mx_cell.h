// The cell tree: every part of the engine is a named cell made from a class table, addressed by
// dotted paths of ids below the root "core".
#pragma once

#include <cstdint>

#include "base/mx_list.h"
#include "base/mx_signal.h"

struct mx_call;
struct mx_cell;
struct mx_lock;
struct mx_map;
struct mx_property;
struct mx_variant_s;
struct mx_pool_task;
struct mx_thread_pool;

using mx_cell_new_fn = void* (*)(mx_cell* cell);
using mx_cell_fn = void (*)(mx_cell* cell);
using mx_cell_setup_fn = int32_t (*)(mx_cell* cell, mx_variant_s* params);
using mx_cell_start_fn = int32_t (*)(mx_cell* cell);
using mx_cell_timer_fn = void (*)(mx_cell* cell);
using mx_pool_run_fn = void (*)(mx_thread_pool* pool, mx_pool_task* task);

// Seven entries; any but the name may be null.
struct mx_cell_class {
  const char* name;
  mx_cell_new_fn new_;
  mx_cell_fn destroy;
  mx_cell_setup_fn setup;
  mx_cell_start_fn cycle_start;
  mx_cell_fn cycle_once;
  mx_cell_fn cycle_stop;
};

enum : uint16_t {
  MX_CELL_PARAMS_READABLE = 0x0001,
  MX_CELL_PARAMS_WRITABLE = 0x0002,
  MX_CELL_POOL_TASK = 0x0004,
  MX_CELL_S_IN = 0x0008,
  MX_CELL_S_OUT = 0x0010,
  MX_CELL_S_IN_LOCKED = 0x0020,
  MX_CELL_S_OUT_LOCKED = 0x0040,
  MX_CELL_AUTO_START = 0x0080,
  MX_CELL_DETACHED = 0x0100,
  MX_CELL_STOP_FIRST = 0x0200,
  MX_CELL_INERT = 0x0400,
  MX_CELL_CLASS_RESERVED = 0x0800,
  MX_CELL_DESTROYED = 0x1000,
};

// One entry per timer callback of a cell.
struct mx_cell_timer {
  mx_cell_timer_fn callback;
  int32_t id;  // core timer id
  mx_call* call;
};

struct mx_cell {
  const char* id;  // the params dictionary's copy of "id"
  const mx_cell_class* cls;
  void* priv;
  mx_cell* parent;
  mx_slist* children;  // of mx_cell
  mx_slist* signals;   // of mx_signal, in creation order
  mx_slist* timers;    // of mx_cell_timer
  mx_call* calls;      // queued deferred calls, chained through next
  mx_call* running_calls;
  mx_dlist pending_link;
  mx_dlist run_link;
  mx_signal* s_in;
  mx_signal* s_out;
  mx_thread_pool* pool;
  mx_pool_task* pool_task;
  mx_pool_run_fn pool_run;
  mx_map* properties;    // name -> mx_property
  mx_variant_s* params;  // dictionary, holds "id"
  uint8_t started;
  uint16_t flags;
};

// The 25 built-in class names, looked up before any registered class.
constexpr int kMxBuiltinClassCount = 25;
extern const char* const kMxBuiltinClassNames[kMxBuiltinClassCount];

int32_t mx_cell_class_register(const mx_cell_class* cls);
// Installs the table of a built-in class that a later subsystem defines ("channel", "stream" ...):
// only the names of the built-in table are taken; -1 otherwise. Installed rows win over
// registered classes of the same name.
int32_t mx_cell_builtin_class_install(const mx_cell_class* cls);
// The class a cell of that name would be made from (null class name: "default"), or null.
const mx_cell_class* mx_cell_class_find(const char* name);
// Forgets every registered class (the engine's last teardown and tests).
void mx_cell_class_clear_registered();

mx_cell* mx_cell_new(const char* class_name, const char* id);
int32_t mx_cell_create(mx_cell* parent,
                       mx_cell** out,
                       const char* class_name,
                       const char* id,
                       mx_variant_s* params);
void mx_cell_add_child(mx_cell* parent, mx_cell* cell);
void mx_cell_remove_child(mx_cell* parent, mx_cell* cell);
void mx_cell_destroy_child(mx_cell* parent, mx_cell* cell);
void mx_cell_free(mx_cell* cell);

mx_cell* mx_cell_find(const char* path);
mx_cell* mx_cell_find_child(mx_cell* cell, const char* id);
char* mx_cell_unique_name(const char* prefix);  // own text, free()

// Signals.
mx_signal* mx_cell_signal_new(mx_cell* cell, const char* name);
mx_signal* mx_cell_signal_new_locked(mx_cell* cell, const char* name, mx_lock* lock);
mx_signal* mx_cell_signal_get(mx_cell* cell, const char* name);
mx_signal* mx_cell_signal_bind(mx_cell* cell, const char* name, mx_signal_fn slot);
mx_signal* mx_cell_signal_bind_ctx(mx_cell* cell,
                                   const char* name,
                                   mx_signal_fn slot,
                                   void* context);
mx_signal* mx_cell_signal_bind_locked(mx_cell* cell, const char* name, mx_signal_fn slot);
int32_t mx_cell_signal_unbind(mx_cell* cell, const char* name, mx_signal_fn slot, void* context);
int32_t mx_cell_signal_emit(mx_cell* cell, const char* name, void* data);
void mx_cell_signal_remove(mx_cell* cell, mx_signal* signal);
int32_t mx_cell_signal_pool_pending(mx_cell* cell, mx_signal* signal);
int32_t cell_pool_signal(mx_cell* cell, mx_signal* signal, bool unblock);

// Start and stop.
int32_t mx_cell_cycle_start(mx_cell* cell);
void mx_cell_cycle_stop(mx_cell* cell);
void mx_cell_force_stop(mx_cell* cell);
bool mx_cell_is_started(const mx_cell* cell);

// One-shot timers keyed by callback; the callback runs in a core cycle.
int32_t mx_cell_timer_start(mx_cell* cell, mx_cell_timer_fn callback, int64_t delay_us);
int32_t mx_cell_timer_stop(mx_cell* cell, mx_cell_timer_fn callback);

// Parameters and properties.
mx_variant_s* mx_cell_param_get(mx_cell* cell, const char* key);
void mx_cell_param_set(mx_cell* cell, const char* key, mx_variant_s* value);
mx_property* mx_cell_property_new(mx_cell* cell, const char* name, uint8_t flags);
mx_property* mx_cell_property_new_async(mx_cell* cell,
                                        const char* name,
                                        mx_variant_s* (*restore)(mx_variant_s* failed),
                                        uint8_t flags);
mx_property* mx_cell_property_new_dict(mx_cell* cell, const char* name, uint8_t flags);
mx_property* mx_cell_property_find(mx_cell* cell, const char* name);
int32_t mx_cell_property_set(mx_cell* cell, const char* name, mx_variant_s* value);
int32_t mx_cell_property_complete(mx_cell* cell,
                                  const char* name,
                                  int32_t transaction,
                                  int32_t error,
                                  const char* error_text);

// Links (or unlinks) "s_out" to "s_in" along the list of cells; returns the first cell taken.
mx_cell* mx_cell_chain(mx_slist* cells, bool link, mx_cell** last);
