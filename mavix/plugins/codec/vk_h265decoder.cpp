// The software H.265 decoder. libavcodec's HEVC decoder stands in for the decoder kit: create
// maps onto a decoder context (with the codec's thread count), a frame decode onto
// send/receive, reset onto a flush, delete onto freeing the context. Every picture is copied
// into a frame of the adaptor's pool, which follows the picture's size and format, so pictures
// of any size decode (no fixed output buffer).
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/video_enc_params.h>
}

#include "base/mx_log.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "mavix/src/mavix_types.h"
#include "media/mx_media_frame.h"
#include "media/mx_video_format.h"
#include "plugins/codec/mx_codec_registry.h"
#include "plugins/codec/mx_media_codec.h"

namespace {

constexpr uint32_t kAllocFailure = 0x2b;

struct mx_h265dec_priv {
  const uint8_t* data;
  uint8_t created;
  uint32_t error_bits;
  AVCodecContext* instance;
  AVPacket* packet;
  AVFrame* picture;
  uint32_t dec_width;
  uint32_t dec_height;
  mx_media_frame_pool* pool;
  // What the decode calls took, logged every kDecodeStatsEvery pictures and when the instance goes.
  struct {
    uint32_t packets, pictures, without_picture, several;
    int64_t decode_us, copy_us, decode_max_us;
  } stats;
};

constexpr uint32_t kDecodeStatsEvery = 150;

// One line for the packets since the last: the decode (libavcodec's part) and the copy per
// picture, the packets that gave no picture (held back, or not decodable) and those that gave
// more than one (a picture held from before), and the threads the decoder works on.
void log_decode_stats(mx_h265dec_priv* p) {
  auto& s = p->stats;
  if (!p->instance || s.packets == 0)
    return;
  const double n = s.packets;
  const int type = p->instance->active_thread_type;
  MX_LOGI(
      "decode stats: packets=%u pictures=%u decode_ms=%.2f max_ms=%.2f copy_ms=%.2f "
      "without_picture=%u several=%u threads=%d thread_type=%s",
      s.packets, s.pictures, static_cast<double>(s.decode_us) / 1000.0 / n,
      static_cast<double>(s.decode_max_us) / 1000.0,
      static_cast<double>(s.copy_us) / 1000.0 / (s.pictures ? s.pictures : 1), s.without_picture,
      s.several, p->instance->thread_count,
      type == FF_THREAD_FRAME ? "frame" : (type == FF_THREAD_SLICE ? "slice" : "none"));
  memset(&s, 0, sizeof s);
}

const char* vkdec_name_of(const mx_media_codec* c) {
  return c->name ? c->name : "";
}

// Errors of libavcodec are negative tags; their magnitudes accumulate.
void note_error(mx_h265dec_priv* p, int rc) {
  if (rc < 0)
    p->error_bits |= static_cast<uint32_t>(-static_cast<int64_t>(rc));
}

void delete_instance(mx_h265dec_priv* p) {
  log_decode_stats(p);
  memset(&p->stats, 0, sizeof p->stats);
  avcodec_free_context(&p->instance);
  av_packet_free(&p->packet);
  av_frame_free(&p->picture);
  if (p->pool) {
    mx_media_frame_pool_release(p->pool);
    p->pool = nullptr;
  }
  p->created = 0;
}

int32_t create_instance(mx_media_codec* codec, mx_h265dec_priv* p) {
  const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_HEVC);
  p->instance = decoder ? avcodec_alloc_context3(decoder) : nullptr;
  p->packet = av_packet_alloc();
  p->picture = av_frame_alloc();
  int rc = -1;
  if (p->instance && p->packet && p->picture) {
    // The cores work inside one picture (slices, wavefront rows): frame threads would hold
    // every picture back by one call per extra thread, and a packet's picture is due from its
    // own decode call.
    if (codec->threads >= 2) {
      p->instance->thread_count = static_cast<int>(codec->threads);
      p->instance->thread_type = FF_THREAD_SLICE;
    }
    p->instance->export_side_data |= AV_CODEC_EXPORT_DATA_VIDEO_ENC_PARAMS;
    rc = avcodec_open2(p->instance, decoder, nullptr);
    note_error(p, rc);
  } else {
    p->error_bits |= kAllocFailure;
  }
  if (rc != 0) {
    delete_instance(p);
    MX_LOGI("h265 decoder create %d", -120);
    codec->error = MX_ECODEC;
    return MX_ECODEC;
  }
  p->created = 1;
  MX_LOGI("h265 decoder create %d", 0);
  return 0;
}

float average_qp(const AVFrame* f) {
  const AVFrameSideData* sd = av_frame_get_side_data(f, AV_FRAME_DATA_VIDEO_ENC_PARAMS);
  if (!sd)
    return 0;
  const auto* par = reinterpret_cast<const AVVideoEncParams*>(sd->data);
  if (par->nb_blocks == 0)
    return static_cast<float>(par->qp);
  double sum = 0;
  for (unsigned i = 0; i < par->nb_blocks; ++i)
    sum += par->qp + av_video_enc_params_block(const_cast<AVVideoEncParams*>(par), i)->delta_qp;
  return static_cast<float>(sum / par->nb_blocks);
}

// Copies the decoded picture into a pool frame of its size and format; null when it cannot.
mx_media_frame* copy_picture(mx_h265dec_priv* p, const AVFrame* f, int32_t format) {
  if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P)
    return nullptr;
  mx_video_format vf = mx_video_format_make(format, f->width, f->height);
  if (!p->pool || !mx_video_format_equal(&p->pool->format.video, &vf)) {
    if (p->pool)
      mx_media_frame_pool_release(p->pool);
    p->pool = mx_video_frame_pool_new(8, MX_STORAGE_MEMORY, vf);
    if (!p->pool)
      return nullptr;
  }
  mx_media_frame* frame = mx_media_frame_pool_get(p->pool);
  if (!frame)
    return nullptr;
  mx_media_frame_mem dst;
  if (mx_video_frame_map(frame, &dst, MX_MAP_WRITE) != 0) {
    mx_media_frame_unref(frame);
    return nullptr;
  }
  mx_media_frame_mem src = {};
  src.count = 3;
  for (int i = 0; i < 3; ++i) {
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

int32_t h265dec_open(mx_media_codec* codec) {
  auto* p = static_cast<mx_h265dec_priv*>(codec->priv);
  p->dec_width = 0;
  p->dec_height = 0;
  p->created = 0;
  p->error_bits = 0;
  return 0;
}

int32_t h265dec_decode(mx_media_codec* codec, mx_media_packet* packet, void* attach) {
  auto* p = static_cast<mx_h265dec_priv*>(codec->priv);
  p->data = packet->data;
  if (mx_media_codec_sps_changed(codec)) {
    MX_LOGI("seq parameter set changed");
    if (p->created)
      delete_instance(p);
    if (create_instance(codec, p) != 0)
      return MX_ECODEC;
  }
  if (!p->created) {
    MX_LOGI("\nH265Dec::Error in setting the codec in header decode mode");
    return MX_EFAIL;
  }
  p->packet->data = packet->data;
  p->packet->size = static_cast<int>(packet->used);
  auto& st = p->stats;
  int64_t at = mx_time_now_us();
  uint32_t pictures = 0;
  // Counted once the call ends, however it ends.
  struct Count {
    mx_h265dec_priv* p;
    int64_t& at;
    uint32_t& pictures;
    ~Count() {
      auto& s = p->stats;
      const int64_t took = mx_time_now_us() - at;
      s.decode_us += took;
      if (took > s.decode_max_us)
        s.decode_max_us = took;
      ++s.packets;
      s.pictures += pictures;
      s.without_picture += pictures == 0 ? 1 : 0;
      s.several += pictures > 1 ? 1 : 0;
      if (s.packets >= kDecodeStatsEvery)
        log_decode_stats(p);
    }
  } count{p, at, pictures};
  int rc = avcodec_send_packet(p->instance, p->packet);
  if (rc < 0) {
    MX_LOGI("\nH265Dec::Error in video Frame decode : ret %x Error %x", static_cast<unsigned>(rc),
            static_cast<unsigned>(-rc));
    note_error(p, rc);
    return MX_EFAIL;
  }
  for (;;) {
    rc = avcodec_receive_frame(p->instance, p->picture);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
      return 0;
    if (rc < 0) {
      note_error(p, rc);
      MX_LOGI("\nH265Dec::Fatal error\n");
      return MX_EFAIL;
    }
    const AVFrame* f = p->picture;
    p->error_bits |= static_cast<uint32_t>(f->decode_error_flags);
    const bool full = f->color_range == AVCOL_RANGE_JPEG || f->format == AV_PIX_FMT_YUVJ420P;
    const int32_t format = full ? 21 : 6;
    p->dec_width = static_cast<uint32_t>(f->width);
    p->dec_height = static_cast<uint32_t>(f->height);
    const int64_t copy_from = mx_time_now_us();
    mx_media_frame* frame = copy_picture(p, f, format);
    st.copy_us += mx_time_now_us() - copy_from;
    ++pictures;
    if (frame) {
      codec->width = p->dec_width;
      codec->height = p->dec_height;
    }
    codec->input_format = static_cast<uint32_t>(format);
    codec->avg_qp = average_qp(f);
    av_frame_unref(p->picture);
    if (frame)
      mx_media_codec_output_frame(codec, frame, attach);
    else
      MX_LOGW("'%s' failed to get frame", vkdec_name_of(codec));
    // What the frame's consumers take of the call is theirs, the copy is counted apart.
    at += mx_time_now_us() - copy_from;
  }
}

mx_variant_s* h265dec_query(mx_media_codec* codec, const char* const* keys, int32_t count) {
  if (!keys)
    return nullptr;
  mx_variant_s* d = mx_variant_new_dict();
  auto* p = static_cast<mx_h265dec_priv*>(codec->priv);
  for (int32_t i = 0; d && p && i < count; ++i) {
    const char* k = keys[i];
    if (!k)
      continue;
    if (strcmp(k, "dec_width") == 0)
      mx_vdict_set_int32(d, k, static_cast<int32_t>(p->dec_width));
    else if (strcmp(k, "dec_height") == 0)
      mx_vdict_set_int32(d, k, static_cast<int32_t>(p->dec_height));
    else if (strcmp(k, "error_code") == 0)
      mx_vdict_set_int32(d, k, static_cast<int32_t>(p->error_bits));
    else if (strcmp(k, "hw") == 0 || strcmp(k, "async") == 0)
      mx_vdict_set_uint32(d, k, 0);
  }
  return d;
}

void h265dec_close(mx_media_codec* codec) {
  auto* p = static_cast<mx_h265dec_priv*>(codec->priv);
  if (p->created)
    delete_instance(p);
}

}  // namespace

const mx_media_codec_desc mx_h265dec_desc = {
    "vk h265decoder",
    nullptr,
    sizeof(mx_h265dec_priv),
    2,
    kMxFourccHevc,
    7,
    0,
    0,
    h265dec_open,
    h265dec_decode,
    nullptr,
    nullptr,
    h265dec_query,
    h265dec_close,
    kMxCodecHwAsyncOptions,
};
