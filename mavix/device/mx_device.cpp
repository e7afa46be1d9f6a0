// Device cells: start requesters, the "start" transaction, the start and stop steps on the
// manager's pool, configuration, preview frames and external inputs.
#include "device/mx_device.h"

#include <cstdlib>
#include <cstring>

#include "base/mx_call.h"
#include "base/mx_list.h"
#include "base/mx_lock.h"
#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_property.h"
#include "base/mx_ring.h"
#include "base/mx_string.h"
#include "base/mx_thread.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cast.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "core/mx_front.h"
#include "core/mx_thread_pool.h"
#include "mavix/src/mavix_types.h"

namespace {

constexpr uint32_t kDeviceMagic = 0x64657631;  // marks the private data of device cells

mx_device* dev(void* context) {
  return mx_device_of(static_cast<mx_cell*>(context));
}

bool external(const mx_device* d) {
  return d->cls == MX_DEV_EXTERNAL;
}

bool has_requester(const mx_device* d, void* cookie) {
  return mx_slist_find(d->requesters, cookie) != nullptr;
}

int32_t int_of(const mx_variant_s* v, int32_t fallback) {
  switch (mx_variant_type(v)) {
    case MX_VT_BOOL:
      return mx_variant_get_bool(v) ? 1 : 0;
    case MX_VT_UINT8:
      return mx_variant_get_uint8(v);
    case MX_VT_INT16:
      return mx_variant_get_int16(v);
    case MX_VT_UINT16:
      return mx_variant_get_uint16(v);
    case MX_VT_INT32:
      return mx_variant_get_int32(v);
    case MX_VT_UINT32:
      return static_cast<int32_t>(mx_variant_get_uint32(v));
    case MX_VT_INT64:
      return static_cast<int32_t>(mx_variant_get_int64(v));
    case MX_VT_UINT64:
      return static_cast<int32_t>(mx_variant_get_uint64(v));
    default:
      return fallback;
  }
}

int32_t dict_int(const mx_variant_s* d, const char* key, int32_t fallback) {
  return int_of(mx_vdict_peek(d, key), fallback);
}

mx_property* prop(mx_cell* cell, const char* name) {
  return mx_cell_property_find(cell, name);
}

int32_t set_start(mx_cell* cell, bool start) {
  mx_variant_s* v = mx_variant_new_dict();
  mx_vdict_set_bool(v, "start", start);
  int32_t rc = mx_cell_property_set(cell, "start", v);
  mx_variant_release(v);
  return rc;
}

void set_preview(mx_cell* cell, bool on) {
  if (!prop(cell, "preview"))
    return;
  mx_variant_s* v = mx_variant_new_bool(on);
  mx_cell_property_set(cell, "preview", v);
  mx_variant_release(v);
}

void set_state(mx_cell* cell, int32_t state) {
  if (mx_property* p = prop(cell, "state"))
    mx_property_set_int32(p, state);
}

int32_t state_of(const mx_device* d) {
  return __atomic_load_n(&d->started, __ATOMIC_ACQUIRE) + 1;
}

// ---- events ------------------------------------------------------------------------------

void notify(mx_device* d, int32_t type, int32_t state, int32_t err, const char* msg) {
  mx_device_notify(d->cls, d->cell->id, type, state, err, msg);
}

// ---- the start step and its completion ---------------------------------------------------

void drop_queued(mx_device* d) {
  if (!d->queue)
    return;
  while (void* f = mx_ring_pop(d->queue))
    mx_media_frame_unref(static_cast<mx_media_frame*>(f));
}

void worker_entry(mx_thread* thread, void* user) {
  auto* cell = static_cast<mx_cell*>(user);
  mx_device* d = mx_device_of(cell);
  if (d && d->ops && d->ops->worker)
    d->ops->worker(thread, cell);
}

// Runs on the device's pool (async devices) or at once.
void start_step(void* context, mx_variant_s* dict) {
  auto* cell = static_cast<mx_cell*>(context);
  mx_device* d = mx_device_of(cell);
  const mx_device_ops* ops = d->ops;
  if (mx_vdict_get_bool(dict, "start", false)) {
    if (ops && ops->open)
      ops->open(cell);
    __atomic_store_n(&d->opened, 1, __ATOMIC_RELEASE);
    if (ops && ops->config)
      ops->config(cell, dict);
    int32_t err = ops && ops->start ? ops->start(cell) : 0;
    if (err != 0) {
      mx_vdict_set_int32(dict, "err", err);
      return;
    }
    if (d->flags & MX_DEV_WORKER) {
      if (!d->worker || !ops || !ops->worker || mx_thread_start(d->worker, worker_entry) != 0) {
        MX_LOGE("[DEVICE] worker thread is null");
        mx_vdict_set_int32(dict, "err", -1);
        return;
      }
    }
    __atomic_store_n(&d->started, 1, __ATOMIC_RELEASE);
    mx_vdict_set_int32(dict, "err", 0);
    return;
  }
  __atomic_store_n(&d->started, 0, __ATOMIC_RELEASE);
  int32_t err = ops && ops->stop ? ops->stop(cell) : 0;
  if (d->worker) {
    mx_thread_request_stop(d->worker);
    if (d->queue)
      mx_ring_wakeup(d->queue);
    drop_queued(d);
    mx_thread_join(d->worker);
  }
  if (ops && ops->close)
    ops->close(cell);
  __atomic_store_n(&d->opened, 0, __ATOMIC_RELEASE);
  mx_vdict_set_int32(dict, "err", err);
}

mx_cell* device_root() {
  return mx_cell_find("device");
}

// Core thread, after the step.
void start_complete(void* context, mx_variant_s* dict) {
  auto* cell = static_cast<mx_cell*>(context);
  mx_device* d = mx_device_of(cell);
  bool start = mx_vdict_get_bool(dict, "start", false);
  int32_t err = mx_vdict_get_int32(dict, "err", 0);
  if (start) {
    if (err == 0)
      mx_cell_signal_emit(device_root(), "s_start", const_cast<char*>(cell->id));
  } else {
    mx_media_adapter_reset(&d->adapter);
  }
  set_state(cell, state_of(d));
  mx_cell_property_complete(cell, "start", mx_vdict_get_int32(dict, "seq", 0), err,
                            err ? "device start failed" : nullptr);
}

// Runs the step and its completion: on the pool for async devices, else the step now and the
// completion in the next core cycle (never inside the "start" update that began it).
void run_step(mx_cell* cell, mx_variant_s* dict) {
  mx_device* d = mx_device_of(cell);
  if (d->async && cell->pool && d->start_task) {
    mx_pool_task_post_delayed(__func__, __LINE__, cell->pool, d->start_task,
                              mx_job_new(start_step, cell, dict),
                              mx_job_new(start_complete, cell, dict), 0);
    return;
  }
  start_step(cell, dict);
  mx_core_cell_post(cell, mx_job_new(start_complete, cell, dict));
}

// The external device's transaction ends in the next cycle.
void external_complete(void* context, mx_variant_s* dict) {
  mx_cell_property_complete(static_cast<mx_cell*>(context), "start",
                            mx_vdict_get_int32(dict, "seq", 0), 0, nullptr);
}

// ---- property watchers ---------------------------------------------------------------------

int32_t on_dev_start(void* context, void* data) {
  auto* cell = static_cast<mx_cell*>(context);
  mx_device* d = mx_device_of(cell);
  mx_variant_s* v = static_cast<mx_property*>(data)->value;
  if (mx_variant_type(v) != MX_VT_DICT)
    return MX_ENOTFOUND;
  void* cookie = mx_vdict_get_ptr(v, "cookie", nullptr);
  bool start = mx_vdict_get_bool(v, "start", false);
  if (start) {
    if (has_requester(d, cookie)) {
      if (cell->started)
        return 0;
    } else {
      d->requesters = mx_slist_append(d->requesters, cookie);
    }
  } else {
    if (!has_requester(d, cookie))
      return 0;
    d->requesters = mx_slist_remove(d->requesters, cookie);
  }
  if ((!start && !d->requesters && cell->started) || (start && d->requesters && !cell->started))
    return mx_cell_property_set(cell, "start", v);
  return 0;
}

int32_t on_start(void* context, void* data) {
  auto* cell = static_cast<mx_cell*>(context);
  mx_device* d = mx_device_of(cell);
  auto* p = static_cast<mx_property*>(data);
  if (d->disabled)
    return MX_EREFUSED;
  d->seq = mx_property_trans_id(p);
  bool start = mx_vdict_get_bool(p->value, "start", false);
  MX_LOGI("[DEVICE] '%s' start %d", cell->id, start ? 1 : 0);
  if (start && d->requesters && !cell->started) {
    int32_t rc = mx_cell_cycle_start(cell);
    if (rc != 0 && rc != MX_EPENDING) {
      MX_LOGE("[DEVICE] '%s' start error", cell->id);
      return rc;
    }
    return 0;
  }
  if (!start && !d->requesters && cell->started) {
    mx_cell_cycle_stop(cell);
    return 0;
  }
  MX_LOGI("[DEVICE] '%s' start %d(%d) canceled %d %p", cell->id, start ? 1 : 0, cell->started,
          mx_slist_count(d->requesters), static_cast<void*>(d->requesters));
  notify(d, 2, 0, 0, nullptr);
  return MX_EREFUSED;
}

mx_variant_s* start_restore(mx_variant_s* failed) {
  if (!mx_vdict_get_bool(failed, "start", false))
    return nullptr;
  mx_variant_s* v = mx_variant_new_dict();
  mx_vdict_set_bool(v, "start", false);
  return v;
}

int32_t on_start_done(void* context, void* data) {
  auto* cell = static_cast<mx_cell*>(context);
  mx_device* d = mx_device_of(cell);
  auto* v = static_cast<mx_variant_s*>(data);
  int32_t err = mx_vdict_get_int32(v, "err", 0);
  const char* msg = mx_vdict_get_str(v, "err-msg", nullptr);
  if (err != 0 && mx_str_equal(mx_vdict_get_str(v, "name", nullptr), "start")) {
    set_preview(cell, false);
    set_start(cell, false);
  }
  notify(d, err ? 5 : 2, state_of(d), err, err && msg && *msg ? msg : nullptr);
  return 0;
}

void config_step(void* context, mx_variant_s* dict) {
  auto* cell = static_cast<mx_cell*>(context);
  mx_device* d = mx_device_of(cell);
  int32_t err = 0;
  if (__atomic_load_n(&d->opened, __ATOMIC_ACQUIRE) && d->ops && d->ops->config)
    err = d->ops->config(cell, dict);
  mx_vdict_set_int32(dict, "err", err);
}

void config_complete(void* context, mx_variant_s* dict) {
  mx_device* d = dev(context);
  if (!mx_vdict_get_bool(dict, "setting", false))
    return;
  int32_t err = mx_vdict_get_int32(dict, "err", 0);
  notify(d, err ? 5 : 2, 0, err, err ? "device config failed" : nullptr);
}

void pause_step(void* context, mx_variant_s* dict) {
  auto* cell = static_cast<mx_cell*>(context);
  mx_device* d = mx_device_of(cell);
  int32_t err = d->ops && d->ops->pause ? d->ops->pause(cell, dict) : 0;
  mx_vdict_set_int32(dict, "err", err);
}

void pause_complete(void* context, mx_variant_s* dict) {
  int32_t err = mx_vdict_get_int32(dict, "err", 0);
  notify(dev(context), err ? 5 : 2, 0, err, err ? "device pause failed" : nullptr);
}

// Config and pause: on "config-task" for async devices, else at once.
int32_t run_config_kind(mx_cell* cell,
                        mx_variant_s* dict,
                        mx_call_handler step,
                        mx_call_handler complete) {
  mx_device* d = mx_device_of(cell);
  if (d->async && cell->pool && d->config_task) {
    return mx_pool_task_post_delayed(__func__, __LINE__, cell->pool, d->config_task,
                                     mx_job_new(step, cell, dict), mx_job_new(complete, cell, dict),
                                     0);
  }
  step(cell, dict);
  complete(cell, dict);
  return mx_vdict_get_int32(dict, "err", 0);
}

int32_t on_setting(void* context, void* data) {
  auto* cell = static_cast<mx_cell*>(context);
  mx_device* d = mx_device_of(cell);
  if (external(d))
    return 0;
  mx_variant_s* v = static_cast<mx_property*>(data)->value;
  if (mx_variant_type(v) != MX_VT_DICT)
    return MX_EPARAM;
  mx_variant_s* copy = mx_variant_copy(nullptr, v);
  mx_vdict_set_bool(copy, "setting", true);
  int32_t rc = mx_device_config(cell, copy);
  mx_variant_release(copy);
  return rc;
}

int32_t on_update(void* context, void* data) {
  auto* cell = static_cast<mx_cell*>(context);
  mx_device* d = mx_device_of(cell);
  auto* v = static_cast<mx_variant_s*>(data);
  if (d->managed) {
    mx_variant_s* copy = mx_variant_copy(nullptr, v);
    if (!copy)
      return MX_ENOMEM;
    int32_t rc = mx_device_config(cell, copy);
    mx_variant_release(copy);
    return rc;
  }
  return d->update ? d->update(cell, v) : 0;
}

int32_t on_renotify(void* context, void*) {
  mx_device* d = dev(context);
  notify(d, 1, 0, 0, nullptr);
  return 0;
}

int32_t on_pause(void* context, void* data) {
  auto* cell = static_cast<mx_cell*>(context);
  auto* given = static_cast<mx_variant_s*>(data);
  mx_variant_s* dict = mx_variant_type(given) == MX_VT_DICT ? mx_variant_copy(nullptr, given)
                                                            : mx_variant_new_dict();
  int32_t rc = run_config_kind(cell, dict, pause_step, pause_complete);
  mx_variant_release(dict);
  return rc;
}

int32_t on_preview(void* context, void* data) {
  auto* cell = static_cast<mx_cell*>(context);
  mx_device* d = mx_device_of(cell);
  mx_variant_s* v = static_cast<mx_property*>(data)->value;
  if (mx_variant_type(v) != MX_VT_BOOL) {
    MX_ERROR(2, "invalid params type");
    return MX_EPARAM;
  }
  bool on = mx_variant_get_bool(v);
  MX_LOGI("[DEVICE] '%s' preview %d", cell->id, on ? 1 : 0);
  d->previewing = on;
  if (on && !has_requester(d, cell))
    d->requesters = mx_slist_append(d->requesters, cell);
  else if (!on)
    d->requesters = mx_slist_remove(d->requesters, cell);
  mx_variant_s* dict = mx_variant_new_dict();
  mx_vdict_set_bool(dict, "start", on);
  if (d->render && (d->flags & MX_DEV_PREVIEW_RENDER)) {
    mx_variant_s* req = mx_variant_new_dict();
    mx_vdict_set_ptr(req, "cookie", cell);
    mx_vdict_set_bool(req, "start", on);
    mx_cell_property_set(d->render, "dev-start", req);
    mx_variant_release(req);
  }
  mx_cell_property_set(cell, "start", dict);
  mx_cell_signal_emit(cell, "s_preview", dict);
  mx_variant_release(dict);
  return 0;
}

// Frames of managed preview devices: queued for the core, which hands them to the host.
int32_t on_frame(void* context, void* data) {
  auto* cell = static_cast<mx_cell*>(context);
  mx_device* d = mx_device_of(cell);
  auto* frame = static_cast<mx_media_frame*>(data);
  if (!frame || !__atomic_load_n(&d->started, __ATOMIC_ACQUIRE) || !d->previewing)
    return 0;
  if (!frame->source)
    frame->source = mx_strdup(cell->id);
  if (d->render) {
    mx_cell_signal_emit(d->render, "s_in", frame);
    return 0;
  }
  if (!d->queue)
    return 0;
  if (mx_ring_is_full(d->queue)) {
    MX_LOGD("too many pending frames in '%s'", cell->id);
    mx_media_frame_unref(static_cast<mx_media_frame*>(mx_ring_pop(d->queue)));
  }
  if (!mx_ring_push(d->queue, mx_media_frame_ref(frame)))
    mx_media_frame_unref(frame);
  mx_core_cell_notify(cell);
  return 0;
}

mx_variant_s* class_preference(const mx_media_frame* frame) {
  const char* path = frame->source_type == 1 ? "preference.camera" : "preference.screen-capture";
  return mx_cast_get_property(path);
}

mx_media_frame* copy_for_external(mx_cell* cell, mx_media_frame* in) {
  mx_device* d = mx_device_of(cell);
  mx_variant_s* setting = mx_property_peek(prop(cell, "setting"));
  mx_variant_s* merged = nullptr;
  if (mx_variant_type(setting) == MX_VT_DICT && mx_vdict_count(setting) > 0) {
    merged = class_preference(in);
    if (mx_variant_type(merged) != MX_VT_DICT) {
      mx_variant_release(merged);
      merged = mx_variant_new_dict();
    }
    for (const char* key : {"format", "width", "height"}) {
      if (mx_variant_s* v = mx_vdict_peek(setting, key))
        mx_vdict_set(merged, key, v);
    }
  }
  mx_variant_release(setting);
  mx_media_frame* out = nullptr;
  if (in->type == MX_FRAME_VIDEO) {
    int32_t format = dict_int(merged, "format", in->format.video.format);
    int32_t width = dict_int(merged, "width", in->format.video.width);
    int32_t height = dict_int(merged, "height", in->format.video.height);
    out = mx_device_media_adapt(cell, in, format, width, height, in->source_type == 1 ? 1 : 2, true,
                                false);
    if (out)
      mx_media_frame_copy_meta(in, out, false);
  } else if (in->type == MX_FRAME_AUDIO) {
    out = mx_device_media_audio_copy(cell, in);
    if (out) {
      static int64_t ts0 = 0;
      mx_media_frame_copy_meta(in, out, false);
      free(out->source);
      out->source = mx_strdup("audio-mic-ext");
      out->source_type = 3;
      mx_variant_s* stamps = mx_variant_new_dict();
      mx_vdict_set_str(stamps, "dev_id", "audio-mic-ext-id");
      mx_vdict_set_int64(stamps, "ts0", __atomic_add_fetch(&ts0, 200000, __ATOMIC_RELAXED));
      mx_vdict_set_uint32(stamps, "cap_ts", static_cast<uint32_t>(mx_time_now_ms()));
      if (out->user_data && out->user_data_release)
        out->user_data_release(out->user_data);
      out->user_data = stamps;
      out->user_data_release = mx_variant_release_fn;
    }
  } else if (in->type == MX_FRAME_DATA) {
    out = mx_device_media_data_copy(cell, in);
    if (out)
      mx_media_frame_copy_meta(in, out, false);
  }
  mx_variant_release(merged);
  (void)d;
  return out;
}

int32_t on_input(void* context, void* data) {
  auto* cell = static_cast<mx_cell*>(context);
  mx_variant_s* v = static_cast<mx_property*>(data)->value;
  if (mx_variant_type(v) != MX_VT_DICT) {
    MX_LOGD("[DEVICE] invalid argument");
    return MX_EPARAM;
  }
  auto* frame = static_cast<mx_media_frame*>(mx_vdict_get_ptr(v, "media-frame", nullptr));
  if (!frame)
    return MX_EFAIL;
  bool copy = mx_vdict_get_bool(v, "copy", true);
  if (frame->capture_time == 0)
    frame->capture_time = static_cast<uint64_t>(mx_time_now_ms());
  if (!copy) {
    mx_cell_signal_emit(cell, "s_out", frame);
    return 0;
  }
  mx_media_frame* out = copy_for_external(cell, frame);
  if (!out)
    return MX_EFAIL;
  mx_cell_signal_emit(cell, "s_out", out);
  mx_media_frame_unref(out);
  return 0;
}

}  // namespace

// ---- class table and entries -------------------------------------------------------------

uint32_t mx_device_class_flags(uint32_t cls) {
  switch (cls) {
    case 1:
    case 2:
      return MX_DEV_VIDEO | MX_DEV_CAPTURE | MX_DEV_PREVIEW | MX_DEV_ASYNC;
    case 3:
      return MX_DEV_VIDEO | MX_DEV_PLAYBACK | MX_DEV_ASYNC;
    case 4:
      return MX_DEV_AUDIO | MX_DEV_CAPTURE | MX_DEV_PREVIEW | MX_DEV_ASYNC;
    case 5:
      return MX_DEV_AUDIO | MX_DEV_PLAYBACK | MX_DEV_ASYNC;
    case 6:
      return MX_DEV_AUDIO | MX_DEV_VIDEO | MX_DEV_CAPTURE | MX_DEV_PREVIEW | MX_DEV_ASYNC;
    default:
      return 0;
  }
}

const char* mx_device_class_name(uint32_t cls) {
  static const char* const names[] = {"unknown", "camera",  "screen-capture", "video-render",
                                      "mic",     "speaker", "media-player"};
  return cls < 7 ? names[cls] : "unknown";
}

mx_device* mx_device_alloc(mx_cell* cell) {
  auto* d = static_cast<mx_device*>(mx_mem_alloc(sizeof(mx_device)));
  if (!d)
    return nullptr;
  d->magic = kDeviceMagic;
  d->cell = cell;
  return d;
}

void* mx_device_new(mx_cell* cell) {
  return mx_device_alloc(cell);
}

mx_device* mx_device_of(mx_cell* cell) {
  if (!cell || !cell->priv)
    return nullptr;
  auto* d = static_cast<mx_device*>(cell->priv);
  return d->magic == kDeviceMagic ? d : nullptr;
}

int32_t mx_device_setup(mx_cell* cell, mx_variant_s* params) {
  mx_device* d = mx_device_of(cell);
  if (!d)
    return MX_EFAIL;
  // Params go into the cell's own (its "id" is the cell's name; the device id is apart).
  if (mx_variant_type(params) == MX_VT_DICT) {
    mx_variant_s* copy = mx_variant_copy(nullptr, params);
    mx_vdict_remove(copy, "id");
    mx_variant_copy(cell->params, copy);
    mx_variant_release(copy);
  }
  if (d->cls)
    mx_vdict_set_uint32(cell->params, "type", d->cls);
  else
    d->cls = static_cast<uint32_t>(dict_int(params, "type", 0));
  d->flags |= mx_device_class_flags(d->cls);
  if (mx_vdict_contains(params, "async"))
    d->async = mx_vdict_get_bool(params, "async", false);
  else
    d->async = (d->flags & MX_DEV_ASYNC) != 0;
  const char* id = mx_vdict_get_str(params, "id", nullptr);
  d->id = mx_strdup(id ? id : cell->id);

  if (d->managed && !external(d)) {
    const char* manager = mx_vdict_get_str(params, "manager", nullptr);
    if (!manager && cell->parent)
      manager = cell->parent->id;
    mx_cell* managers = mx_cell_find("device-manager");
    d->manager = mx_cell_find_child(managers, manager);
    if (!d->manager)
      return MX_EFAIL;
    mx_cell* pool = mx_cell_find_child(d->manager, "thread-pool");
    if (!pool || !pool->priv)
      return MX_EFAIL;
    cell->pool = static_cast<mx_thread_pool*>(pool->priv);
  }
  d->start_task = mx_pool_task_new(0, "start-task", nullptr);
  d->config_task = mx_pool_task_new(0, "config-task", nullptr);
  d->lock = mx_lock_new("lock");
  if (!d->start_task || !d->config_task || !d->lock)
    return MX_ENOMEM;

  if ((d->flags & MX_DEV_CAPTURE) || external(d)) {
    mx_signal* out = mx_cell_signal_new_locked(cell, "s_out", d->lock);
    if (!out)
      return MX_ENOMEM;
    mx_signal_block(out, false);
    if (d->managed && (d->flags & MX_DEV_PREVIEW))
      mx_signal_connect(out, on_frame, cell);
  }
  if ((d->flags & MX_DEV_PLAYBACK) || external(d)) {
    if (!mx_cell_signal_new_locked(cell, "s_in", d->lock))
      return MX_ENOMEM;
  }
  mx_property* dev_start = mx_cell_property_new(cell, "dev-start", MX_PROPERTY_WRITABLE);
  mx_property* start = mx_cell_property_new_async(cell, "start", start_restore, 3);
  mx_property* setting = mx_cell_property_new_dict(cell, "setting", 3);
  mx_property* state = mx_cell_property_new(cell, "state", MX_PROPERTY_READABLE);
  if (!dev_start || !start || !setting || !state)
    return MX_ENOMEM;
  mx_property_watch(dev_start, on_dev_start, cell);
  mx_property_watch(start, on_start, cell);
  mx_property_on_error(start, on_start_done, cell);
  mx_property_watch(setting, on_setting, cell);
  mx_property_set_int32(state, 1);
  if (external(d)) {
    mx_property* input = mx_cell_property_new(cell, "input", MX_PROPERTY_WRITABLE);
    if (!input)
      return MX_ENOMEM;
    mx_property_watch(input, on_input, cell);
  } else if (d->flags & MX_DEV_PREVIEW) {
    mx_property* preview = mx_cell_property_new(cell, "preview", 3);
    if (!preview || !mx_cell_signal_new(cell, "s_preview"))
      return MX_ENOMEM;
    mx_property_set_bool(preview, false);
    mx_property_watch(preview, on_preview, cell);
  }
  if (!mx_cell_signal_bind(cell, "s_update", on_update) ||
      !mx_cell_signal_bind(cell, "s_renotify", on_renotify) ||
      !mx_cell_signal_bind(cell, "pause", on_pause))
    return MX_ENOMEM;
  notify(d, 1, 1, 0, nullptr);
  return 0;
}

int32_t mx_device_cycle_start(mx_cell* cell) {
  mx_device* d = mx_device_of(cell);
  if (!d)
    return MX_EFAIL;
  if (d->managed && !d->queue) {
    d->queue = mx_ring_new(9);  // holds 8
    if (!d->queue)
      return MX_ENOMEM;
  }
  if (d->managed && (d->flags & MX_DEV_WORKER) && !d->worker) {
    d->worker = mx_thread_new("worker", cell);
    if (!d->worker)
      return MX_ENOMEM;
  }
  for (const char* name : {"s_in", "s_out", "s_update"}) {
    if (mx_signal* s = mx_cell_signal_get(cell, name))
      mx_signal_block(s, false);
  }
  mx_variant_s* dict = mx_variant_new_dict();
  mx_vdict_set_int32(dict, "seq", d->seq);
  mx_vdict_set_bool(dict, "start", true);
  if (external(d)) {
    __atomic_store_n(&d->started, 1, __ATOMIC_RELEASE);
    set_state(cell, 2);
    notify(d, 2, 2, 0, nullptr);
    mx_core_cell_post(cell, mx_job_new(external_complete, cell, dict));
    mx_variant_release(dict);
    return 0;
  }
  if (d->flags & MX_DEV_EXCLUSIVE) {
    mx_cell* current = mx_device_root_current(d->cls);
    if (current && current != cell) {
      mx_device* c = mx_device_of(current);
      set_preview(current, false);
      mx_slist_free(c->requesters);
      c->requesters = nullptr;
      set_start(current, false);
    }
    mx_device_root_set_current(d->cls, cell);
  }
  mx_variant_s* setting = mx_property_peek(prop(cell, "setting"));
  if (mx_variant_type(setting) == MX_VT_DICT)
    mx_variant_copy(dict, setting);
  mx_variant_release(setting);
  mx_vdict_set_str(dict, "name", cell->id);
  run_step(cell, dict);
  mx_variant_release(dict);
  return 0;
}

void mx_device_cycle_stop(mx_cell* cell) {
  mx_device* d = mx_device_of(cell);
  if (!d)
    return;
  if (!d->disabled)
    mx_cell_signal_emit(device_root(), "s_stop", const_cast<char*>(cell->id));
  for (const char* name : {"s_in", "s_out", "s_update"}) {
    if (mx_signal* s = mx_cell_signal_get(cell, name))
      mx_signal_block(s, true);
  }
  mx_variant_s* dict = mx_variant_new_dict();
  mx_vdict_set_int32(dict, "seq", d->seq);
  mx_vdict_set_bool(dict, "start", false);
  if (external(d)) {
    __atomic_store_n(&d->started, 0, __ATOMIC_RELEASE);
    set_state(cell, 1);
    notify(d, 2, 1, 0, nullptr);
    mx_core_cell_post(cell, mx_job_new(external_complete, cell, dict));
    mx_variant_release(dict);
    return;
  }
  if (mx_device_root_current(d->cls) == cell)
    mx_device_root_set_current(d->cls, nullptr);
  run_step(cell, dict);
  mx_variant_release(dict);
}

void mx_device_cycle_once(mx_cell* cell) {
  mx_device* d = mx_device_of(cell);
  if (!d)
    return;
  if (d->restart_pending) {
    d->restart_pending = 0;
    if (!cell->started) {
      MX_LOGI("restart device %s", cell->id);
      set_start(cell, true);
    }
  }
  if (d->stop_pending) {
    // A device that asked to stop (its window went) stops although streams still want it:
    // with their cookies listed the "start" change would be cancelled.
    d->stop_pending = 0;
    set_preview(cell, false);
    mx_slist_free(d->requesters);
    d->requesters = nullptr;
    set_start(cell, false);
  }
  if (!d->managed || !d->queue)
    return;
  while (void* p = mx_ring_pop(d->queue)) {
    auto* frame = static_cast<mx_media_frame*>(p);
    if (d->previewing) {
      mx_variant_s* ev = mx_variant_new_dict();
      mx_vdict_set_uint32(ev, "class", d->cls);
      mx_vdict_set_int32(ev, "type", 4);
      mx_vdict_set_int32(ev, "state", 2);
      mx_vdict_set_ptr(ev, "media-frame", mx_media_frame_ref(frame));
      if (MX_EVENT_FIRE("event.device", ev, mx_frame_event_release) != 0)
        mx_frame_event_release(ev);
      else
        mx_variant_release(ev);
    }
    mx_media_frame_unref(frame);
  }
}

void mx_device_destroy(mx_cell* cell) {
  mx_device* d = mx_device_of(cell);
  if (!d)
    return;
  // No step may run on what is freed here; hardware still open is closed at once.
  mx_pool_task_cancel(__func__, __LINE__, d->start_task, true);
  mx_pool_task_cancel(__func__, __LINE__, d->config_task, true);
  if (__atomic_load_n(&d->opened, __ATOMIC_ACQUIRE)) {
    mx_variant_s* stop = mx_variant_new_dict();
    start_step(cell, stop);
    mx_variant_release(stop);
  }
  if (d->worker) {
    mx_thread_join(d->worker);
    mx_thread_free(d->worker);
  }
  drop_queued(d);
  mx_ring_free(d->queue);
  mx_media_adapter_reset(&d->adapter);
  mx_pool_task_release(d->start_task);
  mx_pool_task_release(d->config_task);
  mx_slist_free(d->requesters);
  free(d->id);
  // The signals that use the lock go first.
  mx_signal* in = mx_cell_signal_get(cell, "s_in");
  mx_signal* out = mx_cell_signal_get(cell, "s_out");
  if (in)
    mx_cell_signal_remove(cell, in);
  if (out)
    mx_cell_signal_remove(cell, out);
  mx_lock_free(d->lock);
  d->magic = 0;
  mx_mem_free(d);
  cell->priv = nullptr;
}

int32_t mx_device_notify(uint32_t cls,
                         const char* name,
                         int32_t type,
                         int32_t state,
                         int32_t err,
                         const char* err_msg) {
  if (state == 0) {
    mx_device* d = mx_device_of(mx_device_root_find_device(name));
    state = d ? state_of(d) : 1;
  }
  mx_variant_s* ev = mx_variant_new_dict();
  if (!ev)
    return MX_ENOMEM;
  mx_vdict_set_uint32(ev, "class", cls);
  mx_vdict_set_str(ev, "source", name ? name : "");
  mx_vdict_set_int32(ev, "type", type);
  mx_vdict_set_int32(ev, "state", state);
  mx_vdict_set_int32(ev, "err", err);
  if (err_msg)
    mx_vdict_set_str(ev, "err-msg", err_msg);
  int32_t rc = MX_EVENT_FIRE("event.device", ev, nullptr);
  mx_variant_release(ev);
  if (err_msg)
    MX_LOGI("[DEVICE] '%s' state:%d err:%d '%s'", name ? name : "", state, err, err_msg);
  else
    MX_LOGI("[DEVICE] '%s' state:%d err:%d", name ? name : "", state, err);
  return rc == 0 ? MX_OK : MX_ENOMEM;
}

int32_t mx_device_config(mx_cell* cell, mx_variant_s* dict) {
  mx_device* d = mx_device_of(cell);
  if (!d)
    return MX_EFAIL;
  if (!dict)
    return MX_EPARAM;
  mx_vdict_set_str(dict, "name", cell->id);
  mx_vdict_set_str(dict, "id", d->id);
  return run_config_kind(cell, dict, config_step, config_complete);
}

int32_t mx_device_request_restart(mx_cell* cell) {
  mx_device* d = mx_device_of(cell);
  if (!d || d->disabled || !d->requesters || cell->started)
    return MX_EREFUSED;
  d->restart_pending = 1;
  mx_core_cell_notify(cell);
  return 0;
}

int32_t mx_device_request_stop(mx_cell* cell) {
  mx_device* d = mx_device_of(cell);
  if (!d)
    return MX_EFAIL;
  d->stop_pending = 1;
  mx_core_cell_notify(cell);
  return 0;
}

mx_media_frame* mx_device_media_adapt(mx_cell* device,
                                      mx_media_frame* input,
                                      int32_t format,
                                      int32_t width,
                                      int32_t height,
                                      int32_t mode,
                                      bool force,
                                      bool flip) {
  mx_device* d = mx_device_of(device);
  if (!d)
    return nullptr;
  return mx_media_adapt(&d->adapter, input, format, width, height, mode, force, flip);
}

mx_media_frame* mx_device_media_audio_copy(mx_cell* device, mx_media_frame* in) {
  mx_device* d = mx_device_of(device);
  if (!d || !in || in->type != MX_FRAME_AUDIO)
    return nullptr;
  mx_media_adapter& a = d->adapter;
  if (a.audio_pool && !mx_audio_format_equal(&a.audio_pool->format.audio, &in->format.audio)) {
    mx_media_frame_pool_release(a.audio_pool);
    a.audio_pool = nullptr;
  }
  if (!a.audio_pool)
    a.audio_pool = mx_audio_frame_pool_new(3, in->format.audio);
  mx_media_frame* out = mx_media_frame_pool_get(a.audio_pool);
  if (out && mx_media_frame_transfer(in, out) != 0) {
    mx_media_frame_unref(out);
    return nullptr;
  }
  return out;
}

mx_media_frame* mx_device_media_data_copy(mx_cell*, mx_media_frame* in) {
  mx_variant_s* v = mx_data_frame_get(in);
  if (!v)
    return nullptr;
  mx_variant_s* copy = mx_variant_copy(nullptr, v);
  mx_media_frame* out = copy ? mx_data_frame_attach(copy) : nullptr;
  mx_variant_release(copy);
  return out;
}

const mx_cell_class mx_device_class = {"device",
                                       mx_device_new,
                                       mx_device_destroy,
                                       mx_device_setup,
                                       mx_device_cycle_start,
                                       mx_device_cycle_once,
                                       mx_device_cycle_stop};
