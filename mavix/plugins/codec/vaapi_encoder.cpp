// The hardware encoder of the codec registry ("videotoolbox h264encoder", "videotoolbox hevc
// encoder"), on Linux over libavcodec's VA-API encoders: a compression session is an encoder
// context on the VA device the probe found, its properties are the context's options, and every
// coded sample becomes one Annex B packet whose key frames carry their parameter sets in front.
#include <cstdio>
#include <map>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

#include "base/mx_log.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "mavix/src/mavix_types.h"
#include "media/mx_media_frame.h"
#include "media/mx_video_format.h"
#include "plugins/codec/mx_codec_registry.h"
#include "plugins/codec/mx_media_codec.h"
#include "plugins/codec/vaapi_common.h"

namespace {

constexpr int32_t kNv12 = 9;

struct mx_vtenc_priv {
  int32_t codec_type;
  uint8_t b_frames;
  uint8_t temporal;
  uint8_t realtime;
  uint8_t allow_sw;
  uint8_t require_hw;  // the session width asks for hardware (kept and logged)
  int32_t input_format;
  uint32_t bitrate;
  uint8_t rate_cap;
  uint32_t rate_limit;
  uint32_t width, height;
  char profile_level[48];
  int32_t av_profile, av_level;
  AVCodecContext* session;
  AVBufferRef* device;
  AVFrame* upload;
  AVPacket* packet;
  uint32_t fps;
  uint32_t gop;
  int32_t frame_type;
  bool reopen_pending;                 // settings changed since the session was opened
  uint32_t since_key;                  // frames sent after the last key frame
  std::map<int64_t, void*>* attaches;  // source reference of each frame in the session
};

mx_vtenc_priv* vaenc_priv_of(mx_media_codec* c) {
  return static_cast<mx_vtenc_priv*>(c->priv);
}

const char* vaenc_name_of(const mx_media_codec* c) {
  return c->name ? c->name : "";
}

void release_session(mx_vtenc_priv* p) {
  avcodec_free_context(&p->session);
  av_buffer_unref(&p->device);
  av_frame_free(&p->upload);
  av_packet_free(&p->packet);
  if (p->attaches)
    p->attaches->clear();
}

// Hands every packet the session has ready to the codec interface.
void vaenc_drain(mx_media_codec* c, mx_vtenc_priv* p) {
  for (;;) {
    int rc = avcodec_receive_packet(p->session, p->packet);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
      return;
    if (rc < 0) {
      MX_LOGE("'%s' encode failed: %d:%s", vaenc_name_of(c), rc, mx_vtb_status_name(rc));
      return;
    }
    void* attach = nullptr;
    if (p->attaches) {
      auto it = p->attaches->find(p->packet->pts);
      if (it != p->attaches->end()) {
        attach = it->second;
        p->attaches->erase(it);
      }
    }
    const bool key = (p->packet->flags & AV_PKT_FLAG_KEY) != 0;
    const int32_t type =
        mx_vaenc_frame_type(key, false, (p->packet->flags & AV_PKT_FLAG_DISPOSABLE) == 0);
    std::vector<uint8_t> au =
        mx_vaenc_assemble(p->session->extradata, static_cast<size_t>(p->session->extradata_size),
                          p->packet->data, static_cast<size_t>(p->packet->size), key);
    av_packet_unref(p->packet);
    mx_media_packet* out =
        au.empty() ? nullptr : mx_media_packet_new(static_cast<uint32_t>(au.size()));
    if (!out) {
      MX_LOGE("'%s' Alloc packet failed.", vaenc_name_of(c));
      continue;
    }
    mx_media_packet_append(out, au.data(), static_cast<uint32_t>(au.size()));
    out->words[MX_PACKET_WORD_KIND] = static_cast<uint32_t>(type);
    mx_media_codec_output_packet(c, out, attach);
  }
}

int32_t create_session(mx_media_codec* c, mx_vtenc_priv* p) {
  const mx_vaapi_probe_result& probe = mx_vaapi_probe();
  const char* encoder_name = p->codec_type == AV_CODEC_ID_HEVC ? "hevc_vaapi" : "h264_vaapi";
  const AVCodec* encoder = avcodec_find_encoder_by_name(encoder_name);
  int rc = encoder ? 0 : AVERROR_ENCODER_NOT_FOUND;
  // Hardware is required from 640 pixels on; VA-API has no software path to refuse, so this is
  // only the value the session is created with.
  p->require_hw = p->width >= 640 ? 1 : 0;
  if (rc == 0)
    rc = av_hwdevice_ctx_create(&p->device, AV_HWDEVICE_TYPE_VAAPI, probe.device_path, nullptr, 0);
  AVBufferRef* frames = rc == 0 ? av_hwframe_ctx_alloc(p->device) : nullptr;
  if (rc == 0 && !frames)
    rc = AVERROR(ENOMEM);
  if (rc == 0) {
    auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
    fc->format = AV_PIX_FMT_VAAPI;
    fc->sw_format = AV_PIX_FMT_NV12;
    fc->width = static_cast<int>(p->width);
    fc->height = static_cast<int>(p->height);
    fc->initial_pool_size = 8;
    rc = av_hwframe_ctx_init(frames);
  }
  if (rc == 0) {
    p->session = avcodec_alloc_context3(encoder);
    p->upload = av_frame_alloc();
    p->packet = av_packet_alloc();
    if (!p->attaches)
      p->attaches = new (std::nothrow) std::map<int64_t, void*>();
    if (!p->session || !p->upload || !p->packet || !p->attaches)
      rc = AVERROR(ENOMEM);
  }
  if (rc == 0) {
    AVCodecContext* s = p->session;
    s->width = static_cast<int>(p->width);
    s->height = static_cast<int>(p->height);
    s->pix_fmt = AV_PIX_FMT_VAAPI;
    s->sw_pix_fmt = AV_PIX_FMT_NV12;
    s->hw_frames_ctx = av_buffer_ref(frames);
    s->time_base = AVRational{1, 1000};
    s->framerate = AVRational{static_cast<int>(p->fps), 1};
    const mx_vaenc_rate rate =
        mx_vaenc_rate_of(p->bitrate, p->rate_cap == 1, p->codec_type == AV_CODEC_ID_H264);
    s->bit_rate = rate.average_bps;
    if (rate.limit_bytes) {
      s->rc_max_rate = rate.limit_bytes * 8 / rate.limit_seconds;
      s->rc_buffer_size = static_cast<int>(rate.limit_bytes * 8);
    }
    if (p->codec_type == AV_CODEC_ID_H264) {
      s->profile = p->av_profile;
      s->level = p->av_level;
    }
    s->gop_size = p->gop ? static_cast<int>(p->gop) : -1;
    s->max_b_frames = p->b_frames ? 2 : 0;
    s->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (p->realtime)
      av_opt_set_int(s->priv_data, "async_depth", 1, 0);
    rc = avcodec_open2(s, encoder, nullptr);
  }
  av_buffer_unref(&frames);
  if (rc != 0) {
    MX_LOGE("'%s' Create compress session failed: %d:%s allow sw:%d", vaenc_name_of(c), rc,
            mx_vtb_status_name(rc), p->allow_sw);
    release_session(p);
    return rc;
  }
  p->frame_type = 0;
  MX_LOGE("'%s' Create compression with hw: %d", vaenc_name_of(c), 1);
  MX_LOGI("'%s' session %ux%u %s require hw %d bitrate %u cap %d fps %u gop %u b %d",
          vaenc_name_of(c), p->width, p->height, p->profile_level, p->require_hw, p->bitrate,
          p->rate_cap, p->fps, p->gop, p->b_frames);
  return 0;
}

int32_t vtenc_open(mx_media_codec* c) {
  mx_vtenc_priv* p = vaenc_priv_of(c);
  p->codec_type = mx_vtb_codec_type(c->desc->fourcc);
  if (p->codec_type == 0)
    return MX_ECODEC;
  p->temporal = 1;
  p->realtime = 1;
  p->b_frames = c->b_frames != 0;
  if (c->width == 0 || c->height == 0 || c->bitrate == 0 || c->fps == 0)
    return MX_EPARAM;
  const bool hevc = p->codec_type == AV_CODEC_ID_HEVC;
  mx_vtb_profile_level_t pl;
  if (!hevc) {
    if (c->profile == 0) {
      c->profile = p->b_frames ? 100 : 66;
      MX_LOGE("'%s' profile is not specified, set to %d", vaenc_name_of(c), c->profile);
    }
    pl = mx_vtb_h264_profile_level(c->profile, c->level);
  } else {
    if (c->profile == 0)
      c->profile = 1;
    pl = mx_vtb_hevc_profile_level(c->profile, c->level);
  }
  if (!pl.name) {
    MX_LOGE("'%s' profile %d level %d b %d not supported", vaenc_name_of(c), c->profile, c->level,
            p->b_frames);
    return MX_ECODEC;
  }
  snprintf(p->profile_level, sizeof p->profile_level, "%s", pl.name);
  p->av_profile = pl.profile;
  p->av_level = pl.level;
  p->gop = c->gop;
  p->bitrate = c->bitrate;
  p->fps = c->fps;
  const mx_vaapi_probe_result& probe = mx_vaapi_probe();
  if (hevc) {
    if (!probe.hevc_enc) {
      MX_LOGE("'%s' hevc is not supported", vaenc_name_of(c));
      return MX_EUNSUPPORTED;
    }
    return 0;
  }
  if (p->b_frames && c->profile == 66) {
    p->b_frames = 0;
    MX_LOGE("'%s' baseline profile not support b frame.", vaenc_name_of(c));
  }
  p->rate_limit = c->rate_limit;
  p->rate_cap = c->rate_limit == 2 ? 1 : 0;
  if (!probe.h264_enc) {
    MX_LOGE("'%s' h264 is not supported", vaenc_name_of(c));
    return MX_EUNSUPPORTED;
  }
  return 0;
}

int32_t vtenc_encode(mx_media_codec* c, mx_media_frame* frame, void* attach) {
  mx_vtenc_priv* p = vaenc_priv_of(c);
  // The encoder control's changes: libavcodec's VA-API sessions take rates, frame rate and GOP
  // only when opened, so the session is opened again with them at the next key frame.
  if (c->bitrate != p->bitrate || (c->vbr != 0) != (p->rate_cap != 0) ||
      (c->fps && c->fps != p->fps) || (c->gop && c->gop != p->gop)) {
    p->bitrate = c->bitrate;
    p->rate_cap = c->vbr ? 1 : 0;
    if (c->fps)
      p->fps = c->fps;
    if (c->gop)
      p->gop = c->gop;
    if (p->session) {
      p->reopen_pending = true;
      MX_LOGI("'%s' new settings: bitrate %u cap %d fps %u gop %u, taken at the next key frame",
              vaenc_name_of(c), p->bitrate, p->rate_cap, p->fps, p->gop);
    }
  }
  if (p->session &&
      mx_vaenc_reopen_due(p->reopen_pending, p->frame_type == 0, p->gop, p->since_key)) {
    MX_LOGI("'%s' session reopened for its new settings", vaenc_name_of(c));
    avcodec_send_frame(p->session, nullptr);
    vaenc_drain(c, p);
    release_session(p);
  }
  if (!p->session || mx_media_codec_size_changed(c) || mx_media_codec_format_changed(c)) {
    if (p->session) {
      avcodec_send_frame(p->session, nullptr);
      vaenc_drain(c, p);
      release_session(p);
    }
    const uint64_t size = mx_video_frame_get_size(frame, true);
    p->width = static_cast<uint32_t>(size & 0xffffffffu) & ~1u;
    p->height = static_cast<uint32_t>(size >> 32) & ~1u;
    int32_t rc = create_session(c, p);
    if (rc != 0) {
      MX_LOGE("'%s' Create session failed: %d:%s", vaenc_name_of(c), rc, mx_vtb_status_name(rc));
      return MX_EFAIL;
    }
    p->input_format = frame->format.video.format;
    p->reopen_pending = false;
  }
  // The frame goes into a surface of the session's pool through a software NV12 picture.
  AVFrame* sw = av_frame_alloc();
  int rc = sw ? 0 : AVERROR(ENOMEM);
  if (rc == 0) {
    sw->format = AV_PIX_FMT_NV12;
    sw->width = static_cast<int>(p->width);
    sw->height = static_cast<int>(p->height);
    rc = av_frame_get_buffer(sw, 0);
  }
  mx_media_frame_mem in{};
  if (rc == 0 && (rc = mx_video_frame_map(frame, &in, MX_MAP_READ)) == 0) {
    mx_media_frame_mem dst{};
    dst.count = 2;
    for (int i = 0; i < 2; ++i) {
      dst.data[i] = sw->data[i];
      dst.stride[i] = sw->linesize[i];
      dst.height[i] = i == 0 ? sw->height : sw->height / 2;
    }
    rc = mx_video_convert(&in, &dst, frame->format.video.format, kNv12, sw->width, sw->height,
                          false);
    mx_video_frame_unmap(frame, MX_MAP_READ);
  }
  av_frame_unref(p->upload);
  if (rc == 0)
    rc = av_hwframe_get_buffer(p->session->hw_frames_ctx, p->upload, 0);
  if (rc == 0)
    rc = av_hwframe_transfer_data(p->upload, sw, 0);
  av_frame_free(&sw);
  if (rc != 0) {
    MX_LOGE("'%s' Failed to create pixel buffer from pool: %d", vaenc_name_of(c), rc);
    return MX_EFAIL;
  }
  p->upload->pts = static_cast<int64_t>(frame->capture_time);
  if (p->frame_type == 0)
    p->upload->pict_type = AV_PICTURE_TYPE_I;
  // A new session starts with a key frame, and the GOP puts one every `gop` frames.
  p->since_key = p->frame_type == 0 || p->since_key + 1 >= p->gop ? 0 : p->since_key + 1;
  (*p->attaches)[p->upload->pts] = attach;
  rc = avcodec_send_frame(p->session, p->upload);
  if (rc != 0) {
    p->attaches->erase(p->upload->pts);
    MX_LOGE("'%s' Encode frame failed: %d", vaenc_name_of(c), rc);
    return MX_EFAIL;
  }
  vaenc_drain(c, p);
  MX_LOGD("'%s' pending frames %d", vaenc_name_of(c), static_cast<int>(p->attaches->size()));
  return 0;
}

void vtenc_apply_option(const mx_string* key, mx_variant_s* value, void* user) {
  auto* c = static_cast<mx_media_codec*>(user);
  mx_vtenc_priv* p = vaenc_priv_of(c);
  const char* k = key ? key->buf : nullptr;
  if (!k)
    return;
  const int32_t v = mx_variant_get_int32(value);
  if (mx_str_compare(k, "bitrate") == 0) {
    c->bitrate = static_cast<uint32_t>(v);
  } else if (mx_str_compare(k, "fps") == 0) {
    c->fps = static_cast<uint32_t>(v);
  } else if (mx_str_compare(k, "gop") == 0) {
    c->gop = static_cast<uint32_t>(v);
  } else if (mx_str_compare(k, "enable_vbr") == 0) {
    c->vbr = v != 0;
  } else if (mx_str_compare(k, "enable_b_frame") == 0) {
    if (!p->session) {
      c->b_frames = static_cast<uint32_t>(v);
      p->b_frames = v != 0;
    }
  } else if (mx_str_compare(k, "frame_type") == 0) {
    p->frame_type = v;
  } else {
    MX_LOGD("not support %s", k);
  }
}

int32_t vtenc_set_option(mx_media_codec* c, mx_variant_s* options) {
  if (mx_variant_type(options) != MX_VT_DICT || !c->priv)
    return MX_ECODEC;
  mx_vdict_foreach(options, vtenc_apply_option, c);
  return 0;
}

mx_variant_s* vtenc_query(mx_media_codec*, const char* const* keys, int32_t count) {
  mx_variant_s* d = mx_variant_new_dict();
  for (int32_t i = 0; d && keys && i < count; ++i) {
    if (keys[i] && (mx_str_compare(keys[i], "async") == 0 || mx_str_compare(keys[i], "hw") == 0))
      mx_vdict_set_uint32(d, keys[i], 1);
  }
  return d;
}

void vtenc_close(mx_media_codec* c) {
  mx_vtenc_priv* p = vaenc_priv_of(c);
  if (p->session) {
    avcodec_send_frame(p->session, nullptr);
    vaenc_drain(c, p);
  }
  release_session(p);
  delete p->attaches;
  p->attaches = nullptr;
}

const mx_option kVtencOptions[1] = {{"", nullptr, 0, 0, {0}, {0}, {0}, 0}};

}  // namespace

#define MX_VTENC_DESC(name, fourcc)                                                           \
  {                                                                                           \
    name, nullptr, sizeof(mx_vtenc_priv), 2, fourcc, 5, MX_CODEC_CAP_HARDWARE, 0, vtenc_open, \
        nullptr, vtenc_encode, vtenc_set_option, vtenc_query, vtenc_close, kVtencOptions      \
  }
const mx_media_codec_desc mx_vth264enc_desc =
    MX_VTENC_DESC("videotoolbox h264encoder", kMxFourccH264);
const mx_media_codec_desc mx_vthevcenc_desc =
    MX_VTENC_DESC("videotoolbox hevc encoder", kMxFourccHevc);

#undef MX_VTENC_DESC
