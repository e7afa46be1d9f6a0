// Device managers: enumeration and hot-plug reports on the manager's one-thread pool, turned
// into device cells on the core thread.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/mx_call.h"
#include "base/mx_list.h"
#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_mutex.h"
#include "base/mx_property.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "core/mx_cast.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "core/mx_front.h"
#include "core/mx_neighbours.h"
#include "core/mx_thread_pool.h"
#include "device/mx_device.h"
#include "mavix/src/mavix_types.h"

namespace {

constexpr uint32_t kManagerMagic = 0x6d677231;

struct Known {
  char* id;
  mx_variant_s* dict;
  bool seen;
};

mx_device_manager* manager_of(mx_cell* cell) {
  if (!cell || !cell->priv)
    return nullptr;
  auto* m = static_cast<mx_device_manager*>(cell->priv);
  return m->magic == kManagerMagic ? m : nullptr;
}

void free_known(void* p, void* = nullptr) {
  auto* k = static_cast<Known*>(p);
  free(k->id);
  mx_variant_release(k->dict);
  mx_mem_free(k);
}

Known* find_known(mx_device_manager* m, const char* id) {
  for (mx_slist* n = m->known; n; n = n->next) {
    auto* k = static_cast<Known*>(n->data);
    if (mx_str_equal(k->id, id))
      return k;
  }
  return nullptr;
}

// Under the manager mutex.
void add_known(mx_device_manager* m, mx_variant_s* dict) {
  auto* k = static_cast<Known*>(mx_mem_alloc(sizeof(Known)));
  k->id = mx_strdup(mx_vdict_get_str(dict, "id", ""));
  k->dict = mx_variant_retain(dict);
  k->seen = true;
  m->known = mx_slist_append(m->known, k);
  mx_variant_array_append(m->added, dict);
}

// Under the manager mutex.
void reconcile(mx_device_manager* m, mx_variant_s* list) {
  for (mx_slist* n = m->known; n; n = n->next)
    static_cast<Known*>(n->data)->seen = false;
  for (uint32_t i = 0; i < mx_variant_array_size(list); ++i) {
    mx_variant_s* d = mx_variant_array_peek(list, i);
    const char* id = mx_vdict_get_str(d, "id", nullptr);
    if (!id)
      continue;
    if (Known* k = find_known(m, id))
      k->seen = true;
    else
      add_known(m, d);
  }
  for (mx_slist* n = m->known; n;) {
    mx_slist* next = n->next;
    auto* k = static_cast<Known*>(n->data);
    if (!k->seen) {
      mx_variant_array_append(m->removed, k->dict);
      m->known = mx_slist_remove(m->known, k);
      free_known(k);
    }
    n = next;
  }
}

// A hot-plug report that arrives while the list is being read makes that list stale: a camera
// plugged just then would be dropped again, one unplugged put back. Such a list is read anew;
// if reports keep coming, they are left to speak for themselves.
void enumerate(mx_device_manager* m) {
  if (!m->ops || !m->ops->enumerate)
    return;
  for (int attempt = 0; attempt < 4; ++attempt) {
    mx_mutex_lock(m->mutex);
    uint32_t before = m->reports;
    mx_mutex_unlock(m->mutex);
    mx_variant_s* list = m->ops->enumerate(m->cell);
    mx_mutex_lock(m->mutex);
    bool fresh = m->reports == before;
    if (fresh)
      reconcile(m, list);
    mx_mutex_unlock(m->mutex);
    mx_variant_release(list);
    if (fresh)
      return;
  }
  MX_LOGW("device list kept changing while read: hot-plug reports alone stand");
}

void start_job(void* context, mx_variant_s*) {
  auto* m = static_cast<mx_device_manager*>(context);
  if (m->ops && m->ops->start)
    m->ops->start(m->cell);
  enumerate(m);
  mx_core_cell_notify(m->cell);
}

void awake_job(void* context, mx_variant_s*) {
  auto* m = static_cast<mx_device_manager*>(context);
  enumerate(m);
  mx_core_cell_notify(m->cell);
}

struct StopWait {
  mx_device_manager* m;
  mx_mutex* done;
};

void stop_job(void* context, mx_variant_s*) {
  auto* w = static_cast<StopWait*>(context);
  if (w->m->ops && w->m->ops->stop)
    w->m->ops->stop(w->m->cell);
  mx_mutex_signal(w->done, false);
}

mx_variant_s* take(mx_variant_s** slot) {
  mx_variant_s* v = *slot;
  *slot = mx_variant_new_array();
  return v;
}

void set_default(const char* group, const char* name) {
  char path[128];
  snprintf(path, sizeof path, "device.%s.default", group);
  mx_variant_s* v = mx_variant_new_str(name ? name : "");
  mx_cast_set_property(path, v);
  mx_variant_release(v);
}

std::string get_default(const char* group) {
  char path[128];
  snprintf(path, sizeof path, "device.%s.default", group);
  mx_variant_s* v = mx_cast_get_property(path);
  const char* text = mx_variant_type(v) == MX_VT_STRING ? mx_variant_get_str(v) : nullptr;
  std::string s = text ? text : "";
  mx_variant_release(v);
  return s;
}

struct ClassPass {
  uint32_t cls;
  std::string first_added;
  std::string default_name;
  bool take_first = false;
};

ClassPass& pass_of(std::vector<ClassPass>& passes, uint32_t cls) {
  for (ClassPass& p : passes) {
    if (p.cls == cls)
      return p;
  }
  passes.push_back({cls, {}, get_default(mx_device_class_name(cls)), false});
  return passes.back();
}

}  // namespace

mx_device_manager* mx_device_manager_alloc(mx_cell* cell) {
  auto* m = static_cast<mx_device_manager*>(mx_mem_alloc(sizeof(mx_device_manager)));
  if (!m)
    return nullptr;
  m->magic = kManagerMagic;
  m->cell = cell;
  return m;
}

void* mx_device_manager_new(mx_cell* cell) {
  return mx_device_manager_alloc(cell);
}

int32_t mx_device_manager_setup(mx_cell* cell, mx_variant_s*) {
  mx_device_manager* m = manager_of(cell);
  if (!m || !m->default_class || !m->default_cell_class || !m->ops)
    return MX_EFAIL;
  mx_cell* pool = nullptr;
  mx_variant_s* pp = mx_variant_new_dict();
  mx_vdict_set_uint32(pp, "thread-max", 1);
  int32_t rc = mx_cell_create(cell, &pool, "thread-pool", "thread-pool", pp);
  mx_variant_release(pp);
  if (rc != 0)
    return rc;
  pool->flags &= static_cast<uint16_t>(~MX_CELL_AUTO_START);
  rc = mx_cell_cycle_start(pool);
  if (rc != 0 && rc != MX_EPENDING)
    return rc;
  cell->pool = static_cast<mx_thread_pool*>(pool->priv);
  m->mutex = mx_mutex_new("dev_mgr_mtx");
  m->task = mx_pool_task_new(0, "dev-async", nullptr);
  m->added = mx_variant_new_array();
  m->removed = mx_variant_new_array();
  if (!m->mutex || !m->task || !m->added || !m->removed)
    return MX_ENOMEM;
  if (m->report_loader)
    mx_cell_signal_emit(mx_cell_find("driver.loader"), "add_job", cell);
  return 0;
}

int32_t mx_device_manager_cycle_start(mx_cell* cell) {
  mx_device_manager* m = manager_of(cell);
  if (!m)
    return MX_EFAIL;
  mx_pool_task_reset(m->task);
  return mx_pool_task_post_delayed(__func__, __LINE__, cell->pool, m->task,
                                   mx_job_new(start_job, m, nullptr), nullptr, 0);
}

void mx_device_manager_cycle_stop(mx_cell* cell) {
  mx_device_manager* m = manager_of(cell);
  if (!m)
    return;
  mx_pool_task_cancel(__func__, __LINE__, m->task, true);
  mx_pool_task_reset(m->task);
  StopWait w{m, mx_mutex_new("dev-stop")};
  if (w.done && mx_pool_task_post_delayed(__func__, __LINE__, cell->pool, m->task,
                                          mx_job_new(stop_job, &w, nullptr), nullptr, 0) == 0)
    mx_mutex_wait(w.done, -1, false);
  mx_mutex_free(w.done);
}

void mx_device_manager_cycle_once(mx_cell* cell) {
  mx_device_manager* m = manager_of(cell);
  if (!m)
    return;
  mx_mutex_lock(m->mutex);
  mx_variant_s* added = take(&m->added);
  mx_variant_s* removed = take(&m->removed);
  mx_mutex_unlock(m->mutex);
  std::vector<ClassPass> passes;
  for (uint32_t i = 0; i < mx_variant_array_size(added); ++i) {
    mx_variant_s* d = mx_variant_array_peek(added, i);
    uint32_t cls = mx_vdict_get_uint32(d, "type", m->default_class);
    const char* cell_class = mx_vdict_get_str(d, "class", m->default_cell_class);
    const char* group = mx_device_class_name(cls);
    mx_variant_s* params = mx_variant_copy(nullptr, d);
    mx_vdict_set_str(params, "manager", cell->id);
    mx_cell* dev =
        mx_device_root_add_device(group, mx_vdict_get_str(d, "name", ""), cell_class, params);
    mx_variant_release(params);
    if (!dev)
      continue;
    mx_vdict_set_str(d, "name", dev->id);
    ClassPass& p = pass_of(passes, cls);
    if (p.first_added.empty())
      p.first_added = dev->id;
    MX_LOGD("device '%s' added", mx_vdict_get_str(d, "id", ""));
  }
  for (uint32_t i = 0; i < mx_variant_array_size(removed); ++i) {
    mx_variant_s* d = mx_variant_array_peek(removed, i);
    mx_cell* dev = mx_device_root_find_device(mx_vdict_get_str(d, "name", ""));
    mx_device* info = mx_device_of(dev);
    if (!info)
      continue;
    ClassPass& p = pass_of(passes, info->cls);
    if (p.default_name == dev->id) {
      if (!p.first_added.empty())
        set_default(mx_device_class_name(info->cls), p.first_added.c_str());
      else
        p.take_first = true;
    }
    mx_device_root_remove_device(mx_device_class_name(info->cls), dev);
    MX_LOGD("device '%s' removed", mx_vdict_get_str(d, "id", ""));
  }
  for (ClassPass& p : passes) {
    const char* group = mx_device_class_name(p.cls);
    if (p.take_first) {
      mx_cell* g = mx_cell_find_child(mx_cell_find("device"), group);
      mx_cell* first = nullptr;
      for (mx_slist* n = g ? g->children : nullptr; n && !first; n = n->next) {
        if (mx_device_of(static_cast<mx_cell*>(n->data)))
          first = static_cast<mx_cell*>(n->data);
      }
      set_default(group, first ? first->id : nullptr);
    } else if (get_default(group).empty() && !p.first_added.empty()) {
      set_default(group, p.first_added.c_str());
    }
  }
  mx_variant_release(added);
  mx_variant_release(removed);
  if (m->report_loader) {
    mx_variant_s* done = mx_variant_new_dict();
    mx_vdict_set_ptr(done, "cell", cell);
    mx_vdict_set_int32(done, "err", 0);
    mx_cell_signal_emit(mx_cell_find("driver.loader"), "job_done", done);
    mx_variant_release(done);
  }
}

void mx_device_manager_destroy(mx_cell* cell) {
  mx_device_manager* m = manager_of(cell);
  if (!m)
    return;
  mx_pool_task_cancel(__func__, __LINE__, m->task, true);
  mx_pool_task_release(m->task);
  mx_slist_free_with(m->known, free_known, nullptr);
  mx_variant_release(m->added);
  mx_variant_release(m->removed);
  mx_mutex_free(m->mutex);
  m->magic = 0;
  mx_mem_free(cell->priv);
  cell->priv = nullptr;
}

int32_t mx_device_manager_device_added(mx_cell* cell, mx_variant_s* dict) {
  mx_device_manager* m = manager_of(cell);
  const char* id = mx_vdict_get_str(dict, "id", nullptr);
  if (!m || !id)
    return MX_EPARAM;
  mx_mutex_lock(m->mutex);
  ++m->reports;
  bool known = find_known(m, id) != nullptr;
  if (!known)
    add_known(m, dict);
  mx_mutex_unlock(m->mutex);
  if (known)
    return MX_EFAIL;
  mx_core_cell_notify(cell);
  return 0;
}

int32_t mx_device_manager_device_removed(mx_cell* cell, const char* id) {
  mx_device_manager* m = manager_of(cell);
  if (!m || !id)
    return MX_EPARAM;
  mx_mutex_lock(m->mutex);
  ++m->reports;
  Known* k = find_known(m, id);
  if (k) {
    mx_variant_array_append(m->removed, k->dict);
    m->known = mx_slist_remove(m->known, k);
    free_known(k);
  }
  mx_mutex_unlock(m->mutex);
  if (!k)
    return MX_EPARAM;
  mx_core_cell_notify(cell);
  return 0;
}

int32_t mx_device_manager_screens_awake(mx_cell* cell) {
  mx_device_manager* m = manager_of(cell);
  if (!m)
    return MX_EPARAM;
  return mx_pool_task_post_delayed(__func__, __LINE__, cell->pool, m->task,
                                   mx_job_new(awake_job, m, nullptr), nullptr, 0) == 0
             ? 0
             : MX_EPARAM;
}

const mx_cell_class mx_device_manager_class = {"device-manager",
                                               mx_device_manager_new,
                                               mx_device_manager_destroy,
                                               mx_device_manager_setup,
                                               mx_device_manager_cycle_start,
                                               mx_device_manager_cycle_once,
                                               mx_device_manager_cycle_stop};
