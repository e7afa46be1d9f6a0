#include "plugins/av_config/av_config_module.h"

#include "base/mx_log.h"
#include "core/mx_cell.h"
#include "core/mx_module.h"
#include "plugins/av_config/brondel_config.h"
#include "plugins/av_config/brondel_ctrl.h"

namespace {

int32_t av_config_open() {
  mx_cell_class_register(&mx_brondel_ctrl_class);
  mx_cell_class_register(&mx_brondel_config_class);
  mx_cell* preference = mx_cell_find("preference");
  mx_cell* ctrl = nullptr;
  int32_t rc = mx_cell_create(preference, &ctrl, "brondel_ctrl", "brondel_ctrl", nullptr);
  if (rc != 0)
    MX_LOGE("create cell %s failed %d", "brondel_ctrl", rc);
  return rc;
}

void av_config_close() {}

}  // namespace

mx_module mx_av_config_module = {"av_config",         nullptr, "korvane config module",
                                 "media engine team", 0,       av_config_open,
                                 av_config_close};
