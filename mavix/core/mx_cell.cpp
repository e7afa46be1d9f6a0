#include "core/mx_cell.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/mx_call.h"
#include "base/mx_log.h"
#include "base/mx_map.h"
#include "base/mx_mem.h"
#include "base/mx_mutex.h"
#include "base/mx_property.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "core/mx_core.h"
#include "core/mx_loader.h"
#include "core/mx_module.h"
#include "core/mx_thread_pool.h"
#include "mavix/src/mavix_types.h"

const char* const kMxBuiltinClassNames[kMxBuiltinClassCount] = {
    "default",        "report",          "driver.loader", "channel",
    "send-ctrl",      "recv-ctrl",       "packet-sender", "packet-receiver",
    "packet-deliver", "frame-transport", "paced-sender",  "retrans-ctrl",
    "nack-ctrl",      "congestion-ctrl", "br-ctrl",       "qoe",
    "stream",         "module",          "device",        "device-root",
    "device-manager", "packetizer",      "connector",     "net-channel",
    "thread-pool",
};

namespace {

const mx_cell_class kDefaultClass = {"default", nullptr, nullptr, nullptr,
                                     nullptr,   nullptr, nullptr};

std::mutex g_class_mutex;
mx_map* g_registered;  // name -> own copy of the class
const mx_cell_class* g_installed[kMxBuiltinClassCount];
std::atomic<int32_t> g_unique_counter{0};

// Rows defined by this core; the other rows come from their subsystems through
// mx_cell_builtin_class_install.
const mx_cell_class* core_builtin(int row) {
  switch (row) {
    case 0:
      return &kDefaultClass;
    case 1:
      return &mx_report_class;
    case 2:
      return &mx_loader_class;
    case 17:
      return &mx_module_class;
    case 24:
      return &mx_thread_pool_class;
    default:
      return nullptr;
  }
}

void free_registered_class(void* p) {
  auto* cls = static_cast<mx_cell_class*>(p);
  free(const_cast<char*>(cls->name));
  mx_mem_free(cls);
}

void free_property(void* p) {
  mx_property_free(static_cast<mx_property*>(p));
}

void cell_timer_run(void* context, mx_variant_s* args) {
  void* fn = nullptr;
  mx_variant_array_unpack(args, "*", &fn);
  if (fn)
    reinterpret_cast<mx_cell_timer_fn>(fn)(static_cast<mx_cell*>(context));
}

void cancel_timers(mx_cell* cell) {
  for (mx_slist* n = cell->timers; n; n = n->next) {
    auto* t = static_cast<mx_cell_timer*>(n->data);
    mx_core_timer_cancel(t->id);
    mx_call_free(t->call);
    mx_mem_free(t);
  }
  mx_slist_free(cell->timers);
  cell->timers = nullptr;
}

void cancel_pool_task(mx_cell* cell) {
  if (cell->pool_task)
    mx_pool_task_cancel(__func__, __LINE__, cell->pool_task, true);
}

// `started` is read by pool threads (a pool's workers check their cell), so it is written with
// release stores and read with acquire loads.
void set_started(mx_cell* cell, bool on) {
  __atomic_store_n(&cell->started, static_cast<uint8_t>(on ? 1 : 0), __ATOMIC_RELEASE);
}

void run_cycle_stop(mx_cell* cell) {
  set_started(cell, false);
  if (!(cell->flags & MX_CELL_INERT) && cell->cls && cell->cls->cycle_stop)
    cell->cls->cycle_stop(cell);
}

void free_signal(mx_cell* cell, mx_signal* s) {
  mx_mutex* m = cell->pool_task ? cell->pool_task->mutex : nullptr;
  if (m && s->pending) {
    mx_mutex_lock(m);
    mx_signal_free(s);
    mx_mutex_unlock(m);
  } else {
    mx_signal_free(s);
  }
}

int32_t pool_cycle_pending(void* context, void* data) {
  auto* s = static_cast<mx_signal*>(context);
  auto* cell = static_cast<mx_cell*>(s->owner);
  if (!cell || !cell->pool_task)
    return 0;
  mx_mutex_lock(cell->pool_task->mutex);
  if (!s->blocked && mx_signal_push_pending(s, data))
    mx_pool_task_schedule(__func__, __LINE__, cell->pool, cell->pool_task, 0);
  mx_mutex_unlock(cell->pool_task->mutex);
  return 0;
}

mx_signal* append_signal(mx_cell* cell, mx_signal* s) {
  if (!s)
    return nullptr;
  mx_slist* grown = mx_slist_append(cell->signals, s);
  if (!grown) {
    mx_signal_free(s);
    return nullptr;
  }
  cell->signals = grown;
  if (!cell->s_in && strcmp(s->name, "s_in") == 0)
    cell->s_in = s;
  else if (!cell->s_out && strcmp(s->name, "s_out") == 0)
    cell->s_out = s;
  return s;
}

// A property of the same name is replaced (and freed).
// Properties are made on the core thread while controllers on pool threads look theirs up (a
// congestion controller reads its send control's statistics): a lookup must not meet a map
// being rebuilt.
std::mutex& property_map_lock() {
  static std::mutex m;
  return m;
}

mx_property* store_property(mx_cell* cell, const char* name, mx_property* p) {
  char* key = mx_strdup(name);
  if (!p || !key) {
    mx_property_free(p);
    free(key);
    return nullptr;
  }
  // The map owns key and property from here on, also when it cannot store them.
  std::lock_guard<std::mutex> g(property_map_lock());
  mx_map_set(cell->properties, key, p);
  return mx_map_get(cell->properties, name) == p ? p : nullptr;
}

mx_signal* find_or_make(mx_cell* cell, const char* name, bool locked) {
  if (!cell || mx_str_empty(name))
    return nullptr;
  mx_signal* s = mx_cell_signal_get(cell, name);
  if (!s)
    s = locked ? mx_cell_signal_new_locked(cell, name, nullptr) : mx_cell_signal_new(cell, name);
  return s;
}

}  // namespace

int32_t mx_cell_class_register(const mx_cell_class* cls) {
  if (!cls || mx_str_empty(cls->name))
    return MX_EFAIL;
  std::lock_guard<std::mutex> guard(g_class_mutex);
  if (!g_registered) {
    g_registered = mx_map_new(mx_str_equal, mx_str_hash);
    if (!g_registered)
      return MX_EFAIL;
    mx_map_set_free(g_registered, free, free_registered_class);
  }
  auto* existing = static_cast<mx_cell_class*>(mx_map_get(g_registered, cls->name));
  if (existing) {
    const char* name = existing->name;
    *existing = *cls;
    existing->name = name;
    return 0;
  }
  auto* copy = static_cast<mx_cell_class*>(mx_mem_dup(cls, sizeof *cls));
  char* key = mx_strdup(cls->name);
  char* name = mx_strdup(cls->name);
  if (!copy || !key || !name) {
    mx_mem_free(copy);
    free(key);
    free(name);
    return MX_EFAIL;
  }
  copy->name = name;
  // The map owns key and copy from here on, also when it cannot store them.
  mx_map_set(g_registered, key, copy);
  return mx_map_get(g_registered, cls->name) == copy ? MX_OK : MX_EFAIL;
}

int32_t mx_cell_builtin_class_install(const mx_cell_class* cls) {
  if (!cls || mx_str_empty(cls->name))
    return MX_EFAIL;
  for (int i = 0; i < kMxBuiltinClassCount; ++i) {
    if (strcmp(kMxBuiltinClassNames[i], cls->name) == 0) {
      if (core_builtin(i))
        return MX_EFAIL;
      std::lock_guard<std::mutex> guard(g_class_mutex);
      g_installed[i] = cls;
      return 0;
    }
  }
  return MX_EFAIL;
}

const mx_cell_class* mx_cell_class_find(const char* name) {
  if (!name)
    name = "default";
  for (int i = 0; i < kMxBuiltinClassCount; ++i) {
    if (strcmp(kMxBuiltinClassNames[i], name) != 0)
      continue;
    if (const mx_cell_class* c = core_builtin(i))
      return c;
    std::lock_guard<std::mutex> guard(g_class_mutex);
    if (g_installed[i])
      return g_installed[i];
    break;
  }
  std::lock_guard<std::mutex> guard(g_class_mutex);
  return g_registered ? static_cast<const mx_cell_class*>(mx_map_get(g_registered, name)) : nullptr;
}

void mx_cell_class_clear_registered() {
  std::lock_guard<std::mutex> guard(g_class_mutex);
  mx_map_free(g_registered);
  g_registered = nullptr;
}

mx_cell* mx_cell_new(const char* class_name, const char* id) {
  if (!class_name)
    class_name = "default";
  if (!*class_name || mx_str_empty(id)) {
    MX_LOGE("invalid cell class or id");
    return nullptr;
  }
  const mx_cell_class* cls = mx_cell_class_find(class_name);
  if (!cls)
    return nullptr;
  auto* cell = static_cast<mx_cell*>(mx_mem_alloc(sizeof(mx_cell)));
  if (!cell) {
    MX_LOGE("not enough memory for cell %s", id);
    return nullptr;
  }
  cell->cls = cls;
  cell->flags = MX_CELL_PARAMS_READABLE | MX_CELL_PARAMS_WRITABLE | MX_CELL_AUTO_START;
  mx_dlist_init(&cell->pending_link);
  mx_dlist_init(&cell->run_link);
  cell->properties = mx_map_new(mx_str_equal, mx_str_hash);
  cell->params = mx_variant_new_dict();
  if (!cell->properties || !cell->params) {
    mx_map_free(cell->properties);
    mx_variant_release(cell->params);
    mx_mem_free(cell);
    MX_LOGE("not enough memory for cell %s", id);
    return nullptr;
  }
  mx_map_set_free(cell->properties, free, free_property);
  mx_vdict_set_str(cell->params, "id", id);
  cell->id = mx_variant_get_str(mx_vdict_peek(cell->params, "id"));
  if (cls->new_)
    cell->priv = cls->new_(cell);
  if (cell->flags & MX_CELL_S_IN)
    mx_cell_signal_new(cell, "s_in");
  else if (cell->flags & MX_CELL_S_IN_LOCKED)
    mx_cell_signal_new_locked(cell, "s_in", nullptr);
  if (cell->flags & MX_CELL_S_OUT)
    mx_cell_signal_new(cell, "s_out");
  else if (cell->flags & MX_CELL_S_OUT_LOCKED)
    mx_cell_signal_new_locked(cell, "s_out", nullptr);
  if (cell->flags & MX_CELL_POOL_TASK) {
    cell->pool_task = mx_pool_task_new(0, cell->id, cell->pool_run);
    if (cell->pool_task)
      cell->pool_task->data = cell->priv;
  }
  return cell;
}

int32_t mx_cell_create(mx_cell* parent,
                       mx_cell** out,
                       const char* class_name,
                       const char* id,
                       mx_variant_s* params) {
  mx_cell* cell = mx_cell_new(class_name, id);
  if (!cell) {
    MX_LOGE("create cell %s of %s failed!", class_name ? class_name : "default", id ? id : "");
    if (out)
      *out = nullptr;
    return MX_EFAIL;
  }
  if (parent) {
    mx_cell_add_child(parent, cell);
    MX_LOGD(" '%s' add child '%s':'0x%p' of '%s'.", parent->id, cell->id, static_cast<void*>(cell),
            cell->cls->name);
  }
  if (cell->cls->setup) {
    int32_t rc = cell->cls->setup(cell, params);
    if (rc != 0) {
      if (parent) {
        MX_LOGD("'%s' destroy child '%s':'0x%p' of '%s'.", parent->id, cell->id,
                static_cast<void*>(cell), cell->cls->name);
        mx_cell_remove_child(parent, cell);
      }
      mx_cell_free(cell);
      if (out)
        *out = nullptr;
      return rc;
    }
  }
  if (out)
    *out = cell;
  return 0;
}

void mx_cell_add_child(mx_cell* parent, mx_cell* cell) {
  if (!parent || !cell)
    return;
  mx_slist* grown = mx_slist_append(parent->children, cell);
  if (!grown)
    return;
  parent->children = grown;
  cell->parent = parent;
  cell->pool = parent->pool;
}

void mx_cell_remove_child(mx_cell* parent, mx_cell* cell) {
  if (!parent || !cell)
    return;
  parent->children = mx_slist_remove(parent->children, cell);
  if (cell->parent == parent)
    cell->parent = nullptr;
}

void mx_cell_destroy_child(mx_cell* parent, mx_cell* cell) {
  if (!parent || !cell)
    return;
  MX_LOGD("'%s' destroy child '%s':'0x%p' of '%s'.", parent->id, cell->id, static_cast<void*>(cell),
          cell->cls->name);
  mx_cell_remove_child(parent, cell);
  mx_cell_free(cell);
}

void mx_cell_free(mx_cell* cell) {
  if (!cell)
    return;
  mx_core_cell_purge(cell);
  // No pool pass may run on the private data that destroy frees.
  cancel_pool_task(cell);
  if (cell->cls && cell->cls->destroy)
    cell->cls->destroy(cell);
  cell->flags |= MX_CELL_DESTROYED;
  mx_map_free(cell->properties);
  cell->properties = nullptr;
  while (cell->children) {
    mx_slist* node = cell->children;
    auto* child = static_cast<mx_cell*>(node->data);
    cell->children = node->next;
    node->next = nullptr;
    mx_slist_free(node);
    MX_LOGD("****[mx_core cleanup] %s:0x%p of '%s'.", child->id, static_cast<void*>(child),
            child->cls ? child->cls->name : "");
    child->parent = nullptr;
    mx_cell_free(child);
  }
  for (mx_slist* n = cell->signals; n; n = n->next)
    free_signal(cell, static_cast<mx_signal*>(n->data));
  mx_slist_free(cell->signals);
  cell->signals = nullptr;
  cell->s_in = cell->s_out = nullptr;
  cancel_timers(cell);
  mx_pool_task_release(cell->pool_task);
  cell->pool_task = nullptr;
  // The id lives in params, so they go last.
  mx_variant_release(cell->params);
  mx_mem_free(cell);
}

mx_cell* mx_cell_find(const char* path) {
  mx_core* core = mx_core_get();
  if (!core || core->shutting_down || !core->root)
    return nullptr;
  if (!path || !*path)
    return core->root;
  mx_cell* cur = core->root;
  const char* p = path;
  char component[256];
  for (;;) {
    const char* dot = strchr(p, '.');
    size_t n = dot ? static_cast<size_t>(dot - p) : strlen(p);
    if (n == 0) {
      MX_LOGE("path '%s' invalid.", path);
      return nullptr;
    }
    if (n >= sizeof component) {
      MX_LOGE("invalid path of '%s':'%.*s'.", path, static_cast<int>(n), p);
      return nullptr;
    }
    memcpy(component, p, n);
    component[n] = 0;
    mx_cell* child = mx_cell_find_child(cur, component);
    if (!child) {
      MX_LOGE("invalid path of '%s':'%s'.", path, component);
      return nullptr;
    }
    cur = child;
    if (!dot)
      return cur;
    p = dot + 1;
  }
}

mx_cell* mx_cell_find_child(mx_cell* cell, const char* id) {
  if (!cell || !id)
    return nullptr;
  for (mx_slist* n = cell->children; n; n = n->next) {
    auto* child = static_cast<mx_cell*>(n->data);
    if (child->id && strcmp(child->id, id) == 0)
      return child;
  }
  return nullptr;
}

char* mx_cell_unique_name(const char* prefix) {
  char text[128];
  int n = ++g_unique_counter;
  snprintf(text, sizeof text, "%s%d", mx_str_empty(prefix) ? "unnamed" : prefix, n);
  return mx_strdup(text);
}

mx_signal* mx_cell_signal_new(mx_cell* cell, const char* name) {
  if (!cell || mx_str_empty(name))
    return nullptr;
  return append_signal(cell, mx_signal_new(name, cell));
}

mx_signal* mx_cell_signal_new_locked(mx_cell* cell, const char* name, mx_lock* lock) {
  if (!cell || mx_str_empty(name))
    return nullptr;
  return append_signal(cell, mx_signal_new_locked(name, cell, lock));
}

mx_signal* mx_cell_signal_get(mx_cell* cell, const char* name) {
  if (!cell || !name)
    return nullptr;
  for (mx_slist* n = cell->signals; n; n = n->next) {
    auto* s = static_cast<mx_signal*>(n->data);
    if (strcmp(s->name, name) == 0)
      return s;
  }
  return nullptr;
}

mx_signal* mx_cell_signal_bind(mx_cell* cell, const char* name, mx_signal_fn slot) {
  mx_signal* s = find_or_make(cell, name, false);
  if (s)
    mx_signal_connect(s, slot, cell);
  return s;
}

mx_signal* mx_cell_signal_bind_ctx(mx_cell* cell,
                                   const char* name,
                                   mx_signal_fn slot,
                                   void* context) {
  mx_signal* s = find_or_make(cell, name, false);
  if (s)
    mx_signal_connect(s, slot, context);
  return s;
}

mx_signal* mx_cell_signal_bind_locked(mx_cell* cell, const char* name, mx_signal_fn slot) {
  mx_signal* s = find_or_make(cell, name, true);
  if (s)
    mx_signal_connect(s, slot, cell);
  return s;
}

int32_t mx_cell_signal_unbind(mx_cell* cell, const char* name, mx_signal_fn slot, void* context) {
  mx_signal* s = mx_cell_signal_get(cell, name);
  if (!s)
    return MX_ENOTFOUND;
  return mx_signal_disconnect(s, slot, context);
}

int32_t mx_cell_signal_emit(mx_cell* cell, const char* name, void* data) {
  if (!cell || mx_str_empty(name))
    return MX_ENOTFOUND;
  mx_signal* s = mx_cell_signal_get(cell, name);
  if (!s)
    return MX_ENOTFOUND;
  return mx_signal_emit(s, data);
}

void mx_cell_signal_remove(mx_cell* cell, mx_signal* signal) {
  if (!cell || !signal || !mx_slist_find(cell->signals, signal))
    return;
  cell->signals = mx_slist_remove(cell->signals, signal);
  if (cell->s_in == signal)
    cell->s_in = nullptr;
  if (cell->s_out == signal)
    cell->s_out = nullptr;
  free_signal(cell, signal);
}

int32_t mx_cell_signal_pool_pending(mx_cell* cell, mx_signal* signal) {
  if (!cell || !signal)
    return MX_EFAIL;
  return mx_signal_connect(signal, pool_cycle_pending, signal);
}

int32_t cell_pool_signal(mx_cell* cell, mx_signal* signal, bool unblock) {
  if (!cell || !signal)
    return MX_EFAIL;
  MX_LOGI("[cell_pool_signal] %s:%s %d", cell->id, signal->name, unblock ? 1 : 0);
  if (unblock) {
    mx_signal_block(signal, false);
    return 0;
  }
  mx_signal_block(signal, true);
  mx_mutex* m = cell->pool_task ? cell->pool_task->mutex : nullptr;
  if (m)
    mx_mutex_lock(m);
  mx_signal_flush_pending(signal);
  if (m)
    mx_mutex_unlock(m);
  return 0;
}

int32_t mx_cell_cycle_start(mx_cell* cell) {
  if (!cell || (cell->flags & MX_CELL_INERT) || cell->started)
    return 0;
  set_started(cell, true);
  if (cell->s_in)
    mx_signal_block(cell->s_in, false);
  if (cell->s_out)
    mx_signal_block(cell->s_out, false);
  if (cell->pool_task)
    mx_pool_task_reset(cell->pool_task);
  int32_t rc = cell->cls->cycle_start ? cell->cls->cycle_start(cell) : 0;
  if (rc != 0 && rc != MX_EPENDING) {
    set_started(cell, false);
    return rc;
  }
  bool pending = rc == MX_EPENDING;
  for (mx_slist* n = cell->children; n;) {
    mx_slist* next = n->next;
    auto* child = static_cast<mx_cell*>(n->data);
    if (child->flags & MX_CELL_AUTO_START) {
      if (!child->pool)
        child->pool = cell->pool;
      int32_t r = mx_cell_cycle_start(child);
      if (r == MX_EPENDING) {
        pending = true;
      } else if (r != 0) {
        mx_cell_cycle_stop(cell);
        return r;
      }
    }
    n = next;
  }
  return pending ? MX_EPENDING : 0;
}

void mx_cell_cycle_stop(mx_cell* cell) {
  if (!cell)
    return;
  if (cell->s_in)
    mx_signal_block(cell->s_in, true);
  if (cell->s_out)
    mx_signal_block(cell->s_out, true);
  cancel_pool_task(cell);
  cancel_timers(cell);
  if ((cell->flags & MX_CELL_STOP_FIRST) && cell->started)
    run_cycle_stop(cell);
  for (mx_slist* n = cell->children; n;) {
    mx_slist* next = n->next;
    auto* child = static_cast<mx_cell*>(n->data);
    if ((child->flags & MX_CELL_AUTO_START) && !(child->flags & MX_CELL_DETACHED))
      mx_cell_cycle_stop(child);
    n = next;
  }
  if (!(cell->flags & MX_CELL_STOP_FIRST) && cell->started)
    run_cycle_stop(cell);
}

void mx_cell_force_stop(mx_cell* cell) {
  if (!cell)
    return;
  cancel_pool_task(cell);
  cancel_timers(cell);
  if (cell->started && !(cell->flags & (MX_CELL_DETACHED | MX_CELL_INERT)))
    run_cycle_stop(cell);
  for (mx_slist* n = cell->children; n;) {
    mx_slist* next = n->next;
    mx_cell_force_stop(static_cast<mx_cell*>(n->data));
    n = next;
  }
}

bool mx_cell_is_started(const mx_cell* cell) {
  return cell && __atomic_load_n(&cell->started, __ATOMIC_ACQUIRE);
}

int32_t mx_cell_timer_start(mx_cell* cell, mx_cell_timer_fn callback, int64_t delay_us) {
  if (!cell || !callback)
    return MX_EFAIL;
  for (mx_slist* n = cell->timers; n; n = n->next) {
    auto* t = static_cast<mx_cell_timer*>(n->data);
    if (t->callback == callback) {
      mx_core_timer_cancel(t->id);
      t->id = mx_core_timer_add(t->call, delay_us);
      return t->id;
    }
  }
  auto* t = static_cast<mx_cell_timer*>(mx_mem_alloc(sizeof(mx_cell_timer)));
  if (!t)
    return MX_EFAIL;
  t->callback = callback;
  t->call = mx_call_new(cell_timer_run, cell, "*", reinterpret_cast<void*>(callback));
  mx_slist* grown = t->call ? mx_slist_append(cell->timers, t) : nullptr;
  if (!grown) {
    mx_call_free(t->call);
    mx_mem_free(t);
    return MX_EFAIL;
  }
  cell->timers = grown;
  t->id = mx_core_timer_add(t->call, delay_us);
  return t->id;
}

int32_t mx_cell_timer_stop(mx_cell* cell, mx_cell_timer_fn callback) {
  if (!cell)
    return 0;
  for (mx_slist* n = cell->timers; n; n = n->next) {
    auto* t = static_cast<mx_cell_timer*>(n->data);
    if (t->callback == callback) {
      mx_core_timer_cancel(t->id);
      cell->timers = mx_slist_remove(cell->timers, t);
      mx_call_free(t->call);
      mx_mem_free(t);
      return 0;
    }
  }
  return 0;
}

mx_variant_s* mx_cell_param_get(mx_cell* cell, const char* key) {
  if (!cell || !key)
    return nullptr;
  return mx_vdict_get(cell->params, key);
}

void mx_cell_param_set(mx_cell* cell, const char* key, mx_variant_s* value) {
  if (!cell || mx_str_empty(key))
    return;
  // The cell's id text lives in its params: replacing it would leave the id dangling.
  if (strcmp(key, "id") == 0) {
    MX_LOGW("cell '%s': param 'id' is read-only.", cell->id);
    return;
  }
  if (value) {
    mx_vdict_set(cell->params, key, value);
  } else {
    mx_vdict_set_int32(cell->params, key, 0);
  }
}

mx_property* mx_cell_property_new(mx_cell* cell, const char* name, uint8_t flags) {
  if (!cell || mx_str_empty(name))
    return nullptr;
  return store_property(cell, name, mx_property_new(name, flags));
}

mx_property* mx_cell_property_new_async(mx_cell* cell,
                                        const char* name,
                                        mx_variant_s* (*restore)(mx_variant_s* failed),
                                        uint8_t flags) {
  if (!cell || mx_str_empty(name))
    return nullptr;
  return store_property(cell, name, mx_property_new_async(name, restore, flags));
}

mx_property* mx_cell_property_new_dict(mx_cell* cell, const char* name, uint8_t flags) {
  mx_property* p = mx_cell_property_new(cell, name, flags);
  if (p) {
    mx_variant_release(p->value);
    p->value = mx_variant_new_dict();
  }
  return p;
}

mx_property* mx_cell_property_find(mx_cell* cell, const char* name) {
  if (!cell || !name || !cell->properties)
    return nullptr;
  std::lock_guard<std::mutex> g(property_map_lock());
  return static_cast<mx_property*>(mx_map_get(cell->properties, name));
}

int32_t mx_cell_property_set(mx_cell* cell, const char* name, mx_variant_s* value) {
  if (!cell || !value || mx_str_empty(name))
    return MX_EINVAL;
  if (mx_property* p = mx_cell_property_find(cell, name))
    return mx_property_is_writable(p) ? mx_property_write(p, value) : MX_EINVAL;
  if (cell->flags & MX_CELL_PARAMS_WRITABLE) {
    if (strcmp(name, "id") == 0)
      return MX_EINVAL;
    mx_vdict_set(cell->params, name, value);
    return 0;
  }
  MX_LOGD("property %s.%s not found.", cell->id, name);
  return MX_ENOTFOUND;
}

int32_t mx_cell_property_complete(mx_cell* cell,
                                  const char* name,
                                  int32_t transaction,
                                  int32_t error,
                                  const char* error_text) {
  if (!cell)
    return MX_EINVAL;
  mx_property* p = mx_cell_property_find(cell, name);
  if (!p)
    return MX_ENOTFOUND;
  return mx_property_trans_complete(p, transaction, error, error_text);
}

mx_cell* mx_cell_chain(mx_slist* cells, bool link, mx_cell** last) {
  mx_cell* first = nullptr;
  mx_cell* prev = nullptr;
  for (mx_slist* n = cells; n; n = n->next) {
    auto* cell = static_cast<mx_cell*>(n->data);
    if (!cell)
      continue;
    if (prev && !cell->s_in)
      continue;
    if (prev) {
      if (link)
        mx_signal_link(prev->s_out, cell->s_in);
      else
        mx_signal_unlink(prev->s_out, cell->s_in);
    } else {
      first = cell;
    }
    prev = cell;
    if (!cell->s_out)
      break;
  }
  if (last)
    *last = prev;
  return first;
}
