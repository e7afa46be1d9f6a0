#include "core/mx_module.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/mx_log.h"
#include "base/mx_map.h"
#include "base/mx_string.h"
#include "core/mx_core.h"
#include "mavix/src/mavix_types.h"

const char* const kMxModuleNames[kMxModuleCount] = {
    "module.libuv",
    "av_profile",
    "lan_relay_module",
    "net_ping_module",
    "module.http",
    "av_http_channel_module",
    "sys_info_module",
    "av_common_module",
    "av_config",
    "video_module",
    "av_renderer",
    "codecs module",
    "av_session_module",
    "video-render module",
    "video-capture module",
    "screen-capture module",
    "transport.rtp",
    "cc_module",
    "mx auxiliary message module",
    "mx data splitter module",
};

namespace {

std::mutex g_table_mutex;
mx_module* g_slots[kMxModuleCount];
mx_module* g_table[kMxModuleCount + 1];

mx_map* g_reports;  // the registry while the "report" cell exists

void module_destroy(mx_cell* cell) {
  auto* m = static_cast<mx_module*>(cell->priv);
  if (!m)
    return;
  if (m->close)
    m->close();
  m->flags &= ~MX_MODULE_OPENED;
  cell->priv = nullptr;
}

void* report_new(mx_cell*) {
  mx_map* m = mx_map_new(mx_str_equal, mx_str_hash);
  if (m)
    mx_map_set_free(m, free, nullptr);
  g_reports = m;
  return m;
}

void report_destroy(mx_cell* cell) {
  if (g_reports == cell->priv)
    g_reports = nullptr;
  mx_map_free(static_cast<mx_map*>(cell->priv));
  cell->priv = nullptr;
}

}  // namespace

const mx_cell_class mx_module_class = {"module", nullptr, module_destroy, nullptr,
                                       nullptr,  nullptr, nullptr};
const mx_cell_class mx_report_class = {"report", report_new, report_destroy, nullptr,
                                       nullptr,  nullptr,    nullptr};

int32_t mx_module_install(mx_module* module) {
  if (!module || mx_str_empty(module->name))
    return MX_EINVAL;
  for (int i = 0; i < kMxModuleCount; ++i) {
    if (strcmp(kMxModuleNames[i], module->name) == 0) {
      std::lock_guard<std::mutex> guard(g_table_mutex);
      g_slots[i] = module;
      return 0;
    }
  }
  return MX_EINVAL;
}

void mx_module_uninstall(const char* name) {
  std::lock_guard<std::mutex> guard(g_table_mutex);
  for (int i = 0; i < kMxModuleCount; ++i) {
    if (name && strcmp(kMxModuleNames[i], name) == 0)
      g_slots[i] = nullptr;
  }
}

mx_module* const* mx_module_table() {
  std::lock_guard<std::mutex> guard(g_table_mutex);
  int n = 0;
  for (mx_module* m : g_slots) {
    if (m)
      g_table[n++] = m;
  }
  g_table[n] = nullptr;
  return g_table;
}

int32_t mx_module_open(mx_module* module) {
  if (!module)
    return MX_EINVAL;
  if (module->flags & MX_MODULE_OPENED)
    return 0;
  if (mx_str_empty(module->name)) {
    MX_LOGE("module name invalid.");
    return MX_EINVAL;
  }
  int32_t rc = module->open ? module->open() : 0;
  if (rc != 0) {
    MX_LOGE("open module %s failed with error %d.", module->name, rc);
    return rc;
  }
  mx_core* core = mx_core_get();
  mx_cell* plugin = core ? mx_cell_find_child(core->root, "plugin") : nullptr;
  mx_cell* cell = nullptr;
  if (!plugin || mx_cell_create(plugin, &cell, "module", module->name, nullptr) != 0) {
    // Without its cell nothing would ever close it again.
    MX_LOGE("open module %s failed with error %d.", module->name, -1);
    if (module->close)
      module->close();
    return MX_EFAIL;
  }
  cell->priv = module;
  module->flags |= MX_MODULE_OPENED;
  return 0;
}

int32_t mx_modules_open(mx_module* const* table) {
  if (!table)
    return 0;
  for (mx_module* const* m = table; *m; ++m) {
    if (mx_module_open(*m) != 0) {
      MX_LOGE("open module error , name = %s", (*m)->name ? (*m)->name : "");
      return MX_EINVAL;
    }
  }
  return 0;
}

int32_t mx_report_register(const mx_report_desc* descriptors, int32_t count) {
  if (!g_reports || !descriptors)
    return MX_EFAIL;
  for (int32_t i = 0; i < count; ++i) {
    const mx_report_desc* d = &descriptors[i];
    if (mx_str_empty(d->name))
      continue;
    if (char* key = mx_strdup(d->name))
      mx_map_set(g_reports, key, const_cast<mx_report_desc*>(d));
  }
  return 0;
}

const mx_report_desc* mx_report_find(const char* name) {
  if (!g_reports || !name)
    return nullptr;
  return static_cast<const mx_report_desc*>(mx_map_get(g_reports, name));
}
