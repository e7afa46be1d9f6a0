// The internal start: core, fixed cell tree, modules; and the engine shutdown.
#include <cstring>
#include <mutex>
#include <string>

#include "base/mx_log.h"
#include "base/mx_property.h"
#include "base/mx_variant.h"
#include "core/mx_audio_engine.h"
#include "core/mx_cast.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "core/mx_front.h"
#include "core/mx_module.h"
#include "core/mx_neighbours.h"
#include "mavix/src/mavix_types.h"
#include "plugins/av_config/av_config_module.h"
#include "plugins/av_profile/av_profile_module.h"
#include "plugins/sys_info/sys_info_module.h"

extern const char mx_version_text[];

namespace {

const char* mode_of(const mx_variant_s* startup) {
  const char* mode = mx_vdict_get_str(startup, "mode", nullptr);
  if (mode &&
      (!strcmp(mode, "passive") || !strcmp(mode, "worker") || !strcmp(mode, "worker-unsafe")))
    return mode;
  return "default";
}

int32_t logger_set_path(void* /*context*/, void* data) {
  mx_variant_s* v = mx_property_peek(static_cast<mx_property*>(data));
  int32_t rc = mx_variant_type(v) == MX_VT_STRING ? mx_log_set_path(v) : MX_EPARAM;
  mx_variant_release(v);
  return rc == 0 ? MX_OK : MX_EPARAM;
}

int32_t logger_set_level(void* /*context*/, void* data) {
  mx_variant_s* v = mx_property_peek(static_cast<mx_property*>(data));
  int32_t level = mx_variant_type(v) == MX_VT_INT32 ? mx_variant_get_int32(v) : 0;
  mx_variant_release(v);
  if (level < 2 || level > 6)
    return MX_EPARAM;
  return mx_log_set_level(level) == 0 ? MX_OK : MX_EPARAM;
}

mx_cell* make(mx_cell* parent, const char* cls, const char* id, mx_variant_s* params = nullptr) {
  mx_cell* cell = nullptr;
  if (mx_cell_create(parent, &cell, cls, id, params) != 0)
    return nullptr;
  return cell;
}

// The device layer's own classes come with that layer; without it "device" is a plain
// container, so that paths below it still resolve.
const char* device_root_class() {
  return mx_cell_class_find("device-root") ? "device-root" : "default";
}

int32_t build_tree(mx_cell* root) {
  if (!mx_log_is_down()) {
    mx_cell* logger = make(root, nullptr, "logger");
    if (!logger)
      return MX_EFAIL;
    mx_property* path = mx_cell_property_new(logger, "log_path", 0x3);
    mx_property* level = mx_cell_property_new(logger, "log_level", 0x3);
    if (!path || !level)
      return MX_ENOMEM;
    mx_property_set_str(path, mx_log_dir());
    mx_property_set_int32(level, mx_log_level());
    mx_property_watch(path, logger_set_path, nullptr);
    mx_property_watch(level, logger_set_level, nullptr);
  }
  mx_cell* event = make(root, nullptr, "event");
  if (!event)
    return MX_EFAIL;
  for (const char* name :
       {"system", "channel", "stream", "device", "tips", "custom", "channel-state", "exception"}) {
    if (!mx_cell_signal_new(event, name))
      return MX_ENOMEM;
  }
  mx_cell* event_device = make(event, nullptr, "device");
  if (!event_device || !mx_cell_signal_new_locked(event_device, "prepocess", nullptr))
    return MX_EFAIL;

  mx_cell* preference = make(root, nullptr, "preference");
  if (!preference || !mx_cell_signal_new(preference, "s_update"))
    return MX_EFAIL;
  mx_property* external = mx_cell_property_new(preference, "external-device", 0x3);
  if (!external)
    return MX_ENOMEM;
  mx_property_set_int32(external, 4);
  for (const char* section : {"video", "net", "misc"}) {
    mx_cell* cell = make(preference, nullptr, section);
    if (!cell)
      return MX_EFAIL;
    if (!strcmp(section, "net") && !mx_cell_property_new_dict(cell, "sso", 0x3))
      return MX_ENOMEM;
  }

  mx_cell* device = make(root, device_root_class(), "device");
  if (!device || !make(device, nullptr, "external"))
    return MX_EFAIL;
  int32_t n = mx_property_get_int32(external);
  bool devices_ok = true;
  if (mx_device_root_add_device) {
    for (int32_t i = 1; i <= n; ++i) {
      char name[16];
      snprintf(name, sizeof name, "ext%d", i);
      mx_variant_s* params = mx_variant_new_dict();
      mx_vdict_set_int32(params, "type", 7);
      mx_cell* ext = mx_device_root_add_device("external", name, "device", params);
      mx_variant_release(params);
      if (!ext) {
        devices_ok = false;
        break;
      }
    }
  } else if (n > 0) {
    MX_LOGW("no device layer in this build: external devices not added");
  }
  if (devices_ok && !make(root, nullptr, "device-manager"))
    return MX_EFAIL;

  for (const char* id : {"profile", "plugin", "channel"}) {
    if (!make(root, nullptr, id))
      return MX_EFAIL;
  }
  mx_cell* driver = make(root, nullptr, "driver");
  if (!driver || !make(driver, "driver.loader", "loader") || !make(driver, nullptr, "network"))
    return MX_EFAIL;
  mx_cell* pools = make(root, nullptr, "thread-pool");
  if (!pools)
    return MX_EFAIL;
  mx_variant_s* pool_params = mx_variant_new_dict();
  mx_vdict_set_int32(pool_params, "nthread", 1);
  mx_cell* pool = make(pools, "thread-pool", "default", pool_params);
  mx_variant_release(pool_params);
  if (!pool)
    return MX_EFAIL;
  pool->flags &= static_cast<uint16_t>(~MX_CELL_AUTO_START);
  int32_t rc = mx_cell_cycle_start(pool);
  if (rc != 0 && rc != MX_EPENDING)
    return rc;
  if (!make(pools, "report", "report"))
    return MX_EFAIL;
  rc = mx_cell_cycle_start(pools);
  return rc == MX_EPENDING ? 0 : rc;
}

int32_t set_on(const char* cell_path, const char* name, mx_variant_s* value) {
  mx_cell* cell = mx_cell_find(cell_path);
  return cell ? mx_cell_property_set(cell, name, value) : MX_ENOTFOUND;
}

void install_own_modules() {
  mx_module_install(&mx_av_profile_module);
  mx_module_install(&mx_sys_info_module);
  mx_module_install(&mx_av_config_module);
}

int32_t fail(int32_t rc) {
  MX_ERROR(2, "mavix start failed(%d)!", rc);
  mx_cast_shutdown();
  return rc;
}

}  // namespace

int32_t mx_start_internal(mx_variant_s* startup, mx_variant_s* local_config) {
  mx_core* c = mx_core_get();
  if (!c) {
    if (mx_variant_type(startup) != MX_VT_DICT) {
      MX_ERROR(2, "invalid param type");
      return MX_EINVAL;
    }
    int32_t rc = mx_log_setup(startup);
    if (rc != 0) {
      MX_ERROR(2, "invalid log param");
      return rc;
    }
    rc = mx_core_setup(startup);
    if (rc != 0)
      return fail(rc);
    const char* mode = mode_of(startup);
    MX_LOGI("[MAVIX] mavix version %s", mx_version_text);
    MX_LOGI("[MAVIX] mavix started in '%s' mode.", mode);
    c = mx_core_get();
  } else if (c->shutting_down) {
    MX_ERROR(2, "mavix is busy on shutting down");
    return MX_EBUSY;
  }
  if (mx_ssl_init)
    mx_ssl_init();

  int32_t rc = build_tree(c->root);
  if (rc != 0)
    return fail(rc);

  if (mx_variant_type(local_config) == MX_VT_DICT)
    set_on("preference", "debug-params", local_config);
  if (mx_variant_s* sso = mx_vdict_peek(startup, "sso"))
    set_on("preference.net", "sso", sso);
  if (mx_variant_s* env = mx_vdict_peek(startup, "test-env"))
    set_on("preference.net", "test-env", env);
  if (mx_variant_s* scheme = mx_vdict_peek(startup, "audio-scheme")) {
    char t = mx_variant_type(scheme);
    if (t != MX_VT_INT32 && t != MX_VT_UINT32) {
      MX_ERROR(2, "invalid audio-scheme");
      return fail(-104);
    }
    set_on("preference", "audio-scheme", scheme);
  }

  install_own_modules();
  if (mx_modules_open(mx_module_table()) != 0)
    return fail(-3);

  if (mx_vdict_contains(startup, "disable-ulvix")) {
    mx_variant_s* flag = mx_variant_new_bool(mx_vdict_get_bool(startup, "disable-ulvix", false));
    set_on("preference", "disable-ulvix", flag);
    mx_variant_release(flag);
  }
  // The outside audio engine is an extra: a failure to open it leaves the engine silent.
  mx_audio_engine_open(mx_cell_find("driver"));
  rc = mx_cell_cycle_start(mx_cell_find("driver"));
  if (rc != 0)
    return fail(rc);
  return 0;
}

void mx_cast_shutdown() {
  mx_core* c = mx_core_get();
  if (!c || c->shutting_down)
    return;
  MX_LOGI("[MAVIX] mavix shutting down");
  mx_core_shutdown();
}
