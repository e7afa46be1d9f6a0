#include "plugins/video_coding/video_decoder_statistic.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "base/mx_log.h"
#include "base/mx_property.h"
#include "base/mx_signal.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "mavix/src/mavix_types.h"
#include "media/mx_media_frame.h"
#include "plugins/video_coding/video_coding_cells.h"
#include "plugins/video_coding/video_quality.h"
#include "plugins/video_coding/video_stream_decoder.h"

namespace {

uint64_t st_now() {
  return static_cast<uint64_t>(mx_time_tick_ms());
}

// Frame-rate filter.

mx_frame_rate_filter* frf_of(void* context) {
  auto* cell = static_cast<mx_cell*>(context);
  return cell ? static_cast<mx_frame_rate_filter*>(cell->priv) : nullptr;
}

int32_t frf_on_frame(void* context, void* data) {
  return mx_frame_rate_filter_on_frame(frf_of(context), static_cast<mx_media_frame*>(data));
}

int32_t frf_on_params(void* context, void* data) {
  auto* p = static_cast<mx_property*>(data);
  mx_variant_s* v = mx_property_get_value(p);
  mx_frame_rate_filter_params(static_cast<mx_frame_rate_filter*>(context), v);
  mx_variant_release(v);
  return 0;
}

int32_t frf_on_skip(void* context, void* data) {
  auto* p = static_cast<mx_property*>(data);
  mx_variant_s* v = mx_property_get_value(p);
  mx_frame_rate_filter_skip_info(static_cast<mx_frame_rate_filter*>(context), v);
  mx_variant_release(v);
  return 0;
}

void* frf_new(mx_cell* cell) {
  auto* f = new (std::nothrow) mx_frame_rate_filter();
  if (!f)
    return nullptr;
  f->cell = cell;
  cell->flags |= MX_CELL_S_IN | MX_CELL_S_OUT;
  return f;
}

int32_t frf_setup(mx_cell* cell, mx_variant_s*) {
  mx_frame_rate_filter* f = frf_of(cell);
  if (!f)
    return MX_ENOMEM;
  if (!mx_vc_plain_signals(cell))
    return MX_ENOMEM;
  mx_signal_connect(cell->s_in, frf_on_frame, cell);
  if (!mx_vc_watch_property(cell, "skip-info", true, frf_on_skip, f) ||
      !mx_vc_watch_property(cell, "params", true, frf_on_params, f))
    return MX_ENOMEM;
  return 0;
}

void frf_destroy(mx_cell* cell) {
  mx_frame_rate_filter* f = frf_of(cell);
  if (!f)
    return;
  mx_vc_unwatch_property(cell, "skip-info", frf_on_skip, f);
  mx_vc_unwatch_property(cell, "params", frf_on_params, f);
  delete f;
  cell->priv = nullptr;
}

// Decoder statistics.

mx_video_decoder_statistic* vds_of(void* context) {
  auto* cell = static_cast<mx_cell*>(context);
  return cell ? static_cast<mx_video_decoder_statistic*>(cell->priv) : nullptr;
}

mx_variant_s* prop_value(void* data) {
  return mx_property_get_value(static_cast<mx_property*>(data));
}

int32_t vds_on_after(void* context, void* data) {
  mx_variant_s* v = prop_value(data);
  if (auto* s = static_cast<mx_video_decoder_statistic*>(context); s && v)
    mx_stat_window_add(&s->after, mx_variant_get_uint32(v));
  mx_variant_release(v);
  return 0;
}

int32_t vds_on_before(void* context, void* data) {
  mx_variant_s* v = prop_value(data);
  if (auto* s = static_cast<mx_video_decoder_statistic*>(context); s && v)
    mx_stat_window_add(&s->before, mx_variant_get_uint32(v));
  mx_variant_release(v);
  return 0;
}

int32_t vds_on_update(void* context, void* data) {
  mx_variant_s* v = prop_value(data);
  const int32_t rc =
      mx_video_decoder_statistic_update(static_cast<mx_video_decoder_statistic*>(context), v);
  mx_variant_release(v);
  return rc;
}

int32_t vds_on_error(void* context, void* data) {
  mx_variant_s* v = prop_value(data);
  auto* s = static_cast<mx_video_decoder_statistic*>(context);
  if (s && s->record && mx_vdict_contains(v, "dec-errcodetype"))
    s->record->error_type = mx_vdict_get_uint32(v, "dec-errcodetype", 0);
  mx_variant_release(v);
  return 0;
}

int32_t vds_on_hw_eva(void* context, void* data) {
  mx_variant_s* v = prop_value(data);
  mx_video_decoder_statistic_hw_eva(static_cast<mx_video_decoder_statistic*>(context), v);
  mx_variant_release(v);
  return 0;
}

int32_t vds_on_blank(void* context, void* data) {
  mx_variant_s* v = prop_value(data);
  auto* s = static_cast<mx_video_decoder_statistic*>(context);
  if (s && s->record && v) {
    s->record->cx = mx_vdict_get_int32(v, "cx", 0);
    s->record->cy = mx_vdict_get_int32(v, "cy", 0);
  }
  mx_variant_release(v);
  return 0;
}

struct vds_watch {
  const char* name;
  mx_signal_fn fn;
};
constexpr vds_watch kVdsWatches[] = {
    {"recv-size-after-decode", vds_on_after},
    {"recv-size-before-decode", vds_on_before},
    {"update", vds_on_update},
    {"update_codec_error", vds_on_error},
    {"update-hw-eva", vds_on_hw_eva},
    {"update-frame-blank", vds_on_blank},
};

void* vds_new(mx_cell* cell) {
  auto* s = new (std::nothrow) mx_video_decoder_statistic();
  if (!s)
    return nullptr;
  s->scores.reserve(16);
  s->flags.reserve(16);
  mx_stat_window_init(&s->after, true);
  mx_stat_window_init(&s->before, true);
  (void)cell;
  return s;
}

int32_t vds_setup(mx_cell* cell, mx_variant_s* params) {
  mx_video_decoder_statistic* s = vds_of(cell);
  if (!s)
    return MX_ENOMEM;
  s->record =
      static_cast<mx_video_recv_stat*>(mx_vdict_get_ptr(params, "recv_video_stat", nullptr));
  if (!s->record)
    return -104;
  s->record->width = s->record->height = 0;
  for (const vds_watch& w : kVdsWatches) {
    if (!mx_vc_watch_property(cell, w.name, false, w.fn, s))
      return MX_ENOMEM;
  }
  return 0;
}

void vds_destroy(mx_cell* cell) {
  mx_video_decoder_statistic* s = vds_of(cell);
  if (!s)
    return;
  for (const vds_watch& w : kVdsWatches)
    mx_vc_unwatch_property(cell, w.name, w.fn, s);
  mx_h264_probe_ctx_clear(&s->probe);
  delete s;
  cell->priv = nullptr;
}

}  // namespace

int32_t mx_frame_rate_filter_on_frame(mx_frame_rate_filter* f, mx_media_frame* frame) {
  if (!f || !frame)
    return -3;
  const uint64_t ts = frame->capture_time;
  const uint32_t c = f->encode_fps;
  const int64_t jump = static_cast<int64_t>(f->due) - static_cast<int64_t>(ts);
  if (c != 0 && (jump >= 5001 || jump <= -5001)) {
    f->interval = 1000 / c;
    f->fps = c;
    f->due = ts + f->interval;
    f->interval_fresh = false;
  } else if (c != 0) {
    if (f->fps == c && ts < f->due + 500) {
      if (ts < f->due)
        return -2;
      f->due += f->interval;
    } else {
      f->interval = 1000 / c;
      f->fps = c;
      f->interval_fresh = false;
      f->due = ts + f->interval;
    }
  }
  if (c != 0 && !f->interval_fresh) {
    f->interval = 1000 / c;
    f->interval_fresh = true;
  }
  if (f->bSkipFlag) {
    f->interval = f->uLeftFrm ? std::min<uint32_t>(f->uTotalFrm * f->interval / f->uLeftFrm, 184)
                              : std::min<uint32_t>(500, 184);
    f->interval_fresh = false;
  }
  if (f->lan_relay && f->packet_unsend >= 126 && f->packet_unsend <= 99999) {
    if (c != 0) {
      const int64_t floor_fps = std::min<int64_t>(c, 5);
      const int64_t target = std::max<int64_t>(
          static_cast<int64_t>(c) - 2 * static_cast<int64_t>(f->packet_unsend / 60), floor_fps);
      f->interval = static_cast<uint32_t>(1000 / target);
    }
    f->interval = std::min<uint32_t>(f->interval, 500);
    f->interval_fresh = false;
  }
  if (f->cell && f->cell->s_out)
    mx_signal_emit(f->cell->s_out, frame);
  return 0;
}

void mx_frame_rate_filter_params(mx_frame_rate_filter* f, mx_variant_s* d) {
  if (!f || !d)
    return;
  if (mx_vdict_contains(d, "encode-fps"))
    f->encode_fps = mx_vdict_get_uint32(d, "encode-fps", 0);
  else if (mx_vdict_contains(d, "packet-unsend"))
    f->packet_unsend = mx_vdict_get_uint32(d, "packet-unsend", 0);
  else if (mx_vdict_contains(d, "lan-relay"))
    f->lan_relay = mx_vdict_get_bool(d, "lan-relay", false);
}

void mx_frame_rate_filter_skip_info(mx_frame_rate_filter* f, mx_variant_s* d) {
  if (!f || !d)
    return;
  f->bSkipFlag = mx_vdict_get_uint32(d, "enabled", 0) != 0;
  f->uLeftFrm = mx_vdict_get_uint32(d, "left", 0);
  f->uTotalFrm = mx_vdict_get_uint32(d, "total", 0);
  MX_LOGD("skip info: bSkipFlag[%u], uLeftFrm[%u], uTotalFrm[%u]", f->bSkipFlag, f->uLeftFrm,
          f->uTotalFrm);
}

int32_t mx_video_decoder_statistic_update(mx_video_decoder_statistic* s, mx_variant_s* d) {
  if (!s || !s->record)
    return -3;
  if (!d)
    return -3;
  const uint64_t now = st_now();
  const int32_t src = mx_vdict_get_int32(d, "src-type", 0);
  const uint32_t k = mx_vdict_get_uint32(d, "skip-frame-num", 0);
  const int32_t width = mx_vdict_get_int32(d, "width", 0);
  const int32_t height = mx_vdict_get_int32(d, "height", 0);
  const int32_t frame_len = static_cast<int32_t>(mx_vdict_get_uint32(d, "frame-len", 0));
  const float avg_qp = mx_vdict_get_float(d, "avg-qp", 0.f);
  if (s->last_update) {
    const uint64_t shown = (now - s->last_update) / (k + 1);
    s->display_time += shown;
    MX_LOGD("Per-frame display time: %llu video_src_type = %u, frm_type = %u.",
            static_cast<unsigned long long>(shown), src, mx_vdict_get_int32(d, "frame-type", 0));
    if (shown > (src == 7 ? 500u : 300u)) {
      ++s->freeze_count;
      s->freeze_time += shown;
      MX_LOGI(
          "Decoder src %d FreezeCount:%u FreezeTime:%llu displaytime:%llu Total displaytime: "
          "%llu skip:%u",
          src, s->freeze_count, static_cast<unsigned long long>(s->freeze_time),
          static_cast<unsigned long long>(shown), static_cast<unsigned long long>(s->display_time),
          k);
    }
    if (shown > 500)
      s->record->freeze_time_s = s->freeze_time / 1000;
    const uint32_t score =
        mx_video_quality_on_display(s->quality_param, static_cast<int32_t>(shown), src);
    const uint32_t flags =
        mx_video_quality_flags(s->quality_param, static_cast<int32_t>(shown), width, height, src);
    if (score <= 19)
      MX_LOGI("low quality score %u shown %llu %dx%d src %d", score,
              static_cast<unsigned long long>(shown), width, height, src);
    try {
      s->scores.push_back(score);
      s->flags.push_back(flags);
    } catch (const std::bad_alloc&) {
      return MX_ENOMEM;
    }
  }
  s->last_update = now;
  const auto q = static_cast<uint32_t>(mx_vdict_get_int32(d, "quality-param", 0));
  if (q != 0)
    s->quality_param = q;
  else if (s->quality_param == 0)
    s->quality_param =
        static_cast<uint32_t>(mx_video_quality_from_qp(frame_len, width, height, avg_qp, src));
  if (s->period_start == 0) {
    s->period_start = now;
  } else if (now - s->period_start >= 4000) {
    const uint32_t w =
        mx_video_quality_window(s->scores.data(), static_cast<int32_t>(s->scores.size()), src);
    s->record->quality_a = w & 0xFF;
    s->record->quality_b = (w >> 8) & 0xFF;
    s->record->blank_class =
        mx_video_quality_flag_majority(s->flags.data(), static_cast<int32_t>(s->flags.size()), src);
    s->scores.clear();
    s->flags.clear();
    s->period_start = now;
    s->record->freeze_count = s->freeze_count;
    s->record->freeze_time_s = s->freeze_time / 1000;
    MX_LOGI("DecStatistics FreezeCount:%u  FreezeTime:%llu  DisplayTime:%llu  Rate:%f",
            s->freeze_count, static_cast<unsigned long long>(s->freeze_time),
            static_cast<unsigned long long>(s->display_time),
            s->display_time ? static_cast<double>(s->freeze_time) / s->display_time : 0.0);
    s->freeze_count = 0;
  }
  s->record->bitrate_kbps = static_cast<uint32_t>(mx_stat_window_sum_rate(&s->after, 1) * 8 / 1000);
  s->record->fps_x10 = static_cast<uint32_t>(mx_stat_window_count_rate(&s->after, 10));
  s->record->hw_status = static_cast<uint32_t>(mx_vdict_get_int32(d, "hwstatus", 0));
  s->record->source_class = src == 3 ? 1 : src == 7 ? 2 : 0;
  s->record->width = static_cast<uint32_t>(width);
  s->record->height = static_cast<uint32_t>(height);
  s->record->threads = mx_vdict_get_uint32(d, "dec-threads", 0);
  return 0;
}

void mx_video_decoder_statistic_hw_eva(mx_video_decoder_statistic* s, mx_variant_s* d) {
  if (!s || !d)
    return;
  int32_t qp = static_cast<int32_t>(mx_vdict_get_uint32(d, "qp", 0));
  const auto* data = static_cast<const uint8_t*>(mx_vdict_get_ptr(d, "packet-data", nullptr));
  const int32_t size = mx_vdict_get_int32(d, "packet-size", 0);
  if (qp == 0 && data)
    qp = mx_video_qp_from_stream(data, size, &s->probe);
  s->quality_param = static_cast<uint32_t>(mx_video_quality_from_qp(
      size, mx_vdict_get_int32(d, "width", 0), mx_vdict_get_int32(d, "height", 0),
      static_cast<float>(qp), mx_vdict_get_int32(d, "src-type", 0)));
}

const mx_cell_class mx_frame_rate_filter_class = {
    "frame_rate_filter", frf_new, frf_destroy,       frf_setup,
    mx_vc_start_nothing, nullptr, mx_vc_stop_nothing};
const mx_cell_class mx_video_decoder_statistic_class = {
    "video_decoder_statistic", vds_new, vds_destroy, vds_setup, nullptr, nullptr, nullptr};
