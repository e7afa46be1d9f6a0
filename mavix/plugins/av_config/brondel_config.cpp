// Class "brondel-config" (the cell "preference.brondel"), its loading watcher, the role merge
// and the tuning watcher that announces changes with one delayed "s_update".
#include "plugins/av_config/brondel_config.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/mx_call.h"
#include "base/mx_file.h"
#include "base/mx_log.h"
#include "base/mx_property.h"
#include "base/mx_variant.h"
#include "core/mx_cast.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "core/mx_front.h"
#include "mavix/src/mavix_types.h"
#include "plugins/av_config/brondel_ctrl.h"

namespace {

std::atomic<int64_t> g_update_delay_us{500000};

struct brondel {
  mx_cell* cell;
  mx_call* update;  // emits "s_update" on the parent
  int32_t timer_id;
};

int32_t config_int_param(const mx_variant_s* dict, const char* key, int32_t missing) {
  mx_variant_s* v = mx_vdict_peek(dict, key);
  return v ? mx_variant_get_int32(v) : missing;
}

void config_emit_update(void* context, mx_variant_s* /*arguments*/) {
  auto* b = static_cast<brondel*>(context);
  b->timer_id = -1;
  mx_cell_param_set(b->cell, "timer_id", nullptr);
  mx_variant_s* none = mx_variant_new_int32(-1);
  mx_cell_param_set(b->cell, "timer_id", none);
  mx_variant_release(none);
  if (b->cell->parent)
    mx_cell_signal_emit(b->cell->parent, "s_update", nullptr);
}

// A section cell under `parent`: one int32 per tuning row of that section.
int32_t make_section(mx_cell* parent,
                     const char* section,
                     const mx_variant_s* values,
                     bool writable) {
  mx_cell* cell = nullptr;
  int32_t rc = mx_cell_create(parent, &cell, nullptr, section, nullptr);
  if (rc != 0)
    return rc;
  for (const mx_tuning_row* row = mx_tuning_table; row->key; ++row) {
    if (strcmp(row->section, section) == 0)
      mx_vdict_set_int32(cell->params, row->key, config_int_param(values, row->key, -1));
  }
  if (!writable)
    cell->flags &= static_cast<uint16_t>(~MX_CELL_PARAMS_WRITABLE);
  return 0;
}

void* brondel_new(mx_cell* cell) {
  auto* b = new (std::nothrow) brondel{cell, nullptr, -1};
  return b;
}

void brondel_destroy(mx_cell* cell) {
  auto* b = static_cast<brondel*>(cell->priv);
  if (b) {
    if (b->timer_id != -1)
      mx_core_timer_cancel(b->timer_id);
    mx_call_free(b->update);
  }
  delete b;
  cell->priv = nullptr;
}

int32_t brondel_setup(mx_cell* cell, mx_variant_s* conf) {
  auto* b = static_cast<brondel*>(cell->priv);
  if (!b)
    return MX_ENOMEM;
  b->update = mx_call_new(config_emit_update, b, "");
  if (!b->update)
    return MX_ENOMEM;
  mx_vdict_set_ptr(cell->params, "update_async", b->update);
  mx_vdict_set_int32(cell->params, "timer_id", -1);
  bool cloud = mx_vdict_get_int32(conf, "cloud", 0) != 0;
  bool writable = !cloud;
  mx_vdict_set_int32(cell->params, "cloud", cloud ? 1 : 0);
  mx_vdict_set_int32(cell->params, "biz_id", config_int_param(conf, "biz_id", 0));
  bool sections = true;
  for (const char* section : {"audio", "video", "net"}) {
    mx_variant_s* values = mx_vdict_peek(conf, section);
    if (mx_variant_type(values) != MX_VT_DICT) {
      sections = false;
      break;
    }
    if (int32_t rc = make_section(cell, section, values, writable))
      return rc;
  }
  if (sections) {
    for (const char* key : {"platform", "scheme", "sequence"})
      mx_vdict_set_int32(cell->params, key, config_int_param(conf, key, 0));
  }
  mx_cell* roles = nullptr;
  if (int32_t rc = mx_cell_create(cell, &roles, nullptr, "roles", nullptr))
    return rc;
  mx_variant_s* list = mx_vdict_peek(conf, "roles");
  for (uint32_t i = 0; i < mx_variant_array_size(list); ++i) {
    mx_variant_s* role = mx_variant_array_peek(list, i);
    const char* name = mx_vdict_get_str(role, "role", nullptr);
    if (!name || !*name)
      continue;
    mx_cell* rc_cell = nullptr;
    if (mx_cell_create(roles, &rc_cell, nullptr, name, nullptr) != 0)
      continue;
    mx_vdict_set_int32(rc_cell->params, "is_default", config_int_param(role, "is_default", 0));
    mx_vdict_set_int32(rc_cell->params, "type", config_int_param(role, "type", 0));
    for (const char* section : {"audio", "video", "net"})
      make_section(rc_cell, section, mx_vdict_peek(role, section), writable);
    // The cell is not under "preference" yet: this works on the configuration loaded before.
    if (!cloud && config_int_param(role, "is_default", 0) != 0) {
      mx_variant_s* text = mx_variant_new_str(name);
      mx_cast_set_property("preference.role", text);
      mx_variant_release(text);
    }
  }
  return 0;
}

int32_t brondel_start(mx_cell* /*cell*/) {
  return 0;
}

void brondel_stop(mx_cell* cell) {
  auto* b = static_cast<brondel*>(cell->priv);
  if (b && b->timer_id != -1) {
    mx_core_timer_cancel(b->timer_id);
    b->timer_id = -1;
  }
}

mx_variant_s* read_conf(const char* path, bool* missing) {
  std::string error;
  FILE* f = fopen(path, "rb");
  if (!f) {
    *missing = true;
    return nullptr;
  }
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fclose(f);
  *missing = size <= 0;
  if (*missing)
    return nullptr;
  return mx_brondel_parse_file(path, &error);
}

int32_t load_json_conf(mx_variant_s** out) {
  uint32_t appid = 0;
  if (mx_variant_s* account = mx_cast_get_property("preference.account")) {
    appid = mx_vdict_get_uint32(account, "appid", 0);
    mx_variant_release(account);
  }
  char path[600];
  snprintf(path, sizeof path, "%s/%u.conf", mx_documents_dir(), appid);
  MX_LOGI("load brondel config(%s)", path);
  bool missing = false;
  mx_variant_s* conf = read_conf(path, &missing);
  if (missing) {
    snprintf(path, sizeof path, "%s/%u.conf", mx_resource_dir(), appid);
    MX_LOG(5, "fail to load brondel config from document dir, try load from bundle dir(%s)", path);
    conf = read_conf(path, &missing);
  }
  if (missing) {
    mx_error_printf(__FILE__, __LINE__, "load_json_conf", 2, "failed to read brondel config(%s)",
                    path);
    mx_variant_s* event = mx_variant_new_dict();
    mx_vdict_set_int32(event, "type", 3);
    mx_vdict_set_int32(event, "err", -6);
    mx_vdict_set_str(event, "err-msg", mx_error_text());
    MX_EVENT_FIRE("event.system", event, nullptr);
    mx_variant_release(event);
    return MX_EFAIL;
  }
  if (!conf) {
    MX_LOGW("failed to parse brondel config(%s) , use builtin conf.", path);
    conf = mx_brondel_builtin();
  }
  *out = conf;
  return conf ? MX_OK : MX_ENOMEM;
}

int32_t load_json_custom_conf(const char* path, mx_variant_s** out) {
  bool missing = false;
  mx_variant_s* conf = read_conf(path, &missing);
  if (missing) {
    mx_error_printf(__FILE__, __LINE__, "load_json_custom_conf", 2,
                    "failed to read brondel config(%s)", path);
    return MX_EFAIL;
  }
  if (!conf) {
    mx_error_printf(__FILE__, __LINE__, "load_json_custom_conf", 2,
                    "failed to parse brondel config(%s)", path);
    return MX_EFAIL;
  }
  MX_LOGI("load config from %s", path);
  *out = conf;
  return 0;
}

// The role's own value, else the configuration-wide one; -1 when neither exists.
mx_variant_s* config_read_value(const char* role, const char* name) {
  std::string path = role ? std::string("preference.brondel.roles.") + role + "." + name
                          : std::string("preference.brondel.") + name;
  mx_variant_s* v = mx_cast_get_property(path.c_str());
  if (!v && role)
    v = mx_cast_get_property((std::string("preference.brondel.") + name).c_str());
  return v;
}

}  // namespace

const mx_cell_class mx_brondel_config_class = {"brondel-config", brondel_new,   brondel_destroy,
                                               brondel_setup,    brondel_start, nullptr,
                                               brondel_stop};

void mx_brondel_set_update_delay_us(int64_t delay) {
  g_update_delay_us.store(delay > 0 ? delay : 500000);
}

int32_t mx_brondel_role_value(mx_cell* brondel_cell, const char* role, const char* name) {
  if (!brondel_cell || !name)
    return MX_EFAIL;
  mx_variant_s* v = config_read_value(role, name);
  if (!v)
    return MX_EFAIL;
  int32_t x = mx_variant_get_int32(v);
  mx_variant_release(v);
  return x;
}

int32_t pref_set_brondel_config(void* /*context*/, void* data) {
  mx_variant_s* v = mx_property_peek(static_cast<mx_property*>(data));
  if (mx_variant_type(v) != MX_VT_STRING) {
    mx_variant_release(v);
    mx_error_printf(__FILE__, __LINE__, "pref_set_brondel_config", 2, "brondel-config is invalid");
    return MX_EPARAM;
  }
  std::string path = mx_variant_get_str(v) ? mx_variant_get_str(v) : "";
  mx_variant_release(v);
  if (!path.empty() && !mx_file_is_regular(path.c_str())) {
    mx_error_printf(__FILE__, __LINE__, "pref_set_brondel_config", 2,
                    "brondel file(%s) not exists or is not a file.", path.c_str());
    return MX_EPARAM;
  }
  mx_core* core = mx_core_get();
  if (core && core->channel_count > 0) {
    mx_error_printf(__FILE__, __LINE__, "pref_set_brondel_config", 2,
                    "should set before start channel");
    return MX_EBUSY;
  }
  mx_variant_s* conf = nullptr;
  int32_t rc = path.empty() ? load_json_conf(&conf) : load_json_custom_conf(path.c_str(), &conf);
  if (rc != 0)
    return rc;
  mx_cell* cell = nullptr;
  rc = mx_cell_create(nullptr, &cell, "brondel-config", "brondel", conf);
  mx_variant_release(conf);
  if (rc != 0 || !cell) {
    mx_error_printf(__FILE__, __LINE__, "pref_set_brondel_config", 2,
                    "create brondel cell failed(%d)", rc);
    return MX_EFAIL;
  }
  mx_cell* preference = mx_cell_find("preference");
  if (!preference) {
    mx_cell_free(cell);
    return MX_EFAIL;
  }
  if (mx_cell* old = mx_cell_find_child(preference, "brondel")) {
    mx_cell_cycle_stop(old);
    mx_cell_destroy_child(preference, old);
  }
  mx_cell_add_child(preference, cell);
  mx_cell_cycle_start(cell);
  return 0;
}

int32_t pref_set_role(void* context, void* data) {
  auto* p = static_cast<mx_property*>(data);
  mx_variant_s* v = mx_property_peek(p);
  if (context)
    mx_pref_check(static_cast<const mx_pref_entry*>(context), v);  // its result is not used
  const char* text = mx_variant_type(v) == MX_VT_STRING ? mx_variant_get_str(v) : nullptr;
  if (!text || !*text) {
    mx_variant_release(v);
    MX_LOGE("property must be a valid string!");
    return MX_EFAIL;
  }
  std::string role = text;
  mx_variant_release(v);
  mx_variant_s* roles = mx_cast_get_property("preference.brondel.roles");
  bool known = false;
  for (uint32_t i = 0; i < mx_variant_array_size(roles); ++i) {
    const char* id = mx_variant_get_str(mx_variant_array_peek(roles, i));
    known = known || (id && role == id);
  }
  mx_variant_release(roles);
  if (!known) {
    mx_error_printf(__FILE__, __LINE__, "pref_set_role", 2, "role '%s' not exists", role.c_str());
    return MX_ENOTFOUND;
  }
  mx_cell* brondel_cell = mx_cell_find("preference.brondel");
  mx_variant_s* scheme =
      mx_variant_new_int32(mx_brondel_role_value(brondel_cell, nullptr, "scheme"));
  mx_cast_set_property("preference.scheme", scheme);
  mx_variant_release(scheme);
  for (const mx_tuning_row* row = mx_tuning_table; row->key; ++row) {
    std::string name = std::string(row->section) + "." + row->key;
    int32_t x = mx_brondel_role_value(brondel_cell, role.c_str(), name.c_str());
    std::string path = std::string("preference.") + name;
    MX_LOG(5, "===>[BRONDEL] merge from '%s' into '%s', val=%d", role.c_str(), path.c_str(), x);
    mx_variant_s* value = mx_variant_new_int32(x);
    mx_cast_set_property(path.c_str(), value);
    mx_variant_release(value);
  }
  int32_t type = mx_brondel_role_value(brondel_cell, role.c_str(), "type");
  if (mx_cell* preference = mx_cell_find("preference")) {
    if (mx_property* rt = mx_cell_property_find(preference, "role-type"))
      mx_variant_set_int32(rt->value, type);  // without firing its watchers
  }
  MX_LOGI("****** mavix role is '%s'.", role.c_str());
  return 0;
}

int32_t mx_brondel_tuning_watcher(void* context, void* data) {
  auto* row = static_cast<const mx_tuning_row*>(context);
  auto* p = static_cast<mx_property*>(data);
  mx_variant_s* v = mx_property_peek(p);
  // A value of another type would be read as a number it does not hold.
  if (mx_variant_type(v) != MX_VT_INT32) {
    mx_variant_release(v);
    return MX_EINVAL;
  }
  int32_t x = mx_variant_get_int32(v);
  int32_t checked = mx_tuning_clamp(row, x);
  if (checked != x) {
    char* role = mx_preference_get_str("preference.role");
    if (role)
      MX_LOGW("brondel.%s.%s.%s checked failed, val %d checked %d", role, row->section, row->key, x,
              checked);
    else
      MX_LOGW("brondel.%s.%s checked failed, val %d checked %d", row->section, row->key, x,
              checked);
    free(role);
    // The value outside its bounds is not kept: the nearest bound is stored instead.
    mx_variant_set_int32(v, checked);
  }
  mx_variant_release(v);
  mx_cell* cell = mx_cell_find("preference.brondel");
  auto* b = cell ? static_cast<brondel*>(cell->priv) : nullptr;
  if (!b || !b->update)
    return 0;
  if (b->timer_id != -1)
    mx_core_timer_cancel(b->timer_id);
  b->timer_id = mx_core_timer_add(b->update, g_update_delay_us.load());
  mx_variant_s* id = mx_variant_new_int32(b->timer_id);
  mx_cell_param_set(cell, "timer_id", id);
  mx_variant_release(id);
  return 0;
}
