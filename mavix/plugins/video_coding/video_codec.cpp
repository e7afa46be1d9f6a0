#include "plugins/video_coding/video_codec.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/mx_file.h"
#include "base/mx_lock.h"
#include "base/mx_log.h"
#include "base/mx_property.h"
#include "base/mx_signal.h"
#include "base/mx_thread.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "mavix/src/mavix_types.h"
#include "media/mx_media_frame.h"
#include "net/mx_msg.h"
#include "plugins/av_session/av_fast_ctrl.h"
#include "plugins/video_coding/video_config.h"
#include "plugins/video_coding/video_stream_encoder.h"

namespace {

constexpr int64_t kRecvStateUs = 500 * 1000;
constexpr int32_t kQosSlots = 75;

std::atomic<int32_t> g_decoder_index{0};

const int64_t kCapFpsBounds[] = {7, 0, 1, 3, 5, 7, 10, 15};
const mx_stat_desc kCaptureStats[] = {
    {"type", MX_STAT_NUM, MX_STAT_VALUE_INT64, nullptr},
    {"capture_fps", MX_STAT_REGION, MX_STAT_VALUE_UINT64, kCapFpsBounds},
    {"capture_fps_avg", MX_STAT_AVG, MX_STAT_VALUE_UINT64, nullptr},
    {"capture_error", MX_STAT_NUM, MX_STAT_VALUE_INT64, nullptr},
    {nullptr, 0, MX_STAT_VALUE_NONE, nullptr},
};

uint64_t vc_now_ms() {
  return static_cast<uint64_t>(mx_time_tick_ms());
}

mx_video_codec* vc_of(void* context) {
  auto* cell = static_cast<mx_cell*>(context);
  return cell ? static_cast<mx_video_codec*>(cell->priv) : nullptr;
}

mx_cell* vcodec_channel_of(const mx_video_codec* c) {
  return c->cell && c->cell->parent ? c->cell->parent->parent : nullptr;
}

mx_cell* vcodec_channel_child(const mx_video_codec* c, const char* id) {
  return mx_cell_find_child(vcodec_channel_of(c), id);
}

mx_cell* vcodec_reporter_of(const mx_video_codec* c) {
  return mx_cell_find_child(vcodec_channel_child(c, "session"), "reporter");
}

// The value at an engine path: the cell's property of that name or, without one, the entry of
// its parameters (where the host's setting of a path without a property is kept).
int32_t vcodec_pref_int(const char* path, int32_t fallback) {
  const char* dot = strrchr(path, '.');
  std::string cell_path(path, static_cast<size_t>(dot - path));
  mx_cell* cell = mx_cell_find(cell_path.c_str());
  mx_variant_s* v = mx_property_get_value(mx_cell_property_find(cell, dot + 1));
  if (!v && cell && (cell->flags & MX_CELL_PARAMS_READABLE))
    v = mx_variant_retain(mx_vdict_peek(cell->params, dot + 1));
  const int32_t out = v ? static_cast<int32_t>(mx_variant_get_int64(v)) : fallback;
  mx_variant_release(v);
  return out;
}

// The five flags of "send-ctrl" or "recv-ctrl", read and cleared.
void append_flags(const mx_video_codec* c, const char* ctrl, mx_variant_s* entry) {
  mx_cell* cell = vcodec_channel_child(c, ctrl);
  for (const char* name :
       {"enable_bigcut", "enable_black", "enable_rotation", "enable_zerotail", "enable_dpb"}) {
    mx_variant_s* v = cell ? mx_cell_param_get(cell, name) : nullptr;
    mx_vdict_set_bool(entry, name, v ? mx_variant_get_bool(v) : false);
    mx_variant_release(v);
    if (cell && v) {
      mx_variant_s* off = mx_variant_new_bool(0);
      mx_cell_param_set(cell, name, off);
      mx_variant_release(off);
    }
  }
}

int32_t on_s_codec(void* context, void* data) {
  mx_video_codec* c = vc_of(context);
  if (!c || !c->cell->s_out)
    return 0;
  if (c->receiving)
    return mx_video_codec_on_decoded(c, static_cast<mx_media_frame*>(data));
  return mx_signal_emit(c->cell->s_out, data);
}

int32_t vcodec_on_s_in(void* context, void* data) {
  mx_video_codec* c = vc_of(context);
  if (!c)
    return -3;
  if (c->sending)
    return mx_video_codec_on_captured(c, static_cast<mx_media_frame*>(data));
  return mx_video_codec_on_package(c, static_cast<mx_msg*>(data));
}

void request_key_frame(mx_video_codec* c, int32_t source, int32_t reason) {
  if (!c->encoder)
    return;
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_int32(d, "video-src", source);
  mx_vdict_set_int32(d, "reason", reason);
  mx_cell_signal_emit(c->encoder, "s_request_key_frame", d);
  mx_variant_release(d);
}

int32_t on_force_keyframe(void* context, void*) {
  MX_LOGI("on_force_keyframe");
  if (mx_video_codec* c = vc_of(context))
    request_key_frame(c, 0, 6);
  return 0;
}

int32_t on_video_qos(void* context, void* data) {
  mx_video_codec* c = vc_of(context);
  if (!c || !c->encoder)
    return 0;
  c->qos_configured = true;
  return mx_cell_signal_emit(c->encoder, "s_config", data);
}

// The session's fast-control record (`mx_video_fastctrl`, valid during the emit): a key-frame
// request with its source and reason, or the room's reference slots, which go to the encoder
// as a count followed by records of six values (the slot as it lies in the record: two unused
// words, gop index, frame index, valid, source).
int32_t on_fast_ctrl_in(void* context, void* data) {
  mx_video_codec* c = vc_of(context);
  mx_variant_s* v = mx_vdict_peek(static_cast<mx_variant_s*>(data), "data");
  const auto* f = mx_variant_type(v) == MX_VT_PTR
                      ? static_cast<const mx_video_fastctrl*>(mx_variant_get_ptr(v))
                      : nullptr;
  if (!c || !f)
    return -104;
  MX_LOGD("set_video_fastctrl optType:%u Src:%u Reason:%u", f->optype, f->source, f->reason);
  if (!c->encoder) {
    MX_LOGW("'%s' codec not start", c->cell->id);
    return 0;
  }
  if (f->optype == 1) {
    request_key_frame(c, static_cast<int32_t>(f->source), static_cast<int32_t>(f->reason));
  } else if (f->optype == 2) {
    const uint32_t n = std::min(f->slot_count, kMxFastCtrlSlots);
    uint32_t records[1 + 6 * kMxFastCtrlSlots] = {};
    records[0] = n;
    static_assert(sizeof(mx_video_fastctrl_slot) == 6 * sizeof(uint32_t));
    memcpy(records + 1, f->slots, n * sizeof(mx_video_fastctrl_slot));
    mx_variant_s* out = mx_variant_new_dict();
    mx_vdict_set_int32(out, "video-src", n ? static_cast<int32_t>(f->slots[0].source) : 0);
    mx_vdict_set_ptr(out, "data", records);
    mx_cell_signal_emit(c->encoder, "s_sync_dpb", out);
    mx_variant_release(out);
  }
  return 0;
}

int32_t vcodec_on_skip_info(void* context, void* data) {
  mx_video_codec* c = vc_of(context);
  if (c && c->encoder)
    mx_cell_signal_emit(c->encoder, "s_skip_info", data);
  return 0;
}

int32_t on_lan_relay(void* context, void* data) {
  mx_video_codec* c = vc_of(context);
  if (!c || !data)
    return -3;
  uint32_t w = 0, h = 0;
  mx_screen_size(&w, &h);
  return mx_video_codec_on_lan_relay(c, *static_cast<uint8_t*>(data) != 0, w, h);
}

int32_t on_udt(void*, void*) {
  return 0;
}

int32_t on_snd_rpt(void* context, void* data) {
  mx_video_codec* c = vc_of(context);
  if (!c || !c->encoder)
    return 0;
  const uint32_t npend = mx_vdict_get_uint32(static_cast<mx_variant_s*>(data), "npend", 0);
  c->unsent_min = std::min(c->unsent_min, npend);
  if (++c->unsent_count < 4)
    return 0;
  const uint32_t value = c->lan_state ? c->unsent_min : 0;
  mx_variant_s* v = mx_variant_new_uint32(value);
  mx_cell_signal_emit(c->encoder, "s_data_unsend", v);
  mx_variant_release(v);
  MX_LOGD("set_video_dataunsend npend %d", value);
  c->unsent_count = 0;
  c->unsent_min = UINT32_MAX;
  return 0;
}

int32_t on_video_stat(void* context, void* data) {
  return mx_video_codec_on_video_stat(vc_of(context), static_cast<mx_variant_s*>(data));
}

int32_t on_experi_report(void* context, void*) {
  if (mx_video_codec* c = vc_of(context))
    mx_video_codec_experiment_stat(c);
  return 0;
}

int32_t on_report_start(void* context, void*) {
  mx_video_codec* c = vc_of(context);
  if (!c || !c->capture_stats)
    return 0;
  mx_stat_set(c->capture_stats, "type,capture_error", static_cast<int64_t>(c->media_src),
              static_cast<int64_t>(0));
  mx_variant_s* d = mx_variant_new_dict();
  mx_stat_to_dict(c->capture_stats, "capture", d);
  mx_cell_signal_emit(mx_cell_find("profile.observer"), "s_update", d);
  mx_variant_release(d);
  return 0;
}

// Forwarding of the decoder's requests to the session, on the core thread.
void forward_fast_ctrl(mx_video_codec* c, mx_variant_s* d) {
  mx_cell* session = vcodec_channel_child(c, "session");
  if (!session || !mx_cell_is_started(session))
    return;
  mx_vdict_set_uint64(d, "uin", c->uin);
  mx_cell_signal_emit(session, "s_video_fastctrl", d);
}

int32_t on_decoder_fast_ctrl(void* context, void* data) {
  mx_video_codec* c = vc_of(context);
  auto* d = static_cast<mx_variant_s*>(data);
  if (!c || !d)
    return 0;
  if (mx_thread_check(1)) {
    forward_fast_ctrl(c, d);
    return 0;
  }
  mx_lock_lock(c->pending_lock);
  const bool was_empty = c->fast_requests.empty();
  c->fast_requests.push_back(mx_variant_retain(d));
  mx_lock_unlock(c->pending_lock);
  if (was_empty)
    mx_core_cell_notify(c->cell);
  return 0;
}

void recv_state_timer(mx_cell* cell) {
  mx_video_codec* c = vc_of(cell);
  if (!c)
    return;
  if (c->pkg_received != c->reported_recv) {
    c->reported_recv = c->pkg_received;
    uint8_t state = c->reported_recv ? 1 : 0;
    mx_cell_signal_emit(cell->parent, "net-recv", &state);
  }
  c->pkg_received = false;
  mx_cell_timer_start(cell, recv_state_timer, kRecvStateUs);
}

void* vc_new(mx_cell* cell) {
  auto* c = new (std::nothrow) mx_video_codec();
  if (!c)
    return nullptr;
  c->cell = cell;
  c->write_lock = mx_lock_new("write-lock");
  c->recv_lock = mx_lock_new("recv-lock");
  c->pending_lock = mx_lock_new("pending-lock");
  if (!c->write_lock || !c->recv_lock || !c->pending_lock) {
    mx_lock_free(c->write_lock);
    mx_lock_free(c->recv_lock);
    mx_lock_free(c->pending_lock);
    delete c;
    return nullptr;
  }
  for (mx_stat_window* w :
       {&c->capture_window, &c->capture_delay, &c->recv_window, &c->render_delay})
    mx_stat_window_init(w, false);
  return c;
}

int32_t vc_setup(mx_cell* cell, mx_variant_s* params) {
  mx_video_codec* c = vc_of(cell);
  if (!c)
    return MX_ENOMEM;
  if (!c->capture_stats) {
    // First setup only.
    c->uin = mx_vdict_get_uint64(params, "uin", 0);
    mx_variant_s* u = mx_variant_new_uint64(c->uin);
    mx_cell_param_set(cell, "uin", u);
    mx_variant_release(u);
  }
  c->sub_video = mx_vdict_get_bool(params, "sub_video", false);
  c->media_src = mx_vdict_get_int32(params, "media-src", 0);
  const char* mode = mx_vdict_get_str(params, "codec", "");
  c->sending = mode && strcmp(mode, "encode") == 0;
  c->receiving = !c->sending;
  const int32_t stream = c->sub_video ? 1 : 0;
  const int32_t hwflag = vcodec_pref_int("preference.video.hwflag", 0);
  mx_video_config_get(stream)->nBrondelScene = vcodec_pref_int("preference.scheme", -1);
  if (!cell->s_out)
    mx_cell_signal_new(cell, "s_out");
  if (!cell->s_in) {
    // `s_in` takes the write lock and frees it with itself.
    if (mx_signal* in = mx_cell_signal_new_locked(cell, "s_in", c->write_lock))
      in->owns_lock = 1;
  } else if (cell->s_in->lock != c->write_lock) {
    mx_lock_free(c->write_lock);
  }
  c->write_lock = cell->s_in ? cell->s_in->lock : nullptr;
  if (!cell->s_out || !cell->s_in)
    return MX_ENOMEM;
  if (c->sending) {
    mx_stat_window_init(&c->capture_window, false);
    struct {
      const char* name;
      mx_signal_fn fn;
    } const handlers[] = {
        {"s_force_keyframe", on_force_keyframe}, {"s_video_qos", on_video_qos},
        {"s_fast_ctrl", on_fast_ctrl_in},        {"s_skip_info", vcodec_on_skip_info},
        {"s_video_lanrelay", on_lan_relay},      {"s_udt", on_udt}};
    for (const auto& h : handlers) {
      if (!mx_cell_signal_get(cell, h.name) && !mx_cell_signal_bind(cell, h.name, h.fn))
        return MX_ENOMEM;
    }
    if (mx_cell* lan = mx_cell_find("lan-relay"))
      mx_cell_signal_bind_ctx(lan, "s_snd_rpt", on_snd_rpt, cell);
  } else {
    c->decoder_index = ++g_decoder_index;
    c->experiment_pending = true;
    mx_variant_s* t = mx_variant_new_bool(1);
    mx_cell_param_set(cell, "decoder", t);
    mx_variant_release(t);
  }
  if (!c->s_codec) {
    c->s_codec = mx_cell_signal_bind(cell, "s_codec", on_s_codec);
    if (!c->s_codec)
      return MX_ENOMEM;
  }
  const int32_t rec_enc = vcodec_pref_int("preference.video.record_enc_h264", 0);
  const int32_t rec_dec = vcodec_pref_int("preference.video.record_dec_h264", 0);
  MX_LOGD("start in record_enc_h264:%d record_dec_h264:%d", rec_enc, rec_dec);
  int32_t presets[kMxVideoPresetCount];
  for (int i = 0; i < kMxVideoPresetCount; ++i) {
    const char* name = kMxVideoPresets[i].preference;
    presets[i] = vcodec_pref_int(name, -1);
    MX_LOGD("start in %s:%d", name + strlen("preference.video."), presets[i]);
  }
  SetCodecHwFlag(stream, static_cast<uint32_t>(hwflag));
  SetVidConfigEncParam(stream, presets);
  if (c->sending && c->sub_video) {
    if (mx_cell* obs = mx_cell_find("profile.observer"))
      mx_cell_signal_bind_ctx(obs, "s_report_start", on_report_start, cell);
  }
  if (!c->capture_stats)
    c->capture_stats = mx_stat_new(kCaptureStats);
  return 0;
}

int32_t vcodec_start(mx_cell* cell) {
  mx_video_codec* c = vc_of(cell);
  if (!c)
    return MX_ENOMEM;
  MX_LOGD("video_codec_cycle_start");
  if (mx_cell* reporter = vcodec_reporter_of(c)) {
    mx_cell_signal_bind_ctx(reporter, "s_video_stat", on_video_stat, cell);
    mx_cell_signal_bind_ctx(reporter, "s_experi_report", on_experi_report, cell);
  }
  c->started = true;
  c->captured = 0;
  c->last_frame_ts = c->last_render_ts = 0;
  char id[64];
  if (c->receiving) {
    c->start_time = vc_now_ms();
    MX_LOGD("video_codec_cycle_start idex:%d", c->decoder_index);
    mx_variant_s* jp = mx_variant_new_dict();
    mx_variant_s* dp = mx_variant_new_dict();
    if (!jp || !dp) {
      mx_variant_release(jp);
      mx_variant_release(dp);
      return MX_ENOMEM;
    }
    mx_vdict_set_uint32(jp, "delay_clear_ratio", 25);
    mx_vdict_set_bool(jp, "udt", true);
    mx_vdict_set_int32(jp, "brondel-scene",
                       mx_video_config_get(c->sub_video ? 1 : 0)->nBrondelScene);
    mx_vdict_set_uint64(dp, "tinyid", c->uin);
    mx_vdict_set_uint32(dp, "index", static_cast<uint32_t>(c->decoder_index));
    mx_vdict_set_uint8(dp, "stream-type", c->sub_video ? 7 : 2);
    snprintf(id, sizeof id, "video_jitter_buffer_%llu", static_cast<unsigned long long>(c->uin));
    int32_t rc = mx_cell_create(cell, &c->jitter, "video_jitter_buffer", id, jp);
    snprintf(id, sizeof id, "stream_decoder_%llu", static_cast<unsigned long long>(c->uin));
    if (rc == 0)
      rc = mx_cell_create(cell, &c->decoder, "video_stream_decoder", id, dp);
    mx_variant_release(jp);
    mx_variant_release(dp);
    if (rc != 0 || !c->jitter || !c->decoder)
      return MX_ENOMEM;
    mx_cell_signal_bind_ctx(c->decoder, "s_fast_ctrl", on_decoder_fast_ctrl, cell);
    mx_signal_link(c->jitter->s_out, c->decoder->s_in);
    mx_signal_link(c->decoder->s_out, c->s_codec);
    mx_signal_link(mx_cell_signal_get(c->jitter, "s_broken_frame"),
                   mx_cell_signal_get(c->decoder, "s_broken_frame"));
    mx_cell_cycle_start(c->jitter);
    mx_cell_cycle_start(c->decoder);
  } else {
    if (c->sub_video)
      c->second_start_us = static_cast<uint64_t>(mx_time_now_us());
    mx_variant_s* ep = mx_variant_new_dict();
    if (!ep)
      return MX_ENOMEM;
    mx_vdict_set_uint32(ep, "data-type", c->sub_video ? 1 : 0);
    mx_vdict_set_ptr(ep, "codec", cell);
    mx_vdict_set_bool(ep, "reg", true);
    int32_t rc = mx_cell_create(cell, &c->encoder, "video_stream_encoder",
                                c->sub_video ? "se-sub" : "se-main", ep);
    if (rc != 0 || !c->encoder) {
      mx_variant_release(ep);
      return MX_ENOMEM;
    }
    for (const char* ctrl : {"send-ctrl", "qoe"}) {
      if (mx_cell* target = vcodec_channel_child(c, ctrl))
        mx_cell_signal_emit(target, "s_reg_codec", ep);
    }
    mx_variant_release(ep);
    mx_signal_link(c->encoder->s_out, c->s_codec);
    mx_cell_cycle_start(c->encoder);
  }
  mx_signal_disconnect(cell->s_in, vcodec_on_s_in, cell);
  mx_signal_connect(cell->s_in, vcodec_on_s_in, cell);
  mx_cell_timer_start(cell, recv_state_timer, kRecvStateUs);
  return 0;
}

void vc_once(mx_cell* cell) {
  if (mx_video_codec* c = vc_of(cell))
    mx_video_codec_render_step(c);
}

void vcodec_stop(mx_cell* cell) {
  mx_video_codec* c = vc_of(cell);
  if (!c)
    return;
  MX_LOGD("video_codec_cycle_stop");
  mx_cell_timer_stop(cell, recv_state_timer);
  if (mx_cell* reporter = vcodec_reporter_of(c)) {
    mx_cell_signal_unbind(reporter, "s_video_stat", on_video_stat, cell);
    mx_cell_signal_unbind(reporter, "s_experi_report", on_experi_report, cell);
  }
  c->second_start_us = 0;
  c->last_render_stamp = 0;
  c->started = false;
  // Waits for a frame or package that is on its way in (the write lock), then none come.
  mx_signal_disconnect(cell->s_in, vcodec_on_s_in, cell);
  if (c->sending) {
    MX_LOGI("captured frame count %u", c->captured);
    if (c->encoder) {
      mx_signal_unlink(c->encoder->s_out, c->s_codec);
      mx_cell_cycle_stop(c->encoder);
      mx_cell_destroy_child(cell, c->encoder);
      c->encoder = nullptr;
    }
    if (mx_cell* lan = mx_cell_find("lan-relay"))
      mx_cell_signal_unbind(lan, "s_snd_rpt", on_snd_rpt, cell);
    c->qos_configured = false;
    mx_variant_s* ep = mx_variant_new_dict();
    mx_vdict_set_ptr(ep, "codec", cell);
    mx_vdict_set_bool(ep, "reg", false);
    for (const char* ctrl : {"send-ctrl", "qoe"}) {
      if (mx_cell* target = vcodec_channel_child(c, ctrl))
        mx_cell_signal_emit(target, "s_reg_codec", ep);
    }
    mx_variant_release(ep);
  } else {
    MX_LOGI("stop video decode %d", c->decoder_index);
    if (c->jitter && c->decoder) {
      mx_signal_unlink(c->jitter->s_out, c->decoder->s_in);
      mx_signal_unlink(c->decoder->s_out, c->s_codec);
      mx_signal_unlink(mx_cell_signal_get(c->jitter, "s_broken_frame"),
                       mx_cell_signal_get(c->decoder, "s_broken_frame"));
    }
    // The decoder first: its worker is joined before the frames' source goes.
    if (c->decoder) {
      mx_cell_cycle_stop(c->decoder);
      mx_cell_destroy_child(cell, c->decoder);
      c->decoder = nullptr;
    }
    if (c->jitter) {
      mx_cell_cycle_stop(c->jitter);
      mx_cell_destroy_child(cell, c->jitter);
      c->jitter = nullptr;
    }
    mx_video_codec_experiment_stat(c);
  }
  c->stop_time = vc_now_ms();
  MX_LOGD("render %d m%d", c->render_count, static_cast<int32_t>(c->stop_time - c->render_start));
}

void vc_destroy(mx_cell* cell) {
  mx_video_codec* c = vc_of(cell);
  if (!c)
    return;
  if (mx_cell* obs = mx_cell_find("profile.observer"))
    mx_cell_signal_unbind(obs, "s_report_start", on_report_start, cell);
  mx_stat_free(c->capture_stats);
  if (cell->s_in)
    mx_signal_disconnect_all(cell->s_in);
  for (mx_variant_s* v : c->render_records)
    mx_variant_release(v);
  for (mx_variant_s* v : c->fast_requests)
    mx_variant_release(v);
  mx_lock_free(c->recv_lock);
  mx_lock_free(c->pending_lock);
  // The write lock belongs to `s_in` (which the cell frees after this), unless setup never ran.
  if (!cell->s_in || cell->s_in->lock != c->write_lock)
    mx_lock_free(c->write_lock);
  delete c;
  cell->priv = nullptr;
}

}  // namespace

int32_t mx_video_codec_on_captured(mx_video_codec* c, mx_media_frame* frame) {
  if (!c || !frame)
    return -3;
  if (frame->type != MX_FRAME_VIDEO) {
    MX_LOGE("invalid frame type:%d", frame->type);
    return -3;
  }
  if (!c->started) {
    MX_LOGE("codec is not running");
    return -2;
  }
  if (c->logged_frames < 5) {
    ++c->logged_frames;
    MX_LOGI("captured frame ts:%llu", static_cast<unsigned long long>(frame->capture_time));
  } else {
    MX_LOGD("captured frame ts:%llu", static_cast<unsigned long long>(frame->capture_time));
  }
  ++c->captured;
  if (c->sub_video) {
    ++c->frames_this_second;
    const auto now_us = static_cast<uint64_t>(mx_time_now_us());
    if (now_us - c->second_start_us >= 1000000) {
      mx_stat_set(c->capture_stats, "capture_fps", static_cast<uint64_t>(c->frames_this_second));
      mx_stat_sample(c->capture_stats, "capture_fps_avg",
                     static_cast<uint64_t>(c->frames_this_second), static_cast<uint64_t>(1));
      c->frames_this_second = 0;
      c->second_start_us = now_us;
    }
  }
  const uint64_t now = vc_now_ms();
  mx_stat_window_add_value(&c->capture_delay, now - frame->capture_time);
  if (mx_stat_period_due(&c->capture_delay, static_cast<int64_t>(now))) {
    MX_LOGE("check delay cap2cap ts %u, diff:%u, max:%u",
            static_cast<uint32_t>(frame->capture_time),
            static_cast<uint32_t>(mx_stat_window_avg(&c->capture_delay, 1)),
            static_cast<uint32_t>(now - frame->capture_time));
    mx_stat_window_roll(&c->capture_delay);
  }
  mx_stat_window_add_value(&c->capture_window, 1);
  const mx_video_format& vf = frame->format.video;
  c->cap_width = static_cast<uint32_t>(vf.width - vf.crop_left - vf.crop_right);
  c->cap_height = static_cast<uint32_t>(vf.height - vf.crop_top - vf.crop_bottom);
  if (vf.width > 0 && vf.height > 0) {
    if (!c->encoder) {
      MX_LOGW("stream encoder not init");
      return 0;
    }
    mx_signal_emit(c->encoder->s_in, frame);
    return 0;
  }
  MX_LOGE("invalid frame resolution %dx%d", vf.width, vf.height);
  return -3;
}

int32_t mx_video_codec_on_package(mx_video_codec* c, mx_msg* msg) {
  if (!c || !msg || !c->started)
    return 0;
  const uint32_t len = mx_msg_len(msg);
  if (len < 12)
    return 0;
  // The 16-bit package type the receiver sets, else the header's sub type.
  const uint16_t type = msg->sub ? msg->sub : mx_msg_data(msg)[4];
  static const uint16_t kMain[] = {2, 3, 4, 5, 10};
  static const uint16_t kSub[] = {6, 7, 9, 14};
  const bool ok = c->sub_video
                      ? std::find(std::begin(kSub), std::end(kSub), type) != std::end(kSub)
                      : std::find(std::begin(kMain), std::end(kMain), type) != std::end(kMain);
  if (!ok || msg->sender != c->uin)
    return 0;
  c->pkg_received = true;
  c->last_pkg_type = type;
  mx_lock_lock(c->recv_lock);
  mx_stat_window_add(&c->recv_window, len);
  mx_lock_unlock(c->recv_lock);
  if (c->jitter && c->jitter->s_in)
    mx_signal_emit(c->jitter->s_in, msg);
  return 0;
}

int32_t mx_video_codec_on_decoded(mx_video_codec* c, mx_media_frame* pic) {
  if (!c || !pic)
    return -3;
  const uint64_t now = vc_now_ms();
  if (c->render_count++ == 0)
    c->render_start = now;
  const mx_video_format& vf = pic->format.video;
  const int32_t w = vf.width - vf.crop_left - vf.crop_right;
  const int32_t h = vf.height - vf.crop_top - vf.crop_bottom;
  mx_cell* stream = c->cell->parent;
  mx_cell* channel = vcodec_channel_of(c);
  free(pic->source);
  free(pic->parent);
  pic->source = stream && stream->id ? strdup(stream->id) : nullptr;
  pic->parent = channel && channel->id ? strdup(channel->id) : nullptr;
  mx_variant_s* rec = mx_variant_new_dict();
  if (!rec)
    return MX_ENOMEM;
  auto* attached = static_cast<mx_variant_s*>(pic->user_data);
  mx_vdict_set_uint32(rec, "skip_frame_num", mx_vdict_get_uint32(attached, "skip_frame_num", 0));
  mx_vdict_set_uint64(rec, "frame_stat_ts", now);
  mx_vdict_set_uint64(rec, "frame_ts", pic->capture_time);
  mx_signal_emit(c->cell->s_out, pic);
  mx_lock_lock(c->pending_lock);
  c->render_records.push_back(rec);
  mx_lock_unlock(c->pending_lock);
  mx_core_cell_notify(c->cell);
  if (now - c->render_log_time >= 10000) {
    MX_LOGE("Render in 10 sec frame %u width %u height %u", c->render_count, w, h);
    c->render_log_time = now;
  }
  mx_stat_window_add_value(&c->render_delay, now - pic->capture_time);
  if (mx_stat_period_due(&c->render_delay, static_cast<int64_t>(now))) {
    MX_LOGE("check delay cap2render ts %llu now %llu, diff:%u, max:%u",
            static_cast<unsigned long long>(pic->capture_time),
            static_cast<unsigned long long>(now),
            static_cast<uint32_t>(mx_stat_window_avg(&c->render_delay, 1)),
            static_cast<uint32_t>(now - pic->capture_time));
    mx_stat_window_roll(&c->render_delay);
  }
  return 0;
}

void mx_video_codec_render_step(mx_video_codec* c) {
  std::vector<mx_variant_s*> records, requests;
  mx_lock_lock(c->pending_lock);
  records.swap(c->render_records);
  requests.swap(c->fast_requests);
  mx_lock_unlock(c->pending_lock);
  for (mx_variant_s* r : records) {
    if (!c->room_time_read) {
      c->room_time_read = true;
      mx_variant_s* t = mx_cell_param_get(vcodec_channel_of(c), "create_room_time");
      c->room_creation_time = t ? mx_variant_get_int64(t) : 0;
      mx_variant_release(t);
    }
    const uint64_t render = mx_vdict_get_uint64(r, "frame_stat_ts", 0);
    const uint32_t skip = mx_vdict_get_uint32(r, "skip_frame_num", 0);
    c->last_frame_ts = mx_vdict_get_uint64(r, "frame_ts", 0);
    c->last_render_ts = render;
    MX_LOGD("current_time_stamp:%llu,last_time_stamp:%llu,TpSkipFrmNum:%d",
            static_cast<unsigned long long>(render),
            static_cast<unsigned long long>(c->last_render_stamp), skip);
    if (!c->last_render_stamp) {
      c->report_uin = c->uin;
      c->frozen_time = c->frozen_count = 0;
      c->first_frame_delay = static_cast<int64_t>(render) + c->room_creation_time -
                             static_cast<int64_t>(c->start_time);
      MX_LOGE("laststamp not exist, uin = %lld, type = %lld, first frame = %lld",
              static_cast<long long>(c->uin), static_cast<long long>(c->video_type),
              static_cast<long long>(c->first_frame_delay));
    } else {
      const uint64_t gap = render - c->last_render_stamp;
      if (gap / (skip + 1) > 500) {
        MX_LOGE("current_time_stamp:%llu,last_time_stamp:%llu,TpSkipFrmNum:%d",
                static_cast<unsigned long long>(render),
                static_cast<unsigned long long>(c->last_render_stamp), skip);
        c->frozen_time += static_cast<int64_t>(gap);
        ++c->frozen_count;
      }
    }
    c->last_render_stamp = render;
    mx_variant_release(r);
  }
  for (mx_variant_s* q : requests) {
    forward_fast_ctrl(c, q);
    mx_variant_release(q);
  }
}

void mx_video_codec_lan_qos(uint32_t sw, uint32_t sh, uint32_t* q) {
  std::fill(q, q + kQosSlots, 0u);
  q[0] = 5, q[3] = 15, q[4] = 3000, q[5] = 7, q[6] = 5, q[8] = 28, q[9] = 28;
  q[33] = 1;
  uint32_t w = std::max(sw, sh), h = std::min(sw, sh);
  if (w > 1920 || h > 1200) {
    // The side that limits becomes 1920 or 1200; the other keeps the aspect ratio.
    if (static_cast<uint64_t>(w) * 1200 >= static_cast<uint64_t>(h) * 1920) {
      h = static_cast<uint32_t>(static_cast<uint64_t>(h) * 1920 / w);
      w = 1920;
    } else {
      w = static_cast<uint32_t>(static_cast<uint64_t>(w) * 1200 / h);
      h = 1200;
    }
  }
  q[1] = (w + 15) / 16 * 16;
  q[2] = (h + 3) / 4 * 4;
}

int32_t mx_video_codec_on_lan_relay(mx_video_codec* c, bool on, uint32_t sw, uint32_t sh) {
  if (!c || !c->sub_video || !c->sending || !c->encoder) {
    MX_LOGE("set_video_lanrelay encoder is null");
    return -1;
  }
  mx_variant_s* d = mx_variant_new_dict();
  if (!d)
    return MX_ENOMEM;
  mx_vdict_set_str(d, "src", "lanrelay");
  mx_vdict_set_bool(d, "lan-state", on);
  const bool changed = c->lan_state != on;
  c->lan_state = on;
  uint32_t qos[kQosSlots];
  if (on && !c->qos_configured) {
    mx_video_codec_lan_qos(sw, sh, qos);
    mx_vdict_set_ptr(d, "qos", qos);
  }
  mx_cell_signal_emit(c->encoder, "s_config", d);
  mx_variant_release(d);
  if (changed)
    request_key_frame(c, 3, 6);
  return 0;
}

int32_t mx_video_codec_on_video_stat(mx_video_codec* c, mx_variant_s* array) {
  if (!c || !array)
    return -3;
  if (c->receiving) {
    std::fill(std::begin(c->recv_status), std::end(c->recv_status), 0u);
    if (c->decoder)
      mx_cell_signal_emit(c->decoder, "s_status", c->recv_status);
    mx_lock_lock(c->recv_lock);
    const uint64_t rate = mx_stat_window_sum_rate(&c->recv_window, 8);
    mx_stat_window_roll(&c->recv_window);
    mx_lock_unlock(c->recv_lock);
    if (c->jitter) {
      mx_variant_s* low = mx_variant_new_bool(rate > 999999);
      mx_cell_property_set(c->jitter, "low-delay-mode", low);
      mx_variant_release(low);
    }
    c->recv_status[10] = c->recv_status[3] = static_cast<uint32_t>(rate / 1000);
    mx_variant_s* e = mx_variant_new_dict();
    mx_vdict_set_int32(e, "DIR", 2);
    mx_vdict_set_uint64(e, "ID", c->uin);
    mx_vdict_set_ptr(e, "status", c->recv_status);
    mx_vdict_set_int32(e, "size", 144);
    append_flags(c, "recv-ctrl", e);
    mx_variant_array_append(array, e);
    mx_variant_release(e);
    c->video_type = c->recv_status[0];
    return 0;
  }
  std::fill(std::begin(c->send_big), std::end(c->send_big), 0u);
  std::fill(std::begin(c->send_small), std::end(c->send_small), 0u);
  if (c->encoder) {
    mx_variant_s* d = mx_variant_new_dict();
    mx_vdict_set_ptr(d, "status-big", c->send_big);
    mx_vdict_set_ptr(d, "status-small", c->send_small);
    mx_cell_signal_emit(c->encoder, "s_status", d);
    mx_variant_release(d);
  }
  const uint32_t* big = c->send_big;
  MX_LOGD("[ZRK-VIDEO] [idx:%d %lld: type:%d] br:%u,fps:%u,time:%u,count:%u", c->decoder_index,
          static_cast<long long>(c->uin), big[0], big[19], big[5], big[20], big[30]);
  const uint32_t fps10 = static_cast<uint32_t>(mx_stat_window_sum_rate(&c->capture_window, 10));
  mx_stat_window_roll(&c->capture_window);
  for (int k = 0; k < (c->sub_video ? 1 : 2); ++k) {
    const uint32_t* r = k == 0 ? c->send_big : c->send_small;
    if (r[49] && c->uin) {
      mx_variant_s* ev = mx_variant_new_dict();
      mx_vdict_set_str(ev, "type", "video.enc-rtnerr");
      mx_vdict_set_uint64(ev, "uin", c->uin);
      mx_vdict_set_uint32(ev, "src", r[0]);
      mx_vdict_set_uint32(ev, "errtype", r[49]);
      mx_vdict_set_uint32(ev, "codetype", r[51]);
      mx_vdict_set_uint32(ev, "hwflag", r[52]);
      mx_vdict_set_uint32(ev, "goptype", r[50]);
      mx_core_event_fire("event.exception", ev, nullptr, __FILE__, "on_video_stat", __LINE__);
      mx_variant_release(ev);  // the event holds its own reference
      MX_LOGE(
          "[ZRK-VIDEO-EVENT] [idx:%d %lld: type:%d] codecError:%u,codectype:%u,hw:%u,"
          "goptype:%u",
          c->decoder_index, static_cast<long long>(c->uin), r[0], r[49], r[51], r[52], r[50]);
    }
    mx_variant_s* e = mx_variant_new_dict();
    mx_vdict_set_int32(e, "DIR", 1);
    mx_vdict_set_uint64(e, "ID", c->uin);
    if (k == 0) {
      mx_vdict_set_uint32(e, "capfps", fps10);
      mx_vdict_set_uint32(e, "capwidth", c->cap_width);
      mx_vdict_set_uint32(e, "capheight", c->cap_height);
    }
    mx_vdict_set_ptr(e, "status", const_cast<uint32_t*>(r));
    mx_vdict_set_int32(e, "size", 212);
    if (k == 0)
      append_flags(c, "send-ctrl", e);
    mx_variant_array_append(array, e);
    mx_variant_release(e);
  }
  c->video_type = c->send_big[0];
  return 0;
}

void mx_video_codec_experiment_stat(mx_video_codec* c) {
  if (!c->experiment_pending || c->report_uin == 0)
    return;
  c->experiment_pending = false;
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_int64(d, "dir", 1);
  mx_vdict_set_int64(d, "uin", static_cast<int64_t>(c->report_uin));
  mx_vdict_set_int64(d, "video_type", c->video_type);
  mx_vdict_set_int64(d, "video_render_frozen_time", c->frozen_time);
  mx_vdict_set_int64(d, "video_render_frozen_count", c->frozen_count);
  mx_vdict_set_int64(d, "first_frame_delay", c->first_frame_delay);
  mx_vdict_set_int64(d, "unsync_time", c->unsync_time);
  mx_vdict_set_int64(d, "unsync_count", c->unsync_count);
  if (mx_cell* reporter = vcodec_reporter_of(c))
    mx_cell_signal_emit(reporter, "s_experi_stat", d);
  MX_LOGD(
      "[set_experi_stat_0]uin:%lld type:%lld rozen_time:%lld, frozen_count:%lld,"
      "frame_delay:%lld,unsync_time:%lld unsync_count:%lld",
      static_cast<long long>(c->report_uin), static_cast<long long>(c->video_type),
      static_cast<long long>(c->frozen_time), static_cast<long long>(c->frozen_count),
      static_cast<long long>(c->first_frame_delay), static_cast<long long>(c->unsync_time),
      static_cast<long long>(c->unsync_count));
  mx_variant_release(d);
}

const mx_cell_class mx_video_codec_class = {"video_codec", vc_new,  vc_destroy, vc_setup,
                                            vcodec_start,  vc_once, vcodec_stop};
