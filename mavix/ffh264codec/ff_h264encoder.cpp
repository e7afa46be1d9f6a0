// The software H.264 encoder over the engine's own x264 build. The encoder is opened at the
// first frame and again whenever the input size or pixel format changes; frames x264 can read
// as they are go in through their mapped planes, others are converted into one frame per open.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "base/mx_log.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "ffh264codec/ff_h264encoder_params.h"
#include "mavix/src/mavix_types.h"
#include "media/mx_media_frame.h"
#include "media/mx_video_format.h"
#include "plugins/codec/mx_codec_registry.h"
#include "plugins/codec/mx_media_codec.h"
#include "plugins/codec/mx_nal.h"

namespace {

struct mx_ff264enc_priv {
  x264_t* encoder;
  x264_picture_t* picture;
  uint8_t level_tags[4];
  x264_param_t params;
  mx_ff264enc_added_params added;
  int32_t csp;
  int32_t encode_format;
  uint8_t convert;
  uint32_t convert_width, convert_height;
  mx_media_frame* convert_frame;
  mx_media_frame_mem convert_planes;
  int32_t full_range;
  int32_t opened;
  uint32_t width, height;
  uint32_t encode_width, encode_height;
  uint32_t crop[4];
  uint32_t gop;
  uint32_t bitrate;
  uint32_t fps;
  uint32_t gf_gop, sp_gop;
  int32_t qp_min, qp_max;
  uint32_t complexity;
  uint32_t rate_ctrl;
  int32_t vbv_time;
  uint32_t profile;
  int32_t frame_type;
};

const char* ff264enc_name(const mx_media_codec* c) {
  return c && c->name ? c->name : "";
}

void ff264enc_log(void* /*user*/, int level, const char* format, va_list args) {
  int32_t mx_level = 4;
  switch (level) {
    case X264_LOG_ERROR:
      mx_level = 2;
      break;
    case X264_LOG_WARNING:
      mx_level = 3;
      break;
    case X264_LOG_DEBUG:
      mx_level = 5;
      break;
    default:
      break;
  }
  mx_log_vprint(__FILE__, __LINE__, mx_level, 1, format, args);
}

mx_ff264enc_config ff264enc_config_of(const mx_ff264enc_priv* p) {
  mx_ff264enc_config c{};
  c.csp = p->csp;
  c.encode_width = p->encode_width;
  c.encode_height = p->encode_height;
  memcpy(c.crop, p->crop, sizeof c.crop);
  c.bitrate = p->bitrate;
  c.fps = p->fps;
  c.gop = p->gop;
  c.gf_gop = p->gf_gop;
  c.sp_gop = p->sp_gop;
  c.qp_min = p->qp_min;
  c.qp_max = p->qp_max;
  c.complexity = p->complexity;
  c.rate_ctrl = p->rate_ctrl;
  c.vbv_time = p->vbv_time;
  c.profile = p->profile;
  c.full_range = p->full_range;
  return c;
}

void ff264enc_build(mx_ff264enc_priv* p) {
  mx_ff264enc_build_params(ff264enc_config_of(p), &p->params, &p->added);
  p->params.pf_log = ff264enc_log;
  p->params.p_log_private = nullptr;
  p->params.i_log_level = X264_LOG_ERROR;
}

void ff264enc_release(mx_ff264enc_priv* p) {
  if (p->encoder)
    x264_encoder_close(p->encoder);
  p->encoder = nullptr;
  delete p->picture;
  p->picture = nullptr;
  if (p->convert_frame)
    mx_media_frame_unref(p->convert_frame);
  p->convert_frame = nullptr;
  memset(&p->convert_planes, 0, sizeof p->convert_planes);
  p->convert = 0;
}

int32_t ff264enc_open(mx_media_codec* c) {
  auto* p = static_cast<mx_ff264enc_priv*>(c->priv);
  if (c->width == 0 || c->height == 0 || c->bitrate == 0 || c->fps == 0)
    return MX_EPARAM;
  mx_media_codec_set_skip_output_parse(c, true);
  p->width = c->width;
  p->height = c->height;
  p->bitrate = c->bitrate;
  p->fps = c->fps;
  p->gop = c->gop;
  p->gf_gop = c->gf_gop;
  p->sp_gop = c->sp_gop;
  p->qp_min = static_cast<int32_t>(c->qp_min);
  p->qp_max = static_cast<int32_t>(c->qp_max);
  p->complexity = c->complexity;
  p->rate_ctrl = c->rate_ctrl;
  p->vbv_time = static_cast<int32_t>(c->vbv_time);
  p->profile = c->profile;
  p->frame_type = 0;
  MX_LOGI(
      "'%s' encode[%ux%u] bitrate:%d frame-rate:%d gop:%d gf-gop:%d sp-gop:%d qp-min:%d qp-max:%d "
      "complex:%d rate-ctrl:%d profile:%d",
      ff264enc_name(c), p->width, p->height, p->bitrate, p->fps, p->gop, p->gf_gop, p->sp_gop,
      p->qp_min, p->qp_max, p->complexity, p->rate_ctrl, p->profile);
  return 0;
}

int32_t ff264enc_setup(mx_media_codec* c, mx_ff264enc_priv* p, mx_media_frame* frame) {
  ff264enc_release(p);
  memset(p->level_tags, 2, sizeof p->level_tags);
  p->frame_type = 0;
  const mx_video_format& f = frame->format.video;
  p->csp = mx_ff264enc_csp_of_format(f.format);
  p->full_range = mx_video_format_is_full_range(f.format) ? 1 : 0;
  if (p->csp != X264_CSP_NONE) {
    p->encode_format = f.format;
  } else {
    p->csp = X264_CSP_I420;
    p->encode_format = p->full_range ? 21 : 6;
    // Packed RGB counts as full range, but the engine converts it to limited-range I420 only:
    // without this every frame would fail its conversion.
    if (p->encode_format == 21 && !mx_video_convert_supported(f.format, 21) &&
        mx_video_convert_supported(f.format, 6)) {
      p->encode_format = 6;
      p->full_range = 0;
    }
    MX_LOGW("'%s' format %d not supported, set %d", ff264enc_name(c), f.format, p->encode_format);
  }
  mx_ff264enc_geometry g = mx_ff264enc_geometry_of(f, p->encode_format);
  p->encode_width = g.encode_width;
  p->encode_height = g.encode_height;
  memcpy(p->crop, g.crop, sizeof p->crop);
  if (g.convert) {
    mx_video_format cf =
        mx_video_format_make(p->encode_format, static_cast<int32_t>(g.encode_width),
                             static_cast<int32_t>(g.encode_height));
    cf.rotation = f.rotation;
    cf.crop_right = static_cast<int32_t>(g.crop[2]);
    cf.crop_bottom = static_cast<int32_t>(g.crop[3]);
    mx_media_frame* conv = mx_video_frame_alloc_default(nullptr, cf);
    if (!conv) {
      c->error = MX_ENOMEM;
      return MX_ENOMEM;
    }
    int32_t rc = mx_video_frame_map(conv, &p->convert_planes, MX_MAP_WRITE);
    if (rc != 0) {
      MX_LOGE("'%s' %p map failed:%d", ff264enc_name(c), static_cast<void*>(conv), rc);
      mx_media_frame_unref(conv);
      c->error = MX_ECODEC;
      return MX_ECODEC;
    }
    // The plane record stays valid: it points into the frame's own memory.
    mx_video_frame_unmap(conv, MX_MAP_WRITE);
    p->convert_frame = conv;
    p->convert = 1;
    p->convert_width = g.cropped_width;
    p->convert_height = g.cropped_height;
  }
  MX_LOGI("'%s' pixelfmt:%d:%d fullrange:%d encode[%dx%d] crop[%d:%d:%d:%d] transfer:%d [%ux%u]",
          ff264enc_name(c), f.format, p->encode_format, p->full_range, p->encode_width,
          p->encode_height, p->crop[0], p->crop[1], p->crop[2], p->crop[3], p->convert, f.width,
          f.height);
  ff264enc_build(p);
  p->encoder = x264_encoder_open(&p->params);
  if (!p->encoder) {
    MX_LOGE("'%s' encoder_open failed", ff264enc_name(c));
    ff264enc_release(p);
    c->error = MX_ECODEC;
    return MX_ECODEC;
  }
  // Constant-QP x264 narrows its QP range to the constants at open; the engine's bounds stay
  // in force instead, or a 'qp_c' inside them would be clipped back to the opening constant.
  if (p->params.rc.i_rc_method == X264_RC_CQP) {
    x264_encoder_update_qp_min(p->encoder, p->params.rc.i_qp_min);
    x264_encoder_update_qp_max(p->encoder, p->params.rc.i_qp_max);
  }
  // Sized by the library's own picture record (it grows with the encoder's added fields).
  p->picture = new (std::nothrow) x264_picture_t{};
  if (!p->picture) {
    ff264enc_release(p);
    c->error = MX_ECODEC;
    return MX_ECODEC;
  }
  p->picture->i_pic_struct = 1;
  p->picture->img.i_csp = p->csp;
  p->opened = 1;
  return 0;
}

// Frame type of a non-IDR slice from its header: the start code, the NAL header byte, then
// first_mb_in_slice and slice_type as Exp-Golomb codes.
int32_t ff264enc_slice_frame_type(const x264_nal_t& nal) {
  const int sc = nal.b_long_startcode ? 4 : 3;
  if (nal.i_payload <= sc + 1)
    return MX_H264_FRAME_NONE;
  mx_bitreader r;
  mx_bitreader_init(&r, nal.p_payload + sc + 1, static_cast<size_t>(nal.i_payload - sc - 1));
  mx_bitreader_read_ue(&r);
  const uint32_t slice_type = mx_bitreader_read_ue(&r);
  if (mx_bitreader_bits_left(&r) < 0)
    return MX_H264_FRAME_NONE;
  return mx_h264_frame_type_of_slice(slice_type);
}

int32_t ff264enc_encode(mx_media_codec* c, mx_media_frame* frame, void* attach) {
  auto* p = static_cast<mx_ff264enc_priv*>(c->priv);
  if (!p->opened || mx_media_codec_size_changed(c) || mx_media_codec_format_changed(c)) {
    int32_t rc = ff264enc_setup(c, p, frame);
    if (rc != 0)
      return rc;
  }
  mx_media_frame_mem in{};
  int32_t rc = mx_media_frame_map(frame, &in, MX_MAP_READ);
  if (rc != 0) {
    MX_LOGE("'%s' %p map failed:%d", ff264enc_name(c), static_cast<void*>(frame), rc);
    return rc;
  }
  const mx_video_format& f = frame->format.video;
  const mx_media_frame_mem* src = &in;
  if (!p->convert) {
    if (f.crop_left > 0 || f.crop_top > 0) {
      for (int i = 0; i < in.count && i < kMxFramePlanes; ++i)
        in.data[i] += mx_ff264enc_plane_offset(p->csp, i, f.crop_left, f.crop_top, in.stride[i]);
    }
  } else {
    rc = mx_video_convert(&in, &p->convert_planes, f.format, p->encode_format,
                          static_cast<int32_t>(p->convert_width),
                          static_cast<int32_t>(p->convert_height), false);
    if (rc != 0) {
      MX_LOGE("'%s' transfer failed:%d", ff264enc_name(c), rc);
      mx_media_frame_unmap(frame, MX_MAP_READ);
      return rc;
    }
    src = &p->convert_planes;
  }
  x264_picture_t* pic = p->picture;
  pic->img.i_plane = src->count;
  for (int i = 0; i < src->count && i < 4; ++i) {
    pic->img.i_stride[i] = src->stride[i];
    pic->img.plane[i] = src->data[i];
  }
  const mx_ff264enc_picture_type type = mx_ff264enc_picture_type_of(p->frame_type);
  pic->i_type = type.i_type;
  pic->curr_level = type.curr_level;
  pic->level_tag = p->level_tags[type.curr_level & 3];

  x264_nal_t* nals = nullptr;
  int count = 0;
  x264_picture_t out;
  const int size = x264_encoder_encode(p->encoder, &nals, &count, pic, &out);
  mx_media_frame_unmap(frame, MX_MAP_READ);
  if (size < 0) {
    MX_LOGE("'%s' encode failed:%d", ff264enc_name(c), size);
    return MX_EFAIL;
  }
  if (size == 0) {
    MX_LOGE("'%s' x264 drop 1 frame", ff264enc_name(c));
    return MX_ENO_OUTPUT;
  }
  uint64_t total = 0;
  for (int i = 0; i < count; ++i)
    total += static_cast<uint64_t>(nals[i].i_payload);
  mx_media_packet* packet = total ? mx_media_packet_new(static_cast<uint32_t>(total)) : nullptr;
  if (!packet)
    return MX_EFAIL;
  packet->words[MX_PACKET_WORD_QP] = static_cast<uint32_t>(x264_encoder_qp_avg(p->encoder));
  for (int i = 0; i < count; ++i) {
    mx_media_packet_append(packet, nals[i].p_payload, static_cast<uint32_t>(nals[i].i_payload));
    if (nals[i].i_type == NAL_SLICE)
      packet->words[MX_PACKET_WORD_KIND] =
          static_cast<uint32_t>(ff264enc_slice_frame_type(nals[i]));
    else if (nals[i].i_type == NAL_SLICE_IDR)
      packet->words[MX_PACKET_WORD_KIND] = MX_H264_FRAME_IDR;
  }
  mx_media_codec_output_packet(c, packet, attach);
  mx_ff264enc_update_level_tags(p->level_tags, p->frame_type);
  return 0;
}

struct ff264enc_option_ctx {
  mx_media_codec* codec;
  mx_ff264enc_priv* priv;
};

// Rebuilds the parameter set with the new rate and hands it to x264; a refused change keeps the
// old value in both places.
void ff264enc_reconfig(ff264enc_option_ctx* o,
                       uint32_t* priv_value,
                       uint32_t* codec_value,
                       int32_t value) {
  auto v = static_cast<uint32_t>(value);
  if (v == *priv_value)
    return;
  // x264 takes a zero rate without complaint and then divides by it; open refuses it too.
  if (value <= 0) {
    MX_LOGW("'%s' rate %d refused", ff264enc_name(o->codec), value);
    return;
  }
  *priv_value = v;
  ff264enc_build(o->priv);
  if (x264_encoder_reconfig(o->priv->encoder, &o->priv->params) == 0) {
    *codec_value = v;
  } else {
    *priv_value = *codec_value;
    ff264enc_build(o->priv);
  }
}

void ff264enc_apply_option(const mx_string* key, mx_variant_s* value, void* user) {
  auto* o = static_cast<ff264enc_option_ctx*>(user);
  mx_media_codec* c = o->codec;
  mx_ff264enc_priv* p = o->priv;
  const char* k = key ? key->buf : nullptr;
  if (!k)
    return;
  const int32_t v = mx_variant_get_int32(value);
  if (mx_str_compare(k, "bitrate") == 0) {
    ff264enc_reconfig(o, &p->bitrate, &c->bitrate, v);
  } else if (mx_str_compare(k, "fps") == 0) {
    ff264enc_reconfig(o, &p->fps, &c->fps, v);
  } else if (mx_str_compare(k, "frame_type") == 0) {
    p->frame_type = v;
  } else if (mx_str_compare(k, "gop") == 0 || mx_str_compare(k, "gf_gop") == 0 ||
             mx_str_compare(k, "sp_gop") == 0) {
    uint32_t* field = k[0] == 'g' ? (k[1] == 'o' ? &c->gop : &c->gf_gop) : &c->sp_gop;
    *field = static_cast<uint32_t>(v);
    // Kept for a re-open at a new input size too.
    p->gop = c->gop;
    p->gf_gop = c->gf_gop;
    p->sp_gop = c->sp_gop;
    x264_encoder_update_periods(p->encoder, static_cast<int>(c->gop), static_cast<int>(c->gf_gop),
                                static_cast<int>(c->sp_gop));
  } else if (mx_str_compare(k, "qp_min") == 0) {
    if (v != p->qp_min) {
      x264_encoder_update_qp_min(p->encoder, v);
      p->qp_min = v;
    }
  } else if (mx_str_compare(k, "qp_max") == 0) {
    if (v != p->qp_max) {
      x264_encoder_update_qp_max(p->encoder, v);
      p->qp_max = v;
    }
  } else if (mx_str_compare(k, "qp_c") == 0) {
    x264_encoder_update_qp_constant(p->encoder, v);
    if (v > p->qp_max) {
      x264_encoder_update_qp_max(p->encoder, v);
      p->qp_max = v;
    }
    if (v < p->qp_min) {
      x264_encoder_update_qp_min(p->encoder, v);
      p->qp_min = v;
    }
  } else if (mx_str_compare(k, "min_ref_interval") == 0) {
    x264_encoder_update_min_ref_interval(p->encoder, v);
  } else if (mx_str_compare(k, "mandatory_ref_flag") == 0) {
    x264_encoder_update_mandatory_ref(p->encoder, v);
  } else if (mx_str_compare(k, "received_flag") == 0) {
    x264_encoder_mark_received(p->encoder, v);
  } else if (mx_str_compare(k, "loss_flag") == 0) {
    x264_encoder_mark_lost(p->encoder, v);
  } else if (mx_str_compare(k, "skip_cross_me") == 0) {
    x264_encoder_update_skip_cross_me(p->encoder, v);
  } else {
    MX_LOGW("not support %s", k);
  }
}

int32_t ff264enc_set_option(mx_media_codec* c, mx_variant_s* options) {
  auto* p = static_cast<mx_ff264enc_priv*>(c->priv);
  if (!options || mx_variant_type(options) != MX_VT_DICT || !p->encoder)
    return MX_ECODEC;
  ff264enc_option_ctx o{c, p};
  mx_vdict_foreach(options, ff264enc_apply_option, &o);
  return 0;
}

mx_variant_s* ff264enc_query(mx_media_codec* c, const char* const* keys, int32_t count) {
  auto* p = static_cast<mx_ff264enc_priv*>(c->priv);
  if (!p->encoder)
    return nullptr;
  mx_variant_s* d = mx_variant_new_dict();
  for (int32_t i = 0; d && keys && i < count; ++i) {
    const char* k = keys[i];
    if (!k)
      continue;
    if (mx_str_compare(k, "async") == 0 || mx_str_compare(k, "hw") == 0) {
      mx_vdict_set_uint32(d, k, 0);
    } else if (mx_str_compare(k, "support-ref-ctrl") == 0) {
      mx_vdict_set_uint32(d, k, 1);
    } else if (mx_str_compare(k, "cur_poc") == 0) {
      mx_vdict_set_int32(d, k, x264_encoder_cur_poc(p->encoder));
    } else if (mx_str_compare(k, "ref_poc") == 0) {
      mx_vdict_set_int32(d, k, x264_encoder_ref_poc(p->encoder));
    } else if (mx_str_compare(k, "frame_priority") == 0) {
      mx_vdict_set_int32(d, k,
                         x264_encoder_frame_priority(p->encoder, x264_encoder_cur_poc(p->encoder)));
    } else if (mx_str_compare(k, "qp_avg") == 0) {
      mx_vdict_set_float(d, k, x264_encoder_qp_avg(p->encoder));
    }
  }
  return d;
}

void ff264enc_close(mx_media_codec* c) {
  auto* p = static_cast<mx_ff264enc_priv*>(c->priv);
  ff264enc_release(p);
  p->opened = 0;
}

const mx_option kFf264encOptions[1] = {{"", nullptr, 0, 0, {0}, {0}, {0}, 0}};

}  // namespace

const mx_media_codec_desc mx_ff264enc_desc = {
    "vk ff264encoder",
    nullptr,
    sizeof(mx_ff264enc_priv),
    2,
    kMxFourccH264,
    2,
    0,
    0,
    ff264enc_open,
    nullptr,
    ff264enc_encode,
    ff264enc_set_option,
    ff264enc_query,
    ff264enc_close,
    kFf264encOptions,
};
