// The software H.264 decoder over libavcodec. Decoded pictures are handed out without a copy:
// each media frame maps the decoder's own planes, and its release gives the picture back to the
// context record, whose decoding thread frees it at its next decode. A context lives from one
// sequence parameter set to the next.
#include <atomic>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "base/mx_lock.h"
#include "base/mx_log.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "mavix/src/mavix_types.h"
#include "media/mx_media_frame.h"
#include "media/mx_video_format.h"
#include "plugins/codec/mx_codec_registry.h"
#include "plugins/codec/mx_media_codec.h"

namespace {

struct mx_ff264dec_ref {
  AVCodecContext* context;
  AVFrame* free_list;  // linked through AVFrame::opaque
  std::atomic<int64_t> references;
  mx_lock* lock;  // "vk-codec-ref"
  int32_t outstanding;
};

struct mx_ff264dec_priv {
  mx_ff264dec_ref* ref;
  AVFrame* decode_frame;
  AVPacket* packet;
  uint32_t frames;
  uint32_t created;
};

struct mx_ff264dec_picture {
  mx_media_frame* frame;
  AVFrame* picture;
  mx_ff264dec_ref* ref;
};

int32_t engine_format(AVPixelFormat f, AVColorRange range) {
  const bool full = range == AVCOL_RANGE_JPEG;
  switch (f) {
    case AV_PIX_FMT_YUV420P:
      return full ? 21 : 6;
    case AV_PIX_FMT_YUV422P:
      return full ? 22 : 7;
    case AV_PIX_FMT_YUV444P:
      return full ? 23 : 8;
    case AV_PIX_FMT_YUVJ420P:
      return 21;
    case AV_PIX_FMT_YUVJ422P:
      return 22;
    case AV_PIX_FMT_YUVJ444P:
      return 23;
    default:
      return MX_EFAIL;
  }
}

void free_list_frames(mx_ff264dec_ref* ref) {
  mx_lock_lock(ref->lock);
  AVFrame* list = ref->free_list;
  ref->free_list = nullptr;
  mx_lock_unlock(ref->lock);
  while (list) {
    AVFrame* next = static_cast<AVFrame*>(list->opaque);
    list->opaque = nullptr;
    av_frame_free(&list);
    --ref->outstanding;
    list = next;
  }
}

void ref_release(mx_ff264dec_ref* ref) {
  if (!ref || ref->references.fetch_sub(1) != 1)
    return;
  MX_LOGD("codec ref free:%p", static_cast<void*>(ref));
  free_list_frames(ref);
  avcodec_free_context(&ref->context);
  mx_lock_free(ref->lock);
  ref->references.~atomic();
  free(ref);
}

void picture_release(void* native) {
  auto* h = static_cast<mx_ff264dec_picture*>(native);
  mx_ff264dec_ref* ref = h->ref;
  mx_lock_lock(ref->lock);
  h->picture->opaque = ref->free_list;
  ref->free_list = h->picture;
  mx_lock_unlock(ref->lock);
  ref_release(ref);
  free(h);
}

int picture_map(void* native, mx_media_frame_mem* planes, int /*flags*/) {
  auto* h = static_cast<mx_ff264dec_picture*>(native);
  if (!planes)
    return MX_EPARAM;
  memset(planes, 0, sizeof *planes);
  const mx_video_format& f = h->frame->format.video;
  int32_t count = mx_video_format_plane_count(f.format);
  int32_t strides[kMxFramePlanes] = {};
  mx_video_format_buffer_size(f.format, f.width, f.height, 1, strides, planes->height);
  planes->count = static_cast<uint8_t>(count);
  for (int32_t i = 0; i < count && i < AV_NUM_DATA_POINTERS; ++i) {
    planes->data[i] = h->picture->data[i];
    planes->stride[i] = h->picture->linesize[i];
  }
  return 0;
}

int picture_unmap(void* /*native*/, int /*flags*/) {
  return 0;
}

int32_t create_context(mx_media_codec* codec, mx_ff264dec_priv* p) {
  const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = decoder ? avcodec_alloc_context3(decoder) : nullptr;
  mx_ff264dec_ref* ref = nullptr;
  if (ctx) {
    ctx->flags2 |= AV_CODEC_FLAG2_CHUNKS;
    // libavcodec's own buffers: they are safe on its threads, and the codec's size and format
    // are taken on this thread from each picture it hands out. The threads work inside one
    // picture: frame threads would hold every picture back by one call per extra thread, and
    // a packet's picture is due from its own decode call.
    if (codec->threads >= 2) {
      ctx->thread_count = static_cast<int>(codec->threads);
      ctx->thread_type = FF_THREAD_SLICE;
    }
    if (avcodec_open2(ctx, decoder, nullptr) == 0) {
      ref = static_cast<mx_ff264dec_ref*>(calloc(1, sizeof(mx_ff264dec_ref)));
      if (ref) {
        new (&ref->references) std::atomic<int64_t>(1);
        ref->lock = mx_lock_new("vk-codec-ref");
        if (!ref->lock) {
          free(ref);
          ref = nullptr;
        }
      }
      MX_LOGI("codec ref new:%p", static_cast<void*>(ref));
    }
  }
  if (!ref) {
    avcodec_free_context(&ctx);
    MX_LOGI("h264 decoder create %d", -120);
    codec->error = MX_ECODEC;
    return MX_ECODEC;
  }
  ref->context = ctx;
  p->ref = ref;
  p->created = 1;
  MX_LOGI("h264 decoder create %d", 0);
  return 0;
}

int32_t ff264dec_open(mx_media_codec* codec) {
  auto* p = static_cast<mx_ff264dec_priv*>(codec->priv);
  p->packet = av_packet_alloc();
  p->decode_frame = av_frame_alloc();
  if (!p->packet || !p->decode_frame) {
    av_packet_free(&p->packet);
    av_frame_free(&p->decode_frame);
    return MX_ENOMEM;
  }
  return 0;
}

mx_media_frame* wrap_picture(mx_ff264dec_priv* p) {
  mx_ff264dec_ref* ref = p->ref;
  auto* h = static_cast<mx_ff264dec_picture*>(calloc(1, sizeof(mx_ff264dec_picture)));
  AVFrame* picture = h ? av_frame_alloc() : nullptr;
  if (!picture) {
    free(h);
    av_frame_unref(p->decode_frame);
    return nullptr;
  }
  // The picture's own size and format: with reordering it may be older than the last buffer
  // the decoder asked for.
  AVFrame* d = p->decode_frame;
  mx_video_format f = mx_video_format_make(
      engine_format(static_cast<AVPixelFormat>(d->format), d->color_range), d->width, d->height);
  mx_media_frame* frame =
      mx_video_frame_new_native(h, picture_release, picture_map, picture_unmap, f);
  if (!frame) {
    av_frame_free(&picture);
    free(h);
    av_frame_unref(p->decode_frame);
    return nullptr;
  }
  av_frame_move_ref(picture, d);
  ++ref->outstanding;
  ref->references.fetch_add(1);
  h->frame = frame;
  h->picture = picture;
  h->ref = ref;
  return frame;
}

int32_t ff264dec_decode(mx_media_codec* codec, mx_media_packet* packet, void* attach) {
  auto* p = static_cast<mx_ff264dec_priv*>(codec->priv);
  const uint64_t begin = mx_time_tick_ms();
  p->packet->data = packet->data;
  p->packet->size = static_cast<int>(packet->used);
  if (mx_media_codec_sps_changed(codec)) {
    MX_LOGI("seq parameter set changed");
    MX_LOGD("frame count %u", p->frames);
    if (p->ref) {
      avcodec_flush_buffers(p->ref->context);
      ref_release(p->ref);
      p->ref = nullptr;
    }
    p->created = 0;
    int32_t rc = create_context(codec, p);
    if (rc != 0)
      return rc;
  } else if (!p->ref) {
    MX_LOGE("packet cannot be decoded");
    return MX_ECODEC;
  }
  mx_ff264dec_ref* ref = p->ref;
  free_list_frames(ref);
  int rc = avcodec_send_packet(ref->context, p->packet);
  if (rc < 0) {
    MX_LOGE("Error during decoding");
    return rc;
  }
  int delivered = 0;
  for (;;) {
    rc = avcodec_receive_frame(ref->context, p->decode_frame);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
      break;
    if (rc < 0) {
      MX_LOGE("Error while decoding");
      return MX_EFAIL;
    }
    const AVFrame* d = p->decode_frame;
    codec->width = static_cast<uint32_t>(d->width);
    codec->height = static_cast<uint32_t>(d->height);
    codec->input_format =
        static_cast<uint32_t>(engine_format(static_cast<AVPixelFormat>(d->format), d->color_range));
    mx_media_frame* frame = wrap_picture(p);
    MX_LOGD("got frame cost:%u", static_cast<uint32_t>(mx_time_tick_ms() - begin));
    ++p->frames;
    if (mx_media_codec_output_frame(codec, frame, attach) == 0)
      ++delivered;
  }
  return delivered ? MX_OK : MX_EAGAIN;
}

mx_variant_s* ff264dec_query(mx_media_codec* /*codec*/, const char* const* keys, int32_t count) {
  mx_variant_s* d = mx_variant_new_dict();
  for (int32_t i = 0; d && keys && i < count; ++i) {
    if (keys[i] && (strcmp(keys[i], "hw") == 0 || strcmp(keys[i], "async") == 0))
      mx_vdict_set_uint32(d, keys[i], 0);
  }
  return d;
}

void ff264dec_close(mx_media_codec* codec) {
  auto* p = static_cast<mx_ff264dec_priv*>(codec->priv);
  MX_LOGD("frame count %u", p->frames);
  if (p->ref) {
    avcodec_flush_buffers(p->ref->context);
    ref_release(p->ref);
    p->ref = nullptr;
  }
  p->created = 0;
  av_frame_free(&p->decode_frame);
  av_packet_free(&p->packet);
}

}  // namespace

const mx_media_codec_desc mx_ff264dec_desc = {
    "vk ff264decoder",
    nullptr,
    sizeof(mx_ff264dec_priv),
    2,
    kMxFourccH264,
    3,
    0,
    0,
    ff264dec_open,
    ff264dec_decode,
    nullptr,
    nullptr,
    ff264dec_query,
    ff264dec_close,
    kMxCodecHwAsyncOptions,
};
