#include "core/mx_front.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/mx_log.h"
#include "base/mx_property.h"
#include "base/mx_signal.h"
#include "base/mx_thread.h"
#include "base/mx_variant.h"
#include "core/mx_cast.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "mavix/src/mavix_types.h"
#include "plugins/av_config/local_config.h"

namespace {

bool running(const mx_core* c) {
  return c && !c->shutting_down;
}

// Default mode: only the core thread may touch the tree.
bool wrong_thread(const mx_core* c) {
  return !c->passive && !c->worker && !mx_core_thread_is_current();
}

// Splits at the last dot: the cell before it (or null) and the name after it.
mx_cell* split_path(const char* path, std::string* name) {
  const char* dot = strrchr(path, '.');
  if (!dot) {
    name->clear();
    return nullptr;
  }
  *name = dot + 1;
  std::string cell_path(path, static_cast<size_t>(dot - path));
  return mx_cell_find(cell_path.c_str());
}

mx_variant_s* children_of(mx_cell* cell, const char* path) {
  if (!(cell->flags & MX_CELL_PARAMS_READABLE)) {
    MX_LOGW("no property supported for '%s'", path);
    return nullptr;
  }
  if (!cell->children)
    return nullptr;
  mx_variant_s* ids = mx_variant_new_array();
  for (mx_slist* n = cell->children; ids && n; n = n->next)
    mx_variant_array_append_str(ids, static_cast<mx_cell*>(n->data)->id);
  return ids;
}

}  // namespace

mx_variant_s* mx_cast_get_property(const char* path) {
  mx_core* c = mx_core_get();
  if (!running(c)) {
    MX_ERROR(2, "mavix not started");
    return nullptr;
  }
  if (!path || wrong_thread(c))
    return nullptr;
  if (!strchr(path, '.')) {
    mx_cell* cell = mx_cell_find(path);
    if (!cell) {
      MX_LOGW("no property supported for '%s'", path);
      return nullptr;
    }
    return children_of(cell, path);
  }
  std::string name;
  mx_cell* cell = split_path(path, &name);
  if (!cell) {
    MX_LOGW("no property supported for '%s'", path);
    return nullptr;
  }
  if (mx_cell* child = name.empty() ? nullptr : mx_cell_find_child(cell, name.c_str()))
    return children_of(child, path);
  if (mx_property* p = mx_cell_property_find(cell, name.c_str())) {
    if (!mx_property_is_readable(p)) {
      MX_LOGW("no property supported for '%s'", path);
      return nullptr;
    }
    mx_variant_s* value = mx_property_get_value(p);  // its "read" signal fires first
    mx_variant_s* copy = value ? mx_variant_copy(nullptr, value) : nullptr;
    mx_variant_release(value);
    return copy;
  }
  if (cell->flags & MX_CELL_PARAMS_READABLE) {
    mx_variant_s* entry = mx_vdict_peek(cell->params, name.c_str());
    if (entry)
      return mx_variant_copy(nullptr, entry);
  }
  MX_LOGW("no property supported for '%s'", path);
  return nullptr;
}

int32_t mx_cast_set_property(const char* path, mx_variant_s* value) {
  mx_core* c = mx_core_get();
  if (!running(c)) {
    MX_ERROR(2, "mavix not started");
    return MX_ENOTSTARTED;
  }
  if (wrong_thread(c)) {
    MX_ERROR(2, "incorrect thread");
    return MX_EWRONG_THREAD;
  }
  std::string name;
  mx_cell* cell = path ? split_path(path, &name) : nullptr;
  if (cell && !name.empty())
    return mx_cell_property_set(cell, name.c_str(), value);
  MX_ERROR(2, "no property supported for '%s'", path ? path : "");
  return MX_ENOTFOUND;
}

int32_t mx_cast_execute(const char* path, mx_variant_s* argument) {
  mx_core* c = mx_core_get();
  if (!running(c)) {
    MX_ERROR(2, "mavix not started");
    return MX_ENOTSTARTED;
  }
  if (wrong_thread(c))
    return MX_EWRONG_THREAD;
  std::string name;
  mx_cell* cell = path ? split_path(path, &name) : nullptr;
  if (cell && !name.empty())
    return mx_cell_signal_emit(cell, name.c_str(), argument);
  MX_ERROR(2, "no execute supported for '%s'", path ? path : "");
  return MX_ENOTFOUND;
}

int32_t mx_handle_event(const char* path, mx_signal_fn handler, void* user_data) {
  mx_core* c = mx_core_get();
  if (!running(c)) {
    MX_ERROR(2, "mavix not started.");
    return MX_ENOTSTARTED;
  }
  if (wrong_thread(c))
    return MX_EWRONG_THREAD;
  mx_signal* s = get_event_handler(path);
  if (!s)
    return MX_ENOTFOUND;
  mx_signal_disconnect_all(s);
  return handler ? mx_signal_connect(s, handler, user_data) : 0;
}

int32_t mx_local_config_apply(const mx_variant_s* preferences) {
  return mx_local_config_apply_with(preferences, mx_cast_set_property);
}
