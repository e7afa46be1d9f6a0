#include "plugins/codec/hwcodec_config.h"

#include "base/mx_log.h"
#include "base/mx_property.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "mavix/src/mavix_types.h"
#include "plugins/codec/vaapi_common.h"

namespace {

int32_t hwcodec_config_setup(mx_cell* cell, mx_variant_s* /*params*/) {
  mx_property* p = mx_cell_property_new_dict(cell, "hw-config-update", MX_PROPERTY_READABLE);
  if (!p)
    return MX_ENOMEM;
  mx_variant_s* v = mx_hwcodec_config_value();
  if (!v)
    return MX_ENOMEM;
  int32_t rc = mx_property_set_value(p, v);
  mx_variant_release(v);
  return rc;
}

const mx_cell_class kHwcodecConfigClass = {"hwcodec-config", nullptr, nullptr, hwcodec_config_setup,
                                           nullptr,          nullptr, nullptr};

}  // namespace

mx_variant_s* mx_hwcodec_config_value() {
  const mx_vaapi_probe_result& r = mx_vaapi_probe();
  mx_variant_s* v = mx_variant_new_dict();
  if (!v)
    return nullptr;
  mx_vdict_set_bool(v, "adapter-avchw-dec", r.h264_dec);
  mx_vdict_set_bool(v, "adapter-avchw-enc", r.h264_enc);
  mx_vdict_set_bool(v, "adapter-hevchw-dec", r.hevc_dec);
  mx_vdict_set_bool(v, "adapter-hevchw-enc", r.hevc_enc);
  return v;
}

int32_t mx_hwcodec_config_create(mx_cell* driver) {
  if (!mx_cell_class_find(kHwcodecConfigClass.name))
    mx_cell_class_register(&kHwcodecConfigClass);
  mx_cell* cell = nullptr;
  int32_t rc = mx_cell_create(driver, &cell, "hwcodec-config", "hwcodec-config", nullptr);
  if (rc != 0)
    MX_LOGE("create hwcodec-config cell failed %d", rc);
  return rc;
}
