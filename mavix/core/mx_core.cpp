#include "core/mx_core.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/mx_call.h"
#include "base/mx_lock.h"
#include "base/mx_log.h"
#include "base/mx_map.h"
#include "base/mx_mem.h"
#include "base/mx_mutex.h"
#include "base/mx_thread.h"
#include "base/mx_time.h"
#include "base/mx_tree.h"
#include "base/mx_variant.h"
#include "core/mx_cast.h"
#include "core/mx_cell.h"
#include "core/mx_neighbours.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_buffer.h"

namespace {

std::atomic<mx_core*> g_core{nullptr};
std::atomic<mx_lock*> g_api_lock{nullptr};
std::atomic<int32_t> g_timer_id{0};
std::mutex g_timer_init;

// Private state of the running cycle, beside the record's own fields.
struct cycle_state {
  mx_cell* current;  // the cell whose calls run now; cleared when it is purged
  bool missed;       // a cycle was asked for while one ran (re-entrance)
};
cycle_state g_cycle;

constexpr int kCacheShrinkAbove = 512;
constexpr int kCacheShrinkTo = 256;

mx_cell* cell_of_pending(mx_dlist* link) {
  return reinterpret_cast<mx_cell*>(reinterpret_cast<char*>(link) -
                                    offsetof(mx_cell, pending_link));
}

mx_cell* cell_of_run(mx_dlist* link) {
  return reinterpret_cast<mx_cell*>(reinterpret_cast<char*>(link) - offsetof(mx_cell, run_link));
}

mx_core_timer_entry* entry_of(mx_dlist* link) {
  return reinterpret_cast<mx_core_timer_entry*>(reinterpret_cast<char*>(link) -
                                                offsetof(mx_core_timer_entry, link));
}

bool linked(const mx_dlist* link) {
  return link->next != link;
}

void free_calls(mx_call* call) {
  while (call) {
    mx_call* next = call->next;
    mx_call_free(call);
    call = next;
  }
}

void cycle_task(void*) {
  mx_core_cycle();
}

void drain_task(void*) {
  mx_core_drain_events();
}

// Under "cycle_lock".
void request_locked(mx_core* c) {
  if (c->cycle_requested)
    return;
  c->cycle_requested = 1;
  if (c->passive || c->worker)
    mx_mutex_signal(c->cycle_lock, true);
  else
    mx_main_queue_dispatch(cycle_task, nullptr);
}

void release_event(mx_event* ev) {
  if (ev->release)
    ev->release(ev->value);
  else
    mx_variant_release(ev->value);
  mx_mem_free(ev);
}

void release_events(mx_event* ev) {
  while (ev) {
    mx_event* next = ev->next;
    release_event(ev);
    ev = next;
  }
}

void call_handler(mx_core* c, mx_signal* s, mx_variant_s* value) {
  if (c->event_fire && s->slots && s->slots->function)
    c->event_fire(s->slots->function, value, s->slots->context);
  else
    mx_signal_emit(s, value);
}

void deliver(mx_core* c, mx_event* ev) {
  if (ev->path && ev->value) {
    if (mx_signal* s = get_event_handler(ev->path)) {
      c->in_handler = 1;
      call_handler(c, s, ev->value);
      c->in_handler = 0;
    }
  }
  release_event(ev);
}

// Delivers a detached queue; returns true when a handler asked for shutdown, in which case the
// rest was released and the core is gone.
bool deliver_all(mx_core* c, mx_event* ev) {
  while (ev) {
    mx_event* next = ev->next;
    deliver(c, ev);
    ev = next;
    if (c->shutting_down) {
      release_events(ev);
      mx_core_finish_shutdown();
      return true;
    }
  }
  return false;
}

int timer_compare(const void* a, const void* b) {
  auto* x = static_cast<const mx_core_timer_entry*>(a);
  auto* y = static_cast<const mx_core_timer_entry*>(b);
  if (x->due != y->due)
    return x->due < y->due ? -1 : 1;
  if (x->id != y->id)
    return x->id < y->id ? -1 : 1;
  return 0;
}

void free_timer_entry(void* p) {
  auto* e = static_cast<mx_core_timer_entry*>(p);
  mx_dlist_remove(&e->link);
  mx_mem_free(e);
}

void timer_proc(mx_thread* thread, void* user) {
  auto* t = static_cast<mx_core_timers*>(user);
  int64_t wait_ms = -1;
  int64_t due = -1;
  mx_mutex_lock(t->mutex);
  for (;;) {
    if (mx_thread_should_stop(thread))
      break;
    int r = mx_time_wait(t->mutex, wait_ms, due, true);
    if (r != 0 && r != MX_ETIMEDOUT)
      break;
    if (mx_thread_should_stop(thread))
      break;
    bool expired = false;
    int64_t now = mx_time_now_us();
    void* key = nullptr;
    while (auto* first = static_cast<mx_core_timer_entry*>(mx_tree_first(t->tree, &key))) {
      if (now < first->due)
        break;
      mx_tree_remove(t->tree, first);
      mx_dlist_push_back(&t->expired, &first->link);
      expired = true;
      now = mx_time_now_us();
    }
    auto* first = static_cast<mx_core_timer_entry*>(mx_tree_first(t->tree, &key));
    wait_ms = first ? (first->due - now) / 1000 + 1 : -1;
    due = first ? first->due : -1;
    if (expired) {
      // "timer_mutex" is never held while a cycle is requested.
      mx_mutex_unlock(t->mutex);
      mx_core_request_cycle();
      mx_mutex_lock(t->mutex);
    }
  }
  mx_mutex_unlock(t->mutex);
}

bool timers_init(mx_core* c) {
  std::lock_guard<std::mutex> guard(g_timer_init);
  mx_core_timers* t = &c->timers;
  if (t->thread)
    return true;
  t->ids = mx_map_new(mx_int32_equal, mx_int32_hash);
  t->tree = mx_tree_new(timer_compare, nullptr, nullptr);
  t->mutex = mx_mutex_new("timer_mutex");
  mx_thread* thread = mx_thread_new("timer_thread", t);
  mx_time_watch(t->mutex);
  if (!t->ids || !t->tree || !t->mutex || !thread || mx_thread_start(thread, timer_proc) != 0) {
    mx_time_unwatch(t->mutex);
    mx_map_free(t->ids);
    mx_tree_free(t->tree);
    mx_mutex_free(t->mutex);
    mx_thread_free(thread);
    t->ids = nullptr;
    t->tree = nullptr;
    t->mutex = nullptr;
    return false;
  }
  mx_map_set_free(t->ids, nullptr, free_timer_entry);
  t->thread = thread;
  return true;
}

void timers_free(mx_core* c) {
  mx_core_timers* t = &c->timers;
  std::lock_guard<std::mutex> guard(g_timer_init);
  if (!t->thread)
    return;
  mx_thread_request_stop(t->thread);
  mx_mutex_signal(t->mutex, false);
  mx_thread_join(t->thread);
  mx_thread_free(t->thread);
  t->thread = nullptr;
  mx_tree_free(t->tree);
  mx_map_free(t->ids);
  mx_time_unwatch(t->mutex);
  mx_mutex_free(t->mutex);
  t->tree = nullptr;
  t->ids = nullptr;
  t->mutex = nullptr;
}

int32_t next_timer_id() {
  int32_t prev = g_timer_id.load();
  int32_t next;
  do {
    next = prev == INT32_MAX ? 0 : prev + 1;
  } while (!g_timer_id.compare_exchange_weak(prev, next));
  return next;
}

bool ptr_equal(const void* a, const void* b) {
  return a == b;
}

void emit_report_shutdown(mx_core* c) {
  mx_cell* profile = mx_cell_find_child(c->root, "profile");
  mx_cell* report = mx_cell_find_child(profile, "report");
  if (report)
    mx_cell_signal_emit(report, "s_shutdown", nullptr);
}

}  // namespace

mx_core* mx_core_get() {
  return g_core.load(std::memory_order_acquire);
}

int32_t mx_core_setup(mx_variant_s* startup) {
  if (mx_core_get())
    return 0;
  mx_cell* root = mx_cell_new("default", "core");
  auto* c = static_cast<mx_core*>(mx_mem_alloc(sizeof(mx_core)));
  if (!c || !root) {
    mx_mem_free(c);
    mx_cell_free(root);
    return MX_ENOMEM;
  }
  c->root = root;
  c->buffer_size = kMxCoreBufferSize;
  c->shared_lock = mx_lock_new("shared_lock");
  c->cycle_lock = mx_mutex_new("cycle_lock");
  mx_dlist_init(&c->pending);
  mx_dlist_init(&c->run);
  mx_dlist_init(&c->timers.expired);
  const char* mode = mx_vdict_get_str(startup, "mode", nullptr);
  if (mode && strcmp(mode, "worker") == 0) {
    c->worker = 1;
    c->worker_mode = 1;
    c->worker_lock = mx_lock_new("worker_lock");
  } else if (mode && strcmp(mode, "worker-unsafe") == 0) {
    c->worker = 1;
  } else if (mode && strcmp(mode, "passive") == 0) {
    c->passive = 1;
  }
  c->event_fire =
      reinterpret_cast<mx_event_fire_fn>(mx_vdict_get_ptr(startup, "event-fire", nullptr));
  c->registry_ids = mx_map_new(ptr_equal, nullptr);
  if (!c->shared_lock || !c->cycle_lock || !c->registry_ids ||
      (c->worker_mode && !c->worker_lock)) {
    mx_lock_free(c->shared_lock);
    mx_mutex_free(c->cycle_lock);
    mx_lock_free(c->worker_lock);
    mx_map_free(c->registry_ids);
    mx_cell_free(root);
    mx_mem_free(c);
    return MX_ENOMEM;
  }
  g_cycle = {};
  mx_setup_thread_record();
  if (!c->worker)
    mx_core_thread_record(1);
  g_core.store(c, std::memory_order_release);
  return 0;
}

void mx_core_teardown() {
  mx_core* c = mx_core_get();
  if (!c)
    return;
  c->shutting_down = 1;
  emit_report_shutdown(c);
  mx_cell_force_stop(c->root);
  mx_cell_free(c->root);
  c->root = nullptr;
  while (c->parked) {
    auto* cell = static_cast<mx_cell*>(c->parked->data);
    c->parked = mx_slist_pop_front(c->parked);
    mx_cell_free(cell);
  }
  mx_mutex_lock(c->cycle_lock);
  mx_event* events = c->events;
  c->events = c->events_tail = nullptr;
  mx_mutex_unlock(c->cycle_lock);
  if (c->worker_lock) {
    mx_lock_lock(c->worker_lock);
    mx_event* more = c->events;
    c->events = c->events_tail = nullptr;
    mx_lock_unlock(c->worker_lock);
    release_events(more);
  }
  release_events(events);
  timers_free(c);
  MX_LOGI("[MAVIX] mavix stopped.");
  if (!c->worker)
    mx_core_thread_clear();
  g_core.store(nullptr, std::memory_order_release);
  g_cycle = {};
  mx_lock_free(c->worker_lock);
  mx_lock_free(c->shared_lock);
  mx_mutex_free(c->cycle_lock);
  while (c->cache) {
    mx_buffer* next = c->cache->next;
    mx_buffer_free(c->cache);
    c->cache = next;
  }
  for (void*& entry : c->registry)
    mx_mem_free(entry);
  mx_map_free(c->registry_ids);
  mx_mem_free(c);
}

void mx_core_shutdown() {
  mx_core* c = mx_core_get();
  if (!c || c->shutting_down)
    return;
  c->shutting_down = 1;
  // Inside a handler or the cycle the caller's frame still uses the core: whoever runs the
  // cycle (or the event drain) finishes the teardown when that step returns.
  if (c->in_handler || c->cycle_running)
    return;
  mx_core_finish_shutdown();
}

void mx_core_finish_shutdown() {
  if (!mx_core_get())
    return;
  mx_core_teardown();
  mx_log_teardown();
  // The TLS contexts go with the engine on every path that ends it: at once,
  // or when a handler or the cycle that asked for it returns.
  if (mx_ssl_cleanup)
    mx_ssl_cleanup();
}

void mx_core_request_cycle() {
  mx_core* c = mx_core_get();
  if (!c)
    return;
  mx_mutex_lock(c->cycle_lock);
  request_locked(c);
  mx_mutex_unlock(c->cycle_lock);
}

void mx_core_cell_notify(mx_cell* cell) {
  mx_core_cell_post(cell, nullptr);
}

int32_t mx_core_cell_post(mx_cell* cell, mx_call* call) {
  mx_core* c = mx_core_get();
  if (!c || !cell || (cell->flags & MX_CELL_DESTROYED)) {
    mx_call_free(call);
    return MX_EFAIL;
  }
  mx_mutex_lock(c->cycle_lock);
  if (call) {
    call->next = nullptr;
    mx_call** tail = &cell->calls;
    while (*tail)
      tail = &(*tail)->next;
    *tail = call;
  }
  if (!linked(&cell->pending_link))
    mx_dlist_push_back(&c->pending, &cell->pending_link);
  request_locked(c);
  mx_mutex_unlock(c->cycle_lock);
  return 0;
}

void mx_core_cell_purge(mx_cell* cell) {
  mx_core* c = mx_core_get();
  if (!cell)
    return;
  if (!c) {
    free_calls(cell->calls);
    free_calls(cell->running_calls);
    cell->calls = cell->running_calls = nullptr;
    return;
  }
  mx_mutex_lock(c->cycle_lock);
  mx_dlist_remove(&cell->pending_link);
  mx_dlist_remove(&cell->run_link);
  mx_call* calls = cell->calls;
  mx_call* running = cell->running_calls;
  cell->calls = cell->running_calls = nullptr;
  if (g_cycle.current == cell)
    g_cycle.current = nullptr;
  mx_mutex_unlock(c->cycle_lock);
  free_calls(calls);
  free_calls(running);
}

void mx_core_cycle() {
  mx_core* c = mx_core_get();
  if (!c)
    return;
  if (c->cycle_running) {
    g_cycle.missed = true;
    return;
  }
  c->cycle_running = 1;

  mx_mutex_lock(c->cycle_lock);
  while (mx_dlist* link = mx_dlist_pop_front(&c->pending)) {
    mx_cell* cell = cell_of_pending(link);
    mx_dlist_push_back(&c->run, &cell->run_link);
    mx_call** tail = &cell->running_calls;
    while (*tail)
      tail = &(*tail)->next;
    *tail = cell->calls;
    cell->calls = nullptr;
  }
  c->cycle_requested = 0;
  mx_mutex_unlock(c->cycle_lock);

  // Cells: their deferred calls, then cycle_once. A call may free its own cell (the purge
  // clears `current`), or ask for shutdown.
  for (;;) {
    mx_mutex_lock(c->cycle_lock);
    mx_dlist* link = mx_dlist_pop_front(&c->run);
    mx_cell* cell = link ? cell_of_run(link) : nullptr;
    g_cycle.current = cell;
    mx_mutex_unlock(c->cycle_lock);
    if (!cell)
      break;
    bool inert = cell->flags & MX_CELL_INERT;
    for (;;) {
      mx_mutex_lock(c->cycle_lock);
      mx_call* call = g_cycle.current == cell ? cell->running_calls : nullptr;
      if (call)
        cell->running_calls = call->next;
      mx_mutex_unlock(c->cycle_lock);
      if (!call)
        break;
      if (!inert)
        mx_call_run(1, call);
      mx_call_free(call);
      if (c->shutting_down)
        break;
    }
    if (!c->shutting_down && g_cycle.current == cell && !inert && cell->cls->cycle_once)
      cell->cls->cycle_once(cell);
    if (c->shutting_down) {
      g_cycle.current = nullptr;
      mx_core_finish_shutdown();
      return;
    }
  }
  g_cycle.current = nullptr;

  // Due timers, one at a time, so that a call may cancel the ones behind it.
  while (c->timers.thread) {
    mx_mutex_lock(c->timers.mutex);
    mx_dlist* link = mx_dlist_pop_front(&c->timers.expired);
    mx_call* call = nullptr;
    if (link) {
      mx_core_timer_entry* e = entry_of(link);
      call = e->call;
      mx_map_remove(c->timers.ids, &e->id);
    }
    mx_mutex_unlock(c->timers.mutex);
    if (!link)
      break;
    mx_call_run(1, call);
    if (c->shutting_down) {
      mx_core_finish_shutdown();
      return;
    }
  }

  if (!c->worker_mode) {
    mx_mutex_lock(c->cycle_lock);
    mx_event* events = c->events;
    c->events = c->events_tail = nullptr;
    mx_mutex_unlock(c->cycle_lock);
    if (deliver_all(c, events))
      return;
  }

  c->cycle_running = 0;
  mx_mutex_lock(c->cycle_lock);
  if (g_cycle.missed) {
    g_cycle.missed = false;
    c->cycle_requested = 0;
    request_locked(c);
  }
  mx_mutex_unlock(c->cycle_lock);
}

void mx_core_cycle_wait(bool wait) {
  mx_core_cycle();
  if (!wait)
    return;
  for (;;) {
    mx_core* c = mx_core_get();
    if (!c)
      return;
    mx_mutex_lock(c->cycle_lock);
    if (c->break_requested) {
      mx_mutex_unlock(c->cycle_lock);
      return;
    }
    int r = mx_mutex_wait(c->cycle_lock, -1, true);
    mx_mutex_unlock(c->cycle_lock);
    if (r == MX_ETIMEDOUT) {
      MX_LOGW("wait infinite timedout?!");
      continue;
    }
    if (r != 0) {
      MX_LOG(1, "error %d occurred in mavix cycle", r);
      return;
    }
    mx_core_cycle();
  }
}

void mx_core_cycle_break() {
  mx_core* c = mx_core_get();
  if (!c)
    return;
  mx_mutex_lock(c->cycle_lock);
  c->break_requested = 1;
  c->cycle_requested = 1;
  mx_mutex_signal(c->cycle_lock, true);
  mx_mutex_unlock(c->cycle_lock);
}

void mx_core_cycle_break_clear() {
  mx_core* c = mx_core_get();
  if (!c)
    return;
  mx_mutex_lock(c->cycle_lock);
  c->break_requested = 0;
  mx_mutex_unlock(c->cycle_lock);
}

int32_t mx_core_event_fire(const char* path,
                           mx_variant_s* value,
                           mx_event_release_fn release,
                           const char* file,
                           const char* function,
                           uint32_t line) {
  mx_core* c = mx_core_get();
  if (!c)
    return MX_ENOTSTARTED;
  auto* ev = static_cast<mx_event*>(mx_mem_alloc(sizeof(mx_event)));
  if (!ev)
    return MX_ENOMEM;
  ev->path = path;
  ev->value = mx_variant_retain(value);
  ev->release = release;
  ev->file = file;
  ev->function = function;
  ev->line = line;
  if (c->worker_mode) {
    mx_lock_lock(c->worker_lock);
    if (c->events_tail)
      c->events_tail->next = ev;
    else
      c->events = ev;
    c->events_tail = ev;
    bool post = !c->drain_requested;
    c->drain_requested = 1;
    mx_lock_unlock(c->worker_lock);
    if (post)
      mx_main_queue_dispatch(drain_task, nullptr);
    return 0;
  }
  mx_mutex_lock(c->cycle_lock);
  if (c->events_tail)
    c->events_tail->next = ev;
  else
    c->events = ev;
  c->events_tail = ev;
  request_locked(c);
  mx_mutex_unlock(c->cycle_lock);
  return 0;
}

void mx_core_event_deliver(mx_signal* signal, mx_variant_s* value) {
  mx_core* c = mx_core_get();
  if (!signal || !c)
    return;
  if (signal->lock)
    mx_lock_lock(signal->lock);
  if (!signal->blocked)
    call_handler(c, signal, value);
  if (signal->lock)
    mx_lock_unlock(signal->lock);
}

void mx_core_drain_events() {
  mx_lock* api = g_api_lock.load();
  if (api)
    mx_lock_lock(api);
  mx_core* c = mx_core_get();
  mx_event* left = nullptr;
  if (c && c->worker_lock) {
    mx_lock_lock(c->worker_lock);
    mx_event* ev = c->events;
    c->events = c->events_tail = nullptr;
    c->drain_requested = 0;
    mx_lock_unlock(c->worker_lock);
    while (ev) {
      mx_event* next = ev->next;
      deliver(c, ev);
      ev = next;
      if (c->shutting_down) {
        mx_core_finish_shutdown();
        break;
      }
    }
    left = ev;
  }
  if (api)
    mx_lock_unlock(api);
  release_events(left);
}

void mx_core_set_api_lock(mx_lock* lock) {
  g_api_lock.store(lock);
}

mx_lock* mx_core_api_lock() {
  return g_api_lock.load();
}

int32_t mx_core_timer_add(mx_call* call, int64_t delay_us) {
  mx_core* c = mx_core_get();
  if (!call || !c || !timers_init(c))
    return MX_EFAIL;
  auto* e = static_cast<mx_core_timer_entry*>(mx_mem_alloc(sizeof(mx_core_timer_entry)));
  if (!e)
    return MX_EFAIL;
  mx_dlist_init(&e->link);
  e->id = next_timer_id();
  e->due = mx_time_now_us() + delay_us;
  e->call = call;
  int32_t id = e->id;
  mx_core_timers* t = &c->timers;
  mx_mutex_lock(t->mutex);
  if (mx_map_contains(t->ids, &id)) {
    // An id still in use after the counter wrapped: the old timer keeps it.
    mx_mutex_unlock(t->mutex);
    mx_mem_free(e);
    return MX_EFAIL;
  }
  // The map owns the entry from here on (it frees it when it cannot store it).
  mx_map_set(t->ids, &e->id, e);
  if (mx_map_get(t->ids, &id) != e) {
    mx_mutex_unlock(t->mutex);
    return MX_EFAIL;
  }
  if (!mx_tree_insert(t->tree, e, e)) {
    mx_map_remove(t->ids, &id);
    mx_mutex_unlock(t->mutex);
    return MX_EFAIL;
  }
  mx_mutex_signal(t->mutex, true);
  mx_mutex_unlock(t->mutex);
  return id;
}

int32_t mx_core_timer_cancel(int32_t id) {
  mx_core* c = mx_core_get();
  if (id < 0 || !c || !c->timers.thread)
    return MX_EFAIL;
  mx_core_timers* t = &c->timers;
  mx_mutex_lock(t->mutex);
  if (auto* e = static_cast<mx_core_timer_entry*>(mx_map_get(t->ids, &id))) {
    mx_tree_remove(t->tree, e);
    mx_map_remove(t->ids, &id);
  }
  mx_mutex_unlock(t->mutex);
  return 0;
}

mx_buffer* mx_core_buffer_alloc() {
  mx_core* c = mx_core_get();
  if (!c)
    return nullptr;
  mx_lock_lock(c->shared_lock);
  mx_buffer* b = c->cache;
  if (b) {
    c->cache = b->next;
    --c->cache_free;
  } else {
    ++c->cache_total;
  }
  mx_lock_unlock(c->shared_lock);
  if (b) {
    mx_buffer_reset(b, kMxCoreBufferSize);
    return b;
  }
  b = mx_buffer_new(kMxCoreBufferSize);
  if (!b) {
    mx_lock_lock(c->shared_lock);
    --c->cache_total;
    mx_lock_unlock(c->shared_lock);
  }
  return b;
}

mx_buffer* mx_core_buffer_alloc_list(int32_t n) {
  mx_buffer* first = nullptr;
  mx_buffer** tail = &first;
  for (int32_t i = 0; i < n; ++i) {
    mx_buffer* b = mx_core_buffer_alloc();
    if (!b)
      break;
    *tail = b;
    tail = &b->next;
  }
  return first;
}

void mx_core_buffer_recycle(mx_buffer* b) {
  if (!b)
    return;
  mx_core* c = mx_core_get();
  if (!c) {
    mx_buffer_free(b);
    return;
  }
  mx_buffer* drop = nullptr;
  mx_lock_lock(c->shared_lock);
  bool shrink = c->cache_free >= kCacheShrinkAbove;
  b->next = c->cache;
  c->cache = b;
  ++c->cache_free;
  int32_t count = c->cache_free;
  if (shrink) {
    while (c->cache_free > kCacheShrinkTo) {
      mx_buffer* front = c->cache;
      c->cache = front->next;
      front->next = drop;
      drop = front;
      --c->cache_free;
      --c->cache_total;
    }
  }
  mx_lock_unlock(c->shared_lock);
  if (shrink)
    MX_LOGI("too many message(%d) cached, shrink.", count);
  while (drop) {
    mx_buffer* next = drop->next;
    mx_buffer_free(drop);
    drop = next;
  }
}
