// The core record: the root cell, the core cycle (cells' cycle_once, deferred calls, due timers,
// events to the host), the core timer thread and the network message buffer cache.
#pragma once

#include <cstdint>

#include "base/mx_list.h"
#include "base/mx_signal.h"

struct mx_buffer;
struct mx_call;
struct mx_cell;
struct mx_lock;
struct mx_map;
struct mx_mutex;
struct mx_thread;
struct mx_tree;
struct mx_variant_s;

// Host trampoline from "event-fire": calls handler(user, value) itself.
using mx_event_fire_fn = void (*)(mx_signal_fn handler, mx_variant_s* value, void* user);
using mx_event_release_fn = void (*)(mx_variant_s* value);

struct mx_event {
  mx_event* next;
  const char* path;  // not copied: must outlive the event
  mx_variant_s* value;
  mx_event_release_fn release;
  uint32_t line;
  const char* function;
  const char* file;
};

struct mx_core_timer_entry {
  mx_dlist link;  // on the expired list
  int64_t due;    // microseconds, monotonic
  int32_t id;
  mx_call* call;  // owned by whoever added the timer
};

struct mx_core_timers {
  mx_mutex* mutex;    // "timer_mutex"
  mx_thread* thread;  // "timer_thread"
  mx_map* ids;        // id -> entry (frees the entry)
  mx_tree* tree;      // entries by (due, id)
  mx_dlist expired;
};

constexpr int kMxCoreBufferSize = 1576;
constexpr int kMxCoreRegistrySlots = 32;

struct mx_core {
  mx_cell* root;
  int32_t channel_count;
  mx_lock* worker_lock;  // mode "worker" only: guards the event queue
  int32_t buffer_size;
  mx_lock* shared_lock;  // guards the buffer cache
  mx_buffer* cache;
  int32_t cache_total;
  int32_t cache_free;
  uint8_t passive;
  uint8_t worker;
  uint8_t cycle_requested;
  uint8_t cycle_running;
  uint8_t drain_requested;
  uint8_t break_requested;
  uint8_t shutting_down;
  uint8_t in_handler;
  uint8_t renotified;
  mx_mutex* cycle_lock;  // "cycle_lock": the pending list, the cycle flags, the event queue
  mx_dlist pending;
  mx_dlist run;
  mx_core_timers timers;
  mx_event_fire_fn event_fire;
  mx_event* events;
  mx_event* events_tail;
  mx_slist* parked;  // cells the network layer parks for freeing at teardown
  void* registry[kMxCoreRegistrySlots];
  mx_map* registry_ids;  // message id -> family
  uint8_t worker_mode;   // "worker" (events drained on the main queue), not "worker-unsafe"
};

// The published core, or null when the engine is not started.
mx_core* mx_core_get();

int32_t mx_core_setup(mx_variant_s* startup);
void mx_core_teardown();
// Marks the core as shutting down and tears it down at once, or, when a host event handler or
// the cycle itself is running on this thread, leaves the teardown to the end of that step.
void mx_core_shutdown();
// Teardown plus what follows it (log close); run by whoever delivers events after a handler
// asked for shutdown.
void mx_core_finish_shutdown();

void mx_core_cell_notify(mx_cell* cell);
int32_t mx_core_cell_post(mx_cell* cell, mx_call* call);
void mx_core_cell_purge(mx_cell* cell);

void mx_core_cycle();
void mx_core_cycle_wait(bool wait);
void mx_core_cycle_break();
void mx_core_cycle_break_clear();
// Asks for a cycle (under "cycle_lock"); used by the timer thread and after events.
void mx_core_request_cycle();

int32_t mx_core_event_fire(const char* path,
                           mx_variant_s* value,
                           mx_event_release_fn release,
                           const char* file,
                           const char* function,
                           uint32_t line);
void mx_core_event_deliver(mx_signal* signal, mx_variant_s* value);
// The worker-mode drain (a main-queue task in mode "worker").
void mx_core_drain_events();
// The API lock that the worker-mode drain takes (published by the start-up), or null.
void mx_core_set_api_lock(mx_lock* lock);
mx_lock* mx_core_api_lock();

#define MX_EVENT_FIRE(path, value, release) \
  mx_core_event_fire((path), (value), (release), __FILE__, __func__, __LINE__)

int32_t mx_core_timer_add(mx_call* call, int64_t delay_us);
int32_t mx_core_timer_cancel(int32_t id);

mx_buffer* mx_core_buffer_alloc();
mx_buffer* mx_core_buffer_alloc_list(int32_t n);
void mx_core_buffer_recycle(mx_buffer* buffer);
