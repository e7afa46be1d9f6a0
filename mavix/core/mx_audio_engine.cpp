#include "core/mx_audio_engine.h"

#include <atomic>

#include "base/mx_log.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_front.h"
#include "mavix/src/mavix_types.h"

namespace {

std::atomic<const mx_audio_engine*> g_audio_engine{nullptr};

bool ulvix_disabled() {
  mx_variant_s* v = mx_cast_get_property("preference.disable-ulvix");
  bool off = mx_variant_type(v) == MX_VT_BOOL && mx_variant_get_bool(v);
  mx_variant_release(v);
  return off;
}

}  // namespace

void mx_audio_engine_install(const mx_audio_engine* engine) {
  g_audio_engine.store(engine);
}

int32_t mx_audio_engine_open(mx_cell* driver) {
  const mx_audio_engine* e = g_audio_engine.load();
  if (!e || !e->open || !driver)
    return 0;
  if (ulvix_disabled()) {
    MX_LOGI("[MAVIX] audio engine '%s' disabled.", e->name ? e->name : "");
    return 0;
  }
  int32_t rc = e->open(driver);
  if (rc != 0)
    MX_LOGE("[MAVIX] audio engine '%s' failed to open(%d), casts go on without sound.",
            e->name ? e->name : "", rc);
  else
    MX_LOGI("[MAVIX] audio engine '%s' opened.", e->name ? e->name : "");
  return rc;
}
