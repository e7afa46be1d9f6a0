// Class "brondel_ctrl": builds every preference under "preference" when it is set up.
#include "plugins/av_config/brondel_ctrl.h"

#include <jansson.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/mx_log.h"
#include "base/mx_property.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "core/mx_cast.h"
#include "core/mx_cell.h"
#include "core/mx_front.h"
#include "mavix/src/mavix_types.h"
#include "plugins/av_config/brondel_config.h"
#include "plugins/av_config/local_config.h"

namespace {

struct brondel_ctrl {
  mx_cell* cell;
  std::vector<std::unique_ptr<mx_pref_entry>> entries;
};

// The entries of the running engine, for the by-path readers.
brondel_ctrl* g_ctrl;

mx_cell* section_cell(mx_cell* preference, const char* section) {
  if (!section)
    return preference;
  if (mx_cell* c = mx_cell_find_child(preference, section))
    return c;
  mx_cell* c = nullptr;
  mx_cell_create(preference, &c, nullptr, section, nullptr);
  return c;
}

int32_t encoder_read(void* /*context*/, void* data) {
  auto* p = static_cast<mx_property*>(data);
  mx_variant_s* dict = mx_property_peek(p);
  if (mx_variant_type(dict) == MX_VT_DICT) {
    mx_vdict_set_uint32(
        dict, "width",
        static_cast<uint32_t>(mx_preference_get_int("preference.video.format_fix_width")));
    mx_vdict_set_uint32(
        dict, "height",
        static_cast<uint32_t>(mx_preference_get_int("preference.video.format_fix_height")));
    mx_vdict_set_uint32(dict, "fps",
                        static_cast<uint32_t>(mx_preference_get_int("preference.video.fps")));
  }
  mx_variant_release(dict);
  return 0;
}

void set_value(mx_property* p, mx_variant_s* v) {
  if (p && v)
    mx_property_write(p, v);
  mx_variant_release(v);
}

void* ctrl_new(mx_cell* cell) {
  auto* c = new (std::nothrow) brondel_ctrl;
  if (c)
    c->cell = cell;
  return c;
}

void ctrl_destroy(mx_cell* cell) {
  auto* c = static_cast<brondel_ctrl*>(cell->priv);
  if (g_ctrl == c)
    g_ctrl = nullptr;
  delete c;
  cell->priv = nullptr;
}

int32_t ctrl_setup(mx_cell* cell, mx_variant_s* /*params*/) {
  auto* ctrl = static_cast<brondel_ctrl*>(cell->priv);
  mx_cell* preference = cell->parent;
  if (!ctrl || !preference)
    return MX_EFAIL;
  g_ctrl = ctrl;
  // 1. The table rows with their checks.
  for (const mx_pref_row* row = mx_pref_table; row->key; ++row) {
    mx_cell* owner = section_cell(preference, row->section);
    if (!owner)
      break;
    mx_property* p = mx_cell_property_new(owner, row->key, static_cast<uint8_t>(row->flags));
    if (!p)
      continue;
    auto entry = std::make_unique<mx_pref_entry>();
    if (!mx_pref_entry_init(row, entry.get())) {
      MX_LOGE("preference entry %s:%s:%s error!", row->section ? row->section : "", row->key,
              row->options ? row->options : "");
      entry->has_list = false;
      ctrl->entries.push_back(std::move(entry));
      continue;
    }
    mx_signal_fn watcher =
        strcmp(row->key, "role") == 0 && !row->section ? pref_set_role : mx_pref_generic_watcher;
    mx_property_watch(p, watcher, entry.get());
    ctrl->entries.push_back(std::move(entry));
  }
  // 2. Hardware coding is on unless the host or a role turns it off.
  mx_cell* video = section_cell(preference, "video");
  for (const char* key : {"hw-enc", "hw-dec", "sub-hw-enc", "sub-hw-dec"})
    set_value(mx_cell_property_find(video, key), mx_variant_new_bool(1));
  // 3, 4. The role configuration file and the business data.
  mx_property* conf = mx_cell_property_new(preference, "brondel-config", 0x3);
  mx_property* business = mx_cell_property_new(preference, "business-custom-data", 0x3);
  if (!conf || !business)
    return MX_ENOMEM;
  mx_property_set_str(conf, "");
  mx_property_watch(conf, pref_set_brondel_config, nullptr);
  mx_property_watch(business, set_business_custom_data, nullptr);
  // 5, 6. The encoder format, filled before each read.
  mx_property* encoder = video ? mx_cell_property_new_dict(video, "encoder", 0x3) : nullptr;
  if (!encoder)
    return MX_EFAIL;
  mx_property_on_read(encoder, encoder_read, nullptr);
  mx_cell* stream = section_cell(preference, "stream");
  mx_property* sv = stream ? mx_cell_property_new_dict(stream, "video", 0x3) : nullptr;
  if (!sv || !mx_cell_property_new_dict(stream, "sub-video", 0x3))
    return MX_EFAIL;
  mx_property_on_read(sv, encoder_read, nullptr);
  // 7. The role-tuning preferences replace the plain rows of the same name.
  for (const mx_tuning_row* row = mx_tuning_table; row->key; ++row) {
    mx_cell* owner = section_cell(preference, row->section);
    mx_property* p = owner ? mx_cell_property_new(owner, row->key, 0x3) : nullptr;
    if (p)
      mx_property_watch(p, mx_brondel_tuning_watcher, const_cast<mx_tuning_row*>(row));
  }
  // 8. Encoder settings the host has not chosen.
  for (const char* key :
       {"encode_hardware", "config_fps", "config_bitrate", "config_goptype", "config_width",
        "config_height", "config_codectype", "config_defaultqp", "enable_encmode_touping"})
    set_value(mx_cell_property_find(video, key), mx_variant_new_int32(-1));
  // 9. Developer overrides from the local configuration.
  mx_variant_s* debug = mx_vdict_peek(preference->params, "debug-params");
  mx_variant_s* prefs = debug ? mx_vdict_peek(debug, "preference") : nullptr;
  if (mx_variant_type(prefs) == MX_VT_DICT)
    mx_local_config_apply(prefs);
  return 0;
}

}  // namespace

const mx_cell_class mx_brondel_ctrl_class = {"brondel_ctrl", ctrl_new, ctrl_destroy, ctrl_setup,
                                             nullptr,        nullptr,  nullptr};

const mx_pref_entry* mx_pref_entry_for_path(const char* path) {
  if (!g_ctrl || !path)
    return nullptr;
  for (const auto& e : g_ctrl->entries) {
    if (e->path == path)
      return e.get();
  }
  return nullptr;
}

int32_t mx_preference_get_int(const char* path) {
  if (mx_str_empty(path)) {
    MX_LOGE("invalid path");
    return MX_EFAIL;
  }
  mx_variant_s* v = mx_cast_get_property(path);
  if (!v) {
    MX_LOGE("'%s' not exist!", path);
    return MX_EFAIL;
  }
  int32_t result = -1;
  char type = mx_variant_type(v);
  if (type == MX_VT_BOOL) {
    result = mx_variant_get_bool(v) ? 1 : 0;
  } else if (type == MX_VT_INT32) {
    result = mx_variant_get_int32(v);
  } else if (type == MX_VT_STRING) {
    result = mx_pref_option_index(mx_pref_entry_for_path(path), mx_variant_get_str(v));
  } else {
    MX_LOGE("'%s' invalid type %c!", path, type ? type : '0');
    mx_variant_release(v);
    return MX_EFAIL;
  }
  mx_variant_release(v);
  MX_LOG(5, "****** pref('%s'= %d)", path, result);
  return result;
}

char* mx_preference_get_str(const char* path) {
  if (mx_str_empty(path)) {
    MX_LOGE("invalid path");
    return nullptr;
  }
  mx_variant_s* v = mx_cast_get_property(path);
  if (!v) {
    MX_LOGE("'%s' not exist!", path);
    return nullptr;
  }
  const char* text = mx_variant_type(v) == MX_VT_STRING ? mx_variant_get_str(v) : nullptr;
  char* copy = text && *text ? mx_strdup(text) : nullptr;
  mx_variant_release(v);
  return copy;
}

int32_t mx_preference_watch(const char* section,
                            const char* key,
                            mx_signal_fn watcher,
                            void* context,
                            bool add) {
  if (!watcher || mx_str_empty(key))
    return MX_EINVAL;
  mx_cell* preference = mx_cell_find("preference");
  if (!preference)
    return 0;
  mx_cell* owner = section ? mx_cell_find_child(preference, section) : preference;
  if (!owner)
    return MX_ENOTFOUND;
  mx_property* p = mx_cell_property_find(owner, key);
  if (!p)
    return MX_ENOTFOUND;
  if (add)
    mx_property_watch(p, watcher, context);
  else
    mx_property_unwatch(p, watcher, context);
  return 0;
}

int32_t set_business_custom_data(void* /*context*/, void* data) {
  mx_variant_s* v = mx_property_peek(static_cast<mx_property*>(data));
  int32_t rc = 0;
  if (mx_variant_type(v) != MX_VT_STRING) {
    rc = MX_EPARAM;
  } else if (const char* text = mx_variant_get_str(v); text && *text) {
    json_error_t error;
    json_t* doc = json_loads(text, 0, &error);
    if (!doc) {
      MX_ERROR(2, "json load failed:%s", error.text);
      rc = MX_EPARAM;
    }
    json_decref(doc);
  }
  mx_variant_release(v);
  return rc;
}
