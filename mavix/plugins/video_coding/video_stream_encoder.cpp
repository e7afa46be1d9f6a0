#include "plugins/video_coding/video_stream_encoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/mx_log.h"
#include "base/mx_signal.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_front.h"
#include "mavix/src/mavix_types.h"
#include "media/mx_media_frame.h"
#include "media/mx_video_format.h"
#include "net/mx_buffer.h"
#include "plugins/video_coding/mx_codec_scheduler.h"
#include "plugins/video_coding/mx_video_encoder.h"
#include "plugins/video_coding/vid_sample_data.h"
#include "plugins/video_coding/video_coding_cells.h"
#include "plugins/video_coding/video_config.h"
#include "rtp/mx_video_pkg_header.h"

namespace {

constexpr int32_t kCapStatMs = 300;

std::atomic<int32_t> g_encoder_names{0};

const char* vse_name_of(const mx_video_stream_encoder* e) {
  return e && e->cell && e->cell->id ? e->cell->id : "vse";
}

uint64_t now_ms() {
  return static_cast<uint64_t>(mx_time_tick_ms());
}

mx_video_stream_encoder* encoder_of(void* context) {
  auto* cell = static_cast<mx_cell*>(context);
  return cell ? static_cast<mx_video_stream_encoder*>(cell->priv) : nullptr;
}

int32_t sub_type_of(const mx_video_stream_encoder* e, bool small) {
  if (e->data_type == 1)
    return 7;
  return small ? 3 : 2;
}

int32_t gop_slot(const mx_video_stream_encoder* e) {
  return e->data_type == 1 ? 1 : 0;
}

// Every package the packet sender hands on leaves on `s_out` as its package record: the RTP
// video packetizer reads the header parts and the payload through it (valid while it is emitted).
void send_package(void* owner, const mx_video_pkg_record* record, uint32_t length) {
  auto* e = static_cast<mx_video_stream_encoder*>(owner);
  if (!e || !e->cell || !e->cell->s_out || !record || length != record->length)
    return;
  mx_signal_emit(e->cell->s_out, const_cast<mx_video_pkg_record*>(record));
}

struct frame_task {
  mx_media_frame* frame;
  int32_t dropped;
};

void frame_task_run(void* owner, void* data) {
  auto* e = static_cast<mx_video_stream_encoder*>(owner);
  auto* t = static_cast<frame_task*>(data);
  mx_video_stream_encoder_encode(e, t->frame, t->dropped, 0);
}

void frame_task_release(void* data) {
  auto* t = static_cast<frame_task*>(data);
  if (t->frame)
    mx_media_frame_unref(t->frame);
  free(t);
}

struct withdraw_ctx {
  int32_t removed;
  int32_t carried;
};

bool withdraw_frames(const mx_codec_task* task, bool* /*stop*/, void* context) {
  if (task->kind != 0)
    return false;
  auto* w = static_cast<withdraw_ctx*>(context);
  ++w->removed;
  w->carried += static_cast<const frame_task*>(task->data)->dropped;
  return true;
}

void command_run(void* owner, void* data) {
  mx_video_stream_encoder_run_command(static_cast<mx_video_stream_encoder*>(owner),
                                      static_cast<mx_vse_command*>(data));
}

void capture_watch(mx_codec_scheduler* s, void* data) {
  auto* e = static_cast<mx_video_stream_encoder*>(data);
  if (e->stopping) {
    MX_LOGW("'%s' CAPSTAT stopped", vse_name_of(e));
    return;
  }
  int32_t rc = mx_codec_scheduler_post_delayed(s, capture_watch, e, kCapStatMs);
  if (rc != 0) {
    MX_LOGE("'%s' post failed %d", vse_name_of(e), rc);
    return;
  }
  const uint64_t t = now_ms();
  if (e->cap_count++ == 0) {
    MX_LOGI("'%s' first detect capture state", vse_name_of(e));
    e->cap_last_time = t;
  }
  const uint64_t interval = t - e->cap_last_time;
  e->cap_last_time = t;
  e->cap_avg = (e->cap_avg + interval) / 2;
  if (interval > 400 || e->cap_count % 100 == 0)
    MX_LOGW("'%s' CAPSTAT interval %llu avg %llu total %u", vse_name_of(e),
            static_cast<unsigned long long>(interval), static_cast<unsigned long long>(e->cap_avg),
            e->cap_count);
  const uint64_t since = t - e->last_encode_time;
  if (since < static_cast<uint64_t>(kCapStatMs)) {
    MX_LOGD("'%s' CAPSTAT elapse:%llu", vse_name_of(e), static_cast<unsigned long long>(since));
    return;
  }
  if (e->held) {
    MX_LOGD("'%s' CAPSTAT last cap elapse:%u last frame:%p elapse:%llu fps:%d no frame count:%u",
            vse_name_of(e), static_cast<uint32_t>(t - e->last_frame_time),
            static_cast<void*>(e->held), static_cast<unsigned long long>(since), e->capstat_fps,
            e->missing);
    e->held->capture_time = t;
    ++e->reissued;
    mx_stat_window_add(&e->reissue_window, 1);
    mx_video_stream_encoder_encode(e, e->held, 0, 1);
  } else {
    MX_LOGW("'%s' CAPSTAT last frame = NULL elapse:%llu", vse_name_of(e),
            static_cast<unsigned long long>(since));
  }
  ++e->missing;
}

void release_held(mx_video_stream_encoder* e) {
  if (e->held)
    mx_media_frame_unref(e->held);
  e->held = nullptr;
}

void close_encoder(mx_video_stream_encoder* e, bool small) {
  mx_video_encoder*& enc = small ? e->small : e->big;
  if (!enc)
    return;
  const int32_t gop_index = enc->UnInit();
  if (!small && e->config)
    e->config->saved_gop_index[gop_slot(e)] = gop_index;
  enc->ResetStats();
  mx_vid_sample_data_stop_timer(sub_type_of(e, small));
  const int base = small ? 40 : 2;
  std::fill(e->stat + base, e->stat + base + 38, 0u);
}

int32_t vse_on_s_in(void* context, void* data) {
  return mx_video_stream_encoder_on_frame(encoder_of(context), static_cast<mx_media_frame*>(data));
}

int32_t on_config(void* context, void* data) {
  return mx_video_stream_encoder_config(encoder_of(context), static_cast<mx_variant_s*>(data));
}

int32_t on_stat(void* context, void* data) {
  return mx_video_stream_encoder_fill_stat(encoder_of(context), static_cast<uint32_t*>(data));
}

int32_t on_status(void* context, void* data) {
  auto* d = static_cast<mx_variant_s*>(data);
  auto* big = static_cast<uint32_t*>(mx_vdict_get_ptr(d, "status-big", nullptr));
  if (!big)
    return -3;
  return mx_video_stream_encoder_fill_status(
      encoder_of(context), big,
      static_cast<uint32_t*>(mx_vdict_get_ptr(d, "status-small", nullptr)));
}

int32_t on_key_frame(void* context, void* data) {
  mx_video_stream_encoder* e = encoder_of(context);
  auto* d = static_cast<mx_variant_s*>(data);
  if (!e || !d)
    return -3;
  const int32_t src = mx_vdict_get_int32(d, "video-src", -1);
  const int32_t reason = mx_vdict_get_int32(d, "reason", 0);
  MX_LOGI("'%s' videosrc %d reason %d", vse_name_of(e), src, reason);
  int32_t rc = mx_codec_scheduler_lock(e->scheduler);
  if (rc != 0)
    return rc;
  if ((src == 0 || src == 1 || src == 3) && e->big)
    e->big->SetReqKeyFrm(reason);
  if ((src == 0 || src == 2) && e->small)
    e->small->SetReqKeyFrm(reason);
  mx_codec_scheduler_unlock(e->scheduler);
  return 0;
}

int32_t on_sync_dpb(void* context, void* data) {
  mx_video_stream_encoder* e = encoder_of(context);
  auto* d = static_cast<mx_variant_s*>(data);
  if (!e || !d || !mx_vdict_contains(d, "data"))
    return -3;
  // The fast-control record: a count, then records of six values.
  const auto* record = static_cast<const uint32_t*>(mx_vdict_get_ptr(d, "data", nullptr));
  if (!record)
    return -3;
  const int32_t src = mx_vdict_get_int32(d, "video-src", -1);
  int32_t rc = mx_codec_scheduler_lock(e->scheduler);
  if (rc != 0)
    return rc;
  mx_video_encoder* target = (src == 1 || src == 3) ? e->big : src == 2 ? e->small : nullptr;
  if (target)
    target->OnServerSyncDpb(static_cast<int32_t>(record[0]), record + 1);
  mx_codec_scheduler_unlock(e->scheduler);
  return 0;
}

int32_t on_background(void*, void*) {
  return 0;
}

int32_t on_skip_info(void* context, void* data) {
  mx_video_stream_encoder* e = encoder_of(context);
  auto* d = static_cast<mx_variant_s*>(data);
  if (!e || !d || !e->config)
    return -3;
  e->config->skip_total = mx_vdict_get_uint32(d, "total", 0);
  e->config->skip_left = mx_vdict_get_uint32(d, "left", 0);
  e->config->skip_enabled = mx_vdict_get_bool(d, "enabled", false);
  return 0;
}

int32_t on_data_unsend(void* context, void* data) {
  mx_video_stream_encoder* e = encoder_of(context);
  if (!e || !data || !e->config)
    return -3;
  e->config->unsent = mx_variant_get_uint32(static_cast<mx_variant_s*>(data));
  return 0;
}

void* vse_new(mx_cell* cell) {
  auto* e = new (std::nothrow) mx_video_stream_encoder();
  if (!e)
    return nullptr;
  e->cell = cell;
  e->qos[0] = 1;
  e->qos[kMxQosMinor] = 1;
  mx_stat_window_init(&e->input_window, true);
  mx_stat_window_init(&e->reissue_window, true);
  return e;
}

int32_t vse_setup(mx_cell* cell, mx_variant_s* params) {
  mx_video_stream_encoder* e = encoder_of(cell);
  if (!e)
    return MX_ENOMEM;
  if (!mx_vc_plain_signals(cell))
    return MX_ENOMEM;
  mx_signal_connect(cell->s_in, vse_on_s_in, cell);
  struct {
    const char* name;
    mx_signal_fn fn;
  } const handlers[] = {
      {"s_config", on_config},       {"s_stat", on_stat},
      {"s_status", on_status},       {"s_request_key_frame", on_key_frame},
      {"s_sync_dpb", on_sync_dpb},   {"s_background", on_background},
      {"s_skip_info", on_skip_info}, {"s_data_unsend", on_data_unsend},
  };
  for (const auto& h : handlers) {
    mx_signal* s = mx_cell_signal_new(cell, h.name);
    if (!s)
      return MX_ENOMEM;
    mx_signal_connect(s, h.fn, cell);
  }
  e->data_type = static_cast<uint8_t>(mx_vdict_get_uint32(params, "data-type", 0));
  e->config = mx_video_config_get(gop_slot(e));
  if (mx_variant_s* impl = mx_cast_get_property("preference.video.encoder-impl")) {
    e->encoder_impl = mx_variant_get_uint16(impl);
    mx_variant_release(impl);
  }
  if (e->data_type == 1 && e->config) {
    e->config->sub_video = 1;
    e->config->SrvFpsFlg = 1;
    e->config->SrvQPFlg = 1;
    if (mx_variant_s* v = mx_cast_get_property("preference.video.server-fps-flag")) {
      e->config->SrvFpsFlg = mx_variant_get_uint8(v) != 0;
      mx_variant_release(v);
    }
    if (mx_variant_s* v = mx_cast_get_property("preference.video.server-qp-flag")) {
      e->config->SrvQPFlg = mx_variant_get_uint8(v) != 0;
      mx_variant_release(v);
    }
    MX_LOGE("fpsQPchange: SrvFpsFlg[%d], SrvQPFlg[%d]", e->config->SrvFpsFlg, e->config->SrvQPFlg);
  }
  e->writer_index = e->data_type == 1 ? 2 : 0;
  mx_video_packet_sender_init(&e->sender, e, send_package, e->config);
  std::fill(std::begin(e->stat), std::end(e->stat), 0u);
  // The input and re-issue statistics windows wait for the engine's statistics window.
  e->scheduler = mx_codec_scheduler_new(e);
  return e->scheduler ? 0 : MX_ENOMEM;
}

int32_t vse_start(mx_cell* cell) {
  mx_video_stream_encoder* e = encoder_of(cell);
  if (!e || !e->scheduler)
    return MX_ENOMEM;
  if (e->started)
    return 0;
  e->stopping = false;
  Start(&e->sender);
  e->last_flags = -1;
  e->received = 0;
  e->processed = 0;
  char name[32];
  std::snprintf(name, sizeof name, "e-%d", g_encoder_names++);
  MX_LOGI("start encoder %s with %s", vse_name_of(e), name);
  e->big = new (std::nothrow) mx_video_encoder(e, e->scheduler, name, e->writer_index, e->config,
                                               &e->sender, e->stat, sub_type_of(e, false));
  if (!e->big)
    return MX_ENOMEM;
  if (e->data_type != 1) {
    std::snprintf(name, sizeof name, "e-%d", g_encoder_names++);
    MX_LOGI("start encoder %s with samll %s", vse_name_of(e), name);
    e->small = new (std::nothrow) mx_video_encoder(e, e->scheduler, name, e->writer_index + 1,
                                                   e->config, &e->sender, e->stat, 3);
    if (!e->small)
      return MX_ENOMEM;
  }
  int32_t rc = mx_codec_scheduler_start(e->scheduler);
  if (rc != 0) {
    MX_LOGE("'%s' scheduler start :%d", vse_name_of(e), rc);
    return -1;
  }
  rc = mx_codec_scheduler_post_delayed(e->scheduler, capture_watch, e, kCapStatMs);
  if (rc != 0)
    MX_LOGE("'%s' scheduler post failed:%d", vse_name_of(e), rc);
  e->started = true;
  MX_LOGE("'%s' start", vse_name_of(e));
  return 0;
}

void vse_stop(mx_cell* cell) {
  mx_video_stream_encoder* e = encoder_of(cell);
  if (!e || !e->started)
    return;
  e->stopping = true;
  mx_codec_scheduler_stop(e->scheduler);
  Stop(&e->sender);
  for (bool small : {false, true}) {
    mx_video_encoder*& enc = small ? e->small : e->big;
    if (!enc)
      continue;
    close_encoder(e, small);
    delete enc;
    enc = nullptr;
  }
  e->big_ready = e->small_ready = false;
  e->encoder_start_time = 0;
  release_held(e);
  MX_LOGI("'%s' received %u, processed %u, capture detect interval %llu avg %llu total %u",
          vse_name_of(e), e->received.load(), e->processed,
          static_cast<unsigned long long>(now_ms() - e->cap_last_time),
          static_cast<unsigned long long>(e->cap_avg), e->cap_count);
  MX_LOGI("'%s' stop", vse_name_of(e));
  e->started = false;
}

void vse_destroy(mx_cell* cell) {
  mx_video_stream_encoder* e = encoder_of(cell);
  if (!e)
    return;
  vse_stop(cell);
  e->stopping = true;
  mx_codec_scheduler_free(e->scheduler);
  e->scheduler = nullptr;
  release_held(e);
  if (e->qoe_dict)
    mx_variant_release(e->qoe_dict);
  delete e;
  cell->priv = nullptr;
}

// A command for the encoders from one part of a QoS record (`base` 0 major, 33 minor).
void queue_part_command(mx_video_stream_encoder* e,
                        const uint32_t* r,
                        int base,
                        uint32_t cmd,
                        uint32_t seq) {
  auto* c = static_cast<mx_vse_command*>(calloc(1, sizeof(mx_vse_command)));
  if (!c)
    return;
  c->seq = seq;
  c->cmd = cmd;
  c->codec_type = r[base + 0];
  c->width = r[base + 1];
  c->height = r[base + 2];
  c->fps = r[base + 3];
  c->bitrate = r[base + 4];
  c->enc_mode = r[base + 5];
  c->gop = r[base + 7];
  c->max_qp = r[base + 9];
  c->min_qp = r[base + 8];
  c->gop_type = r[base + 6];
  if (c->gop_type == emMe_I_GF_P) {
    MX_LOGI("'%s' mac os change to stEnCtrArg.emGopType: 1", vse_name_of(e));
    c->gop_type = emMe_I_P_SP_P;
  }
  const bool avc_switch = mx_video_sysinfo_get()->hw_avc_enc;
  c->hw = cmd != kMxVseCreateSmall && cmd != kMxVseResetSmall && c->gop_type != emMe_NewGop &&
          avc_switch && e->config && e->config->bUseHW;
  c->rate_mode = r[base + 26];
  c->fec_out_band = r[base + 27];
  for (int i = 0; i < 4; ++i)
    c->dpb[i] = r[base + 29 + i];
  int32_t rc = mx_codec_scheduler_push(e->scheduler, c, command_run, free, 1, 2, false);
  if (rc != 0) {
    MX_LOGE("'%s' insert failed %d", vse_name_of(e), rc);
    free(c);
  }
}

void preset(const char* what, int32_t value, uint32_t* slot) {
  if (value == -1)
    return;
  MX_LOGE("SetConfigVidParam %s:%d,%u", what, value, *slot);
  *slot = static_cast<uint32_t>(value);
}

}  // namespace

const mx_cell_class mx_video_stream_encoder_class = {
    "video_stream_encoder", vse_new, vse_destroy, vse_setup, vse_start, nullptr, vse_stop};

int32_t mx_video_stream_encoder_on_frame(mx_video_stream_encoder* e, mx_media_frame* frame) {
  if (!e || !e->big) {
    MX_LOGI("'%s' encoder is not initalized", vse_name_of(e));
    return -2;
  }
  if (!frame || !e->started || e->stopping) {
    MX_LOGW("'%s' not init", vse_name_of(e));
    return -2;
  }
  mx_media_frame_ref(frame);
  if (e->received++ == 0)
    MX_LOGI("'%s' received first video frame 0x%p %llu", vse_name_of(e), static_cast<void*>(frame),
            static_cast<unsigned long long>(frame->capture_time));
  int32_t rc = mx_codec_scheduler_lock(e->scheduler);
  if (rc != 0) {
    MX_LOGE("'%s' lock failed:%d", vse_name_of(e), rc);
    mx_media_frame_unref(frame);
    return rc;
  }
  withdraw_ctx w{0, 0};
  mx_codec_scheduler_remove_if(e->scheduler, withdraw_frames, 1, true, true, &w);
  if (w.removed) {
    e->dropped += w.removed + w.carried;
    MX_LOGE("remove frame %llu total:%d", static_cast<unsigned long long>(frame->capture_time),
            e->dropped);
  }
  auto* t = static_cast<frame_task*>(calloc(1, sizeof(frame_task)));
  if (!t) {
    mx_codec_scheduler_unlock(e->scheduler);
    mx_media_frame_unref(frame);
    return MX_ENOMEM;
  }
  t->frame = frame;
  t->dropped = e->dropped;
  rc = mx_codec_scheduler_push(e->scheduler, t, frame_task_run, frame_task_release, 1, 0, true);
  if (rc != 0) {
    MX_LOGE("'%s' insert %p failed %d", vse_name_of(e), static_cast<void*>(frame), rc);
    frame_task_release(t);
  } else {
    e->dropped = 0;
  }
  mx_codec_scheduler_unlock(e->scheduler);
  return 0;
}

int32_t mx_video_stream_encoder_encode(mx_video_stream_encoder* e,
                                       mx_media_frame* frame,
                                       int32_t dropped,
                                       uint32_t flags) {
  const uint64_t start = now_ms();
  if (flags == 0 && frame != e->held) {
    release_held(e);
    e->held = mx_media_frame_ref(frame);
    e->last_frame_time = start;
  }
  e->full_range = mx_video_format_is_full_range(frame->format.video.format);
  e->last_flags = static_cast<int32_t>(flags);
  const uint64_t ts = frame->capture_time;
  if (!e->big_ready && !e->small_ready) {
    MX_LOGI("'%s' is not ready %d:%d, drop frame ts:%llu", vse_name_of(e), e->big_ready,
            e->small_ready, static_cast<unsigned long long>(ts));
    return -2;
  }
  if (ts < e->encoder_start_time) {
    MX_LOGI("'%s' frame %llu earlier than encoder started %llu delay %u", vse_name_of(e),
            static_cast<unsigned long long>(ts),
            static_cast<unsigned long long>(e->encoder_start_time),
            static_cast<uint32_t>(e->encoder_start_time - ts));
    return -2;
  }
  if (ts < e->last_frame_ts) {
    MX_LOGW("'%s' drop frame ts:%llu last ts:%llu flags:%d->%u diff %lld", vse_name_of(e),
            static_cast<unsigned long long>(ts), static_cast<unsigned long long>(e->last_frame_ts),
            e->last_flags, flags, static_cast<long long>(ts - e->last_frame_ts));
    return 0;
  }
  const mx_video_format& vf = frame->format.video;
  if (static_cast<uint32_t>(vf.width) > e->encode_width &&
      static_cast<uint32_t>(vf.height) > e->encode_height)
    MX_LOGE("'%s' input[%ux%u] is invalid while encode[%ux%u]", vse_name_of(e), vf.width, vf.height,
            e->encode_width, e->encode_height);
  mx_vid_sample_data_add(kMxVidSampleInputId, static_cast<uint32_t>(start));
  e->last_encode_time = start;
  if (e->processed++ == 0)
    MX_LOGI("'%s' process first frame [%ux%u] 0x%p ts:%llu encoder_start_elapse:%llu",
            vse_name_of(e), vf.width, vf.height, static_cast<void*>(frame),
            static_cast<unsigned long long>(ts),
            static_cast<unsigned long long>(start - e->encoder_start_time));
  mx_stat_window_add(&e->input_window, mx_video_frame_get_size(frame, true));
  if (e->data_type != 1 && e->small && e->small_ready) {
    if (dropped)
      e->small->AddDropCount(dropped);
    e->small->EncodeFrame(frame, flags);
  }
  if (e->big && e->big_ready) {
    if (dropped)
      e->big->AddDropCount(dropped);
    e->big->EncodeFrame(frame, flags);
  }
  const uint64_t cost = now_ms() - start;
  if (e->big)
    e->big->AddEncodeCost(static_cast<uint32_t>(cost));
  if (cost > 300)
    MX_LOGW("'%s' encode take too long %llu", vse_name_of(e),
            static_cast<unsigned long long>(cost));
  MX_LOGD(
      "'%s' input [%dx%d] capd:%d ts:%llu lst:%llu enc start ts:%llu end ts:%llu cost:%u "
      "diff:%lld",
      vse_name_of(e), vf.width, vf.height, flags == 0, static_cast<unsigned long long>(ts),
      static_cast<unsigned long long>(e->last_frame_ts), static_cast<unsigned long long>(start),
      static_cast<unsigned long long>(start + cost), static_cast<uint32_t>(cost),
      static_cast<long long>(ts - e->last_frame_ts));
  e->last_frame_ts = ts;
  return 0;
}

int32_t mx_video_stream_encoder_run_command(mx_video_stream_encoder* e, mx_vse_command* c) {
  const bool small_cmd =
      c->cmd == kMxVseCreateSmall || c->cmd == kMxVseResetSmall || c->cmd == kMxVseCloseSmall;
  if (c->cmd != kMxVseSetFec && ((small_cmd && !e->small) || (!small_cmd && !e->big)))
    return -1;
  if (e->big && e->big->GetFailInitHwEncSwitchSw()) {
    c->hw = 0;
    MX_LOGE("[Forced switch software codec] m_uFailInitHwEncSwitchSw:%d",
            e->big->GetFailInitHwEncSwitchSw());
  } else if (e->encoder_impl == 2) {
    c->hw = 0;
    if (e->config)
      e->config->bUseHW = 0;
  } else if (e->encoder_impl == 1) {
    c->hw = 1;
    if (e->config)
      e->config->bUseHW = 1;
  }
  MX_LOGE("'%s' cmd:%u, hw:%d impl:%d seq:%u", vse_name_of(e), c->cmd, c->hw, e->encoder_impl,
          c->seq);
  const auto i32 = [](uint32_t v) { return static_cast<int32_t>(v); };
  switch (c->cmd) {
    case kMxVseCreateBig:
    case kMxVseResetBig: {
      const bool create = c->cmd == kMxVseCreateBig;
      if (create)
        MX_LOGI("'%s' create big video encoder", vse_name_of(e));
      else
        MX_LOGD("'%s' reset big video encoder", vse_name_of(e));
      if (c->fps)
        e->capstat_fps = std::min(i32(c->fps), 60);
      if (c->width && c->height)
        e->encode_width = c->width, e->encode_height = c->height;
      if (create) {
        e->big->SetOrigSize(c->width, c->height);
        const int32_t seed = (e->config ? e->config->saved_gop_index[gop_slot(e)] : -1) + 1;
        e->big->Init(i32(c->codec_type), i32(c->width), i32(c->height), i32(c->fps),
                     i32(c->bitrate), i32(c->gop), c->max_qp, c->min_qp, c->hw, c->rate_mode,
                     c->fec_out_band, c->enc_mode, 1, c->gop_type, seed);
      } else {
        e->big->SetEncParam(i32(c->codec_type), i32(c->width), i32(c->height), i32(c->fps),
                            i32(c->bitrate), i32(c->gop), c->max_qp, c->min_qp, c->hw, c->rate_mode,
                            c->fec_out_band, c->enc_mode, 1, c->gop_type, true);
        e->big->SetOrigSize(c->width, c->height);
      }
      e->big->SetQosGopType(c->gop_type);
      e->big->SetSrvEncDPBInfoFlg(c->dpb[0]);
      e->big->SetSrvEncAdpRefFrmMd(c->dpb[1]);
      e->big->SetSrvRefInterval(c->dpb[2]);
      e->big->SetSrvMandatoryRef(c->dpb[3]);
      e->big_codec = c->codec_type;
      if (create) {
        e->encoder_start_time = now_ms();
        e->big_ready = true;
      }
      break;
    }
    case kMxVseCreateSmall:
    case kMxVseResetSmall: {
      const bool create = c->cmd == kMxVseCreateSmall;
      uint32_t max_qp = c->max_qp, min_qp = c->min_qp;
      if (create) {
        MX_LOGI("'%s' create small video encoder", vse_name_of(e));
        e->small->SetOrigSize(c->width, c->height);
        e->small->Init(i32(c->codec_type), i32(c->width), i32(c->height), i32(c->fps),
                       i32(c->bitrate), i32(c->gop), max_qp, min_qp, c->hw, c->rate_mode,
                       c->fec_out_band, c->enc_mode, 0, c->gop_type, 0);
      } else {
        MX_LOGD("'%s' reset small video encoder", vse_name_of(e));
        // The small view keeps QP 37 unless the scheme (5) lets the record's QPs through.
        if (!e->config || e->config->nBrondelScene != 5)
          max_qp = min_qp = 37;
        e->small->SetEncParam(i32(c->codec_type), i32(c->width), i32(c->height), i32(c->fps),
                              i32(c->bitrate), i32(c->gop), max_qp, min_qp, c->hw, c->rate_mode,
                              c->fec_out_band, c->enc_mode, 0, c->gop_type, true);
        e->small->SetOrigSize(c->width, c->height);
      }
      e->small->SetQosGopType(c->gop_type);
      e->small_codec = c->codec_type;
      e->small_width = c->width, e->small_height = c->height;
      if (create) {
        if (!e->encoder_start_time)
          e->encoder_start_time = now_ms();
        e->small_ready = true;
      }
      break;
    }
    case kMxVseCloseBig:
      MX_LOGI("'%s' close big video encoder", vse_name_of(e));
      release_held(e);
      close_encoder(e, false);
      e->encoder_start_time = 0;
      e->big_ready = false;
      break;
    case kMxVseCloseSmall:
      MX_LOGI("'%s' close small video encoder", vse_name_of(e));
      close_encoder(e, true);
      e->small_ready = false;
      break;
    case kMxVseSetFec:
      MX_LOGD("'%s' set fec args", vse_name_of(e));
      if (e->config) {
        for (int i = 0; i < 3; ++i) {
          if (c->mtu[i])
            e->config->Mtu[i] = c->mtu[i];
          if (c->fec_percent[i])
            e->config->FecPercent[i] = c->fec_percent[i];
          if (c->fec_min_pkg[i])
            e->config->FecMinPkg[i] = c->fec_min_pkg[i];
          if (c->min_pkg_size[i])
            e->config->MinPkgSize[i] = c->min_pkg_size[i];
        }
      }
      for (mx_video_encoder* enc : {e->big, e->small}) {
        if (!enc)
          continue;
        enc->SetGop(i32(c->gop));
        enc->MarkFecArgsChanged();
        enc->UpdateEncBitrate();
      }
      break;
    default:
      return -1;
  }
  return 0;
}

int32_t mx_video_stream_encoder_apply(mx_video_stream_encoder* e,
                                      const uint32_t* in,
                                      const char* source,
                                      uint32_t major_seq,
                                      uint32_t minor_seq) {
  uint32_t r[kMxQosSlots];
  std::memcpy(r, in, sizeof r);
  const char* n = vse_name_of(e);
  MX_LOGI(
      "'%s' src=%s, seq=%u, stMajorVideo(codecType=%u, %ux%u, fps=%u, bt=%u, gopType=%u "
      "minQP=%u, maxQP=%u EncMod=%u IsMain=%d)FecType=%u, Mtu(I=%u, SP=%u, P=%u), "
      "FecPercent(I=%u, SP=%u, P=%u) FecMinPkg(I=%u, SP=%u, P=%u), MinPkgSize(I=%u, SP=%u, "
      "P=%u) Gop=%u, EncMode=%u, hwenc=%u BigFrameCut=%u FecMul=%u FecDelay=%u RSMandN=%u "
      "FecMulFrmMode=%u uiFecOutBand=%u dpb-param: %d %d %d %d",
      n, source, major_seq, r[0], r[1], r[2], r[3], r[4], r[6], r[8], r[9], r[5], e->data_type != 1,
      r[10], r[11], r[12], r[13], r[14], r[15], r[16], r[17], r[18], r[19], r[20], r[21], r[22],
      r[7], r[5], r[23], r[28], r[69], r[70], r[71], r[72], r[27], r[29], r[30], r[31], r[32]);
  if (e->data_type != 1)
    MX_LOGI(
        "'%s' src=%s, seq= %u, stMiniVideo(CodecType=%u, %ux%u, FPS=%u, Bitrate=%u, "
        "GopType=%u MinQP=%u, MaxQP=%u uiFecOutBand=%u), dpb-param: %d %d %d %d",
        n, source, minor_seq, r[33], r[34], r[35], r[36], r[37], r[39], r[41], r[42], r[60], r[62],
        r[63], r[64], r[65]);
  MX_LOGI("set video encoder params: in-br %u @ %llu qp @ %u @ %u @ %s @ %u", r[4],
          static_cast<unsigned long long>(now_ms()), r[8], r[9], source, r[3]);
  mx_video_config* cfg = e->config;
  mx_video_sysinfo* sys = mx_video_sysinfo_get();
  if (r[0] != 0) {
    if (r[28] && cfg)
      cfg->BigFrameCut = 1;
    if (r[0] != 1 && cfg) {
      if (cfg->nConfigHWEnc == 0 || cfg->nConfigHWEnc == 1) {
        r[23] = static_cast<uint32_t>(cfg->nConfigHWEnc);
        cfg->bUseHW = static_cast<uint8_t>(cfg->nConfigHWEnc);
        sys->hw_avc_enc = cfg->nConfigHWEnc == 1;
        MX_LOGE("SetConfigVidParam nConfigHWEnc:%d,uiUseHWAccelerate=%d", cfg->nConfigHWEnc, r[23]);
      }
      preset("nConfigFps", cfg->nConfigFps, &r[3]);
      preset("nConfigBitrate", cfg->nConfigBitrate, &r[4]);
      preset("nConfigGoptype", cfg->nConfigGoptype, &r[6]);
      preset("nConfigWidth", cfg->nConfigWidth, &r[1]);
      preset("nConfigHeight", cfg->nConfigHeight, &r[2]);
      preset("nConfigCodecType", cfg->nConfigCodecType, &r[0]);
      if (cfg->nConfigDefaultQP != -1) {
        MX_LOGE("SetConfigVidParam nConfigDefaultQP:%d,defaultuiMaxQP=%d,defaultuiMinQP",
                cfg->nConfigDefaultQP, r[9]);
        r[8] = r[9] = static_cast<uint32_t>(cfg->nConfigDefaultQP);
      }
      if (cfg->nEnEncModeTouping != -1 && cfg->nEnEncModeTouping != 0) {
        MX_LOGE("SetConfigVidParam nEnEncModeTouping:%d,uiEncMode=%d", cfg->nEnEncModeTouping,
                r[5]);
        r[5] = 7;
      }
    }
    if (cfg)
      cfg->bUseHW = r[23] == 1 && sys->hw_avc_enc;
    if (std::memcmp(r, e->qos, kMxQosPartSlots * sizeof(uint32_t)) == 0) {
      MX_LOGI("'%s' major video params not changed", n);
    } else {
      if (e->qos[0] != 1) {
        queue_part_command(e, r, 0, r[0] == 1 ? kMxVseCloseBig : kMxVseResetBig, major_seq);
      } else if (r[0] != 1 && (r[1] || r[2])) {
        queue_part_command(e, r, 0, kMxVseCreateBig, major_seq);
      }
      std::memcpy(e->qos, r, kMxQosPartSlots * sizeof(uint32_t));
    }
  }
  if (r[kMxQosMinor] != 0) {
    if (std::memcmp(r + kMxQosMinor, e->qos + kMxQosMinor, kMxQosPartSlots * sizeof(uint32_t)) !=
        0) {
      if (e->qos[kMxQosMinor] != 1)
        queue_part_command(e, r, kMxQosMinor,
                           r[kMxQosMinor] == 1 ? kMxVseCloseSmall : kMxVseResetSmall, minor_seq);
      else if (r[kMxQosMinor] != 1)
        queue_part_command(e, r, kMxQosMinor, kMxVseCreateSmall, minor_seq);
      std::memcpy(e->qos + kMxQosMinor, r + kMxQosMinor, kMxQosPartSlots * sizeof(uint32_t));
    } else {
      MX_LOGI("'%s' min video params not changed", n);
    }
  }
  auto* c = static_cast<mx_vse_command*>(calloc(1, sizeof(mx_vse_command)));
  if (c) {
    c->seq = major_seq;
    c->cmd = kMxVseSetFec;
    c->bitrate = r[4];
    c->gop = r[7];
    c->fec_type = r[10];
    for (int i = 0; i < 3; ++i) {
      c->mtu[i] = r[11 + i];
      c->fec_percent[i] = r[14 + i];
      c->fec_min_pkg[i] = r[17 + i];
      c->min_pkg_size[i] = r[20 + i];
    }
    const int32_t rc = mx_codec_scheduler_push(e->scheduler, c, command_run, free, 1, 2, false);
    if (rc != 0) {
      MX_LOGE("'%s' insert failed %d", n, rc);
      free(c);
    }
  }
  std::memcpy(e->qos + 66, r + 66, 9 * sizeof(uint32_t));
  return 0;
}

int32_t mx_video_stream_encoder_config(mx_video_stream_encoder* e, mx_variant_s* dict) {
  if (!e || !dict)
    return -3;
  if (mx_vdict_contains(dict, "lan-state") && e->config)
    e->config->lan_state = mx_vdict_get_bool(dict, "lan-state", false);
  const uint32_t major_seq = mx_vdict_get_uint32(dict, "major-seq", 0);
  const uint32_t minor_seq = mx_vdict_get_uint32(dict, "mini-seq", 0);
  char src[64];
  std::snprintf(src, sizeof src, "%s", "unknown");
  if (mx_variant_s* s = mx_vdict_peek(dict, "src"); s && s->type == MX_VT_STRING) {
    if (const char* text = mx_variant_get_str(s))
      std::snprintf(src, sizeof src, "%s", text);
  }
  if (mx_vdict_contains(dict, "qos")) {
    auto* q = static_cast<const uint32_t*>(mx_vdict_get_ptr(dict, "qos", nullptr));
    if (!q)
      return -3;
    MX_LOGI("qos_parm configuration [server]: %u @ %llu qp @ %u @ %u @ %s @ %u", q[4],
            static_cast<unsigned long long>(now_ms()), q[8], q[9], src, q[3]);
    uint32_t r[kMxQosSlots];
    std::memcpy(r, q, sizeof r);
    if (r[0] != 0)
      e->qos_received = true;
    if (r[kMxQosMinor] != 0 && e->qos[kMxQosMinor] != 1)
      r[kMxQosMinor + 4] = e->qos[kMxQosMinor + 4];
    mx_video_stream_encoder_apply(e, r, "server", major_seq, minor_seq);
  }
  mx_variant_s* d = dict;
  if (!mx_vdict_contains(dict, "qoe_ctrl") && e->qoe_dict && e->qoe_in_ctrl) {
    d = e->qoe_dict;
    const uint32_t bitrate = mx_vdict_get_uint32(dict, "bitrate", 0);
    if (bitrate)
      mx_vdict_set_uint32(d, "bitrate", bitrate);
  }
  if (mx_vdict_contains(d, "qoe_ctrl")) {
    if (d == dict) {
      if (e->qoe_dict)
        mx_variant_release(e->qoe_dict);
      e->qoe_dict = mx_variant_copy(nullptr, dict);
      d = e->qoe_dict ? e->qoe_dict : dict;
    }
    if (e->qos[0] != 0)
      e->qoe_in_ctrl = e->qos_received && mx_vdict_get_bool(d, "is_qoe_in_ctrl", false);
  }
  if (mx_vdict_contains(d, "bitrate")) {
    uint32_t r[kMxQosSlots];
    std::memcpy(r, e->qos, sizeof r);
    const uint32_t target = mx_vdict_get_uint32(d, "bitrate", 0) / 1000;
    // An off minor part has no bitrate to compare with.
    const bool minor_on = e->qos[kMxQosMinor] > 1;
    if (!(target == e->qos[4] && (!minor_on || target == e->qos[kMxQosMinor + 4]))) {
      r[4] = target;
      if (const uint32_t fps = mx_vdict_get_uint32(d, "br_fps", 0))
        r[3] = fps;
      if (const uint32_t qp = mx_vdict_get_uint32(d, "br_qp", 0))
        r[8] = r[9] = qp;
      mx_video_stream_encoder_apply(e, r, "bitrate-ctrl", major_seq, minor_seq);
    }
  }
  MX_LOGD("[QoS Set] %p %hhu", static_cast<void*>(e), static_cast<unsigned char>(e->qoe_in_ctrl));
  return 0;
}

namespace {

// Under the scheduler lock.
void fill_stat_locked(mx_video_stream_encoder* e, uint32_t* out) {
  uint32_t* s = e->stat;
  s[1] = 0;
  s[0] = static_cast<uint32_t>(mx_stat_window_count_rate(&e->input_window, 10));
  mx_video_writer_stat wb{}, ws{};
  if (e->big && e->big->m_bInit) {
    mx_video_encoder* b = e->big;
    wb = b->GetWriterStat();
    s[2] = static_cast<uint32_t>(b->Query(1));
    s[3] = static_cast<uint32_t>(b->Query(2));
    s[4] = e->big_codec;
    s[5] = wb.fps_x10;
    s[6] = wb.bitrate_kbps;
    s[7] = static_cast<uint32_t>(b->IsHwEnc());
    s[8] = static_cast<uint32_t>(b->GetLastHwError());
    s[9] = static_cast<uint32_t>(b->GetBitrateDeviation());
    b->GetSendBitrate(&s[10]);
    s[13] = static_cast<uint32_t>(b->GetEncErrOrNoAbility());
    s[17] = mx_vid_sample_data_value(mx_vid_sample_data_get(),
                                     mx_vid_sample_data_kind(sub_type_of(e, false)));
    if (b->m_pStats) {
      s[15] = b->m_pStats->gap_ms;
      s[16] = b->m_pStats->gap_count;
    }
    s[27] = static_cast<uint32_t>(b->Query(20));
    s[28] = static_cast<uint32_t>(b->Query(21));
    s[29] = static_cast<uint32_t>(b->Query(22));
    s[30] = static_cast<uint32_t>(b->Query(24));
    s[33] = static_cast<uint32_t>(b->Query(25));
    s[35] = static_cast<uint32_t>(b->Query(26));
    s[34] = b->GetEncErrorState();
    s[36] = static_cast<uint32_t>(b->Query(28));
    s[37] = static_cast<uint32_t>(b->Query(31));
    s[38] = static_cast<uint32_t>(b->Query(29));
    s[39] = static_cast<uint32_t>(b->Query(30));
    s[88] = static_cast<uint32_t>(b->Query(0));
  }
  if (e->small && e->small->m_bInit) {
    mx_video_encoder* m = e->small;
    ws = m->GetWriterStat();
    s[40] = e->small_width;
    s[41] = e->small_height;
    s[42] = e->small_codec;
    s[43] = ws.fps_x10;
    s[44] = ws.bitrate_kbps;
    s[45] = static_cast<uint32_t>(m->IsHwEnc());
    s[46] = static_cast<uint32_t>(m->GetLastHwError());
    m->GetSendBitrate(&s[48]);
    s[51] = static_cast<uint32_t>(m->GetEncErrOrNoAbility());
    s[65] = static_cast<uint32_t>(m->Query(20));
    s[68] = static_cast<uint32_t>(m->Query(24));
    s[73] = static_cast<uint32_t>(m->Query(26));
    s[72] = m->GetEncErrorState();
    s[74] = static_cast<uint32_t>(m->Query(28));
    s[75] = static_cast<uint32_t>(m->Query(31));
    s[76] = static_cast<uint32_t>(m->Query(29));
    s[77] = static_cast<uint32_t>(m->Query(30));
  }
  s[1] = static_cast<uint32_t>(wb.total_bytes + ws.total_bytes);
  const uint64_t t = now_ms();
  if (t - e->last_stat_log > 1000) {
    e->last_stat_log = t;
    MX_LOGD("'%s' capfps %d encSendbitrate:%d, sendpacket-br:%d, fps=%d, pPktSize=%d, pPktNum=%d",
            vse_name_of(e), s[0], s[10], wb.bitrate_kbps, wb.fps_x10, wb.mean_package,
            wb.packages_per_sec);
  }
  if (e->big)
    e->big->FillStat();
  if (e->small)
    e->small->FillStat();
  std::memcpy(out, s, sizeof e->stat);
}

}  // namespace

int32_t mx_video_stream_encoder_fill_stat(mx_video_stream_encoder* e, uint32_t* out) {
  if (!e || !out)
    return -3;
  const int32_t rc = mx_codec_scheduler_lock(e->scheduler);
  if (rc != 0)
    return rc;
  fill_stat_locked(e, out);
  mx_codec_scheduler_unlock(e->scheduler);
  return 0;
}

int32_t mx_video_stream_encoder_fill_status(mx_video_stream_encoder* e,
                                            uint32_t* big,
                                            uint32_t* small) {
  if (!e || !big)
    return -3;
  // One hold of the lock for the statistics and the queries read after them.
  const int32_t rc = mx_codec_scheduler_lock(e->scheduler);
  if (rc != 0)
    return rc;
  uint32_t s[kMxStreamStatSlots];
  fill_stat_locked(e, s);
  if (s[2] == 0 || s[3] == 0) {
    s[2] = e->qos[1], s[3] = e->qos[2], s[6] = e->qos[4], s[5] = e->qos[3] * 10;
    s[4] = e->qos[0];
  }
  std::fill(big, big + kMxSendStatusSlots, 0u);
  big[0] = e->data_type == 1 ? 2 : 0;
  big[4] = static_cast<uint32_t>(mx_stat_window_count_rate(&e->reissue_window, 1));
  MX_LOGD("reissue_fps %u", big[4]);
  big[18] = e->qos[0];
  if (e->qos[0] >= 2) {
    big[1] = s[2], big[2] = s[3];
    big[5] = s[5], big[6] = s[10], big[7] = s[6], big[8] = s[7];
    big[19] = s[10];
    big[48] = e->full_range;
    big[9] = s[83], big[10] = s[81], big[11] = s[82], big[12] = s[86];
    big[20] = s[15], big[22] = s[13], big[30] = s[16];
    big[33] = s[18], big[34] = s[19];
    big[35] = s[27], big[36] = s[28], big[39] = s[29];
    big[41] = s[30], big[42] = s[31], big[43] = s[32], big[44] = s[33];
    big[45] = s[34], big[46] = s[35];
    if (e->big)
      big[47] = static_cast<uint32_t>(e->big->Query(27));
    big[49] = s[36], big[50] = s[37], big[51] = s[38], big[52] = s[39];
    if (e->config)
      big[37] = e->config->SrvQPFlg, big[38] = e->config->SrvFpsFlg;
  }
  if (small) {
    std::fill(small, small + kMxSendStatusSlots, 0u);
    small[0] = 1;
    small[18] = e->qos[kMxQosMinor];
    if (e->qos[kMxQosMinor] >= 2) {
      const bool have = e->small && e->small->m_bInit;
      small[1] = have ? static_cast<uint32_t>(e->small->Query(1)) : s[40];
      small[2] = have ? static_cast<uint32_t>(e->small->Query(2)) : s[41];
      small[5] = s[43], small[6] = s[48], small[7] = s[44], small[8] = s[45];
      small[19] = s[48], small[22] = s[51], small[35] = s[65];
      small[41] = s[68], small[42] = s[69], small[43] = s[70], small[44] = s[71];
      small[45] = s[72], small[46] = s[73];
      if (e->small)
        small[47] = static_cast<uint32_t>(e->small->Query(27));
      small[49] = s[74], small[50] = s[75], small[51] = s[76], small[52] = s[77];
      small[48] = e->full_range;
    }
  }
  mx_codec_scheduler_unlock(e->scheduler);
  return 0;
}
