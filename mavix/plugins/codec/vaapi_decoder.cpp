// The hardware decoder of the codec registry ("videotoolbox h264 decoder", "videotoolbox hevc
// decoder"), on Linux over libavcodec's VA-API hardware decoding: a decompression session is a
// decoder context on the VA device the probe found. libavcodec follows parameter-set changes
// in-band, so one session serves the stream; every decoded surface is read back into an NV12
// frame of the adaptor's pool and delivered during the decode call.
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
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

constexpr int32_t kVadecNv12 = 9;
constexpr int32_t kNv12Full = 24;

struct mx_vtdec_priv {
  uint32_t decode_flags;
  uint32_t output_format;  // engine format of the delivered frames
  AVCodecContext* session;
  AVBufferRef* device;
  AVPacket* packet;
  AVFrame* picture;
  AVFrame* readback;
  int32_t codec_type;
  uint32_t async;
  uint32_t frames;
  uint32_t failures;
  mx_media_frame_pool* pool;
};

mx_vtdec_priv* vadec_priv_of(mx_media_codec* c) {
  return static_cast<mx_vtdec_priv*>(c->priv);
}

const char* vadec_name_of(const mx_media_codec* c) {
  return c->name ? c->name : "";
}

AVPixelFormat pick_vaapi(AVCodecContext*, const AVPixelFormat* formats) {
  for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f) {
    if (*f == AV_PIX_FMT_VAAPI)
      return *f;
  }
  return AV_PIX_FMT_NONE;  // no software decoding inside the hardware adaptor
}

void vadec_release_session(mx_vtdec_priv* p) {
  avcodec_free_context(&p->session);
  av_buffer_unref(&p->device);
  av_packet_free(&p->packet);
  av_frame_free(&p->picture);
  av_frame_free(&p->readback);
  if (p->pool) {
    mx_media_frame_pool_release(p->pool);
    p->pool = nullptr;
  }
}

int32_t vadec_create_session(mx_media_codec* c, mx_vtdec_priv* p) {
  const AVCodec* decoder = avcodec_find_decoder(static_cast<AVCodecID>(p->codec_type));
  int rc = decoder ? 0 : AVERROR_DECODER_NOT_FOUND;
  if (rc == 0)
    rc = av_hwdevice_ctx_create(&p->device, AV_HWDEVICE_TYPE_VAAPI, mx_vaapi_probe().device_path,
                                nullptr, 0);
  if (rc == 0) {
    p->session = avcodec_alloc_context3(decoder);
    p->packet = av_packet_alloc();
    p->picture = av_frame_alloc();
    p->readback = av_frame_alloc();
    if (!p->session || !p->packet || !p->picture || !p->readback)
      rc = AVERROR(ENOMEM);
  }
  if (rc == 0) {
    p->session->hw_device_ctx = av_buffer_ref(p->device);
    p->session->get_format = pick_vaapi;
    rc = avcodec_open2(p->session, decoder, nullptr);
  }
  if (rc != 0) {
    MX_LOGE("'%s' Failed to create session %d:%s", vadec_name_of(c), rc, mx_vtb_status_name(rc));
    vadec_release_session(p);
    c->error = MX_ECODEC;
    return MX_ECODEC;
  }
  return 0;
}

// An NV12 frame of the pool holding the read-back picture; null when it cannot be made.
mx_media_frame* copy_out(mx_vtdec_priv* p, const AVFrame* f, int32_t format) {
  mx_video_format vf = mx_video_format_make(format, f->width, f->height);
  if (!p->pool || !mx_video_format_equal(&p->pool->format.video, &vf)) {
    if (p->pool)
      mx_media_frame_pool_release(p->pool);
    p->pool = mx_video_frame_pool_new(8, MX_STORAGE_MEMORY, vf);
    if (!p->pool)
      return nullptr;
  }
  mx_media_frame* frame = mx_media_frame_pool_get(p->pool);
  mx_media_frame_mem dst{};
  if (!frame || mx_video_frame_map(frame, &dst, MX_MAP_WRITE) != 0) {
    if (frame)
      mx_media_frame_unref(frame);
    return nullptr;
  }
  mx_media_frame_mem src{};
  src.count = 2;
  for (int i = 0; i < 2; ++i) {
    src.data[i] = f->data[i];
    src.stride[i] = f->linesize[i];
    src.height[i] = i == 0 ? f->height : (f->height + 1) / 2;
  }
  int32_t rc = mx_video_convert(&src, &dst, format, format, f->width, f->height, false);
  mx_video_frame_unmap(frame, MX_MAP_WRITE);
  if (rc != 0) {
    mx_media_frame_unref(frame);
    return nullptr;
  }
  return frame;
}

// Hands on every decoded picture; returns 0, or the first failure (a picture that could not be
// decoded, read back or copied out is lost, and the caller hears of it).
int32_t vadec_deliver(mx_media_codec* c, mx_vtdec_priv* p, void* attach) {
  int32_t result = 0;
  for (;;) {
    int rc = avcodec_receive_frame(p->session, p->picture);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
      return result;
    if (rc < 0) {
      MX_LOGE("'%s' Failed to decode frame. Status: %d : %s", vadec_name_of(c), rc,
              mx_vtb_status_name(rc));
      ++p->failures;
      return result ? result : rc;
    }
    av_frame_unref(p->readback);
    rc = av_hwframe_transfer_data(p->readback, p->picture, 0);
    const bool full = p->picture->color_range == AVCOL_RANGE_JPEG;
    av_frame_unref(p->picture);
    if (rc != 0 || p->readback->format != AV_PIX_FMT_NV12) {
      MX_LOGE("'%s' vt decoder cb: output image buffer is null", vadec_name_of(c));
      ++p->failures;
      if (!result)
        result = MX_ECODEC;
      continue;
    }
    const int32_t format = full ? kNv12Full : kVadecNv12;
    mx_media_frame* frame = copy_out(p, p->readback, format);
    if (!frame) {
      MX_LOGE("'%s' Failed to attach pixelbuffer", vadec_name_of(c));
      if (!result)
        result = MX_ECODEC;
      continue;
    }
    const auto w = static_cast<uint32_t>(p->readback->width);
    const auto h = static_cast<uint32_t>(p->readback->height);
    if (c->width != w || c->height != h || c->input_format != static_cast<uint32_t>(format)) {
      c->width = w;
      c->height = h;
      c->input_format = static_cast<uint32_t>(format);
    }
    ++p->frames;
    mx_media_codec_output_frame(c, frame, attach);
  }
}

int32_t vtdec_open(mx_media_codec* c) {
  mx_vtdec_priv* p = vadec_priv_of(c);
  const uint32_t fourcc = c->desc->fourcc;
  if (fourcc != kMxFourccH264 && fourcc != kMxFourccHevc)
    return MX_EUNSUPPORTED;
  const mx_vaapi_probe_result& probe = mx_vaapi_probe();
  const bool hevc = fourcc == kMxFourccHevc;
  if (hevc ? !probe.hevc_dec : !probe.h264_dec) {
    MX_LOGE("'%s' %s not supported", vadec_name_of(c), hevc ? "hevc" : "h264");
    return MX_EUNSUPPORTED;
  }
  p->codec_type = mx_vtb_codec_type(fourcc);
  // libavcodec reads the Annex B stream as it comes; decoding happens inside the call.
  p->async = 0;
  p->decode_flags = 0;
  p->output_format = kVadecNv12;
  return 0;
}

int32_t vtdec_decode(mx_media_codec* c, mx_media_packet* packet, void* attach) {
  mx_vtdec_priv* p = vadec_priv_of(c);
  if (!p->session && vadec_create_session(c, p) != 0)
    return MX_ECODEC;
  p->packet->data = packet->data;
  p->packet->size = static_cast<int>(packet->used);
  int rc = avcodec_send_packet(p->session, p->packet);
  if (rc < 0) {
    MX_LOGE("'%s' Failed to decode frame (%s, %d)", vadec_name_of(c), mx_vtb_status_name(rc), rc);
    return rc;
  }
  return vadec_deliver(c, p, attach);
}

mx_variant_s* vtdec_query(mx_media_codec* c, const char* const* keys, int32_t count) {
  mx_variant_s* d = mx_variant_new_dict();
  const mx_vtdec_priv* p = c->priv ? vadec_priv_of(c) : nullptr;
  for (int32_t i = 0; d && keys && i < count; ++i) {
    const char* k = keys[i];
    if (!k)
      continue;
    if (mx_str_compare(k, "hw") == 0 || mx_str_compare(k, "support_async") == 0)
      mx_vdict_set_uint32(d, k, 1);
    else if (mx_str_compare(k, "async") == 0)
      mx_vdict_set_uint32(d, k, p ? p->async : 0);
  }
  return d;
}

void vtdec_close(mx_media_codec* c) {
  mx_vtdec_priv* p = vadec_priv_of(c);
  if (p->session) {
    avcodec_send_packet(p->session, nullptr);
    vadec_deliver(c, p, nullptr);
  }
  vadec_release_session(p);
  if (p->failures)
    MX_LOGE("'%s' decode failed %u", vadec_name_of(c), p->failures);
}

}  // namespace

#define MX_VTDEC_DESC(name, fourcc)                                                           \
  {                                                                                           \
    name, nullptr, sizeof(mx_vtdec_priv), 2, fourcc, 5, MX_CODEC_CAP_HARDWARE, 0, vtdec_open, \
        vtdec_decode, nullptr, nullptr, vtdec_query, vtdec_close, nullptr                     \
  }
const mx_media_codec_desc mx_vth264dec_desc =
    MX_VTDEC_DESC("videotoolbox h264 decoder", kMxFourccH264);
const mx_media_codec_desc mx_vthevcdec_desc =
    MX_VTDEC_DESC("videotoolbox hevc decoder", kMxFourccHevc);

#undef MX_VTDEC_DESC
