// The raw display sink "display.raw": the end of every received video track. Frames go on
// to the video renderer and, as "event.stream" of type 5, to the host.
#include <cstdlib>
#include <vector>

#include "base/mx_log.h"
#include "base/mx_mutex.h"
#include "base/mx_property.h"
#include "base/mx_thread.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "mavix/src/mavix_types.h"
#include "media/mx_display_raw.h"
#include "media/mx_media_frame.h"

namespace {

// The relay's value of "recv-send-time-delta" while it knows no clock offset.
constexpr int64_t kNoCalibration = -0x4995FFD3;

struct Display {
  mx_cell* cell;
  mx_mutex* lock;  // "av-display-pending-lock"
  std::vector<mx_variant_s*> pending;
  mx_cell* relay;
  mx_property* calibration;
};

Display* display_of(mx_cell* cell) {
  return static_cast<Display*>(cell->priv);
}

mx_signal* renderer_in() {
  mx_cell* render = mx_cell_find("device.video-render");
  return render ? mx_cell_signal_get(render, "s_in") : nullptr;
}

void sample_delay(Display* d, const mx_media_frame* frame, int64_t now) {
  if (!frame->capture_time || !d->relay || !d->calibration)
    return;
  mx_variant_s* cal = mx_property_peek(d->calibration);
  int64_t delta = mx_vdict_get_int64(cal, "recv-send-time-delta", kNoCalibration);
  mx_variant_release(cal);
  if (delta == kNoCalibration)
    return;
  uint32_t captured = static_cast<uint32_t>(frame->capture_time);
  int64_t calibrated = delta + captured;
  uint32_t delay = static_cast<uint32_t>(now - calibrated);
  mx_cell_signal_emit(d->relay, "s_e2e_delay_sampled", &delay);
  MX_LOG(6,
         "[E2E-DELAY] delta = %lld, video frame captured at %u, %lld(calibrated), ready to be "
         "displayed at %u, end-to-end delay = %u ms.",
         static_cast<long long>(delta), captured, static_cast<long long>(calibrated),
         static_cast<uint32_t>(now), delay);
}

int32_t display_raw_on_frame(void* context, void* data) {
  auto* cell = static_cast<mx_cell*>(context);
  Display* d = display_of(cell);
  auto* frame = static_cast<mx_media_frame*>(data);
  if (!frame)
    return 0;
  int32_t rendered = cell->s_out ? mx_signal_emit(cell->s_out, frame) : 0;
  sample_delay(d, frame, mx_time_now_ms());
  if (rendered == MX_ETAKEN)
    return 0;
  mx_variant_s* ev = mx_variant_new_dict();
  mx_vdict_set_ptr(ev, "media-frame", mx_media_frame_ref(frame));
  if (frame->source)
    mx_vdict_set_str(ev, "source", frame->source);
  if (frame->parent)
    mx_vdict_set_str(ev, "channel", frame->parent);
  mx_vdict_set_uint32(ev, "media-type", 2);
  mx_vdict_set_uint32(ev, "type", 5);
  mx_vdict_set_uint32(ev, "class", 2);
  mx_vdict_set_uint32(ev, "direction", 2);
  if (mx_core_thread_is_current()) {
    if (MX_EVENT_FIRE("event.stream", ev, mx_frame_event_release) != 0) {
      MX_LOGE("av display failed to fire to mx event stream:%d", -113);
      mx_frame_event_release(ev);
      return 0;
    }
    mx_variant_release(ev);
    return 0;
  }
  mx_mutex_lock(d->lock);
  d->pending.push_back(ev);  // the queue's reference
  mx_mutex_unlock(d->lock);
  mx_core_cell_notify(cell);
  return 0;
}

void* display_new(mx_cell* cell) {
  auto* d = new Display{};
  d->cell = cell;
  d->lock = mx_mutex_new("av-display-pending-lock");
  cell->flags |= MX_CELL_S_OUT;
  return d;
}

int32_t display_setup(mx_cell* cell, mx_variant_s*) {
  Display* d = display_of(cell);
  if (!d->lock || !mx_cell_signal_new(cell, "s_in"))
    return MX_ENOMEM;
  d->relay = mx_cell_find("lan-relay");
  d->calibration = d->relay ? mx_cell_property_find(d->relay, "clock-calibration") : nullptr;
  if (!mx_cell_property_new(cell, "target", MX_PROPERTY_WRITABLE))
    return MX_ENOMEM;
  if (mx_signal* in = renderer_in(); in && cell->s_out)
    mx_signal_link(cell->s_out, in);
  return 0;
}

int32_t display_cycle_start(mx_cell* cell) {
  return cell->s_in ? mx_signal_connect(cell->s_in, display_raw_on_frame, cell) : MX_EFAIL;
}

void display_cycle_once(mx_cell* cell) {
  Display* d = display_of(cell);
  mx_mutex_lock(d->lock);
  std::vector<mx_variant_s*> taken;
  taken.swap(d->pending);
  mx_mutex_unlock(d->lock);
  for (mx_variant_s* ev : taken) {
    int32_t rc = MX_EVENT_FIRE("event.stream", ev, mx_frame_event_release);
    if (rc != 0) {
      MX_LOGE("av display failed to fire to mx event stream:%d", rc);
      mx_frame_event_release(ev);
      continue;
    }
    mx_variant_release(ev);
  }
}

void display_cycle_stop(mx_cell* cell) {
  if (cell->s_in)
    mx_signal_disconnect(cell->s_in, display_raw_on_frame, cell);
}

void display_destroy(mx_cell* cell) {
  Display* d = display_of(cell);
  if (!d)
    return;
  if (mx_signal* in = renderer_in(); in && cell->s_out)
    mx_signal_unlink(cell->s_out, in);
  for (mx_variant_s* ev : d->pending)
    mx_frame_event_release(ev);
  mx_mutex_free(d->lock);
  for (mx_signal* s : {cell->s_in, cell->s_out}) {
    if (s)
      mx_cell_signal_remove(cell, s);
  }
  delete d;
  cell->priv = nullptr;
}

int32_t renderer_open() {
  return mx_cell_class_register(&mx_display_raw_class);
}

int32_t codecs_open() {
  return 0;
}

void nothing() {}

}  // namespace

const mx_cell_class mx_display_raw_class = {
    "display.raw",       display_new,        display_destroy,   display_setup,
    display_cycle_start, display_cycle_once, display_cycle_stop};

mx_module mx_av_renderer_module = {
    "av_renderer", "av_renderer_module", "raw display sink", "mavix", 0, renderer_open, nothing};
mx_module mx_codecs_module = {"codecs module", "codecs_module", "codecs", "mavix", 0,
                              codecs_open,     nothing};
