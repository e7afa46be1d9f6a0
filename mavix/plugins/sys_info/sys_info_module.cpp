#include "plugins/sys_info/sys_info_module.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "base/mx_file.h"
#include "base/mx_log.h"
#include "base/mx_net_util.h"
#include "base/mx_property.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_module.h"
#include "plugins/sys_info/sys_info.h"

namespace {

int32_t read_network_type(void* /*context*/, void* data) {
  auto* p = static_cast<mx_property*>(data);
  int32_t code = mx_net_util_net_type();
  int32_t report = mx_sysinfo_report_net_type(code);
  MX_LOG(5, "active net type(%d)", code);
  MX_LOGI("current report network type(%d)", report);
  mx_variant_set_int32(p->value, report);
  return 0;
}

int32_t read_screen(void* /*context*/, void* data) {
  auto* p = static_cast<mx_property*>(data);
  uint32_t width = 0;
  uint32_t height = 0;
  mx_screen_size(&width, &height);
  if (mx_variant_type(p->value) == MX_VT_DICT) {
    mx_vdict_set_uint32(p->value, "width", width);
    mx_vdict_set_uint32(p->value, "height", height);
  }
  MX_LOGI("get screen width(%u) height(%u)", width, height);
  return 0;
}

int32_t sample_cpu(void* context, void* /*data*/) {
  auto* cell = static_cast<mx_cell*>(context);
  uint32_t app = 0;
  uint32_t sys = 0;
  mx_sysinfo_cpu_usage(&app, &sys);
  mx_vdict_set_uint32(cell->params, "app_usage", app);
  mx_vdict_set_uint32(cell->params, "sys_usage", sys);
  mx_vdict_set_uint32(cell->params, "curfreq", mx_sysinfo_cpu_cur_freq_mhz());
  mx_vdict_set_uint16(cell->params, "curtemperature",
                      static_cast<uint16_t>(mx_sysinfo_cpu_temperature() / 1000));
  return 0;
}

void* sys_info_new(mx_cell* cell) {
  mx_cell_signal_bind_ctx(cell, "s_cpu", sample_cpu, cell);
  return cell;
}

mx_property* read_only(mx_cell* cell, const char* name) {
  return mx_cell_property_new(cell, name, 0x1);
}

int32_t sys_info_setup(mx_cell* cell, mx_variant_s* /*params*/) {
  mx_property* p = read_only(cell, "terminal_type");
  if (p)
    mx_property_set_uint32(p, 12);
  if ((p = read_only(cell, "network_type")))
    mx_property_on_read(p, read_network_type, nullptr);
  if ((p = read_only(cell, "link_type")))
    mx_property_set_uint32(p, 1);
  if ((p = read_only(cell, "os_version")))
    mx_property_set_str(p, "linux");
  if ((p = read_only(cell, "sdk_version_text")))
    mx_property_set_str(p, mx_version_build_text());  // "KVB_v1.0.5.813.<commit id>"
  if ((p = read_only(cell, "sdk_version_int")))
    mx_property_set_int32(p, 1 << 24 | 5 << 16 | 55);
  if ((p = mx_cell_property_new_dict(cell, "screen", 0x1)))
    mx_property_on_read(p, read_screen, nullptr);
  if ((p = mx_cell_property_new_dict(cell, "cpu", 0x1))) {
    mx_variant_s* cpu = p->value;
    mx_vdict_set_str(cpu, "name", mx_sysinfo_cpu_name());
    mx_vdict_set_uint32(cpu, "frequency", mx_sysinfo_cpu_freq_mhz());
    mx_vdict_set_uint32(cpu, "num", mx_sysinfo_cpu_cores());
    mx_vdict_set_uint64(cpu, "id", mx_sysinfo_cpu_type());
    mx_vdict_set_uint64(cpu, "instruction_set", mx_sysinfo_cpu_features());
    mx_vdict_set_uint32(cpu, "l2_cache", mx_sysinfo_l2_cache());
    mx_vdict_set_uint32(cpu, "l3_cache", mx_sysinfo_l3_cache());
    mx_vdict_set_int32(cpu, "cpu_level", 0);
    mx_vdict_set_int32(cpu, "cpu_score", 0);
    mx_vdict_set_str(cpu, "model", mx_sysinfo_machine());
    mx_vdict_set_str(cpu, "manufacturer", mx_sysinfo_manufacturer());
    mx_vdict_set_str(cpu, "fingerprint", "linux");
    mx_vdict_set_str(cpu, "product", "linux");
    char* os = mx_os_version();
    mx_vdict_set_str(cpu, "os_ver", os ? os : "");
    free(os);
  }
  mx_vdict_set_int32(cell->params, "app_usage", 0);
  mx_vdict_set_int32(cell->params, "sys_usage", 0);
  mx_vdict_set_int32(cell->params, "curfreq", 0);
  mx_vdict_set_int16(cell->params, "curtemperature", 0);
  MX_LOGI("current platform(%s)", "linux");
  return 0;
}

int32_t sys_info_start(mx_cell* /*cell*/) {
  return 0;
}

void sys_info_once(mx_cell* /*cell*/) {}

const mx_cell_class kSysInfoClass = {"sys_info",     sys_info_new,  nullptr, sys_info_setup,
                                     sys_info_start, sys_info_once, nullptr};

int32_t sys_info_open() {
  mx_cell_class_register(&kSysInfoClass);
  mx_cell* driver = mx_cell_find("driver");
  mx_cell* cell = nullptr;
  int32_t rc = mx_cell_create(driver, &cell, "sys_info", "sys_info", nullptr);
  if (rc != 0)
    MX_LOGE("create sys_info cell %s failed %d", "sys_info", rc);
  return rc;
}

void sys_info_close() {}

}  // namespace

mx_module mx_sys_info_module = {"sys_info_module",   nullptr, "query hardware info in system",
                                "media engine team", 0,       sys_info_open,
                                sys_info_close};
