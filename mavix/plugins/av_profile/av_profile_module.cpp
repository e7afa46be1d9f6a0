#include "plugins/av_profile/av_profile_module.h"

#include "base/mx_log.h"
#include "core/mx_cell.h"
#include "core/mx_module.h"
#include "plugins/av_profile/av_profile.h"

namespace {

int32_t av_profile_open() {
  mx_cell_class_register(&mx_profile_observer_class);
  mx_cell_class_register(&mx_profile_report_class);
  mx_cell* profile = mx_cell_find("profile");
  mx_cell* cell = nullptr;
  int32_t rc = mx_cell_create(profile, &cell, "av_profile", "observer", nullptr);
  if (rc != 0) {
    MX_LOGE("create cell %s failed %d", "observer", rc);
    return rc;
  }
  rc = mx_cell_create(profile, &cell, "profile_report", "report", nullptr);
  if (rc != 0)
    MX_LOGE("create cell %s failed %d", "report", rc);
  return rc;
}

void av_profile_close() {}

}  // namespace

mx_module mx_av_profile_module = {"av_profile",        nullptr, "korvane profile module",
                                  "media engine team", 0,       av_profile_open,
                                  av_profile_close};
