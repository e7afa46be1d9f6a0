// The software H.265 encoder over the engine's own encoder (`H265Enc` behind `VCodec`). The
// encoder is created at the first frame and again on every change of input size or format; it
// reads one packed 4:2:0 picture per call and hands the coded frame back through its output
// callback before Encode returns, so each frame becomes one media packet on the caller's thread.
#include "plugins/codec/vk_h265encoder_old.h"

#include <cstring>
#include <new>

#include "LibEncoder/h265_enc.h"
#include "base/mx_log.h"
#include "base/mx_string.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "ffh264codec/ff_h264encoder_params.h"
#include "mavix/src/mavix_types.h"
#include "media/mx_media_frame.h"
#include "media/mx_video_format.h"
#include "plugins/codec/mx_codec_registry.h"
#include "plugins/codec/mx_media_codec.h"
#include "plugins/codec/mx_nal.h"

static_assert(sizeof(VCodecParams) == sizeof(mx_h265enc_open_record),
              "the open record is the encoder's sixteen integers");

namespace {

constexpr int32_t kPlanarFormat = 6;
constexpr int32_t kPlanarFullRange = 21;

struct mx_h265enc_priv {
  H265Enc* encoder;
  uint32_t picture_size;
  void* attach;
  int32_t encode_format;
  uint8_t convert;
  uint32_t convert_width, convert_height;
  mx_media_frame* convert_frame;
  mx_media_frame_mem convert_planes;
  int32_t full_range;
  int32_t created;
  uint32_t width, height;
  uint32_t encode_width, encode_height;
  uint32_t crop[4];
  int32_t qp_min, qp_max;
  int32_t frame_type;
  // What the encode calls took, logged every kEncodeStatsEvery pictures and when the encoder goes.
  struct {
    uint32_t pictures, without_output;
    uint8_t output;  // the current call handed a packet on
    int64_t convert_us, encode_us, encode_max_us;
    int64_t row_above_ns, thread_ns;  // the encoder's totals at the last line
  } stats;
};

constexpr uint32_t kEncodeStatsEvery = 150;

// One line for the pictures since the last: the conversion and the encode per picture, the
// calls that handed nothing on (a picture held or dropped) and the wavefront's waits.
void log_encode_stats(mx_h265enc_priv* p) {
  auto& s = p->stats;
  if (!p->encoder || s.pictures == 0)
    return;
  const H265Enc::Waits w = p->encoder->WavefrontWaits();
  // A rebuilt encoder starts its totals again.
  const int64_t above = w.rowAboveNs >= s.row_above_ns ? w.rowAboveNs - s.row_above_ns : 0;
  const int64_t thread = w.threadNs >= s.thread_ns ? w.threadNs - s.thread_ns : 0;
  const double n = s.pictures;
  MX_LOGI(
      "encode stats: pictures=%u convert_ms=%.2f encode_ms=%.2f max_ms=%.2f without_output=%u "
      "threads=%d wavefront=%d row_above_wait_ms=%.2f thread_wait_ms=%.2f",
      s.pictures, static_cast<double>(s.convert_us) / 1000.0 / n,
      static_cast<double>(s.encode_us) / 1000.0 / n, static_cast<double>(s.encode_max_us) / 1000.0,
      s.without_output, w.threads, w.wpp ? 1 : 0, static_cast<double>(above) / 1e6 / n,
      static_cast<double>(thread) / 1e6 / n);
  s.row_above_ns = w.rowAboveNs;
  s.thread_ns = w.threadNs;
  s.pictures = s.without_output = 0;
  s.convert_us = s.encode_us = s.encode_max_us = 0;
}

mx_h265enc_priv* priv_of(mx_media_codec* c) {
  return static_cast<mx_h265enc_priv*>(c->priv);
}

void release_convert(mx_h265enc_priv* p) {
  if (p->convert_frame)
    mx_media_frame_unref(p->convert_frame);
  p->convert_frame = nullptr;
  memset(&p->convert_planes, 0, sizeof p->convert_planes);
  p->convert = 0;
}

void destroy_encoder(mx_h265enc_priv* p) {
  log_encode_stats(p);
  memset(&p->stats, 0, sizeof p->stats);
  if (p->encoder) {
    p->encoder->Close();
    delete p->encoder;
  }
  p->encoder = nullptr;
  p->created = 0;
}

// A packed frame of the encode size; its plane record stays valid after the unmap because it
// points into the frame's own memory.
int32_t alloc_convert(mx_media_codec* c, mx_h265enc_priv* p, const mx_video_format& f) {
  mx_video_format cf = mx_video_format_make(p->encode_format, static_cast<int32_t>(p->encode_width),
                                            static_cast<int32_t>(p->encode_height));
  cf.rotation = f.rotation;
  cf.crop_right = static_cast<int32_t>(p->crop[2]);
  cf.crop_bottom = static_cast<int32_t>(p->crop[3]);
  mx_media_frame* conv = mx_video_frame_alloc(1, nullptr, cf);
  if (!conv) {
    c->error = MX_ENOMEM;
    return MX_ENOMEM;
  }
  int32_t rc = mx_video_frame_map(conv, &p->convert_planes, MX_MAP_WRITE);
  if (rc != 0) {
    MX_LOGE("%p map failed:%d", static_cast<void*>(conv), rc);
    mx_media_frame_unref(conv);
    memset(&p->convert_planes, 0, sizeof p->convert_planes);
    c->error = MX_ECODEC;
    return MX_ECODEC;
  }
  // The padding right and below the picture is coded too: black, not whatever memory held.
  const size_t luma = size_t{p->encode_width} * p->encode_height;
  memset(p->convert_planes.data[0], p->encode_format == kPlanarFullRange ? 0 : 16, luma);
  memset(p->convert_planes.data[0] + luma, 128, luma / 2);
  mx_video_frame_unmap(conv, MX_MAP_WRITE);
  p->convert_frame = conv;
  p->convert_width = p->encode_width - p->crop[2];
  p->convert_height = p->encode_height - p->crop[3];
  return 0;
}

void h265enc_output(void* owner, const uint8_t* data, uint32_t size, uint32_t, float qp) {
  auto* c = static_cast<mx_media_codec*>(owner);
  mx_h265enc_priv* p = priv_of(c);
  mx_media_packet* packet = size ? mx_media_packet_new(size) : nullptr;
  if (!packet)
    return;
  packet->words[MX_PACKET_WORD_QP] = qp > 0 ? static_cast<uint32_t>(qp) : 0;
  packet->words[MX_PACKET_WORD_KIND] =
      static_cast<uint32_t>(mx_h265enc_packet_frame_type(p->frame_type));
  mx_media_packet_append(packet, data, size);
  p->stats.output = 1;
  mx_media_codec_output_packet(c, packet, p->attach);
}

int32_t h265enc_create(mx_media_codec* c, mx_h265enc_priv* p, mx_media_frame* frame) {
  if (p->encoder)
    destroy_encoder(p);
  release_convert(p);
  p->frame_type = 0;
  const mx_video_format& f = frame->format.video;
  p->full_range = mx_video_format_is_full_range(f.format) ? 1 : 0;
  p->encode_format = p->full_range ? kPlanarFullRange : kPlanarFormat;
  // Packed RGB counts as full range, but the engine converts it to video-range 4:2:0 only.
  if (p->encode_format == kPlanarFullRange &&
      !mx_video_convert_supported(f.format, kPlanarFullRange) &&
      mx_video_convert_supported(f.format, kPlanarFormat)) {
    p->encode_format = kPlanarFormat;
    p->full_range = 0;
  }
  const mx_ff264enc_geometry g = mx_ff264enc_geometry_of(f, p->encode_format);
  p->encode_width = g.encode_width;
  p->encode_height = g.encode_height;
  memcpy(p->crop, g.crop, sizeof p->crop);
  // The encoder reads Y, U and V back to back at the encode size: a frame of another size or
  // with its picture away from the origin has gaps in that layout, so it is copied as well.
  const bool in_place = !g.convert && f.crop_left <= 0 && f.crop_top <= 0 &&
                        static_cast<uint32_t>(f.width) == p->encode_width &&
                        static_cast<uint32_t>(f.height) == p->encode_height;
  if (!in_place) {
    int32_t rc = alloc_convert(c, p, f);
    if (rc != 0)
      return rc;
    p->convert = 1;
  }
  MX_LOGI(
      "pixelfmt:%d:%d fullrange:%d encode[%dx%d] crop[%d:%d:%d:%d] transfer:%d [%ux%u] "
      "stride[%u:%u:%u] height[%u:%u:%u] cap[%ux%u] format:%d rotate:%d crop[%u:%u:%u:%u] ",
      f.format, p->encode_format, p->full_range, p->encode_width, p->encode_height, p->crop[0],
      p->crop[1], p->crop[2], p->crop[3], p->convert, p->convert_width, p->convert_height,
      p->convert_planes.stride[0], p->convert_planes.stride[1], p->convert_planes.stride[2],
      p->convert_planes.height[0], p->convert_planes.height[1], p->convert_planes.height[2],
      f.width, f.height, f.format, f.rotation, f.crop_left, f.crop_top, f.crop_right,
      f.crop_bottom);
  p->encoder = new (std::nothrow) H265Enc();
  if (!p->encoder) {
    release_convert(p);
    c->error = MX_ENULL;
    return MX_ENULL;
  }
  const mx_h265enc_open_record r =
      mx_h265enc_open_record_of(c, p->encode_width, p->encode_height, p->full_range);
  VCodecParams params;
  memcpy(&params, r.v, sizeof params);
  if (p->encoder->Open(params) == 0) {
    MX_LOGE("h265_encoder [error]: h265 encoder init failed");
    release_convert(p);
    c->error = MX_ECODEC;
    return MX_ECODEC;
  }
  p->encoder->SetOutputCallback(c, h265enc_output, nullptr);
  p->picture_size =
      mx_video_format_buffer_size(p->encode_format, static_cast<int32_t>(p->encode_width),
                                  static_cast<int32_t>(p->encode_height), 1, nullptr, nullptr);
  p->created = 1;
  return 0;
}

bool packed_at(const mx_media_frame_mem& m, uint32_t w, uint32_t h) {
  const uint64_t luma = uint64_t{w} * h;
  return m.count >= 3 && m.stride[0] == static_cast<int32_t>(w) &&
         m.stride[1] == static_cast<int32_t>(w / 2) && m.stride[2] == static_cast<int32_t>(w / 2) &&
         m.data[1] == m.data[0] + luma && m.data[2] == m.data[1] + luma / 4;
}

int32_t h265enc_open(mx_media_codec* c) {
  mx_h265enc_priv* p = priv_of(c);
  if (c->width == 0 || c->height == 0 || c->bitrate == 0 || c->fps == 0)
    return MX_EPARAM;
  p->width = c->width;
  p->height = c->height;
  p->qp_min = static_cast<int32_t>(c->qp_min);
  p->qp_max = static_cast<int32_t>(c->qp_max);
  MX_LOGI(
      "encode[%ux%u] bitrate:%d frame-rate:%d gop:%d gf-gop:%d sp-gop:%d qp-min:%d qp-max:%d "
      "complex:%d encmode:%d profile:%d",
      c->width, c->height, c->bitrate, c->fps, c->gop, c->gf_gop, c->sp_gop, c->qp_min, c->qp_max,
      c->complexity, c->enc_mode, c->profile);
  return 0;
}

int32_t h265enc_encode(mx_media_codec* c, mx_media_frame* frame, void* attach) {
  mx_h265enc_priv* p = priv_of(c);
  if (!p->created || mx_media_codec_size_changed(c) || mx_media_codec_format_changed(c)) {
    int32_t rc = h265enc_create(c, p, frame);
    if (rc != 0)
      return rc;
  }
  mx_media_frame_mem in{};
  int32_t rc = mx_media_frame_map(frame, &in, MX_MAP_READ);
  if (rc != 0) {
    MX_LOGE("%p map failed :%d", static_cast<void*>(frame), rc);
    return rc;
  }
  const mx_video_format& f = frame->format.video;
  // A frame laid out with row padding of its own is copied into the packed frame too.
  if (!p->convert && !packed_at(in, p->encode_width, p->encode_height)) {
    if (!p->convert_frame && (rc = alloc_convert(c, p, f)) != 0) {
      mx_media_frame_unmap(frame, MX_MAP_READ);
      return rc;
    }
    p->convert = 1;
  }
  const uint8_t* source = in.data[0];
  const int64_t start_us = mx_time_now_us();
  if (p->convert) {
    if (f.crop_left > 0 || f.crop_top > 0) {
      for (int i = 0; i < in.count && i < kMxFramePlanes; ++i)
        in.data[i] +=
            mx_ff264enc_plane_offset(X264_CSP_I420, i, f.crop_left, f.crop_top, in.stride[i]);
    }
    rc = mx_video_convert(&in, &p->convert_planes, f.format, p->encode_format,
                          static_cast<int32_t>(p->convert_width),
                          static_cast<int32_t>(p->convert_height), false);
    MX_LOGD(
        "src [%ux%u] stride[%u:%u:%u] height[%u:%u:%u] dst [%ux%u] stride[%u:%u:%u] "
        "height[%u:%u:%u]",
        f.width, f.height, in.stride[0], in.stride[1], in.stride[2], in.height[0], in.height[1],
        in.height[2], p->convert_width, p->convert_height, p->convert_planes.stride[0],
        p->convert_planes.stride[1], p->convert_planes.stride[2], p->convert_planes.height[0],
        p->convert_planes.height[1], p->convert_planes.height[2]);
    if (rc != 0) {
      MX_LOGE("transfer failed: %d", rc);
      mx_media_frame_unmap(frame, MX_MAP_READ);
      return rc;
    }
    source = p->convert_planes.data[0];
  }
  p->attach = attach;
  p->stats.output = 0;
  const int64_t encode_us = mx_time_now_us();
  const int took = p->encoder->Encode(source, p->picture_size, 0);
  const int64_t end_us = mx_time_now_us();
  mx_media_frame_unmap(frame, MX_MAP_READ);
  p->attach = nullptr;
  if (took != 0) {
    auto& s = p->stats;
    ++s.pictures;
    s.without_output += s.output ? 0 : 1;
    s.convert_us += encode_us - start_us;
    s.encode_us += end_us - encode_us;
    if (end_us - encode_us > s.encode_max_us)
      s.encode_max_us = end_us - encode_us;
    if (s.pictures >= kEncodeStatsEvery)
      log_encode_stats(p);
  }
  return took != 0 ? 0 : MX_EFAIL;
}

struct h265enc_option_ctx {
  mx_media_codec* codec;
  mx_h265enc_priv* priv;
  bool qp_pair;  // qp_min and qp_max were applied together
};

void h265enc_apply_option(const mx_string* key, mx_variant_s* value, void* user) {
  auto* o = static_cast<h265enc_option_ctx*>(user);
  mx_media_codec* c = o->codec;
  mx_h265enc_priv* p = o->priv;
  const char* k = key ? key->buf : nullptr;
  if (!k)
    return;
  int32_t v = mx_variant_get_int32(value);
  struct Route {
    const char* key;
    int32_t control;
    uint32_t* codec_field;
    int32_t* priv_field;
  };
  const Route routes[] = {
      {"bitrate", kCtlBitrate, &c->bitrate, nullptr},
      {"fps", kCtlFrameRate, &c->fps, nullptr},
      {"gop", kCtlRcGop, &c->gop, nullptr},
      {"i_gop", kCtlIGop, &c->i_gop, nullptr},
      {"gf_gop", kCtlGfGop, &c->gf_gop, nullptr},
      {"sp_gop", kCtlSpGop, &c->sp_gop, nullptr},
      {"frame_type", kCtlFrameType, nullptr, &p->frame_type},
      {"qp_min", kCtlQpMin, nullptr, &p->qp_min},
      {"qp_max", kCtlQpMax, nullptr, &p->qp_max},
      // The encoder's reference control: numbered controls it may not handle.
      {"loss_flag", 48, nullptr, nullptr},
      {"min_ref_interval", 49, nullptr, nullptr},
      {"received_flag", 50, nullptr, nullptr},
      {"mandatory_ref_flag", 52, nullptr, nullptr},
      {"skip_cross_me", kCtlSkipCrossMe, nullptr, nullptr},
      {"skip_plt", kCtlSkipPalette, nullptr, nullptr},
  };
  for (const Route& r : routes) {
    if (mx_str_compare(k, r.key) != 0)
      continue;
    if (o->qp_pair && (r.control == kCtlQpMin || r.control == kCtlQpMax))
      return;
    p->encoder->Control(r.control, &v);
    if (r.codec_field)
      *r.codec_field = static_cast<uint32_t>(v);
    if (r.priv_field)
      *r.priv_field = v;
    return;
  }
  MX_LOGD("not support %s", k);
}

int32_t h265enc_set_option(mx_media_codec* c, mx_variant_s* options) {
  mx_h265enc_priv* p = priv_of(c);
  if (mx_variant_type(options) != MX_VT_DICT || !p->encoder)
    return MX_ECODEC;
  h265enc_option_ctx o{c, p, false};
  // Both QP bounds of one call are one change of the encoder (the encoder control moves a fixed
  // QP with both); the other options go one by one.
  int64_t qp_min = 0, qp_max = 0;
  o.qp_pair = mx_vdict_get_integer(options, "qp_min", &qp_min) &&
              mx_vdict_get_integer(options, "qp_max", &qp_max);
  if (o.qp_pair) {
    p->qp_min = static_cast<int32_t>(qp_min);
    p->qp_max = static_cast<int32_t>(qp_max);
    p->encoder->SetQpBounds(p->qp_min, p->qp_max);
  }
  mx_vdict_foreach(options, h265enc_apply_option, &o);
  return 0;
}

mx_variant_s* h265enc_query(mx_media_codec* c, const char* const* keys, int32_t count) {
  mx_h265enc_priv* p = priv_of(c);
  if (!p->encoder)
    return nullptr;
  mx_variant_s* d = mx_variant_new_dict();
  for (int32_t i = 0; d && keys && i < count; ++i) {
    const char* k = keys[i];
    if (!k)
      continue;
    int32_t control = 0;
    if (mx_str_compare(k, "cur_poc") == 0)
      control = 47;
    else if (mx_str_compare(k, "ref_poc") == 0)
      control = 46;
    else if (mx_str_compare(k, "frame_priority") == 0)
      control = 51;
    if (control) {
      int32_t value = 0;  // what the control does not write reads as 0
      p->encoder->Control(control, &value);
      mx_vdict_set_int32(d, k, value);
    } else if (mx_str_compare(k, "async") == 0 || mx_str_compare(k, "hw") == 0) {
      mx_vdict_set_int32(d, k, 0);
    } else if (mx_str_compare(k, "support-ref-ctrl") == 0) {
      mx_vdict_set_uint32(d, k, 1);
    }
  }
  return d;
}

void h265enc_close(mx_media_codec* c) {
  mx_h265enc_priv* p = priv_of(c);
  destroy_encoder(p);
  release_convert(p);
}

const mx_option kH265encOptions[1] = {{"", nullptr, 0, 0, {0}, {0}, {0}, 0}};

}  // namespace

int32_t mx_h265enc_profile_code(uint32_t profile) {
  switch (profile) {
    case 66:
      return 3;
    case 77:
      return 4;
    case 100:
      return 5;
    case 1:
      return 6;
    case 4:
      return 7;
    default:
      return -1;
  }
}

int32_t mx_h265enc_packet_frame_type(int32_t frame_type) {
  switch (frame_type) {
    case 0:
      return MX_H264_FRAME_IDR;
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 7:
      return MX_H264_FRAME_P;
    case 6:
      return MX_H264_FRAME_B;
    case 8:
      return MX_H264_FRAME_I;
    default:
      return MX_H264_FRAME_NONE;
  }
}

mx_h265enc_open_record mx_h265enc_open_record_of(const mx_media_codec* c,
                                                 uint32_t encode_width,
                                                 uint32_t encode_height,
                                                 int32_t full_range) {
  const auto* p = static_cast<const mx_h265enc_priv*>(c->priv);
  mx_h265enc_open_record r = {{
      mx_h265enc_profile_code(c->profile),
      static_cast<int32_t>(encode_width),
      static_cast<int32_t>(encode_height),
      static_cast<int32_t>(c->bitrate),
      static_cast<int32_t>(c->fps),
      p ? p->qp_max : static_cast<int32_t>(c->qp_max),
      p ? p->qp_min : static_cast<int32_t>(c->qp_min),
      static_cast<int32_t>(c->enc_mode),
      static_cast<int32_t>(c->complexity),
      static_cast<int32_t>(c->gop),
      static_cast<int32_t>(c->gf_gop),
      static_cast<int32_t>(c->sp_gop),
      static_cast<int32_t>(c->vbv_time),
      static_cast<int32_t>(c->threads),
      0,
      full_range,
  }};
  return r;
}

VCodec* mx_h265enc_encoder_for_test(mx_media_codec* codec) {
  return codec && codec->priv ? priv_of(codec)->encoder : nullptr;
}

const mx_media_codec_desc mx_h265enc_desc = {
    "h265 encoder old",
    nullptr,
    sizeof(mx_h265enc_priv),
    2,
    kMxFourccHevc,
    7,
    0,
    0,
    h265enc_open,
    nullptr,
    h265enc_encode,
    h265enc_set_option,
    h265enc_query,
    h265enc_close,
    kH265encOptions,
};
