// The root "device": groups per class, the name registry, defaults, group enable and switch,
// and the class preferences.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "base/mx_list.h"
#include "base/mx_log.h"
#include "base/mx_property.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "core/mx_cast.h"
#include "core/mx_cell.h"
#include "core/mx_front.h"
#include "core/mx_neighbours.h"
#include "device/mx_device.h"
#include "mavix/src/mavix_types.h"

namespace {

struct Root {
  mx_cell* cell = nullptr;
  mx_cell* groups[8] = {};
  mx_cell* defaults[3] = {};  // classes 1 and 2
  mx_cell* current[8] = {};   // exclusive classes
  std::map<std::string, mx_cell*> devices;
};

Root* root_of(mx_cell* cell) {
  return cell && cell->cls == &mx_device_root_class ? static_cast<Root*>(cell->priv) : nullptr;
}

Root* the_root() {
  return root_of(mx_cell_find("device"));
}

std::string cell_name(const char* name) {
  std::string s(name);
  for (char& c : s) {
    if (c == '.')
      c = '_';
  }
  return s;
}

uint32_t group_class(const mx_cell* group) {
  return static_cast<uint32_t>(mx_vdict_get_int32(group->params, "class", 0));
}

struct Defaults {
  const char* group;
  int32_t format, width, height, max_width, max_height, fps;
};
constexpr Defaults kDefaults[] = {
    {"camera", 9, 640, 480, 3840, 2160, 15},
    {"screen-capture", 24, 1920, 1080, 1920, 1080, 15},
};

mx_variant_s* defaults_dict(const Defaults& d) {
  mx_variant_s* v = mx_variant_new_dict();
  mx_vdict_set_int32(v, "format", d.format);
  mx_vdict_set_int32(v, "width", d.width);
  mx_vdict_set_int32(v, "height", d.height);
  mx_vdict_set_int32(v, "max-width", d.max_width);
  mx_vdict_set_int32(v, "max-height", d.max_height);
  mx_vdict_set_int32(v, "fps", d.fps);
  return v;
}

int32_t on_default(void* context, void* data) {
  auto* group = static_cast<mx_cell*>(context);
  Root* r = root_of(group->parent);
  mx_variant_s* v = static_cast<mx_property*>(data)->value;
  if (mx_variant_type(v) != MX_VT_STRING) {
    MX_ERROR(2, "invalid param type");
    return MX_EPARAM;
  }
  uint32_t cls = group_class(group);
  const char* name = mx_variant_get_str(v);
  if (!name)
    name = "";
  mx_cell* device = nullptr;
  if (*name) {
    device = mx_cell_find_child(group, name);
    if (!device) {
      MX_ERROR(2, "device not found");
      return MX_ENOTFOUND;
    }
  }
  if (!r || cls < 1 || cls > 2 || r->defaults[cls] == device)
    return 0;
  r->defaults[cls] = device;
  if (device) {
    mx_cell_signal_emit(r->cell, cls == 1 ? "s_camera_def" : "s_screen_capture_def", device);
    MX_LOGI("[DEVICE] set default device to '%s'", device->id);
  }
  return 0;
}

template <typename F>
void each_device(mx_cell* group, F f) {
  for (mx_slist* n = group->children; n;) {
    mx_slist* next = n->next;
    auto* c = static_cast<mx_cell*>(n->data);
    if (mx_device_of(c))
      f(c);
    n = next;
  }
}

int32_t on_enabled(void* context, void* data) {
  auto* group = static_cast<mx_cell*>(context);
  mx_variant_s* v = static_cast<mx_property*>(data)->value;
  if (mx_variant_type(v) != MX_VT_BOOL) {
    MX_ERROR(2, "invalid param type");
    return MX_EPARAM;
  }
  bool on = mx_variant_get_bool(v);
  each_device(group, [on](mx_cell* c) {
    mx_device* d = mx_device_of(c);
    if (on) {
      d->disabled = 0;
      mx_device_request_restart(c);
      return;
    }
    mx_property* p = d->previewing ? mx_cell_property_find(c, "preview") : nullptr;
    if (p) {
      mx_variant_s* f = mx_variant_new_bool(false);
      mx_property_write(p, f);
      mx_variant_release(f);
    }
    d->disabled = 1;
    mx_cell_cycle_stop(c);
    mx_device_notify(d->cls, c->id, 2, 1, 0, nullptr);
  });
  return 0;
}

int32_t on_switch(void* context, void*) {
  auto* group = static_cast<mx_cell*>(context);
  Root* r = root_of(group->parent);
  uint32_t cls = group_class(group);
  if (!r || cls == 0 || cls >= 8)
    return MX_EFAIL;
  mx_cell* current = r->current[cls];
  if (!current)
    return MX_EUNSUPPORTED;
  mx_slist* at = mx_slist_find(group->children, current);
  if (!at)
    return MX_EUNSUPPORTED;
  mx_cell* next = nullptr;
  for (mx_slist* n = at->next; n && !next; n = n->next) {
    if (mx_device_of(static_cast<mx_cell*>(n->data)))
      next = static_cast<mx_cell*>(n->data);
  }
  for (mx_slist* n = group->children; n && !next; n = n->next) {
    auto* c = static_cast<mx_cell*>(n->data);
    if (c != current && mx_device_of(c))
      next = c;
  }
  if (!next)
    return MX_EUNSUPPORTED;
  mx_variant_s* name = mx_variant_new_str(next->id);
  mx_cell_property_set(group, "default", name);
  mx_variant_release(name);
  if (mx_device_of(current)->previewing) {
    mx_variant_s* t = mx_variant_new_bool(true);
    mx_cell_property_set(next, "preview", t);
    mx_variant_release(t);
  }
  return 0;
}

int32_t on_preference(void* context, void* data) {
  auto* group = static_cast<mx_cell*>(context);
  auto* p = static_cast<mx_property*>(data);
  mx_variant_s* v = p->value;
  if (mx_variant_type(v) != MX_VT_DICT || mx_vdict_count(v) == 0) {
    MX_ERROR(2, "invalid param type or field missing");
    return MX_EPARAM;
  }
  if (mx_vdict_contains(v, "width") != mx_vdict_contains(v, "height")) {
    MX_ERROR(2, "both width & height are required");
    return MX_EPARAM;
  }
  if (mx_vdict_contains(v, "format")) {
    int32_t f = mx_vdict_get_int32(v, "format", -1);
    if (f < -1 || f > 27) {
      MX_ERROR(2, "video format(%d) not supported", f);
      return MX_EPARAM;
    }
  }
  mx_variant_s* stored = mx_vdict_get(group->params, "preference");
  mx_variant_s* merged = mx_variant_type(stored) == MX_VT_DICT ? mx_variant_copy(nullptr, stored)
                                                               : mx_variant_new_dict();
  mx_variant_release(stored);
  if (mx_vdict_contains(v, "format"))
    mx_vdict_set_int32(merged, "format", mx_vdict_get_int32(v, "format", -1));
  if (mx_vdict_get_int32(v, "fps", 0) != 0)
    mx_vdict_set_int32(merged, "fps", mx_vdict_get_int32(v, "fps", 0));
  if (mx_vdict_contains(v, "width")) {
    mx_vdict_set_int32(merged, "width", mx_vdict_get_int32(v, "width", 0));
    mx_vdict_set_int32(merged, "height", mx_vdict_get_int32(v, "height", 0));
  }
  if (mx_vdict_contains(v, "max-width") && mx_vdict_contains(v, "max-height")) {
    mx_vdict_set_int32(merged, "max-width", mx_vdict_get_int32(v, "max-width", 0));
    mx_vdict_set_int32(merged, "max-height", mx_vdict_get_int32(v, "max-height", 0));
  }
  mx_vdict_set(group->params, "preference", merged);
  each_device(group, [merged](mx_cell* c) { mx_cell_signal_emit(c, "s_update", merged); });
  mx_variant_release(merged);
  return 0;
}

// Reads of the class preference see the merged dict, not the last partial write.
int32_t on_preference_read(void* context, void* data) {
  auto* group = static_cast<mx_cell*>(context);
  auto* p = static_cast<mx_property*>(data);
  mx_variant_s* stored = mx_vdict_get(group->params, "preference");
  if (!stored)
    return 0;
  mx_variant_release(p->value);
  p->value = stored;
  return 0;
}

int32_t renotify(mx_cell* cell) {
  for (mx_slist* n = cell->children; n; n = n->next) {
    auto* c = static_cast<mx_cell*>(n->data);
    mx_cell_signal_emit(c, "s_renotify", nullptr);
    renotify(c);
  }
  return 0;
}

int32_t root_on_renotify(void* context, void*) {
  return renotify(static_cast<mx_cell*>(context));
}

void* root_new(mx_cell* cell) {
  auto* r = new Root;
  r->cell = cell;
  return r;
}

void root_destroy(mx_cell* cell) {
  delete static_cast<Root*>(cell->priv);
  cell->priv = nullptr;
}

int32_t root_setup(mx_cell* cell, mx_variant_s*) {
  Root* r = static_cast<Root*>(cell->priv);
  for (const char* s :
       {"s_camera_def", "s_screen_capture_def", "s_add", "s_remove", "s_start", "s_stop"}) {
    if (!mx_cell_signal_new(cell, s))
      return MX_ENOMEM;
  }
  if (!mx_cell_signal_bind(cell, "s_renotify", root_on_renotify))
    return MX_ENOMEM;
  mx_cell* preference = mx_cell_find("preference");
  for (const Defaults& d : kDefaults) {
    mx_cell* group = nullptr;
    mx_variant_s* gp = mx_variant_new_dict();
    uint32_t cls = strcmp(d.group, "camera") == 0 ? 1 : 2;
    mx_vdict_set_int32(gp, "class", static_cast<int32_t>(cls));
    int32_t rc = mx_cell_create(cell, &group, nullptr, d.group, nullptr);
    if (rc != 0) {
      mx_variant_release(gp);
      return rc;
    }
    mx_variant_copy(group->params, gp);
    mx_variant_release(gp);
    group->flags =
        static_cast<uint16_t>((group->flags | MX_CELL_PARAMS_READABLE) & ~MX_CELL_PARAMS_WRITABLE);
    r->groups[cls] = group;
    mx_property* def = mx_cell_property_new(group, "default", 3);
    mx_property* en = mx_cell_property_new(group, "enabled", 3);
    if (!def || !en || !mx_cell_signal_bind(group, "switch", on_switch))
      return MX_ENOMEM;
    mx_property_set_str(def, "");
    mx_property_set_bool(en, true);
    mx_property_watch(def, on_default, group);
    mx_property_watch(en, on_enabled, group);
    if (cls == 1 && !mx_cell_property_new(group, "preprocess", MX_PROPERTY_WRITABLE))
      return MX_ENOMEM;
    mx_variant_s* defaults = defaults_dict(d);
    mx_vdict_set(group->params, "preference", defaults);
    if (preference) {
      mx_property* p = mx_cell_property_find(preference, d.group);
      if (!p)
        p = mx_cell_property_new(preference, d.group, 3);
      if (p) {
        mx_property_set_value(p, defaults);
        mx_property_watch(p, on_preference, group);
        mx_property_on_read(p, on_preference_read, group);
      }
    }
    mx_variant_release(defaults);
  }
  return 0;
}

}  // namespace

const mx_cell_class mx_device_root_class = {"device-root", root_new, root_destroy, root_setup,
                                            nullptr,       nullptr,  nullptr};

mx_cell* mx_device_root_add_device(const char* group_name,
                                   const char* name,
                                   const char* class_name,
                                   mx_variant_s* params) {
  Root* r = the_root();
  if (!r || mx_str_empty(name) || mx_str_empty(class_name))
    return nullptr;
  std::string base = cell_name(name);
  std::string id = base;
  for (int n = 2; r->devices.count(id); ++n) {
    char suffix[16];
    snprintf(suffix, sizeof suffix, "(%d)", n);
    id = base + suffix;
  }
  mx_cell* group = group_name ? mx_cell_find_child(r->cell, group_name) : nullptr;
  mx_cell* parent = group ? group : r->cell;
  mx_cell* cell = nullptr;
  if (mx_cell_create(parent, &cell, class_name, id.c_str(), params) != 0 || !cell) {
    MX_LOGE("[DEVICE] add device '%s' of type '%s' failed", name, class_name);
    return nullptr;
  }
  mx_cell_signal_emit(r->cell, "s_add", const_cast<char*>(cell->id));
  MX_LOGI("[DEVICE] device '%s' of type '%s' added", cell->id, class_name);
  if (group) {
    mx_property* en = mx_cell_property_find(group, "enabled");
    mx_device* d = mx_device_of(cell);
    if (en && d && !mx_variant_get_bool(en->value))
      d->disabled = 1;
  }
  r->devices[id] = cell;
  return cell;
}

int32_t mx_device_root_remove_device(const char*, mx_cell* device) {
  Root* r = the_root();
  if (!r || !device)
    return MX_EFAIL;
  auto it = r->devices.find(device->id);
  if (it == r->devices.end() || it->second != device)
    return MX_ENOTFOUND;
  mx_device* d = mx_device_of(device);
  uint32_t cls = d ? d->cls : 0;
  if (cls >= 1 && cls <= 2 && r->defaults[cls] == device)
    r->defaults[cls] = nullptr;
  if (cls < 8 && r->current[cls] == device)
    r->current[cls] = nullptr;
  mx_cell_cycle_stop(device);
  mx_cell_signal_emit(r->cell, "s_remove", const_cast<char*>(device->id));
  MX_LOGE("[DEVICE] device '%s' removed", device->id);
  std::string name = device->id;
  r->devices.erase(it);
  mx_device_notify(cls, name.c_str(), 3, 1, 0, nullptr);
  mx_cell_destroy_child(device->parent, device);
  return 0;
}

mx_cell* mx_device_root_find_device(const char* name) {
  Root* r = the_root();
  if (!r || !name)
    return nullptr;
  auto it = r->devices.find(cell_name(name));
  return it == r->devices.end() ? nullptr : it->second;
}

mx_cell* mx_device_root_default(uint32_t cls) {
  Root* r = the_root();
  return r && cls >= 1 && cls <= 2 ? r->defaults[cls] : nullptr;
}

mx_cell* mx_device_root_current(uint32_t cls) {
  Root* r = the_root();
  return r && cls < 8 ? r->current[cls] : nullptr;
}

void mx_device_root_set_current(uint32_t cls, mx_cell* device) {
  if (Root* r = the_root(); r && cls < 8)
    r->current[cls] = device;
}
