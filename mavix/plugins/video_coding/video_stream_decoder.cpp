#include "plugins/video_coding/video_stream_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/mx_log.h"
#include "base/mx_property.h"
#include "base/mx_signal.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "mavix/src/mavix_types.h"
#include "media/mx_media_frame.h"
#include "media/mx_video_format.h"
#include "plugins/codec/mx_media_codec.h"
#include "plugins/video_coding/h264_probe.h"
#include "plugins/video_coding/mx_codec_scheduler.h"
#include "plugins/video_coding/mx_video_frame_pkg.h"
#include "plugins/video_coding/video_coding_cells.h"
#include "plugins/video_coding/video_config.h"
#include "plugins/video_coding/video_dumper.h"

namespace {

constexpr int32_t kFresh = 5001;  // ms: a reference older than this is gone

uint64_t vsd_now() {
  return static_cast<uint64_t>(mx_time_tick_ms());
}

mx_video_stream_decoder* vsd_of(void* context) {
  auto* cell = static_cast<mx_cell*>(context);
  return cell ? static_cast<mx_video_stream_decoder*>(cell->priv) : nullptr;
}

bool fresh(uint32_t t, uint32_t ref) {
  return static_cast<int32_t>(t - ref) < kFresh;
}

void set_stat_property(mx_video_stream_decoder* d, const char* name, mx_variant_s* v) {
  if (d->stat1 && v)
    mx_cell_property_set(d->stat1, name, v);
  mx_variant_release(v);
}

void put_le(uint32_t* rec, int offset, uint32_t v) {
  rec[offset / 4] = v;
}

void emit_fast_ctrl(mx_video_stream_decoder* d, const uint32_t* rec, uint32_t videosrc) {
  mx_variant_s* dict = mx_variant_new_dict();
  if (!dict)
    return;
  mx_vdict_set_int32(dict, "index", static_cast<int32_t>(d->index));
  mx_vdict_set_uint32(dict, "videosrc", videosrc);
  mx_vdict_set_buf(dict, "fastctrl", rec, kMxFastCtrlBytes);
  mx_cell_signal_emit(d->cell, "s_fast_ctrl", dict);
  mx_variant_release(dict);
}

// The history entry written before the newest one.
void add_gap(mx_video_stream_decoder* d, int32_t key, int32_t n) {
  for (int32_t k = key - n; k < key; ++k) {
    const int32_t kk = k < 0 ? k + 255 * 256 : k;
    mx_vsd_ref r{kk < 256 ? 255 : kk / 256, kk % 256, 0};
    d->missing.push_front(r);
    while (d->missing.size() > 8)
      d->missing.pop_back();
  }
}

void missing_push(mx_video_stream_decoder* d, mx_vsd_ref r) {
  d->missing.push_front(r);
  while (d->missing.size() > 8)
    d->missing.pop_back();
}

void info_recycle(mx_video_stream_decoder* d, mx_vsd_info* r) {
  r->state = kInfoFree;
  r->next = d->free_info;
  d->free_info = r;
}

}  // namespace

void mx_vsd_cache_insert(mx_video_stream_decoder* d, FrameForDec* f) {
  auto it = d->cache.begin();
  while (it != d->cache.end() && (*it)->sort_key < f->sort_key)
    ++it;
  d->cache.insert(it, f);
}

namespace {

void cache_clear(mx_video_stream_decoder* d) {
  for (FrameForDec* f : d->cache)
    mx_video_frame_record_unref(f);
  d->cache.clear();
}

mx_vsd_input input_of(mx_video_stream_decoder* d, FrameForDec* f, bool recycled) {
  mx_vsd_input x{};
  x.packet = f->packet;
  x.timestamp = f->timestamp;
  x.arrival_time = f->arrival_time;
  x.angle = f->angle;
  x.codec_type = f->codec_type;
  x.gidx = f->gidx;
  x.frame_type = f->frame_type;
  x.fidx = f->fidx;
  x.ref_index = f->ref_index;
  x.quality = f->quality;
  x.recycled = recycled;
  x.crop_x = f->crop_x;
  x.crop_y = f->crop_y;
  x.skip_num = f->nTpSkipfrmNum;
  x.sub_type = f->sub_type;
  x.decoder_arrival = f->decoder_arrival_time;
  const bool hevc = f->codec_type == 6 || f->codec_type == 7;
  x.use_hw = d->config && d->config->bHwDec && !hevc ? !(f->decode_flags & 1) : false;
  return x;
}

void schedule_cached(mx_video_stream_decoder* d, FrameForDec* f);

}  // namespace

// After frame `done` decoded: expired cached frames go, and the first one left is tried.
void mx_vsd_try_cache(mx_video_stream_decoder* d, uint32_t done_key, uint32_t done_ts) {
  if (d->cache.empty())
    return;
  MX_LOGI("'%s' decode success [%d, %d], try decode cached %d", d->name, done_key >> 8,
          done_key & 0xFF, static_cast<int32_t>(d->cache.size()));
  while (!d->cache.empty()) {
    FrameForDec* f = d->cache.front();
    if (f->sort_key > done_key && f->timestamp >= done_ts)
      break;
    MX_LOGI("'%s' remove expired pkt [%d, %d] key %u", d->name, f->gidx, f->fidx, f->sort_key);
    d->cache.pop_front();
    mx_video_frame_record_unref(f);
  }
  if (!d->cache.empty())
    schedule_cached(d, d->cache.front());
}

namespace {

void cached_run(void* owner, void* data) {
  auto* d = static_cast<mx_video_stream_decoder*>(owner);
  auto* f = static_cast<FrameForDec*>(data);
  auto it = std::find(d->cache.begin(), d->cache.end(), f);
  if (it == d->cache.end())
    return;  // emptied meanwhile
  mx_vsd_input x = input_of(d, f, true);
  MX_LOGD(
      "'%s' DecodeRecycleFrame gopindex:%d frameidx:%d codectype:%d frametype:%d refidx:%d "
      "size:%d,bUseHW:%d",
      d->name, x.gidx, x.fidx, x.codec_type, x.frame_type, x.ref_index,
      x.packet ? static_cast<int32_t>(x.packet->used) : 0, x.use_hw);
  int32_t rc = mx_vsd_start_decode(d, &x);
  if (rc == kMxVsdRetrySoftware)
    rc = mx_vsd_start_decode(d, &x);
  it = std::find(d->cache.begin(), d->cache.end(), f);
  if (it == d->cache.end())
    return;
  if (rc != 0) {
    auto next = std::next(it);
    if (next != d->cache.end())
      schedule_cached(d, *next);
    else
      MX_LOGI("'%s' no delayed packet available", d->name);
    return;
  }
  d->cache.erase(it);
  MX_LOGI("'%s' decode sucess remove [%d, %d] key %u remaining:%zd", d->name, f->gidx, f->fidx,
          f->sort_key, d->cache.size());
  mx_vsd_try_cache(d, f->sort_key, f->timestamp);
  mx_video_frame_record_unref(f);
}

void frame_release(void* data) {
  mx_video_frame_record_unref(static_cast<FrameForDec*>(data));
}

void schedule_cached(mx_video_stream_decoder* d, FrameForDec* f) {
  MX_LOGI("'%s' try decode next[%d, %d] remaining:%zd", d->name, f->gidx, f->fidx, d->cache.size());
  mx_video_frame_record_ref(f);
  int32_t rc =
      mx_codec_scheduler_push_front(d->scheduler, f, cached_run, frame_release, 1, 3, false);
  if (rc != 0) {
    MX_LOGI("'%s' insert [%d, %d] failed %d remaining:%zd", d->name, f->gidx, f->fidx, rc,
            d->cache.size());
    mx_video_frame_record_unref(f);
  }
}

void decode_done_run(void* owner, void* data);

// A decode-done task that never ran (the scheduler stopped) drops what its record holds; one
// that ran already put the record back on the free list. Records are freed with the cell.
void info_release(void* data) {
  auto* r = static_cast<mx_vsd_info*>(data);
  if (r->state != kInfoPicture)
    return;
  if (r->picture)
    mx_media_frame_unref(r->picture);
  if (r->codec)
    mx_media_codec_unref(r->codec);
  r->picture = nullptr;
  r->codec = nullptr;
  info_recycle(r->owner, r);
}

// The codec's decode-done hook: the picture comes back to the scheduler.
void on_picture(mx_media_codec* codec, mx_media_frame* frame, void* attach) {
  auto* d = static_cast<mx_video_stream_decoder*>(codec ? codec->user : nullptr);
  auto* r = static_cast<mx_vsd_info*>(attach);
  if (!d || !r || !frame)
    return;
  r->codec = mx_media_codec_ref(codec);
  r->picture = mx_media_frame_ref(frame);
  r->state = kInfoPicture;
  if (mx_codec_scheduler_push(d->scheduler, r, decode_done_run, info_release, 0, 0, false) != 0) {
    mx_media_frame_unref(r->picture);
    mx_media_codec_unref(r->codec);
    r->picture = nullptr;
    r->codec = nullptr;
    r->state = kInfoInCodec;
  }
}

void create_decoder(mx_video_stream_decoder* d, uint32_t c, bool hw, uint8_t sub_type) {
  d->queued = 0;
  const uint32_t fourcc = (c == 6 || c == 7)   ? kMxFourccHevc
                          : (c >= 3 && c <= 5) ? kMxFourccH264
                                               : kMxFourccNone;
  mx_media_codec_desc* list = mx_media_codec_find_decoders(fourcc);
  if (!list) {
    MX_LOGE("'%s' can not create decoder! nCodecType = %d  bUseHW = %d", d->name, c, hw);
    if (hw)
      d->m_bSwitchSwDec = true;
    return;
  }
  const mx_media_codec_desc* chosen = list;
  for (const mx_media_codec_desc* p = list; p; p = p->next) {
    if (mx_media_codec_has_caps(p, MX_CODEC_CAP_HARDWARE) == hw &&
        !mx_media_codec_has_caps2(p, MX_CODEC_CAP2_NOT_PREFERRED)) {
      chosen = p;
      break;
    }
  }
  d->m_bHwDec = hw;
  d->pic_width = 320;
  d->pic_height = 240;
  mx_media_codec* codec = mx_media_codec_new(nullptr);
  if (!codec) {
    mx_media_codec_list_free(list);
    return;
  }
  const bool chosen_hw = mx_media_codec_has_caps(chosen, MX_CODEC_CAP_HARDWARE);
  codec->threads = (!chosen_hw && c == 6) ? 4 : 1;
  const char* chosen_name = chosen->name;  // the registry's text, past the list
  MX_LOGI("'%s' alloc codec %s", d->name, chosen_name);
  d->initialised = mx_media_codec_open(codec, chosen, nullptr, 0) == 0;
  mx_media_codec_list_free(list);
  if (!d->initialised) {
    mx_media_codec_unref(codec);
    // A hardware decoder that does not open (no device, or none that decodes this stream) is
    // given up for good: the frame is retried in software. A software decoder that does not
    // open is tried again by the next frame.
    if (chosen_hw) {
      d->m_bSwitchSwDec = true;
      MX_LOGE("'%s' hw decoder %s open failed, m_bSwitchSwDec set true", d->name, chosen_name);
    }
    return;
  }
  codec->frame_cb = on_picture;
  codec->user = d;
  d->codec = codec;
  // Reset.
  d->codec_type = c;
  d->decoded = d->skipped = 0;
  d->hw_error = d->error_seen = false;
  mx_stat_window_roll(&d->latency);
  mx_stat_window_roll(&d->intervals);
  mx_stat_window_roll(&d->hw_intervals);
  d->history_pos = d->history_count = 0;
  d->request_pending = 0;
  d->i_decoded = false;
  d->reason = 0;
  d->consecutive_lost = 0;
  d->last_gidx = d->last_fidx = d->last_i = d->last_gf = d->last_sp = 0;
  d->last_sp_ts = 0;
  d->ref_gidx = d->ref_fidx = 0;
  d->m_nDecIFrameCnt = 0;
  d->last_i_request = 0;
  // Dumps.
  const char* stream = sub_type == 2   ? "big"
                       : sub_type == 3 ? "small"
                       : sub_type == 7 ? "sub"
                                       : "unknown";
  if (d->record_yuv || d->dump_yuv_conf) {
    if (!d->dump_yuv_conf)
      d->yuv_dumper =
          mx_video_dumper_open_with(kMxDumpFrameIn, nullptr, nullptr, d->tinyid, stream);
    else if (mx_vdict_get_bool(d->dump_yuv_conf, "enable", false))
      d->yuv_dumper =
          mx_video_dumper_open_with(kMxDumpFrameOut, d->dump_yuv_conf, ".yuv", d->tinyid, stream);
    else
      MX_LOGW("'%s' yuv dump disabled", d->name);
  }
  if (d->record_stream || d->dump_stream_conf) {
    const char* codec_suffix = (c == 6 || c == 7) ? ".h265" : ".h264";
    if (!d->dump_stream_conf)
      d->stream_dumper =
          mx_video_dumper_open_with(kMxDumpStreamIn, nullptr, nullptr, d->tinyid, codec_suffix);
    else if (mx_vdict_get_bool(d->dump_stream_conf, "enable", false))
      d->stream_dumper = mx_video_dumper_open_with(kMxDumpStreamIn, d->dump_stream_conf,
                                                   codec_suffix, d->tinyid, stream);
    else
      MX_LOGW("'%s' stream dump disabled", d->name);
  }
  MX_LOGE("'%s' Init.Sucess:%d m_nIndex:%d CodecType:%d HwDec:%d m_ConfigHwInit:%d threads:%d",
          d->name, d->initialised, d->index, c, d->m_bHwDec, d->config ? d->config->bHwDec : 0,
          codec->threads);
}

bool decoder_is_hw(const mx_video_stream_decoder* d) {
  return d->codec && d->codec->desc && mx_media_codec_has_caps(d->codec->desc, 1);
}

void hw_error_typing(mx_video_stream_decoder* d, const mx_vsd_input* x) {
  if (!decoder_is_hw(d))
    return;
  if (x->codec_type >= 3 && x->codec_type <= 5)
    d->error_type = 2;
  else if (x->codec_type == 6)
    d->error_type = 1;
  MX_LOGE("SetDecHwEerrorType fidx %d,codec %d, errortype %d", x->fidx, x->codec_type,
          d->error_type);
  mx_variant_s* v = mx_variant_new_dict();
  mx_vdict_set_uint32(v, "dec-errcodetype", d->error_type);
  set_stat_property(d, "update_codec_error", v);
}

void sw_error_typing(mx_video_stream_decoder* d, const mx_vsd_input* x) {
  if (decoder_is_hw(d) || d->queued.load() < 50)
    return;
  if (x->codec_type >= 3 && x->codec_type <= 5)
    d->error_type = 6;
  else if (x->codec_type == 6)
    d->error_type = 5;
  MX_LOGD("SetDecSwEerrorType, id '%s', codec %d, errortype %d", d->name, x->codec_type,
          d->error_type);
  mx_variant_s* v = mx_variant_new_dict();
  mx_vdict_set_uint32(v, "dec-errcodetype", d->error_type);
  set_stat_property(d, "update_codec_error", v);
}

// The coded size from the frame's sequence parameter set; false without one.
bool sps_size(const mx_vsd_input* x, int32_t* w, int32_t* h) {
  if (!x->packet || !x->packet->used)
    return false;
  mx_h264_nal_view view{};
  mx_h264_find_nal(&view, x->packet->data, x->packet->used, 7);
  if (!mx_h264_nal_view_pos(&view))
    return false;
  *w = *h = 0;
  mx_h264_sps_picture_size(&view, w, h);
  return *w > 0 && *h > 0;
}

void decode_done_run(void* owner, void* data) {
  auto* d = static_cast<mx_video_stream_decoder*>(owner);
  auto* r = static_cast<mx_vsd_info*>(data);
  mx_media_frame* pic = r->picture;
  mx_media_codec* codec = r->codec;
  r->picture = nullptr;
  r->codec = nullptr;
  ++d->received_frames;
  if (d->in_flight)
    --d->in_flight;
  const mx_vsd_info rec = *r;
  info_recycle(d, r);
  if (!pic) {
    if (codec)
      mx_media_codec_unref(codec);
    return;
  }
  mx_video_format& vf = pic->format.video;
  vf.rotation = static_cast<int32_t>(rec.angle);
  pic->capture_time = rec.timestamp;
  int32_t w = vf.width - vf.crop_left - vf.crop_right;
  int32_t h = vf.height - vf.crop_top - vf.crop_bottom;
  const uint64_t now = vsd_now();
  if (w >= 1 && w <= 4096 && h >= 1 && h <= 2160) {
    mx_stat_window_add(&d->latency, now - rec.submit_time);
    if (d->last_picture_time) {
      mx_stat_window_add(&d->intervals, now - d->last_picture_time);
      if (d->m_bHwDec)
        mx_stat_window_add(&d->hw_intervals, now - d->last_picture_time);
    }
    d->last_picture_time = now;
    set_stat_property(d, "recv-size-after-decode", mx_variant_new_uint32(rec.size));
    mx_variant_s* u = mx_variant_new_dict();
    if (u) {
      mx_vdict_set_int32(u, "width", w);
      mx_vdict_set_int32(u, "height", h);
      mx_vdict_set_int32(u, "src-type", rec.sub_type);
      mx_vdict_set_int32(u, "frame-type", static_cast<int32_t>(rec.frame_type));
      mx_vdict_set_uint32(u, "frame-len", rec.size);
      mx_vdict_set_int32(u, "codec-type", static_cast<int32_t>(d->codec_type));
      mx_vdict_set_int32(u, "mvx", 0);
      mx_vdict_set_int32(u, "mvy", 0);
      mx_vdict_set_int32(u, "mv-mbs", 0);
      mx_vdict_set_float(u, "avg-qp", codec ? codec->avg_qp : 0.f);
      mx_vdict_set_int32(u, "quality-param", static_cast<int32_t>(rec.quality));
      mx_vdict_set_int32(u, "hwstatus",
                         codec && codec->desc ? mx_media_codec_has_caps(codec->desc, 1) : 0);
      mx_vdict_set_bool(u, "hwdec-err", d->hw_error);
      mx_vdict_set_uint32(u, "dec-errcodetype", d->error_type);
      mx_vdict_set_uint32(u, "skip-frame-num", rec.skip_num);
      mx_vdict_set_uint32(u, "dec-threads", codec ? codec->threads : 1);
    }
    set_stat_property(d, "update", u);
    mx_variant_s* blank = mx_variant_new_dict();
    const int32_t cx = rec.crop_x, cy = rec.crop_y;
    mx_vdict_set_int32(blank, "cx", 2 * cx);
    mx_vdict_set_int32(blank, "cy", 2 * cy);
    set_stat_property(d, "update-frame-blank", blank);
    if (cx || cy) {
      const int32_t ex = (cx + 1) & ~1, ey = (cy + 1) & ~1;
      if (w > 2 * ex && h > 2 * ey) {
        vf.crop_left += ex;
        vf.crop_right += ex;
        vf.crop_top += ey;
        vf.crop_bottom += ey;
        w -= 2 * cx;
        h -= 2 * cy;
      }
    }
    if (d->yuv_dumper)
      mx_video_dumper_write_frame(d->yuv_dumper, 0, pic);
    d->pic_width = static_cast<uint32_t>(w);
    d->pic_height = static_cast<uint32_t>(h);
    if (rec.frame_type == 0)
      ++d->m_nDecIFrameCnt;
    mx_stat_window_add_value(&d->cap2dec, now - rec.timestamp);
    if (mx_stat_period_due(&d->cap2dec, static_cast<int64_t>(rec.timestamp))) {
      MX_LOGE("'%s' check delay cap2dec done ts %u now %u, diff:%u, max:%u", d->name, rec.timestamp,
              static_cast<uint32_t>(now), static_cast<uint32_t>(mx_stat_window_avg(&d->cap2dec, 1)),
              static_cast<uint32_t>(now - rec.timestamp));
      mx_stat_window_roll(&d->cap2dec);
    }
    d->full_range = mx_video_format_is_full_range(vf.format);
    mx_variant_s* attached = mx_variant_new_dict();
    if (attached) {
      mx_vdict_set_uint32(attached, "skip_frame_num", rec.skip_num);
      mx_vdict_set_uint32(attached, "index", d->index);
      mx_vdict_set_uint32(attached, "subtype", rec.sub_type);
      if (pic->user_data && pic->user_data_release)
        pic->user_data_release(pic->user_data);
      pic->user_data = attached;
      pic->user_data_release = mx_variant_release_fn;
    }
    if (w > 0 && h > 0 && d->cell && d->cell->s_out)
      mx_signal_emit(d->cell->s_out, pic);
    if (d->decoded < 5 || d->decoded % 300 == 0)
      MX_LOGI("'%s' DECDONE [%ux%u] didx:%d gidx:%d fidx:%d ftype:%d cnt:%d skpcnt:%d", d->name, w,
              h, d->index, rec.gidx, rec.fidx, rec.frame_type, d->decoded, d->skipped);
  }
  mx_media_frame_unref(pic);
  if (codec)
    mx_media_codec_unref(codec);
}

void decode_task_run(void* owner, void* data) {
  mx_vsd_decode_task(static_cast<mx_video_stream_decoder*>(owner), static_cast<FrameForDec*>(data));
}

bool remove_until_i(const mx_codec_task* task, bool* stop, void* context) {
  if (task->kind != 1)
    return false;
  auto* d = static_cast<mx_video_stream_decoder*>(context);
  auto* f = static_cast<const FrameForDec*>(task->data);
  const uint64_t delay = vsd_now() - f->decoder_arrival_time;
  if (f->frame_type == 0) {
    MX_LOGI("'%s' stop at I frame gidx %d fidx %d ftype:%d delay %llu", d->name, f->gidx, f->fidx,
            f->frame_type, static_cast<unsigned long long>(delay));
    *stop = true;
    return false;
  }
  MX_LOGI("'%s' remove pkt gidx %d fidx %d ftype:%d delay %llu", d->name, f->gidx, f->fidx,
          f->frame_type, static_cast<unsigned long long>(delay));
  return true;
}

}  // namespace

uint32_t mx_vsd_videosrc(uint8_t sub_type) {
  return sub_type == 7 ? 3 : sub_type == 3 ? 2 : 1;
}

int32_t mx_video_stream_decoder_input(mx_video_stream_decoder* d, FrameForDec* frame) {
  if (!d || !frame)
    return 0;
  frame->decoder_arrival_time = vsd_now();
  int32_t rc = mx_codec_scheduler_lock(d->scheduler);
  if (rc != 0)
    return rc;
  const int32_t count = mx_codec_scheduler_kind_count(d->scheduler, 1, true);
  d->queued = count;
  if (count > 50) {
    int32_t removed;
    if (count <= 100)
      removed = mx_codec_scheduler_remove_if(d->scheduler, remove_until_i, 1, true, true, d);
    else
      removed = mx_codec_scheduler_remove_kind(d->scheduler, 1, 1, true);
    MX_LOGW("'%s' remove all packet %u:%d", d->name, count, removed);
  }
  mx_video_frame_record_ref(frame);
  rc = mx_codec_scheduler_push(d->scheduler, frame, decode_task_run, frame_release, 1, 1, true);
  if (rc != 0) {
    MX_LOGD("'%s' insert %p failed %d", d->name, static_cast<void*>(frame), rc);
    mx_video_frame_record_unref(frame);
  }
  mx_codec_scheduler_unlock(d->scheduler);
  return 0;
}

void mx_vsd_decode_task(mx_video_stream_decoder* d, FrameForDec* f) {
  const uint64_t now = vsd_now();
  if (now - f->arrival_time > 1000)
    MX_LOGE("'%s' expried video packet %llu delay %llu gidx:%u fidx:%u", d->name,
            static_cast<unsigned long long>(f->arrival_time),
            static_cast<unsigned long long>(now - f->arrival_time), f->gidx, f->fidx);
  if (d->abandon && f->frame_type == 2) {
    ++d->abandon_count;
    MX_LOGI("'%s' decidx %d drop P_withSP frame, cnt %d, gidx %d fidx %d refidx %d", d->name,
            d->index, d->abandon_count, f->gidx, f->fidx, f->ref_index);
    return;
  }
  mx_vsd_broken_step(d, f);
  mx_vsd_input x = input_of(d, f, false);
  if (!d->m_bSwitchSwDec) {
    if (d->decoder_impl == 2)
      x.use_hw = false;
    else if (d->decoder_impl == 1)
      x.use_hw = true;
  }
  MX_LOGD("'%s' gopindex:%d frameidx:%d codectype:%d frametype:%d refidx:%d size:%d,bUseHW:%d",
          d->name, x.gidx, x.fidx, x.codec_type, x.frame_type, x.ref_index,
          x.packet ? static_cast<int32_t>(x.packet->used) : 0, x.use_hw);
  int32_t rc = mx_vsd_start_decode(d, &x);
  if (rc == kMxVsdRetrySoftware)
    rc = mx_vsd_start_decode(d, &x);
  if (d->scene_mode != 4) {
    if (rc == kMxVsdNotDecodable) {
      f->sort_key = f->gidx * 256 + f->fidx;
      mx_video_frame_record_ref(f);
      mx_vsd_cache_insert(d, f);
      MX_LOGI("'%s' try add delayed packet [%d, %d] key %u ret %d total %u", d->name, f->gidx,
              f->fidx, f->sort_key, 0, static_cast<uint32_t>(d->cache.size()));
    } else if (f->codec_type == d->codec_type) {
      if (rc == 0)
        mx_vsd_try_cache(d, f->gidx * 256 + f->fidx, f->timestamp);
    } else {
      cache_clear(d);
      d->codec_type = f->codec_type;
    }
  }
  mx_vsd_pending_step(d, mx_vsd_videosrc(f->sub_type));
}

int32_t mx_vsd_start_decode(mx_video_stream_decoder* d, mx_vsd_input* x) {
  if (d->stopped)
    return -4;
  if (d->decoded == 0) {
    d->m_nFirstFrameDecTickCount = vsd_now();
    MX_LOGE("'%s' m_nFirstFrameDecTickCount:0x%x", d->name,
            static_cast<uint32_t>(d->m_nFirstFrameDecTickCount));
  }
  bool create = false;
  if (d->codec) {
    if (d->background.load()) {
      MX_LOGI("'%s' enter background! uninit decoder", d->name);
      mx_vsd_release_decoder(d);
    } else if (x->codec_type != d->codec_type) {
      MX_LOGI("'%s' codec type changed![%d to %d]", d->name, d->codec_type, x->codec_type);
      mx_vsd_release_decoder(d);
      create = true;
    } else if (d->m_bSwitchSwDec) {
      if (d->m_bHwDec) {
        x->use_hw = false;
        MX_LOGI("'%s' hw error! m_bSwitchSwDec is true switch to sw!", d->name);
        mx_vsd_release_decoder(d);
        create = true;
      }
    } else {
      bool recreate = false;
      if (d->m_bHwDec != x->use_hw) {
        MX_LOGI("'%s' m_bHwDec[%d] != decFrame->bUseHW[%d]", d->name, d->m_bHwDec, x->use_hw);
        recreate = true;
      }
      bool keep = false;
      if (d->m_bHwDec && x->frame_type == 0) {
        int32_t w = 0, h = 0;
        if (!sps_size(x, &w, &h)) {
          keep = true;
        } else if (w > 1920 || h > 1200) {
          MX_LOGI("'%s' decoder w:%d,h:%d,strw:%d,strh:%d", d->name, 1920, 1200, w, h);
          d->m_bSwitchSwDec = true;
          MX_LOGI("'%s' m_bSwitchSwDec set true, maxW %d maxH %d stmW %d stmH %d", d->name, 1920,
                  1200, w, h);
          x->use_hw = false;
          MX_LOGI("'%s' hw error! m_bSwitchSwDec is true switch to sw!", d->name);
          recreate = true;
        }
      }
      if (recreate && !keep) {
        mx_vsd_release_decoder(d);
        create = true;
      }
    }
  } else if (!d->background.load()) {
    create = true;
  }
  if (create) {
    if (d->m_bSwitchSwDec)
      x->use_hw = false;
    MX_LOGE(
        "'%s' NeedInitCodec, m_idx %d, type %d, useHW %d, gidx %d, fidx %d, ft %d, "
        "m_bSwitchSwDec %d, nBrondelScene %d",
        d->name, d->index, x->codec_type, x->use_hw, x->gidx, x->fidx, x->frame_type,
        d->m_bSwitchSwDec, d->config ? d->config->nBrondelScene : -1);
    create_decoder(d, x->codec_type, x->use_hw, x->sub_type);
    if (!d->initialised) {
      MX_LOGE("'%s' init decoder failed", d->name);
      return d->m_bSwitchSwDec ? kMxVsdRetrySoftware : kMxVsdNoDecoder;
    }
  }
  const uint32_t size = x->packet ? x->packet->used : 0;
  if (!x->recycled) {
    set_stat_property(d, "recv-size-before-decode", mx_variant_new_uint32(size));
    ++d->reached;
  }
  if (!mx_vsd_decodable(d, x)) {
    if (!x->recycled) {
      mx_vsd_request_rule(d, x);
      ++d->skipped;
    }
    return kMxVsdNotDecodable;
  }
  d->request_pending = 0;
  mx_vsd_info* r = d->free_info;
  if (r) {
    d->free_info = r->next;
  } else {
    r = static_cast<mx_vsd_info*>(calloc(1, sizeof(mx_vsd_info)));
    if (!r)
      return MX_ENOMEM;
    try {
      d->allocated.push_back(r);
    } catch (const std::bad_alloc&) {
      free(r);
      return MX_ENOMEM;
    }
  }
  *r = mx_vsd_info{};
  r->owner = d;
  r->state = kInfoInCodec;
  r->size = size;
  r->angle = x->angle;
  r->frame_type = x->frame_type;
  r->gidx = x->gidx;
  r->fidx = x->fidx;
  r->count_at_submit = d->decoded;
  r->timestamp = x->timestamp;
  r->arrival_time = x->arrival_time;
  r->quality = x->quality;
  r->crop_x = x->crop_x;
  r->crop_y = x->crop_y;
  r->submit_time = vsd_now();
  r->skip_num = x->skip_num;
  r->sub_type = x->sub_type;
  ++d->in_flight;
  ++d->sent_packets;
  if (d->stream_dumper && x->packet) {
    mx_video_dump_info info{
        {x->gidx, x->fidx, x->ref_index, x->frame_type, x->angle, x->quality, 0}};
    mx_video_dumper_write_packet(d->stream_dumper, 0, x->packet, &info);
  }
  const uint64_t before = vsd_now();
  const int32_t rc = d->codec && x->packet ? mx_media_codec_decode(d->codec, x->packet, r) : -105;
  const auto took = static_cast<uint32_t>(vsd_now() - before);
  const bool accepted = rc == 0 || rc == -2;
  if (accepted) {
    mx_vsd_feedback(d, took);
    MX_LOGD("'%s' dec time %d, idx %d gidx %d fidx %d ft %d hw %d size %d", d->name, took, d->index,
            x->gidx, x->fidx, x->frame_type, d->m_bHwDec, size);
  } else {
    info_recycle(d, r);
    if (d->in_flight)
      --d->in_flight;
    MX_LOGW("'%s' decode failed fidx:%d", d->name, x->fidx);
    if (decoder_is_hw(d) && x->codec_type >= 3 && x->codec_type <= 5) {
      d->hw_error = true;
      d->m_bSwitchSwDec = true;
    }
    hw_error_typing(d, x);
    mx_vsd_history_record(d, static_cast<int32_t>(x->gidx), static_cast<int32_t>(x->frame_type),
                          static_cast<int32_t>(x->fidx), false);
    d->error_seen = true;
    MX_LOGE(
        "'%s' dec err. ftype:%d gidx:%d fidx:%d size:%d rfidx:%d last-[g:%d idx:%d i:%d sp:%d "
        "gf:%d] id:%d hw:%d",
        d->name, x->frame_type, x->gidx, x->fidx, size, x->ref_index, d->last_gidx, d->last_fidx,
        d->last_i, d->last_sp, d->last_gf, d->index, d->m_bHwDec);
  }
  if (accepted || x->frame_type == 7) {
    sw_error_typing(d, x);
    mx_vsd_history_record(d, static_cast<int32_t>(x->gidx), static_cast<int32_t>(x->frame_type),
                          static_cast<int32_t>(x->fidx), true);
    ++d->decoded;
    if (d->decoded <= 3 || d->decoded % 256 == 0)
      MX_LOGE("'%s' decoded %u gidx %d fidx %d ft %d", d->name, d->decoded, x->gidx, x->fidx,
              x->frame_type);
    switch (x->frame_type) {
      case 4:
        d->last_gidx = x->gidx;
        d->last_gf = x->fidx;
        d->last_gf_ts = x->timestamp;
        d->last_sp = 0;
        break;
      case 3:
        d->last_sp = x->fidx;
        d->last_sp_ts = x->timestamp;
        break;
      case 0:
        d->last_gidx = x->gidx;
        d->last_i = x->fidx;
        d->last_i_ts = x->timestamp;
        d->last_sp = 0;
        break;
      case 7:
      case 8:
        d->last_gidx = x->gidx;
        break;
      default:
        break;
    }
    d->last_fidx = x->fidx;
    d->last_ts = x->timestamp;
    d->last_good_time = vsd_now();
    return kMxVsdDecoded;
  }
  mx_vsd_request_rule(d, x);
  return d->m_bSwitchSwDec ? kMxVsdRetrySoftware : kMxVsdFailed;
}

bool mx_vsd_decodable(mx_video_stream_decoder* d, const mx_vsd_input* x) {
  const uint32_t g = x->gidx, f = x->fidx, r = x->ref_index, t = x->timestamp;
  const uint32_t c = d->codec_type;
  const bool known = c >= 3 && c <= 6;
  bool ok = false;
  if (x->frame_type == 7) {
    const uint32_t pg = d->ref_gidx, pf = d->ref_fidx;
    bool out_of_order = false;
    if (g * 256 + f < pg * 256 + pf) {
      const uint32_t back = pg - g;
      if ((back >= 1 && back <= 50) || pg <= g)
        out_of_order = true;
      else
        MX_LOGD("'%s' W! forder gidx reorder last-[g:%d fidx:%d] gidx:%d fidx:%d", d->name, pg, pf,
                g, f);
    } else if (g == 255 && pg == 1) {
      out_of_order = true;
    }
    if (out_of_order) {
      ++d->forder_count;
      if (d->forder_count >= 9) {
        d->request_pending = 1;
        d->reason = 2;
      }
      MX_LOGD("'%s' W! forder err ftype:%d dec:%d gidx:%d fidx:%d rfidx:%d last-[g:%d fidx:%d]",
              d->name, x->frame_type, d->decoded, g, f, r, pg, pf);
      return false;
    }
    d->ref_gidx = g;
    d->ref_fidx = f;
    d->forder_count = 0;
    const int32_t ref_gop =
        r <= f ? static_cast<int32_t>(g) : (g <= 1 ? 255 : static_cast<int32_t>(g) - 1);
    for (int32_t i = 0; i < d->history_count && !ok; ++i) {
      const mx_vsd_ref& e = d->history[i];
      ok = e.decoded && e.gidx == ref_gop && e.fidx == static_cast<int32_t>(r);
    }
  } else if (known) {
    const uint32_t G = d->last_gidx;
    bool right_ref = false;
    switch (x->frame_type) {
      case 0:
        d->ref_gidx = g;
        d->ref_fidx = f;
        ok = true;
        break;
      case 8:
        ok = true;
        break;
      case 1:
        right_ref = g == G && r == d->last_fidx;
        ok = right_ref && fresh(t, d->last_ts);
        break;
      case 2:
      case 3:
        if (g == G) {
          right_ref = r == d->last_sp || r == d->last_gf || r == d->last_i ||
                      (x->frame_type == 2 && r == d->last_fidx);
          ok = (r == d->last_sp && fresh(t, d->last_sp_ts)) ||
               (r == d->last_gf && fresh(t, d->last_gf_ts)) ||
               (r == d->last_i && fresh(t, d->last_i_ts)) ||
               (x->frame_type == 2 && r == d->last_fidx && fresh(t, d->last_ts));
        }
        break;
      case 4:
        if (g == G + 1) {
          right_ref = r == d->last_gf || r == d->last_i;
          ok = (r == d->last_gf && fresh(t, d->last_gf_ts)) ||
               (r == d->last_i && fresh(t, d->last_i_ts));
        }
        break;
      default:
        break;
    }
    if (right_ref && !ok)
      MX_LOGI("'%s' ts:%u candec:%d, last-ts-[sp:%u gf:%u i:%u ts:%u]", d->name, t, 0,
              d->last_sp_ts, d->last_gf_ts, d->last_i_ts, d->last_ts);
  }
  if (!ok) {
    if (x->frame_type >= 1 && x->frame_type <= 6 && !x->recycled)
      MX_LOGE(
          "'%s' W! not decodable ftype:%d gidx:%d fidx:%d rfidx:%d last-[g:%d fidx:%d i:%d "
          "sp:%d gf:%d]",
          d->name, x->frame_type, g, f, r, d->last_gidx, d->last_fidx, d->last_i, d->last_sp,
          d->last_gf);
    if (x->frame_type == 0 || x->frame_type == 7 || x->frame_type == 8) {
      mx_vsd_history_record(d, static_cast<int32_t>(g), static_cast<int32_t>(x->frame_type),
                            static_cast<int32_t>(f), false);
      MX_LOGD("'%s' W! not decodable ftype:%d dec:%d gidx:%d fidx:%d rfidx:%d dpbsize:%d", d->name,
              x->frame_type, d->decoded, g, f, r, static_cast<int32_t>(d->missing.size()));
    }
  }
  return ok;
}

void mx_vsd_history_record(mx_video_stream_decoder* d,
                           int32_t g,
                           int32_t t,
                           int32_t f,
                           bool decoded) {
  if (t != 0 && t != 7 && t != 8)
    return;
  if (t == 0) {
    d->history_pos = d->history_count = 0;
    std::fill(std::begin(d->history), std::end(d->history), mx_vsd_ref{});
    d->missing.clear();
  }
  int32_t gap = 0;
  const int32_t k = g * 256 + f;
  if (d->history_count > 0) {
    const mx_vsd_ref& p = d->history[(d->history_pos + 255) % 256];
    const int32_t kp = p.gidx * 256 + p.fidx;
    gap = k - kp >= 1 ? k - kp - 1 : k - kp + 65279;
  }
  d->history[d->history_pos] = {g, f, decoded ? 1 : 0};
  d->history_pos = (d->history_pos + 1) % 256;
  d->history_count = std::min(d->history_count + 1, 256);
  const int32_t n = std::min(gap, 8);
  if (!decoded) {
    ++d->consecutive_lost;
    if (t == 7 || t == 8) {
      d->request_pending = 2;
      d->consecutive_lost += n;
      if (d->consecutive_lost > 8) {
        d->request_pending = 1;
        d->reason = 2;
      }
      if (gap > 0)
        add_gap(d, k, n);
    } else {
      d->request_pending = 1;
      d->reason = 3;
    }
    missing_push(d, {g, f, 0});
    if (!d->i_decoded) {
      d->request_pending = 1;
      d->reason = 1;
    }
  } else {
    d->consecutive_lost = 0;
    if (t == 0)
      d->i_decoded = true;
    if ((t == 7 || t == 8) && gap > 0) {
      d->request_pending = 2;
      add_gap(d, k, n);
    }
  }
}

void mx_vsd_request_rule(mx_video_stream_decoder* d, const mx_vsd_input* x) {
  const int32_t scene = d->config ? d->config->nBrondelScene : -1;
  if (static_cast<int32_t>(x->gidx) != d->gidxLastNack && scene != 5)
    d->gidxLastNack = static_cast<int32_t>(x->gidx);
  const uint64_t now = vsd_now();
  if (d->request_i_frame.load()) {
    if (x->frame_type != 4) {
      if (now - d->last_good_time <= 200)
        return;
      MX_LOGE("'%s' Send NACK Require I/GF gidx %u fidx %d ft %u ts %llu", d->name, x->gidx,
              x->fidx, x->frame_type, static_cast<unsigned long long>(x->timestamp));
    }
    d->request_pending = 1;
    d->reason = 6;
    d->last_good_time = now;
    return;
  }
  if (scene != 5 || x->frame_type == 7 || x->frame_type == 8)
    return;
  const uint64_t last = d->last_i_request;
  const uint32_t n = d->m_nDecIFrameCnt;
  if (last != 0 && last <= now && ((now - last <= 499 && n == 0) || (now - last < 1000 && n > 0))) {
    MX_LOGD(
        "'%s' fail to send i requestion, m_nIndex %d m_nDecIFrameCnt %d gidx %d fidx %d ft %d "
        "gidxLastNack %d",
        d->name, d->index, n, x->gidx, x->fidx, x->frame_type, d->gidxLastNack);
    return;
  }
  uint32_t rec[kMxFastCtrlBytes / 4] = {};
  put_le(rec, 0, 1);
  put_le(rec, 4, 1);
  put_le(rec, 8, d->last_gidx);
  put_le(rec, 12, d->last_fidx);
  put_le(rec, 16, n > 0 ? 11 : 10);
  MX_LOGE(
      "'%s' send i requestion by video fast update, Interval %llu StrType %d m_nIndex %d gidx "
      "%d fidx %d ft %d gidxLastNack %d m_nDecIFrameCnt %d",
      d->name, static_cast<unsigned long long>(last ? now - last : 0), x->sub_type, d->index,
      x->gidx, x->fidx, x->frame_type, d->gidxLastNack, n);
  d->gidxLastNack = static_cast<int32_t>(x->gidx);
  d->last_i_request = now;
  emit_fast_ctrl(d, rec, mx_vsd_videosrc(x->sub_type));
}

void mx_vsd_pending_step(mx_video_stream_decoder* d, uint32_t videosrc) {
  if (d->request_pending == 0)
    return;
  uint32_t* rec = d->fastctrl;
  std::fill(rec, rec + kMxFastCtrlBytes / 4, 0u);
  const bool key = d->request_pending == 1;
  if (!key) {
    put_le(rec, 0, 2);
    put_le(rec, 24, static_cast<uint32_t>(d->missing.size()));
    int k = 0;
    for (const mx_vsd_ref& m : d->missing) {
      put_le(rec, 40 + 24 * k, static_cast<uint32_t>(m.gidx));
      put_le(rec, 44 + 24 * k, static_cast<uint32_t>(m.fidx));
      ++k;
    }
  } else {
    put_le(rec, 0, 1);
    put_le(rec, 4, 1);
    put_le(rec, 8, d->last_gidx);
    put_le(rec, 12, d->last_fidx);
    put_le(rec, 16, static_cast<uint32_t>(d->reason));
    if (d->reason == 2)
      d->consecutive_lost = 0;
    d->request_pending = 0;
  }
  if (d->dpb_info)
    return;
  if (d->codec && (d->dpb_ctrl == 0 || (d->dpb_ctrl == 2 && key))) {
    emit_fast_ctrl(d, rec, videosrc);
    if (key)
      MX_LOGD(
          "'%s' NEWGOPLOG::For Server DecSes VideoFastCtrlParm.optType:%d, Stream:%u, "
          "vfuCnt:%d, reason:%d, gopidx:%d, lastfrm:%d",
          d->name, 1, videosrc, 1, rec[4], rec[2], rec[3]);
    else
      MX_LOGD(
          "'%s' NEWGOPLOG::For Server DecSes VideoFastCtrlParm.optType:%d, Stream:%u, "
          "dpbCount:%d, gopidx:%d, frmidx:%d",
          d->name, 2, videosrc, rec[6], rec[10], rec[11]);
  }
}

void mx_vsd_broken_step(mx_video_stream_decoder* d, const FrameForDec* f) {
  const int32_t mode = (f->decode_flags & 1) ? 4 : 1;
  if (mode != d->scene_mode) {
    MX_LOGE(
        "'%s' DecIdx %d change scene, pre %d now %d, dpbinfoflag %d, gidx %d fidx %d ft %d, "
        "global_scene %d",
        d->name, d->index, d->scene_mode, mode, (f->decode_flags >> 1) & 1, f->gidx, f->fidx,
        f->frame_type, d->config ? d->config->nBrondelScene : -1);
    d->scene_mode = mode;
  }
  d->dpb_info = (f->decode_flags >> 1) & 1;
  if (d->dpb_info != 0 || d->scene_mode != 4)
    return;
  uint32_t rec[kMxFastCtrlBytes / 4] = {};
  uint32_t taken = 0, first_g = 0, first_f = 0;
  uint32_t failures;
  {
    std::lock_guard<std::mutex> l(d->broken_lock);
    for (const mx_vsd_ref& b : d->broken) {
      if (taken == 8)
        break;
      if (taken == 0)
        first_g = static_cast<uint32_t>(b.gidx), first_f = static_cast<uint32_t>(b.fidx);
      put_le(rec, 40 + 24 * static_cast<int>(taken), static_cast<uint32_t>(b.gidx));
      put_le(rec, 44 + 24 * static_cast<int>(taken), static_cast<uint32_t>(b.fidx));
      ++taken;
    }
    d->broken.clear();
    failures = d->continuous_failures;
    if (failures >= 8)
      d->continuous_failures = 0;
  }
  put_le(rec, 0, 2);
  put_le(rec, 24, taken);
  if (failures < 8 && taken == 0)
    return;
  const bool key = failures >= 8;
  if (key) {
    std::fill(std::begin(rec), std::end(rec), 0u);
    put_le(rec, 0, 1);
    put_le(rec, 4, 1);
    put_le(rec, 8, first_g);
    put_le(rec, 12, first_f);
    put_le(rec, 16, 2);
  }
  if (d->codec && (d->dpb_ctrl == 0 || (d->dpb_ctrl == 2 && key)))
    emit_fast_ctrl(d, rec, mx_vsd_videosrc(f->sub_type));
  MX_LOGE("'%s' optType:%d, dpbCount:%d, gopidx:%d,frmidx:%d,DecDPBFlg:%d", d->name, rec[0], rec[6],
          first_g, first_f, d->dpb_info);
}

void mx_vsd_on_broken(mx_video_stream_decoder* d, mx_variant_s* dict) {
  const int32_t g = mx_vdict_get_int32(dict, "gop_index", 0);
  const int32_t f = mx_vdict_get_int32(dict, "frame_index", 0);
  const uint32_t n = mx_vdict_get_uint32(dict, "jitbuffer_continus_failed_num", 0);
  MX_LOGI("'%s' broken frame gidx:%d fidx:%d continus:%u", d->name, g, f, n);
  std::lock_guard<std::mutex> l(d->broken_lock);
  d->continuous_failures = n;
  for (const mx_vsd_ref& b : d->broken) {
    if (b.gidx == g && b.fidx == f)
      return;
  }
  if (d->broken.size() > 7)
    d->broken.pop_front();
  d->broken.push_back({g, f, 0});
}

void mx_vsd_feedback(mx_video_stream_decoder* d, uint32_t ms) {
  if (ms == 0)
    return;
  d->dec_time_sum += ms;
  if (++d->dec_time_samples <= 40)
    return;
  const uint32_t mean = d->dec_time_sum / d->dec_time_samples;
  d->dec_time_sum = d->dec_time_samples = 0;
  if (mean < 51) {
    d->dec_time_high = 0;
  } else {
    ++d->dec_time_high;
    if (!d->abandon)
      MX_LOGE("'%s' feedback dec time, avg_time %d is too big, m_nDectimeLowLevelCnt %d", d->name,
              mean, d->dec_time_high);
    if (d->dec_time_high >= 3 && !d->abandon) {
      d->abandon = true;
      d->dec_time_high = 0;
      MX_LOGW(
          "'%s' feedback dec time, idx %d avg_time %d is too big, abandon frame, not small "
          "than %d",
          d->name, d->index, mean, 3);
    }
  }
  MX_LOGD("'%s' feedback dec time, idx %d avg_time %d", d->name, d->index, mean);
}

void mx_vsd_release_decoder(mx_video_stream_decoder* d) {
  if (!d->codec)
    return;
  mx_media_codec_close(d->codec);
  mx_media_codec_unref(d->codec);
  d->codec = nullptr;
  d->initialised = false;
  d->in_flight = 0;
  // The closed codec returns nothing more: what it still held is free again.
  uint32_t freed = 0;
  for (mx_vsd_info* r : d->allocated) {
    if (r->state == kInfoInCodec) {
      info_recycle(d, r);
      ++freed;
    }
  }
  MX_LOGI("'%s' decode info freed %u", d->name, freed);
  d->codec_type = 0;
  d->m_nDecIFrameCnt = 0;
  d->m_bHwDec = false;
  MX_LOGD("clear delayed pkts:%zu", d->cache.size());
  cache_clear(d);
  mx_video_dumper_close(&d->stream_dumper);
  mx_video_dumper_close(&d->yuv_dumper);
  MX_LOGI("'%s' packet send %u, frame received %u", d->name, d->sent_packets, d->received_frames);
  MX_LOGE("'%s' UnInit.Sucess[%d] m_nIndex %d HwDec %d m_ConfigHwInit %d", d->name, 1, d->index,
          d->m_bHwDec, d->config ? d->config->bHwDec : 0);
}

int32_t mx_vsd_fill_status(mx_video_stream_decoder* d, uint32_t* s) {
  if (!d || !s)
    return -3;
  const bool locked = mx_codec_scheduler_lock(d->scheduler) == 0;
  const mx_video_recv_stat& r = d->recv_stat;
  s[0] = r.source_class;
  s[1] = d->pic_width;
  s[2] = d->pic_height;
  s[5] = r.freeze_count;
  s[7] = s[9] = s[11] = r.fps_x10;
  s[10] = r.bitrate_kbps;
  s[12] = d->m_bHwDec ? 1 : 0;
  s[13] = r.quality_a;
  s[14] = r.quality_b;
  s[15] = r.blank_class;
  s[16] = static_cast<uint32_t>(r.freeze_time_s);
  s[19] = d->error_type;
  s[22] = r.latency_ms;
  s[29] = static_cast<uint32_t>(r.cx);
  s[30] = static_cast<uint32_t>(r.cy);
  s[32] = r.interval_sum;
  s[33] = r.hw_interval_sum;
  s[34] = r.threads;
  s[35] = d->full_range ? 1 : 0;
  if (d->codec) {
    // Each status call closes the windows: they span the time since the previous call.
    for (mx_stat_window* w : {&d->latency, &d->intervals, &d->hw_intervals})
      mx_stat_window_roll(w);
    d->recv_stat.latency_ms = static_cast<uint32_t>(mx_stat_window_last_avg(&d->latency, 1));
    MX_LOGD("'%s' GetDecAvgTime %u", d->name, d->recv_stat.latency_ms);
    d->recv_stat.interval_sum = static_cast<uint32_t>(mx_stat_window_last_sum(&d->intervals));
    d->recv_stat.hw_interval_sum = static_cast<uint32_t>(mx_stat_window_last_sum(&d->hw_intervals));
    MX_LOGI("'%s' GetDecAvgTime %u %u %u", d->name, d->recv_stat.latency_ms,
            d->recv_stat.interval_sum, d->recv_stat.hw_interval_sum);
  }
  if (locked)
    mx_codec_scheduler_unlock(d->scheduler);
  return 0;
}

namespace {

int32_t vsd_on_frame(void* context, void* data) {
  return mx_video_stream_decoder_input(vsd_of(context), static_cast<FrameForDec*>(data));
}

int32_t vsd_on_broken(void* context, void* data) {
  if (mx_video_stream_decoder* d = vsd_of(context))
    mx_vsd_on_broken(d, static_cast<mx_variant_s*>(data));
  return 0;
}

int32_t vsd_on_status(void* context, void* data) {
  return mx_vsd_fill_status(vsd_of(context), static_cast<uint32_t*>(data));
}

int32_t vsd_on_request_i(void* context, void* data) {
  auto* d = static_cast<mx_video_stream_decoder*>(context);
  auto* p = static_cast<mx_property*>(data);
  if (!d || !p)
    return 0;
  const bool v = mx_property_get_bool(p);
  MX_LOGI("'%s' Set RequestIFrame %d, pre %d", d->name, v, d->request_i_frame.load());
  d->request_i_frame = v;
  return 0;
}

int32_t vsd_on_background(void* context, void* data) {
  auto* d = static_cast<mx_video_stream_decoder*>(context);
  auto* p = static_cast<mx_property*>(data);
  if (!d || !p)
    return 0;
  d->background = mx_property_get_int32(p);
  MX_LOGI("'%s' enter background %d", d->name, d->background.load());
  return 0;
}

int32_t vsd_on_dpb_ctrl(void* context, void* data) {
  auto* d = static_cast<mx_video_stream_decoder*>(context);
  auto* p = static_cast<mx_property*>(data);
  if (d && p)
    d->dpb_ctrl = mx_property_get_int32(p);
  return 0;
}

mx_variant_s* vsd_pref(const char* path) {
  const char* dot = strrchr(path, '.');
  std::string cell(path, static_cast<size_t>(dot - path));
  return mx_property_get_value(mx_cell_property_find(mx_cell_find(cell.c_str()), dot + 1));
}

bool pref_positive(const char* path) {
  mx_variant_s* v = vsd_pref(path);
  const bool on = v && static_cast<int32_t>(mx_variant_get_int64(v)) > 0;
  mx_variant_release(v);
  return on;
}

void* vsd_new(mx_cell* cell) {
  auto* d = new (std::nothrow) mx_video_stream_decoder();
  if (!d)
    return nullptr;
  d->cell = cell;
  d->scheduler = mx_codec_scheduler_new(d);
  if (!d->scheduler || !mx_cell_signal_new(cell, "s_broken_frame")) {
    mx_codec_scheduler_free(d->scheduler);
    delete d;
    return nullptr;
  }
  for (mx_stat_window* w : {&d->latency, &d->intervals, &d->hw_intervals, &d->cap2dec})
    mx_stat_window_init(w, false);
  cell->flags |= MX_CELL_S_IN | MX_CELL_S_OUT;
  return d;
}

int32_t vsd_setup(mx_cell* cell, mx_variant_s* params) {
  mx_video_stream_decoder* d = vsd_of(cell);
  if (!d)
    return MX_ENOMEM;
  d->index = mx_vdict_get_uint32(params, "index", 0);
  snprintf(d->name, sizeof d->name, "d-%u", d->index);
  d->tinyid = mx_vdict_get_uint64(params, "tinyid", 0);
  MX_LOGI("update %s with id %s", d->name, cell->id ? cell->id : "");
  if (!mx_vc_plain_signals(cell))
    return MX_ENOMEM;
  mx_signal_connect(cell->s_in, vsd_on_frame, cell);
  mx_signal_connect(mx_cell_signal_get(cell, "s_broken_frame"), vsd_on_broken, cell);
  d->config = mx_video_config_get(mx_vdict_get_uint8(params, "stream-type", 2) == 7 ? 1 : 0);
  if (!mx_cell_signal_bind(cell, "s_status", vsd_on_status) ||
      !mx_cell_signal_new(cell, "s_fast_ctrl"))
    return MX_ENOMEM;
  if (!mx_vc_watch_property(cell, "dpb-ctrl", false, vsd_on_dpb_ctrl, d))
    return MX_ENOMEM;
  if (!d->stat1) {
    mx_variant_s* sp = mx_variant_new_dict();
    if (!sp)
      return MX_ENOMEM;
    mx_vdict_set_ptr(sp, "recv_video_stat", &d->recv_stat);
    const int32_t rc = mx_cell_create(cell, &d->stat1, "video_decoder_statistic", "stat1", sp);
    mx_variant_release(sp);
    if (rc != 0 || !d->stat1)
      return MX_ENOMEM;
  }
  mx_variant_s* impl = vsd_pref("preference.video.decoder-impl");
  d->decoder_impl = impl ? static_cast<uint16_t>(mx_variant_get_int64(impl) & 0xFFFF) : 0;
  mx_variant_release(impl);
  if (mx_property* p = mx_cell_property_find(mx_cell_find("preference.video"), "request_i_frame")) {
    mx_property_watch(p, vsd_on_request_i, d);
    d->request_i_frame = mx_property_get_bool(p);
  }
  d->record_yuv = pref_positive("preference.video.record_dec_yuv");
  d->record_stream = pref_positive("preference.video.record_dec_h264");
  d->dump_yuv_conf = mx_video_dump_setting(vsd_pref("preference.video.dump_decode_yuv"));
  d->dump_stream_conf = mx_video_dump_setting(vsd_pref("preference.video.dump_decode_stream"));
  if (mx_property* p = mx_cell_property_find(mx_cell_find("preference"), "background-event")) {
    mx_property_watch(p, vsd_on_background, d);
    d->background = mx_property_get_int32(p);
  }
  return 0;
}

int32_t vsd_start(mx_cell* cell) {
  mx_video_stream_decoder* d = vsd_of(cell);
  if (!d)
    return MX_ENOMEM;
  d->stopped = false;
  d->error_type = 0;
  d->queued = 0;
  const int32_t rc = mx_codec_scheduler_start(d->scheduler);
  if (rc != 0)
    MX_LOGE("'%s' scheduler start :%d", d->name, rc);
  MX_LOGI("'%s' start", d->name);
  return 0;
}

void vsd_stop(mx_cell* cell) {
  mx_video_stream_decoder* d = vsd_of(cell);
  if (!d)
    return;
  d->stopped = true;
  if (mx_codec_scheduler_lock(d->scheduler) == 0) {
    MX_LOGI("'%s' task sizes:%u frame sizes:%u packet sizes:%u", d->name,
            mx_codec_scheduler_pending(d->scheduler, true),
            mx_codec_scheduler_kind_count(d->scheduler, 0, true),
            mx_codec_scheduler_kind_count(d->scheduler, 1, true));
    mx_codec_scheduler_unlock(d->scheduler);
  }
  mx_codec_scheduler_stop(d->scheduler);
  mx_vsd_release_decoder(d);
}

void vsd_destroy(mx_cell* cell) {
  mx_video_stream_decoder* d = vsd_of(cell);
  if (!d)
    return;
  mx_vc_unwatch_property(mx_cell_find("preference.video"), "request_i_frame", vsd_on_request_i, d);
  mx_vc_unwatch_property(mx_cell_find("preference"), "background-event", vsd_on_background, d);
  mx_vc_unwatch_property(cell, "dpb-ctrl", vsd_on_dpb_ctrl, d);
  mx_codec_scheduler_free(d->scheduler);
  d->scheduler = nullptr;
  MX_LOGI("'%s' broken frames %u", d->name, static_cast<uint32_t>(d->broken.size()));
  mx_vsd_release_decoder(d);
  cache_clear(d);
  for (mx_vsd_info* r : d->allocated)
    free(r);
  d->allocated.clear();
  d->free_info = nullptr;
  if (d->stat1) {
    mx_cell_destroy_child(cell, d->stat1);
    d->stat1 = nullptr;
  }
  mx_variant_release(d->dump_yuv_conf);
  mx_variant_release(d->dump_stream_conf);
  delete d;
  cell->priv = nullptr;
}

}  // namespace

const mx_cell_class mx_video_stream_decoder_class = {
    "video_stream_decoder", vsd_new, vsd_destroy, vsd_setup, vsd_start, nullptr, vsd_stop};
