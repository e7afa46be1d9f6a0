#include "core/mx_loader.h"

#include <cstdlib>

#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_property.h"
#include "base/mx_variant.h"
#include "mavix/src/mavix_types.h"

namespace {

int32_t on_read(void* context, void*) {
  auto* l = static_cast<mx_loader*>(context);
  // Replaced rather than changed in place: readers may hold the previous value.
  mx_variant_s* v = mx_variant_new_int32(l->jobs ? MX_EPENDING : l->result);
  if (v) {
    mx_variant_release(l->loader_done->value);
    l->loader_done->value = v;
  }
  return 0;
}

int32_t on_add_job(void* context, void* data) {
  auto* l = static_cast<mx_loader*>(static_cast<mx_cell*>(context)->priv);
  auto* job = static_cast<mx_cell*>(data);
  if (!l || !job)
    return MX_EFAIL;
  if (mx_slist_find(l->jobs, job))
    return 0;
  MX_LOGI("on add job c:%p:id:%s", static_cast<void*>(job), job->id);
  mx_slist* grown = mx_slist_append(l->jobs, job);
  if (!grown)
    return MX_EFAIL;
  l->jobs = grown;
  return 0;
}

int32_t on_job_done(void* context, void* data) {
  auto* l = static_cast<mx_loader*>(static_cast<mx_cell*>(context)->priv);
  auto* dict = static_cast<mx_variant_s*>(data);
  if (!l || !dict)
    return 0;
  if (!mx_vdict_contains(dict, "cell"))
    return MX_EPARAM;
  auto* job = static_cast<mx_cell*>(mx_vdict_get_ptr(dict, "cell", nullptr));
  MX_LOGI("on job done c:%p:id:%s", static_cast<void*>(job), job ? job->id : "");
  int32_t err = mx_vdict_get_int32(dict, "err", 0);
  if (err != 0) {
    l->result = MX_ELOADER;
    MX_LOGE("cell(%s) job done err(%d)", job ? job->id : "", err);
  }
  bool was_listed = mx_slist_find(l->jobs, job) != nullptr;
  l->jobs = mx_slist_remove(l->jobs, job);
  if (was_listed && !l->jobs)
    mx_property_set_int32(l->loader_done, l->result);
  return 0;
}

void* loader_new(mx_cell* cell) {
  auto* l = static_cast<mx_loader*>(mx_mem_alloc(sizeof(mx_loader)));
  if (!l)
    return nullptr;
  l->cell = cell;
  cell->flags |= MX_CELL_S_OUT;
  l->loader_done =
      mx_cell_property_new(cell, "loader_done", MX_PROPERTY_READABLE | MX_PROPERTY_WRITABLE);
  if (l->loader_done)
    mx_property_on_read(l->loader_done, on_read, l);
  mx_cell_signal_bind(cell, "add_job", on_add_job);
  mx_cell_signal_bind(cell, "job_done", on_job_done);
  return l;
}

void loader_destroy(mx_cell* cell) {
  auto* l = static_cast<mx_loader*>(cell->priv);
  if (!l)
    return;
  mx_slist_free(l->jobs);
  mx_mem_free(l);
  cell->priv = nullptr;
}

int32_t loader_start(mx_cell* cell) {
  auto* l = static_cast<mx_loader*>(cell->priv);
  if (!l)
    return 0;
  for (mx_slist* n = l->jobs; n;) {
    mx_slist* next = n->next;
    mx_cell_cycle_start(static_cast<mx_cell*>(n->data));
    n = next;
  }
  return 0;
}

void loader_stop(mx_cell* cell) {
  auto* l = static_cast<mx_loader*>(cell->priv);
  if (!l)
    return;
  mx_slist_free(l->jobs);
  l->jobs = nullptr;
}

}  // namespace

const mx_cell_class mx_loader_class = {"driver.loader", loader_new, loader_destroy, nullptr,
                                       loader_start,    nullptr,    loader_stop};
