#include "plugins/video_coding/video_coding_module.h"

#include <cstdlib>

#include "base/mx_call.h"
#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_property.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "core/mx_module.h"
#include "core/mx_thread_pool.h"
#include "mavix/src/mavix_types.h"
#include "plugins/codec/hwcodec_config.h"
#include "plugins/video_coding/video_codec.h"
#include "plugins/video_coding/video_config.h"
#include "plugins/video_coding/video_decoder_statistic.h"
#include "plugins/video_coding/video_jitter_buffer.h"
#include "plugins/video_coding/video_stream_decoder.h"
#include "plugins/video_coding/video_stream_encoder.h"

namespace {

mx_video_coding* driver_of(mx_cell* cell) {
  return cell ? static_cast<mx_video_coding*>(cell->priv) : nullptr;
}

void startup_work(void* context, mx_variant_s* /*args*/) {
  auto* d = static_cast<mx_video_coding*>(context);
  mx_video_sysinfo_init(d->startup_cpu);
  d->startup_caps = mx_video_coding_caps_variant();
}

void startup_done(void* context, mx_variant_s* /*args*/) {
  auto* d = static_cast<mx_video_coding*>(context);
  mx_variant_s* caps = d->startup_caps ? d->startup_caps : mx_variant_new_null();
  d->startup_caps = nullptr;
  mx_cell_param_set(d->sys_info, "videocodeccaps", caps);
  mx_variant_release(caps);
  // The hardware configuration was set before the watch existed: it applies once now.
  if (mx_property* p = mx_cell_property_find(d->hw_config, "hw-config-update"))
    mx_video_coding_hw_config_update(d, p);
  mx_variant_release(d->startup_cpu);
  d->startup_cpu = nullptr;
  d->startup_pending = false;
  mx_variant_s* done = mx_variant_new_dict();
  if (!done) {
    MX_LOGE("job_done %d", -113);
    return;
  }
  mx_vdict_set_ptr(done, "cell", d->cell);
  mx_vdict_set_int32(done, "err", 0);
  mx_cell_signal_emit(d->loader, "job_done", done);
  mx_variant_release(done);
}

// Stops the pool task and drops what a start-up job that never completed still holds. The
// wait keeps a job that is running from writing into the record freed after it.
void drop_task(mx_video_coding* d) {
  if (!d->task)
    return;
  mx_pool_task_cancel(__func__, __LINE__, d->task, true);
  mx_pool_task_release(d->task);
  d->task = nullptr;
  if (d->startup_pending) {
    mx_variant_release(d->startup_caps);
    mx_variant_release(d->startup_cpu);
    d->startup_caps = d->startup_cpu = nullptr;
    d->startup_pending = false;
  }
}

void* video_coding_new(mx_cell* cell) {
  auto* d = static_cast<mx_video_coding*>(mx_mem_alloc(sizeof(mx_video_coding)));
  if (d)
    d->cell = cell;
  return d;
}

int32_t video_coding_setup(mx_cell* cell, mx_variant_s* /*params*/) {
  mx_video_coding* d = driver_of(cell);
  if (!d)
    return MX_ENOMEM;
  mx_variant_s* pp = mx_variant_new_dict();
  if (!pp)
    return MX_ENOMEM;
  mx_vdict_set_int32(pp, "thread-default", 1);
  mx_vdict_set_int32(pp, "thread-max", 16);
  mx_vdict_set_bool(pp, "auto-resize", true);
  mx_cell* pool = nullptr;
  int32_t rc = mx_cell_create(cell, &pool, "thread-pool", "codec-pool", pp);
  mx_variant_release(pp);
  if (rc != 0 || !pool)
    return MX_ENOMEM;
  pool->flags &= static_cast<uint16_t>(~MX_CELL_AUTO_START);
  cell->pool = static_cast<mx_thread_pool*>(pool->priv);
  rc = mx_cell_cycle_start(pool);
  if (rc != 0 && rc != MX_EPENDING)
    return rc;
  d->task = mx_pool_task_new(0, "video-coding-task", nullptr);
  if (!d->task)
    return MX_ENOMEM;
  d->loader = mx_cell_find("driver.loader");
  if (d->loader)
    mx_cell_signal_emit(d->loader, "add_job", cell);
  d->hw_config = mx_cell_find("driver.hwcodec-config");
  if (mx_property* p = mx_cell_property_find(d->hw_config, "hw-config-update"))
    mx_property_watch(p, mx_video_coding_hw_config_update, d);
  return 0;
}

int32_t video_coding_start(mx_cell* cell) {
  mx_video_coding* d = driver_of(cell);
  if (!d)
    return MX_ENOMEM;
  d->sys_info = mx_cell_find("driver.sys_info");
  if (!d->sys_info)
    return MX_ENOMEM;
  if (!d->task || d->startup_pending)
    return MX_ENOMEM;
  d->startup_cpu = mx_property_get_value(mx_cell_property_find(d->sys_info, "cpu"));
  d->startup_pending = true;
  int32_t rc = mx_pool_task_post_delayed(__func__, __LINE__, cell->pool, d->task,
                                         mx_job_new(startup_work, d, nullptr),
                                         mx_call_new(startup_done, d, nullptr), 0);
  if (rc != 0) {
    mx_variant_release(d->startup_cpu);
    d->startup_cpu = nullptr;
    d->startup_pending = false;
  }
  return rc;
}

void video_coding_once(mx_cell* /*cell*/) {}

void video_coding_stop(mx_cell* cell) {
  mx_video_coding* d = driver_of(cell);
  if (!d)
    return;
  drop_task(d);
  mx_core_cell_purge(cell);
}

void video_coding_destroy(mx_cell* cell) {
  mx_video_coding* d = driver_of(cell);
  if (!d)
    return;
  if (mx_property* p =
          mx_cell_property_find(mx_cell_find("driver.hwcodec-config"), "hw-config-update"))
    mx_property_unwatch(p, mx_video_coding_hw_config_update, d);
  drop_task(d);
  mx_mem_free(d);
  cell->priv = nullptr;
}

const mx_cell_class kVideoCodingClass = {
    "video-coding",     video_coding_new,  video_coding_destroy, video_coding_setup,
    video_coding_start, video_coding_once, video_coding_stop};

void caps_free(void* p) {
  free(p);
}

__attribute__((constructor)) void install_video_module() {
  mx_module_install(&mx_video_module);
}

}  // namespace

mx_variant_s* mx_video_coding_caps_variant() {
  auto* caps = static_cast<mx_video_codec_caps*>(calloc(1, sizeof(mx_video_codec_caps)));
  if (!caps)
    return nullptr;
  mx_video_ability_fill(caps);
  mx_variant_s* v = mx_variant_new_autoptr(caps, caps_free);
  if (!v)
    free(caps);
  return v;
}

int32_t mx_video_coding_hw_config_update(void* context, void* data) {
  auto* d = static_cast<mx_video_coding*>(context);
  auto* p = static_cast<mx_property*>(data);
  mx_variant_s* v = p ? p->value : nullptr;
  bool avc_dec = mx_vdict_get_bool(v, "adapter-avchw-dec", false);
  bool avc_enc = mx_vdict_get_bool(v, "adapter-avchw-enc", false);
  bool hevc_dec = mx_vdict_get_bool(v, "adapter-hevchw-dec", false);
  bool hevc_enc = mx_vdict_get_bool(v, "adapter-hevchw-enc", false);
  mx_video_sysinfo* s = mx_video_sysinfo_get();
  if (s->hw_avc_dec == avc_dec && s->hw_avc_enc == avc_enc && s->hw_hevc_dec == hevc_dec &&
      s->hw_hevc_enc == hevc_enc) {
    MX_LOGI("hw config not changed hwavcdec %d hwavcenc %d hwhevcdec %d hwhevcenc %d", avc_dec,
            avc_enc, hevc_dec, hevc_enc);
    return 0;
  }
  s->hw_avc_dec = avc_dec;
  s->hw_avc_enc = avc_enc;
  s->hw_hevc_dec = hevc_dec;
  s->hw_hevc_enc = hevc_enc;
  MX_LOGI("update hw adapter config hwavcdec %d hwavcenc %d hwhevcdec %d hwhevcenc %d", avc_dec,
          avc_enc, hevc_dec, hevc_enc);
  mx_variant_s* caps = mx_video_coding_caps_variant();
  if (d && d->sys_info) {
    mx_variant_s* value = caps ? caps : mx_variant_new_null();
    mx_cell_param_set(d->sys_info, "videocodeccaps", value);
    mx_variant_release(value);
  } else {
    mx_variant_release(caps);
  }
  return 0;
}

int32_t mx_video_module_open() {
  for (const mx_cell_class* cls :
       {&mx_video_codec_class, &mx_video_jitter_buffer_class, &mx_video_stream_decoder_class,
        &mx_frame_rate_filter_class, &mx_video_decoder_statistic_class,
        &mx_video_stream_encoder_class, &kVideoCodingClass})
    mx_cell_class_register(cls);
  // The hardware switches as the VA probe found them, before the driver looks them up.
  if (!mx_cell_find("driver.hwcodec-config"))
    mx_hwcodec_config_create(mx_cell_find("driver"));
  mx_cell* cell = nullptr;
  int32_t rc =
      mx_cell_create(mx_cell_find("driver"), &cell, "video-coding", "video-coding", nullptr);
  if (rc != 0)
    MX_LOGE("create media engine driver %s failed %d", "video-coding", rc);
  return rc;
}

void mx_video_module_close() {}

mx_module mx_video_module = {"video_module",
                             nullptr,
                             "video coding module for mavix",
                             nullptr,
                             0,
                             mx_video_module_open,
                             mx_video_module_close};
